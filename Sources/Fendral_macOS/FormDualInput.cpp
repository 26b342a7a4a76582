/*
 * Lays two child elements' views side by side in a horizontal stack, at equal widths and on a
 * first-baseline alignment, and forwards element state to the children. Hidden and enabled reach
 * the container and both children. Changes count when either half has them, and key views are the
 * left's followed by the right's. Either child may be null and is then skipped.
 */
#include "FormDualInput.h"

FormDualInput::FormDualInput(std::shared_ptr<FormElement> leftElement, std::shared_ptr<FormElement> rightElement)
    : container_(std::make_shared<NSStackView>()),
      leftElement_(std::move(leftElement)),
      rightElement_(std::move(rightElement)) {}

void FormDualInput::setup() {
    constexpr auto horizontal = NSLayoutConstraint::Orientation::horizontal;
    auto leftView = leftElement_ ? leftElement_->view() : nullptr;
    auto rightView = rightElement_ ? rightElement_->view() : nullptr;
    // Both views get the same lowered resistance, so neither keeps its width at the other's cost
    // when the row is tight.
    if (leftView) leftView->setContentCompressionResistancePriority(249, horizontal);
    if (rightView) rightView->setContentCompressionResistancePriority(249, horizontal);
    container_->setSpacing(8);
    container_->setOrientation(NSUserInterfaceLayoutOrientation::horizontal);
    container_->setAlignment(NSLayoutAttribute::firstBaseline);
    container_->setDistribution(NSStackViewDistributionFillEqually);
    if (leftView) container_->addArrangedSubview(leftView);
    if (rightView) container_->addArrangedSubview(rightView);
}

void FormDualInput::setHidden(bool isHidden) {
    // The base stores the flag, hides the container and asks for a render
    // when it changed.
    FormBase::setHidden(isHidden);
    if (leftElement_) leftElement_->setHidden(isHidden);
    if (rightElement_) rightElement_->setHidden(isHidden);
}

void FormDualInput::setEnabled(bool enabled) {
    FormBase::setEnabled(enabled);
    if (leftElement_) leftElement_->setEnabled(enabled);
    if (rightElement_) rightElement_->setEnabled(enabled);
}

// Without children this is false; the dual element keeps no change flag of its own.
bool FormDualInput::hasChanges() const {
    if (leftElement_ && leftElement_->hasChanges()) return true;
    return rightElement_ && rightElement_->hasChanges();
}

void FormDualInput::setHasChanges(bool hasChanges) {
    // Only the children store the flag, so hasChanges reads back what was set here.
    if (leftElement_) leftElement_->setHasChanges(hasChanges);
    if (rightElement_) rightElement_->setHasChanges(hasChanges);
}

std::vector<std::shared_ptr<NSView>> FormDualInput::keyViews() {
    std::vector<std::shared_ptr<NSView>> views;
    // Left first, so Tab moves through the left half before the right.
    if (leftElement_) views = leftElement_->keyViews();
    if (rightElement_) {
        auto right = rightElement_->keyViews();
        views.insert(views.end(), right.begin(), right.end());
    }
    return views;
}
