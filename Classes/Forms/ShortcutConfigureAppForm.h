#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FormElementButtonSelection.h"
#include "FormElementCheckBox.h"
#include "FormElementDropDown.h"
#include "FormElementHintText.h"
#include "ShortcutConfigureForm.h"

// The form of an application trigger and the one every new trigger starts
// in: the application, chosen from those running when the form is built
// (ordinary, accessory and background ones in groups; a stored one that no
// longer runs stays choosable), its event, and whether the shortcut's input
// starts with the application's identifier. The list is read once and not
// followed while the form is open.
//
// Made and owned like every trigger form (ShortcutConfigureForm::make).
// Main thread only.
class ShortcutConfigureAppForm : public ShortcutConfigureForm {
public:
    explicit ShortcutConfigureAppForm(Services services);

    const std::shared_ptr<FormElementCheckBox>& useBundleIDElement() const { return useBundleIDElement_; }
    const std::shared_ptr<FormElementDropDown>& appElement() const { return appElement_; }
    const std::shared_ptr<FormElementHintText>& appHintElement() const { return appHintElement_; }
    const std::shared_ptr<FormElementButtonSelection>& appEventElement() const { return appEventElement_; }

    std::string typeHint() const override;
    std::vector<std::string> inputValues() const override;
    std::optional<ShortcutType::Kind> kind() const override { return ShortcutType::Kind::app; }

protected:
    void setupElements() override;
    // None while no application is chosen (the prompt) or no event is.
    std::optional<ShortcutType> readType() override;

private:
    void fillApplicationList(const ShortcutData::App& start);

    std::shared_ptr<FormElementCheckBox> useBundleIDElement_;
    std::shared_ptr<FormElementDropDown> appElement_;
    std::shared_ptr<FormElementHintText> appHintElement_;
    std::shared_ptr<FormElementButtonSelection> appEventElement_;
};
