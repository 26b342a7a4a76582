/*
 * A toggle accessory for locking. A click flips isLocked_, marks changes, calls valueChanged_,
 * then shows a reused tool-tip view under the button. After showDuration the tool tip fades out
 * while sinking, then leaves its superview. setIsLocked keeps the button's state in step, so the
 * alternate lock image shows while locked. Clicks while the tool tip is still in a superview
 * change the state but do not show it again.
 */
#include "FormDetailLockButton.h"

#include "DispatchQueue.h"
#include "NSAnimationContext.h"

FormDetailLockButton::FormDetailLockButton()
    : platformToolTip_(PlatformView::make<PlatformToolTip>()), lockButton_(std::make_shared<NSButton>()) {
    lockButton_->setButtonType(NSButton::ButtonType::toggle);
    lockButton_->setBordered(false);
    lockButton_->setImagePosition(NSImageOnly);
    lockButton_->setImage(NSImage::named(NSImageNameStopProgressFreestandingTemplate));
    lockButton_->setAlternateImage(NSImage::named(NSImageNameLockLockedTemplate));
    lockButton_->setWantsLayer(true);
    lockButton_->setState(NSControlStateValueOff);
    lockButton_->sizeToFit();
}

std::shared_ptr<FormDetailLockButton> FormDetailLockButton::make() {
    auto accessory = std::make_shared<FormDetailLockButton>();
    accessory->lockButton_->setAction(accessory, &FormDetailLockButton::lockButtonClickedWithButton);
    return accessory;
}

void FormDetailLockButton::setIsLocked(bool isLocked) {
    isLocked_ = isLocked;
    lockButton_->setState(isLocked ? NSControlStateValueOn : NSControlStateValueOff);
}

void FormDetailLockButton::setEnabled(bool enabled) {
    enabled_ = enabled;
    lockButton_->setEnabled(enabled);
}

void FormDetailLockButton::lockButtonClickedWithButton(NSButton*) {
    // Keeps this object alive through the handler, which may drop its last other owner.
    auto keep = shared_from_this();
    setIsLocked(!isLocked_);
    hasChanges_ = true;
    if (auto handler = valueChanged_) handler(*this);
    // Only one tool tip and one hide timer run at a time.
    if (!platformToolTip_->superview()) showToolTip();
}

void FormDetailLockButton::showToolTip() {
    // Reset because the last hide left the alpha at 0.
    platformToolTip_->setAlphaValue(1);
    platformToolTip_->setLabel(isLocked_ ? isLockedToolTip_ : toolTip_);
    NSView* superview = lockButton_->superview();
    if (superview) {
        superview->addSubview(platformToolTip_);
        CGRect frame = platformToolTip_->frame();
        // Right edges line up; the bubble hangs 10 points under the button.
        // The button is flipped and so may be its superview (the rows of a
        // form are): "under" is taken from the button's rectangle there, not
        // from its origin, which would put the bubble over the row above.
        const CGRect button = lockButton_->convertTo(lockButton_->bounds(), superview);
        // Example: a button from x 100 to 120 and a tool tip 80 wide give origin x 40, so the
        // right edges meet at 120. A flipped superview with the button's maxY at 30 gives y 40.
        frame.origin.x = button.maxX() - frame.size.width;
        frame.origin.y = superview->isFlipped() ? button.maxY() + 10 : button.minY() - frame.size.height - 10;
        platformToolTip_->setFrame(frame);
    }
    auto self = std::static_pointer_cast<FormDetailLockButton>(shared_from_this());
    // Captured strongly, so the element lives until the hide runs.
    DispatchQueue::main().asyncAfter(showDuration, [self] { self->hideToolTip(); });
}

void FormDetailLockButton::hideToolTip() {
    std::weak_ptr<FormDetailLockButton> weak = std::static_pointer_cast<FormDetailLockButton>(shared_from_this());
    NSAnimationContext::runAnimationGroup(
        [weak](NSAnimationContext& context) {
            context.setDuration(fadeDuration);
            auto self = weak.lock();
            if (!self) return;
            auto& bubble = self->platformToolTip_;
            bubble->animator().setAlphaValue(0);
            CGRect frame = bubble->frame();
            // It sinks away from the button, down on the screen.
            const NSView* superview = bubble->superview();
            // In a flipped superview +20 moves down; otherwise -20 does.
            frame.origin.y += superview && superview->isFlipped() ? 20 : -20;
            bubble->animator().setFrame(frame);
        },
        [weak] {
            if (auto self = weak.lock()) self->platformToolTip_->removeFromSuperview();
        });
}
