#pragma once

#include <memory>
#include <string>

#include "FormElementDetailInfoButton.h"
#include "FormHintText.h"
#include "NSButton.h"
#include "NSEvent.h"

// The bubble of an info button: the text, rendered as Markdown, 300 points
// wide with 10-point margins, placed left of the button. Any left mouse
// down in the application fades it out and removes it; so does Esc, which
// closes only the bubble (a list opened over it closes first) and gives the
// focus back to where it was before the bubble opened. Its event monitor
// lives exactly as long as the bubble is shown: dismissing it, or the bubble
// leaving its superview any other way (a re-render of the form), removes it.
// Owned by its superview. Main thread only.
class InfoView : public NSView {
public:
    static constexpr double fadeDuration = 0.2;

    // Made with make(), which installs the monitor.
    explicit InfoView(const std::string& text);
    static std::shared_ptr<InfoView> make(const std::string& text);
    ~InfoView() override;

    bool hasEventMonitor() const { return globalEventHandler_ != nullptr; }
    CGFloat padding() const { return padding_; }
    CGFloat animationDistance() const { return animationDistance_; }
    const std::shared_ptr<FormHintText>& hintField() const { return hintField_; }

    // Removes the monitor, fades out and moves away, then leaves the
    // superview.
    void dismiss();
    // The view that had the focus before the bubble took it (held weakly);
    // Esc gives it back.
    void setPreviousResponder(NSResponder* responder);

    void layout() override;
    bool acceptsFirstResponder() const override { return true; }
    void viewDidMoveToSuperview() override;

private:
    void removeMonitor();
    // While the bubble has the focus: to `previousResponder`, or the window.
    void giveFocusBack();

    std::shared_ptr<NSEvent::Monitor> globalEventHandler_;
    std::weak_ptr<NSResponder> previousResponder_;
    CGFloat padding_ = 10;
    CGFloat animationDistance_ = 20;
    std::shared_ptr<FormHintText> hintField_;
};

// A question-mark accessory beside an element's input whose click opens an
// InfoView with `infoText`. It is no element of the form: no label, no
// value, never reports a change. Made with make(). Main thread only.
class FormDetailInfoButton : public FormElementDetailInfoButton {
public:
    FormDetailInfoButton();
    static std::shared_ptr<FormDetailInfoButton> make();

    const std::string& infoText() const override { return infoText_; }
    void setInfoText(std::string infoText) override { infoText_ = std::move(infoText); }
    // Stored only: the button stays clickable and shows no tool tip.
    bool enabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    const std::string& toolTip() const override { return toolTip_; }
    void setToolTip(std::string toolTip) override { toolTip_ = std::move(toolTip); }
    bool hasChanges() const override { return hasChanges_; }
    void setHasChanges(bool hasChanges) override { hasChanges_ = hasChanges; }
    const ValueChanged& valueChanged() const override { return valueChanged_; }
    void setValueChanged(ValueChanged valueChanged) override { valueChanged_ = std::move(valueChanged); }
    // The bubble shown now, if any.
    std::shared_ptr<InfoView> infoView() const { return infoView_.lock(); }
    const std::shared_ptr<NSButton>& infoButton() const { return infoButton_; }

    std::shared_ptr<NSView> view() override { return infoButton_; }
    // Opens the bubble unless it is shown already.
    virtual void clicked(NSButton* sender = nullptr);

private:
    std::string infoText_;
    bool enabled_ = false;
    std::string toolTip_;
    bool hasChanges_ = false;
    ValueChanged valueChanged_;
    std::weak_ptr<InfoView> infoView_;
    std::shared_ptr<NSButton> infoButton_;
};
