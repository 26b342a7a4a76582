/*
 * Live X server tests of the X11 clipboard pasteboard backend, each run with an
 * X11ClipboardPasteboard attached to the server's display and installed as the pasteboard backend.
 * OtherProgram is a second client on its own connection that takes the CLIPBOARD and answers
 * UTF8_STRING requests from a thread, noting when it loses ownership. pastedElsewhere plays the
 * pasting client through the test's client connection while the program's loop runs to answer. The
 * tests drive text fields with synthetic clicks and keys and check that copy and paste go through
 * the X selection in both directions.
 */
#include <poll.h>
#include <xcb/xcb.h>

#include <atomic>
#include <thread>

#include "LiveWindowSupport.h"
#include "X11ClipboardPasteboard.h"

namespace {

// Another program that owns the CLIPBOARD with its own text and answers
// conversions to UTF8_STRING on a thread of its own (the program under
// test waits for the answer on its main thread).
class OtherProgram {
public:
    OtherProgram(const std::string& display, std::string text) : text_(std::move(text)) {
        c_ = xcb_connect(display.c_str(), nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, 0, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        clipboard_ = atom("CLIPBOARD");
        utf8_ = atom("UTF8_STRING");
        xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
        // The reply forces a round trip, so the selection ownership request has been processed by
        // the server before the constructor returns.
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        // The thread starts only after the connection, window and ownership are set up, because
        // serve uses all of them.
        thread_ = std::thread([this] { serve(); });
    }
    ~OtherProgram() {
        // serve polls with a 20 ms timeout, so it sees stop_ within about that time; the
        // connection is closed only after join, since the thread uses it.
        stop_ = true;
        thread_.join();
        xcb_disconnect(c_);
    }
    bool lostOwnership() const { return lost_; }

private:
    xcb_atom_t atom(const char* name) {
        // An only_if_exists flag of 0 creates the atom if it is missing; a failed reply yields
        // XCB_ATOM_NONE.
        auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(strlen(name)), name), nullptr);
        xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }
    void serve() {
        pollfd descriptor{xcb_get_file_descriptor(c_), POLLIN, 0};
        while (!stop_) {
            ::poll(&descriptor, 1, 20);
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                // Masking with 0x7f clears the bit the X protocol sets on events sent by another
                // client.
                const std::uint8_t type = event->response_type & 0x7f;
                // A SelectionClear arrives when another client takes the CLIPBOARD.
                if (type == XCB_SELECTION_CLEAR) lost_ = true;
                if (type == XCB_SELECTION_REQUEST) {
                    const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
                    // Zero-initialised, so the property stays None unless the target is
                    // UTF8_STRING, which tells the requestor that the conversion was refused.
                    xcb_selection_notify_event_t notify{};
                    notify.response_type = XCB_SELECTION_NOTIFY;
                    notify.requestor = request->requestor;
                    notify.selection = request->selection;
                    notify.target = request->target;
                    notify.time = request->time;
                    if (request->target == utf8_) {
                        // Writes the text as 8-bit UTF8_STRING data into the property the
                        // requestor named on its own window.
                        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request->requestor, request->property, utf8_,
                                            8, std::uint32_t(text_.size()), text_.data());
                        notify.property = request->property;
                    }
                    // No event mask is given, so the notify goes to the client that created the
                    // requestor window; the flush is needed because no reply is awaited.
                    xcb_send_event(c_, 0, request->requestor, 0, reinterpret_cast<const char*>(&notify));
                    xcb_flush(c_);
                }
                // Events from xcb_poll_for_event are owned by the caller and must be freed.
                std::free(event);
            }
        }
    }

    std::string text_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE;
    xcb_atom_t utf8_ = XCB_ATOM_NONE;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    // Written by the serving thread and read by the test thread, hence atomic.
    std::atomic<bool> lost_{false};
};

class LiveClipboardTest : public LiveWindowTest {
protected:
    void SetUp() override {
        LiveWindowTest::SetUp();
        // A skipped or failed base setup leaves no server to attach to.
        if (IsSkipped() || HasFatalFailure()) return;
        std::string error;
        clipboard = X11ClipboardPasteboard::attach(server->display(), &error);
        ASSERT_TRUE(clipboard) << error;
        // The scoped backend routes NSPasteboard through the X clipboard for the rest of the test.
        pasteboardScope = std::make_unique<ScopedPasteboardBackend>(clipboard);
    }
    void TearDown() override {
        // The backend scope is ended before the clipboard it holds is released.
        pasteboardScope.reset();
        clipboard.reset();
    }

