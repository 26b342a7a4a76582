#pragma once

#include <memory>

class FormElementButton;
class FormElementCheckBox;
class FormElementColorPicker;
class FormElementDatePicker;
class FormElementDistanceInput;
class FormElementDropDown;
class FormElementDurationInput;
class FormElementHintText;
class FormElementMoneyInput;
class FormElementMultilineTextInput;
class FormElementSeparator;
class FormElementTextInput;
class FormElementNumberInput;
class FormElementButtonSelection;
class FormElementState;
class FormElementDetailLockButton;
class FormElementDetailInfoButton;

// Makes the elements of a form, each new and already set up. A form keeps
// one and makes its own cancel button, notices and state view through it.
// Implementations keep no per-form state, so one instance may serve every
// form.
class FormViewFactoryProtocoll {
public:
    virtual ~FormViewFactoryProtocoll() = default;

    virtual std::shared_ptr<FormElementButton> button() = 0;
    virtual std::shared_ptr<FormElementCheckBox> checkBox() = 0;
    virtual std::shared_ptr<FormElementColorPicker> colorPicker() = 0;
    virtual std::shared_ptr<FormElementDatePicker> datePicker() = 0;
    virtual std::shared_ptr<FormElementDistanceInput> distanceInput() = 0;
    virtual std::shared_ptr<FormElementDropDown> dropDown() = 0;
    virtual std::shared_ptr<FormElementDurationInput> durationInput() = 0;
    virtual std::shared_ptr<FormElementHintText> hintText() = 0;
    virtual std::shared_ptr<FormElementMoneyInput> moneyInput() = 0;
    virtual std::shared_ptr<FormElementMultilineTextInput> multilineTextInput() = 0;
    virtual std::shared_ptr<FormElementSeparator> separator() = 0;
    virtual std::shared_ptr<FormElementTextInput> textInput() = 0;
    virtual std::shared_ptr<FormElementNumberInput> numberInput() = 0;
    virtual std::shared_ptr<FormElementButtonSelection> buttonSelection() = 0;
    virtual std::shared_ptr<FormElementState> stateView() = 0;
    virtual std::shared_ptr<FormElementDetailLockButton> detailLockButton() = 0;
    virtual std::shared_ptr<FormElementDetailInfoButton> detailInfoButton() = 0;
};
