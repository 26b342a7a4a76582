/*
 * Live tests of windows on the test's X server: each test builds a window (often the TestForm),
 * shows it, waits until the X window's pixels match the PNG presenter's picture, then acts as the
 * user or the window manager through the test client. The client uses XTEST input, focus changes,
 * configure requests, client messages, grabs and keymap changes, and each test waits for the
 * program's AppKit state to follow. The key tests install a local event monitor that appends to a
 * vector captured by reference. They remove it before comparing the whole sequence with the
 * expected events.
 */
#include <xcb/xcb.h>

#include "LiveWindowSupport.h"
#include "TempDir.h"

namespace {

using Orientation = NSLayoutConstraint::Orientation;

// A small form: a label, two text fields (the second one stretches with the
// window through constraints) and a button.
struct TestForm {
    // Holds the only strong reference the test keeps, so the window lives as long as the form.
    std::shared_ptr<NSWindow> window;
    std::shared_ptr<NSTextField> label, name, note;
    std::shared_ptr<NSButton> button;
    // Counted by the button's action, whose lambda captures `this`: a copy or move of the form
    // would leave the action counting into the original.
    int clicks = 0;

    TestForm() {
        // The content is 300 wide, so the constraints below make `note` 300 − 80 − 20 = 200 wide,
        // as the resize test first expects.
        window = std::make_shared<NSWindow>(CGRect(100, 500, 300, 140));
        window->setTitle("Réglages – Form");
        auto content = window->contentView();
        label = NSTextField::labelWithString("Name");
        label->setFrame(CGRect(20, 102, 56, 20));
        name = NSTextField::textFieldWithString("");
        name->setFrame(CGRect(80, 100, 200, 24));
        note = NSTextField::textFieldWithString("");
        // With no frame set, `note` gets its place and size only from the constraints activated
        // below.
        note->setTranslatesAutoresizingMaskIntoConstraints(false);
        button = NSButton::buttonWithTitle("OK", {}, [this](NSControl*) { ++clicks; });
        button->setFrame(CGRect(200, 16, 80, 28));
        for (auto view : std::vector<std::shared_ptr<NSView>>{label, name, note, button}) content->addSubview(view);
        // Leading 80 and trailing −20 give a width of content width − 100: 300 gives 200, and 420
        // gives 320. The top edge stays 56 below the content's top.
        NSLayoutConstraint::activate({note->leadingAnchor().constraintEqualTo(content->leadingAnchor(), 80),
                                      note->trailingAnchor().constraintEqualTo(content->trailingAnchor(), -20),
                                      note->topAnchor().constraintEqualTo(content->topAnchor(), 56),
                                      note->heightAnchor().constraintEqualToConstant(24)});
    }
};

class LiveFormTest : public LiveWindowTest {};

TEST_F(LiveFormTest, ClicksAndTypedTextReachTheFormAndTheScreenShowsWhatThePNGPresenterDraws) {
    TestForm form;
    form.window->makeKeyAndOrderFront();
    // The streamed count is −1 when there is no X window yet or the sizes differ.
    ASSERT_TRUE(waitUntilShown(*form.window)) << differingPixels(*form.window) << " pixels differ";

    clickView(*form.button);
    EXPECT_TRUE(waitFor([&] { return form.clicks == 1; })) << "the button's action did not run";

    // Typing waits for the field editor; keys sent before editing begins would not reach the
    // field.
    clickView(*form.name);
    ASSERT_TRUE(waitFor([&] { return form.name->currentEditor() != nullptr; }));
    // 'H', 'A' and '!' sit on the second level of their keys, so pressKeysym wraps each in
    // Shift_L.
    typeText("Hi Ann!");
    EXPECT_TRUE(waitFor([&] { return form.name->stringValue() == "Hi Ann!"; })) << form.name->stringValue();

    // The typed text is drawn: the X window shows exactly the PNG
    // presenter's picture (both come from the same renderer onto an opaque
    // background, so no tolerance is needed).
    EXPECT_TRUE(waitFor([&] { return differingPixels(*form.window) == 0; }))
        << differingPixels(*form.window) << " pixels differ";
    // Kept in the output folder only for people to look at; nothing reads it back.
    writeScreenshot(*form.window, testOutputFolder() + "live-window.png");
}

TEST_F(LiveFormTest, TheXWindowCarriesTitleClassAndCloseProtocol) {
    TestForm form;
    form.window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilShown(*form.window)) << differingPixels(*form.window);
    const xcb_window_t id = presenter->xWindow(*form.window);
    // Reads up to 256 units of 32 bits whatever the property's format, and returns the raw bytes,
    // so atoms come back as 4-byte groups.
    auto property = [&](const std::string& name) {
        xcb_connection_t* c = client->get();
        auto* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, id, client->atom(name), XCB_ATOM_ANY, 0, 256), nullptr);
        std::string value;
        if (reply) {
            value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         std::size_t(xcb_get_property_value_length(reply)));
        }
        std::free(reply);
        return value;
    };
    EXPECT_EQ(property("_NET_WM_NAME"), "Réglages – Form");
    // Instance and class, each ended by a NUL: 9 + 9 = 18 bytes, hence the explicit length.
    EXPECT_EQ(property("WM_CLASS"), std::string("cadensor\0Cadensor\0", 18));
    const std::string protocols = property("WM_PROTOCOLS");
    // Four bytes mean exactly one protocol atom; memcpy reads it without assuming alignment.
    ASSERT_EQ(protocols.size(), 4u);
    xcb_atom_t protocol;
    std::memcpy(&protocol, protocols.data(), 4);
    EXPECT_EQ(protocol, client->atom("WM_DELETE_WINDOW"));

    form.window->setTitle("Renamed");
    EXPECT_TRUE(waitFor([&] { return property("_NET_WM_NAME") == "Renamed"; }));
}

