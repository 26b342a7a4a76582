// The application as a person uses it: the real program on the test's own X
// server and session bus (with a stand-in tray), worked with XTEST clicks
// and typing only, its data file and tray menu read from outside.
//
// Where to click: the program has no test hooks, and its layout is a
// function of the window size and the fonts. So the test builds the same
// window in-process (the same controllers, texts and fonts, drawn by the PNG
// presenter at the real window's size), does each step there too and reads
// the frames of what it must click from it. Before each click it waits until
// the real window's pixels match the in-process picture: that both waits for
// the program to have drawn the step and proves the frames are the program's
// (a different layout differs in thousands of pixels, not a few dozen).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AgentProcess.h"
#include "CLLocationManager.h"
#include "CadensorData.h"
#include "CodabeHelper.h"
#include "DBusMenuLayout.h"
#include "DaemonTestSupport.h"
#include "DropdownView.h"
#include "EmptyStateViews.h"
#include "FakeWatcher.h"
#include "FormButton.h"
#include "FormButtonSelection.h"
#include "FormDropDown.h"
#include "FormTextInput.h"
#include "FormViewController.h"
#include "IOPMAssertion.h"
#include "LiveWindowSupport.h"
#include "MainScreenViewController.h"
#include "PreventSleepHelper.h"
#include "PrivateBus.h"
#include "ShortcutConfigureAppForm.h"
#include "ShortcutConfigureFolderForm.h"
#include "ShortcutConfigureForm.h"
#include "ShortcutRunner.h"
#include "ShortcutsLibrary.h"
#include "StatusItem.h"
#include "StatusMenu.h"
#include "StatusNotifierItem.h"
#include "StringExtensions.h"
#include "TempDir.h"
#include "X11RunningApplications.h"
#include "XRandRScreens.h"

namespace {

using Clock = std::chrono::steady_clock;
using SD = ShortcutData;

// Another process under a loaded machine: every wait is bounded, and long.
constexpr auto kPatience = std::chrono::seconds(60);
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// The main window's frame in the program's user defaults.
constexpr const char* kMainFrameKey = "NSWindow Frame CadensorMain";

// Where the test puts the main window (frame, base coordinates of the
// 1280x1024 screen), through the frame the window restores from the user
// defaults.
constexpr CGFloat kFrameX = 40, kFrameY = 120, kFrameWidth = 960, kFrameHeight = 700;

// The stand-in application the trigger watches, and the shortcut it runs.
constexpr const char* kStandIn = "Quillpad";
constexpr const char* kShortcut = "Mark";
constexpr const char* kTriggerName = "Quill started";

template <class Condition>
bool poll(Condition condition, std::chrono::milliseconds patience = kPatience) {
    auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(kPollInterval);
    }
    return condition();
}

// Not inlined: inlined into its callers, g++ 12 warns falsely of a delete
// at an offset (-Wfree-nonheap-object) when the bytes go.
[[gnu::noinline]] std::optional<CadensorData> readData(const std::string& path) {
    std::string text = TempDir::read(path);
    if (text.empty()) return std::nullopt;
    return JSONHelper::decode<CadensorData>(Data(text.begin(), text.end()));
}

// The first trigger of that name in the data file, if the file holds it.
std::optional<ShortcutData> storedTrigger(const std::string& path, const std::string& name) {
    auto data = readData(path);
    if (!data) return std::nullopt;
    for (const auto& shortcut : data->shortcuts)
        if (shortcut.name == name) return shortcut;
    return std::nullopt;
}

class AppLiveTest : public LiveWindowTest {
protected:
    explicit AppLiveTest(Desktop desktop = Desktop::bare)
        : LiveWindowTest(desktop), managed(desktop == Desktop::openbox) {}

    void SetUp() override {
        LiveWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The in-process replica is drawn by the PNG presenter, never on
        // the X server where it would cover the program's window.
        scope.reset();
        CADENSOR_REQUIRE_TOOL(PrivateBus::available(), "dbus-daemon");
        bus = PrivateBus::shared();
        ASSERT_NE(bus, nullptr) << "dbus-daemon did not start";
        watcher = std::make_unique<FakeWatcher>(bus->address());
        ASSERT_TRUE(watcher->started());

        std::string script =
            dir.write(std::string("Shortcuts/") + kShortcut + ".sh", "#!/bin/sh\necho ran >> '" + marker + "'\n");
        ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
        std::filesystem::create_directories(dir.file("home"));
        // Where the main window shows, as the last run left it.
        dir.write("config/Cadensor/defaults.json", "{\"NSWindow Frame CadensorMain\": \"" + frameText() + "\"}\n");

        std::string error;
        // The tests under a window manager need no other application.
        if (!managed) {
            // Another application's window, as the window manager lists it, in
            // the screen's corner away from the program's windows.
            standIn = client->createWindow("quillpad", kStandIn, 4301);
            const std::uint32_t corner[] = {1180, 0};
            xcb_configure_window(client->get(), standIn, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, corner);
            client->setClientList({standIn});

            // The replica's sources: the same X server, the same library.
            auto applications = X11RunningApplications::attach(connection, DesktopEntries({dir.file("none")}), &error);
            ASSERT_TRUE(applications) << error;
            applicationsScope = std::make_unique<ScopedRunningApplicationsBackend>(applications);
            ASSERT_TRUE(loop_->runUntil([] {
                for (const auto& application : RunningApplications::runningApplications())
                    if (application->localizedName() == std::optional<std::string>(kStandIn)) return true;
                return false;
            })) << "the replica does not see the stand-in application";
        }
        auto screens = XRandRScreens::attach(connection, &error);
        ASSERT_TRUE(screens) << error;
        screensScope = std::make_unique<ScopedScreensBackend>(screens);

        environment = programEnvironment(display);
    }

