#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "AppKitTestSupport.h"

// Window frames kept in the user defaults under their autosave name, so the
// next start puts the window where it was, on a screen that is there.

namespace {

class WindowFrameTest : public AppKitTest {
protected:
    // As the defaults keep it.
    static std::string frameString(CGRect frame) {
        auto number = [](CGFloat value) { return std::to_string(long(value)); };
        return number(frame.minX()) + " " + number(frame.minY()) + " " + number(frame.width()) + " " +
               number(frame.height());
    }
    WindowFrameTest() { laptop->setScreenList({NSScreen("Built-in")}); }

    std::string defaultsPath() const { return configHome_.path() + "/Cadensor/defaults.json"; }
    // What the defaults file holds for `name` now; empty when nothing.
    std::string storedFrame(const std::string& name) const {
        if (!std::filesystem::exists(defaultsPath())) return {};
        auto values = nlohmann::json::parse(TempDir::read(defaultsPath()));
        auto it = values.find("NSWindow Frame " + name);
        return it == values.end() ? std::string() : it->get<std::string>();
    }
    // The program starts again: the defaults are read anew from the file.
    static void restart() {
        NSApplication::shared().reset();
        UserDefaults::resetStandard();
    }

    // Frames are kept of windows shown on a screen.
    std::shared_ptr<SimulatedScreens> laptop = std::make_shared<SimulatedScreens>();
    ScopedScreensBackend laptopScope{laptop};
};

TEST_F(WindowFrameTest, AFrameMovedAndResizedComesBackAtTheNextStart) {
    auto window = makeWindow(200, 100);
    ASSERT_TRUE(window->setFrameAutosaveName("Main"));
    window->makeKeyAndOrderFront();
    // A drag: a frame for every pixel, sixty a second. The file is not
    // written while it goes on.
    for (int step = 0; step < 120; ++step) {
        window->setFrame(CGRect(10 + step, 20, 300, 228));
        loop_->advance(1.0 / 60);
    }
    EXPECT_EQ(storedFrame("Main"), "");
    loop_->advance(1);
    EXPECT_EQ(storedFrame("Main"), "129 20 300 228");

    window->setFrame(CGRect(12.5, 40.25, 310, 230));
    loop_->advance(1);
    EXPECT_EQ(storedFrame("Main"), "12.5 40.25 310 230");
    window.reset();

    restart();
    auto again = makeWindow(50, 50);
    ASSERT_TRUE(again->setFrameAutosaveName("Main"));
    EXPECT_EQ(again->frame(), CGRect(12.5, 40.25, 310, 230));
    EXPECT_EQ(again->contentView()->frame().size, CGSize(310, 230 - NSWindow::titleBarHeight));
}

// Closing the window or quitting does not wait for the frame to keep still.
TEST_F(WindowFrameTest, ClosingAndQuittingWriteAFrameAtOnce) {
    auto window = makeWindow(200, 100);
    ASSERT_TRUE(window->setFrameAutosaveName("Main"));
    window->makeKeyAndOrderFront();
    window->setFrame(CGRect(30, 40, 300, 200));
    window->close();
    EXPECT_EQ(storedFrame("Main"), "30 40 300 200");

    window->setFrame(CGRect(50, 60, 300, 200));
    NSApplication::shared().setTerminationHandler([] {});
    NSApplication::shared().terminate();
    EXPECT_EQ(storedFrame("Main"), "50 60 300 200");

    NSWindow::removeFrameUsingName("Main");
    EXPECT_EQ(storedFrame("Main"), "");
    restart();
    EXPECT_FALSE(makeWindow()->setFrameUsingName("Main"));
}

// A start without a display: the window is shown where no screen is, and
// its first frame is no place the next start should take.
TEST_F(WindowFrameTest, AWindowNeverOnAScreenSavesNoFrame) {
    laptop->setScreenList({});
    auto window = makeWindow(200, 100);
    ASSERT_TRUE(window->setFrameAutosaveName("Main"));
    window->makeKeyAndOrderFront();
    window->setFrame(CGRect(0, 0, 200, 128));
    loop_->advance(2);
    NSApplication::shared().setTerminationHandler([] {});
    NSApplication::shared().terminate();
    EXPECT_EQ(storedFrame("Main"), "");

    // Shown again once there is a screen: its frame from then on.
    laptop->setScreenList({NSScreen("Built-in")});
    window->makeKeyAndOrderFront();
    window->close();
    EXPECT_EQ(storedFrame("Main"), "0 0 200 128");
}

// A main screen with a panel along its top and a larger second monitor to
// its right; y grows upwards.
TEST_F(WindowFrameTest, ARestoredFrameIsKeptOnAVisibleScreen) {
    auto screens = std::make_shared<SimulatedScreens>();
    screens->setScreenList({NSScreen("Built-in", CGRect(0, 0, 1440, 900), CGRect(0, 0, 1440, 875)),
                            NSScreen("Monitor", CGRect(1440, 0, 1920, 1080))});
    ScopedScreensBackend scope(screens);
    struct Case {
        const char* what;
        const char* stored;
        CGRect frame;
    };
    const Case cases[] = {
        {"on the main screen", "100 100 400 300", CGRect(100, 100, 400, 300)},
        {"under the panel", "100 700 400 300", CGRect(100, 575, 400, 300)},
        {"on no screen", "5000 -3000 400 300", CGRect(1040, 0, 400, 300)},
        {"larger than the screen it is mostly on", "-100 -100 2000 1200", CGRect(0, 0, 1440, 875)},
        {"on the second monitor, past its top", "2000 500 800 700", CGRect(2000, 380, 800, 700)},
        {"mostly on the second monitor", "1300 100 400 300", CGRect(1440, 100, 400, 300)},
    };
    auto window = makeWindow();
    for (const auto& c : cases) {
        UserDefaults::standard().set(c.stored, "NSWindow Frame Main");
        ASSERT_TRUE(window->setFrameUsingName("Main")) << c.what;
        EXPECT_EQ(window->frame(), c.frame) << c.what;
    }

    // Without known screens the frame is taken as it was saved.
    screens->setScreenList({});
    UserDefaults::standard().set("5000 -3000 400 300", "NSWindow Frame Main");
    ASSERT_TRUE(window->setFrameUsingName("Main"));
    EXPECT_EQ(window->frame(), CGRect(5000, -3000, 400, 300));
}

// A window left mostly outside the screens (its monitor was unplugged) comes
// wholly onto the nearest one: when the screens change, and when it is shown
// after they changed unannounced (while the machine slept).
TEST_F(WindowFrameTest, AWindowMostlyOffTheScreensComesWhollyOntoTheNearestOne) {
    auto screens = std::make_shared<SimulatedScreens>();
    ScopedScreensBackend scope(screens);
    const std::vector<NSScreen> both{NSScreen("Built-in", CGRect(0, 0, 1440, 900), std::nullopt, 1),
                                     NSScreen("Monitor", CGRect(1440, 0, 1920, 1080), std::nullopt, 2)};
    struct Case {
        const char* what;
        CGRect frame;
        CGRect after;
    };
    const Case cases[] = {
        {"a tenth on the built-in screen", CGRect(1340, 100, 1000, 300), CGRect(440, 100, 1000, 300)},
        {"all on the monitor, larger than the built-in screen", CGRect(2000, 50, 1600, 1000),
         CGRect(0, 0, 1440, 900)},
        {"half on the built-in screen", CGRect(1140, 100, 600, 300), CGRect(1140, 100, 600, 300)},
    };
    auto window = makeWindow();
    for (const auto& c : cases) {
        for (const bool announced : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (announced ? ", announced" : ", shown after"));
            screens->setScreenList(both);
            window->setFrame(c.frame);
            window->makeKeyAndOrderFront();
            ASSERT_EQ(window->frame(), c.frame) << "moved while its monitor was there";
            if (announced) {
                screens->setScreenList({both[0]});
            } else {
                window->orderOut();
                screens->setScreensQuietly({"Built-in"});
                EXPECT_EQ(window->frame(), c.frame) << "a hidden window moved";
                window->makeKeyAndOrderFront();
            }
            EXPECT_EQ(window->frame(), c.after);
        }
    }
    window->orderOut();
}

