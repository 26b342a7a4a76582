/*
 * Wraps Linux file calls for the program: existence and attribute checks, folder creation and
 * listing, removal, copying, moving, moving to the user's trash, bounded reads of regular files,
 * and writes that replace a file in one step. Failures are thrown as FileError carrying the errno.
 * For a replacing write, prepareReplacement writes and flushes a temporary file beside the target
 * (links followed). writeAtomically then renames it over the target, while replaceAtomically
 * exchanges the two so the old file survives under the temporary name; both then sync the folder.
 * A process-wide step hook is called at named points of these sequences and may throw to make a
 * step fail. isOpenForWriting and writersOf tell whether other processes write a file, by a read
 * lease and by scanning /proc.
 */
#include "FileManager.h"

#include <ctime>

#include "Date.h"
#include "OwnWrites.h"
#include "RunLoop.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

namespace fs = std::filesystem;

namespace {

// The message is the operation, the quoted path and the errno text; the errno itself stays in the
// exception for isFailureToRead and callers.
[[noreturn]] void fail(const std::string& op, const std::string& path, int code) {
    throw FileError(op + " \"" + path + "\": " + std::strerror(code), code);
}

// The error_code's value() becomes the exception's code.
[[noreturn]] void fail(const std::string& op, const std::string& path, const std::error_code& ec) {
    throw FileError(op + " \"" + path + "\": " + ec.message(), ec.value());
}

// Only absolute values count; an unset, empty or relative value ("data") gives the fallback.
std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    if (value && *value == '/') return value;  // XDG: relative values are ignored
    return fallback;
}

// Whole seconds plus nanoseconds as fractional seconds: sec 10, nsec 500000000 gives 10.5.
Date fromTimespec(std::int64_t sec, std::uint32_t nsec) {
    return Date::fromTimeIntervalSince1970(double(sec) + double(nsec) / 1e9);
}

// One hook for the whole process, empty until setStepHook sets it.
FileManager::StepHook& stepHook() {
    static FileManager::StepHook hook;
    return hook;
}

// Calls the hook only when one is set; a throwing hook makes the current step fail, which
// readRegularFile and isOpenForWriting catch around their calls.
void step(FileManager::Step at, const std::string& path, int fd = -1) {
    if (const auto& hook = stepHook()) hook(at, path, fd);
}

}  // namespace

// True for errors that say the read failed for lack of resources, by I/O, by permission, or
// because the file was busy, interrupted or changing (EAGAIN from readRegularFile); ENOENT,
// EISDIR, EFBIG and others give false.
bool FileError::isFailureToRead() const {
    switch (code_) {
        case EMFILE:
        case ENFILE:
        case ENOMEM:
        case ENOBUFS:
        case EIO:
        case EACCES:
        case EPERM:
        case EAGAIN:
        case EINTR:
        case EBUSY:
            return true;
        default:
            return false;
    }
}

FileManager& FileManager::defaultManager() {
    static FileManager manager;
    return manager;
}

bool FileManager::fileExists(const std::string& path) const {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// isDirectory is written only when the item exists; on false it keeps its value.
bool FileManager::fileExists(const std::string& path, bool& isDirectory) const {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    isDirectory = S_ISDIR(st.st_mode);
    return true;
}

// True only when stat fails with ENOENT, or ENOTDIR (a path component is a file); a path that
// cannot be inspected, as with EACCES, is not reported absent.
bool FileManager::isAbsent(const std::string& path) const {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) return false;
    return errno == ENOENT || errno == ENOTDIR;
}

