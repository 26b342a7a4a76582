/*
 * Checks that X11RunningApplications turns the server's client list and active-window root
 * properties into running applications, named through desktop entries written to a temporary
 * folder, and that changes to them post launch, terminate, activate and deactivate notifications
 * and fire AppObserver triggers. The fixture writes the entries and attaches the backend to the
 * test's connection, while a second connection, client, creates windows and sets the root
 * properties. Each test then runs the loop until the backend has read the change.
 * WorkspaceRecorder turns the workspace notifications into short strings to compare.
 * ManagedWindowListTest uses a server with a real window manager, which keeps the list itself.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AppObserver.h"
#include "FiringTimes.h"
#include "NSWorkspace.h"
#include "ObserverTestSupport.h"
#include "TempDir.h"
#include "X11RunningApplications.h"
#include "X11Test.h"

namespace {

// The workspace's application notifications, as "<short name> <bundle id>".
class WorkspaceRecorder {
public:
    // Subscribes to the four workspace notifications and keeps each returned token in tokens_ for
    // the recorder's lifetime; the handlers capture this, so the recorder must outlive any
    // delivery to them.
    WorkspaceRecorder() {
        auto& center = NSWorkspace::shared().notificationCenter();
        const std::vector<std::pair<const char*, const char*>> names{
            {NSWorkspaceDidLaunchApplicationNotification, "launch"},
            {NSWorkspaceDidTerminateApplicationNotification, "terminate"},
            {NSWorkspaceDidActivateApplicationNotification, "activate"},
            {NSWorkspaceDidDeactivateApplicationNotification, "deactivate"}};
        for (const auto& [name, shortName] : names) {
            std::string label = shortName;
            tokens_.push_back(center.addObserver(name, [this, label](const Notification& n) {
                auto it = n.userInfo.find(NSWorkspaceApplicationKey);
                // std::any_cast on a pointer gives nullptr when the value holds another type, so a
                // missing key and a wrong type both record "?"; an application without a bundle id
                // records "-", and the editor quitting records "terminate editor".
                const auto* app =
                    it == n.userInfo.end() ? nullptr : std::any_cast<NSRunningApplicationRef>(&it->second);
                entries.push_back(label + " " + (app && *app ? (*app)->bundleIdentifier().value_or("-") : "?"));
            }));
        }
    }
    // Hands back what was recorded and empties the list, so each expectation sees only what
    // arrived since the last take.
    std::vector<std::string> take() { return std::exchange(entries, {}); }
    std::vector<std::string> entries;

private:
    std::vector<NotificationCenter::ObserverToken> tokens_;
};

// A comparable snapshot of one application: the defaulted == lets EXPECT_EQ compare whole vectors,
// and the operator<< below prints them when a comparison fails.
struct AppInfo {
    std::string bundleIdentifier;
    std::string name;
    pid_t pid;
    bool operator==(const AppInfo&) const = default;
};

std::ostream& operator<<(std::ostream& out, const AppInfo& info) {
    return out << "{" << info.bundleIdentifier << ", " << info.name << ", " << info.pid << "}";
}

// Keeps the backend's order and writes "-" for a missing bundle id or name, so the expected lists
// name every field.
std::vector<AppInfo> infos(const std::vector<NSRunningApplicationRef>& applications) {
    std::vector<AppInfo> list;
    for (const auto& app : applications) {
        list.push_back(
            {app->bundleIdentifier().value_or("-"), app->localizedName().value_or("-"), app->processIdentifier()});
    }
    return list;
}

class X11RunningApplicationsTest : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The editor entry is matched only through StartupWMClass, since its file name differs
        // from the window class.
        entries.write("applications/editor.desktop",
                      "[Desktop Entry]\nType=Application\nName=Text Editor\nStartupWMClass=TextEd\n");
        entries.write("applications/calculator.desktop", "[Desktop Entry]\nType=Application\nName=Calculator Plus\n");
        // The Name under [Desktop Action New] must not replace the entry's own name: the expected
        // name is "Notes Deluxe", with the escaped \s read as a space.
        entries.write("applications/org.example.Notes.desktop",
                      "# comment\n[Desktop Entry]\nType=Application\nName=Notes\\sDeluxe\n"
                      "[Desktop Action New]\nName=New Note\n");
        // Per the expected ids, an entry in a subfolder gets the folder and file name joined with
        // a dash: "vendor-tool".
        entries.write("applications/vendor/tool.desktop",
                      "[Desktop Entry]\nType=Application\nName=Tool\nStartupWMClass=Tool\n");
        // The hidden entry and the Link entry are expected to match nothing, so their windows fall
        // back to their classes.
        entries.write("applications/ghost.desktop",
                      "[Desktop Entry]\nType=Application\nName=Ghost\nStartupWMClass=Ghost\nHidden=true\n");
        entries.write("applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nStartupWMClass=Linked\n");
    }
    void TearDown() override {
        // Skipped or failed setups leave client null. The properties live on the root window and
        // outlive this test's windows, so they are removed here.
        if (!client) return;
        client->deleteRootProperty("_NET_CLIENT_LIST");
        client->deleteRootProperty("_NET_ACTIVE_WINDOW");
    }

    // Uses EXPECT rather than ASSERT because ASSERT returns void and cannot be used in a function
    // returning a value; callers ASSERT on the result.
    std::shared_ptr<X11RunningApplications> attach() {
        std::string error;
        auto backend =
            X11RunningApplications::attach(connection, DesktopEntries({entries.file("applications")}), &error);
        EXPECT_TRUE(backend) << error;
        return backend;
    }

    TempDir entries;
};

}  // namespace

TEST_F(X11RunningApplicationsTest, ApplicationsAreNamedByTheirDesktopEntries) {
    // The two TextEd windows share pid 4101 and give one application, while the two windows with
    // pid 0 give one each, reported with pid -1.
    std::vector<xcb_window_t> windows{
        client->createWindow("texted", "TextEd", 4101),                     // StartupWMClass
        client->createWindow("texted", "TextEd", 4101),                     // a second window of that process
        client->createWindow("calc", "Calculator", 4102),                   // the entry's id, in other letter case
        client->createWindow("notes", "Notes", 4103, "org.example.Notes"),  // the application id
        client->createWindow("tool", "Tool", 4104),                         // an entry in a subfolder
        client->createWindow("ghost", "Ghost", 4105),                       // a hidden entry counts as none
        client->createWindow("linked", "Linked", 4106),                     // not an application entry
        client->createWindow("term", "Xterm-Like", 4107),                   // no entry: the class
        client->createWindow("bad", std::string("Bad\xff", 4), 4108),       // not UTF-8
        client->createWindow("nopid", "NoPid", 0),                          // no process: each window
        client->createWindow("nopid", "NoPid", 0),                          // stands for itself
    };
    // The list is set before attaching, so it is read during attach and runningApplications is
    // filled without running the loop.
    client->setClientList(windows);
    auto backend = attach();
    ASSERT_TRUE(backend);
    EXPECT_EQ(infos(backend->runningApplications()), (std::vector<AppInfo>{{"editor", "Text Editor", 4101},
                                                                           {"calculator", "Calculator Plus", 4102},
                                                                           {"org.example.Notes", "Notes Deluxe", 4103},
                                                                           {"vendor-tool", "Tool", 4104},
                                                                           {"Ghost", "Ghost", 4105},
                                                                           {"Linked", "Linked", 4106},
                                                                           {"Xterm-Like", "Xterm-Like", 4107},
                                                                           {"Bad\xef\xbf\xbd", "Bad\xef\xbf\xbd", 4108},
                                                                           {"NoPid", "NoPid", -1},
                                                                           {"NoPid", "NoPid", -1}}));
}

TEST_F(X11RunningApplicationsTest, TheClientListChangingPostsLaunchAndTerminate) {
    auto backend = attach();
    ASSERT_TRUE(backend);
    ScopedRunningApplicationsBackend scope(backend);
    WorkspaceRecorder recorder;
    int changes = 0;
    // Counts change callbacks; the first wait proves one callback covers a list change that adds
    // two applications.
    auto observation = RunningApplications::observeRunningApplications([&] { ++changes; });
    EXPECT_TRUE(RunningApplications::runningApplications().empty());

    xcb_window_t editor = client->createWindow("texted", "TextEd", 4201);
    xcb_window_t other = client->createWindow("term", "Term", 4202);
    client->setClientList({editor, other});
    ASSERT_TRUE(loop->runUntil([&] { return changes == 1; }, 30.0));
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"launch editor", "launch Term"}));
    EXPECT_EQ(infos(RunningApplications::runningApplications()),
              (std::vector<AppInfo>{{"editor", "Text Editor", 4201}, {"Term", "Term", 4202}}));

    // The same applications again: no change to report.
    client->setClientList({editor, other});
    // If setting the same list again counted as a change, changes would reach 2 early and the
    // terminate would not yet be recorded, so the next expectation guards that.
    client->destroyWindow(editor);
    client->setClientList({other});
    ASSERT_TRUE(loop->runUntil([&] { return changes == 2; }, 30.0));
    EXPECT_EQ(recorder.take(), std::vector<std::string>{"terminate editor"});

    // After invalidate the callback no longer counts; the wait on the recorder shows the emptied
    // list was handled, so changes staying at 2 is meaningful.
    observation->invalidate();
    client->setClientList({});
    ASSERT_TRUE(loop->runUntil([&] { return !recorder.entries.empty(); }, 30.0));
    EXPECT_EQ(changes, 2);
}

TEST_F(X11RunningApplicationsTest, TheActiveWindowMakesItsApplicationActive) {
    xcb_window_t editor = client->createWindow("texted", "TextEd", 4301);
    xcb_window_t editor2 = client->createWindow("texted", "TextEd", 4301);
    xcb_window_t term = client->createWindow("term", "Term", 4302);
    client->setClientList({editor, editor2, term});
    client->setActiveWindow(editor);
    auto backend = attach();
    ASSERT_TRUE(backend);
    ScopedRunningApplicationsBackend scope(backend);
    // The active window is read during attach and posts nothing, and the recorder is created only
    // afterwards.
    ASSERT_TRUE(backend->activeApplication());
    EXPECT_EQ(backend->activeApplication()->bundleIdentifier(), "editor");  // taken, not announced
    WorkspaceRecorder recorder;

    auto waitFor = [&](std::size_t count) {
        return loop->runUntil([&] { return recorder.entries.size() >= count; }, 30.0);
    };
    client->setActiveWindow(term);
    ASSERT_TRUE(waitFor(2));
    // The old application's deactivation is posted before the new one's activation.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"deactivate editor", "activate Term"}));

    client->setActiveWindow(editor);
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"deactivate Term", "activate editor"}));

    // Another window of the same application, then none.
    client->setActiveWindow(editor2);
    client->setActiveWindow(XCB_WINDOW_NONE);
    ASSERT_TRUE(waitFor(1));
    loop->runUntil([] { return false; }, 0.2);
    EXPECT_EQ(recorder.take(), std::vector<std::string>{"deactivate editor"});
}

TEST_F(X11RunningApplicationsTest, AClientListThatKeepsChangingNeitherHoldsTheLoopNorEndsWrong) {
    // Another client flips the list between two large sets of windows as
    // fast as the server lets it, ending on the first, while the loop is
    // busy elsewhere: the changes wait on the connection together.
    constexpr std::size_t kWindows = 8192;
    constexpr int kFlips = 40;
    std::vector<xcb_window_t> first = client->createWindows(kWindows, "Many", 100000);
    std::vector<xcb_window_t> second = client->createWindows(kWindows, "Other", 200000);
    auto backend = attach();
    ASSERT_TRUE(backend);
    ScopedRunningApplicationsBackend scope(backend);

    // Odd flips set the second list and even flips the first, so flip 40 leaves the first list in
    // place with all 40 changes queued on the connection.
    for (int flip = 1; flip <= kFlips; ++flip) client->setClientList(flip % 2 ? second : first);
    // Five times, a posted task must run within 2 s while the queued readings are still being
    // worked through, so reading them never holds the loop.
    for (int i = 0; i < 5; ++i) {
        bool ran = false;
        loop->post([&] { ran = true; });
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(loop->runUntil([&] { return ran; }, 2.0));
        // Before, each change was read alone, window by window, in one turn.
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
            << "a posted task waited for the readings";
    }
    // The first set is pids 100000 to 100000 + 8191; with no matching entry its bundle id is the
    // class "Many".
    auto isFirst = [&] {
        auto applications = backend->runningApplications();
        return applications.size() == kWindows && applications.front()->processIdentifier() == 100000 &&
               applications.back()->processIdentifier() == pid_t(100000 + kWindows - 1) &&
               applications.back()->bundleIdentifier() == "Many";
    };
    EXPECT_TRUE(loop->runUntil(isFirst, 20.0));
    EXPECT_EQ(RunningApplications::runningApplications().size(), kWindows);
}

// The whole road: a window with a known class appears and becomes active,
// and the application triggers fire.
TEST_F(X11RunningApplicationsTest, AMappedWindowFiresLaunchAndItsActivationFiresActivate) {
    auto backend = attach();
    ASSERT_TRUE(backend);
    ScopedRunningApplicationsBackend scope(backend);
    auto observer = std::make_shared<AppObserver>();
    std::vector<std::string> fired;
    observer->setTriggerHandler([&](const ShortcutData& s) { fired.push_back(s.id); });
    auto trigger = [](std::string id, ShortcutData::App::Event event) {
        return ShortcutData{.id = id,
                            .name = id,
                            .shortcutID = "Home/Lamp",
                            .lastRun = {},
                            .enabled = true,
                            .type = ShortcutData::App{.event = event, .bundleID = "editor", .name = "Text Editor"},
                            .runWhenLocked = {}};
    };
    using Event = ShortcutData::App::Event;
    observer->setTriggers(
        {trigger("launched", Event::launched), trigger("activated", Event::activated), trigger("quit", Event::quit)});
    observer->startObserving();

    xcb_window_t window = client->createWindow("texted", "TextEd", 4401);
    client->setClientList({window});
    // Launch and quit are delayed by the observer; once its action is pending, advancing the
    // loop's clock by 0.2 s makes it fire.
    ASSERT_TRUE(loop->runUntil([&] { return observer->delayedAction.isPending(); }, 30.0));
    loop->advance(0.2);
    EXPECT_EQ(fired, std::vector<std::string>{"launched"});

    client->setActiveWindow(window);
    ASSERT_TRUE(loop->runUntil([&] { return fired.size() == 2; }, 30.0));
    EXPECT_EQ(fired.back(), "activated");

    client->setClientList({});
    ASSERT_TRUE(loop->runUntil([&] { return observer->delayedAction.isPending(); }, 30.0));
    loop->advance(0.2);
    EXPECT_EQ(fired, (std::vector<std::string>{"launched", "activated", "quit"}));
}

// The server gives a client that connects the ids of one that left, so a
// new application's window may have the id of a window that was gone when
// the list (or the active window, which a window manager leaves behind)
// last named it: it is read anew, not taken as gone for good.
TEST_F(X11RunningApplicationsTest, AWindowWithTheIdOfOneThatWasGoneIsReadAgain) {
    // The window is made by a client that disconnects at the end of the block, so the window is
    // gone and its id can be handed out again.
    xcb_window_t reused = XCB_WINDOW_NONE;
    {
        TestClient left(server->display());
        reused = left.createWindow("old", "Old", 4601);
    }
    // A window manager that has not caught up yet.
    client->setClientList({reused});
    client->setActiveWindow(reused);
    auto backend = attach();
    ASSERT_TRUE(backend);
    ScopedRunningApplicationsBackend scope(backend);
    // Both root properties name a window that no longer exists, so the backend starts with no
    // applications.
    EXPECT_TRUE(backend->runningApplications().empty());

    TestClient next(server->display());
    const xcb_window_t window = next.createWindow("texted", "TextEd", 4602);
    // The rest of the test only means something if the server reused the id.
    ASSERT_EQ(window, reused) << "the server gave the new client ids of its own; nothing to show";
    client->setClientList({window});
    ASSERT_TRUE(loop->runUntil([&] { return !backend->runningApplications().empty(); }, 30.0));
    EXPECT_EQ(infos(backend->runningApplications()), (std::vector<AppInfo>{{"editor", "Text Editor", 4602}}));
}

namespace {

// A process of the test's own that stands for an application's process
// until it is ended.
class StandInProcess {
public:
    // The child blocks in pause until killed and never leaves the loop; the parent keeps its pid.
    // A failed fork leaves pid_ at -1, which the test's ASSERT_GT catches.
    StandInProcess() {
        pid_ = ::fork();
        if (pid_ == 0) {
            for (;;) ::pause();
        }
    }
    ~StandInProcess() { end(); }
    StandInProcess(const StandInProcess&) = delete;
    StandInProcess& operator=(const StandInProcess&) = delete;
    pid_t pid() const { return pid_; }
    // Kills the child and reaps it with waitpid so no zombie keeps the pid; setting pid_ to -1
    // makes a second call, and the destructor after an explicit end, do nothing.
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

std::string hostName() {
    // Passing one byte less than the buffer keeps the zeroed last byte as a terminator even if the
    // name is cut short.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

}  // namespace

// The window manager restarts (as "openbox --replace" does: the old one
// empties the client list and goes, the new one puts up its check window and
// lists the clients again). The applications ran all along: nothing
// launches or quits. An application whose process ends does quit.
TEST_F(X11RunningApplicationsTest, AWindowManagerRestartLaunchesAndQuitsNothing) {
    auto backend = attach();
    ASSERT_TRUE(backend);
    ScopedRunningApplicationsBackend scope(backend);
    WorkspaceRecorder recorder;
    auto observer = std::make_shared<AppObserver>();
    std::vector<std::string> fired;
    observer->setTriggerHandler([&](const ShortcutData& s) { fired.push_back(s.id); });
    using Event = ShortcutData::App::Event;
    auto trigger = [](std::string id, Event event, std::string bundleID) {
        return ShortcutData{.id = id,
                            .name = id,
                            .shortcutID = "Home/Lamp",
                            .lastRun = {},
                            .enabled = true,
                            .type = ShortcutData::App{.event = event, .bundleID = bundleID, .name = bundleID},
                            .runWhenLocked = {}};
    };
    observer->setTriggers({trigger("editor launched", Event::launched, "editor"),
                           trigger("editor quit", Event::quit, "editor"),
                           trigger("Term launched", Event::launched, "Term"),
                           trigger("Term quit", Event::quit, "Term")});
    observer->startObserving();

    // Real processes, so whether an application still runs can depend on a live pid rather than on
    // the list alone.
    StandInProcess editorProcess, termProcess;
    ASSERT_GT(editorProcess.pid(), 0);
    ASSERT_GT(termProcess.pid(), 0);
    auto window = [&](const std::string& instance, const std::string& windowClass, pid_t pid) {
        xcb_window_t made = client->createWindow(instance, windowClass, std::uint32_t(pid));
        // Names this host as the window's machine alongside its pid.
        client->setText(made, "WM_CLIENT_MACHINE", hostName());
        return made;
    };
    xcb_window_t editor = window("texted", "TextEd", editorProcess.pid());
    xcb_window_t term = window("term", "Term", termProcess.pid());
    xcb_window_t firstManager = client->createWindow("wm", "WM", 0);
    // The root's check property names the first manager's window; replacing that window later
    // marks the restart.
    client->setRootWindowProperty("_NET_SUPPORTING_WM_CHECK", firstManager);
    client->setClientList({editor, term});
    ASSERT_TRUE(loop->runUntil([&] { return observer->delayedAction.isPending(); }, 30.0));
    loop->advance(0.2);
    EXPECT_EQ(fired, (std::vector<std::string>{"editor launched", "Term launched"}));
    // Discards the launch notifications and triggers of the setup, so only the restart's effects
    // are compared.
    recorder.take();
    fired.clear();

    // Each step read before the next, and the restart slower than the
    // observer's 0.2 s.
    auto readAndWait = [&] {
        loop->runUntil([] { return false; }, 0.3);
        loop->advance(0.5);
    };
    // The old manager empties the list, goes, and the new one lists the editor before the
    // terminal.
    client->setClientList({});
    readAndWait();
    client->destroyWindow(firstManager);
    xcb_window_t secondManager = client->createWindow("wm", "WM", 0);
    client->setRootWindowProperty("_NET_SUPPORTING_WM_CHECK", secondManager);
    readAndWait();
    client->setClientList({editor});
    readAndWait();
    client->setClientList({editor, term});
    readAndWait();
    // The streamed front() is only evaluated when the expectation fails, that is when fired is not
    // empty.
    EXPECT_TRUE(fired.empty()) << fired.front();
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_EQ(backend->runningApplications().size(), 2u);

    // The editor's process ends; its window goes with its connection.
    editorProcess.end();
    // With the process gone and the window dropped from the list, the editor both posts terminate
    // and fires its quit trigger.
    client->destroyWindow(editor);
    client->setClientList({term});
    ASSERT_TRUE(loop->runUntil([&] { return observer->delayedAction.isPending(); }, 30.0));
    loop->advance(0.2);
    EXPECT_EQ(fired, std::vector<std::string>{"editor quit"});
    EXPECT_EQ(recorder.take(), std::vector<std::string>{"terminate editor"});

    // The window manager goes for good while the terminal still runs, and
    // its process then ends: it quits.
    client->setClientList({});
    // Whatever the emptied list caused is discarded by the clear that follows; the quit is awaited
    // only after the terminal's process ends, with the list already empty.
    readAndWait();
    fired.clear();
    termProcess.end();
    ASSERT_TRUE(loop->runUntil([&] { return observer->delayedAction.isPending(); }, 30.0));
    loop->advance(0.2);
    EXPECT_EQ(fired, std::vector<std::string>{"Term quit"});
    // Removes the windows and the check property so later tests find no window manager left over
    // from this one.
    client->destroyWindow(term);
    client->destroyWindow(secondManager);
    client->deleteRootProperty("_NET_SUPPORTING_WM_CHECK");
}

namespace {

// The window list as a real window manager (openbox) keeps it.
class ManagedWindowListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips the test when the tools are missing.
        CADENSOR_REQUIRE_TOOL(ManagedXvfbServer::available(), "Xvfb or openbox");
        std::string failure;
        ManagedXvfbServer* server = ManagedXvfbServer::shared(&failure);
        ASSERT_NE(server, nullptr) << failure;
        client = std::make_unique<TestClient>(server->display());
        ASSERT_TRUE(client->connected());
        // The list as the window manager settled it after the clients before.
        ASSERT_TRUE(client->syncWindowManager());
        std::string error;
        connection = X11Connection::connect(server->display(), &error);
        ASSERT_TRUE(connection) << error;
    }

    // First, so it goes last: the connection reads on it.
    TestRunLoop loop;
    std::unique_ptr<TestClient> client;
    std::shared_ptr<X11Connection> connection;
    TempDir entries;
};

}  // namespace

// Another program's window taken off the screen and shown again every 0.1
// or 0.15 s (a test run opening windows, a storm of notifications) while an
// application starts and later ends: its launch and its quit fire at most
// the observer's 0.2 s after the window manager listed and unlisted it.
TEST_F(ManagedWindowListTest, AWindowComingAndGoingHoldsNoLaunchOrQuitPastTheDelay) {
    // Matches the observer's launch and quit delay.
    constexpr double delay = 0.2;
    std::string error;
    // No desktop entries are written here, so bundle ids are the window classes, such as "Flapper"
    // and "Editor".
    auto backend = X11RunningApplications::attach(connection, DesktopEntries({entries.file("applications")}), &error);
    ASSERT_TRUE(backend) << error;
    ScopedRunningApplicationsBackend scope(backend);
    auto runs = [&](const std::string& bundleID) {
        auto list = backend->runningApplications();
        return std::any_of(list.begin(), list.end(), [&](const NSRunningApplicationRef& application) {
            return application->bundleIdentifier() == bundleID;
        });
    };
    auto observer = std::make_shared<AppObserver>();
    // Records when each trigger fires on the loop's clock, for comparison with the times the list
    // changed.
    FiringTimes timed;
    timed.attach(*observer, loop.loop());
    using Event = ShortcutData::App::Event;
    auto editorTrigger = [](std::string id, Event event) {
        return observertest::trigger(std::move(id),
                                     ShortcutData::App{.event = event, .bundleID = "Editor", .name = "Editor"});
    };
    observer->setTriggers({editorTrigger("launched", Event::launched), editorTrigger("quit", Event::quit)});
    observer->startObserving();

    const xcb_window_t flapper = client->createWindow("flapper", "Flapper", 0);
    ASSERT_TRUE(loop->runUntil([&] { return runs("Flapper"); }, 30.0));
    // Lets any launch of Flapper itself fire before timings are taken.
    loop->advance(1);
    for (double period : {0.1, 0.15}) {
        SCOPED_TRACE("every " + std::to_string(period) + " s");
        timed.clear();
        std::optional<double> launchedAt, quitAt;
        xcb_window_t editor = XCB_WINDOW_NONE;
        // Each step hides or shows Flapper, waits until the list the window manager keeps reflects
        // it, then advances the loop's clock by one period.
        for (int step = 0; step < 40; ++step) {
            const bool shown = runs("Flapper");
            if (shown) {
                client->withdrawWindow(flapper);
            } else {
                client->mapWindow(flapper);
            }
            ASSERT_TRUE(loop->runUntil([&] { return runs("Flapper") != shown; }, 30.0)) << "step " << step;
            if (step == 8) {
                editor = client->createWindow("editor", "Editor", 0);
                ASSERT_TRUE(loop->runUntil([&] { return runs("Editor"); }, 30.0));
                // Taken once the backend lists the editor, the time its launch is measured from.
                launchedAt = loop->uptimeNow();
            }
            if (step == 25) {
                client->destroyWindow(editor);
                ASSERT_TRUE(loop->runUntil([&] { return !runs("Editor"); }, 30.0));
                quitAt = loop->uptimeNow();
            }
            loop->advance(period);
        }
        loop->advance(1);
        // Each trigger must have fired no later than 0.2 s after the time it was taken from,
        // despite the flapping window.
        timed.expectEachWithin(delay, {{"launched", *launchedAt}, {"quit", *quitAt}});
    }
    client->destroyWindow(flapper);
}
