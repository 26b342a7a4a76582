/*
 * Shows a centred status block in place of a form's elements: a title and a message in wrapping
 * fields, then one push button. show hides the form's current elements, clears its title and adds
 * this element. A click runs the stored action once and drops it, so later clicks do nothing until
 * show stores another action.
 */
#include "FormStateView.h"

namespace {

std::shared_ptr<NSTextField> makeWrappingField(const NSFont& font) {
    auto field = std::make_shared<NSTextField>();
    field->setEditable(false);
    field->setSelectable(false);
    field->setBezeled(false);
    field->setDrawsBackground(false);
    field->setAlignment(NSTextAlignment::center);
    // Zero lines lets the text wrap onto as many lines as it needs within the fixed 350-point
    // width.
    field->setMaximumNumberOfLines(0);
    field->setLineBreakMode(NSLineBreakByWordWrapping);
    field->setFont(font);
    field->setTranslatesAutoresizingMaskIntoConstraints(false);
    field->widthAnchor().constraintEqualToConstant(350)->setActive(true);
    return field;
}

}  // namespace

FormStateView::FormStateView()
    : titleField_(makeWrappingField(NSFont::boldSystemFont(NSFont::systemFontSize * 1.2))),
      messageField_(makeWrappingField(NSFont::systemFont(NSFont::smallSystemFontSize))),
      button_(std::make_shared<LargerButton>()),
      container_(std::make_shared<NSStackView>()) {
    messageField_->setContentCompressionResistancePriority(250, NSLayoutConstraint::Orientation::horizontal);
    button_->setButtonType(NSButtonTypeMomentaryPushIn);
    button_->setBezelStyle(NSBezelStyleRounded);
    button_->setTitle("");
}

void FormStateView::setup() {
    // Title, message and button one above the other: the centre-X
    // alignment, the gap after the message and the top and bottom insets
    // are those of a column.
    container_->setOrientation(NSUserInterfaceLayoutOrientation::vertical);
    container_->setAlignment(NSLayoutAttribute::centerX);
    container_->setDistribution(NSStackViewDistributionFill);
    container_->setEdgeInsets(NSEdgeInsets{30, 0, 20, 0});
    container_->addArrangedSubview(titleField_);
    container_->addArrangedSubview(messageField_);
    container_->addArrangedSubview(button_);
    // Twenty points after the message set it apart from the button; the gap after the title keeps
    // the stack's default spacing.
    container_->setCustomSpacing(20, messageField_.get());
    // The target is wired here rather than in the constructor, following the make-then-setup order
    // in which the element is built.
    button_->setAction(sharedSelf<FormStateView>(), &FormStateView::buttonClicked);
}

void FormStateView::setTitle(std::string title) {
    title_ = std::move(title);
    titleField_->setStringValue(title_);
}

void FormStateView::setMessage(std::string message) {
    message_ = std::move(message);
    messageField_->setStringValue(message_);
}

void FormStateView::setButtonTitle(std::string buttonTitle) {
    buttonTitle_ = std::move(buttonTitle);
    button_->setTitle(buttonTitle_);
}

void FormStateView::show(Form& in, std::function<void()> action) {
    action_ = std::move(action);
    in.setTitle(std::nullopt);
    for (const auto& element : in.elements()) {
        // Null entries are skipped. Elements are only hidden, not removed, so the form still holds
        // them.
        if (element) element->setHidden(true);
    }
    // Added after the hiding loop, so this element is not among those hidden by this call.
    in.add(sharedSelf<FormElement>());
}

void FormStateView::buttonClicked(NSButton*) {
    // The action is moved out and cleared before it runs, so it runs at most once per show. A new
    // action stored by show during the call is kept.
    Action action = std::move(action_);
    action_ = nullptr;
    if (action) action();
}
