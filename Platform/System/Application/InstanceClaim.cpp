/*
 * Takes and keeps the one-agent-per-user-and-folder claim through two objects the kernel manages.
 * take() first binds an abstract unix socket whose name comes from our user and a hash of the
 * folder. If a process of our user already listens there, it stops. Otherwise it opens and flocks
 * the lock file and writes our process id into it. keep() then puts the socket and an inotify
 * watch of the folder on the run loop: callers are accepted and dropped at once. Each folder
 * change runs lockFileChanged(), which compares the file at the path with the one we hold locked,
 * then rebuilds it through takeLockFileAgain() or rewrites it in place.
 */
#include "InstanceClaim.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "NSLog.h"

namespace {

// Made beside the lock file and renamed over it, so the file never shows
// without our process id.
constexpr const char* kNewLockPrefix = "cadensor.lock.new-";

// Connect is refused in the instant between another start's bind and its
// listen, and waits while a busy agent has not yet taken earlier callers:
// the holder is asked again for this long before it counts as silent.
constexpr auto kHolderPatience = std::chrono::seconds(2);
// The pause between connect attempts; within kHolderPatience a silent holder is tried at most
// about two hundred times.
constexpr auto kHolderRetry = std::chrono::milliseconds(10);

std::string errnoText(int error) { return std::strerror(error); }

std::string pidLine() { return std::to_string(int(::getpid())) + "\n"; }

// Truncates first so that shorter contents leave no tail: writing "99\n" over "123456\n" without
// it would leave "99\n456\n". False when either step fails or the write comes up short.
bool writePid(int fd) {
    const std::string line = pidLine();
    if (::ftruncate(fd, 0) != 0) return false;
    return ::pwrite(fd, line.data(), line.size(), 0) == ssize_t(line.size());
}

// Matches exactly: the read must return just our line's length. A file "1234\nx" reads 6 bytes and
// fails against "1234\n", even though it begins with it.
bool holdsOurPid(int fd) {
    const std::string line = pidLine();
    char bytes[64];
    const ssize_t n = ::pread(fd, bytes, sizeof bytes, 0);
    return n == ssize_t(line.size()) && std::memcmp(bytes, line.data(), line.size()) == 0;
}

// Stable across builds and runs, unlike std::hash: the name must be the
// same for every start on one folder.
std::uint64_t fnv1a(const std::string& text) {
    // Each byte is xored into the hash, which is then multiplied by the fixed multiplier, wrapping
    // modulo 2^64.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Zeroing leaves sun_path[0] as the NUL that marks an abstract name. The name follows it without a
// terminator, and the returned length (family field, NUL, name) alone bounds it, so a trailing NUL
// would become part of the name.
socklen_t abstractAddress(const std::string& name, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

struct Holder {
    bool known = false;
    uid_t user = 0;
    pid_t pid = 0;
};

// Who listens on the name another process has bound.
Holder askHolder(const sockaddr_un& address, socklen_t length) {
    const auto deadline = std::chrono::steady_clock::now() + kHolderPatience;
    // Each try uses a fresh nonblocking socket. ECONNREFUSED (bound but not yet listening) and
    // EAGAIN (backlog full) are retried until the deadline. Any other error, or the deadline
    // itself, gives an unknown holder.
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return {};
        const int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
        const int error = errno;
        if (r == 0) {
            ucred credentials{};
            socklen_t size = sizeof credentials;
            // SO_PEERCRED on the connected socket names the listening process's user and process
            // id; take() compares that user with ours.
            const bool told = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0;
            ::close(fd);
            if (!told) return {};
            return {true, credentials.uid, credentials.pid};
        }
        ::close(fd);
        if ((error != ECONNREFUSED && error != EAGAIN) || std::chrono::steady_clock::now() >= deadline) return {};
        std::this_thread::sleep_for(kHolderRetry);
    }
}

// Leftovers of an agent killed between making a new lock file and renaming
// it into place; with the claim held nobody else is making one.
void removeLeftoverLockFiles(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int dirFd = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        // Matches on the prefix alone, so files left under any process id are removed, our own
        // included.
        if (std::strncmp(entry->d_name, kNewLockPrefix, std::strlen(kNewLockPrefix)) == 0) {
            ::unlinkat(dirFd, entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

}  // namespace

std::string InstanceClaim::socketNameFor(const std::string& folder) {
    std::string path = folder;
    // realpath fails for a folder that does not exist; the text as given is then hashed instead.
    if (char* real = ::realpath(folder.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    char hash[17];
    // The 16 hex digits and the terminating NUL fill the 17-byte buffer. For effective user 1000
    // the name reads "org.cadensor.Cadensor.1000." followed by those digits.
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(path)));
    return "org.cadensor.Cadensor." + std::to_string(::geteuid()) + "." + hash;
}

InstanceClaim::InstanceClaim(std::string folder, int lockFd, int socketFd, std::string socketName)
    : folder_(std::move(folder)),
      lockPath_(folder_ + "/" + lockFileName),
      lockFd_(lockFd),
      socketFd_(socketFd),
      socketName_(std::move(socketName)) {}

InstanceClaim::Result InstanceClaim::take(const std::string& folder) {
    Result result;
    const std::string name = socketNameFor(folder);
    // No socket failure is fatal. Each one puts a note in result.message and leaves socketFd at
    // -1, and the lock file below then decides alone.
    int socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socketFd < 0) {
        result.message = "cannot make the socket that keeps a second agent away (" + errnoText(errno) +
                         "); only " + lockFileName + " does";
    } else {
        sockaddr_un address;
        const socklen_t length = abstractAddress(name, address);
        if (::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            if (::listen(socketFd, 16) != 0) {
                result.message = "cannot listen on @" + name + " (" + errnoText(errno) + "); only " + lockFileName +
                                 " keeps a second agent away";
                ::close(socketFd);
                socketFd = -1;
            }
        } else {
            const int error = errno;
            ::close(socketFd);
            socketFd = -1;
            // Only EADDRINUSE means someone holds the name; any other bind error is just noted.
            if (error != EADDRINUSE) {
                result.message = "cannot bind @" + name + " (" + errnoText(error) + "); only " + lockFileName +
                                 " keeps a second agent away";
            } else {
                const Holder holder = askHolder(address, length);
                // A holder of our user is another agent for this folder, so the start returns
                // without touching the lock file. Another user's process, or a silent one, proves
                // nothing, so the start goes on to the lock file with a note.
                if (holder.known && holder.user == ::geteuid()) {
                    result.outcome = Outcome::heldByAnother;
                    result.holder = holder.pid;
                    return result;
                }
                result.message = holder.known ? "@" + name + " is held by a process of user " +
                                                    std::to_string(holder.user) + "; only " + lockFileName +
                                                    " keeps a second agent away"
                                              : "@" + name + " is held by a process that does not answer; only " +
                                                    lockFileName + " keeps a second agent away";
            }
        }
    }

    const std::string path = folder + "/" + lockFileName;
    // O_NOFOLLOW makes open fail on a symlink at the path instead of locking its target.
    const int lockFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) {
        result.message = "cannot open " + path + ": " + errnoText(errno);
        if (socketFd >= 0) ::close(socketFd);
        return result;
    }
    // With LOCK_NB a held lock gives EWOULDBLOCK instead of a wait. The start then reports
    // heldByAnother with no message and holder 0, since the lock file names no process. Both
    // descriptors are closed on every path out.
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(lockFd);
        if (socketFd >= 0) ::close(socketFd);
        if (error == EWOULDBLOCK) {
            result.outcome = Outcome::heldByAnother;
            result.message.clear();
            return result;
        }
        result.message = "cannot lock " + path + ": " + errnoText(error);
        return result;
    }
    // Only once the lock is ours. For taken, message keeps any note left by the socket steps.
    writePid(lockFd);
    removeLeftoverLockFiles(folder);
    result.outcome = Outcome::taken;
    // The constructor is private, so reset with new is used here instead of make_shared.
    result.claim.reset(new InstanceClaim(folder, lockFd, socketFd, name));
    return result;
}

InstanceClaim::~InstanceClaim() {
    // The sources are removed first, so the loop never calls back on a descriptor about to close;
    // closing lockFd_ drops the flock.
    if (loop_) {
        if (watchSource_) loop_->removeReadable(watchSource_);
        if (socketSource_) loop_->removeReadable(socketSource_);
    }
    if (watchFd_ >= 0) ::close(watchFd_);
    if (socketFd_ >= 0) ::close(socketFd_);
    if (lockFd_ >= 0) ::close(lockFd_);
}

void InstanceClaim::keep(RunLoop& loop) {
    // A second keep() does nothing. The callbacks hold a weak pointer, so one that runs after the
    // claim is destroyed does nothing.
    if (loop_) return;
    loop_ = &loop;
    std::weak_ptr<InstanceClaim> weak = weak_from_this();
    if (socketFd_ >= 0) {
        socketSource_ = loop.addReadable(socketFd_, [weak] {
            if (auto self = weak.lock()) self->acceptCallers();
        });
    }
    // If inotify cannot start, the socket source stays attached; only the lock file goes
    // unwatched.
    watchFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watchFd_ < 0) {
        NSLog("cadensor: cannot watch " + lockPath_ + " (" + errnoText(errno) +
              "): removed or replaced while the agent runs, it is not made again");
        return;
    }
    watchSource_ = loop.addReadable(watchFd_, [weak] {
        if (auto self = weak.lock()) self->lockFileChanged();
    });
    watchFolder();
    // A change between take() and the watch is not missed.
    lockFileChanged();
}