// Says no to closing once, then yes.
class Reluctant : public NSWindowDelegate {
public:
    // The first call compares 0 > 0 and refuses, and the second compares 1 > 0 and agrees; `asked`
    // counts every call.
    bool windowShouldClose(NSWindow&) override { return asked++ > 0; }
    int asked = 0;
};

TEST_F(LiveFormTest, TheWindowManagersCloseAsksTheDelegateAndClosesTheWindow) {
    TestForm form;
    auto delegate = std::make_shared<Reluctant>();
    form.window->setDelegate(delegate);
    form.window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilShown(*form.window)) << differingPixels(*form.window);
    const xcb_window_t id = presenter->xWindow(*form.window);
    // Sends what a window manager's close button sends: a WM_PROTOCOLS client message naming
    // WM_DELETE_WINDOW. With an empty event mask it goes to the client that created the window.
    auto askToClose = [&] {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = client->atom("WM_PROTOCOLS");
        message.data.data32[0] = client->atom("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(client->get(), 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    };
    askToClose();
    ASSERT_TRUE(waitFor([&] { return delegate->asked == 1; }));
    // The refusal leaves the window shown.
    EXPECT_TRUE(form.window->isVisible());
    askToClose();
    ASSERT_TRUE(waitFor([&] { return !form.window->isVisible(); }));
    // Once closed, the presenter no longer has an X window for it.
    EXPECT_EQ(presenter->xWindow(*form.window), XCB_WINDOW_NONE);
}

TEST_F(LiveFormTest, ResizingTheXWindowLaysTheFormOutAndResizingTheWindowMovesTheXWindow) {
    TestForm form;
    form.window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilShown(*form.window)) << differingPixels(*form.window);
    EXPECT_DOUBLE_EQ(form.note->frame().size.width, 200);

    // The user (or window manager) makes it wider and taller.
    const xcb_window_t id = presenter->xWindow(*form.window);
    // Width then height, in the order XCB reads values for the WIDTH | HEIGHT mask.
    const std::uint32_t size[] = {420, 200};
    xcb_configure_window(client->get(), id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    ASSERT_TRUE(waitFor([&] { return form.window->contentView()->frame().size == CGSize(420, 200); }));
    // Runs the constraint pass before the frames are read; the size change alone may not have laid
    // the views out yet.
    form.window->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(form.note->frame().size.width, 320) << "the constraint layout followed the new width";
    // Base coordinates grow upward, so 56 below the top of a 200-high content is maxY 144.
    EXPECT_DOUBLE_EQ(windowFrame(*form.note).maxY(), 200 - 56) << "the field stays at the top";
    EXPECT_TRUE(waitFor([&] { return differingPixels(*form.window) == 0; })) << "the new size is drawn";

    // The program sets a size: the X window follows.
    form.window->setContentSize(CGSize(360, 160));
    auto geometry = [&] {
        xcb_connection_t* c = client->get();
        auto* reply = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
        // A failed reply gives a zero size, which never equals the wanted one, so the wait times
        // out instead of crashing.
        CGSize result = reply ? CGSize(reply->width, reply->height) : CGSize();
        std::free(reply);
        return result;
    };
    EXPECT_TRUE(waitFor([&] { return geometry() == CGSize(360, 160); }));
}

TEST_F(LiveFormTest, TheDisplaysFocusMakesTheWindowKey) {
    TestForm form;
    form.window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilShown(*form.window)) << differingPixels(*form.window);
    const xcb_window_t id = presenter->xWindow(*form.window);
    // Focus on the X window should make it key, and focus on the root should take that away;
    // repeating shows that the key state comes back.
    xcb_set_input_focus(client->get(), XCB_INPUT_FOCUS_NONE, id, XCB_CURRENT_TIME);
    EXPECT_TRUE(waitFor([&] { return form.window->isKeyWindow(); }));
    xcb_set_input_focus(client->get(), XCB_INPUT_FOCUS_NONE, client->root(), XCB_CURRENT_TIME);
    EXPECT_TRUE(waitFor([&] { return !form.window->isKeyWindow(); }));
    xcb_set_input_focus(client->get(), XCB_INPUT_FOCUS_NONE, id, XCB_CURRENT_TIME);
    EXPECT_TRUE(waitFor([&] { return form.window->isKeyWindow(); }));
}

