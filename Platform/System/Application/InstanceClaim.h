#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "RunLoop.h"

// One agent per user and data folder: two would run every trigger twice and
// write the data file against each other. The claim has two parts:
//
// - a listening unix socket in the abstract namespace, named for our user
//   and the data folder's real path: no clean-up of files can remove it, and
//   it goes with the process;
// - the lock file "cadensor.lock" in the data folder, locked (flock) and
//   holding our process id, which the launcher, people and tests read. It is
//   watched while the agent runs: removed or replaced by another file, it is
//   made again, locked and holding our process id; written over in place, it
//   is given our process id back.
//
// What a start finds decides; nothing is guessed:
//
// | the socket's name                          | the lock file        | the start                        |
// |--------------------------------------------|----------------------|----------------------------------|
// | free: bound now by this start              | locked now           | runs (taken)                     |
// | free: bound now by this start              | locked by another    | hands over, ends (heldByAnother) |
// | held by a process of our user              | not touched          | hands over, ends (heldByAnother) |
// | held by another user's process, or by one  | locked now           | runs, saying the name tells      |
// | that does not answer; or no socket at all  |                      | nothing (taken, with a note)     |
// | the same                                   | locked by another    | hands over, ends (heldByAnother) |
// | any the start may go on with               | cannot be opened or  | ends with the reason (failed)    |
// |                                            | locked               |                                  |
//
// The program adds one row for the session bus: the application's name
// owned by a connection of our user is another agent (of another data
// folder, or one this socket cannot see), and the start hands over to it.
//
// Owned through std::shared_ptr; the watch's callback holds it weakly. Main
// thread: keep() attaches the watch and the socket to the main loop. The
// destructor detaches them and closes the socket, the watch and the lock
// file, which gives the claim back; an agent ending without its destructor
// gives it back through the kernel.
class InstanceClaim : public std::enable_shared_from_this<InstanceClaim> {
public:
    static constexpr const char* lockFileName = "cadensor.lock";

    enum class Outcome { taken, heldByAnother, failed };
    struct Result {
        Outcome outcome = Outcome::failed;
        // For taken.
        std::shared_ptr<InstanceClaim> claim;
        // For heldByAnother: the holder's process id when the socket named
        // it, else 0.
        pid_t holder = 0;
        // For failed, the reason; for taken, what a person should know
        // about the claim (empty when nothing).
        std::string message;
    };

    // Takes the claim on `folder`, which must exist.
    static Result take(const std::string& folder);
    ~InstanceClaim();
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;

    // From now on the lock file is kept and the socket's callers answered
    // (each connection is closed at once) on `loop`.
    void keep(RunLoop& loop);

    // The socket's name without its leading NUL, for people and tests.
    const std::string& socketName() const { return socketName_; }
    // The socket's name for `folder` (its real path, when it has one).
    static std::string socketNameFor(const std::string& folder);

private:
    InstanceClaim(std::string folder, int lockFd, int socketFd, std::string socketName);
    void lockFileChanged();
    void watchFolder();
    void takeLockFileAgain(const char* why);
    void acceptCallers();

    std::string folder_;
    std::string lockPath_;
    int lockFd_ = -1;
    int socketFd_ = -1;
    std::string socketName_;
    int watchFd_ = -1;
    int watch_ = -1;
    RunLoop* loop_ = nullptr;
    RunLoop::SourceID watchSource_ = 0;
    RunLoop::SourceID socketSource_ = 0;
    // Once told, a lock file that cannot be made again is not told at each change.
    bool failureTold_ = false;
};