void InstanceClaim::watchFolder() {
    // The folder itself removed (a clean-up of everything) comes back: the
    // agent's data lives there, and the claim with it.
    std::error_code ignored;
    // Errors are ignored here: a folder that cannot be made shows up as a failed add_watch.
    // IN_ONLYDIR makes the watch fail when the path is not a directory.
    std::filesystem::create_directories(folder_, ignored);
    watch_ = ::inotify_add_watch(watchFd_, folder_.c_str(),
                                 IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    // Told once through failureTold_, which takeLockFileAgain() shares.
    if (watch_ < 0 && !failureTold_) {
        failureTold_ = true;
        NSLog("cadensor: cannot watch " + folder_ + " (" + errnoText(errno) + "): a removed or replaced " +
              lockFileName + " is not made again");
    }
}

void InstanceClaim::lockFileChanged() {
    bool folderGone = false;
    // Room for 16 events that each carry the longest name. The outer loop drains the nonblocking
    // descriptor until read returns no data, so one callback takes every queued event.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t n = ::read(watchFd_, buffer, sizeof buffer);
        if (n <= 0) break;
        for (char* at = buffer; at < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            // Only the watch now in place: the end of one given up already
            // is told too, after the new one was made.
            if (event->wd == watch_ && (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) folderGone = true;
            at += sizeof(inotify_event) + event->len;
        }
    }
    // The old watch is dropped and a new one is added on the recreated folder. The lock file is
    // gone with the old folder, so the lstat below finds ENOENT and makes it again.
    if (folderGone) {
        if (watch_ >= 0) ::inotify_rm_watch(watchFd_, watch_);
        watchFolder();
    }
    // Whatever the events named: what is at the path now is what counts.
    struct stat ours {}, there {};
    // fstat of our descriptor gives the inode we hold locked. lstat, not stat, is used at the
    // path, so a symlink put there counts as another file.
    if (::fstat(lockFd_, &ours) != 0) return;
    if (::lstat(lockPath_.c_str(), &there) != 0) {
        if (errno == ENOENT) takeLockFileAgain("removed");
        return;
    }
    if (there.st_dev != ours.st_dev || there.st_ino != ours.st_ino) {
        takeLockFileAgain("replaced by another file");
        return;
    }
    // Same device and inode: the file is ours and only its contents may differ. A foreign pid is
    // replaced, and the change is logged only when the write succeeds.
    if (!holdsOurPid(lockFd_) && writePid(lockFd_)) {
        NSLog("cadensor: " + lockPath_ + " was written over while the agent runs; it holds process " +
              std::to_string(int(::getpid())) + " again");
    }
}

void InstanceClaim::takeLockFileAgain(const char* why) {
    // One name per process. A leftover of an earlier process with the same id is unlinked first,
    // because O_EXCL would refuse it.
    const std::string fresh = folder_ + "/" + kNewLockPrefix + std::to_string(int(::getpid()));
    ::unlink(fresh.c_str());
    const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Each step runs only if the one before it succeeded. The new file is locked and holds our pid
    // before rename swaps it in, so the path never shows an unlocked file.
    std::string failure;
    if (fd < 0) {
        failure = "cannot make " + fresh + ": " + errnoText(errno);
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        failure = "cannot lock " + fresh + ": " + errnoText(errno);
    } else if (!writePid(fd)) {
        failure = "cannot write " + fresh + ": " + errnoText(errno);
    } else if (::rename(fresh.c_str(), lockPath_.c_str()) != 0) {
        failure = "cannot put it in place: " + errnoText(errno);
    }
    if (!failure.empty()) {
        // On failure the new file is unlinked and closed, and lockFd_ keeps the old descriptor.
        if (fd >= 0) {
            ::unlink(fresh.c_str());
            ::close(fd);
        }
        if (!failureTold_) {
            failureTold_ = true;
            NSLog("cadensor: " + lockPath_ + " was " + why + " while the agent runs and " + failure +
                  (socketFd_ >= 0 ? "; @" + socketName_ + " still keeps a second agent away"
                                  : "; a second agent is no longer kept away"));
        }
        return;
    }
    ::close(lockFd_);
    lockFd_ = fd;
    failureTold_ = false;
    NSLog("cadensor: " + lockPath_ + " was " + why + " while the agent runs; made again, holding process " +
          std::to_string(int(::getpid())));
}

void InstanceClaim::acceptCallers() {
    // A second start only asks who listens; it learns that from connecting.
    for (;;) {
        // The listening socket is nonblocking, so accept4 fails once the queue is empty and the
        // loop ends.
        const int fd = ::accept4(socketFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        ::close(fd);
    }
}