// A document taller than its scroll view, flipped as lists are.
class TallDocument : public NSView {
public:
    using NSView::NSView;
    // Flipped, so documentVisibleRect's minY counts from the document's top and scrolling down
    // raises it.
    bool isFlipped() const override { return true; }
};

TEST_F(LiveFormTest, TheWheelScrollsAndPointerMovesReachTrackingAreas) {
    auto window = std::make_shared<NSWindow>(CGRect(100, 400, 200, 100));
    auto scrollView = std::make_shared<NSScrollView>(CGRect(0, 0, 200, 100));
    scrollView->setHasVerticalScroller(true);
    scrollView->setDocumentView(std::make_shared<TallDocument>(CGRect(0, 0, 200, 1000)));
    window->contentView()->addSubview(scrollView);
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilShown(*window));

    // The middle of the 200×100 window.
    const xcb_point_t inside = onScreen(*window, CGPoint(100, 50));
    // A notch is three lines, as on the desktop's toolkits.
    const CGFloat notch = 3 * NSScrollView::lineScroll;
    // X reports the wheel as buttons 4 (up) and 5 (down), one press per notch. Two down then one
    // up leaves minY at 2·notch, then notch.
    clickScreen(inside, 5);  // one notch down
    clickScreen(inside, 5);
    EXPECT_TRUE(waitFor([&] { return scrollView->documentVisibleRect().minY() == 2 * notch; }));
    clickScreen(inside, 4);  // and one up
    EXPECT_TRUE(waitFor([&] { return scrollView->documentVisibleRect().minY() == notch; }));

    std::vector<CGPoint> moves;
    // Returning the event lets it go on to the window after it is recorded.
    auto monitor = NSEvent::addLocalMonitorForEvents(NSEvent::EventTypeMask::mouseMoved,
                                                     [&](const std::shared_ptr<NSEvent>& event) {
                                                         moves.push_back(event->locationInWindow());
                                                         return event;
                                                     });
    movePointer(onScreen(*window, CGPoint(30, 70)));
    // onScreen maps (30, 70) to X row 100 − 70 = 30. The event reports that pixel's centre, 30.5
    // across and 100 − 30.5 = 69.5 up.
    EXPECT_TRUE(waitFor([&] { return !moves.empty() && moves.back() == CGPoint(30.5, 69.5); }))
        << "the pixel's centre, y up from the bottom";
    // Leaving the window is a last move, to outside it.
    movePointer(xcb_point_t{1200, 1000});
    // An x beyond the window's width of 200 shows that the last move reported lies outside it.
    EXPECT_TRUE(waitFor([&] { return moves.back().x > 200; }));
    // Removed before `moves` goes out of scope, since the monitor writes into it by reference.
    NSEvent::removeMonitor(monitor);
}

// A view that counts the pointer entering and leaving it.
class HoverView : public NSView {
public:
    using NSView::NSView;
    void updateTrackingAreas() override {
        // Dropping the old area first keeps one area per view, always matching the current bounds.
        if (area_) removeTrackingArea(area_);
        using Options = NSTrackingArea::Options;
        // activeAlways makes enter and exit events arrive whether or not the window is key.
        area_ = std::make_shared<NSTrackingArea>(bounds(), Options::mouseEnteredAndExited | Options::activeAlways,
                                                 weak_from_this());
        addTrackingArea(area_);
        // Lets NSView run its own update after the area is replaced.
        NSView::updateTrackingAreas();
    }
    void mouseEntered(NSEvent&) override { inside = true; }
    void mouseExited(NSEvent&) override { inside = false; }
    bool inside = false;

private:
    std::shared_ptr<NSTrackingArea> area_;
};

