#pragma once

#include <memory>

#include "FormDualElement.h"
#include "FormElementFromToDatePicker.h"
#include "FormViewFactoryProtocoll.h"

// Makes every element kind of the form library with its parameterless
// constructor (through FormBase::make, so its setup has run) and hands it
// out through its kind's interface. Keeps no state: one shared instance
// serves every form. Kinds that this build does not have yet give null.
class FormViewFactory : public FormViewFactoryProtocoll {
public:
    // The one instance forms are given.
    static std::shared_ptr<FormViewFactory> shared();

    std::shared_ptr<FormElementButton> button() override;
    std::shared_ptr<FormElementCheckBox> checkBox() override;
    std::shared_ptr<FormElementColorPicker> colorPicker() override;
    std::shared_ptr<FormElementDatePicker> datePicker() override;
    std::shared_ptr<FormElementDistanceInput> distanceInput() override;
    std::shared_ptr<FormElementDropDown> dropDown() override;
    std::shared_ptr<FormElementDurationInput> durationInput() override;
    std::shared_ptr<FormElementHintText> hintText() override;
    std::shared_ptr<FormElementMoneyInput> moneyInput() override;
    std::shared_ptr<FormElementMultilineTextInput> multilineTextInput() override;
    std::shared_ptr<FormElementSeparator> separator() override;
    std::shared_ptr<FormElementTextInput> textInput() override;
    std::shared_ptr<FormElementNumberInput> numberInput() override;
    std::shared_ptr<FormElementButtonSelection> buttonSelection() override;
    std::shared_ptr<FormElementState> stateView() override;
    std::shared_ptr<FormElementDetailLockButton> detailLockButton() override;
    std::shared_ptr<FormElementDetailInfoButton> detailInfoButton() override;

    // A range of two dates.
    static std::shared_ptr<FormElementFromToDatePicker> fromToDatePicker();
    // Two elements side by side in one row.
    std::shared_ptr<FormDualElement> dualInput(std::shared_ptr<FormElement> left, std::shared_ptr<FormElement> right);
};