// Walks up from the path, collecting components that are not there, then makes them top-down as
// 0700. For /a/b/c with /a present, missing is [/a/b/c, /a/b] and /a/b is made first; EEXIST is
// tolerated when another process made one meanwhile.
void FileManager::createPrivateDirectory(const URL& url) const {
    const std::string path = url.path();
    std::vector<std::string> missing;
    // lstat, so a link, even a dangling one, counts as present and ends the walk.
    for (fs::path at = path; !at.empty() && at != at.root_path(); at = at.parent_path()) {
        struct stat st{};
        if (::lstat(at.c_str(), &st) == 0) break;
        missing.push_back(at.string());
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) fail("create folder", *it, errno);
    }
    struct stat st{};
    // This stat follows links: the path must end up as a folder, or EEXIST is thrown.
    if (::stat(path.c_str(), &st) != 0) fail("create folder", path, errno);
    if (!S_ISDIR(st.st_mode)) fail("create folder", path, EEXIST);
    // Only a folder of the user's own; a shared one is not ours to change.
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 && ::chmod(path.c_str(), st.st_mode & 0700) != 0) {
        fail("protect folder", path, errno);
    }
}

// create_directories succeeds on an existing folder, so the is_directory check turns an existing
// non-folder into EEXIST; without intermediates mkdir fails when anything is there.
void FileManager::createDirectory(const URL& url, bool withIntermediateDirectories) const {
    std::error_code ec;
    if (withIntermediateDirectories) {
        fs::create_directories(url.path(), ec);
        if (ec) fail("create folder", url.path(), ec);
        if (!fs::is_directory(url.path())) fail("create folder", url.path(), EEXIST);
        return;
    }
    if (::mkdir(url.path().c_str(), 0755) != 0) fail("create folder", url.path(), errno);
}

// Only direct entries, with names starting with '.' dropped when asked. An entry whose type cannot
// be read counts as a file. The result is sorted by path, so its order does not depend on the
// order of the folder's entries.
std::vector<URL> FileManager::contentsOfDirectory(const URL& url, bool skipHidden) const {
    std::error_code ec;
    fs::directory_iterator it(url.path(), ec);
    if (ec) fail("list folder", url.path(), ec);
    std::vector<URL> out;
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        if (skipHidden && !name.empty() && name[0] == '.') continue;
        std::error_code dirEc;
        bool dir = entry.is_directory(dirEc);
        out.push_back(url.appendingPathComponent(name, dir));
    }
    std::sort(out.begin(), out.end(), [](const URL& a, const URL& b) { return a.path() < b.path(); });
    return out;
}

// Walks the whole tree, skipping folders that cannot be opened; a hidden folder is dropped
// together with everything under it. The result keeps the walk's order, unsorted.
std::vector<URL> FileManager::enumerator(const URL& url, bool skipHidden) const {
    std::error_code ec;
    fs::recursive_directory_iterator it(url.path(), fs::directory_options::skip_permission_denied, ec);
    if (ec) fail("list folder", url.path(), ec);
    std::vector<URL> out;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // An error while advancing ends the walk; what was gathered so far is returned.
        if (ec) break;
        std::string name = it->path().filename().string();
        if (skipHidden && !name.empty() && name[0] == '.') {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code dirEc;
        out.push_back(URL::fileURLWithPath(it->path().string(), it->is_directory(dirEc)));
    }
    return out;
}

// symlink_status, so a dangling link still counts as present; remove_all then removes a link
// itself, not its target, and a folder with all its contents.
void FileManager::removeItem(const URL& url) const {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(url.path(), ec))) fail("remove", url.path(), ENOENT);
    fs::remove_all(url.path(), ec);
    if (ec) fail("remove", url.path(), ec);
}

// Refuses with EEXIST when the destination exists; folders are copied recursively and links copied
// as links.
void FileManager::copyItem(const URL& from, const URL& to) const {
    if (fileExists(to.path())) fail("copy to", to.path(), EEXIST);
    std::error_code ec;
    fs::copy(from.path(), to.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) fail("copy", from.path(), ec);
}

