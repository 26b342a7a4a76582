// Windows under a real window manager (openbox on a 1440x900 Xvfb): where
// they come back, what showing them again does, and how panels sit over
// their window.
#include <signal.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FolderBrowserPanel.h"
#include "FormColorPicker.h"
#include "LiveWindowSupport.h"
#include "NSAlert.h"
#include "NSColorPanel.h"
#include "NSColorWell.h"
#include "NSModalResponder.h"
#include "NSScreen.h"
#include "NSToolbar.h"
#include "TempDir.h"
#include "UserDefaults.h"
#include "XRandRScreens.h"

namespace {

// ICCCM's WM_STATE values.
constexpr std::uint32_t kNormalState = 1, kIconicState = 3;

class ManagedWindowTest : public LiveWindowTest {
protected:
    ManagedWindowTest() : LiveWindowTest(Desktop::openbox) {}

    void SetUp() override {
        LiveWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string error;
        auto screens = XRandRScreens::attach(connection, &error);
        ASSERT_TRUE(screens) << error;
        screensScope = std::make_unique<ScopedScreensBackend>(screens);
        ASSERT_TRUE(waitFor([] { return !NSScreen::screens().empty(); }));
    }

    // A window as the application's main window is: titled, resizable,
    // with a toolbar, its frame kept under a name.
    std::shared_ptr<NSWindow> mainLikeWindow(CGRect frame) {
        using Style = NSWindow::StyleMask;
        auto window = std::make_shared<NSWindow>(CGRect(0, 0, 500, 300),
                                                 Style::titled | Style::closable | Style::miniaturizable |
                                                     Style::resizable);
        window->setTitle("Main");
        window->setToolbar(toolbar);
        window->setFrame(frame);
        window->setFrameAutosaveName("ManagedMain");
        return window;
    }

    std::uint32_t wmState(xcb_window_t window) {
        auto values = property32(window, "WM_STATE");
        return values.empty() ? 0 : values.front();
    }
    xcb_window_t activeWindow() {
        auto values = property32(client->root(), "_NET_ACTIVE_WINDOW");
        return values.empty() ? xcb_window_t(XCB_WINDOW_NONE) : values.front();
    }

    xcb_window_t inputFocus() {
        xcb_connection_t* c = client->get();
        auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        const xcb_window_t focus = reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
        std::free(reply);
        return focus;
    }

    // Shown and managed: mapped, in the normal state, framed.
    testing::AssertionResult waitUntilManaged(NSWindow& window) {
        const bool managed = waitFor([&] {
            const xcb_window_t id = presenter->xWindow(window);
            return id != XCB_WINDOW_NONE && wmState(id) == kNormalState &&
                   !property32(id, "_NET_FRAME_EXTENTS").empty();
        });
        if (managed) return testing::AssertionSuccess();
        const xcb_window_t id = presenter->xWindow(window);
        return testing::AssertionFailure() << "window " << id << " in state " << wmState(id) << " with "
                                           << property32(id, "_NET_FRAME_EXTENTS").size() << " frame extents";
    }

    // Another application's window, managed and given the focus.
    xcb_window_t otherApplicationWindow(ScreenRect at) {
        xcb_window_t other = client->createWindow("other", "Other", 4711);
        const std::uint32_t geometry[] = {std::uint32_t(at.x), std::uint32_t(at.y), std::uint32_t(at.width),
                                          std::uint32_t(at.height)};
        xcb_configure_window(client->get(), other,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             geometry);
        client->sync();
        return other;
    }

    // What a pager or the user's iconify button asks (ICCCM 4.1.4).
    void iconify(xcb_window_t window) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = client->atom("WM_CHANGE_STATE");
        message.data.data32[0] = kIconicState;
        xcb_send_event(client->get(), 0, client->root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        client->sync();
    }