// Another program taking the pointer (a grab) takes it from under the
// view as well; given back, the pointer is where it was.
TEST_F(LiveFormTest, APointerGrabLeavesTrackingAreasAndItsEndEntersThemAgain) {
    auto window = std::make_shared<NSWindow>(CGRect(100, 400, 200, 100));
    auto hover = std::make_shared<HoverView>(CGRect(0, 0, 200, 100));
    window->contentView()->addSubview(hover);
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilShown(*window));
    // Inside the hover view, which fills the window.
    movePointer(onScreen(*window, CGPoint(50, 50)));
    ASSERT_TRUE(waitFor([&] { return hover->inside; }));

    xcb_connection_t* c = client->get();
    // The test client grabs the pointer on the root, as another program would; the program's
    // window then stops being under the pointer.
    auto grab = xcb_grab_pointer_reply(
        c,
        xcb_grab_pointer(c, 0, client->root(), XCB_EVENT_MASK_POINTER_MOTION, XCB_GRAB_MODE_ASYNC,
                         XCB_GRAB_MODE_ASYNC, XCB_WINDOW_NONE, XCB_CURSOR_NONE, XCB_CURRENT_TIME),
        nullptr);
    // Any other status means that someone else holds a grab, and the rest of the test would show
    // nothing.
    ASSERT_TRUE(grab && grab->status == XCB_GRAB_STATUS_SUCCESS);
    std::free(grab);
    EXPECT_TRUE(waitFor([&] { return !hover->inside; }));
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    EXPECT_TRUE(waitFor([&] { return hover->inside; }));
}

}  // namespace

namespace {

struct KeySeen {
    std::string characters;
    std::string ignoringModifiers;
    // The key codes expected below are the virtual codes the program reports, not X keycodes.
    std::uint16_t keyCode;
    bool shift;
    bool control;
    bool operator==(const KeySeen&) const = default;
};

// Lets googletest print each KeySeen readably when the vectors differ.
void PrintTo(const KeySeen& key, std::ostream* out) {
    *out << "{\"" << key.characters << "\", \"" << key.ignoringModifiers << "\", " << key.keyCode << ", "
         << key.shift << ", " << key.control << "}";
}

TEST_F(LiveFormTest, KeyEventsCarryVirtualKeyCodesTextAndModifiers) {
    TestForm form;
    form.window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilShown(*form.window));
    clickView(*form.name);
    std::vector<KeySeen> seen;
    auto monitor = NSEvent::addLocalMonitorForEvents(
        NSEvent::EventTypeMask::keyDown, [&](const std::shared_ptr<NSEvent>& event) {
            using Flags = NSEvent::ModifierFlags;
            // "?" stands for an event without characters, so a missing value shows up in the
            // comparison.
            seen.push_back({event->characters().value_or("?"), event->charactersIgnoringModifiers().value_or("?"),
                            event->keyCode(), event->modifierFlags().contains(Flags::shift),
                            event->modifierFlags().contains(Flags::control)});
            return event;
        });
    // Shift comes from the keymap lookup, since 'H' sits on a key's second level; the event must
    // report shift.
    pressKeysym('H');
    // With Control, the characters are the control code 0x03, while the characters ignoring
    // modifiers stay "c".
    pressKeysym('c', 0xffe3);  // Control_L
    pressKeysym(0xff0d);       // Return
    pressKeysym(0xff51);       // Left
    // Four presses give four key-downs; the releases and the modifiers' own flag changes are not
    // in the mask.
    ASSERT_TRUE(waitFor([&] { return seen.size() == 4; })) << seen.size();
    NSEvent::removeMonitor(monitor);
    const std::vector<KeySeen> expected{
        {"H", "H", 0x04, true, false},
        {"\x03", "c", 0x08, false, true},
        {"\r", "\r", 0x24, false, false},
        {NSEventKey::leftArrow, NSEventKey::leftArrow, 0x7B, false, false},
    };
    EXPECT_EQ(seen, expected);
}