namespace {

// Makes the renames in a folder durable.
void syncFolder(const std::string& folder) {
    // fsync on the folder's descriptor makes its entries durable; failures to open or sync are
    // ignored, and the hook still runs.
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    step(FileManager::Step::folderSynced, folder);
}

// A bare name such as "file" has an empty parent, which becomes "." so the current folder is
// synced.
std::string folderOf(const std::string& path) {
    std::string folder = fs::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

}  // namespace

// The check gives EEXIST early; RENAME_NOREPLACE still refuses a file that appears afterwards.
// Both folders are synced, so the new entry and the removal of the old one are durable.
void FileManager::moveItem(const URL& from, const URL& to) const {
    if (fileExists(to.path())) fail("move to", to.path(), EEXIST);
    if (::renameat2(AT_FDCWD, from.path().c_str(), AT_FDCWD, to.path().c_str(), RENAME_NOREPLACE) != 0) {
        // Not every file system can refuse to replace.
        if (errno != EINVAL || ::rename(from.path().c_str(), to.path().c_str()) != 0) fail("move", from.path(), errno);
    }
    step(Step::moved, to.path());
    syncFolder(folderOf(to.path()));
    if (folderOf(from.path()) != folderOf(to.path())) syncFolder(folderOf(from.path()));
}

// Uses the XDG trash layout: the item goes into files/ and a .trashinfo record into info/. The
// record holds the original path, percent-encoded, and the deletion time in local time.
void FileManager::trashItem(const URL& url) const {
    std::string item = url.standardized().path();
    struct stat st{};
    // lstat, so a link is trashed as the link itself.
    if (::lstat(item.c_str(), &st) != 0) fail("trash", item, errno);
    std::string trash = envOr("XDG_DATA_HOME", homeDirectory().path() + "/.local/share") + "/Trash";
    std::error_code ec;
    // Makes files/ and info/ if needed; the chmod results are not checked.
    for (const char* sub : {"/files", "/info"}) {
        fs::create_directories(trash + sub, ec);
        if (ec) fail("trash", trash + sub, ec);
        ::chmod((trash + sub).c_str(), 0700);
    }
    ::chmod(trash.c_str(), 0700);
    std::string base = fs::path(item).filename().string();
    static const char* kHex = "0123456789ABCDEF";
    std::string encoded;
    // Letters, digits and "/-._~" stay; any other byte becomes %XX in upper-case hex, so a space
    // becomes %20.
    for (unsigned char c : item) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            encoded += char(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    // The current time truncated to whole seconds.
    std::time_t now = std::time_t(Date::now().timeIntervalSince1970());
    std::tm local{};
    ::localtime_r(&now, &local);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string record = "[Trash Info]\nPath=" + encoded + "\nDeletionDate=" + when + "\n";
    // Tries "base", then "base 2", "base 3" and so on up to 9999; when every name is taken, EEXIST
    // is thrown.
    for (int n = 1; n < 10000; ++n) {
        std::string name = n == 1 ? base : base + " " + std::to_string(n);
        std::string info = trash + "/info/" + name + ".trashinfo";
        // The record claims the name; it is made first and only when new.
        int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        // EEXIST means the name is claimed by another record, so the next number is tried; any
        // other error ends the call.
        if (fd < 0) {
            if (errno == EEXIST) continue;
            fail("trash", info, errno);
        }
        // The write result is taken before closing; a short write counts as a failure.
        bool written = ::write(fd, record.data(), record.size()) == ssize_t(record.size());
        ::close(fd);
        std::string target = trash + "/files/" + name;
        // A file already in files/ under this name, with no record, keeps the name: our record is
        // removed and the next number tried.
        if (fs::exists(fs::symlink_status(target, ec))) {
            ::unlink(info.c_str());
            continue;
        }
        // errno is saved before unlink can change it; a failed record write is reported as EIO.
        if (!written || ::rename(item.c_str(), target.c_str()) != 0) {
            int code = written ? errno : EIO;
            ::unlink(info.c_str());
            fail("trash", item, code);
        }
        return;
    }
    fail("trash", item, EEXIST);
}

// statx does not follow links, so a link's own attributes are read. creationDate is set only when
// the file system reports a birth time; isExecutable needs a regular file with any execute bit.
// Absent on any failure.
std::optional<FileAttributes> FileManager::attributesOfItem(const std::string& path) const {
    struct statx sx{};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        return std::nullopt;
    }
    FileAttributes attrs;
    if (sx.stx_mask & STATX_BTIME) attrs.creationDate = fromTimespec(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    attrs.modificationDate = fromTimespec(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    attrs.size = sx.stx_size;
    attrs.isDirectory = S_ISDIR(sx.stx_mode);
    attrs.isRegularFile = S_ISREG(sx.stx_mode);
    attrs.isExecutable = attrs.isRegularFile && (sx.stx_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
    return attrs;
}

namespace {
// Times become nanoseconds since the epoch: 5 s and 7 ns give 5000000007. Equal identities mean
// the same file with the same size and times.
FileIdentity identityOf(const struct stat& st) {
    return FileIdentity{.device = std::uint64_t(st.st_dev),
                        .inode = std::uint64_t(st.st_ino),
                        .size = std::uint64_t(st.st_size),
                        .modifiedNanoseconds = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                        .changedNanoseconds = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}
}  // namespace

// The change time is compared with the clock of RunLoop::main().
double FileManager::secondsSinceChange(const FileIdentity& identity) {
    return RunLoop::main().secondsSinceFileTime(identity.changedNanoseconds);
}

// stat follows links; absent when the path cannot be inspected.
std::optional<FileIdentity> FileManager::identityOfItem(const std::string& path) const {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return identityOf(st);
}

// Reads a whole regular file of at most maximumSize bytes, throwing FileError otherwise. When
// identity is given, it is set only if the file was not changed during the read.
Data FileManager::readRegularFile(const std::string& path, std::uint64_t maximumSize, FileIdentity* identity) const {
    // Non-blocking, so opening a FIFO without a writer returns at once; it is
    // then refused with everything else that is not a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) fail("read", path, errno);
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        int code = errno;
        ::close(fd);
        fail("read", path, code);
    }
    // Folders are refused with EISDIR, FIFOs, devices and sockets with EINVAL.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileError("read \"" + path + "\": not a regular file", S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    // Closes the descriptor, then throws EFBIG; with maximumSize 10, a file of 11 bytes is refused
    // before anything is read.
    auto tooLarge = [&] {
        ::close(fd);
        throw FileError("read \"" + path + "\": larger than " + std::to_string(maximumSize) + " bytes", EFBIG);
    };
    if (std::uint64_t(st.st_size) > maximumSize) tooLarge();
    // The hook sees the open descriptor; if it throws, the descriptor is closed and the exception
    // passed on.
    try {
        step(Step::reading, path, fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    Data out;
    // stat's size only sizes the buffer; reading goes on to end of file.
    out.reserve(std::size_t(st.st_size));
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR) continue;
            int code = errno;
            ::close(fd);
            fail("read", path, code);
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
        // The file may grow while it is read.
        if (out.size() > maximumSize) tooLarge();
    }
    // A second fstat must match the first in device, inode, size, modification and change time,
    // and the bytes read must equal the first size; otherwise EAGAIN, which isFailureToRead counts
    // as a failure to read.
    if (identity) {
        struct stat after{};
        if (::fstat(fd, &after) != 0 || identityOf(after) != identityOf(st) || out.size() != std::uint64_t(st.st_size)) {
            ::close(fd);
            throw FileError("read \"" + path + "\": written while it was read", EAGAIN);
        }
        *identity = identityOf(st);
    }
    ::close(fd);
    return out;
}

// Any FileError becomes absent, with readRegularFile's default arguments; other exceptions pass
// through.
std::optional<Data> FileManager::contents(const std::string& path) const {
    try {
        return readRegularFile(path);
    } catch (const FileError&) {
        return std::nullopt;
    }
}

namespace {
// Loops over partial writes and retries EINTR; false on any other error, with errno still that of
// the failed write.
bool writeAll(int fd, const Data& contents) {
    std::size_t done = 0;
    while (done < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}
}  // namespace

// Truncates and rewrites in place, so readers can see a partial file; 0644 applies only to a new
// file. False when open, write or close fails.
bool FileManager::createFile(const std::string& path, const Data& contents) const {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = writeAll(fd, contents);
    return ::close(fd) == 0 && ok;
}

namespace {

// The path a chain of symbolic links leads to; the path itself when it is no
// link. The result need not exist (a link may lead to a file not made yet).
std::string followLinks(const std::string& path) {
    // Follows at most 40 links, then throws ELOOP. A relative target is taken from the link's
    // folder: link /a/l pointing to "../b" gives /a/../b.
    fs::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st{};
        // A path that is missing or no link ends the walk, so a dangling link yields the path it
        // points to.
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current.string();
        std::error_code ec;
        fs::path target = fs::read_symlink(current, ec);
        if (ec) fail("write", path, ec);
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    fail("write", path, ELOOP);
}

// Only the permission class of the effective ids counts, as owner, then effective group, then
// others; supplementary groups are not considered.
bool permitsWriting(const struct stat& st) {
    if (st.st_uid == ::geteuid()) return st.st_mode & S_IWUSR;
    if (st.st_gid == ::getegid()) return st.st_mode & S_IWGRP;
    return st.st_mode & S_IWOTH;
}

}  // namespace

// stat follows links; false when the path cannot be inspected.
bool FileManager::isWritableFile(const std::string& path) const {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && permitsWriting(st);
}

namespace {

// A flushed temporary file beside the target, ready to take its place.
struct PreparedFile {
    // The final path written: the link's target when links are followed.
    std::string target;  // links followed
    std::string folder;
    std::string temporary;
    FileIdentity identity;
};

// Six letters or digits, as mkostemp makes them.
std::string randomSuffix() {
    // Sixty-two letters and digits; pick stops at sizeof - 2 because sizeof counts the terminating
    // NUL.
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Each thread seeds its own generator once.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string out(6, 'x');
    for (char& c : out) c = kChars[pick(generator)];
    return out;
}

// A whole, flushed file under the temporary name: written unnamed and linked
// in only when complete. False where the file system has no unnamed files
// (or /proc is missing); nothing is left then.
bool writeUnnamedThenLink(const Data& contents, mode_t mode, const std::string& folder, const std::string& prefix,
                          std::string& temporary, FileIdentity& identity) {
    // O_TMPFILE makes a file with no name in the folder; these three errors mean it is unsupported
    // there, so false sends the caller to mkostemp.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return false;
        fail("write", folder, errno);
    }
    auto failWith = [&](int code) {
        ::close(fd);
        fail("write", folder + "/" + prefix, code);
    };
    // Mode, contents and fsync all come before the file gets a name, so no name ever shows a
    // partial file.
    if (::fchmod(fd, mode) != 0 || !writeAll(fd, contents) || ::fsync(fd) != 0) failWith(errno);
    struct stat st{};
    if (::fstat(fd, &st) != 0) failWith(errno);
    // Linking /proc/self/fd/N with AT_SYMLINK_FOLLOW gives the open, unnamed file a name in the
    // folder.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // Up to 100 random names; EEXIST tries another, and a missing /proc or a refused link gives
    // false, the unnamed file vanishing when closed.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = folder + "/" + prefix + randomSuffix();
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporary = std::move(name);
            identity = identityOf(st);
            ::close(fd);
            return true;
        }
        if (errno == EEXIST) continue;
        if (errno == ENOENT || errno == EPERM || errno == EOPNOTSUPP) {
            ::close(fd);
            return false;
        }
        failWith(errno);
    }
    failWith(EEXIST);
    // Not reached: failWith always throws.
    return false;
}

PreparedFile prepareReplacement(const Data& contents, const URL& url, FileManager::Protection protection,
                                FileManager::Links links = FileManager::Links::follow) {
    // Through a link the file it leads to is replaced, in that file's folder,
    // so the link stays a link and its target gets the update; unless the
    // link itself is to go, which is then replaced like a missing file.
    const bool follow = links == FileManager::Links::follow;
    // When links are not followed the path is used as given.
    PreparedFile prepared{.target = follow ? followLinks(url.path()) : url.path(), .folder = {}, .temporary = {}, .identity = {}};
    struct stat existing{};
    // Only when links are not followed and the path is a link; existing then holds the link and
    // exists stays false, so the file is written as new with mode 0600.
    const bool replacesLink = !follow && ::lstat(prepared.target.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode);
    // stat follows links; a missing target is written as a new file.
    bool exists = !replacesLink && ::stat(prepared.target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        throw FileError("write \"" + url.path() + "\": not a regular file", S_ISDIR(existing.st_mode) ? EISDIR : EINVAL);
    }
    // A rename would replace a file the user made read-only; that choice is
    // theirs to undo, not ours to override.
    if (exists && !permitsWriting(existing)) {
        throw FileError("write \"" + url.path() + "\": the file is read-only", EACCES);
    }

    // A bare file name has no parent, so its folder is ".".
    prepared.folder = fs::path(prepared.target).parent_path().string();
    if (prepared.folder.empty()) prepared.folder = ".";
    // The form atomicWriteTarget() recognises.
    step(FileManager::Step::writing, prepared.target);
    // With the suffix, a target notes.txt is written as ".notes.txt.Ab3xYz".
    const std::string prefix = "." + fs::path(prepared.target).filename().string() + ".";
    // Keep the permissions of the file being replaced unless it holds the
    // user's own data; new files are the owner's only.
    mode_t mode = exists && protection == FileManager::Protection::keepMode ? (existing.st_mode & 07777) : 0600;
    if (writeUnnamedThenLink(contents, mode, prepared.folder, prefix, prepared.temporary, prepared.identity)) {
        return prepared;
    }
    // mkostemp replaces the trailing XXXXXX in place, so it needs a writable buffer ending in NUL.
    std::string tmpl = prepared.folder + "/" + prefix + "XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) fail("write", url.path(), errno);
    prepared.temporary = name.data();
    struct stat written{};
    // Any failure removes the temporary file before throwing, with the saved errno.
    if (::fchmod(fd, mode) != 0 || !writeAll(fd, contents) || ::fsync(fd) != 0 || ::fstat(fd, &written) != 0) {
        int code = errno;
        ::close(fd);
        ::unlink(prepared.temporary.c_str());
        fail("write", url.path(), code);
    }
    // The identity is taken after fsync, so it matches what was written.
    prepared.identity = identityOf(written);
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(prepared.temporary.c_str());
        fail("write", url.path(), code);
    }
    return prepared;
}

}  // namespace

// The rename replaces the target in one step and the old contents are gone. The OwnWrite lives
// until the function returns, covering the rename and the folder sync.
void FileManager::writeAtomically(const Data& contents, const URL& url, Protection protection, Links links) const {
    // The program's own save: folder sources leave it out.
    OwnWrite own(links == Links::follow ? followLinks(url.path()) : url.path());
    PreparedFile prepared = prepareReplacement(contents, url, protection, links);
    if (::rename(prepared.temporary.c_str(), prepared.target.c_str()) != 0) {
        int code = errno;
        ::unlink(prepared.temporary.c_str());
        fail("write", url.path(), code);
    }
    syncFolder(prepared.folder);
}

// Always follows links. An exchange puts the new file at the target and leaves the old one under
// the temporary name, reported as displaced. With no target yet, a no-replace rename is tried, and
// a file appearing meanwhile (EEXIST) sends it back to exchanging, for at most 8 such rounds.
FileManager::Replacement FileManager::replaceAtomically(const Data& contents, const URL& url,
                                                        Protection protection) const {
    OwnWrite own(followLinks(url.path()));
    PreparedFile prepared = prepareReplacement(contents, url, protection);
    const char* from = prepared.temporary.c_str();
    const char* to = prepared.target.c_str();
    Replacement replacement;
    replacement.written = prepared.identity;
    for (int attempt = 0;; ++attempt) {
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
            replacement.displaced = prepared.temporary;
            step(Step::exchanged, prepared.temporary);
            break;
        }
        // attempt bounds the rounds between exchanging and no-replace renaming when files come and
        // go.
        if (errno == ENOENT && attempt < 8) {
            // No file yet: put ours there unless one appears meanwhile.
            if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) break;
            if (errno == EEXIST) continue;
        }
        if (errno == EINVAL) {
            // The file system cannot exchange: a plain rename.
            replacement.exchanged = false;
            if (::rename(from, to) == 0) break;
        }
        // Every other failure removes the temporary file and throws with errno.
        int code = errno;
        ::unlink(from);
        fail("write", url.path(), code);
    }
    // The rename moved its change time: as it is now, unless another file
    // is there already.
    struct stat placed{};
    // The identity is taken again only when the file now at the target is ours by
    // sameButForRenames; otherwise the one from writing stays.
    if (::stat(to, &placed) == 0 && identityOf(placed).sameButForRenames(prepared.identity)) {
        replacement.written = identityOf(placed);
    }
    syncFolder(prepared.folder);
    return replacement;
}

