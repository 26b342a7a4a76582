#pragma once

#include <memory>

#include "FormBase.h"
#include "FormElementDurationInput.h"
#include "NSButton.h"
#include "NSStackView.h"
#include "NSTextField.h"
#include "NumberFormatter.h"

// A duration in whole working days (only while a day has a length), hours
// and minutes, each a number field with a short unit, and a lock button
// (hidden unless asked for) that disables the fields. The value lives only
// in the fields' texts. It is one signed length, read as people write it:
// a minus on any field ("-1" h "30" min) makes the whole duration negative,
// and a negative one shows its minus once, on its first part that is not 0.
// Every keystroke reports at once.
// Made with FormBase::make<FormDurationInput>(); the fields and the lock
// button hold it weakly. Main thread only.
class FormDurationInput : public FormBase, public FormElementDurationInput, public NSTextFieldDelegate {
public:
    FormDurationInput();

    const std::shared_ptr<NSButton>& lockButton() const { return lockButton_; }
    const std::shared_ptr<NumberFormatter>& formatter() const { return formatter_; }
    const std::shared_ptr<NSTextField>& workingDayInput() const { return workingDayInput_; }
    const std::shared_ptr<NSTextField>& hourInput() const { return hourInput_; }
    const std::shared_ptr<NSTextField>& minuteInput() const { return minuteInput_; }
    const std::shared_ptr<NSTextField>& workingDayLabel() const { return workingDayLabel_; }
    const std::shared_ptr<NSTextField>& hourLabel() const { return hourLabel_; }
    const std::shared_ptr<NSTextField>& minuteLabel() const { return minuteLabel_; }
    const std::shared_ptr<NSStackView>& container() const { return container_; }

    const LockButtonClicked& lockButtonClicked() const override { return lockButtonClicked_; }
    void setLockButtonClicked(LockButtonClicked handler) override { lockButtonClicked_ = std::move(handler); }
    bool hideLock() const override { return hideLock_; }
    // Hiding the lock also unlocks.
    void setHideLock(bool hideLock) override;
    bool isLocked() const override { return isLocked_; }
    void setIsLocked(bool isLocked) override;
    double workingDayLength() const override { return workingDayLength_; }
    // Builds new, empty fields: write the value afterwards.
    void setWorkingDayLength(double workingDayLength) override;
    double value() const override;
    void setValue(double value) override;

    // The lock button's action.
    virtual void lockButtonClickedWithButton(NSButton* button);
    // Marks the element changed and reports it, as typing does.
    virtual void notifyValueChange();

    std::shared_ptr<NSView> view() override { return container_; }
    std::vector<std::shared_ptr<NSView>> keyViews() override;
    // Fields are enabled while the element is enabled and not locked.
    void setEnabled(bool enabled) override;
    void setup() override;

    void controlTextDidChange(const NSControlTextNotification& obj) override;

private:
    std::vector<std::shared_ptr<NSTextField>> inputs() const;
    void applyLockState();
    std::shared_ptr<NSTextField> makeInput() const;
    static std::shared_ptr<NSTextField> makeLabel(const char* key);
    // The integer's text through the formatter.
    std::string text(double count) const;

    const std::shared_ptr<NSButton> lockButton_;
    const std::shared_ptr<NumberFormatter> formatter_;
    std::shared_ptr<NSTextField> workingDayInput_;
    std::shared_ptr<NSTextField> hourInput_;
    std::shared_ptr<NSTextField> minuteInput_;
    std::shared_ptr<NSTextField> workingDayLabel_;
    std::shared_ptr<NSTextField> hourLabel_;
    std::shared_ptr<NSTextField> minuteLabel_;
    const std::shared_ptr<NSStackView> container_;
    LockButtonClicked lockButtonClicked_;
    bool hideLock_ = true;
    bool isLocked_ = false;
    double workingDayLength_ = 0;
};
