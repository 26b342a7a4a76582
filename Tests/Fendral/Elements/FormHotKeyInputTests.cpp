/*
 * Tests two things: how HotkeyFormatter names a key code and modifier mask under simulated
 * keyboard layouts or the system keyboard file, and how FormHotKeyInput records a hot key. A click
 * on the field starts recording and installs a global event monitor. A key taken with modifiers,
 * or a function key alone, is stored, shown, reported once, and ends the recording; Escape cancels
 * it. As the expectations show, 0x100 is Super, 0x200 Shift, 0x800 Alt and 0x1000 Ctrl, and -1
 * means no key or no modifiers.
 */
#include "ElementTestSupport.h"
#include "FormHotKeyInput.h"
#include "HotkeyFormatter.h"
#include "TempDir.h"
#include "TextInputSources.h"

namespace {

using Flags = NSEvent::ModifierFlags;

// Every test runs with a simulated current input source it can set.
class KeyboardTest : public ElementTest {
protected:
    // Declared before `installed`, since members initialise in declaration order and the backend
    // is built from this pointer.
    std::shared_ptr<SimulatedKeyboardInputSources> sources = std::make_shared<SimulatedKeyboardInputSources>();
    // Held as a member, so the simulated sources stay in place for the whole test.
    ScopedKeyboardInputSourcesBackend installed{sources};

