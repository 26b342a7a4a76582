#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FormElementButtonSelection.h"
#include "FormElementDropDown.h"
#include "ShortcutConfigureForm.h"

// The form of a display trigger: the display by its name, chosen from
// those connected when the form is built (a stored one that is not
// connected stays choosable), and whether its connection or its
// disconnection fires. The list is read once and not followed while the
// form is open.
//
// Made and owned like every trigger form (ShortcutConfigureForm::make).
// Main thread only.
class ShortcutConfigureMonitorForm : public ShortcutConfigureForm {
public:
    explicit ShortcutConfigureMonitorForm(Services services);

    const std::shared_ptr<FormElementDropDown>& monitorListElement() const { return monitorListElement_; }
    const std::shared_ptr<FormElementButtonSelection>& monitorEventElement() const { return monitorEventElement_; }

    std::string typeHint() const override;
    std::vector<std::string> inputValues() const override;
    std::optional<ShortcutType::Kind> kind() const override { return ShortcutType::Kind::monitor; }

protected:
    void setupElements() override;
    // None while no display is chosen (the prompt) or no event is.
    std::optional<ShortcutType> readType() override;

private:
    std::shared_ptr<FormElementDropDown> monitorListElement_;
    std::shared_ptr<FormElementButtonSelection> monitorEventElement_;
};
