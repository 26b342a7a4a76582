// The actions through their bus interface, with the machine's services
// behind them played by the test: a process holding a video node, the
// desktop portal, an X server's applications, GeoClue.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Appearance.h"
#include "Audio.h"
#include "BusMonitor.h"
#include "CLLocationManager.h"
#include "CadensorFocusFilterIntent.h"
#include "Camera.h"
#include "DateSupport.h"
#include "DeviceConnectionObserver.h"
#include "Devices.h"
#include "FakeGeoClue.h"
#include "FakeServices.h"
#include "GeoClueLocation.h"
#include "IntentsTestSupport.h"
#include "NSRunningApplication.h"
#include "PortalAppearance.h"
#include "SunCalculator.h"
#include "SunSetRiseIntent.h"
#include "VideoDeviceCameras.h"
#include "X11RunningApplications.h"
#include "XvfbServer.h"

using namespace intentstest;

namespace {

// The reply text the service gives once an action has gone IntentsService::answerLimit without an
// answer, in the "<error name>: <message>" form that Answer::text builds from a failed call.
const std::string kNoAnswer = "org.cadensor.Cadensor.Error.Intent: Error. No answer in time.";
// One error text for every way the sun action fails in these tests: a day with no sunrise or
// sunset, a refused location, and a location that never comes within
// SunSetRiseIntent::locationWaitLimit.
const std::string kDateError =
    "org.cadensor.Cadensor.Error.Intent: Error. Can't calculate date. Please check the location access settings for "
    "Cadensor.";

// Another process holding a file open until it is dropped.
class NodeHolder {
public:
    // The shell opens the path on descriptor 3 and prints "held" only once the open has succeeded.
    // It then execs sleep, so the same process, and with it the open descriptor, stays alive. "sh"
    // fills $0 and the path arrives as $1, so the path needs no quoting.
    explicit NodeHolder(const std::string& path)
        : child_({"/bin/sh", "-c", "exec 3<\"$1\"; echo held; exec sleep 600", "sh", path}) {}
    // Waits up to 10 seconds for the child's first line; any other line, or none, means the node
    // is not known to be open, and the test stops before asking.
    bool holding() { return child_.readLine(10.0) == std::optional<std::string>("held"); }

private:
    ChildProcess child_;
};

// Cameras whose state cannot be read until the test lets go: a camera read
// that hangs.
class HangingCameras : public CMIOBackend {
public:
    // A single device, so WebcamActive has exactly one state to read, and that read blocks.
    std::vector<CMIOObjectID> devices() override { return {7}; }
    // Blocks the reading thread on the condition variable until letGo; the predicate form rechecks
    // free_, so a spurious wakeup does not end the wait. Once released the camera counts as
    // running, which is why later questions answer "true".
    std::optional<bool> isRunningSomewhere(CMIOObjectID) override {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return free_; });
        return true;
    }
    std::optional<std::string> name(CMIOObjectID) override { return "Camera"; }
    // free_ is set under the mutex before notifying, so a read about to wait sees it in its
    // predicate and cannot miss the wakeup; notify_all frees every read blocked at that moment.
    void letGo() {
        std::lock_guard lock(mutex_);
        free_ = true;
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    // Never cleared again: after letGo every read returns at once.
    bool free_ = false;
};

}  // namespace