// Swaps two existing items in one step; there is no fallback, so file systems that cannot exchange
// give EINVAL.
void FileManager::exchangeItems(const std::string& first, const std::string& second) const {
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) {
        fail("exchange", first, errno);
    }
}

// Replaces the process-wide hook; an empty hook stops the calls.
void FileManager::setStepHook(StepHook hook) { stepHook() = std::move(hook); }

namespace {

// A writer opening a file while this process holds a lease on it makes the
// kernel send SIGIO, whose default action ends the process. The lease is
// given back at once and the break is seen without the signal, so it is
// ignored; a handler the program installed itself stays.
void ignoreLeaseBreakSignal() {
    static std::once_flag once;
    // call_once makes this happen once per process, even with several threads calling at once.
    std::call_once(once, [] {
        struct sigaction current{};
        // Only a default action is replaced; an installed handler or an ignore stays.
        if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore{};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGIO, &ignore, nullptr);
        }
    });
}

}  // namespace

// True when another process is seen writing the file; cannotTell, when given, gets the errno if
// leases cannot be used, otherwise 0. A path that cannot be opened, or that is not a regular file,
// gives false. Closing closes the descriptor on every return.
bool FileManager::isOpenForWriting(const std::string& path, int* cannotTell) const {
    ignoreLeaseBreakSignal();
    if (cannotTell) *cannotTell = 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct Closing {
        int fd;
        ~Closing() { ::close(fd); }
    } closing{fd};
    // The kernel grants a read lease only while nobody has the file open for
    // writing; it is given back at once.
    bool busy = false;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        int refused = 0;
        try {
            step(Step::leaseAsked, path, fd);
            // A hook may throw FileError to act as a refusal; its code is taken as the refusal's
            // errno.
            if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) refused = errno;
        } catch (const FileError& e) {
            refused = e.code();
        }
        if (refused == 0) {
            step(Step::leaseHeld, path, fd);
            // A writer that opened the file meanwhile broke the lease (the
            // kernel then reports the type it is to become): it waits for
            // the lease to go and writes then.
            busy = ::fcntl(fd, F_GETLEASE) == F_UNLCK;
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
        } else if (refused == EAGAIN) {
            // EAGAIN means the kernel refuses the lease because the file is open for writing.
            busy = true;
        } else if (cannotTell) {
            // Not the owner, or a file system that grants no leases (NFS,
            // many FUSE ones): nothing can be told of writers there.
            *cannotTell = refused;
        }
    }
    return busy;
}