    std::shared_ptr<NSToolbar> toolbar = std::make_shared<NSToolbar>();
    std::unique_ptr<ScopedScreensBackend> screensScope;
};

TEST_F(ManagedWindowTest, ShowingTheWindowAgainKeepsItsPlaceAndSizeToThePixel) {
    auto window = mainLikeWindow(CGRect(200, 150, 640, 480));
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilManaged(*window));
    // The frame asked for is where the window shows: its top edge 900 -
    // (150 + 480) from the screen's top, its size the frame's.
    const ScreenRect expected{200, 900 - 630, 640, 480};
    EXPECT_TRUE(waitFor([&] { return placeOf(presenter->xWindow(*window)) == expected; }))
        << describe(placeOf(presenter->xWindow(*window))) << " instead of " << expected;

    for (int cycle = 1; cycle <= 10; ++cycle) {
        window->performClose();
        ASSERT_TRUE(waitFor([&] { return presenter->xWindow(*window) == XCB_WINDOW_NONE; }));
        window->makeKeyAndOrderFront();
        ASSERT_TRUE(waitUntilManaged(*window)) << "cycle " << cycle;
        EXPECT_TRUE(waitFor([&] { return placeOf(presenter->xWindow(*window)) == expected; }))
            << "cycle " << cycle << ": " << describe(placeOf(presenter->xWindow(*window))) << " instead of "
            << expected;
        EXPECT_EQ(window->frame(), CGRect(200, 150, 640, 480)) << "cycle " << cycle;
    }
    // What the next start restores is the window's own frame.
    window->close();
    EXPECT_EQ(UserDefaults::standard().stringForKey("NSWindow Frame ManagedMain"),
              std::optional<std::string>("200 150 640 480"));
}

TEST_F(ManagedWindowTest, ShowingAWindowDeiconifiesRaisesAndFocusesIt) {
    struct Case {
        const char* name;
        // Puts the shown window out of the user's way.
        std::function<void(xcb_window_t)> hide;
    };
    const std::vector<Case> cases{
        {"iconified",
         [this](xcb_window_t id) {
             iconify(id);
             ASSERT_TRUE(waitFor([&] { return wmState(id) == kIconicState; }));
         }},
        {"behind another application's focused window",
         [this](xcb_window_t) {
             const xcb_window_t other = otherApplicationWindow({100, 100, 900, 700});
             ASSERT_TRUE(waitFor([&] { return activeWindow() == other; })) << "not focused";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = mainLikeWindow(CGRect(300, 200, 500, 400));
        window->makeKeyAndOrderFront();
        ASSERT_TRUE(waitUntilManaged(*window));
        const xcb_window_t id = presenter->xWindow(*window);
        c.hide(id);
        if (HasFatalFailure()) return;

        // The status menu's show item, a second start: the same call.
        window->makeKeyAndOrderFront();
        EXPECT_TRUE(waitFor([&] { return wmState(id) == kNormalState; })) << "still iconic";
        EXPECT_TRUE(waitFor([&] { return activeWindow() == id; })) << "not activated";
        EXPECT_TRUE(waitFor([&] { return inputFocus() == id; })) << "no keyboard focus";
        window->close();
        window->setFrameAutosaveName("");
    }
}

struct Presses {
    int count = 0;
    void clicked(NSButton*) { ++count; }
};

// openbox holds a press on a window in its grab until it has focused the
// window; a window manager held up (a busy machine) passes it on late. The
// live tests' click waits for it: once it returns, the window has the
// press, and a turn of the loop takes it.
TEST_F(ManagedWindowTest, AClickReachesTheWindowBeforeTheTestGoesOnWhenTheWindowManagerIsLate) {
    auto window = std::make_shared<NSWindow>(CGRect(200, 300, 300, 120));
    auto button = std::make_shared<NSButton>(CGRect(20, 40, 120, 30));
    button->setTitle("Press");
    window->contentView()->addSubview(button);
    auto clicks = std::make_shared<Presses>();
    button->setAction(clicks, &Presses::clicked);
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilManaged(*window));
    ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("click " + std::to_string(round));
        const pid_t windowManager = ManagedXvfbServer::shared()->windowManagerProcess();
        ASSERT_EQ(::kill(windowManager, SIGSTOP), 0);
        // Let go again a moment later, whatever the click does meanwhile.
        std::thread resume([windowManager] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(windowManager, SIGCONT);
        });
        clickView(*button);
        resume.join();
        connection->sync();
        loop_->runPending();
        EXPECT_EQ(clicks->count, round) << "the test went on before the window had the click";
        ASSERT_TRUE(waitFor([&] { return clicks->count == round; })) << "the click was lost";
    }
}

