#pragma once

#include <memory>
#include <string>

#include "FormElementDetailLockButton.h"
#include "NSButton.h"
#include "PlatformToolTip.h"

// A borderless toggle with an unlocked and a locked image beside an
// element's input. Each click flips `isLocked`, marks a change, reports it
// through valueChanged and shows the state's text in a small bubble under
// the button for 0.8 s, which then fades out over 0.3 s. What a lock means
// is the owner's business.
// Made with make() (the button holds it weakly as target); the scheduled
// hide holds it until it has run. Main thread only.
class FormDetailLockButton : public FormElementDetailLockButton {
public:
    static constexpr double showDuration = 0.8;
    static constexpr double fadeDuration = 0.3;

    FormDetailLockButton();
    static std::shared_ptr<FormDetailLockButton> make();

    const ValueChanged& valueChanged() const override { return valueChanged_; }
    void setValueChanged(ValueChanged valueChanged) override { valueChanged_ = std::move(valueChanged); }
    const std::shared_ptr<PlatformToolTip>& platformToolTip() const { return platformToolTip_; }
    const std::shared_ptr<NSButton>& lockButton() const { return lockButton_; }
    bool isLocked() const override { return isLocked_; }
    // Shows the state on the button; reports nothing.
    void setIsLocked(bool isLocked) override;
    bool enabled() const override { return enabled_; }
    void setEnabled(bool enabled) override;
    std::shared_ptr<NSView> view() override { return lockButton_; }
    const std::string& toolTip() const override { return toolTip_; }
    void setToolTip(std::string toolTip) override { toolTip_ = std::move(toolTip); }
    const std::string& isLockedToolTip() const override { return isLockedToolTip_; }
    void setIsLockedToolTip(std::string text) override { isLockedToolTip_ = std::move(text); }
    bool hasChanges() const override { return hasChanges_; }
    void setHasChanges(bool hasChanges) override { hasChanges_ = hasChanges; }

    // The button's action.
    virtual void lockButtonClickedWithButton(NSButton* button);

private:
    void showToolTip();
    void hideToolTip();

    ValueChanged valueChanged_;
    const std::shared_ptr<PlatformToolTip> platformToolTip_;
    const std::shared_ptr<NSButton> lockButton_;
    bool isLocked_ = false;
    bool enabled_ = true;
    std::string toolTip_;
    std::string isLockedToolTip_;
    bool hasChanges_ = false;
};