// Scans every numeric /proc entry and the descriptors it can read, matching by device and inode
// (stat follows the /proc link). A process counts when any such descriptor is open write-only or
// read-write. Each entry reads "name (process pid)".
std::vector<std::string> FileManager::writersOf(const std::string& path) const {
    struct stat target{};
    if (::stat(path.c_str(), &target) != 0) return {};
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        const std::string pid = process.path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::error_code fdError;
        bool writes = false;
        for (const auto& entry : fs::directory_iterator(process.path() / "fd", fdError)) {
            struct stat st{};
            if (::stat(entry.path().c_str(), &st) != 0 || st.st_dev != target.st_dev || st.st_ino != target.st_ino) {
                continue;
            }
            // The descriptor's flags: "flags:\t0100002" (octal).
            std::ifstream info(process.path() / "fdinfo" / entry.path().filename());
            std::string key;
            std::string flags;
            while (info >> key >> flags) {
                if (key != "flags:") continue;
                // The flags are octal: "0100002" has access mode 2, O_RDWR, so the process writes.
                const unsigned long bits = std::strtoul(flags.c_str(), nullptr, 8);
                writes = writes || (bits & O_ACCMODE) == O_WRONLY || (bits & O_ACCMODE) == O_RDWR;
                break;
            }
        }
        if (!writes) continue;
        std::string name;
        // Only the first word of the process name is read, as >> stops at whitespace.
        std::ifstream(process.path() / "comm") >> name;
        out.push_back((name.empty() ? std::string("a process") : name) + " (process " + pid + ")");
    }
    return out;
}