TEST_F(ManagedWindowTest, AWindowAnotherClientDestroyedIsMadeAgainOnTheNextShow) {
    auto window = mainLikeWindow(CGRect(300, 200, 500, 400));
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilManaged(*window));
    const xcb_window_t gone = presenter->xWindow(*window);
    xcb_destroy_window(client->get(), gone);
    client->sync();
    ASSERT_TRUE(waitFor([&] { return presenter->xWindow(*window) != gone; })) << "the presenter kept a dead window";

    window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilManaged(*window)) << "nothing shows";
    EXPECT_NE(presenter->xWindow(*window), gone);
    EXPECT_TRUE(waitFor([&] { return differingPixels(*window) == 0; })) << "the new window is not drawn";
}

// Two monitors side by side, the window on the right one; the right one is
// unplugged: the window, 90 % off the monitor left, comes wholly onto it,
// the window manager's frame included. The server may announce a new
// configuration, or say only that its root window was configured (a monitor
// that a client took away).
TEST_F(ManagedWindowTest, AWindowLeftMostlyOffTheMonitorsComesWhollyOntoTheNearestOne) {
    ManagedXvfbServer* server = ManagedXvfbServer::shared();
    ASSERT_TRUE(server);
    struct Restore {
        ManagedXvfbServer* server;
        ~Restore() {
            server->xrandr({"--delmonitor", "Right"});
            server->xrandr({"--delmonitor", "Left"});
        }
    } restore{server};
    struct Case {
        const char* name;
        // After the right monitor went.
        std::function<void()> announce;
    };
    const std::vector<Case> cases{
        {"a new configuration announced (a mode of the same size, which openbox ignores)",
         [&] {
             server->xrandr({"--newmode", "same-size", "88.75", "1440", "1488", "1520", "1600", "900", "903", "909",
                             "926", "+hsync", "-vsync"});
             server->xrandr({"--addmode", "screen", "same-size"});
             ASSERT_EQ(server->xrandr({"--output", "screen", "--mode", "same-size"}), 0);
         }},
        {"only the root window configured", [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(server->xrandr({"--setmonitor", "Left", "720/190x900/240+0+0", "screen"}), 0);
        ASSERT_EQ(server->xrandr({"--setmonitor", "Right", "720/190x900/240+720+0", "none"}), 0);
        ASSERT_TRUE(waitFor([] { return NSScreen::screens().size() == 2; }));

        // 60 of its 600 points on the left monitor.
        auto window = mainLikeWindow(CGRect(660, 200, 600, 400));
        window->makeKeyAndOrderFront();
        ASSERT_TRUE(waitUntilManaged(*window));
        const xcb_window_t id = presenter->xWindow(*window);
        ASSERT_TRUE(waitFor([&] { return placeOf(id) && placeOf(id)->x == 660; })) << describe(placeOf(id));

        ASSERT_EQ(server->xrandr({"--delmonitor", "Right"}), 0);
        c.announce();
        if (HasFatalFailure()) return;
        EXPECT_TRUE(waitFor([&] {
            auto frame = frameOf(id);
            return frame && frame->x >= 0 && frame->x + frame->width <= 720;
        })) << describe(frameOf(id)) << ": not on the monitor left (0-720)";
        EXPECT_EQ(window->frame().size, CGSize(600, 400)) << "it fitted and kept its size";
        window->close();
        window->setFrameAutosaveName("");
        NSWindow::removeFrameUsingName("ManagedMain");
        server->xrandr({"--delmonitor", "Left"});
    }
}

// A screen change that fails half-way (its output off, the screen not made
// smaller) leaves RandR with no monitor; the screen is then made smaller
// and lower. The root window stands for the screen: the window, 90 % off
// it and below its lower edge, comes wholly onto it. The screen back at its size, the window stays where it is.
TEST_F(ManagedWindowTest, WithNoMonitorTheRootWindowIsTheScreenAWindowIsKeptOn) {
    ManagedXvfbServer* server = ManagedXvfbServer::shared();
    ASSERT_TRUE(server);
    const std::string whole =
        std::to_string(ManagedXvfbServer::width) + "x" + std::to_string(ManagedXvfbServer::height);
    struct Restore {
        ManagedXvfbServer* server;
        std::string whole;
        ~Restore() {
            server->xrandr({"--fb", whole});
            server->xrandr({"--output", "screen", "--mode", whole});
        }
    } restore{server, whole};

    auto window = mainLikeWindow(CGRect(660, 200, 600, 400));
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilManaged(*window));
    const xcb_window_t id = presenter->xWindow(*window);
    ASSERT_TRUE(waitFor([&] { return placeOf(id) && placeOf(id)->x == 660; })) << describe(placeOf(id));

    // xrandr reports the failed resize; the output is off all the same.
    server->xrandr({"--output", "screen", "--off"});
    ASSERT_EQ(server->xrandr({"--fb", "720x600"}), 0);
    EXPECT_TRUE(waitFor([&] {
        auto frame = frameOf(id);
        return frame && frame->x >= 0 && frame->x + frame->width <= 720 && frame->y >= 0 &&
               frame->y + frame->height <= 600;
    })) << describe(frameOf(id)) << ": not on the screen (720x600)";
    EXPECT_EQ(window->frame().size, CGSize(600, 400)) << "it fitted and kept its size";
    const auto screens = NSScreen::screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].localizedName(), "screen") << "named by its output";
    EXPECT_EQ(screens[0].frame().size, CGSize(720, 600));
    writeScreenshot(client->root(), testOutputFolder() + "managed-no-monitor-smaller-screen.png");

    const auto kept = frameOf(id);
    ASSERT_EQ(server->xrandr({"--fb", whole}), 0);
    ASSERT_EQ(server->xrandr({"--output", "screen", "--mode", whole}), 0);
    ASSERT_TRUE(waitFor([] { return NSScreen::screens().size() == 1 && NSScreen::screens()[0].frame().width() == 1440; }));
    takeInput();
    EXPECT_EQ(frameOf(id), kept) << "the window moved when the screen came back";
    window->close();
    window->setFrameAutosaveName("");
    NSWindow::removeFrameUsingName("ManagedMain");
}

