/*
 * Adds the hot-key trigger's recorder row after the common rows and reads it back as the payload.
 * The value -1 stands for "no key" and "no modifier", both when filling the recorder and when
 * reading it.
 */
#include "ShortcutConfigureHotkeyForm.h"

#include "StringExtensions.h"

ShortcutConfigureHotkeyForm::ShortcutConfigureHotkeyForm(Services services)
    : ShortcutConfigureForm(std::move(services)), hotkeyElement_(FormBase::make<FormHotKeyInput>()) {}

std::string ShortcutConfigureHotkeyForm::typeHint() const {
    return localized("TypeHotkeyHint");
}

void ShortcutConfigureHotkeyForm::setupElements() {
    ShortcutConfigureForm::setupElements();
    const auto* stored = data() ? data()->type.as<ShortcutData::Hotkey>() : nullptr;
    hotkeyElement_->setLabel(localized("ShortcutHotkey"));
    hotkeyElement_->setPlaceholderString(localized("ShortcutHotkeyPlaceholder"));
    // Modifier first: the recorder shows the pair once the key code is set.
    hotkeyElement_->setModifier(stored ? stored->modifier : -1);
    hotkeyElement_->setKeyCode(stored ? stored->hotkey : -1);
    add(hotkeyElement_);
}

std::optional<ShortcutType> ShortcutConfigureHotkeyForm::readType() {
    // This always returns a payload, so a save never stops at the kind's check. A recorder left
    // without a key stores its -1 values.
    return ShortcutData::Hotkey{.hotkey = hotkeyElement_->keyCode(), .modifier = hotkeyElement_->modifier()};
}
