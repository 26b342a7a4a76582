/*
 * Turns each element kind the form protocol asks for into a concrete macOS element and returns it
 * through that kind's interface. Most kinds go through FormBase::make, so construction and setup
 * run together; the lock and info buttons use their own make functions. One function-local static
 * instance serves every caller, and the date range picker is a static member that needs no
 * instance.
 */
#include "FormViewFactory.h"

#include "FormButton.h"
#include "FormButtonSelection.h"
#include "FormCheckBox.h"
#include "FormColorPicker.h"
#include "FormDatePicker.h"
#include "FormDetailInfoButton.h"
#include "FormDetailLockButton.h"
#include "FormDistanceInput.h"
#include "FormDropDown.h"
#include "FormDualInput.h"
#include "FormDurationInput.h"
#include "FormFromToDatePicker.h"
#include "FormHintText.h"
#include "FormMoneyInput.h"
#include "FormMultilineTextInput.h"
#include "FormNumberInput.h"
#include "FormSeparator.h"
#include "FormStateView.h"
#include "FormTextInput.h"

std::shared_ptr<FormViewFactory> FormViewFactory::shared() {
    // Created on the first call; C++ makes the initialisation of a function-local static
    // thread-safe, and every later call returns the same pointer.
    static const auto instance = std::make_shared<FormViewFactory>();
    return instance;
}

// Nothing is cached here; each call asks FormBase::make afresh.
std::shared_ptr<FormElementButton> FormViewFactory::button() { return FormBase::make<FormButton>(); }
std::shared_ptr<FormElementCheckBox> FormViewFactory::checkBox() { return FormBase::make<FormCheckBox>(); }
std::shared_ptr<FormElementColorPicker> FormViewFactory::colorPicker() { return FormBase::make<FormColorPicker>(); }
std::shared_ptr<FormElementDatePicker> FormViewFactory::datePicker() { return FormBase::make<FormDatePicker>(); }
std::shared_ptr<FormElementDistanceInput> FormViewFactory::distanceInput() { return FormBase::make<FormDistanceInput>(); }
std::shared_ptr<FormElementDropDown> FormViewFactory::dropDown() { return FormBase::make<FormDropDown>(); }
std::shared_ptr<FormElementDurationInput> FormViewFactory::durationInput() { return FormBase::make<FormDurationInput>(); }
std::shared_ptr<FormElementHintText> FormViewFactory::hintText() { return FormBase::make<FormHintText>(); }
std::shared_ptr<FormElementMoneyInput> FormViewFactory::moneyInput() { return FormBase::make<FormMoneyInput>(); }
std::shared_ptr<FormElementMultilineTextInput> FormViewFactory::multilineTextInput() {
    return FormBase::make<FormMultilineTextInput>();
}
std::shared_ptr<FormElementSeparator> FormViewFactory::separator() { return FormBase::make<FormSeparator>(); }
std::shared_ptr<FormElementTextInput> FormViewFactory::textInput() { return FormBase::make<FormTextInput>(); }
std::shared_ptr<FormElementNumberInput> FormViewFactory::numberInput() { return FormBase::make<FormNumberInput>(); }
std::shared_ptr<FormElementButtonSelection> FormViewFactory::buttonSelection() {
    return FormBase::make<FormButtonSelection>();
}
// Handed out without content; the caller fills in the title, message and button title, then calls
// show with the target form.
std::shared_ptr<FormElementState> FormViewFactory::stateView() { return FormBase::make<FormStateView>(); }
std::shared_ptr<FormElementDetailLockButton> FormViewFactory::detailLockButton() {
    return FormDetailLockButton::make();
}
std::shared_ptr<FormElementDetailInfoButton> FormViewFactory::detailInfoButton() {
    return FormDetailInfoButton::make();
}

// Static and outside the overridden protocol, so callers reach it through the class rather than
// the shared instance.
std::shared_ptr<FormElementFromToDatePicker> FormViewFactory::fromToDatePicker() {
    return FormBase::make<FormFromToDatePicker>();
}

std::shared_ptr<FormDualElement> FormViewFactory::dualInput(std::shared_ptr<FormElement> left,
                                                            std::shared_ptr<FormElement> right) {
    // No null check is made here; both pointers pass straight to the dual element as given.
    return FormBase::make<FormDualInput>(std::move(left), std::move(right));
}