// A window manager frames the window with a title bar of 20 and borders of
// 1 (5 below). A frame restored before the presenter learnt that is kept on
// its screen again once it does, the decoration included, whatever the
// window manager reported while it placed the window; the corrected frame is
// what is saved. Frames kept on a screen later keep the decoration on it too.
TEST_F(WindowFrameTest, TheWindowManagersDecorationIsKeptOnTheScreen) {
    const NSEdgeInsets decoration{20, 1, 5, 1};
    struct Case {
        const char* what;
        const char* stored;
        CGRect shown;
        // None: left where the window manager put it.
        std::optional<CGRect> kept;
    };
    const Case cases[] = {
        {"saved on a taller screen, past the top", "100 300 400 700", CGRect(100, 200, 400, 700),
         CGRect(100, 180, 400, 700)},
        {"at the left edge", "0 100 400 300", CGRect(0, 100, 400, 300), CGRect(1, 100, 400, 300)},
        {"higher than the screen with its decoration", "100 0 400 900", CGRect(100, 0, 400, 900),
         CGRect(100, 5, 400, 875)},
        {"well inside", "100 100 400 300", CGRect(100, 100, 400, 300), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UserDefaults::standard().set(c.stored, "NSWindow Frame Framed");
        auto window = makeWindow();
        ASSERT_TRUE(window->setFrameAutosaveName("Framed"));
        window->makeKeyAndOrderFront();
        EXPECT_EQ(window->frame(), c.shown) << "kept on the screen without the decoration, still unknown";
        // The window manager reports a place on its way, then its extents.
        const CGRect placing(1, 180, c.shown.width(), c.shown.height());
        window->setFrame(placing);
        window->setDecorationInsets(decoration);
        EXPECT_EQ(window->frame(), c.kept.value_or(placing));
        window->close();
        EXPECT_EQ(storedFrame("Framed"), frameString(window->frame()));
        // Once is all: the user may move it where the decoration sticks out.
        window->makeKeyAndOrderFront();
        window->setFrame(CGRect(-50, 100, 400, 300));
        window->setDecorationInsets(decoration);
        EXPECT_EQ(window->frame(), CGRect(-50, 100, 400, 300));
        window->setFrameAutosaveName("");
        window->orderOut();
        NSWindow::removeFrameUsingName("Framed");
    }
    // What is no decoration changes nothing.
    auto window = makeWindow();
    window->makeKeyAndOrderFront();
    window->setDecorationInsets(decoration);
    for (const NSEdgeInsets bad : {NSEdgeInsets{-1, 0, 0, 0}, NSEdgeInsets{std::nan(""), 0, 0, 0},
                                   NSEdgeInsets{0, std::numeric_limits<CGFloat>::infinity(), 0, 0}}) {
        window->setDecorationInsets(bad);
        EXPECT_EQ(window->decorationInsets(), decoration);
    }
    // A window moved onto a monitor when another goes keeps it on it.
    laptop->setScreenList({NSScreen("Built-in"), NSScreen("Monitor", CGRect(1440, 0, 1920, 1080))});
    window->setFrame(CGRect(1400, 100, 400, 300));
    laptop->setScreenList({NSScreen("Built-in")});
    EXPECT_EQ(window->frame(), CGRect(1039, 100, 400, 300));
    window->orderOut();
}

TEST_F(WindowFrameTest, AStoredValueThatIsNoFrameIsIgnored) {
    auto window = makeWindow(200, 100);
    const CGRect before = window->frame();
    const nlohmann::json values[] = {
        "", "1 2 3", "1 2 3 4 5", "a b c d", "1,2,3,4", "1 2 3 4x", "nan 0 10 10", "inf 0 10 10", "0 0 -5 10",
        "1e400 0 10 10", "1e300 0 10 10", 42, nlohmann::json::array({1, 2, 3, 4}),
    };
    for (const auto& value : values) {
        UserDefaults::standard().set(value, "NSWindow Frame Main");
        EXPECT_FALSE(window->setFrameUsingName("Main")) << value.dump();
        EXPECT_EQ(window->frame(), before) << value.dump();
    }
    // Setting the name then keeps the window's own frame, and saves it
    // (once it has been on a screen).
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(window->setFrameAutosaveName("Main"));
    EXPECT_EQ(window->frame(), before);
    loop_->advance(1);
    EXPECT_EQ(storedFrame("Main"), "100 100 200 128");
}

}  // namespace