    // The program's environment: its own folders, the test's bus, `displayName`.
    std::vector<std::string> programEnvironment(const std::string& displayName) {
        return environmentWith({
            {"HOME", dir.file("home")},
            {"XDG_DATA_HOME", dir.file("data")},
            {"XDG_CONFIG_HOME", dir.file("config")},
            {"XDG_CACHE_HOME", dir.file("cache")},
            {"XDG_STATE_HOME", dir.file("state")},
            {"CADENSOR_SHORTCUTS_DIR", dir.file("Shortcuts")},
            {"DISPLAY", displayName},
            {"DBUS_SESSION_BUS_ADDRESS", bus->address()},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.file("no-system-bus")},
            {"SESSION_MANAGER", ""},
            {"PULSE_SERVER", "unix:" + dir.file("no-sound-server")},
        });
    }

    void TearDown() override {
        replica.reset();
        replicaWindow.reset();
        if (client) {
            if (!managed) client->deleteRootProperty("_NET_CLIENT_LIST");
            if (standIn != XCB_WINDOW_NONE) client->destroyWindow(standIn);
        }
    }

    static std::string frameText() {
        auto number = [](CGFloat value) { return std::to_string(long(value)); };
        return number(kFrameX) + " " + number(kFrameY) + " " + number(kFrameWidth) + " " + number(kFrameHeight);
    }

    // MARK: The program's X windows

    struct XWindow {
        xcb_window_t id = XCB_WINDOW_NONE;
        xcb_point_t origin{0, 0};
        int width = 0, height = 0;
    };

    std::string windowName(xcb_window_t window) {
        xcb_connection_t* c = client->get();
        auto* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, client->atom("_NET_WM_NAME"), client->atom("UTF8_STRING"), 0, 1024),
            nullptr);
        std::string name;
        if (reply) {
            name.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                        std::size_t(xcb_get_property_value_length(reply)));
            std::free(reply);
        }
        return name;
    }

    // The root's viewable children, bottom to top, with their places.
    std::vector<XWindow> viewableWindows(bool overrideRedirectOnly) {
        std::vector<XWindow> found;
        xcb_connection_t* c = client->get();
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, client->root()), nullptr);
        if (!tree) return found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
            bool wanted = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                          (!overrideRedirectOnly || attributes->override_redirect);
            std::free(attributes);
            if (!wanted) continue;
            auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr);
            if (!geometry) continue;
            found.push_back({children[i], {geometry->x, geometry->y}, geometry->width, geometry->height});
            std::free(geometry);
        }
        std::free(tree);
        return found;
    }

    // The program's main window by its title, when it is mapped.
    std::optional<XWindow> mainWindow() {
        for (const auto& window : viewableWindows(false)) {
            if (windowName(window.id).find(localized("AppTitle")) != std::string::npos) return window;
        }
        return std::nullopt;
    }

    // MARK: The replica

    // The main window as the application delegate builds it, at the frame
    // the test gave the program.
    void buildReplica() {
        auto runner = std::make_shared<ShortcutRunner>(
            std::make_shared<ShortcutsLibrary>(dir.file("Shortcuts"), dir.file("home")));
        MainScreenViewController::Services services{
            .model = replicaModel,
            .run = {},
            .formServices = {.shortcutRunner = runner, .model = replicaModel},
            .preferencesServices = {},
        };
        services.preferencesServices.model = replicaModel;
        services.preferencesServices.preventSleepHelper = std::make_shared<PreventSleepHelper>();
        using Style = NSWindow::StyleMask;
        replicaWindow = std::make_shared<NSWindow>(
            CGRect(0, 0, 900, 600), Style::titled | Style::closable | Style::miniaturizable | Style::resizable);
        replicaWindow->setTitle(localized("AppTitle"));
        replicaWindow->setSubtitle(localized("AppSubTitle"));
        toolbarController = std::make_shared<MainToolbarController>(std::weak_ptr<MainWindowScreens>());
        replicaToolbar->setDisplayMode(NSToolbar::DisplayMode::iconAndLabel);
        replicaToolbar->setDelegate(toolbarController);
        replicaWindow->setToolbar(replicaToolbar);
        replica = MainScreenViewController::make(std::move(services));
        replica->viewSwitchedHandler = [this](bool preferences) {
            MainToolbarController::screenSwitched(*replicaToolbar,
                                                  preferences ? CadenyScreen::preferences : CadenyScreen::trigger);
        };
        replicaWindow->setContentViewController(replica);
        replica->setDetailViewController(std::make_shared<EmptySelectionViewController>());
        replica->viewSwitchedHandler(false);
        replicaWindow->setFrame(CGRect(kFrameX, kFrameY, kFrameWidth, kFrameHeight));
        replicaWindow->makeKeyAndOrderFront();
        settleReplica();
    }

    // The form host draws 0.1 s after its last request; lists load on
    // the main queue.
    void settleReplica() {
        for (int i = 0; i < 5; ++i) {
            loop_->advance(0.1);
            loop_->runPending();
        }
        replicaWindow->layoutIfNeeded();
    }

    std::shared_ptr<ShortcutConfigureForm> replicaForm() {
        auto host = std::dynamic_pointer_cast<FormViewController>(replica->rightItem()->viewController());
        return host ? std::dynamic_pointer_cast<ShortcutConfigureForm>(host->form()) : nullptr;
    }

    // MARK: Looking and clicking

    // Until the X window shows what the replica shows, but for a few dozen
    // pixels (the caret, a time of day), and has stopped changing; the
    // step's name for the failure, with both pictures written.
    void waitUntilLooksLike(xcb_window_t id, NSWindow& window, const std::string& step, long tolerance = 400) {
        long last = -2;
        std::vector<std::uint32_t> previous;
        // Nothing runs the replica while the program is waited for: drawn once.
        int pw = 0, ph = 0;
        const auto expected = picture(window, pw, ph);
        bool same = poll([&] {
            int width = 0, height = 0;
            auto shot = screenshot(id, width, height);
            last = shot.empty() || width != pw || height != ph ? -1 : countDiffering(shot, expected, width);
            const bool still = shot == previous;
            previous = std::move(shot);
            return still && last >= 0 && last <= tolerance;
        });
        if (!same) {
            writeScreenshot(id, testOutputFolder() + "oe2e-failed-" + step + "-program.png");
            PNGWindowPresenter::writePNG(window, testOutputFolder() + "oe2e-failed-" + step + "-replica.png");
        }
        ASSERT_TRUE(same) << step << ": the program's window differs from the in-process one in " << last
                          << " pixels (-1: in size); see " << testOutputFolder() << "oe2e-failed-" << step << "-*.png";
        if (std::getenv("OE2E_VERBOSE")) std::fprintf(stderr, "%s: %ld pixels differ\n", step.c_str(), last);
    }
    void waitForMainWindow(const std::string& step, long tolerance = 400) {
        replicaWindow->layoutIfNeeded();
        waitUntilLooksLike(program.id, *replicaWindow, step, tolerance);
        if (HasFatalFailure() && agent) ADD_FAILURE() << "the program said:\n" << agent->errorOutput();
    }

    // Where the X window's top-left corner is now: a window manager may
    // have moved it since it was found.
    xcb_point_t originNow(const XWindow& window) {
        const auto place = placeOf(window.id);
        return place ? xcb_point_t{std::int16_t(place->x), std::int16_t(place->y)} : window.origin;
    }
    // A point of the replica's window (base coordinates) on the X screen,
    // in the X window `on`.
    xcb_point_t onScreen(const XWindow& on, NSWindow& window, CGPoint at) {
        const CGSize size = NSWindowPresenter::presentedSize(window);
        const xcb_point_t origin = originNow(on);
        return {std::int16_t(origin.x + std::lround(at.x)), std::int16_t(origin.y + std::lround(size.height - at.y))};
    }
    // Clicks the view in the replica and at its place in the program. The
    // place is taken first: the replica's click may take the view away.
    void clickBoth(const NSView& view) {
        const xcb_point_t at = onScreen(program, *replicaWindow, centerInWindow(view));
        click(replicaWindow, view);
        settleReplica();
        clickScreen(at);
    }

    // A drop-down of the form, opened and an entry chosen, the same in the
    // replica and in the program.
    // `tolerance` for the window once the choice shows (see
    // waitUntilLooksLike).
    void choose(const std::shared_ptr<FormElementDropDown>& element, const std::string& name, const std::string& step,
                long tolerance = 400) {
        auto dropDown = std::dynamic_pointer_cast<FormDropDown>(element);
        ASSERT_TRUE(dropDown);
        long row = -1;
        for (long i = 0; i < dropDown->itemCount(); ++i)
            if (dropDown->item(i)->name() == name) row = i;
        ASSERT_GE(row, 0) << name << " is not listed in the replica";

        std::set<xcb_window_t> before;
        for (const auto& window : viewableWindows(true)) before.insert(window.id);
        clickBoth(*dropDown->overlayButton());
        auto list = dropDown->openList();
        ASSERT_TRUE(list && list->window()) << "the replica's list did not open";
        NSWindow& listWindow = *list->window();
        listWindow.layoutIfNeeded();

        // The new pop-up of the list's size (not, say, a tool tip).
        const CGSize listSize = NSWindowPresenter::presentedSize(listWindow);
        XWindow shown;
        ASSERT_TRUE(poll([&] {
            for (const auto& window : viewableWindows(true))
                if (!before.count(window.id) && window.width == long(listSize.width) &&
                    window.height == long(listSize.height))
                    shown = window;
            return shown.id != XCB_WINDOW_NONE;
        })) << "the program's list for "
            << name << " did not open";
        waitUntilLooksLike(shown.id, listWindow, step + "-list");
        if (HasFatalFailure()) return;
        // The kinds once, and each other list.
        if (step.rfind("form-", 0) != 0 || !kindListShot) {
            writeScreenshot(shown.id,
                            testOutputFolder() + "oe2e-" + std::string(kindListShot ? step : "kind") + "-list.png");
            kindListShot = kindListShot || step.rfind("form-", 0) == 0;
        }

        auto* cell = list->tableView()->view(0, int(row), true);
        ASSERT_TRUE(cell && cell->window());
        const xcb_point_t at = onScreen(shown, listWindow, centerInWindow(*cell));
        click(std::static_pointer_cast<NSWindow>(listWindow.shared_from_this()), *cell);
        settleReplica();
        ASSERT_EQ(element->selectedName(), name) << "the replica did not take " << name;
        clickScreen(at);
        ASSERT_TRUE(poll([&] {
            for (const auto& window : viewableWindows(true))
                if (window.id == shown.id) return false;
            return true;
        })) << "the program's list for "
            << name << " stayed open";
        settleReplica();
        waitForMainWindow(step, tolerance);
    }

    // Starts the program and waits until its window shows the first screen
    // where the test put it; the replica at its size.
    void startProgram(const std::vector<std::string>& arguments = {}) {
        agent = std::make_unique<AgentProcess>(CADENSOR_PROGRAM, environment, arguments);
    }
    // Shown means mapped at the restored frame's place and size: until then
    // a picture of it would be of another size.
    void waitForProgramWindow() {
        buildReplica();
        const CGSize size = NSWindowPresenter::presentedSize(*replicaWindow);
        // Where the restored frame puts it, as the presenter places a
        // window: its content's top, less the title area, from the top.
        const CGRect content = replicaWindow->contentRectForFrameRect(replicaWindow->frame());
        const CGFloat titleArea = size.height - replicaWindow->contentView()->frame().size.height;
        const XWindow expected{XCB_WINDOW_NONE,
                               {std::int16_t(kFrameX), std::int16_t(std::lround(1024 - content.maxY() - titleArea))},
                               int(size.width),
                               int(size.height)};
        std::optional<XWindow> found;
        auto placed = [&] {
            return found && found->origin.x == expected.origin.x && found->origin.y == expected.origin.y &&
                   found->width == expected.width && found->height == expected.height;
        };
        const bool shown = poll([&] {
            found = mainWindow();
            return placed() || agent->hasExited();
        });
        ASSERT_TRUE(shown && found) << "no window titled " << localized("AppTitle") << "\n" << agent->errorOutput();
        EXPECT_TRUE(placed()) << "shown at " << found->origin.x << "," << found->origin.y << " " << found->width << "x"
                              << found->height << " instead of " << expected.origin.x << "," << expected.origin.y << " "
                              << expected.width << "x" << expected.height;
        program = *found;
        // The test is the window manager: a new window gets the focus.
        focus(program.id);
    }

    // What a window manager does on a click into a window (this server runs
    // none).
    void focus(xcb_window_t window) {
        xcb_set_input_focus(client->get(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        client->sync();
    }

    std::optional<int> quitWithSignal() {
        if (!agent || agent->hasExited()) return agent ? agent->waitForExit() : std::nullopt;
        ::kill(agent->pid(), SIGTERM);
        return agent->waitForExit(kPatience);
    }

    // MARK: The tray

    std::shared_ptr<dbus::Bus> trayBus() {
        if (!tray) {
            std::string error;
            tray = dbus::Bus::openAddress(bus->address(), &error);
            EXPECT_TRUE(tray) << error;
        }
        return tray;
    }
    std::string trayItem() {
        std::string service;
        poll([&] {
            auto registrations = watcher->registrations();
            // Its unique name: whatever the item registered, it answers there.
            if (!registrations.empty()) service = registrations.back().sender;
            return !service.empty();
        });
        return service;
    }
    std::optional<dbus::Message> menuCall(const std::string& service, const char* member,
                                          const std::function<bool(dbus::Message&)>& arguments) {
        auto connection = trayBus();
        if (!connection) return std::nullopt;
        dbus::Message request = connection->newMethodCall(service, StatusNotifierItems::menuPath,
                                                          StatusNotifierItems::menuInterface, member);
        if (!arguments(request)) return std::nullopt;
        std::string error;
        // The program answers at its pace on a busy machine.
        auto reply = connection->call(request, 30, &error);
        EXPECT_TRUE(reply) << member << ": " << error;
        return reply;
    }
    Node trayLayout(const std::string& service) {
        Node root;
        auto reply = menuCall(service, "GetLayout", [](dbus::Message& m) {
            const char* none[] = {nullptr};
            return m.appendAll(std::int32_t(0), std::int32_t(-1)) &&
                   sd_bus_message_append_strv(m.get(), const_cast<char**>(none)) >= 0;
        });
        std::uint32_t revision = 0;
        if (reply && !(reply->read(revision) && readNode(*reply, root))) ADD_FAILURE() << "unreadable layout";
        return root;
    }
    bool clickTrayEntry(const std::string& service, std::int32_t id) {
        return menuCall(service, "Event",
                        [&](dbus::Message& m) {
                            return m.appendAll(id, std::string("clicked")) &&
                                   sd_bus_message_append(m.get(), "v", "i", 0) >= 0 && m.append(std::uint32_t(0));
                        })
            .has_value();
    }

    const bool managed;
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    TempDir dir;
    ScopedEnv home{"HOME", dir.file("home")};
    std::string marker = dir.file("ran");
    std::string dataFile = dir.file("data/Cadensor/data.cadn");
    PrivateBus* bus = nullptr;
    std::unique_ptr<FakeWatcher> watcher;
    std::shared_ptr<dbus::Bus> tray;
    xcb_window_t standIn = XCB_WINDOW_NONE;
    std::unique_ptr<ScopedRunningApplicationsBackend> applicationsScope;
    std::unique_ptr<ScopedScreensBackend> screensScope;
    // The program runs without a system bus, so with no location service:
    // the replica's sun form must say so too.
    ScopedLocationBackend locationScope{
        std::make_shared<SimulatedLocationService>(SimulatedLocationService::Failure{"no location service"})};
    // Nor with logind's idle inhibitor: the replica's preferences say so as
    // the program's do, from the backend the program chooses.
    ScopedPowerAssertionBackend powerScope{[this] {
        ScopedEnv noSystemBus{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.file("no-system-bus")};
        return makeSystemPowerAssertionBackend();
    }()};
    std::vector<std::string> environment;
    std::unique_ptr<AgentProcess> agent;
    XWindow program;

    std::shared_ptr<ShortcutModel> replicaModel =
        std::make_shared<ShortcutModel>(URL::fileURLWithPath(dir.file("replica"), true));
    std::shared_ptr<NSToolbar> replicaToolbar = std::make_shared<NSToolbar>();
    std::shared_ptr<MainToolbarController> toolbarController;
    std::shared_ptr<NSWindow> replicaWindow;
    std::shared_ptr<MainScreenViewController> replica;
    bool kindListShot = false;
};

TEST_F(AppLiveTest, ATriggerMadeWithThePointerAndKeyboardRunsFromItsRowAndShowsInTheTray) {
    startProgram();
    waitForProgramWindow();
    if (HasFatalFailure()) return;
    waitForMainWindow("empty-list");
    if (HasFatalFailure()) return;
    writeScreenshot(program.id, testOutputFolder() + "oe2e-empty-list.png");

    // A new trigger: the add button, then the application form.
    auto& list = *replica->shortcutListViewController();
    clickBoth(*list.addButton());
    auto form = replicaForm();
    ASSERT_TRUE(form) << "the add button showed no form in the replica";
    ASSERT_TRUE(loop_->runUntil([&] {
        auto first = form->shortcutElement()->item(0);
        return first && first->name() == localized("ShortcutSelectPlease");
    })) << "the replica's shortcut list did not load";
    settleReplica();
    waitForMainWindow("new-trigger");
    if (HasFatalFailure()) return;

    // Every kind's form once, through the kind drop-down, back to the
    // application's.
    std::vector<std::string> kinds;
    for (const auto& item : form->typeElement()->items())
        if (item.isEnabled() && !item.isSeparator()) kinds.push_back(item.name());
    ASSERT_GE(kinds.size(), 2u);
    const std::string appKind = localized("ShortcutTypeApp");
    std::rotate(kinds.begin(), std::find(kinds.begin(), kinds.end(), appKind), kinds.end());
    kinds.push_back(appKind);
    for (std::size_t i = 1; i < kinds.size(); ++i) {
        SCOPED_TRACE(kinds[i]);
        std::string slug = "form-";
        for (char c : kinds[i]) {
            if (std::isalnum(static_cast<unsigned char>(c)))
                slug += char(std::tolower(static_cast<unsigned char>(c)));
            else if (slug.back() != '-')
                slug += '-';
        }
        // A form lists what the machine has (devices, networks, calendars):
        // the program's sources are not the replica's, and may say so in a
        // line of text of their own.
        choose(replicaForm()->typeElement(), kinds[i], slug, 3000);
        if (HasFatalFailure()) return;
        writeScreenshot(program.id, testOutputFolder() + "oe2e-" + slug + ".png");
    }
    form = replicaForm();
    ASSERT_TRUE(form);
    ASSERT_TRUE(loop_->runUntil([&] { return form->shortcutElement()->itemCount() > 1; }));
    settleReplica();
    waitForMainWindow("app-form");
    if (HasFatalFailure()) return;

    auto appForm = std::dynamic_pointer_cast<ShortcutConfigureAppForm>(form);
    ASSERT_TRUE(appForm) << "the kind drop-down did not go back to the application form";
    choose(appForm->appElement(), kStandIn, "application");
    if (HasFatalFailure()) return;
    choose(form->shortcutElement(), kShortcut, "shortcut");
    if (HasFatalFailure()) return;

    // When the application launches.
    std::shared_ptr<NSButton> launches;
    for (const auto& view : dynamic_cast<FormButtonSelection&>(*appForm->appEventElement()).stackView()->subviews()) {
        auto button = std::dynamic_pointer_cast<NSButton>(view);
        if (button && button->title() == localized("ShortcutAppEventStarted")) launches = button;
    }
    ASSERT_TRUE(launches) << "no button " << localized("ShortcutAppEventStarted");
    clickBoth(*launches);
    waitForMainWindow("launches");
    if (HasFatalFailure()) return;

    // The name: a click into the field, then the keys once it has the
    // focus (the picture shows its ring and caret).
    auto& name = dynamic_cast<FormTextInput&>(*form->nameElement());
    clickBoth(*name.textInput());
    waitForMainWindow("name-focused");
    if (HasFatalFailure()) return;
    typeText(kTriggerName);
    type(replicaWindow, kTriggerName);
    loop_->advance(FormTextInput::reportDelay);
    settleReplica();
    waitForMainWindow("typed");
    if (HasFatalFailure()) return;
    writeScreenshot(program.id, testOutputFolder() + "oe2e-form-app-filled.png");

    auto& done = dynamic_cast<FormButton&>(*form->doneButton());
    ASSERT_TRUE(done.enabled()) << "the replica's Save stays disabled";
    clickBoth(*done.button());
    loop_->advance(1);
    settleReplica();
    ASSERT_EQ(replicaModel->data.shortcuts.size(), 1u) << "the replica did not store the trigger";
    waitForMainWindow("saved", 600);
    if (HasFatalFailure()) return;
    // Saved in the form reaches the disk within about a second, while the
    // window still has the focus: a kill then keeps it.
    std::optional<ShortcutData> stored;
    ASSERT_TRUE(poll([&] { return (stored = storedTrigger(dataFile, kTriggerName)).has_value(); }))
        << "the data file never held the trigger\n"
        << agent->errorOutput();

    // Another window takes the focus: the application resigns active and
    // writes its data file again.
    focus(standIn);
    ASSERT_TRUE(poll([&] { return (stored = storedTrigger(dataFile, kTriggerName)).has_value(); }))
        << "the data file lost the trigger\n"
        << agent->errorOutput();
    EXPECT_EQ(stored->shortcutID, std::string(kShortcut) + ".sh");
    EXPECT_EQ(stored->type, ShortcutType(SD::App{.event = SD::App::Event::launched,
                                                 .bundleID = kStandIn,
                                                 .name = kStandIn,
                                                 .useAppBundleIDAsInput = false}));
    EXPECT_FALSE(stored->lastRun.has_value());

    // Back to the program's window, as a click on it would.
    focus(program.id);

    // Its row in the list; the row's buttons show under the pointer.
    waitForMainWindow("list", 600);
    if (HasFatalFailure()) return;
    writeScreenshot(program.id, testOutputFolder() + "oe2e-list.png");
    const auto& rows = list.tableData();
    auto found = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row.name == kTriggerName; });
    ASSERT_NE(found, rows.end()) << "the replica's list lacks the trigger";
    const int row = int(found - rows.begin());
    NSView* cell = list.tableView()->view(0, row, true);
    ASSERT_TRUE(cell);
    std::vector<NSView*> buttons;
    for (const auto& subview : cell->subviews())
        if (dynamic_cast<NSButton*>(subview.get())) buttons.push_back(subview.get());
    ASSERT_EQ(buttons.size(), 3u) << "play, duplicate and delete";
    NSView& play = *buttons[0];
    const xcb_point_t playAt = onScreen(program, *replicaWindow, centerInWindow(play));
    const CGRect playFrame = windowFrame(play);
    auto playPixels = [&] {
        int width = 0, height = 0;
        auto shot = screenshot(program.id, width, height);
        std::vector<std::uint32_t> part;
        const CGFloat top = NSWindowPresenter::presentedSize(*replicaWindow).height - playFrame.maxY();
        for (int y = int(top); y < int(top + playFrame.height()) && y < height; ++y)
            for (int x = int(playFrame.minX()); x < int(playFrame.maxX()) && x < width; ++x)
                part.push_back(shot.empty() ? 0 : shot[std::size_t(y) * std::size_t(width) + std::size_t(x)]);
        return part;
    };
    const auto hidden = playPixels();
    movePointer(onScreen(program, *replicaWindow, centerInWindow(*cell)));
    ASSERT_TRUE(poll([&] { return playPixels() != hidden; })) << "the row's buttons did not show under the pointer";
    writeScreenshot(program.id, testOutputFolder() + "oe2e-list-hover.png");
    clickScreen(playAt);
    ASSERT_TRUE(poll([&] { return TempDir::read(marker) == "ran\n"; })) << "the shortcut did not run\n"
                                                                        << agent->errorOutput();
    // A run writes the data file with the run's time.
    EXPECT_TRUE(poll([&] {
        stored = storedTrigger(dataFile, kTriggerName);
        return stored && stored->lastRun.has_value();
    })) << "the run was not written";

    // The row opens the trigger's form: the screenshot for the README.
    // The program's row shows its run and, under the pointer, its buttons.
    replicaModel->data.shortcuts[0].lastRun = Date();
    replicaModel->notifyDataUpdated();
    loop_->advance(1);
    settleReplica();
    NSView* replicaCell = list.tableView()->view(0, row, true);
    ASSERT_TRUE(replicaCell);
    clickBoth(*replicaCell);
    ASSERT_TRUE(replicaForm()) << "the row opened no form in the replica";
    waitForMainWindow("edit", 3000);
    if (HasFatalFailure()) return;
    writeScreenshot(program.id, testOutputFolder() + "oe2e-edit.png");

    // The preferences, from the toolbar.
    const auto& items = replicaToolbar->items();
    const auto rects = replicaToolbar->itemRects(NSWindowPresenter::presentedSize(*replicaWindow).width);
    std::optional<CGRect> preferencesRect;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i]->itemIdentifier() == rawValue(CadenyScreen::preferences)) preferencesRect = rects[i];
    ASSERT_TRUE(preferencesRect) << "no preferences item in the toolbar";
    replica->showPreferences(true);
    settleReplica();
    const xcb_point_t programOrigin = originNow(program);
    clickScreen({std::int16_t(programOrigin.x + std::lround(preferencesRect->midX())),
                 std::int16_t(programOrigin.y + std::lround(preferencesRect->midY()))});
    // The login switch reads the program's autostart folder, the replica
    // has none: a few controls may differ.
    waitForMainWindow("preferences", 3000);
    if (HasFatalFailure()) return;
    writeScreenshot(program.id, testOutputFolder() + "oe2e-preferences.png");

    // The tray: the trigger that ran is the first entry after Show.
    const std::string service = trayItem();
    ASSERT_FALSE(service.empty()) << "no status item was registered\n" << agent->errorOutput();
    Node menu;
    std::vector<std::string> entries;
    ASSERT_TRUE(poll([&] {
        menu = trayLayout(service);
        entries = labels(menu);
        auto show = std::find(entries.begin(), entries.end(), localized("MenuBarShow"));
        if (show == entries.end()) return false;
        auto next = std::find_if(show + 1, entries.end(), [](const std::string& label) { return label != "---"; });
        return next != entries.end() && next->rfind(kTriggerName, 0) == 0;
    })) << ::testing::PrintToString(entries);

    // Quit from the tray.
    ASSERT_TRUE(clickTrayEntry(service, menu.child(localized("MenuBarQuit")).id));
    auto status = agent->waitForExit(kPatience);
    ASSERT_TRUE(status.has_value()) << "the program did not quit from the tray";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << agent->errorOutput();
    stored = storedTrigger(dataFile, kTriggerName);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->lastRun.has_value()) << "the run was not recorded";
}