// Inverts the temporary name: "." + name + "." + six letters or digits, so at least nine
// characters. ".notes.txt.Ab3xYz" has 17: dot is 10 and the result is substr(1, 9), "notes.txt".
std::optional<std::string> FileManager::atomicWriteTarget(const std::string& name) {
    constexpr std::size_t kRandomLength = 6;  // mkostemp's XXXXXX
    if (name.size() < 1 + 1 + 1 + kRandomLength || name[0] != '.') return std::nullopt;
    std::size_t dot = name.size() - kRandomLength - 1;
    if (name[dot] != '.') return std::nullopt;
    for (std::size_t i = dot + 1; i < name.size(); ++i) {
        char c = name[i];
        bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letterOrDigit) return std::nullopt;
    }
    return name.substr(1, dot - 1);
}

// HOME when set and non-empty, otherwise the password entry of the real user, otherwise "/".
URL FileManager::homeDirectory() const {
    const char* home = std::getenv("HOME");
    if (home && *home) return URL::fileURLWithPath(home, true);
    if (passwd* pw = ::getpwuid(::getuid())) return URL::fileURLWithPath(pw->pw_dir, true);
    return URL::fileURLWithPath("/", true);
}

// The program's own folder under the XDG data home, or ~/.local/share.
URL FileManager::applicationSupportDirectory() const {
    std::string base = envOr("XDG_DATA_HOME", homeDirectory().path() + "/.local/share");
    return URL::fileURLWithPath(base, true).appendingPathComponent("Cadensor", true);
}

// The program's own folder under the XDG state home, or ~/.local/state.
URL FileManager::applicationStateDirectory() const {
    std::string base = envOr("XDG_STATE_HOME", homeDirectory().path() + "/.local/state");
    return URL::fileURLWithPath(base, true).appendingPathComponent("Cadensor", true);
}

// The XDG config home itself, or ~/.config.
URL FileManager::configDirectory() const {
    return URL::fileURLWithPath(envOr("XDG_CONFIG_HOME", homeDirectory().path() + "/.config"), true);
}

// TMPDIR is used when non-empty, relative or not, unlike the XDG values; otherwise /tmp.
URL FileManager::temporaryDirectory() const {
    const char* tmp = std::getenv("TMPDIR");
    return URL::fileURLWithPath(tmp && *tmp ? tmp : "/tmp", true);
}