    void useLayout(const std::string& layout) {
        sources->setCurrentKeyboardInputSource(SimulatedKeyboardInputSources::layoutSource(layout));
    }
};

struct TableRow {
    long code;
    const char* text;
};

class HotkeyFormatterTableTest : public KeyboardTest, public ::testing::WithParamInterface<TableRow> {};

// The French layout is chosen so that a name taken from the layout would differ; the name must be
// the same with no modifiers (0) and with none given (-1).
TEST_P(HotkeyFormatterTableTest, SpecialKeysShowTheirNameWhateverTheLayout) {
    useLayout("fr");
    EXPECT_EQ(HotkeyFormatter::string(GetParam().code, 0), GetParam().text);
    EXPECT_EQ(HotkeyFormatter::string(GetParam().code, -1), GetParam().text);
}

// Test names use the code alone, so each code may appear only once. Left and right modifier keys
// are separate codes sharing one name, e.g. 56 and 60 both show "Shift".
INSTANTIATE_TEST_SUITE_P(
    Table, HotkeyFormatterTableTest,
    ::testing::Values(TableRow{36, "Return"}, TableRow{48, "Tab"}, TableRow{49, "Space"}, TableRow{51, "Backspace"},
                      TableRow{53, "Esc"}, TableRow{55, "Super"}, TableRow{56, "Shift"}, TableRow{57, "Caps Lock"},
                      TableRow{58, "Alt"}, TableRow{59, "Ctrl"}, TableRow{60, "Shift"}, TableRow{61, "Alt"},
                      TableRow{62, "Ctrl"}, TableRow{72, "Volume Up"}, TableRow{73, "Volume Down"},
                      TableRow{74, "Mute"}, TableRow{63, "Fn"}, TableRow{122, "F1"}, TableRow{120, "F2"},
                      TableRow{99, "F3"}, TableRow{118, "F4"}, TableRow{96, "F5"}, TableRow{97, "F6"},
                      TableRow{98, "F7"}, TableRow{100, "F8"}, TableRow{101, "F9"}, TableRow{109, "F10"},
                      TableRow{103, "F11"}, TableRow{111, "F12"}, TableRow{105, "F13"}, TableRow{107, "F14"},
                      TableRow{113, "F15"}, TableRow{106, "F16"}, TableRow{64, "F17"}, TableRow{79, "F18"},
                      TableRow{80, "F19"}, TableRow{90, "F20"}, TableRow{117, "Delete"}, TableRow{115, "Home"},
                      TableRow{119, "End"}, TableRow{116, "Page Up"}, TableRow{121, "Page Down"}, TableRow{123, "Left"},
                      TableRow{124, "Right"}, TableRow{125, "Down"}, TableRow{126, "Up"}),
    [](const auto& info) { return "code" + std::to_string(info.param.code); });

struct LayoutRow {
    const char* layout;
    long code;
    const char* text;
};

class HotkeyFormatterLayoutTest : public KeyboardTest, public ::testing::WithParamInterface<LayoutRow> {};

// The key's character without modifiers, upper-cased as keys are labelled.
TEST_P(HotkeyFormatterLayoutTest, OtherKeysShowTheLayoutsCharacterWithoutModifiers) {
    useLayout(GetParam().layout);
    // The 0x100 mask prefixes "Super+", so each row also checks that the layout character is
    // joined after the modifier.
    EXPECT_EQ(HotkeyFormatter::string(GetParam().code, 0x100), std::string("Super+") + GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, HotkeyFormatterLayoutTest,
    ::testing::Values(LayoutRow{"us", 0x00, "A"}, LayoutRow{"us", 0x06, "Z"}, LayoutRow{"us", 0x29, ";"},
                      // German: Y and Z change places, umlauts, a dead circumflex.
                      LayoutRow{"de", 0x06, "Y"}, LayoutRow{"de", 0x10, "Z"}, LayoutRow{"de", 0x29, "Ö"},
                      LayoutRow{"de", 0x27, "Ä"}, LayoutRow{"de", 0x1B, "ß"}, LayoutRow{"de", 0x32, "^"},
                      LayoutRow{"de", 0x28, "K"},
                      // French: AZERTY letters, symbols on the digit row.
                      LayoutRow{"fr", 0x00, "Q"}, LayoutRow{"fr", 0x0C, "A"}, LayoutRow{"fr", 0x0D, "Z"},
                      LayoutRow{"fr", 0x29, "M"}, LayoutRow{"fr", 0x12, "&"}, LayoutRow{"fr", 0x13, "É"},
                      LayoutRow{"fr", 0x21, "^"}),
    [](const auto& info) { return std::string(info.param.layout) + "code" + std::to_string(info.param.code); });

// Named as this desktop names them, joined by "+": Shift, Ctrl, Alt, Super.
TEST_F(KeyboardTest, ModifiersShowByNameInTheFixedOrder) {
    useLayout("us");
    // Key 40 is K on the US layout. Whatever the bit order, names come out as Shift, Ctrl, Alt,
    // Super.
    EXPECT_EQ(HotkeyFormatter::string(40, 0x1000 | 0x800), "Ctrl+Alt+K");
    EXPECT_EQ(HotkeyFormatter::string(40, 0x100 | 0x200), "Shift+Super+K");
    EXPECT_EQ(HotkeyFormatter::string(0, 0x1000 | 0x800 | 0x200 | 0x100), "Shift+Ctrl+Alt+Super+A");
    EXPECT_EQ(HotkeyFormatter::string(96, 0x1000), "Ctrl+F5");
    // A key of -1 leaves only modifier names, a mask of -1 leaves only the key, and both -1 give
    // an empty string.
    EXPECT_EQ(HotkeyFormatter::string(-1, 0x100), "Super");
    EXPECT_EQ(HotkeyFormatter::string(-1, 0x1000 | 0x200), "Shift+Ctrl");
    EXPECT_EQ(HotkeyFormatter::string(0, -1), "A");
    EXPECT_EQ(HotkeyFormatter::string(-1, -1), "");
}

TEST_F(KeyboardTest, WithoutAKeyboardLayoutTheKeyIsUnknown) {
    EXPECT_EQ(HotkeyFormatter::string(0, 0x100), "Super+???");
    // The ASCII-capable layout stands in for a source without layout data.
    auto inputMethod = std::make_shared<TISInputSource>();
    // A source with only an id and no layout data makes the formatter use the ASCII-capable
    // layout, here German, where 0x06 is Y.
    inputMethod->inputSourceID = "input-method";
    sources->setCurrentKeyboardInputSource(inputMethod);
    sources->setCurrentASCIICapableKeyboardLayoutInputSource(SimulatedKeyboardInputSources::layoutSource("de"));
    EXPECT_EQ(HotkeyFormatter::string(0x06, 0), "Y");
    // Stored codes beyond 16 bits and keys no layout has stay unknown.
    EXPECT_EQ(HotkeyFormatter::string(0x10006, 0), "???");
    EXPECT_EQ(HotkeyFormatter::string(0x42, 0), "???");
}

TEST_F(KeyboardTest, TheSystemKeyboardConfigurationGivesTheLayout) {
    TempDir dir;
    // A keyboard file in shell-variable form listing "fr,us". The first layout is used, so code 0
    // gives the AZERTY "Q".
    const std::string path = dir.write("keyboard", "XKBMODEL=\"pc105\"\nXKBLAYOUT=\"fr,us\"\nXKBVARIANT=\"\"\n");
    std::string label;
    // The label reports which source was read, as "keyboard: " plus the path. A missing file
    // yields no backend.
    auto backend = KeyboardInputSources::makeSystemBackend(nullptr, path, &label);
    ASSERT_TRUE(backend);
    EXPECT_EQ(label, "keyboard: " + path);
    // Replaces the fixture's simulated sources with the file-based backend for the rest of the
    // test.
    ScopedKeyboardInputSourcesBackend system(backend);
    EXPECT_EQ(HotkeyFormatter::string(0x00, 0), "Q");
    EXPECT_FALSE(KeyboardInputSources::makeSystemBackend(nullptr, path + ".missing", &label));
}

class FormHotKeyInputTest : public KeyboardTest {
protected:
    std::shared_ptr<FormHotKeyInput> input = FormBase::make<FormHotKeyInput>();
    ChangeRecorder changes;

    // Uses the US layout so key 40 shows as K. The window is made key so the synthetic key events
    // are sent to it.
    FormHotKeyInputTest() {
        useLayout("us");
        changes.attach(*input);
        input->setPlaceholderString("Record");
        show(input->view(), 200);
        window->makeKeyAndOrderFront();
    }
    HotkeyField& field() { return *input->textInput(); }
    // Clicking the field starts a recording, which the tests detect by its global event monitor.
    void startRecording() { click(window, field()); }
    // Builds a synthetic key event and dispatches it through the shared application, so it passes
    // through any installed monitor before reaching the window.
    void key(NSEvent::EventType type, std::uint16_t code, Flags flags = Flags{0}) {
        NSApplication::shared().sendEvent(
            NSEvent::keyEvent(type, CGPoint(0, 0), flags, std::nullopt, window, "", "", false, code));
    }
    // A full keystroke: key down then key up, with the same flags on both.
    void press(std::uint16_t code, Flags flags = Flags{0}) {
        key(NSEvent::EventType::keyDown, code, flags);
        key(NSEvent::EventType::keyUp, code, flags);
    }
};

TEST_F(FormHotKeyInputTest, CommandShiftKIsTakenAndShown) {
    startRecording();
    ASSERT_NE(field().globalEventMonitor(), nullptr);
    // Command maps to Super (0x100) and Shift to 0x200, giving 0x300.
    press(40, Flags::command | Flags::shift);
    EXPECT_EQ(input->keyCode(), 40);
    EXPECT_EQ(input->modifier(), 0x300);
    EXPECT_EQ(field().stringValue(), "Shift+Super+K");
    // Exactly one report, and the element already has changes when it is made.
    EXPECT_EQ(changes.calls, 1);
    EXPECT_TRUE(changes.hadChangesAtCall);
    // Taking it ends the recording: no monitor, not editable, button shown.
    EXPECT_EQ(field().globalEventMonitor(), nullptr);
    EXPECT_EQ(NSApplication::shared().monitorCount(), 0u);
    EXPECT_FALSE(field().isEditable());
    EXPECT_FALSE(field().deleteHotKeyButton()->isHidden());
}

TEST_F(FormHotKeyInputTest, APlainLetterIsNotTakenAndItsReleaseEndsTheRecording) {
    startRecording();
    // A letter without modifiers is not taken on key down and the recording continues; its key up
    // ends the recording with nothing stored and the field still editable.
    key(NSEvent::EventType::keyDown, 0);
    EXPECT_NE(field().globalEventMonitor(), nullptr);
    EXPECT_EQ(input->keyCode(), -1);
    key(NSEvent::EventType::keyUp, 0);
    EXPECT_EQ(field().globalEventMonitor(), nullptr);
    EXPECT_EQ(field().stringValue(), "");
    EXPECT_EQ(changes.calls, 0);
    EXPECT_TRUE(field().isEditable());
}

TEST_F(FormHotKeyInputTest, AFunctionKeyAloneIsTakenWithoutModifiers) {
    startRecording();
    // The function flag alone does not count as a modifier, so the stored mask is 0.
    press(96, Flags::function);
    EXPECT_EQ(input->keyCode(), 96);
    EXPECT_EQ(input->modifier(), 0);
    EXPECT_EQ(field().stringValue(), "F5");
}

TEST_F(FormHotKeyInputTest, EscapeEndsTheRecordingWithOrWithoutModifiers) {
    // Runs two recordings on one fixture. Each must end with its monitor removed so the next click
    // starts afresh, and Escape must cancel even with Command held.
    for (Flags flags : {Flags{0}, Flags::command}) {
        startRecording();
        ASSERT_NE(field().globalEventMonitor(), nullptr);
        key(NSEvent::EventType::keyDown, 53, flags);
        EXPECT_EQ(field().globalEventMonitor(), nullptr);
        EXPECT_EQ(input->keyCode(), -1);
        EXPECT_EQ(input->modifier(), -1);
    }
    EXPECT_EQ(changes.calls, 0);
}

TEST_F(FormHotKeyInputTest, ModifiersPressedInAnyOrderShowInTheFixedOrder) {
    startRecording();
    // A flags-changed event for key 55, Super in the table above, changes nothing shown.
    key(NSEvent::EventType::flagsChanged, 55, Flags::command);
    EXPECT_EQ(field().stringValue(), "");  // held modifiers alone show nothing new
    press(0, Flags::command | Flags::shift | Flags::option | Flags::control);
    EXPECT_EQ(field().stringValue(), "Shift+Ctrl+Alt+Super+A");
    // 0x1B00 is 0x1000 | 0x800 | 0x200 | 0x100: Ctrl, Alt, Shift and Super together.
    EXPECT_EQ(input->modifier(), 0x1B00);
}

TEST_F(FormHotKeyInputTest, KeysWhileRecordingNeverReachTheWindow) {
    startRecording();
    press(0, Flags::command);
    // Nothing was typed into the field: its text is the hot key's.
    EXPECT_EQ(field().stringValue(), "Super+A");
}

TEST_F(FormHotKeyInputTest, AHeldHotKeyRefusesFocusUntilDeleted) {
    // Values written by the owner are not reported. While a hot key is held, clicking inside the
    // field does not start a recording.
    input->setKeyCode(40);
    input->setModifier(0x100);
    EXPECT_EQ(changes.calls, 0);
    EXPECT_EQ(field().stringValue(), "Super+K");
    click(window, CGPoint(windowFrame(field()).minX() + 10, windowFrame(field()).midY()));
    EXPECT_EQ(field().globalEventMonitor(), nullptr);

    // Lays out first so the delete button has a frame to click.
    window->layoutIfNeeded();
    // Deleting clears both values to -1, reports once, and brings back the placeholder, a hidden
    // button and an editable field.
    click(window, *field().deleteHotKeyButton());
    EXPECT_EQ(input->keyCode(), -1);
    EXPECT_EQ(input->modifier(), -1);
    EXPECT_EQ(changes.calls, 1);
    EXPECT_TRUE(input->hasChanges());
    EXPECT_EQ(field().stringValue(), "");
    EXPECT_EQ(field().placeholderString(), "Record");
    EXPECT_TRUE(field().deleteHotKeyButton()->isHidden());
    EXPECT_TRUE(field().isEditable());
}

TEST_F(FormHotKeyInputTest, OwnerWritesMoveBetweenEmptyAndHoldingWithoutReporting) {
    // A modifier with no key counts as holding a hot key: it shows "Super" and the delete button.
    // Clearing both returns to the empty state with nothing reported.
    input->setKeyCode(-1);
    input->setModifier(0x100);
    EXPECT_EQ(field().stringValue(), "Super");
    EXPECT_FALSE(field().deleteHotKeyButton()->isHidden());
    input->setModifier(-1);
    input->setKeyCode(-1);
    EXPECT_EQ(field().stringValue(), "");
    EXPECT_TRUE(field().deleteHotKeyButton()->isHidden());
    EXPECT_EQ(changes.calls, 0);
}

TEST_F(FormHotKeyInputTest, TheDeleteButtonSitsAtTheRightEdgeCentred) {
    input->setModifier(0x100);
    window->layoutIfNeeded();
    CGRect button = windowFrame(*field().deleteHotKeyButton());
    CGRect box = windowFrame(field());
    // The button is 12 wide, with its right edge 5 points inside the field's right edge and its
    // centre on the field's vertical centre.
    EXPECT_NEAR(button.maxX(), box.maxX() - 5, 1e-6);
    EXPECT_NEAR(button.midY(), box.midY(), 1e-6);
    EXPECT_NEAR(button.width(), 12, 1e-6);
}

TEST_F(FormHotKeyInputTest, TabNeverMovesIntoTheField) {
    // No key views and no key-view status, so Tab moves past the field.
    EXPECT_TRUE(input->keyViews().empty());
    EXPECT_FALSE(field().canBecomeKeyView());
}

TEST_F(FormHotKeyInputTest, AFieldGoneWhileRecordingLeavesNoMonitor) {
    startRecording();
    ASSERT_EQ(NSApplication::shared().monitorCount(), 1u);
    // Removes the form's view from the window and releases the element while recording; the
    // monitor count must fall to zero with it.
    window->contentView()->subviews().front()->removeFromSuperview();
    input.reset();
    EXPECT_EQ(NSApplication::shared().monitorCount(), 0u);
    // Keys flow normally again.
    press(0, Flags::command);
}

}  // namespace