// A second start while the first runs hidden (a login start): the first one
// shows its window and the second ends at once.
TEST_F(AppLiveTest, ASecondStartShowsTheHiddenWindowOfTheFirst) {
    startProgram({"--login"});
    // Up once its status item is in the tray; its window stays unmapped.
    ASSERT_FALSE(trayItem().empty()) << "the login start never reached the tray\n" << agent->errorOutput();
    EXPECT_FALSE(mainWindow().has_value()) << "a login start showed its window";

    AgentProcess second(CADENSOR_PROGRAM, environment);
    auto status = second.waitForExit(kPatience);
    ASSERT_TRUE(status.has_value()) << "the second start did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << second.errorOutput();
    EXPECT_TRUE(poll([&] { return mainWindow().has_value(); })) << "the first one's window stayed hidden\n"
                                                                << agent->errorOutput();
    EXPECT_FALSE(agent->hasExited());

    status = quitWithSignal();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << agent->errorOutput();
}

// The last save before the program last ended kept the data only in a
// copy, and data.cadn is empty. A start at login tells that only on its
// standard error and in the log, which nobody reads: the window, once
// shown, says in its empty list where the data is and how to bring it back,
// and nothing is restored without the user.
TEST_F(AppLiveTest, AfterALoginStartTheEmptyListNamesTheCopyTheLastSaveKeptTheDataIn) {
    const std::string folder = dir.file("data/Cadensor");
    const std::string copy = folder + "/data.cadn.conflict-20261216-230000";
    CadensorData kept;
    kept.shortcuts.push_back(SD{.id = "kept",
                                .name = kTriggerName,
                                .shortcutID = std::string(kShortcut) + ".sh",
                                .enabled = true,
                                .type = ShortcutType(SD::Workspace{.event = SD::Workspace::Event::wake})});
    daemontest::writeDataFile(copy, kept);
    const std::string keptBytes = TempDir::read(copy);
    dir.write("data/Cadensor/.data.cadn.last-copy", std::filesystem::path(copy).filename().string());
    dir.write("data/Cadensor/data.cadn", "");
    // The replica starts on the same folder as the program.
    replicaModel = std::make_shared<ShortcutModel>(URL::fileURLWithPath(folder, true));
    replicaModel->load();

    startProgram({"--login"});
    ASSERT_FALSE(trayItem().empty()) << "the login start never reached the tray\n" << agent->errorOutput();
    AgentProcess second(CADENSOR_PROGRAM, environment);
    ASSERT_TRUE(second.waitForExit(kPatience).has_value()) << "the second start did not end";
    waitForProgramWindow();
    if (HasFatalFailure()) return;
    const auto& hint = *replica->shortcutListViewController()->emptyTriggersView()->hintText();
    EXPECT_EQ(hint.value(), formatted(localized("NoTriggersKeptCopyHint"), {copy, dataFile}));
    waitForMainWindow("kept-copy");
    writeScreenshot(program.id, testOutputFolder() + "oe2e-kept-copy.png");

    auto status = quitWithSignal();
    ASSERT_TRUE(status.has_value());
    const auto stored = readData(dataFile);
    EXPECT_TRUE(!stored || stored->shortcuts.empty()) << "restored without the user: " << TempDir::read(dataFile);
    EXPECT_EQ(TempDir::read(copy), keptBytes);
}