// A modifier key alone is a flags change carrying the flags after it; a key
// pressed again before its release is a repeat.
TEST_F(LiveFormTest, ModifierKeysAreFlagChangesAndAHeldKeyRepeats) {
    TestForm form;
    form.window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilShown(*form.window));
    clickView(*form.name);
    using Flags = NSEvent::ModifierFlags;
    struct Seen {
        NSEvent::EventType type;
        std::uint16_t keyCode;
        bool control;
        bool shift;
        bool repeat;
        bool hasCharacters;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    auto monitor = NSEvent::addLocalMonitorForEvents(
        NSEvent::EventTypeMask::flagsChanged | NSEvent::EventTypeMask::keyDown,
        [&](const std::shared_ptr<NSEvent>& event) {
            seen.push_back({event->type(), event->keyCode(), event->modifierFlags().contains(Flags::control),
                            event->modifierFlags().contains(Flags::shift), event->isARepeat(),
                            event->characters().has_value()});
            return event;
        });
    // Keycodes come from the server's current keymap, so the test does not depend on one layout's
    // numbering.
    xcb_keycode_t control = 0, shift = 0, a = 0;
    bool unused = false;
    ASSERT_TRUE(keyFor(0xffe3, control, unused));  // Control_L
    ASSERT_TRUE(keyFor(0xffe1, shift, unused));    // Shift_L
    ASSERT_TRUE(keyFor('a', a, unused));
    // Control down, Shift down, Shift up, Control up: four flag changes, each carrying the flags
    // after it, as the first four expected entries show.
    client->pressKey(control);
    client->pressKey(shift);
    client->releaseKey(shift);
    client->releaseKey(control);
    // Held until the server repeats it (after its repeat delay).
    client->pressKey(a);
    // Six events are the four flag changes, the first key-down and one repeat. The key is released
    // before the assertion, so a failure never leaves it held on the server.
    const bool repeated = waitFor([&] { return seen.size() >= 6; });
    client->releaseKey(a);
    NSEvent::removeMonitor(monitor);
    ASSERT_TRUE(repeated) << seen.size();
    // Only the first six are compared; extra repeats depend on timing.
    seen.resize(6);  // more repeats may have come meanwhile
    using Type = NSEvent::EventType;
    const std::vector<Seen> expected{
        {Type::flagsChanged, 0x3B, true, false, false, false}, {Type::flagsChanged, 0x38, true, true, false, false},
        {Type::flagsChanged, 0x38, true, false, false, false}, {Type::flagsChanged, 0x3B, false, false, false, false},
        {Type::keyDown, 0x00, false, false, false, true},      {Type::keyDown, 0x00, false, false, true, true},
    };
    EXPECT_EQ(seen, expected);
}

// Another layout loaded while the program runs: typing follows the new keymap.
TEST_F(LiveFormTest, TypingFollowsAKeymapChangedWhileRunning) {
    TestForm form;
    form.window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilShown(*form.window));
    clickView(*form.name);
    std::vector<std::string> typed;
    auto monitor = NSEvent::addLocalMonitorForEvents(NSEvent::EventTypeMask::keyDown,
                                                     [&](const std::shared_ptr<NSEvent>& event) {
                                                         typed.push_back(event->characters().value_or("?"));
                                                         return event;
                                                     });
    xcb_keycode_t key = 0;
    bool unused = false;
    ASSERT_TRUE(keyFor('a', key, unused));
    xcb_connection_t* c = client->get();
    // The key's present keysyms are saved so that the layout can be restored afterwards.
    auto* mapping = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, key, 1), nullptr);
    ASSERT_NE(mapping, nullptr);
    const std::uint8_t per = mapping->keysyms_per_keycode;
    const std::vector<xcb_keysym_t> original(xcb_get_keyboard_mapping_keysyms(mapping),
                                             xcb_get_keyboard_mapping_keysyms(mapping) + per);
    std::free(mapping);
    // Every level except the first two is cleared, so the key types only 'q' or 'Q'.
    std::vector<xcb_keysym_t> changed(per, 0);
    changed[0] = 'q';
    if (per > 1) changed[1] = 'Q';

    // Each key is typed once the one before arrived: the server handles
    // typing after the requests that came with it.
    auto typeKey = [&](std::size_t count) {
        client->pressKey(key);
        client->releaseKey(key);
        return waitFor([&] { return typed.size() == count; });
    };
    bool all = typeKey(1);
    // Remaps this one keycode; the next press must type 'q', so the program has to pick up the new
    // map.
    xcb_change_keyboard_mapping(c, 1, key, per, changed.data());
    all = all && typeKey(2);
    // Restores the saved keysyms so that later tests on the shared server type the usual layout.
    xcb_change_keyboard_mapping(c, 1, key, per, original.data());
    all = all && typeKey(3);
    NSEvent::removeMonitor(monitor);
    // Checked only after the monitor is removed, so a failure never leaves it writing into a
    // vector that is gone.
    ASSERT_TRUE(all) << typed.size();
    EXPECT_EQ(typed, (std::vector<std::string>{"a", "q", "a"}));
}

}  // namespace