// A frame saved on a taller screen, its top above this one's: restored, the
// window comes with the window manager's title bar on the screen, where it
// can be moved by it, and that corrected frame is what is saved again.
TEST_F(ManagedWindowTest, ARestoredFrameKeepsTheWindowManagersTitleBarOnTheScreen) {
    const std::string name = "ManagedTaller";
    UserDefaults::standard().set("200 250 800 700", "NSWindow Frame " + name);
    auto window = mainLikeWindow(CGRect(100, 100, 500, 300));
    window->setFrameAutosaveName(name);
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilManaged(*window));
    const xcb_window_t id = presenter->xWindow(*window);
    const auto extents = property32(id, "_NET_FRAME_EXTENTS");
    ASSERT_EQ(extents.size(), 4u);
    const int top = int(extents[2]);
    ASSERT_GT(top, 0) << "openbox draws a title bar";
    // Where the window is now, and where the window itself says it is.
    const CGRect corrected(200, ManagedXvfbServer::height - top - 700, 800, 700);
    EXPECT_TRUE(waitFor([&] {
        auto frame = frameOf(id);
        return frame && frame->y == 0 && placeOf(id) && placeOf(id)->y == top && window->frame() == corrected;
    })) << "the window manager's frame at " << describe(frameOf(id)) << ", the window at " << describe(placeOf(id));
    writeScreenshot(client->root(), testOutputFolder() + "managed-restored-frame-title-bar.png");
    window->close();
    EXPECT_EQ(UserDefaults::standard().stringForKey("NSWindow Frame " + name),
              std::optional<std::string>("200 " + std::to_string(int(corrected.minY())) + " 800 700"));
    window->setFrameAutosaveName("");
    NSWindow::removeFrameUsingName(name);
}