// Started where there is no display, the program says at once what it
// needs instead of running on unseen.
TEST_F(AppLiveTest, WithoutADisplayTheProgramSaysTheWindowAndTheTrayNeedOne) {
    environment = environmentWith({
        {"HOME", dir.file("home")},
        {"XDG_DATA_HOME", dir.file("data")},
        {"XDG_CONFIG_HOME", dir.file("config")},
        {"DISPLAY", ""},
        {"DBUS_SESSION_BUS_ADDRESS", bus->address()},
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.file("no-system-bus")},
        {"SESSION_MANAGER", ""},
    });
    startProgram();
    const std::string said = agent->errorOutputContaining("running as process");
    EXPECT_NE(said.find("the window and the tray icon need a display"), std::string::npos) << said;
    // Both examples name the program by its path, which works from any folder.
    const std::string program = std::filesystem::path(CADENSOR_PROGRAM).parent_path() / "cadensor";
    EXPECT_NE(said.find("DISPLAY=:0 " + program + " "), std::string::npos) << said;
    EXPECT_NE(said.find("xvfb-run -a " + program + " "), std::string::npos) << said;
    auto status = quitWithSignal();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// The program under openbox on a 1440x900 screen.
class ManagedAppLiveTest : public AppLiveTest {
protected:
    ManagedAppLiveTest() : AppLiveTest(Desktop::openbox) {}