    // What another program gets when it pastes: the test client converts
    // the CLIPBOARD while the program's loop runs to answer.
    std::optional<std::string> pastedElsewhere() {
        xcb_connection_t* c = client->get();
        xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, 0, window, client->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        // The answer is asked into this property on the client's own temporary window.
        const xcb_atom_t property = client->atom("PASTED");
        xcb_convert_selection(c, window, client->atom("CLIPBOARD"), client->atom("UTF8_STRING"), property,
                              XCB_CURRENT_TIME);
        xcb_flush(c);
        bool answered = false;
        xcb_atom_t answeredProperty = XCB_NONE;
        // The program under test serves the request only while its loop runs, so the loop is run
        // until a SelectionNotify arrives, bounded by 5.
        loop_->runUntil(
            [&] {
                while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                    if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                        answered = true;
                        answeredProperty = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
                    }
                    std::free(event);
                }
                return answered;
            },
            5);
        std::optional<std::string> text;
        // A None property in the notify means the owner refused, or no owner held the selection;
        // the result is then nullopt.
        if (answered && answeredProperty != XCB_NONE) {
            auto* reply = xcb_get_property_reply(
                c, xcb_get_property(c, 1, window, property, XCB_ATOM_ANY, 0, 1 << 16), nullptr);
            if (reply) {
                text = std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                                   std::size_t(xcb_get_property_value_length(reply)));
            }
            std::free(reply);
        }
        xcb_destroy_window(c, window);
        // The sync ensures the window's destruction reaches the server before the next request.
        client->sync();
        return text;
    }

    // The letter's character code is used as its keysym, as for the Latin letters.
    void pressControl(char letter) { pressKeysym(std::uint32_t(letter), 0xffe3 /* Control_L */); }

    std::shared_ptr<X11ClipboardPasteboard> clipboard;
    std::unique_ptr<ScopedPasteboardBackend> pasteboardScope;
};

TEST_F(LiveClipboardTest, CopyAndPasteBetweenTextFieldsGoThroughTheXClipboard) {
    auto window = std::make_shared<NSWindow>(CGRect(100, 500, 300, 100));
    auto first = NSTextField::textFieldWithString("");
    first->setFrame(CGRect(20, 60, 260, 24));
    auto second = NSTextField::textFieldWithString("");
    second->setFrame(CGRect(20, 20, 260, 24));
    window->contentView()->addSubview(first);
    window->contentView()->addSubview(second);
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilShown(*window));

    // Another program's text is pasted into the second field.
    {
        // Constructed before the paste, so this program owns the CLIPBOARD when Control-V is
        // pressed.
        OtherProgram other(server->display(), "Grüße von drüben");
        clickView(*second);
        ASSERT_TRUE(waitFor([&] { return second->currentEditor() != nullptr; }));
        pressControl('v');
        EXPECT_TRUE(waitFor([&] { return second->stringValue() == "Grüße von drüben"; })) << second->stringValue();

        // Text typed and copied in the first field is the session's
        // clipboard now.
        clickView(*first);
        ASSERT_TRUE(waitFor([&] { return first->currentEditor() != nullptr; }));
        typeText("Hi Ann!");
        ASSERT_TRUE(waitFor([&] { return first->stringValue() == "Hi Ann!"; }));
        first->currentEditor()->selectAll();
        pressControl('c');
        // Losing ownership shows that Control-C made the program under test the owner.
        EXPECT_TRUE(waitFor([&] { return other.lostOwnership(); })) << "the other program keeps the clipboard";
    }
    // The other program's connection is closed when the block ends, so this answer can come only
    // from the program under test.
    EXPECT_EQ(pastedElsewhere(), "Hi Ann!");

    // And it pastes into the second field.
    clickView(*second);
    ASSERT_TRUE(waitFor([&] { return second->currentEditor() != nullptr; }));
    second->currentEditor()->selectAll();
    pressControl('v');
    EXPECT_TRUE(waitFor([&] { return second->stringValue() == "Hi Ann!"; })) << second->stringValue();
}

TEST_F(LiveClipboardTest, AnEmptyClipboardPastesNothingAndClearingGivesItUp) {
    // Nobody owns the clipboard: the read ends at once, empty.
    xcb_set_selection_owner(client->get(), XCB_NONE, client->atom("CLIPBOARD"), XCB_CURRENT_TIME);
    client->sync();
    EXPECT_EQ(NSPasteboard::general().string(NSPasteboardTypeString), std::nullopt);

    NSPasteboard::general().clearContents();
    // Setting text makes the program the owner, which the paste from the client confirms.
    EXPECT_TRUE(NSPasteboard::general().setString("mine", NSPasteboardTypeString));
    EXPECT_EQ(pastedElsewhere(), "mine");
    NSPasteboard::general().clearContents();
    // After clearing, a paste gets no text back.
    EXPECT_EQ(pastedElsewhere(), std::nullopt);
}

}  // namespace
