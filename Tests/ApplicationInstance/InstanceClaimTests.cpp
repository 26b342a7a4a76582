#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "InstanceClaim.h"
#include "NSLog.h"
#include "OtherUser.h"
#include "PrivateBus.h"
#include "RunLoop.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

// Every inotify watch of this process, by descriptor and watch number: a
// watch made again and again shows as a number that keeps changing.
std::vector<std::string> inotifyWatches() {
    std::vector<std::string> watches;
    for (const auto& entry : fs::directory_iterator("/proc/self/fdinfo")) {
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("inotify wd:", 0) == 0) watches.push_back(entry.path().filename().string() + " " + line);
        }
    }
    return watches;
}

// A data folder of the test's own, and what a start finds in it.
class InstanceClaimTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder); }

    // Another process's lock on the lock file (its own open file, so it
    // conflicts with ours even in this process), holding `text`.
    struct ForeignLock {
        int fd = -1;
        ~ForeignLock() {
            if (fd >= 0) ::close(fd);
        }
    };
    std::unique_ptr<ForeignLock> lockFromElsewhere(const std::string& text) {
        auto lock = std::make_unique<ForeignLock>();
        std::ofstream(lockFile, std::ios::trunc) << text;
        lock->fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_EQ(::flock(lock->fd, LOCK_EX | LOCK_NB), 0);
        return lock;
    }
    // Someone holds the lock file's lock now (the claim, when it runs).
    bool lockHeld() const {
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return held;
    }
    static std::string ourPid() { return std::to_string(::getpid()) + "\n"; }
    std::unique_ptr<ChildProcess> squatter(const char* mode, std::optional<int> user = std::nullopt) {
        std::vector<std::string> argv{SOCKET_SQUATTER, InstanceClaim::socketNameFor(folder), mode};
        if (user) argv = asUser(*user, argv);
        auto process = std::make_unique<ChildProcess>(argv);
        EXPECT_EQ(process->readLine(), std::optional<std::string>("bound"));
        return process;
    }

    TempDir dir;
    std::string folder = dir.file("Cadensor");
    std::string lockFile = folder + "/cadensor.lock";
};

TEST_F(InstanceClaimTest, AStartOnAClaimedFolderHandsOverWithoutTouchingTheLockFile) {
    InstanceClaim::Result first = InstanceClaim::take(folder);
    ASSERT_EQ(first.outcome, InstanceClaim::Outcome::taken) << first.message;
    EXPECT_EQ(first.message, "");
    EXPECT_EQ(TempDir::read(lockFile), ourPid());
    // The lock file gone: the socket still says who runs.
    fs::remove(lockFile);
    InstanceClaim::Result second = InstanceClaim::take(folder);
    EXPECT_EQ(second.outcome, InstanceClaim::Outcome::heldByAnother);
    EXPECT_EQ(second.holder, ::getpid());
    EXPECT_FALSE(second.claim);
    EXPECT_FALSE(fs::exists(lockFile)) << "the second start made a lock file";

    // Given back, the claim is the next start's.
    first.claim.reset();
    InstanceClaim::Result next = InstanceClaim::take(folder);
    EXPECT_EQ(next.outcome, InstanceClaim::Outcome::taken) << next.message;
}

// The lock held elsewhere (an agent this socket cannot see: another network
// namespace, an older build): the start hands over and leaves the lock file
// as it was.
TEST_F(InstanceClaimTest, ALockFileLockedElsewhereHandsOverAndIsLeftAsItWas) {
    auto foreign = lockFromElsewhere("4242\n");
    InstanceClaim::Result result = InstanceClaim::take(folder);
    EXPECT_EQ(result.outcome, InstanceClaim::Outcome::heldByAnother);
    EXPECT_EQ(result.holder, 0);
    EXPECT_EQ(TempDir::read(lockFile), "4242\n");
    foreign.reset();
    // The socket went with the refused start.
    EXPECT_EQ(InstanceClaim::take(folder).outcome, InstanceClaim::Outcome::taken);
}

// A socket's name someone else holds tells nothing of an agent of ours:
// the lock file decides, and the start says the name did not help.
TEST_F(InstanceClaimTest, ANameHeldByAProcessThatDoesNotAnswerLeavesItToTheLockFile) {
    auto holder = squatter("bind");
    InstanceClaim::Result taken = InstanceClaim::take(folder);
    ASSERT_EQ(taken.outcome, InstanceClaim::Outcome::taken) << taken.message;
    EXPECT_EQ(taken.message, "@" + InstanceClaim::socketNameFor(folder) +
                                 " is held by a process that does not answer; only cadensor.lock keeps a second "
                                 "agent away");
    EXPECT_EQ(TempDir::read(lockFile), ourPid());
    EXPECT_EQ(InstanceClaim::take(folder).outcome, InstanceClaim::Outcome::heldByAnother);
}