    // A window openbox manages whose title holds `title`.
    xcb_window_t managedWindowTitled(const std::string& title) {
        for (xcb_window_t window : property32(client->root(), "_NET_CLIENT_LIST"))
            if (windowName(window).find(title) != std::string::npos) return window;
        return XCB_WINDOW_NONE;
    }
    // The program's main window once openbox manages it and it has drawn.
    xcb_window_t managedMainWindow() { return managedWindowTitled(localized("AppTitle")); }
    // Whether openbox has placed the window: in the normal state (ICCCM
    // WM_STATE), framed (its extents told), and shown.
    bool placedByWindowManager(xcb_window_t id) {
        const auto state = property32(id, "WM_STATE");
        if (state.empty() || state.front() != 1 || property32(id, "_NET_FRAME_EXTENTS").size() != 4) return false;
        xcb_connection_t* c = client->get();
        auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return viewable;
    }
    // Started, placed by openbox and still since (the program may move it
    // once it knows its frame): where it is.
    ScreenRect waitForPlacedWindow() {
        xcb_window_t id = XCB_WINDOW_NONE;
        std::optional<ScreenRect> last;
        int still = 0;
        const bool placed = poll([&] {
            if (agent->hasExited()) return true;
            id = managedMainWindow();
            auto now = id == XCB_WINDOW_NONE || !placedByWindowManager(id) ? std::nullopt : placeOf(id);
            still = now && now == last ? still + 1 : 0;
            last = now;
            return still >= 10;
        });
        EXPECT_TRUE(placed && last) << "no managed window titled " << localized("AppTitle") << "\n"
                                    << agent->errorOutput();
        program.id = id;
        return last.value_or(ScreenRect{});
    }
};

