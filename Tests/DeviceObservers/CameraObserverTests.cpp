/*
 * Exercises the camera observer against two camera sources: a simulated one whose running state
 * each test sets directly, and a video-device source read from a temporary dev and sys tree plus a
 * proc folder. Each test installs its source through a scoped backend and attaches a firing
 * recorder. It then gives the observer triggers, changes a camera's state and drains the test run
 * loop before reading what fired. For the video-device source, a camera counts as running while
 * another process holds its node open. A forked child does that and reports each step through a
 * pipe, so the test waits on the child rather than on time.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>

#include "CameraObserver.h"
#include "ObserverTestSupport.h"
#include "TempDir.h"
#include "VideoDeviceCameras.h"

using namespace observertest;

namespace {

// Builds a camera trigger with an optional name and no camera id; the first test shows that a name
// matching no camera still fires, so these triggers select by event alone.
ShortcutData camera(std::string id, SD::Camera::Event event, std::optional<std::string> name = {}) {
    return trigger(std::move(id), SD::Camera{.event = event, .cameraName = std::move(name), .cameraID = {}});
}
constexpr auto on = SD::Camera::Event::on;
constexpr auto off = SD::Camera::Event::off;

class CameraObserverTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the simulated cameras and their scoped backend
    // exist before the observer is made. They are destroyed in reverse, so the observer and its
    // listeners go before the backend and the loop.
    void SetUp() override { firings.attach(*observer); }

    TestRunLoop loop;
    std::shared_ptr<SimulatedCameras> cameras = std::make_shared<SimulatedCameras>();
    ScopedCMIOBackend backend{cameras};
    Firings firings;
    std::shared_ptr<CameraObserver> observer = std::make_shared<CameraObserver>();
};

TEST_F(CameraObserverTest, EveryNotificationFiresTheTriggersOfThatDevicesState) {
    CMIOObjectID front = cameras->addCamera("Front");
    CMIOObjectID desk = cameras->addCamera("Desk");
    observer->setTriggers({camera("on-front", on, "Front"), camera("on-other", on, "Other"), camera("off", off)});

    cameras->setRunning(front, true);
    loop->runPending();
    // Front turning on fires both on triggers and not off; the name "Other", which no camera has,
    // makes no difference.
    EXPECT_EQ(firings.take(), (Ids{"on-front", "on-other"})) << "names are not compared";

    cameras->setRunning(front, true);
    loop->runPending();
    // The same state set again fires again: each notification is judged by the device's state at
    // that moment, not by a change from before.
    EXPECT_EQ(firings.take(), (Ids{"on-front", "on-other"})) << "no earlier state is compared";

    cameras->setRunning(desk, false);
    loop->runPending();
    // Desk reports off while front still runs, and only "off" fires, so the state read is that of
    // the notifying device, not of all cameras.
    EXPECT_EQ(firings.take(), Ids{"off"}) << "by the notifying device alone, while the other runs";
}

// Emptying the trigger list leaves the device listener in place: a later change still reaches the
// observer, which logs the camera's name and state under callTriggers but has nothing to fire.
TEST_F(CameraObserverTest, ListenersStayWhenTheListEmptiesAndLogButFireNothing) {
    LogCapture log;
    CMIOObjectID front = cameras->addCamera("Front");
    observer->setTriggers({camera("on", on)});
    observer->setTriggers({});
    cameras->setRunning(front, true);
    loop->runPending();
    EXPECT_EQ(firings.take(), Ids{});
    EXPECT_EQ(log.messages("callTriggers"), std::vector<std::string>{"Front isOn: true"});
}

// A camera added after the triggers were set gets no listener, so its first change fires nothing;
// only a later setTriggers call lists the devices again.
TEST_F(CameraObserverTest, ACameraAddedLaterIsWatchedFromTheNextListChange) {
    CMIOObjectID front = cameras->addCamera("Front");
    observer->setTriggers({camera("on", on)});
    CMIOObjectID later = cameras->addCamera("USB");
    cameras->setRunning(later, true);
    loop->runPending();
    EXPECT_EQ(firings.take(), Ids{});

    auto changed = camera("on", on);
    // Setting lastRun makes the second list differ from the first while keeping the same id and
    // event.
    changed.lastRun = Date(1000);
    observer->setTriggers({changed});
    EXPECT_EQ(observer->watchedDevices(), (std::vector<CMIOObjectID>{front, later})) << "each device once";
    cameras->setRunning(later, true);
    loop->runPending();
    EXPECT_EQ(firings.take(), Ids{"on"});
}

TEST_F(CameraObserverTest, WithoutCamerasNothingIsWatchedAndNoneRuns) {
    observer->setTriggers({camera("on", on)});
    EXPECT_TRUE(observer->watchedDevices().empty());
    EXPECT_FALSE(CameraObserver::isAnyCameraRunning());
}

// The static query reads each device's state itself: false while neither camera runs, true once
// the second one does.
TEST_F(CameraObserverTest, AnyCameraRunningAsksEveryDevice) {
    cameras->addCamera("Front");
    CMIOObjectID desk = cameras->addCamera("Desk");
    EXPECT_FALSE(CameraObserver::isAnyCameraRunning());
    cameras->setRunning(desk, true);
    EXPECT_TRUE(CameraObserver::isAnyCameraRunning());
    EXPECT_TRUE(observer->watchedDevices().empty()) << "the query installs nothing";
}

TEST_F(CameraObserverTest, AListThatKeepsChangingWhileReadIsRetriedThenEmpty) {
    CMIOObjectID front = cameras->addCamera("Front");
    int reads = 0;
    // Grows at every read: the size never fits.
    cameras->setDeviceListReader([&] { return std::vector<CMIOObjectID>(std::size_t(++reads), front); });
    // Read n returns n copies of front, so no two successive reads agree; the test expects two
    // reads per attempt and an empty list after deviceListAttempts attempts.
    EXPECT_TRUE(CameraObserver::cameraDeviceIDs().empty());
    EXPECT_EQ(reads, 2 * CameraObserver::deviceListAttempts);

    // Grows once, then holds still: the retry reads it.
    reads = 0;
    // Reads 1 and 2 give one and two ids, so the first attempt fails; reads 3 and 4 both give
    // {front}, so the second attempt returns it.
    cameras->setDeviceListReader([&] {
        ++reads;
        return reads == 2 ? std::vector<CMIOObjectID>{front, front + 1} : std::vector<CMIOObjectID>{front};
    });
    EXPECT_EQ(CameraObserver::cameraDeviceIDs(), std::vector<CMIOObjectID>{front});
}

TEST_F(CameraObserverTest, ADestroyedObserverRemovesItsListeners) {
    CMIOObjectID front = cameras->addCamera("Front");
    observer->setTriggers({camera("on", on)});
    observer.reset();
    cameras->setRunning(front, true);
    loop->runPending();
    EXPECT_EQ(firings.take(), Ids{});
}

// A process of its own that holds a file open until told to let go.
class HoldingChild {
public:
    // ready_ carries bytes from child to parent and go_ from parent to child. If a pipe cannot be
    // made, the constructor returns before forking and pid_ stays -1, so the destructor kills
    // nothing.
    explicit HoldingChild(const std::string& path) {
        if (::pipe2(ready_, O_CLOEXEC) != 0 || ::pipe2(go_, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls in the child.
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            char byte = fd >= 0 ? 'o' : 'x';
            if (::write(ready_[1], &byte, 1) != 1) _exit(1);
            // Blocks until the parent writes to go_ or closes it; end of file returns 0, which is
            // not below zero, so the child then closes the node and reports 'c' as well.
            if (::read(go_[0], &byte, 1) < 0) _exit(1);
            if (fd >= 0) ::close(fd);
            byte = 'c';
            if (::write(ready_[1], &byte, 1) != 1) _exit(1);
            _exit(0);
        }
        ::close(ready_[1]);
        ::close(go_[0]);
        // The parent closes the ends that only the child uses and marks them -1 so the destructor
        // does not close them twice.
        ready_[1] = go_[0] = -1;
    }
    // Kills and reaps the child wherever it stands, so a test that fails before letGo() leaves no
    // process behind.
    ~HoldingChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {ready_[0], go_[1]}) {
            if (fd >= 0) ::close(fd);
        }
    }
    // Waits for the child to report; its byte ('o' opened, 'c' closed).
    char next() {
        char byte = 0;
        // Returns 0 on end of file or a failed read, a value no assertion here accepts.
        return ::read(ready_[0], &byte, 1) == 1 ? byte : 0;
    }
    void letGo() {
        char byte = 'g';
        if (::write(go_[1], &byte, 1) != 1) ADD_FAILURE() << "child gone";
    }

private:
    pid_t pid_ = -1;
    int ready_[2] = {-1, -1};
    int go_[2] = {-1, -1};
};

class VideoDeviceCamerasTest : public ::testing::Test {
protected:
    void SetUp() override {
        node = root.write("dev/video0", "");
        root.write("dev/video1", "");
        root.write("dev/null-ish", "");
        root.write("sys/class/video4linux/video0/name", "Integrated Camera\n");
        root.write("sys/class/video4linux/video0/index", "0\n");
        root.write("sys/class/video4linux/video1/name", "Integrated Camera\n");
        // Both nodes carry the same sysfs name, but video1 has index 1; the first test expects one
        // camera from these three files.
        root.write("sys/class/video4linux/video1/index", "1\n");
        std::string error;
        // Roots are given as dev, sys and proc; on failure make returns null and fills error,
        // which the assertion prints.
        cameras = VideoDeviceCameras::make({root.file("dev"), root.file("sys"), proc}, &error);
        ASSERT_TRUE(cameras) << error;
    }

    TestRunLoop loop;
    TempDir root;
    std::string proc = "/proc";
    std::string node;
    std::shared_ptr<VideoDeviceCameras> cameras;
};

TEST_F(VideoDeviceCamerasTest, ListsCaptureNodesByTheirSysfsNames) {
    std::vector<CMIOObjectID> ids = cameras->devices();
    ASSERT_EQ(ids.size(), 1u) << "the metadata node and other files are no cameras";
    EXPECT_EQ(cameras->name(ids[0]), "Integrated Camera");
    EXPECT_EQ(cameras->devices(), ids) << "ids stay";
    EXPECT_EQ(cameras->isRunningSomewhere(ids[0]), false);
    // An id that names no camera gives nullopt rather than false.
    EXPECT_EQ(cameras->isRunningSomewhere(ids[0] + 100), std::nullopt);

    // The name is read on each call: with the sysfs name file gone, the node's own file name is
    // used.
    std::filesystem::remove(root.file("sys/class/video4linux/video0/name"));
    EXPECT_EQ(cameras->name(ids[0]), "video0") << "the node's name without sysfs";
}

TEST_F(VideoDeviceCamerasTest, AnotherProcessOpeningTheNodeTurnsTheCameraOnAndClosingItOff) {
    ScopedCMIOBackend backend(cameras);
    Firings firings;
    auto observer = std::make_shared<CameraObserver>();
    firings.attach(*observer);
    observer->setTriggers({camera("on", on), camera("off", off)});
    ASSERT_EQ(observer->watchedDevices().size(), 1u);

    HoldingChild child(node);
    ASSERT_EQ(child.next(), 'o');
    // runUntil drives the loop until a firing arrives instead of waiting a fixed time.
    ASSERT_TRUE(loop->runUntil([&] { return firings.count() > 0; }));
    EXPECT_EQ(firings.take(), Ids{"on"});
    EXPECT_TRUE(CameraObserver::isAnyCameraRunning());

    child.letGo();
    ASSERT_EQ(child.next(), 'c');
    ASSERT_TRUE(loop->runUntil([&] { return firings.count() > 0; }));
    EXPECT_EQ(firings.take(), Ids{"off"});
    EXPECT_FALSE(CameraObserver::isAnyCameraRunning());
    EXPECT_FALSE(firings.offMainThread());
}

TEST_F(VideoDeviceCamerasTest, OnlyOtherProcessesHoldingTheNodeCount) {
    TempDir fakeProc;
    auto link = [&](const std::string& pid, const std::string& fd, const std::string& target) {
        std::filesystem::create_directories(fakeProc.file(pid + "/fd"));
        std::filesystem::create_symlink(target, fakeProc.file(pid + "/fd/" + fd));
    };
    link("400", "0", "/dev/pts/1");
    link(std::to_string(::getpid()), "7", node);
    link("not-a-pid", "3", node);
    auto cameras = VideoDeviceCameras::make({root.file("dev"), root.file("sys"), fakeProc.path()});
    ASSERT_TRUE(cameras);
    CMIOObjectID id = cameras->devices().at(0);
    EXPECT_EQ(cameras->isRunningSomewhere(id), false) << "this process and stray entries do not count";
    link("401", "5", node);
    // Each call scans the fd links again, so the link added after make is seen.
    EXPECT_EQ(cameras->isRunningSomewhere(id), true);
}

TEST_F(VideoDeviceCamerasTest, TheHolderScanRunsOffTheLoopOneAtATime) {
    // Each scan waits at its start until the test lets it go.
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    int scans = 0;
    bool onMainThread = false;
    std::shared_ptr<VideoDeviceCameras> held = VideoDeviceCameras::make({root.file("dev"), root.file("sys"), proc});
    ASSERT_TRUE(held);
    held->setScanHook([&] {
        std::unique_lock lock(mutex);
        ++scans;
        // Records whether any scan ran on the main thread before blocking on the condition.
        if (RunLoop::isMainThread()) onMainThread = true;
        released.wait(lock, [&] { return go; });
    });
    auto letGo = [&] {
        std::lock_guard lock(mutex);
        go = true;
        released.notify_all();
    };
    auto scanCount = [&] {
        std::lock_guard lock(mutex);
        return scans;
    };
    ScopedCMIOBackend backend(held);
    Firings firings;
    auto observer = std::make_shared<CameraObserver>();
    firings.attach(*observer);
    observer->setTriggers({camera("on", on), camera("off", off)});
    // Setting triggers lists the camera, which starts the first scan; that scan now hangs in the
    // hook.
    ASSERT_TRUE(loop->runUntil([&] { return scanCount() == 1; })) << "listing the camera scans it";

    HoldingChild child(node);
    ASSERT_EQ(child.next(), 'o');
    // More opening and closing while the scan hangs.
    for (int i = 0; i < 3; ++i) ::close(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
    bool ran = false;
    loop->post([&] { ran = true; });
    // A posted task must run within 30 s while the scan is held, which shows the scan does not
    // block the loop.
    bool loopFree = loop->runUntil([&] { return ran; }, 30.0);
    // letGo comes before the assertion so the held scan is released even if the loop was stuck; a
    // failing fatal assertion first would leave the scan thread waiting.
    letGo();
    ASSERT_TRUE(loopFree) << "the loop ran on while the scan hung";

    ASSERT_TRUE(loop->runUntil([&] { return firings.count() > 0; }));
    EXPECT_EQ(firings.take(), Ids{"on"});
    // Everything during the first scan asked for one more, not one each.
    loop->runUntil([] { return false; }, 0.2);
    // Exactly two scans means the child's open and the three open-close pairs during the first
    // scan asked for one follow-up scan between them.
    EXPECT_EQ(scanCount(), 2);
    EXPECT_FALSE(onMainThread);
    EXPECT_TRUE(CameraObserver::isAnyCameraRunning());
    EXPECT_FALSE(firings.offMainThread());
}

TEST_F(VideoDeviceCamerasTest, WithoutADevFolderThereIsNoSource) {
    std::string error;
    EXPECT_FALSE(VideoDeviceCameras::make({root.file("missing"), root.file("sys"), proc}, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