// The cameras are found through a fake dev and sys tree under a temporary root. The third root is
// the machine's real /proc, the only place where the holding child's open descriptor can be seen.
TEST_F(IntentsServiceTest, WebcamActiveWhileAnotherProcessHoldsAVideoNode) {
    struct Case {
        const char* name;
        bool device;
        bool held;
        const char* answer;
    };
    // Only a node that another process has open makes the answer "true"; a node by itself gives
    // "false", as does no node at all.
    const Case cases[] = {
        {"no camera", false, false, "false"},
        {"a camera nobody uses", true, false, "false"},
        {"a camera another process holds", true, true, "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        // A file unrelated to video, so the dev folder exists even in the case without a camera.
        root.write("dev/null-ish", "");
        std::string node;
        if (c.device) {
            // write returns the full path of the file it made; the holder opens that path.
            node = root.write("dev/video0", "");
            root.write("sys/class/video4linux/video0/name", "Integrated Camera\n");
        }
        // Declared outside the if, so the holding child lives until the end of the iteration, past
        // the question.
        std::optional<NodeHolder> holder;
        if (c.held) {
            holder.emplace(node);
            ASSERT_TRUE(holder->holding());
        }
        std::string error;
        // make returns null and fills error when the roots cannot be used.
        auto cameras = VideoDeviceCameras::make({root.file("dev"), root.file("sys"), "/proc"}, &error);
        ASSERT_TRUE(cameras) << error;
        ScopedCMIOBackend backend(cameras);
        EXPECT_EQ(ask("WebcamActive").text(), c.answer);
    }
}

TEST_F(IntentsServiceTest, AHangingCameraReadHoldsUpNeitherTheLoopNorTheCallerForEver) {
    auto cameras = std::make_shared<HangingCameras>();
    ScopedCMIOBackend backend(cameras);
    Answer webcam;
    // The call goes out at once and its reply fills webcam later; the pending handle is kept in
    // scope for the rest of the test.
    dbus::PendingCall pending = send("WebcamActive", webcam);
    // Meanwhile other questions are answered.
    EXPECT_EQ(ask("DarkModeEnabled").text(), "false");
    EXPECT_FALSE(webcam.answered);

    // The test clock moves by exactly the limit, which makes the service give up on the camera;
    // runUntil then turns the loop until the error reply has arrived.
    loop->advance(IntentsService::answerLimit);
    ASSERT_TRUE(loop->runUntil([&] { return webcam.answered; }));
    EXPECT_EQ(webcam.text(), kNoAnswer);
    // The late answer finds nobody waiting; the next question, behind it on
    // the actions' queue, is answered.
    cameras->letGo();
    // This read finds free_ already set and returns at once, so the answer shows the queue has
    // moved past the dropped read.
    EXPECT_EQ(ask("WebcamActive").text(), "true");
}

// Adds a simulated IO registry and audio hardware to the fixture. Each simulator is declared
// before its scoped backend, so it is built first and the backend never receives a null pointer;
// destruction runs the other way, removing the backends before their simulators go.
class DeviceIntentTest : public IntentsServiceTest {
protected:
    std::shared_ptr<SimulatedIORegistry> registry = std::make_shared<SimulatedIORegistry>();
    ScopedIORegistryBackend registryBackend{registry};
    std::shared_ptr<SimulatedAudioHardware> audio = std::make_shared<SimulatedAudioHardware>();
    ScopedAudioHardwareBackend audioBackend{audio};

    const std::shared_ptr<DeviceConnectionObserver>& observer() const { return engine->deviceConnectionObserver; }
    // Asks over the bus. Without device triggers the question starts the
    // watching and is answered once the start has reported, with the test
    // clock standing still: no batch wait.
    std::string question(const std::string& name) {
        // The test clock only moves with advance, so an equal reading after the answer proves the
        // question was answered without waiting for a timed batch.
        const double asked = loop->uptimeNow();
        Answer answer;
        dbus::PendingCall pending = send("DeviceConnected", answer, text(name));
        EXPECT_TRUE(loop->runUntil([&] { return answer.answered; }));
        EXPECT_EQ(loop->uptimeNow(), asked);
        // Watching that a question started must end with it, since no trigger keeps it going.
        EXPECT_FALSE(observer()->isMonitoring()) << "no device triggers: monitoring stops again";
        return answer.text();
    }
};

// The keyboard comes through HID, the second device through USB with an empty product string.
// Matching is on the whole name with letter case ignored: "mAGIC kEYBOARD" matches, while "Magic"
// and the name with a trailing space do not. The empty name answers "true" because it equals that
// USB device's empty product string as a whole.
TEST_F(DeviceIntentTest, NamesMatchWholeAndLetterCaseAside) {
    registry->attach(kIOHIDDeviceClass,
                     {{kIOHIDProductKey, std::string("Magic Keyboard")}, {kIOHIDSerialNumberKey, std::string("KB-1")}});
    registry->attach(kIOUSBDeviceClass,
                     {{kUSBProductString, std::string("")}, {kUSBSerialNumberString, std::string("NN-1")}});
    struct Case {
        std::string name;
        const char* answer;
    };
    const Case cases[] = {
        {"Magic Keyboard", "true"},
        {"mAGIC kEYBOARD", "true"},
        {"Magic", "false"},
        {"Keyboard", "false"},
        {"", "true"},
        {"Magic Keyboard ", "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.name + "'");
        EXPECT_EQ(question(c.name), c.answer);
    }
}

// Both calls are on the bus before the loop turns, so the two questions overlap. "stick" matches
// "Stick" letter case aside, "Mouse" matches nothing, and the clock reading shows that neither
// waited for a batch.
TEST_F(DeviceIntentTest, OverlappingQuestionsAreAllAnsweredWithoutABatchWait) {
    registry->attach(kIOUSBDeviceClass,
                     {{kUSBProductString, std::string("Stick")}, {kUSBSerialNumberString, std::string("ST-1")}});
    const double asked = loop->uptimeNow();
    Answer first, second;
    dbus::PendingCall one = send("DeviceConnected", first, text("stick"));
    dbus::PendingCall two = send("DeviceConnected", second, text("Mouse"));
    ASSERT_TRUE(loop->runUntil([&] { return first.answered && second.answered; }));
    EXPECT_EQ(first.text(), "true");
    EXPECT_EQ(second.text(), "false");
    EXPECT_EQ(loop->uptimeNow(), asked);
    EXPECT_FALSE(observer()->isMonitoring());
}

// The device form started the watching: its first batch is on its way, and
// until it comes the devices are not known.
TEST_F(DeviceIntentTest, AQuestionDuringTheBatchOfAStartWaitsForThatBatch) {
    registry->attach(kIOUSBDeviceClass,
                     {{kUSBProductString, std::string("Stick")}, {kUSBSerialNumberString, std::string("ST-1")}});
    // Starting the observer and advancing by startDelay puts it into monitoring with its first
    // batch still due, the state in which the devices are not yet known.
    observer()->startIfNeeded();
    loop->advance(DeviceConnectionObserver::startDelay);
    ASSERT_TRUE(observer()->isMonitoring());
    Answer answer;
    dbus::PendingCall pending = send("DeviceConnected", answer, text("Stick"));
    // The DarkModeEnabled answer shows that the service keeps answering while only the device
    // question waits.
    EXPECT_EQ(ask("DarkModeEnabled").text(), "false");
    EXPECT_FALSE(answer.answered) << "answered before the devices were known: " << answer.text();
    // Advancing by batchDelay delivers the batch; the waiting question is then answered from it.
    loop->advance(DeviceConnectionObserver::batchDelay);
    ASSERT_TRUE(loop->runUntil([&] { return answer.answered; }));
    EXPECT_EQ(answer.text(), "true");
}

TEST_F(DeviceIntentTest, ADeviceUnpluggedBetweenTwoQuestionsIsNoLongerConnected) {
    // attach returns the device's handle, which detach needs later.
    const std::uint64_t stick = registry->attach(
        kIOUSBDeviceClass, {{kUSBProductString, std::string("Stick")}, {kUSBSerialNumberString, std::string("ST-1")}});
    registry->attach(kIOHIDDeviceClass,
                     {{kIOHIDProductKey, std::string("Magic Keyboard")}, {kIOHIDSerialNumberKey, std::string("KB-1")}});
    // After this question the observer has stopped again, so the detach below happens with nothing
    // watching, and the next question must read the registry anew.
    EXPECT_EQ(question("Stick"), "true");
    // Unplugged while nobody watches.
    registry->detach(stick);
    EXPECT_EQ(question("Stick"), "false");
    EXPECT_EQ(question("Magic Keyboard"), "true") << "what is still plugged in stays";
}

TEST_F(DeviceIntentTest, WhileTheEngineMonitorsTheAnswerComesAtOnceAndFiresNothing) {
    registry->attach(kIOUSBDeviceClass,
                     {{kUSBProductString, std::string("Stick")}, {kUSBSerialNumberString, std::string("ST-1")}});
    // A trigger on the stick's serial makes the engine itself monitor, whatever the questions do.
    useTriggers(
        {ShortcutData{.id = "dev",
                      .name = "Stick in",
                      .shortcutID = "Home/Lamp",
                      .lastRun = {},
                      .enabled = true,
                      .type = SD::DeviceConnection{.deviceID = "ST-1", .deviceName = "Stick", .onConnected = true},
                      .runWhenLocked = {}}});
    // Moves the clock past the engine's start delays and its first batch, so the observer is
    // monitoring before the question is asked.
    loop->advance(2 * DeviceConnectionObserver::startDelay + DeviceConnectionObserver::batchDelay);
    ASSERT_TRUE(observer()->isMonitoring());

    // Answered from what the observer already knows, with the name in other letter case.
    EXPECT_EQ(ask("DeviceConnected", text("STICK")).text(), "true");
    // Gives any batch the question might have caused time to be delivered before monitoring and
    // runs are checked.
    loop->advance(DeviceConnectionObserver::batchDelay);
    EXPECT_TRUE(observer()->isMonitoring()) << "the engine's monitoring stays";
    // A predicate that is never true just turns the loop for 0.1 seconds, letting any run the
    // question caused reach the events.
    loop->runUntil([] { return false; }, 0.1);
    EXPECT_TRUE(events->runCalls().empty()) << "the present stick fired nothing";
}

// The fake portal runs on the test bus under a name of its own, and PortalAppearance is pointed at
// that name. The fourth case sets 1 again, so the last case, with no scheme set, shows that the
// answer stays "true" after a dark scheme.
TEST_F(IntentsServiceTest, DarkModeFollowsThePortalsColorScheme) {
    FakePortal portal(address(), false, "org.cadensor.test.IntentsPortal");
    ASSERT_TRUE(portal.started());
    struct Case {
        std::optional<std::uint32_t> scheme;
        const char* answer;
    };
    const Case cases[] = {{1, "true"}, {0, "false"}, {2, "false"}, {1, "true"}, {std::nullopt, "true"}};
    // Set before connecting, so the source's first read already sees a dark scheme.
    portal.setColorScheme(cases[0].scheme);
    auto source = PortalAppearance::connect(serviceBus, "org.cadensor.test.IntentsPortal");
    ASSERT_TRUE(source);
    ScopedAppearanceBackend appearance(source);
    // Waits for that first read before any question, so the loop below starts from a known
    // appearance.
    ASSERT_TRUE(loop->runUntil([&] { return source->hasAnswered(); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme ? std::to_string(*c.scheme) : "none");
        portal.setColorScheme(c.scheme);
        const bool dark = std::string(c.answer) == "true";
        // The portal's change reaches the source asynchronously; waiting until the source's own
        // appearance matches keeps the question from racing the change.
        ASSERT_TRUE(
            loop->runUntil([&] { return (source->effectiveAppearance().name() == NSAppearanceNameDarkAqua) == dark; }));
        EXPECT_EQ(ask("DarkModeEnabled").text(), c.answer);
    }
}

TEST_F(IntentsServiceTest, AppRunningMatchesTheBundleIdExactlyAndTheNameLetterCaseAside) {
    // Skips the test where the X server or its tool is not installed.
    CADENSOR_REQUIRE_TOOL(XvfbServer::available(), "Xvfb or xrandr");
    XvfbServer* server = XvfbServer::shared();
    ASSERT_NE(server, nullptr);
    // This client makes the windows and sets the root window's client list that
    // X11RunningApplications reads.
    TestClient x(server->display());
    ASSERT_TRUE(x.connected());
    std::string error;
    auto display = X11Connection::connect(server->display(), &error);
    ASSERT_TRUE(display) << error;
    TempDir entries;
    // The desktop entry ties the window class TextEd to the name "Text Editor"; the cases show
    // that its bundle id is "editor", taken from the entry's file name.
    entries.write("applications/editor.desktop",
                  "[Desktop Entry]\nType=Application\nName=Text Editor\nStartupWMClass=TextEd\n");
    x.setClientList({x.createWindow("texted", "TextEd", 4101), x.createWindow("term", "Xterm-Like", 4107)});
    // DesktopEntries reads the applications folder under the temporary directory, not the
    // system's.
    auto applications = X11RunningApplications::attach(display, DesktopEntries({entries.file("applications")}), &error);
    ASSERT_TRUE(applications) << error;
    ScopedRunningApplicationsBackend backend(applications);

    struct Case {
        std::string text;
        const char* answer;
    };
    // Bundle ids compare exactly and names compare letter case aside. A window whose class has no
    // desktop entry uses the class as both id and name, so "xterm-like" still matches through the
    // name.
    const Case cases[] = {
        {"editor", "true"},       // the bundle id
        {"Editor", "false"},      // the bundle id in other letter case, and no name
        {"Text Editor", "true"},  // the name
        {"tEXT eDITOR", "true"},  // the name in other letter case
        {"Text", "false"},        // a part of the name
        {"Xterm-Like", "true"},   // no desktop entry: the class is id and name
        {"xterm-like", "true"},   // ... so other letter case matches the name
        {"", "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        EXPECT_EQ(ask("AppRunning", text(c.text)).text(), c.answer);
    }
    // The X server is shared, so the client list is removed to leave no windows listed for later
    // tests.
    x.deleteRootProperty("_NET_CLIENT_LIST");
}

TEST_F(IntentsServiceTest, AnApplicationWithoutBundleIdMatchesByItsName) {
    auto applications = std::make_shared<SimulatedRunningApplications>();
    ScopedRunningApplicationsBackend backend(applications);
    // One application has only a name and the other only a bundle id, so each half of the match is
    // tried alone.
    applications->launch(std::nullopt, "Helper");
    applications->launch("org.example.Tool", std::nullopt);
    EXPECT_EQ(ask("AppRunning", text("HELPER")).text(), "true");
    EXPECT_EQ(ask("AppRunning", text("org.example.Tool")).text(), "true");
    EXPECT_EQ(ask("AppRunning", text("org.example.tool")).text(), "false") << "no name to fall back on";
}

class SunIntentTest : public IntentsServiceTest {
protected:
    // The zone is fixed, so the sun times come out with a known offset wherever the tests run.
    void SetUp() override {
        IntentsServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        TimeZone::setCurrent(zoneNamed("Europe/Paris"));
    }
    void TearDown() override {
        // Torn down in the reverse of startGeoClue's order: the scoped backend uses geoClue and
        // geoClue talks to the fake service, so each goes before what it depends on. The zone is
        // reset before the base fixture ends.
        scope.reset();
        geoClue.reset();
        fake.reset();
        TimeZone::setCurrent(std::nullopt);
        IntentsServiceTest::TearDown();
    }
    void startGeoClue(FakeGeoClue::Mode mode, double latitude, double longitude) {
        // Counts across the whole test program, so each fake gets a bus name that no earlier fake
        // in the process used.
        static int serial = 0;
        std::string name = "org.cadensor.test.IntentsGeoClue" + std::to_string(++serial);
        fake = std::make_unique<FakeGeoClue>(
            address(),
            FakeGeoClue::Options{.busName = name, .mode = mode, .latitude = latitude, .longitude = longitude});
        ASSERT_TRUE(fake->started());
        // Pointed at the fake's name rather than the real GeoClue service.
        geoClue = GeoClueLocationService::make(serviceBus, GeoClueLocationService::Options{.busName = name});
        scope = std::make_unique<ScopedLocationBackend>(geoClue);
    }
    // Computes the expected text the same way the action's answer is checked: a SunCalculator for
    // now at the given place, formatted with IntentsService::iso8601. The two marker texts can
    // never equal an ISO 8601 answer, so a missing time fails the comparison.
    static std::string expected(double latitude, double longitude, bool sunrise) {
        auto calculator = SunCalculator::make(Date::now(), latitude, longitude);
        if (!calculator) return "(no calculator)";
        auto date = sunrise ? calculator->sunrise() : calculator->sunset();
        return date ? IntentsService::iso8601(*date) : "(none)";
    }

    std::unique_ptr<FakeGeoClue> fake;
    std::shared_ptr<GeoClueLocationService> geoClue;
    std::unique_ptr<ScopedLocationBackend> scope;
};

TEST_F(SunIntentTest, OnlySunriseExactlyGivesTheSunriseAnyOtherModeTheSunset) {
    startGeoClue(FakeGeoClue::Mode::answer, 48.8566, 2.3522);
    const std::string sunrise = expected(48.8566, 2.3522, true);
    const std::string sunset = expected(48.8566, 2.3522, false);
    // Today in Paris: the offset is the time zone's.
    EXPECT_EQ(sunrise.substr(0, 11), "2026-01-05T");
    // Characters 19 onward of the ISO text hold the offset, which the zone set in SetUp decides.
    EXPECT_EQ(sunrise.substr(19), "+01:00");
    // Both strings have the same date and offset, so comparing them as text orders them as times.
    EXPECT_LT(sunrise, sunset);
    struct Case {
        std::string mode;
        // A reference to the two local strings, which outlive the cases.
        const std::string& answer;
    };
    // Only "Sunrise" as written gives the sunrise; other letter case, "Sunset", any other word and
    // the empty text all give the sunset.
    const Case cases[] = {
        {"Sunrise", sunrise}, {"sunrise", sunset}, {"SUNRISE", sunset},
        {"Sunset", sunset},   {"Noon", sunset},    {"", sunset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.mode + "'");
        EXPECT_EQ(ask("SunTime", text(c.mode)).text(), c.answer);
    }
}

TEST_F(SunIntentTest, APolarNightHasNoSunriseAndGivesTheErrorText) {
    // Longyearbyen in January.
    startGeoClue(FakeGeoClue::Mode::answer, 78.2232, 15.6267);
    // With neither a sunrise nor a sunset that day, both modes give the error text.
    EXPECT_EQ(ask("SunTime", text("Sunrise")).text(), kDateError);
    EXPECT_EQ(ask("SunTime", text("Sunset")).text(), kDateError);
}

TEST_F(SunIntentTest, ARefusedLocationGivesTheErrorText) {
    // In deny mode the fake refuses the location, which the action reports with the same date
    // error.
    startGeoClue(FakeGeoClue::Mode::deny, 48.8566, 2.3522);
    EXPECT_EQ(ask("SunTime", text("Sunrise")).text(), kDateError);
}

TEST_F(SunIntentTest, ALocationThatNeverComesIsWaitedForAtMostItsLimit) {
    startGeoClue(FakeGeoClue::Mode::noAnswer, 48.8566, 2.3522);
    Answer answer;
    dbus::PendingCall pending = send("SunTime", answer, text("Sunset"));
    // Waits until the service has one client on the fake, started once, so the location wait has
    // begun before the clock is moved.
    ASSERT_TRUE(loop->runUntil([&] {
        auto clients = fake->clients();
        return clients.size() == 1 && clients[0].starts == 1;
    }));
    // Half a second short of the limit, nothing may have answered yet; the next half second
    // reaches the limit exactly and brings the error.
    loop->advance(SunSetRiseIntent::locationWaitLimit - 0.5);
    loop->runUntil([] { return false; }, 0.1);
    EXPECT_FALSE(answer.answered);
    loop->advance(0.5);
    ASSERT_TRUE(loop->runUntil([&] { return answer.answered; }));
    EXPECT_EQ(answer.text(), kDateError);
}

class FocusIntentTest : public IntentsServiceTest {
protected:
    void SetUp() override {
        IntentsServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The list mixes four focus triggers with C, a screen-lock trigger. By focusTrigger's
        // arguments (enabled, isOn, anyFocusChange), A and B share the name Work and B is
        // disabled; D reacts to any focus change and E to focus turning off.
        useTriggers({
            focusTrigger("A", "Work", true, true, false),
            ShortcutData{.id = "C",
                         .name = "Not focus",
                         .shortcutID = "Home/Lamp",
                         .lastRun = {},
                         .enabled = true,
                         .type = SD::ScreenLockStatus{.locked = true},
                         .runWhenLocked = {}},
            focusTrigger("B", "Work", false, true, false),
            focusTrigger("D", "Any focus", true, true, true),
            focusTrigger("E", "Focus off", true, false, false),
        });
    }
};

TEST_F(FocusIntentTest, EveryFocusTriggerIsOfferedInListOrderSameNamesApart) {
    // Disabled triggers are offered too and C is left out; A and B stay apart by their ids though
    // their titles match.
    EXPECT_EQ(ask("FocusTriggers").entities(),
              (std::vector<std::string>{"A=Work", "B=Work", "D=Any focus", "E=Focus off"}));
    // With no triggers at all the list is empty, not an error.
    useTriggers({});
    EXPECT_EQ(ask("FocusTriggers").entities(), std::vector<std::string>{});
}

TEST_F(FocusIntentTest, EntitiesForIdsComeInListOrderOnceEach) {
    struct Case {
        std::vector<std::string> ids;
        std::vector<std::string> entities;
    };
    // Order comes from the trigger list, not from the ids given: B then A gives A then B. A
    // repeated id gives one entity, and a non-focus id, an unknown one and the empty text give
    // none.
    const Case cases[] = {
        {{"B", "A"}, {"A=Work", "B=Work"}},
        {{"D", "D"}, {"D=Any focus"}},
        {{"C", "nope", ""}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ask("FocusTriggerEntities", texts(c.ids)).entities(), c.entities);
    }
}

TEST_F(FocusIntentTest, TheFilterFiresOnlyAnEnabledSpecificFocusOnTrigger) {
    // None, disabled, any change, focus off, not a focus trigger, gone.
    for (const std::string id : {"", "B", "D", "E", "C", "gone"}) {
        Answer answer = ask("RunFocusFilter", text(id));
        EXPECT_TRUE(answer.reply) << id << ": " << answer.error;
    }
    Answer answer = ask("RunFocusFilter", text("A"));
    EXPECT_TRUE(answer.reply) << answer.error;
    // Runs go through the engine's one queue in order: a run of any case
    // before would come before this one.
    ASSERT_TRUE(loop->runUntil([&] { return !events->runCalls().empty(); }));
    // Then turns the loop for 0.1 seconds more, so a late extra run would be counted.
    loop->runUntil([] { return false; }, 0.1);
    EXPECT_EQ(events->runCalls().size(), 1u);
}

// The three name actions answer a missing argument with a NeedsValue error that asks for it.
TEST_F(IntentsServiceTest, WithoutTheirArgumentTheNameActionsAskForIt) {
    struct Case {
        const char* method;
        const char* answer;
    };
    const Case cases[] = {
        {"DeviceConnected", "org.cadensor.Cadensor.Error.NeedsValue: Device name please?"},
        {"AppRunning", "org.cadensor.Cadensor.Error.NeedsValue: App Name or Bundle ID please?"},
        {"SunTime", "org.cadensor.Cadensor.Error.NeedsValue: Sunrise or Sunset please?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(ask(c.method).text(), c.answer);
    }
    // Other calls without arguments go on to the interface as before.
    EXPECT_EQ(ask("DarkModeEnabled").text(), "false");
    // rfind with position 0 is a starts-with test; the bus interface itself rejects the missing id
    // with InvalidArgs.
    EXPECT_EQ(ask("RunFocusFilter").text().rfind("org.freedesktop.DBus.Error.InvalidArgs", 0), 0u);
}

TEST_F(IntentsServiceTest, NamesAndIdsOverFourKilobytesAreRefused) {
    // An argument of exactly the limit is accepted and one byte more is refused; the error text
    // puts the limit at 4096 bytes.
    const std::string longest(IntentsService::maximumArgumentBytes, 'x');
    const std::string tooLong(IntentsService::maximumArgumentBytes + 1, 'x');
    // Accepted but matching nothing, so the answers are the plain negatives.
    EXPECT_EQ(ask("AppRunning", text(longest)).text(), "false");
    EXPECT_EQ(ask("FocusTriggerEntities", texts({longest})).entities(), std::vector<std::string>{});
    struct Case {
        const char* method;
        std::function<bool(dbus::Message&)> arguments;
    };
    // A single too-long id in a list fails the whole list, as the FocusTriggerEntities case shows.
    const Case cases[] = {
        {"DeviceConnected", text(tooLong)},
        {"AppRunning", text(tooLong)},
        {"SunTime", text(tooLong)},
        {"RunFocusFilter", text(tooLong)},
        {"FocusTriggerEntities", texts({"A", tooLong})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        std::string error = ask(c.method, c.arguments).text();
        EXPECT_EQ(error.rfind("org.freedesktop.DBus.Error.InvalidArgs: ", 0), 0u) << error;
        EXPECT_NE(error.find("longer than 4096 bytes"), std::string::npos) << error;
    }
    // maximumIds copies of "A" are accepted; this fixture has no triggers, so the entities are
    // empty. One id more is refused, with an error that names the list.
    const std::vector<std::string> most(IntentsService::maximumIds, "A");
    EXPECT_EQ(ask("FocusTriggerEntities", texts(most)).entities(), std::vector<std::string>{});
    std::vector<std::string> tooMany = most;
    tooMany.push_back("A");
    std::string error = ask("FocusTriggerEntities", texts(tooMany)).text();
    EXPECT_EQ(error, "org.freedesktop.DBus.Error.InvalidArgs: the trigger ids: the list has more than 4096 texts");
}

// A flood of calls from one connection asks the bus for its user once: the
// answers do not wait behind a question per call.
TEST_F(IntentsServiceTest, TheBusIsAskedForACallersUserOnceForAllItsCalls) {
    // The monitor counts GetConnectionUnixUser calls on the bus, which the service makes to learn
    // a caller's user.
    BusMonitor monitor(address(), "GetConnectionUnixUser");
    ASSERT_TRUE(monitor.started()) << monitor.error();
    std::vector<Answer> answers(300);
    std::vector<dbus::PendingCall> pending;
    // All 300 calls are sent before the loop turns, so they arrive as one flood from the same
    // connection.
    for (Answer& answer : answers) pending.push_back(send("RunFocusFilter", answer, text("")));
    ASSERT_TRUE(loop->runUntil([&] {
        return std::all_of(answers.begin(), answers.end(), [](const Answer& a) { return a.answered; });
    }));
    for (Answer& answer : answers) EXPECT_EQ(answer.error, "");
    // Counts calls made from the service's connection about the client: one for all 300.
    EXPECT_EQ(monitor.callsFrom(serviceBus->uniqueName(), *client), 1);

    // Another connection is asked about once too.
    auto other = connect();
    ASSERT_TRUE(other);
    // The new connection becomes client, so ask calls through it and the count below is for it
    // alone.
    std::swap(client, other);
    EXPECT_EQ(ask("RunFocusFilter", text("")).error, "");
    EXPECT_EQ(ask("RunFocusFilter", text("")).error, "");
    EXPECT_EQ(monitor.callsFrom(serviceBus->uniqueName(), *client), 1);
}

TEST_F(IntentsServiceTest, ADroppedServiceAnswersTheCallsStillWaiting) {
    auto cameras = std::make_shared<HangingCameras>();
    ScopedCMIOBackend backend(cameras);
    Answer webcam;
    // The camera read hangs, so this call stays unanswered while the service is dropped.
    dbus::PendingCall pending = send("WebcamActive", webcam);
    // Calls of one connection are handled in order: the first one waits.
    ASSERT_EQ(ask("DarkModeEnabled").text(), "false");
    ASSERT_FALSE(webcam.answered);
    // Dropping the service itself answers the waiting call, instead of leaving it to time out.
    service.reset();
    ASSERT_TRUE(loop->runUntil([&] { return webcam.answered; }));
    EXPECT_EQ(webcam.text(), "org.freedesktop.DBus.Error.Failed: the application is ending");
    std::string gone = ask("DarkModeEnabled").text();
    // A starts-with check: the object path no longer answers the interface at all.
    EXPECT_EQ(gone.rfind("org.freedesktop.DBus.Error.Unknown", 0), 0u) << "the interface went with it: " << gone;
    // The camera read ends before the cameras go.
    cameras->letGo();
    // Published again at the same path on the same connection, with the released camera now
    // answering "true".
    auto again = IntentsService::publish(serviceBus, engine, ApplicationInstance::objectPath);
    ASSERT_TRUE(again);
    EXPECT_EQ(ask("WebcamActive").text(), "true");
}

TEST(FocusFilterIntentTest, ShowsTheChosenTriggersTitleOrTitleMissing) {
    // Without a chosen trigger the representation is a fixed placeholder; with one, it is the
    // trigger's title, "Work", not its id.
    EXPECT_EQ(CadensorFocusFilterIntent().displayRepresentation(), "Title Missing");
    EXPECT_EQ(CadensorFocusFilterIntent(TriggerAppEntity{"A", "Work"}).displayRepresentation(), "Work");
}

TEST(SunModeOptionsTest, OffersSunriseThenSunset) {
    // The order is checked too: Sunrise comes first.
    EXPECT_EQ(SunSetRiseIntent::ModeOptionsProvider().results(), (std::vector<std::string>{"Sunrise", "Sunset"}));
}