// The folder browser that a folder trigger's form opens belongs to the main
// window: its dialog, centred over it, and a click on the main window does
// not bury it.
TEST_F(ManagedAppLiveTest, TheFolderFormsBrowserIsADialogKeptOverTheMainWindow) {
    startProgram();
    waitForPlacedWindow();
    if (HasFailure()) return;
    const ScreenRect placed = *placeOf(program.id);
    program.origin = {std::int16_t(placed.x), std::int16_t(placed.y)};
    program.width = placed.width;
    program.height = placed.height;
    buildReplica();
    waitForMainWindow("managed-empty-list");
    if (HasFatalFailure()) return;

    clickBoth(*replica->shortcutListViewController()->addButton());
    auto form = replicaForm();
    ASSERT_TRUE(form) << "the add button showed no form in the replica";
    ASSERT_TRUE(loop_->runUntil([&] { return form->shortcutElement()->itemCount() > 1; }));
    settleReplica();
    waitForMainWindow("managed-new-trigger");
    if (HasFatalFailure()) return;
    choose(form->typeElement(), localized("ShortcutTypeFolder"), "managed-folder-form", 3000);
    if (HasFatalFailure()) return;
    auto folderForm = std::dynamic_pointer_cast<ShortcutConfigureFolderForm>(replicaForm());
    ASSERT_TRUE(folderForm) << "the kind drop-down showed no folder form";

    // Choose Folder… in the program only: the replica has nobody to answer.
    auto& chooseButton = dynamic_cast<FormButton&>(*folderForm->chooseFolderButton());
    clickScreen(onScreen(program, *replicaWindow, centerInWindow(*chooseButton.button())));
    xcb_window_t browser = XCB_WINDOW_NONE;
    ASSERT_TRUE(poll([&] {
        browser = managedWindowTitled("Choose a Folder");
        return browser != XCB_WINDOW_NONE && !property32(browser, "_NET_FRAME_EXTENTS").empty();
    })) << "no folder browser showed\n"
        << agent->errorOutput();
    EXPECT_EQ(property32(browser, "WM_TRANSIENT_FOR"), std::vector<std::uint32_t>{program.id});
    EXPECT_EQ(property32(browser, "_NET_WM_WINDOW_TYPE"),
              std::vector<std::uint32_t>{client->atom("_NET_WM_WINDOW_TYPE_DIALOG")});
    const ScreenRect rect = *placeOf(browser);
    EXPECT_NEAR(rect.x + rect.width / 2.0, placed.x + placed.width / 2.0, 1) << rect << " over " << placed;
    EXPECT_NEAR(rect.y + rect.height / 2.0, placed.y + placed.height / 2.0, 1) << rect << " over " << placed;
    const ScreenRect frame = *frameOf(browser);
    EXPECT_GE(frame.x, 0) << frame;
    EXPECT_GE(frame.y, 0) << frame;
    EXPECT_LE(frame.x + frame.width, ManagedXvfbServer::width) << frame;
    EXPECT_LE(frame.y + frame.height, ManagedXvfbServer::height) << frame;

    // A click into the main window beside the browser (the empty list).
    const xcb_point_t mainWindowAt = originNow(program);
    clickScreen({std::int16_t(mainWindowAt.x + 100), std::int16_t(mainWindowAt.y + 200)});
    // The click has been handled once openbox has activated the window.
    EXPECT_TRUE(poll([&] {
        return property32(client->root(), "_NET_ACTIVE_WINDOW") == std::vector<std::uint32_t>{program.id};
    })) << "the click did not activate the main window";
    if (const char* keep = std::getenv("CADENSOR_SNAPSHOT_DIR"))
        writeScreenshot(client->root(), std::string(keep) + "/managed-folder-browser.png");
    EXPECT_TRUE(stackedAbove(browser, program.id)) << "a click on the main window buried the browser";
    auto status = quitWithSignal();
    ASSERT_TRUE(status.has_value());
}