TEST_F(ManagedWindowTest, PanelsAreDialogsOfTheirWindowCentredOverItAndOnTheScreen) {
    auto answers = std::make_shared<RecordingModalResponder>();
    ScopedModalResponder modal(answers);
    TempDir folder;
    auto well = std::make_shared<NSColorWell>(CGRect(20, 20, 44, 23));
    auto alert = std::make_shared<NSAlert>();
    alert->setMessageText("Delete the trigger?");
    alert->addButton("Delete");
    alert->addButton("Cancel");
    std::shared_ptr<FolderBrowserPanel> browser;
    auto picker = FormBase::make<FormColorPicker>();

    struct Case {
        const char* name;
        // Opens the panel over `window`; the panel's window.
        std::function<NSWindow*(const std::shared_ptr<NSWindow>& window)> open;
    };
    const std::vector<Case> cases{
        {"folder browser",
         [&](const std::shared_ptr<NSWindow>& window) {
             browser = FolderBrowserPanel::show(folder.path(), "Choose", [](const auto&) {}, window);
             return static_cast<NSWindow*>(browser.get());
         }},
        {"alert", [&](const std::shared_ptr<NSWindow>& window) {
             alert->beginSheetModal(window, [](NSModalResponse) {});
             return alert->window().get();
         }},
        {"colour panel", [&](const std::shared_ptr<NSWindow>& window) {
             window->contentView()->addSubview(well);
             well->performClick(nullptr);
             return static_cast<NSWindow*>(&NSColorPanel::shared());
         }},
        {"colour picker of a form, its custom swatch clicked", [&](const std::shared_ptr<NSWindow>& window) {
             auto view = picker->view();
             view->setTranslatesAutoresizingMaskIntoConstraints(false);
             auto content = window->contentView();
             content->addSubview(view);
             NSLayoutConstraint::activate({view->leftAnchor().constraintEqualTo(content->leftAnchor(), 100),
                                           view->topAnchor().constraintEqualTo(content->topAnchor(), 20)});
             if (!waitUntilShown(*window)) return static_cast<NSWindow*>(nullptr);
             clickView(*picker->customColorButton());
             waitFor([] { return NSColorPanel::shared().isVisible(); });
             return static_cast<NSWindow*>(&NSColorPanel::shared());
         }},
    };
    // Near the screen's bottom left corner, where a panel placed by its
    // own frame would show.
    auto window = mainLikeWindow(CGRect(60, 40, 700, 420));
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilManaged(*window));
    const xcb_window_t owner = presenter->xWindow(*window);
    const ScreenRect ownerRect = *placeOf(owner);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NSWindow* panel = c.open(window);
        ASSERT_TRUE(panel);
        ASSERT_TRUE(waitUntilManaged(*panel));
        const xcb_window_t id = presenter->xWindow(*panel);
        EXPECT_EQ(property32(id, "WM_TRANSIENT_FOR"), std::vector<std::uint32_t>{owner});
        EXPECT_EQ(property32(id, "_NET_WM_WINDOW_TYPE"),
                  std::vector<std::uint32_t>{client->atom("_NET_WM_WINDOW_TYPE_DIALOG")});
        const ScreenRect rect = *placeOf(id);
        EXPECT_NEAR(rect.x + rect.width / 2.0, ownerRect.x + ownerRect.width / 2.0, 1) << rect;
        EXPECT_NEAR(rect.y + rect.height / 2.0, ownerRect.y + ownerRect.height / 2.0, 1) << rect;
        const ScreenRect frame = *frameOf(id);
        EXPECT_GE(frame.x, 0) << frame;
        EXPECT_GE(frame.y, 0) << frame;
        EXPECT_LE(frame.x + frame.width, ManagedXvfbServer::width) << frame;
        EXPECT_LE(frame.y + frame.height, ManagedXvfbServer::height) << frame;
        EXPECT_TRUE(waitFor([&] { return differingPixels(*panel) == 0; })) << "the panel is not drawn";
        if (std::string(c.name) == "alert")
            writeScreenshot(client->root(), testOutputFolder() + "managed-alert-over-window.png");
        panel->orderOut();
    }
    EXPECT_EQ(answers->pendingCount(), 1u) << "the alert still waits for its answer";
}

}  // namespace
