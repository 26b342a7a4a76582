#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Date.h"
#include "URL.h"

// A failed file operation; what() names the operation, the path and the reason.
class FileError : public std::runtime_error {
public:
    FileError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }
    // The reading failed (descriptors used up, an I/O or permission error),
    // not the file: it may be fine, so it stays where it is and a later try
    // may succeed.
    bool isFailureToRead() const;

private:
    int code_;
};

struct FileAttributes {
    // Birth time where the file system records one.
    std::optional<Date> creationDate;
    Date modificationDate;
    std::uint64_t size = 0;
    bool isDirectory = false;
    bool isRegularFile = false;
    bool isExecutable = false;
};

// Which file a path led to and the state it was in: the same identity later
// means the same file, not written since (its change time would have moved,
// whatever a program set its modification time back to) and not put there
// anew (its inode would differ).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    // When it last changed (written, renamed, its mode or times set): no
    // program can set this back, unlike the modification time.
    std::int64_t changedNanoseconds = 0;
    bool operator==(const FileIdentity& other) const {
        return sameButForRenames(other) && changedNanoseconds == other.changedNanoseconds;
    }
    // The same but for the change time, which a rename moves too: for a
    // file renamed since (by this program), where that is all there is.
    bool sameButForRenames(const FileIdentity& other) const {
        return sameFile(other) && size == other.size && modifiedNanoseconds == other.modifiedNanoseconds;
    }
    // The same file, whatever it holds now.
    bool sameFile(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

class FileManager {
public:
    static FileManager& defaultManager();

    bool fileExists(const std::string& path) const;
    bool fileExists(const std::string& path, bool& isDirectory) const;
    // Nothing is there (a link leading nowhere counts as nothing: writing
    // through it makes the file). Unlike !fileExists, false for a link loop
    // or a path that cannot be looked at.
    bool isAbsent(const std::string& path) const;

    // Throws FileError. With intermediates an existing folder is no error.
    void createDirectory(const URL& url, bool withIntermediateDirectories) const;
    // A folder of the user's own data: missing folders on the way are made
    // for the owner only, and the folder itself, when looser, is tightened
    // to that. Throws FileError.
    void createPrivateDirectory(const URL& url) const;
    // Entries directly inside the folder, sorted by name; hidden ones
    // (leading ".") are skipped when asked. Throws FileError.
    std::vector<URL> contentsOfDirectory(const URL& url, bool skipHidden = true) const;
    // Everything below the folder, descending into subfolders (not through
    // links to folders); hidden entries and what lies below them are
    // skipped when asked. Throws FileError when the folder cannot be listed.
    std::vector<URL> enumerator(const URL& url, bool skipHidden = true) const;
    // Removes a file, or a folder with its contents. Throws FileError.
    void removeItem(const URL& url) const;
    // Symbolic links are copied as links. Throws FileError when the
    // destination exists.
    void copyItem(const URL& from, const URL& to) const;
    // Renames without replacing anything; the folders are synced, so the
    // item is found under its new name after a crash. Throws FileError.
    void moveItem(const URL& from, const URL& to) const;
    // Moves the item into the user's trash ($XDG_DATA_HOME/Trash, with its
    // ".trashinfo" record) under a name free there. Throws FileError, also
    // when the trash lies on another file system than the item.
    void trashItem(const URL& url) const;
    std::optional<FileAttributes> attributesOfItem(const std::string& path) const;
    // The identity of the file `path` leads to (links followed); absent when
    // nothing can be looked at there.
    std::optional<FileIdentity> identityOfItem(const std::string& path) const;
    // Seconds since the file of `identity` last changed, by the main run
    // loop's clock for file times (RunLoop::secondsSinceFileTime: the
    // system's real clock, which keeps them, or a test loop's): how long ago
    // another program wrote a version, however late it is looked at. Never
    // negative (a clock set back).
    static double secondsSinceChange(const FileIdentity& identity);

    // Files larger than this are not read: far above any data or settings
    // file, and reading more would hold the loop for seconds.
    static constexpr std::uint64_t maximumReadSize = 16ull * 1024 * 1024;

    // The whole contents of a regular file (symbolic links followed). Never
    // blocks: a FIFO, a device or a folder is refused, and so is a file
    // larger than `maximumSize`. Throws FileError naming the reason.
    // With `identity`, the file's identity as read; a file written while it
    // was read fails the read (EAGAIN), as its bytes may be half of each.
    Data readRegularFile(const std::string& path, std::uint64_t maximumSize = maximumReadSize,
                         FileIdentity* identity = nullptr) const;
    // readRegularFile, absent on any failure.
    std::optional<Data> contents(const std::string& path) const;
    // Writes the whole file in place (not atomically); false on failure.
    bool createFile(const std::string& path, const Data& contents) const;
    // Writes to a temporary file in the same folder, flushes it to disk and
    // renames it over the target, so a crash never leaves a partial file.
    // Where the file system allows, the temporary file gets its name only
    // once it is whole, so a crash while writing leaves nothing behind.
    // A symbolic link is written through: the file it leads to is replaced
    // and the link stays. Refuses (FileError) to replace anything but a
    // regular file, and a file the user may not write (read-only). New
    // files are the owner's only; an existing one keeps its mode, unless
    // `ownerOnly` tightens it to that. With `replace`, a symbolic link is
    // itself replaced by the new file (owner's only) and what it led to is
    // left alone.
    enum class Protection { keepMode, ownerOnly };
    enum class Links { follow, replace };
    void writeAtomically(const Data& contents, const URL& url, Protection protection = Protection::keepMode,
                         Links links = Links::follow) const;
    // writeAtomically, but the new file changes places with the old one in
    // one step, which hands back exactly the file it displaced, whoever put
    // it there: nothing another program wrote a moment before can vanish.
    struct Replacement {
        // False where the file system cannot exchange files: then a plain
        // rename replaced the file.
        bool exchanged = true;
        // A temporary file beside the target holding the displaced file,
        // for the caller to keep or remove; absent when there was none.
        std::optional<std::string> displaced;
        // The new file as it was put in place (after the rename, which
        // moved its change time).
        FileIdentity written;
    };
    Replacement replaceAtomically(const Data& contents, const URL& url, Protection protection) const;
    // Swaps two entries of one file system in one step. Throws FileError.
    void exchangeItems(const std::string& first, const std::string& second) const;
    // The name of the file a temporary file of writeAtomically was made
    // for, when `name` has that form (".<target>.XXXXXX", six letters or
    // digits); absent otherwise. Such a file outlives only a process killed
    // between writing and renaming it.
    static std::optional<std::string> atomicWriteTarget(const std::string& name);
    // Whether a program (this one included) holds the regular file open for
    // writing, as an editor does while it writes in place, or opens it so
    // while this looks. False when that cannot be told. Asks the kernel for a
    // read lease; a writer arriving meanwhile would have the kernel signal
    // this process (SIGIO), so that signal is ignored from the first call on
    // unless the program handles it itself. With `cannotTell`, set to the
    // kernel's reason (errno) where it refuses the lease for another reason
    // than a writer: a file system without leases, or another user's file.
    bool isOpenForWriting(const std::string& path, int* cannotTell = nullptr) const;
    // The processes holding the file open for writing that this user may
    // look at, as "name (process N)"; empty when none can be told.
    std::vector<std::string> writersOf(const std::string& path) const;
    // False for a missing file or one whose permissions deny the user
    // writing, whoever the user is (root included).
    bool isWritableFile(const std::string& path) const;

    // Steps of the operations above at which a test may inject a fault.
    enum class Step {
        reading,       // readRegularFile has opened the regular file `path`
                       // as `fd` and is about to read it
        leaseHeld,     // isOpenForWriting holds the read lease on `fd`
        writing,       // an atomic write is about to make its temporary file
                       // for the target `path` (links followed)
        exchanged,     // replaceAtomically has put the new file in place; the
                       // displaced one is still at the temporary `path`
        moved,         // moveItem has renamed an item to `path`
        folderSynced,  // the renames in the folder `path` are on disk
        leaseAsked,    // isOpenForWriting is about to ask for a read lease on
                       // `fd`; a FileError thrown here stands for the kernel
                       // refusing it with that code
    };
    // Called at each step with the path concerned (and a descriptor where
    // the step has one, else -1); it may throw FileError to fail the step
    // or end the process there. For tests; none by default.
    using StepHook = std::function<void(Step step, const std::string& path, int fd)>;
    static void setStepHook(StepHook hook);

    URL homeDirectory() const;
    // The application's own folder for its data: $XDG_DATA_HOME/Cadensor
    // (default ~/.local/share/Cadensor). Not created here.
    URL applicationSupportDirectory() const;
    // The application's folder for state worth keeping that belongs in no
    // data folder: $XDG_STATE_HOME/Cadensor (default ~/.local/state/Cadensor).
    // Not created here.
    URL applicationStateDirectory() const;
    // $XDG_CONFIG_HOME (default ~/.config).
    URL configDirectory() const;
    URL temporaryDirectory() const;
};
