/*
 * Drives AppKit text fields and text views through simulated key presses, mouse events and a
 * simulated pasteboard, then checks the string and the selected range, both counted in UTF-16
 * units. The TextEditingTest fixture shows a window, installs the pasteboard for the test's
 * lifetime and offers helpers. editField starts editing a field so that its editor receives the
 * keys. keys, drag and doubleClick send events through the shared application in order. Some tests
 * also check caret geometry with firstRectForCharacterRange, and the pixels of a rendered picture
 * of the window.
 */
#include "AppKitTestSupport.h"
#include "NSSecureTextField.h"

#include <string>
#include <vector>

// Editing in text fields and text views with the keys and the mouse, as a
// person at this desktop does it. With the fixed metrics every grapheme
// cluster is 6.5 points wide.

// Ranges print as {location, length}.
inline void PrintTo(const NSRange& range, std::ostream* out) {
    *out << "{" << range.location << ", " << range.length << "}";
}

// Named: the test files are compiled together.
namespace text_editing_tests {

using Flags = NSEvent::ModifierFlags;

// Turns columns into points, so 2.4 * kChar is 15.6 points from the editor's left edge.
constexpr CGFloat kChar = 6.5;
const Flags kNone{0};

// A key name plus modifier flags; a plain brace initialiser gives an unmodified press.
struct Key {
    std::string key;
    Flags flags = kNone;
};

const Key backspace{NSEventKey::deleteBackward};
const Key forwardDelete{NSEventKey::deleteForward};
const Key left{NSEventKey::leftArrow};
const Key right{NSEventKey::rightArrow};
const Key up{NSEventKey::upArrow};
const Key down{NSEventKey::downArrow};
const Key home{NSEventKey::home};
const Key end{NSEventKey::end};
// ORs shift into the flags the key already has, so any modifiers it carries are kept.
Key withShift(Key key) {
    key.flags = key.flags | Flags::shift;
    return key;
}
// Extra flags join control, as in control("z", Flags::shift) for redo.
Key control(const char* letter, Flags more = kNone) {
    return Key{letter, Flags::control | more};
}
Key command(const char* letter, Flags more = kNone) {
    return Key{letter, Flags::command | more};
}

// Family (man, woman, girl joined by ZWJ), thumbs up with a skin tone, the
// German flag: one cluster each, 8, 4 and 4 UTF-16 units.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
const std::string kThumb = "\U0001F44D\U0001F3FD";
const std::string kFlag = "\U0001F1E9\U0001F1EA";

class TextEditingTest : public AppKitTest {
protected:
    // The window is made key and front before any test sends it events.
    TextEditingTest() { window->makeKeyAndOrderFront(); }

    // An editable field being edited, its editor first responder.
    std::shared_ptr<NSTextField> editField(const std::string& text, CGFloat width = 200,
                                           std::shared_ptr<NSTextField> field = nullptr) {
        // A caller may pass a subclass such as NSSecureTextField to be set up the same way.
        if (!field) field = std::make_shared<NSTextField>();
        field->setStringValue(text);
        // The width decides how many 6.5-point clusters fit before the text has to scroll.
        field->setFrame(CGRect(20, 138, width, 24));
        window->contentView()->addSubview(field);
        // Making the field first responder gives it the editor that editorOf reads. editorOf
        // dereferences currentEditor, so it may only be called while the field is editing.
        window->makeFirstResponder(field.get());
        return field;
    }
    static NSTextView& editorOf(const NSTextField& field) { return *field.currentEditor(); }

    void keys(const std::vector<Key>& presses) {
        for (const Key& key : presses) press(window, key.key, key.flags);
    }
    // A point of the editor's line, `x` from its left edge, in the window.
    CGPoint inEditor(const NSTextView& editor, CGFloat x) const {
        // y 5 falls inside the editor's single line, and converting to nullptr gives window
        // coordinates for the event.
        return editor.convertTo(CGPoint(x, 5), nullptr);
    }
    void drag(CGPoint from, CGPoint to) {
        // One down, one drag and one up: the anchor is at the down point and the head ends at the
        // up point.
        NSApplication::shared().sendEvent(NSEvent::mouseDown(from, window));
        NSApplication::shared().sendEvent(
            NSEvent::mouseEvent(NSEvent::EventType::leftMouseDragged, to, kNone, std::nullopt, window));
        NSApplication::shared().sendEvent(NSEvent::mouseUp(to, window));
    }
    void doubleClick(CGPoint at) {
        NSApplication::shared().sendEvent(NSEvent::mouseDown(at, window));
        NSApplication::shared().sendEvent(NSEvent::mouseUp(at, window));
        // The second down and up carry click count 2, which makes it a double click.
        NSApplication::shared().sendEvent(NSEvent::mouseDown(at, window, kNone, 2));
        NSApplication::shared().sendEvent(NSEvent::mouseUp(at, window, kNone, 2));
    }

