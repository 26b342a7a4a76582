#pragma once

#include <functional>
#include <memory>
#include <string>

#include "FormBase.h"
#include "FormElementMultilineTextInput.h"
#include "NSLayoutConstraint.h"
#include "NSScrollView.h"
#include "NSTextField.h"
#include "NSTextView.h"

// The multi-line input's view: a plain-text view scrolling vertically on a
// bezelled background at least 200 points high, with a one-line hint under
// it. Return inserts a line break; Command-Return is reported instead.
// Made with TextContainerView::make() (the text view holds it weakly as its
// delegate). Main thread only.
class TextContainerView : public NSView, public NSTextViewDelegate {
public:
    using Handler = std::function<void(TextContainerView& container)>;

    static constexpr CGFloat minimumHeight = 200;

    TextContainerView();
    static std::shared_ptr<TextContainerView> make();

    const std::shared_ptr<NSTextField>& hintTextField() const { return hintTextField_; }
    const std::shared_ptr<NSView>& textBackground() const { return textBackground_; }
    const std::shared_ptr<NSScrollView>& scrollView() const { return scrollView_; }
    const std::shared_ptr<NSTextView>& textView() const { return textView_; }
    const NSLayoutConstraintPtr& textBottomConstraint() const { return textBottomConstraint_; }
    const Handler& didChangeHandler() const { return didChangeHandler_; }
    void setDidChangeHandler(Handler handler) { didChangeHandler_ = std::move(handler); }
    const Handler& didEndEditingHandler() const { return didEndEditingHandler_; }
    void setDidEndEditingHandler(Handler handler) { didEndEditingHandler_ = std::move(handler); }
    const std::string& hintText() const { return hintText_; }
    // Shows the text under the input, or hides the line when it is empty.
    void setHintText(std::string hintText);

    CGFloat firstBaselineOffsetFromTop() const override { return 18; }

    void textDidChange(NSTextView& textView) override;
    bool textView(NSTextView& textView, const Selector& doCommandBy) override;

private:
    void setupLayout();

    NSLayoutConstraintPtr textBottomConstraint_;
    std::shared_ptr<NSTextField> hintTextField_;
    std::shared_ptr<NSView> textBackground_;
    std::shared_ptr<NSScrollView> scrollView_;
    std::shared_ptr<NSTextView> textView_;
    Handler didChangeHandler_;
    Handler didEndEditingHandler_;
    std::string hintText_;
};

// The form element for text of several lines. Every edit is reported at
// once; Command-Return calls dismissHandler. Made with
// FormBase::make<FormMultilineTextInput>(); the container's handlers hold
// it weakly. Main thread only.
class FormMultilineTextInput : public FormBase, public FormElementMultilineTextInput {
public:
    FormMultilineTextInput();

    const std::shared_ptr<TextContainerView>& container() const { return container_; }
    const std::string& hintText() const override { return hintText_; }
    void setHintText(std::string hintText) override;
    bool enableSpellChecking() const override { return enableSpellChecking_; }
    void setEnableSpellChecking(bool enableSpellChecking) override;
    std::string value() const override { return container_->textView()->string(); }
    void setValue(std::string value) override { container_->textView()->setString(value); }
    const DismissHandler& dismissHandler() const override { return dismissHandler_; }
    void setDismissHandler(DismissHandler dismissHandler) override { dismissHandler_ = std::move(dismissHandler); }

    std::shared_ptr<NSView> view() override { return container_; }
    std::vector<std::shared_ptr<NSView>> keyViews() override { return {container_->textView()}; }
    void setEnabled(bool enabled) override;
    void setup() override;

private:
    const std::shared_ptr<TextContainerView> container_;
    std::string hintText_;
    bool enableSpellChecking_ = true;
    DismissHandler dismissHandler_;
};