// The desktop finds the program's process by its window, and a person can
// make the window no smaller than shows the header, a whole trigger row and
// a trigger form's header.
TEST_F(ManagedAppLiveTest, TheMainWindowNamesItsProcessAndAtItsSmallestShowsARowAndTheFormsHeader) {
    CadensorData data;
    data.shortcuts.push_back(SD{.id = "morning",
                                .name = kTriggerName,
                                .shortcutID = std::string(kShortcut) + ".sh",
                                .enabled = true,
                                .type = ShortcutType(SD::App{.event = SD::App::Event::launched,
                                                             .bundleID = kStandIn,
                                                             .name = kStandIn,
                                                             .useAppBundleIDAsInput = false})});
    daemontest::writeDataFile(dataFile, data);
    startProgram();
    waitForPlacedWindow();
    if (HasFailure()) return;

    EXPECT_EQ(property32(program.id, "_NET_WM_PID"), std::vector<std::uint32_t>{std::uint32_t(agent->pid())});
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(propertyText(program.id, "WM_CLIENT_MACHINE"), host);
    const auto hints = property32(program.id, "WM_NORMAL_HINTS");
    ASSERT_GE(hints.size(), 7u);
    ASSERT_TRUE(hints[0] & 16) << "no smallest size (PMinSize)";
    const int leastWidth = int(hints[5]), leastHeight = int(hints[6]);

    // Dragged as small as it goes: the window manager stops at the smallest size.
    const std::uint32_t tiny[] = {100, 100};
    xcb_configure_window(client->get(), program.id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, tiny);
    client->sync();
    ASSERT_TRUE(poll([&] {
        auto rect = placeOf(program.id);
        return rect && rect->width == leastWidth && rect->height == leastHeight;
    })) << describe(placeOf(program.id)) << " instead of " << leastWidth << "x" << leastHeight;
    const ScreenRect placed = *placeOf(program.id);
    program.origin = {std::int16_t(placed.x), std::int16_t(placed.y)};

    // The replica at that size, with the trigger, its form opened from its row.
    buildReplica();
    replicaWindow->setContentSize(CGSize(leastWidth, leastHeight - NSToolbar::titleAreaHeight));
    replicaModel->data = data;
    replicaModel->notifyDataUpdated();
    loop_->advance(1);
    settleReplica();
    auto& list = *replica->shortcutListViewController();
    // Nothing clips the view (but for rounding).
    auto wholeShows = [](const NSView& view) {
        const CGRect shows = view.visibleRect(), whole = view.bounds();
        return shows.width() >= whole.width() - 0.5 && shows.height() >= whole.height() - 0.5;
    };
    NSView* cell = list.tableView()->view(0, int(list.tableData().size()) - 1, true);
    ASSERT_TRUE(cell) << "the replica lists no trigger";
    EXPECT_TRUE(wholeShows(*cell)) << "the row shows only in part";
    clickBoth(*cell);
    auto form = replicaForm();
    ASSERT_TRUE(form) << "the row opened no form in the replica";
    waitForMainWindow("smallest", 3000);
    // The smallest size is one the layout keeps: it grew no wider or higher.
    EXPECT_EQ(placeOf(program.id), placed);
    if (const char* keep = std::getenv("CADENSOR_SNAPSHOT_DIR"))
        writeScreenshot(program.id, std::string(keep) + "/managed-smallest-window.png");
    for (const auto& element : {form->cancelButton(), form->doneButton()}) {
        NSView& button = *dynamic_cast<FormButton&>(*element).button();
        EXPECT_TRUE(wholeShows(button)) << "the form's header shows only in part";
    }
    cell = list.tableView()->view(0, int(list.tableData().size()) - 1, true);
    ASSERT_TRUE(cell);
    EXPECT_TRUE(wholeShows(*cell)) << "the selected row shows only in part";
    auto status = quitWithSignal();
    ASSERT_TRUE(status.has_value());
}