    std::shared_ptr<NSWindow> window = makeWindow(400, 300);
    std::shared_ptr<SimulatedPasteboard> pasteboard = std::make_shared<SimulatedPasteboard>();
    // Built from pasteboard, so it has to stay declared after it; members are initialised in
    // declaration order.
    ScopedPasteboardBackend pasteboardScope{pasteboard};
};

// Selections and expected ranges are in UTF-16 units; name is streamed into each failure message.
struct KeyCase {
    const char* name;
    std::string text;
    NSRange selection;
    std::vector<Key> keys;
    std::string expectedText;
    NSRange expectedSelection;
};

TEST_F(TextEditingTest, KeysEditAndSelectByGraphemeCluster) {
    // Example: "ab" plus the flag puts the caret at 2 + 4 = 6, and backspace removes all 4 units,
    // leaving {2, 0}. For the shift arrows the anchor stays at 5 while the head moves 5, 4, 3, 4,
    // which gives {4, 1}.
    const std::vector<KeyCase> cases = {
        {"backspace after a flag", "ab" + kFlag, {6, 0}, {backspace}, "ab", {2, 0}},
        {"backspace after a skin tone", "x" + kThumb, {5, 0}, {backspace}, "x", {1, 0}},
        {"backspace after a family", kFamily + "y", {8, 0}, {backspace}, "y", {0, 0}},
        {"backspace after a combining accent", "e\u0301x", {2, 0}, {backspace}, "x", {0, 0}},
        {"delete before a flag", kFlag + "z", {0, 0}, {forwardDelete}, "z", {0, 0}},
        {"delete before a family", "a" + kFamily, {1, 0}, {forwardDelete}, "a", {1, 0}},
        {"right steps over a family", "a" + kFamily + "b", {1, 0}, {right}, "a" + kFamily + "b", {9, 0}},
        {"left steps over a skin tone", kThumb + "b", {4, 0}, {left}, kThumb + "b", {0, 0}},
        {"home and end", "hello", {3, 0}, {home}, "hello", {0, 0}},
        {"end", "hello", {3, 0}, {end}, "hello", {5, 0}},
        {"shift home selects to the start", "hello", {3, 0}, {withShift(home)}, "hello", {0, 3}},
        {"shift end selects to the end", "hello", {3, 0}, {withShift(end)}, "hello", {3, 2}},
        {"shift arrows move the head only", "hello", {5, 0}, {withShift(left), withShift(left), withShift(right)},
         "hello", {4, 1}},
        {"the head crosses the anchor", "hello", {2, 0}, {withShift(right), withShift(home)}, "hello", {0, 2}},
        {"shift left takes a whole flag", "a" + kFlag, {5, 0}, {withShift(left)}, "a" + kFlag, {1, 4}},
        {"left collapses a selection to its start", "hello", {1, 3}, {left}, "hello", {1, 0}},
        {"right collapses a selection to its end", "hello", {1, 3}, {right}, "hello", {4, 0}},
        {"up and down go to the ends of a field", "hello", {2, 0}, {down}, "hello", {5, 0}},
        {"control a selects all", "hello", {2, 0}, {control("a")}, "hello", {0, 5}},
        {"command a selects all", "hello", {2, 0}, {command("a")}, "hello", {0, 5}},
        {"typing replaces the selection", "hello", {1, 3}, {Key{"X"}}, "hXo", {2, 0}},
        {"backspace removes the selection", "hello", {1, 3}, {backspace}, "ho", {1, 0}},
        {"delete at the end does nothing", "ab", {2, 0}, {forwardDelete}, "ab", {2, 0}},
        {"backspace at the start does nothing", "ab", {0, 0}, {backspace}, "ab", {0, 0}},
    };
    for (const KeyCase& c : cases) {
        auto field = editField(c.text);
        NSTextView& editor = editorOf(*field);
        // The selection is set on the editor after editing has started, so it is the editor's
        // range that the keys act on.
        editor.setSelectedRange(c.selection);
        keys(c.keys);
        EXPECT_EQ(field->stringValue(), c.expectedText) << c.name;
        EXPECT_EQ(editor.selectedRange(), c.expectedSelection) << c.name;
        // Each case adds a new field to the same window, so the old one is removed first.
        field->removeFromSuperview();
    }
}

TEST_F(TextEditingTest, CutAndPasteWithShiftHomeAndControlKeys) {
    auto field = editField("");
    type(window, "hello world");
    // Shift home selects {0, 11}; control x empties the field and puts the text on the pasteboard.
    keys({withShift(home), control("x")});
    EXPECT_EQ(field->stringValue(), "");
    EXPECT_EQ(pasteboard->string(), "hello world");
    // The first paste leaves the caret at 11. Home moves it to 0, and the second paste inserts
    // before that text, so the caret ends at 11 again.
    keys({control("v"), home, command("v")});
    EXPECT_EQ(field->stringValue(), "hello worldhello world");
    EXPECT_EQ(editorOf(*field).selectedRange(), (NSRange{11, 0}));
}

TEST_F(TextEditingTest, UndoAndRedoTakeRunsOfTypingAndDeletingAsOneStep) {
    auto field = editField("");
    NSTextView& editor = editorOf(*field);
    type(window, "hello");
    keys({left});
    type(window, "X");
    EXPECT_EQ(field->stringValue(), "hellXo");
    // Moving the caret ends the typing run, so undo removes only the X and puts the caret back at
    // 4.
    keys({control("z")});
    EXPECT_EQ(field->stringValue(), "hello");
    EXPECT_EQ(editor.selectedRange(), (NSRange{4, 0}));
    keys({command("z")});
    EXPECT_EQ(field->stringValue(), "");
    // Control shift z and control y both redo.
    keys({control("z", Flags::shift)});
    EXPECT_EQ(field->stringValue(), "hello");
    keys({control("y")});
    EXPECT_EQ(field->stringValue(), "hellXo");
    // Two backspaces come back together; then the caret is where it was.
    keys({end, backspace, backspace, control("z")});
    EXPECT_EQ(field->stringValue(), "hellXo");
    EXPECT_EQ(editor.selectedRange(), (NSRange{6, 0}));
    // A paste over a selection is a step of its own.
    pasteboard->setString("pasted");
    // Select all then paste replaces the whole text, in a single step.
    keys({control("a"), control("v")});
    EXPECT_EQ(field->stringValue(), "pasted");
    keys({control("z")});
    EXPECT_EQ(field->stringValue(), "hellXo");
    // Undoing the paste brings back the text and the selection it replaced.
    EXPECT_EQ(editor.selectedRange(), (NSRange{0, 6}));
    // Nothing left to redo after a new edit; undoing past the start does nothing.
    type(window, "!");
    keys({control("y")});
    EXPECT_EQ(field->stringValue(), "!");
    // Ten undos are more than the recorded steps, so the field ends empty and the extra undos do
    // nothing.
    for (int i = 0; i < 10; ++i) keys({control("z")});
    EXPECT_EQ(field->stringValue(), "");
}

TEST_F(TextEditingTest, ATextViewWithoutUndoLeavesTheTextAlone) {
    auto view = std::make_shared<NSTextView>(CGRect(0, 0, 300, 100));
    window->contentView()->addSubview(view);
    window->makeFirstResponder(view.get());
    type(window, "abc");
    // With undo not allowed, control z changes nothing.
    keys({control("z")});
    EXPECT_EQ(view->string(), "abc");
    view->setAllowsUndo(true);
    type(window, "d");
    press(window, NSEventKey::carriageReturn);
    type(window, "e");
    // One undo removes d, the line break and e together, so a return does not split the run.
    keys({control("z")});
    EXPECT_EQ(view->string(), "abc");
}

TEST_F(TextEditingTest, HomeEndAndShiftArrowsFollowTheLinesOfATextView) {
    // 100 points wide with 5 points of padding: 13 characters a line.
    auto view = std::make_shared<NSTextView>(CGRect(0, 0, 100, 100));
    window->contentView()->addSubview(view);
    window->makeFirstResponder(view.get());
    view->setString("abcdefgh ijklmnop qrstuv\none");
    // Lines: "abcdefgh " 0-9, "ijklmnop " 9-18, "qrstuv\n" 18-25, "one" 25-28.
    view->setSelectedRange(NSRange{11, 0});
    keys({home});
    EXPECT_EQ(view->selectedRange(), (NSRange{9, 0}));
    keys({end});
    EXPECT_EQ(view->selectedRange(), (NSRange{17, 0})) << "before the hanging space";
    // From column 8 of the second line, shift down moves the head into "qrstuv", which has only 6
    // columns, so it stops at 24.
    keys({withShift(down)});
    EXPECT_EQ(view->selectedRange(), (NSRange{17, 7})) << "to the end of the shorter line";
    keys({withShift(end)});
    EXPECT_EQ(view->selectedRange(), (NSRange{17, 7})) << "before the line break";
    // The head goes up to the second line and home puts it at 9, while the anchor stays at 17.
    keys({withShift(up), withShift(home)});
    EXPECT_EQ(view->selectedRange(), (NSRange{9, 8}));
    // Unshifted arrows collapse the selection; end on the last line stops at 28.
    keys({down, down, end});
    EXPECT_EQ(view->selectedRange(), (NSRange{28, 0}));
}

TEST_F(TextEditingTest, ClicksDragsAndDoubleClicksSelectInAField) {
    // Units: "hello" 0 to 5, a space at 5, the thumb 6 to 10 as one 6.5-point cluster, a space at
    // 10, and "world" 11 to 16.
    auto field = editField("hello " + kThumb + " world");
    NSTextView& editor = editorOf(*field);
    // The caret goes to the nearest boundary of a whole cluster.
    click(window, inEditor(editor, 2.4 * kChar));
    EXPECT_EQ(editor.selectedRange(), (NSRange{2, 0}));
    click(window, inEditor(editor, 6.4 * kChar));
    EXPECT_EQ(editor.selectedRange(), (NSRange{6, 0}));
    click(window, inEditor(editor, 6.6 * kChar));
    // 6.6 is past the middle of the thumb cluster, so the caret skips its four units to 10.
    EXPECT_EQ(editor.selectedRange(), (NSRange{10, 0}));
    // Column 9.9 rounds to cluster boundary 10, which is unit 13 because the thumb cluster takes 4
    // units, so the range is {1, 12}.
    drag(inEditor(editor, 1.2 * kChar), inEditor(editor, 9.9 * kChar));
    EXPECT_EQ(editor.selectedRange(), (NSRange{1, 12}));
    // Dragging back past the anchor selects the other way.
    drag(inEditor(editor, 3.2 * kChar), inEditor(editor, 0.2 * kChar));
    EXPECT_EQ(editor.selectedRange(), (NSRange{0, 3}));
    doubleClick(inEditor(editor, 10.5 * kChar));
    // Column 10.5 falls inside "world", and the double click selects the whole word.
    EXPECT_EQ(editor.selectedRange(), (NSRange{11, 5})) << "world";
    doubleClick(inEditor(editor, 1.5 * kChar));
    EXPECT_EQ(editor.selectedRange(), (NSRange{0, 5})) << "hello";
    // Typing over a word replaces it.
    type(window, "howdy");
    EXPECT_EQ(field->stringValue(), "howdy " + kThumb + " world");
}

TEST_F(TextEditingTest, ClicksDragsAndDoubleClicksSelectInATextView) {
    auto view = std::make_shared<NSTextView>(CGRect(0, 0, 300, 100));
    window->contentView()->addSubview(view);
    window->makeFirstResponder(view.get());
    view->setString("first line\nsecond line");
    const auto at = [&](CGFloat column, int line) {
        // Adds the 5-point padding and takes lines as 13 points high, aiming 6 points into the
        // line.
        return view->convertTo(CGPoint(5 + column * kChar, 13 * line + 6), nullptr);
    };
    drag(at(6.2, 0), at(3.1, 1));
    EXPECT_EQ(view->selectedRange(), (NSRange{6, 8}));
    doubleClick(at(8.5, 1));
    EXPECT_EQ(view->selectedRange(), (NSRange{18, 4})) << "line";
}

TEST_F(TextEditingTest, ALongLineScrollsToKeepTheCaretInViewAndStaysInsideTheField) {
    // 100 points wide: the editor is 92 wide, 14 clusters.
    auto field = editField("", 100);
    NSTextView& editor = editorOf(*field);
    const auto caretInView = [&] {
        // Takes the caret at the selection's end, in editor coordinates, and checks that it lies
        // within the editor's bounds.
        const CGRect caret = editor.firstRectForCharacterRange(NSRange{editor.selectedRange().max(), 0});
        return caret.minX() >= 0 && caret.maxX() <= editor.bounds().width();
    };
    type(window, "the quick brown fox jumps over the lazy dog");
    EXPECT_TRUE(caretInView()) << editor.firstRectForCharacterRange(editor.selectedRange()).minX();
    keys({home});
    EXPECT_TRUE(caretInView());
    // After home the text scrolls back so that character 0 sits at x 0.
    EXPECT_EQ(editor.firstRectForCharacterRange(NSRange{0, 0}).minX(), 0);
    for (int i = 0; i < 20; ++i) keys({right});
    EXPECT_TRUE(caretInView());
    keys({withShift(end)});
    EXPECT_TRUE(caretInView());
    // A click after the scroll lands on the character under the pointer.
    click(window, inEditor(editor, 50));
    // A click at x 50 of the scrolled editor must land within half a character of 50.
    EXPECT_NEAR(editor.firstRectForCharacterRange(editor.selectedRange()).minX(), 50, kChar / 2);

    // Drawn: nothing of the text shows beside the field, editing or not.
    const CGFloat y = centerInWindow(*field).y;
    // Compares each pixel in the row through the field's centre, from one point right of the field
    // to 380, with the colour at 390. An ASSERT that fails returns from the lambda only.
    auto clean = [&](const char* state) {
        auto picture = PNGWindowPresenter::picture(*window);
        const NSColor background = *picture->colorAt(CGPoint(390, y));
        for (CGFloat x = field->frame().maxX() + 1; x < 380; x += 1) {
            ASSERT_EQ(*picture->colorAt(CGPoint(x, y)), background) << state << " at " << x;
        }
    };
    clean("editing");
    // Ending editing leaves the field with no editor; it is drawn again and checked the same way.
    window->makeFirstResponder(nullptr);
    ASSERT_EQ(field->currentEditor(), nullptr);
    clean("not editing");
}

TEST_F(TextEditingTest, AClickInAVeryLongFieldFindsItsCharacter) {
    std::string text;
    // 10,000 copies of ten letters make 100,000 units.
    for (int i = 0; i < 10000; ++i) text += "abcdefghij";
    auto field = editField(text);
    NSTextView& editor = editorOf(*field);
    keys({end});
    click(window, inEditor(editor, 100.2));
    const std::size_t index = editor.selectedRange().location;
    // After end the text has scrolled to its tail, so a click near the left lands beyond unit
    // 99,000.
    EXPECT_GT(index, 99000u);
    EXPECT_NEAR(editor.firstRectForCharacterRange(NSRange{index, 0}).minX(), 100.2, kChar / 2);
    keys({backspace});
    // Backspace at the clicked caret removes exactly one unit.
    EXPECT_EQ(field->stringValue().size(), 99999u);
}

TEST_F(TextEditingTest, ASecureFieldEditsLikeAnyFieldButCopiesNothing) {
    auto field = editField("", 200, std::make_shared<NSSecureTextField>());
    type(window, "secret");
    keys({backspace});
    EXPECT_EQ(field->stringValue(), "secre");
    EXPECT_TRUE(editorOf(*field).showsBullets());
    pasteboard->setString("clipboard");
    // Select all, copy and cut leave both the pasteboard and the field as they were.
    keys({control("a"), control("c"), control("x")});
    EXPECT_EQ(pasteboard->string(), "clipboard");
    EXPECT_EQ(field->stringValue(), "secre");
    // The shared editor shows text again for the next field.
    auto plain = editField("plain");
    // The next field to edit must not inherit the bullets.
    EXPECT_FALSE(editorOf(*plain).showsBullets());
}

}  // namespace text_editing_tests
