#include <string>
#include <vector>

#include "LiveWindowSupport.h"

// The application becoming active and inactive as the display's focus
// comes to its windows and goes to another program's.

namespace {

class LiveActivationTest : public LiveWindowTest {
protected:
    void focus(xcb_window_t id) {
        xcb_set_input_focus(client->get(), XCB_INPUT_FOCUS_NONE, id, XCB_CURRENT_TIME);
        client->sync();
    }
};

class ActivationRecorder : public NSApplicationDelegate {
public:
    void applicationDidBecomeActive(NSApplication&) override { heard.push_back("active"); }
    void applicationDidResignActive(NSApplication&) override { heard.push_back("resigned"); }
    std::vector<std::string> heard;
};

TEST_F(LiveActivationTest, TheFocusGoingToAnotherProgramResignsAndComingBackActivates) {
    auto delegate = std::make_shared<ActivationRecorder>();
    NSApplication::shared().setDelegate(delegate);
    auto first = makeWindow(300, 200);
    auto second = std::make_shared<NSWindow>(CGRect(500, 100, 300, 200));
    first->orderFront();
    second->orderFront();
    ASSERT_TRUE(waitUntilShown(*first));
    ASSERT_TRUE(waitUntilShown(*second));
    using Heard = std::vector<std::string>;

    focus(presenter->xWindow(*first));
    ASSERT_TRUE(waitFor([&] { return first->isKeyWindow(); }));
    EXPECT_EQ(delegate->heard, Heard{"active"});

    // From one of its windows to the other: still active.
    focus(presenter->xWindow(*second));
    ASSERT_TRUE(waitFor([&] { return second->isKeyWindow(); }));
    loop_->runPending();
    EXPECT_TRUE(NSApplication::shared().isActive());
    EXPECT_EQ(delegate->heard, Heard{"active"});

    // Another program's window takes the focus.
    const xcb_window_t other = client->createWindow("other", "Other", 0);
    focus(other);
    ASSERT_TRUE(waitFor([&] { return !NSApplication::shared().isActive(); }));
    EXPECT_EQ(delegate->heard, (Heard{"active", "resigned"}));

    focus(presenter->xWindow(*first));
    ASSERT_TRUE(waitFor([&] { return NSApplication::shared().isActive(); }));
    loop_->runPending();
    EXPECT_EQ(delegate->heard, (Heard{"active", "resigned", "active"}));
    client->destroyWindow(other);
}

}  // namespace
