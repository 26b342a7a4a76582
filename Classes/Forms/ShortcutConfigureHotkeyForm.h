#pragma once

#include <memory>
#include <optional>
#include <string>

#include "FormHotKeyInput.h"
#include "ShortcutConfigureForm.h"

// The hot-key trigger's form: one recorder for a key and its modifiers. A
// hot-key trigger hands its shortcut no input, so the input row stays
// hidden. A trigger saved without a recorded key stores -1 and -1, which
// the hot-key observer never registers. Made and owned like every trigger
// form (ShortcutConfigureForm::make); main thread only.
class ShortcutConfigureHotkeyForm : public ShortcutConfigureForm {
public:
    explicit ShortcutConfigureHotkeyForm(Services services);

    const std::shared_ptr<FormHotKeyInput>& hotkeyElement() const { return hotkeyElement_; }

    std::string typeHint() const override;
    std::optional<ShortcutType::Kind> kind() const override { return ShortcutType::Kind::hotkey; }

protected:
    void setupElements() override;
    std::optional<ShortcutType> readType() override;

private:
    const std::shared_ptr<FormHotKeyInput> hotkeyElement_;
};
