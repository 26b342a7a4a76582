#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FormElementButtonSelection.h"
#include "FormElementDropDown.h"
#include "FormElementHintText.h"
#include "ShortcutConfigureForm.h"

// The focus trigger's form: any change of the focus state (turned on or
// off), or one specific focus turning on, which the user picks in the focus
// filter. Reading the focus state needs the user's consent: a form built
// while nothing is decided asks, and shows its rows once the answer is in;
// while consent is refused it shows only a notice and saves nothing.
//
// Main thread; the answer to the question is handed to the main loop and
// holds the form weakly.
class ShortcutConfigureFocusModeForm : public ShortcutConfigureForm {
public:
    explicit ShortcutConfigureFocusModeForm(Services services);

    std::string typeHint() const override;
    std::vector<std::string> inputValues() const override { return {"focusOn", "focusOff"}; }
    std::optional<ShortcutType::Kind> kind() const override { return ShortcutType::Kind::focus; }

    // The focus rows, or the notice while consent is missing. Runs once.
    void setupFocusElements();

    const std::shared_ptr<FormElementDropDown>& focusChangeTypeElement() const { return focusChangeTypeElement_; }
    const std::shared_ptr<FormElementButtonSelection>& focusModeElement() const { return focusModeElement_; }
    const std::shared_ptr<FormElementHintText>& specificFocusModeHint() const { return specificFocusModeHint_; }
    // The notice shown while consent is missing; null otherwise.
    const std::shared_ptr<FormElementHintText>& unauthorizedNotice() const { return unauthorizedNotice_; }

protected:
    void setupElements() override;
    std::optional<ShortcutType> readType() override;

private:
    void focusChangeTypeChanged();

    std::shared_ptr<FormElementDropDown> focusChangeTypeElement_;
    std::shared_ptr<FormElementButtonSelection> focusModeElement_;
    std::shared_ptr<FormElementHintText> specificFocusModeHint_;
    std::shared_ptr<FormElementHintText> unauthorizedNotice_;
    bool focusElementsShown_ = false;
};
