/*
 * Tests of the hot-key trigger form in the FormsTest host, with a US keyboard layout simulated so
 * key codes get fixed labels. record clicks into the recorder and sends one key down and up with
 * its modifiers through the application. saved presses Done and reads back the hotkey payload of
 * the single stored trigger. Each test opens a new or a stored trigger, drives it, and compares
 * the shown label or the stored key code and modifier.
 */
#include "FormPictures.h"
#include "FormsTestSupport.h"
#include "ShortcutConfigureHotkeyForm.h"
#include "TextInputSources.h"

namespace {

using SD = ShortcutData;
using Flags = NSEvent::ModifierFlags;

class HotkeyFormTest : public FormsTest {
protected:
    HotkeyFormTest() {
        addShortcut("Home/Backup.sh");
        // The layout fixes the labels: key code 40 with command and shift reads "Shift+Super+K".
        sources->setCurrentKeyboardInputSource(SimulatedKeyboardInputSources::layoutSource("us"));
        window->makeKeyAndOrderFront();
    }

    HotkeyField& field(ShortcutConfigureHotkeyForm& form) { return *form.hotkeyElement()->textInput(); }
    // A click into the recorder, then one key with its modifiers.
    void record(ShortcutConfigureHotkeyForm& form, std::uint16_t code, Flags flags) {
        click(window, field(form));
        // A key down followed by a key up, as one full press.
        for (auto type : {NSEvent::EventType::keyDown, NSEvent::EventType::keyUp}) {
            NSApplication::shared().sendEvent(
                NSEvent::keyEvent(type, CGPoint(0, 0), flags, std::nullopt, window, "", "", false, code));
        }
        settle();
    }
    std::optional<SD::Hotkey> saved(ShortcutConfigureHotkeyForm& form) {
        clickButton(form.doneButton());
        // Anything other than exactly one stored trigger gives nullopt, which fails the comparison
        // in the test.
        if (model->data.shortcuts.size() != 1) return std::nullopt;
        // as gives null when the stored trigger is of another kind, and that also gives nullopt.
        const auto* payload = model->data.shortcuts[0].type.as<SD::Hotkey>();
        return payload ? std::optional(*payload) : std::nullopt;
    }
    static SD stored(std::int64_t hotkey, std::int64_t modifier) {
        return SD{.id = "h1",
                  .name = "Launch",
                  .shortcutID = "Home/Backup.sh",
                  .enabled = true,
                  .type = SD::Hotkey{.hotkey = hotkey, .modifier = modifier}};
    }

    std::shared_ptr<SimulatedKeyboardInputSources> sources = std::make_shared<SimulatedKeyboardInputSources>();
    ScopedKeyboardInputSourcesBackend keyboard{sources};
};

}  // namespace

TEST_F(HotkeyFormTest, ANewTriggerRecordedAsAUserWouldIsStored) {
    auto form = open<ShortcutConfigureHotkeyForm>();
    EXPECT_EQ(form->typeElement()->selectedName(), "Hot key");
    EXPECT_EQ(form->typeHintElement()->value(), localized("TypeHotkeyHint"));
    // -1 for both the key code and the modifier means that no key has been recorded.
    EXPECT_EQ(form->hotkeyElement()->keyCode(), -1);
    EXPECT_EQ(form->hotkeyElement()->modifier(), -1);
    EXPECT_EQ(field(*form).stringValue(), "");
    EXPECT_EQ(field(*form).placeholderString(), "Click to record");
    // The input hint is hidden and, as the loop below checks, not rendered as a row at all.
    EXPECT_TRUE(form->inputHintElement()->isHidden());
    for (const auto& row : host->formRenderer()->renderedElements()) {
        EXPECT_NE(row, std::static_pointer_cast<FormElement>(form->inputHintElement()));
    }

    chooseShortcut("Backup");
    typeName("Backup now");
    record(*form, 40, Flags::command | Flags::shift);
    EXPECT_EQ(field(*form).stringValue(), "Shift+Super+K");
    // Command with shift is stored with modifier 0x300, and the key code is stored as recorded.
    EXPECT_EQ(saved(*form), (SD::Hotkey{.hotkey = 40, .modifier = 0x300}));
}

TEST_F(HotkeyFormTest, EditingShowsTheStoredCombinationAndKeepsItOrWhatTheRecorderThenHolds) {
    auto form = open<ShortcutConfigureHotkeyForm>(stored(96, 0x1000));
    EXPECT_EQ(field(*form).stringValue(), "Ctrl+F5");
    EXPECT_EQ(saved(*form), (SD::Hotkey{.hotkey = 96, .modifier = 0x1000}));

    // Deleted and saved: the recorder holds no key. As a trigger of -1 and
    // -1 is never registered, it is saved as it stands.
    model->data.shortcuts.clear();
    // The model is cleared before each reopen so that saved finds exactly one trigger again.
    form = open<ShortcutConfigureHotkeyForm>(stored(96, 0x1000));
    click(window, *field(*form).deleteHotKeyButton());
    EXPECT_EQ(field(*form).stringValue(), "");
    EXPECT_EQ(saved(*form), (SD::Hotkey{.hotkey = -1, .modifier = -1}));

    // Deleted and recorded anew.
    model->data.shortcuts.clear();
    form = open<ShortcutConfigureHotkeyForm>(stored(96, 0x1000));
    click(window, *field(*form).deleteHotKeyButton());
    // Key code 0 with option, recorded after the delete, replaces the stored combination.
    record(*form, 0, Flags::option);
    EXPECT_EQ(saved(*form), (SD::Hotkey{.hotkey = 0, .modifier = 0x800}));
}

TEST_F(HotkeyFormTest, ANewTriggerWithoutAKeyIsSavedWithNone) {
    auto form = open<ShortcutConfigureHotkeyForm>();
    chooseShortcut("Backup");
    typeName("Later");
    // Done still saves a trigger with no key, as -1 and -1.
    EXPECT_EQ(saved(*form), (SD::Hotkey{.hotkey = -1, .modifier = -1}));
}

TEST_F(HotkeyFormTest, Pictures) {
    // Written for light and dark: the new trigger filled in, then a stored one.
    FormPictures pictures;
    window = makeWindow(560, 560);
    open<ShortcutConfigureHotkeyForm>();
    chooseShortcut("Backup");
    typeName("Backup now");
    pictures.write(*window, "hotkey-new");
    open<ShortcutConfigureHotkeyForm>(stored(40, 0x300));
    pictures.write(*window, "hotkey-edit");
}
