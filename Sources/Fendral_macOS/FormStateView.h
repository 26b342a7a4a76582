#pragma once

#include <functional>

#include "FormBase.h"
#include "FormElementState.h"
#include "LargerButton.h"
#include "NSStackView.h"
#include "NSTextField.h"

// Replaces a form's content by a centred message: a bold title, a message
// and one button whose action runs once. Made with
// FormBase::make<FormStateView>() (the factory's stateView()). The button
// holds the element weakly as its target. Main thread only.
class FormStateView : public FormBase, public FormElementState {
public:
    using Action = std::function<void()>;

    FormStateView();

    const std::shared_ptr<NSTextField>& titleField() const { return titleField_; }
    const std::shared_ptr<NSTextField>& messageField() const { return messageField_; }
    const std::shared_ptr<LargerButton>& button() const { return button_; }
    const std::shared_ptr<NSStackView>& container() const { return container_; }
    const Action& action() const { return action_; }

    const std::string& title() const override { return title_; }
    void setTitle(std::string title) override;
    const std::string& message() const override { return message_; }
    void setMessage(std::string message) override;
    const std::string& buttonTitle() const override { return buttonTitle_; }
    void setButtonTitle(std::string buttonTitle) override;
    void show(Form& in, std::function<void()> action) override;

    std::shared_ptr<NSView> view() override { return container_; }
    void setup() override;

    // The button's action: runs the stored action once.
    void buttonClicked(NSButton* button);

private:
    std::shared_ptr<NSTextField> titleField_;
    std::shared_ptr<NSTextField> messageField_;
    std::shared_ptr<LargerButton> button_;
    std::shared_ptr<NSStackView> container_;
    std::string title_;
    std::string message_;
    std::string buttonTitle_;
    Action action_;
};
