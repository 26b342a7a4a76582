/*
 * Checks, on a live X server, what another program sees of the application: the window-name
 * properties built from title and subtitle, and the delegate's activation calls as input focus
 * moves between the application's windows and a foreign window. The fixture reads properties and
 * sets focus through a separate client connection, so each check passes through the server as the
 * desktop's would. Focus changes are followed by polling waits, because the application learns of
 * them only when it reads its own connection.
 */
#include <string>
#include <vector>

#include "LiveWindowSupport.h"

// What the desktop sees of the application: the name of its window, and
// the application becoming active and inactive as the display's focus
// comes to its windows and goes to another program's.

namespace {

class LiveActivationTest : public LiveWindowTest {
protected:
    // A text property of an X window, read by another program.
    std::string property(xcb_window_t id, xcb_atom_t name) {
        xcb_connection_t* c = client->get();
        // The length argument is in 4-byte units, so up to 4096 bytes are read from offset 0, of
        // any type, without deleting. A failed request gives a null reply and so an empty string.
        auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, id, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                                             nullptr);
        std::string value;
        if (reply) {
            value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         std::size_t(xcb_get_property_value_length(reply)));
        }
        std::free(reply);
        return value;
    }
    std::string netName(NSWindow& window) { return property(presenter->xWindow(window), client->atom("_NET_WM_NAME")); }
    std::string wmName(NSWindow& window) { return property(presenter->xWindow(window), XCB_ATOM_WM_NAME); }

    void focus(xcb_window_t id) {
        // With XCB_INPUT_FOCUS_NONE as the revert mode, focus goes to no window if the target
        // becomes unviewable. The sync makes the server apply the change before the test starts
        // waiting on the application.
        xcb_set_input_focus(client->get(), XCB_INPUT_FOCUS_NONE, id, XCB_CURRENT_TIME);
        client->sync();
    }
};

TEST_F(LiveActivationTest, TheWindowsNameCarriesItsSubtitle) {
    auto window = makeWindow(300, 200);
    window->setTitle("Cadensor");
    window->setSubtitle("Triggers");
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilShown(*window));
    // The UTF-8 _NET_WM_NAME and the older WM_NAME both carry the title and subtitle joined by an
    // em dash.
    EXPECT_EQ(netName(*window), "Cadensor — Triggers");
    EXPECT_EQ(wmName(*window), "Cadensor — Triggers");

    struct Step {
        const char* title;
        const char* subtitle;
        const char* name;
    };
    const Step steps[] = {
        {"Cadensor", "Preferences", "Cadensor — Preferences"},
        {"Shortcuts", "Preferences", "Shortcuts — Preferences"},
        {"Shortcuts", "", "Shortcuts"},
        {"", "Only a subtitle", "Only a subtitle"},
    };
    // Each step waits on _NET_WM_NAME only and then reads WM_NAME at once, so both properties are
    // expected to change together. An empty subtitle drops the separator, and an empty title
    // leaves the subtitle alone.
    for (const auto& step : steps) {
        window->setTitle(step.title);
        window->setSubtitle(step.subtitle);
        EXPECT_TRUE(waitFor([&] { return netName(*window) == step.name; })) << netName(*window);
        EXPECT_EQ(wmName(*window), step.name);
    }
}

class ActivationRecorder : public NSApplicationDelegate {
public:
    // Callbacks are kept in order, so the test can assert exact sequences and would catch a
    // repeated or extra notification.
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

    // Focus can only go to a mapped window, which is why both windows are shown first.
    focus(presenter->xWindow(*first));
    ASSERT_TRUE(waitFor([&] { return first->isKeyWindow(); }));
    EXPECT_EQ(delegate->heard, Heard{"active"});

    // From one of its windows to the other: still active.
    focus(presenter->xWindow(*second));
    ASSERT_TRUE(waitFor([&] { return second->isKeyWindow(); }));
    // Draining callbacks that are already queued means a resign and reactivate from the switch
    // between the application's own windows would show up in heard before it is checked.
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
