/*
 * A push button drawn 20% wider than its content, which can show a small spinner at its right end
 * while disabled. The spinner and a blank image the spinner's size are made lazily. The image,
 * placed to the right, leaves room for the spinner beside the title.
 */
#include "LargerButton.h"

#include "DispatchQueue.h"
#include "SyncSpinner.h"

LargerButton::LargerButton() : NSButton(CGRect()) {}

LargerButton::~LargerButton() = default;

const std::shared_ptr<SyncSpinner>& LargerButton::progressSpinner() {
    if (!progressSpinner_) progressSpinner_ = std::make_shared<SyncSpinner>(SyncSpinner::SpinnerType::small);
    return progressSpinner_;
}

const std::shared_ptr<NSImage>& LargerButton::indicatorImagePlaceholder() {
    // Sized from the spinner's frame, so it creates the spinner if needed.
    if (!indicatorImagePlaceholder_) indicatorImagePlaceholder_ = NSImage::make(progressSpinner()->frame().size);
    return indicatorImagePlaceholder_;
}

void LargerButton::setShowProgress(bool showProgress) {
    showProgress_ = showProgress;
    // Called in both branches, so hiding progress on a button that never showed it creates the
    // spinner anyway.
    const auto& spinner = progressSpinner();
    if (showProgress) {
        addSubview(spinner);
        spinner->setAlphaValue(0.5);
        spinner->setTranslatesAutoresizingMaskIntoConstraints(false);
        NSLayoutConstraint::activate({
            spinner->centerYAnchor().constraintEqualTo(centerYAnchor()),
            spinner->rightAnchor().constraintEqualTo(rightAnchor(), -8),
        });
        setEnabled(false);
        setImage(indicatorImagePlaceholder());
        setImagePosition(NSImageRight);
        // The block holds the button strongly, keeping it alive for the 0.1-second delay before
        // the spinner starts turning.
        auto self = std::static_pointer_cast<LargerButton>(shared_from_this());
        DispatchQueue::main().asyncAfter(0.1, [self] { self->progressSpinner()->rotateClockwise(1.5); });
        return;
    }
    spinner->stopAnimating();
    spinner->removeFromSuperview();
    setEnabled(true);
    setImage(nullptr);
    setImagePosition(NSNoImage);
}

void LargerButton::mouseDown(NSEvent& event) {
    // Holding the view keeps the button alive while the handler runs. The handler is copied first,
    // so it may replace itself during the call.
    auto keep = sharedView();
    if (auto handler = mouseDownHandler_) handler();
    NSButton::mouseDown(event);
}

CGSize LargerButton::intrinsicContentSize() const {
    CGSize size = NSButton::intrinsicContentSize();
    // For example, a content width of 100 becomes 120.
    size.width *= 1.2;
    return size;
}

void LargerButton::invalidateIntrinsicContentSize() {
    NSButton::invalidateIntrinsicContentSize();
    // A new content size must reach the width constraint, so a constraint pass is requested.
    setNeedsUpdateConstraints(true);
}

void LargerButton::updateConstraints() {
    NSButton::updateConstraints();
    // Just below required: a row too narrow even for this squeezes every
    // button alike rather than breaking its own constraints.
    const CGFloat content = NSButton::intrinsicContentSize().width;
    // The constraint is made once, then only its constant follows the unwidened content width on
    // later passes.
    if (contentWidth_) {
        contentWidth_->setConstant(content);
        return;
    }
    contentWidth_ = widthAnchor().constraintGreaterThanOrEqualToConstant(content);
    contentWidth_->setPriority(NSLayoutConstraint::Priority::required - 1);
    contentWidth_->setIdentifier("LargerButton content width");
    contentWidth_->setActive(true);
}
