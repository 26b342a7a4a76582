#include <string>
#include <vector>

#include "AppKitTestSupport.h"

// The application is active while one of its windows has the focus; the
// delegate hears each change once, and a second start asks it to reopen.

namespace {

class ActivationRecorder : public NSApplicationDelegate {
public:
    void applicationDidBecomeActive(NSApplication&) override { heard.push_back("active"); }
    void applicationDidResignActive(NSApplication&) override { heard.push_back("resigned"); }
    bool applicationShouldHandleReopen(NSApplication&, bool hasVisibleWindows) override {
        heard.push_back(hasVisibleWindows ? "reopen with windows" : "reopen without windows");
        return true;
    }
    std::vector<std::string> heard;
};

using Activations = std::vector<std::string>;

class ActivationTest : public AppKitTest {
protected:
    ActivationTest() { NSApplication::shared().setDelegate(delegate); }

    // What the delegate heard since the last call.
    Activations heard() { return std::exchange(delegate->heard, {}); }

    NSApplication& app = NSApplication::shared();
    std::shared_ptr<ActivationRecorder> delegate = std::make_shared<ActivationRecorder>();
};

TEST_F(ActivationTest, FocusMovingBetweenItsOwnWindowsKeepsTheApplicationActive) {
    auto main = makeWindow();
    auto other = makeWindow();
    main->makeKeyAndOrderFront();
    other->orderFront();
    EXPECT_TRUE(app.isActive());
    EXPECT_EQ(heard(), Activations{"active"});

    // The display's focus leaves one window, then comes to the other.
    main->resignKey();
    other->makeKey();
    loop_->runPending();
    EXPECT_TRUE(app.isActive());
    // And a window that loses the focus and gets it back before the loop turns.
    other->resignKey();
    other->makeKey();
    loop_->runPending();
    EXPECT_TRUE(app.isActive());
    EXPECT_EQ(heard(), Activations{});
}

TEST_F(ActivationTest, TheLastWindowLosingTheFocusResignsOnceOnTheNextTurn) {
    auto window = makeWindow();
    window->makeKeyAndOrderFront();
    heard();
    window->resignKey();
    EXPECT_TRUE(app.isActive()) << "decided on the next turn of the loop";
    EXPECT_EQ(heard(), Activations{});
    loop_->runPending();
    EXPECT_FALSE(app.isActive());
    EXPECT_EQ(heard(), Activations{"resigned"});
    window->resignKey();
    loop_->runPending();
    EXPECT_EQ(heard(), Activations{});

    window->makeKey();
    window->makeKey();
    loop_->runPending();
    EXPECT_EQ(heard(), Activations{"active"});

    // Its window closing or going away takes the focus with it.
    window->close();
    loop_->runPending();
    EXPECT_EQ(heard(), Activations{"resigned"});
    window->makeKeyAndOrderFront();
    window.reset();
    loop_->runPending();
    EXPECT_EQ(heard(), (Activations{"active", "resigned"}));
    EXPECT_FALSE(app.isActive());
}

// A menu window never takes the key: opening and closing one changes nothing.
TEST_F(ActivationTest, AMenuOpeningKeepsTheApplicationActive) {
    auto window = makeWindow();
    window->makeKeyAndOrderFront();
    heard();
    auto menu = std::make_shared<NSMenu>("Menu");
    menu->addItem("One", [](NSMenuItem*) {}, "");
    ASSERT_TRUE(menu->popUp(nullptr, CGPoint(10, 190), window->contentView().get()));
    loop_->runPending();
    menu->cancelTracking();
    loop_->runPending();
    EXPECT_TRUE(app.isActive());
    EXPECT_EQ(heard(), Activations{});
}

TEST_F(ActivationTest, ActivatingTellsTheDelegateOnlyWhenItWasNotActive) {
    app.activate(true);
    app.activate(true);
    EXPECT_TRUE(app.isActive());
    auto window = makeWindow();
    window->makeKeyAndOrderFront();
    EXPECT_EQ(heard(), Activations{"active"});
    // Without a key window it does not stay active past the next loss of one.
    window->resignKey();
    loop_->runPending();
    app.activate(false);
    EXPECT_EQ(heard(), (Activations{"resigned", "active"}));
}

TEST_F(ActivationTest, ReopenAsksTheDelegateWhetherAWindowIsVisible) {
    auto window = makeWindow();
    app.reopen();
    window->orderFront();
    app.reopen();
    window->orderOut();
    app.reopen();
    EXPECT_EQ(heard(), (Activations{"reopen without windows", "reopen with windows", "reopen without windows"}));

    // Without a delegate nobody is asked, and the defaults answer as the platform's.
    app.setDelegate({});
    app.reopen();
    NSApplicationDelegate plain;
    EXPECT_TRUE(plain.applicationShouldHandleReopen(app, false));
    EXPECT_FALSE(plain.applicationSupportsSecureRestorableState(app));
}

TEST_F(ActivationTest, TheActivationPolicyIsKeptUntilReset) {
    EXPECT_EQ(app.activationPolicy(), NSApplication::ActivationPolicy::regular);
    EXPECT_TRUE(app.setActivationPolicy(NSApplication::ActivationPolicy::accessory));
    EXPECT_EQ(app.activationPolicy(), NSApplication::ActivationPolicy::accessory);
    app.reset();
    EXPECT_EQ(app.activationPolicy(), NSApplication::ActivationPolicy::regular);
}

}  // namespace
