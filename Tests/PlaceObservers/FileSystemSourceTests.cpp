/*
 * Exercises the file-system dispatch sources, mostly on a real inotify backend and once on a
 * simulated one. Each test installs its backend through ScopedFileSystemSourceBackend, so
 * makeFileSystemObjectSource builds its sources on it. A Watched opens a path, makes a resumed
 * source on the main queue and records every delivery's data. The fixture's TestRunLoop is turned
 * with runUntil and runPending, and deliveries and cancel handlers only happen there. The tests
 * cover which changes report write or extend, bursts merged into one delivery, one kernel watch
 * shared by sources on a folder (watchCount), moved and deleted folders, gating by resume and
 * cancel, and object identity.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FileSystemSource.h"
#include "RunLoop.h"
#include "TempDir.h"

namespace {

using Event = DispatchSource::FileSystemEvent;
namespace fs = std::filesystem;

// A source on a path with every delivery recorded.
struct Watched {
    // Stays -1 if the open fails, so the destructor closes only a descriptor that was really
    // opened.
    int fd = -1;
    std::shared_ptr<DispatchSourceFileSystemObject> source;
    std::vector<Event> deliveries;
    // Shared with the cancel handler, which may run after this is gone.
    std::shared_ptr<int> cancelledCount = std::make_shared<int>(0);
    // Lets a test check that the cancel handler ran, and ran only once, even after several
    // cancels.
    int cancelled() const { return *cancelledCount; }

    // If the source can't be made, the EXPECTs record the failure and the constructor returns
    // before installing any handler. The object is left with a null source, which the destructor
    // skips.
    Watched(const std::string& path, Event mask) {
        fd = ::open(path.c_str(), O_EVTONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        std::string error;
        source = DispatchSource::makeFileSystemObjectSource(fd, mask, DispatchQueue::main(), &error);
        EXPECT_TRUE(source) << error;
        if (!source) return;
        // Captures this, so deliveries may only come while the object lives; the destructor
        // cancels first. data() is the merged set of events for this one delivery.
        source->setEventHandler([this] { deliveries.push_back(source->data()); });
        source->setCancelHandler([count = cancelledCount] { ++*count; });
        source->resume();
    }
    // Cancels before closing, so no later delivery reaches the handler that holds this pointer. A
    // test that already closed the descriptor sets fd to -1, and then it is not closed twice.
    ~Watched() {
        if (source) source->cancel();
        if (fd >= 0) ::close(fd);
    }
};

// Each test gets its own inotify backend, installed for the test's length. A folder is made under
// a fresh temp dir.
class InotifySourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        inotify = InotifyFileSystemSources::make(&error);
        ASSERT_TRUE(inotify) << error;
        scope = std::make_unique<ScopedFileSystemSourceBackend>(inotify);
        fs::create_directories(folder);
    }
    void TearDown() override {
        // The backend is uninstalled before the fixture drops its own reference to it.
        scope.reset();
        inotify.reset();
    }
    bool deliveredTo(Watched& watched, std::size_t count = 1) {
        // Returns runUntil's result, which is true once at least count deliveries have arrived.
        return loop->runUntil([&] { return watched.deliveries.size() >= count; });
    }
    // Nothing more arrives within a short real wait.
    bool quiet(Watched& watched) {
        std::size_t before = watched.deliveries.size();
        // Stops early if a delivery comes, and waits at most 0.2 otherwise. The check below then
        // fails for any new delivery.
        loop->runUntil([&] { return watched.deliveries.size() > before; }, 0.2);
        return watched.deliveries.size() == before;
    }
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the next line makes its change.
    static void touch(const std::string& path, const std::string& text = "") { std::ofstream(path) << text; }

    TestRunLoop loop;
    TempDir dir;
    std::string folder = dir.file("watched");
    std::shared_ptr<InotifyFileSystemSources> inotify;
    std::unique_ptr<ScopedFileSystemSourceBackend> scope;
};

}  // namespace

TEST_F(InotifySourceTest, AFolderReportsWriteForEveryChangeOfItsEntries) {
    touch(folder + "/existing", "x");
    fs::create_directories(dir.file("elsewhere"));
    touch(dir.file("elsewhere/incoming"));
    // Made after the setup's files, so none of them is counted as a delivery.
    Watched watched(folder, Event::write);

    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Step> steps{
        {"create", [&] { touch(folder + "/new"); }},
        {"rename", [&] { fs::rename(folder + "/new", folder + "/renamed"); }},
        {"delete", [&] { fs::remove(folder + "/renamed"); }},
        {"move in", [&] { fs::rename(dir.file("elsewhere/incoming"), folder + "/incoming"); }},
        {"move out", [&] { fs::rename(folder + "/incoming", dir.file("elsewhere/outgoing")); }},
        {"make a folder", [&] { fs::create_directory(folder + "/sub"); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Each step must add at least one delivery, and the last one must be exactly write. Extend
        // is not in the mask, so it never shows up here.
        std::size_t before = watched.deliveries.size();
        step.change();
        ASSERT_TRUE(deliveredTo(watched, before + 1));
        EXPECT_EQ(watched.deliveries.back(), Event::write);
    }

    // Writing into an entry, or changing something inside a subfolder, is
    // no change of the folder itself.
    std::size_t before = watched.deliveries.size();
    touch(folder + "/existing", "more text");
    touch(folder + "/sub/deeper");
    EXPECT_TRUE(quiet(watched));
    EXPECT_EQ(watched.deliveries.size(), before);
}

TEST_F(InotifySourceTest, AGrowingFileReportsExtendWhenAskedForIt) {
    std::string file = folder + "/log";
    touch(file, "a");
    // Two sources on one file with different masks show that each source's mask filters its own
    // delivery.
    Watched both(file, Event::write | Event::extend);
    Watched writesOnly(file, Event::write);
    std::ofstream(file, std::ios::app) << "more";
    ASSERT_TRUE(deliveredTo(both));
    ASSERT_TRUE(deliveredTo(writesOnly));
    EXPECT_EQ(both.deliveries[0], Event::write | Event::extend);
    EXPECT_EQ(writesOnly.deliveries[0], Event::write);

    // Written over at the same length: a write, no growth.
    { std::ofstream(file, std::ios::in | std::ios::out) << "X"; }
    ASSERT_TRUE(deliveredTo(both, 2));
    EXPECT_EQ(both.deliveries[1], Event::write);
}

TEST_F(InotifySourceTest, ABurstIsDeliveredInFewBatchesAndTheWatchStays) {
    Watched watched(folder, Event::write);
    // All thousand creations happen before the loop turns. runPending then drains whatever is
    // left, and a single delivery must cover them all.
    for (int i = 0; i < 1000; ++i) touch(folder + "/file-" + std::to_string(i));
    ASSERT_TRUE(deliveredTo(watched));
    loop->runPending();
    EXPECT_EQ(watched.deliveries.size(), 1u) << "everything that arrived together is one delivery";

    touch(folder + "/after");
    ASSERT_TRUE(deliveredTo(watched, 2));
    // A later change still arrives and the kernel watch count is still one, so the burst did not
    // cost the watch.
    EXPECT_EQ(inotify->watchCount(), 1u);
}

TEST_F(InotifySourceTest, SourcesOnOneFolderShareAWatchUntilTheLastIsCancelled) {
    auto first = std::make_unique<Watched>(folder, Event::write);
    auto second = std::make_unique<Watched>(folder, Event::write);
    // Two sources, one kernel watch.
    EXPECT_EQ(inotify->watchCount(), 1u);
    touch(folder + "/a");
    ASSERT_TRUE(deliveredTo(*first));
    ASSERT_TRUE(deliveredTo(*second));

    first->source->cancel();
    EXPECT_EQ(first->cancelled(), 0) << "the cancel handler runs later, on the loop";
    loop->runPending();
    EXPECT_EQ(first->cancelled(), 1);
    // The second source is still live, so the shared watch stays and keeps serving it.
    EXPECT_EQ(inotify->watchCount(), 1u);
    touch(folder + "/b");
    ASSERT_TRUE(deliveredTo(*second, 2));
    EXPECT_EQ(first->deliveries.size(), 1u);

    second.reset();
    // Destroying the Watched cancels its source in the destructor. The count drops at once,
    // without turning the loop.
    EXPECT_EQ(inotify->watchCount(), 0u);
    // A second cancel of an already cancelled source must not run its cancel handler again.
    first->source->cancel();
    loop->runPending();
    EXPECT_EQ(first->cancelled(), 1) << "once";
}

TEST_F(InotifySourceTest, AFolderThatIsDeletedReportsNothingMore) {
    fs::create_directories(folder + "/inner");
    Watched watched(folder + "/inner", Event::write);
    ASSERT_TRUE(watched.source);
    fs::remove(folder + "/inner");
    // Made again at the same path: a new folder the old source never sees.
    fs::create_directories(folder + "/inner");
    touch(folder + "/inner/x");
    EXPECT_TRUE(quiet(watched));
    EXPECT_TRUE(watched.deliveries.empty());
    watched.source->cancel();
    loop->runPending();
    EXPECT_EQ(watched.cancelled(), 1);
    EXPECT_EQ(inotify->watchCount(), 0u);
}

TEST_F(InotifySourceTest, ASourceFollowsItsFolderWhenItIsMoved) {
    Watched watched(folder, Event::write);
    // The watch stays with the folder itself, so a change under the new path is still delivered.
    fs::rename(folder, dir.file("moved"));
    touch(dir.file("moved/inside"));
    ASSERT_TRUE(deliveredTo(watched));
}

TEST_F(InotifySourceTest, NothingIsDeliveredBeforeResumeOrAfterCancel) {
    int fd = ::open(folder.c_str(), O_EVTONLY | O_CLOEXEC);
    auto source = DispatchSource::makeFileSystemObjectSource(fd, Event::write, DispatchQueue::main());
    ASSERT_TRUE(source);
    int delivered = 0;
    source->setEventHandler([&] { ++delivered; });
    touch(folder + "/before");
    // The change made before resume is held back. Resuming delivers it without any new change.
    loop->runUntil([] { return false; }, 0.1);
    EXPECT_EQ(delivered, 0);
    source->resume();
    ASSERT_TRUE(loop->runUntil([&] { return delivered == 1; }));

    touch(folder + "/after");
    // The change is made but cancelled before the loop reads it, so the count stays at 1.
    source->cancel();
    loop->runUntil([] { return false; }, 0.1);
    EXPECT_EQ(delivered, 1);
    ::close(fd);

    std::string error;
    // A bad descriptor fails and writes an error message. A queue other than the main one is
    // refused as well.
    EXPECT_FALSE(DispatchSource::makeFileSystemObjectSource(-1, Event::write, DispatchQueue::main(), &error));
    EXPECT_FALSE(error.empty());
    DispatchQueue other("other");
    EXPECT_FALSE(DispatchSource::makeFileSystemObjectSource(0, Event::write, other, &error));
}

// post returns how many live sources are on that object, whatever their masks. That is why b
// counts 1 for extend although it gets nothing.
TEST(SimulatedFileSystemSourceTest, PostedEventsReachTheSourcesOnThatObjectMergedIntoOneDelivery) {
    TestRunLoop loop;
    TempDir dir;
    auto simulated = std::make_shared<SimulatedFileSystemSources>();
    ScopedFileSystemSourceBackend scope(simulated);
    std::filesystem::create_directories(dir.file("a"));
    std::filesystem::create_directories(dir.file("b"));
    Watched a(dir.file("a"), Event::write | Event::extend);
    Watched b(dir.file("b"), Event::write);

    EXPECT_EQ(simulated->post(dir.file("a"), Event::write), 1u);
    EXPECT_EQ(simulated->post(dir.file("a"), Event::extend), 1u);
    EXPECT_EQ(simulated->post(dir.file("b"), Event::extend), 1u);
    // The two posts to a before this turn merge into one delivery: write|extend.
    loop->runPending();
    EXPECT_EQ(a.deliveries, std::vector<Event>{Event::write | Event::extend});
    EXPECT_TRUE(b.deliveries.empty()) << "extend was not asked for";
    EXPECT_EQ(simulated->liveSourceCount(), 2u);

    a.source->cancel();
    // cancel takes the source off the object at once: post finds 0 and the live count drops before
    // the loop turns.
    EXPECT_EQ(simulated->post(dir.file("a"), Event::write), 0u);
    EXPECT_EQ(simulated->liveSourceCount(), 1u);

    simulated->setRefusesSources(true);
    std::string error;
    // With refusal on, making a source fails with the simulation's message.
    EXPECT_FALSE(DispatchSource::makeFileSystemObjectSource(b.fd, Event::write, DispatchQueue::main(), &error));
    EXPECT_EQ(error, "refused by the simulation");
}

// Sources on one folder report the same object while its watch stands; a
// folder removed and made again at its place (ext4 and tmpfs hand it the
// old inode number at once) is another object, as is a folder elsewhere.
TEST_F(InotifySourceTest, SourcesReportTheSameObjectOnlyWhileItsWatchStands) {
    fs::create_directories(dir.file("elsewhere"));
    Watched first(folder, Event::write);
    Watched second(folder, Event::write | Event::extend);
    Watched elsewhere(dir.file("elsewhere"), Event::write);
    // The comparison is symmetric and tells apart the sources on folder and on elsewhere.
    EXPECT_TRUE(first.source->reportsSameObjectAs(*second.source));
    EXPECT_TRUE(second.source->reportsSameObjectAs(*first.source));
    EXPECT_FALSE(first.source->reportsSameObjectAs(*elsewhere.source));

    // As the folder observer does: the descriptors only named the folder.
    for (Watched* watched : {&first, &second}) {
        ::close(std::exchange(watched->fd, -1));
    }
    fs::remove(folder);
    fs::create_directories(folder);
    Watched again(folder, Event::write);
    // The new folder at the same path must not compare equal to the old one, whether the loop has
    // yet read the old watch's removal or not.
    EXPECT_FALSE(first.source->reportsSameObjectAs(*again.source)) << "before the loop read of the old watch's end";
    loop->runPending();
    EXPECT_FALSE(first.source->reportsSameObjectAs(*again.source)) << "after it";

    Watched third(folder, Event::write);
    // Two live sources on the new folder compare equal. Once one is cancelled, it compares equal
    // to nothing.
    EXPECT_TRUE(again.source->reportsSameObjectAs(*third.source));
    third.source->cancel();
    EXPECT_FALSE(again.source->reportsSameObjectAs(*third.source)) << "a cancelled source reports nothing";
}