TEST_F(InstanceClaimTest, ANameHeldByAnotherUserLeavesItToTheLockFile) {
    CADENSOR_REQUIRE_OTHER_USER();
    auto holder = squatter("listen", kOtherUser);
    {
        InstanceClaim::Result taken = InstanceClaim::take(folder);
        ASSERT_EQ(taken.outcome, InstanceClaim::Outcome::taken) << taken.message;
        EXPECT_EQ(taken.message, "@" + InstanceClaim::socketNameFor(folder) + " is held by a process of user " +
                                     std::to_string(kOtherUser) + "; only cadensor.lock keeps a second agent away");
    }
    auto foreign = lockFromElsewhere("4242\n");
    EXPECT_EQ(InstanceClaim::take(folder).outcome, InstanceClaim::Outcome::heldByAnother);
    EXPECT_EQ(TempDir::read(lockFile), "4242\n");
}

TEST_F(InstanceClaimTest, ALockFileThatCannotBeOpenedEndsTheStartWithTheReason) {
    fs::create_directories(lockFile);
    InstanceClaim::Result result = InstanceClaim::take(folder);
    EXPECT_EQ(result.outcome, InstanceClaim::Outcome::failed);
    EXPECT_EQ(result.message, "cannot open " + lockFile + ": Is a directory");
    EXPECT_FALSE(result.claim);
}

// While the agent runs, whatever is done to its lock file, it comes back:
// locked, holding our process id, the file someone put there left alone
// (the file a link leads to as well).
TEST_F(InstanceClaimTest, ARunningClaimTakesItsLockFileAgainHoweverItIsTreated) {
    RunLoop& loop = RunLoop::main();
    const std::string usersFile = dir.write("notes.txt", "the user's notes\n");
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* told;
    };
    const Case cases[] = {
        {"removed", [&] { fs::remove(lockFile); }, "was removed while the agent runs; made again"},
        {"replaced by another process's id",
         [&] { fs::rename(dir.write("other", "1\n"), lockFile); },
         "was replaced by another file while the agent runs; made again"},
        {"replaced by an empty file", [&] { fs::rename(dir.write("other", ""), lockFile); },
         "was replaced by another file while the agent runs; made again"},
        {"replaced by a link to the user's notes",
         [&] {
             fs::remove(lockFile);
             fs::create_symlink(usersFile, lockFile);
         },
         "was replaced by another file while the agent runs; made again"},
        {"written over in place", [&] { std::ofstream(lockFile, std::ios::trunc) << "garbage"; },
         "was written over while the agent runs; it holds process"},
        {"the whole folder moved away", [&] { fs::rename(folder, folder + ".old"); },
         "was removed while the agent runs; made again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        NSLogHandler previous = NSLogSetHandler([&](std::string_view line) { lines.emplace_back(line); });
        InstanceClaim::Result result = InstanceClaim::take(folder);
        ASSERT_EQ(result.outcome, InstanceClaim::Outcome::taken) << result.message;
        result.claim->keep(loop);
        struct stat before {};
        ASSERT_EQ(::stat(lockFile.c_str(), &before), 0);

        c.change();
        EXPECT_TRUE(loop.runUntil([&] { return !lines.empty(); }, 10.0));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.told), std::string::npos) << lines[0];
        // Settled: what is left to hear makes no new watch.
        loop.runPending();
        const std::vector<std::string> watches = inotifyWatches();
        loop.runPending();
        loop.runPending();
        EXPECT_EQ(inotifyWatches(), watches);
        EXPECT_EQ(TempDir::read(lockFile), ourPid());
        EXPECT_FALSE(fs::is_symlink(lockFile));
        EXPECT_TRUE(lockHeld());
        struct stat after {};
        ASSERT_EQ(::stat(lockFile.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino == before.st_ino, std::string(c.name) == "written over in place");
        EXPECT_EQ(TempDir::read(usersFile), "the user's notes\n");
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_EQ(entry.path().filename().string().rfind("cadensor.lock.new-", 0), std::string::npos);
        }
        result.claim.reset();
        NSLogSetHandler(previous);
        fs::remove_all(folder);
        fs::remove_all(folder + ".old");
        fs::create_directories(folder);
    }
}

}  // namespace