TEST_F(ManagedAppLiveTest, AFirstStartShowsTheWholeWindowOnTheScreen) {
    std::filesystem::remove(dir.file("config/Cadensor/defaults.json"));
    startProgram();
    const ScreenRect window = waitForPlacedWindow();
    if (HasFailure()) return;
    const auto frame = frameOf(program.id);
    ASSERT_TRUE(frame);
    writeScreenshot(client->root(), testOutputFolder() + "oe2e-managed-first-start.png");
    EXPECT_GE(frame->x, 0);
    EXPECT_GE(frame->y, 0);
    EXPECT_LE(frame->x + frame->width, ManagedXvfbServer::width) << "cut off at the right";
    EXPECT_LE(frame->y + frame->height, ManagedXvfbServer::height)
        << "the window's bottom (and the Add Trigger button) is cut off: " << window.y << "+" << window.height;
    auto status = quitWithSignal();
    ASSERT_TRUE(status.has_value());
}

// A start without a display keeps no frame of the window it could not show:
// the next start, with one, opens the window in the middle of the screen.
TEST_F(ManagedAppLiveTest, AStartWithoutADisplaySavesNoFrameAndTheNextCentresTheWindow) {
    const std::string defaults = dir.file("config/Cadensor/defaults.json");
    std::filesystem::remove(defaults);
    environment = programEnvironment("");
    startProgram();
    const std::string said = agent->errorOutputContaining("running as process");
    EXPECT_NE(said.find("need a display"), std::string::npos) << said;
    auto status = quitWithSignal();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << agent->errorOutput();
    EXPECT_EQ(TempDir::read(defaults).find(kMainFrameKey), std::string::npos) << TempDir::read(defaults);

    environment = programEnvironment(display);
    startProgram();
    const ScreenRect window = waitForPlacedWindow();
    if (program.id == XCB_WINDOW_NONE) return;
    EXPECT_NEAR(window.x + window.width / 2.0, ManagedXvfbServer::width / 2.0, 1) << window;
    EXPECT_NEAR(window.y + window.height / 2.0, ManagedXvfbServer::height / 2.0, 1) << window;
    status = quitWithSignal();
    ASSERT_TRUE(status.has_value());
}

TEST_F(ManagedAppLiveTest, EveryRestartBringsTheWindowBackToThePixel) {
    // The saved frame's top edge, from the screen's top: 900 - (120 + 700).
    const ScreenRect saved{int(kFrameX), ManagedXvfbServer::height - int(kFrameY + kFrameHeight), int(kFrameWidth),
                     int(kFrameHeight)};
    for (int start = 1; start <= 4; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        startProgram();
        const ScreenRect window = waitForPlacedWindow();
        if (HasFailure()) return;
        EXPECT_EQ(window, saved);
        auto status = quitWithSignal();
        ASSERT_TRUE(status.has_value());
        EXPECT_NE(TempDir::read(dir.file("config/Cadensor/defaults.json")).find(frameText()), std::string::npos)
            << TempDir::read(dir.file("config/Cadensor/defaults.json"));
    }
}

// A frame saved on a taller screen (its top 100 pixels above this one's):
// the window comes back with openbox's title bar on the screen, where the
// window can be moved by it, and the quit saves that corrected frame.
TEST_F(ManagedAppLiveTest, AFrameSavedOnATallerScreenComesBackWithTheTitleBarOnTheScreen) {
    const std::string defaults = dir.file("config/Cadensor/defaults.json");
    dir.write("config/Cadensor/defaults.json", std::string("{\"") + kMainFrameKey + "\": \"40 300 960 700\"}\n");
    startProgram();
    waitForPlacedWindow();
    if (HasFailure()) return;
    const auto extents = property32(program.id, "_NET_FRAME_EXTENTS");
    ASSERT_EQ(extents.size(), 4u);
    const int top = int(extents[2]);
    ASSERT_GT(top, 0) << "openbox draws a title bar";
    EXPECT_TRUE(poll([&] {
        const auto frame = frameOf(program.id), window = placeOf(program.id);
        return frame && frame->y == 0 && window && window->y == top;
    })) << "openbox's frame at " << describe(frameOf(program.id));
    writeScreenshot(client->root(), testOutputFolder() + "oe2e-managed-frame-from-a-taller-screen.png");
    // The program writes a frame once it has kept still for a moment; the
    // quit writes it again.
    const std::string saved = "40 " + std::to_string(ManagedXvfbServer::height - top - 700) + " 960 700";
    EXPECT_TRUE(poll([&] { return TempDir::read(defaults).find(saved) != std::string::npos; }))
        << TempDir::read(defaults);
    auto status = quitWithSignal();
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(TempDir::read(defaults).find(saved), std::string::npos) << TempDir::read(defaults);
}

}  // namespace
