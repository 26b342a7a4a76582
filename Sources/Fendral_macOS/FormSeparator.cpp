/*
 * Builds a separator row: a box drawn as a line, centred vertically in a container whose height
 * constraint is created in setup and resized by setIsTransparent.
 */
#include "FormSeparator.h"

FormSeparator::FormSeparator() : separator_(std::make_shared<NSBox>()), container_(std::make_shared<NSView>()) {
    separator_->setBoxType(NSBox::BoxType::separator);
    separator_->setTranslatesAutoresizingMaskIntoConstraints(false);
    container_->setTranslatesAutoresizingMaskIntoConstraints(false);
}

void FormSeparator::setup() {
    container_->addSubview(separator_);
    NSLayoutConstraint::activate({
        separator_->widthAnchor().constraintEqualTo(container_->widthAnchor()),
        separator_->centerYAnchor().constraintEqualTo(container_->centerYAnchor()),
    });
    heightConstraint_ = container_->heightAnchor().constraintEqualToConstant(0);
    heightConstraint_->setActive(true);
    // Runs after the height constraint exists, so the first call sets the 15-point height and
    // shows the line.
    setIsTransparent(false);
}

void FormSeparator::setIsTransparent(bool isTransparent) {
    isTransparent_ = isTransparent;
    separator_->setHidden(isTransparent);
    // Before setup there is no constraint, so only the flag and visibility change.
    if (heightConstraint_) heightConstraint_->setConstant(isTransparent ? 5 : 15);
    container_->setNeedsUpdateConstraints(true);
}
