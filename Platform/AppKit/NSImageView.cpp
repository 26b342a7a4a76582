/*
 * Draws an optional shared image inside the view's bounds. Setters store a value and request
 * redisplay, and setImage also invalidates the intrinsic size, which intrinsicContentSize takes
 * from the image. draw asks imageRect for a destination, computed from the scaling mode and then
 * the alignment, clips to the bounds and tints template images.
 */
#include "NSImageView.h"

#include <algorithm>

#include "AppKitInternal.h"
#include "CGContext.h"

NSImageView::NSImageView() : NSImageView(CGRect()) {}

NSImageView::NSImageView(CGRect frame) : NSControl(frame, nullptr) {
    setDefaultPriorities(250, 250, 750, 750);
}

std::shared_ptr<NSImageView> NSImageView::imageViewWithImage(std::shared_ptr<NSImage> image) {
    auto view = std::make_shared<NSImageView>();
    // The frame size is read before the image is moved into the view; a null image leaves the
    // default frame.
    if (image) view->setFrameSize(image->size());
    view->setImage(std::move(image));
    return view;
}

void NSImageView::setImage(std::shared_ptr<NSImage> image) {
    image_ = std::move(image);
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void NSImageView::setImageScaling(Scaling scaling) {
    imageScaling_ = scaling;
    setNeedsDisplay(true);
}

void NSImageView::setImageAlignment(Alignment alignment) {
    imageAlignment_ = alignment;
    setNeedsDisplay(true);
}

void NSImageView::setContentTintColor(std::optional<NSColor> color) {
    contentTintColor_ = std::move(color);
    setNeedsDisplay(true);
}

CGSize NSImageView::intrinsicContentSize() const {
    if (!image_) return CGSize(noIntrinsicMetric, noIntrinsicMetric);
    return image_->size();
}

CGRect NSImageView::imageRect() const {
    const CGRect box = bounds();
    if (!image_) return CGRect::zero;
    CGSize size = image_->size();
    // A zero or negative image size would make the scale factor below divide by zero.
    if (size.width <= 0 || size.height <= 0) return CGRect::zero;
    switch (imageScaling_) {
        case Scaling::scaleAxesIndependently:
            return box;
        // Keeps the natural size even when it is larger than the bounds; the clip in draw trims
        // the overflow.
        case Scaling::scaleNone:
            break;
        case Scaling::scaleProportionallyDown:
        case Scaling::scaleProportionallyUpOrDown: {
            // Example: bounds 100x50 and image 200x200 give min(0.5, 0.25) = 0.25, so 50x50.
            // proportionallyDown only applies factors below 1, so a 20x20 image stays 20x20 there.
            const CGFloat factor = std::min(box.width() / size.width, box.height() / size.height);
            if (imageScaling_ == Scaling::scaleProportionallyUpOrDown || factor < 1) {
                size = CGSize(size.width * factor, size.height * factor);
            }
            break;
        }
    }
    // Flipped: y grows downwards from the top.
    CGFloat x = box.minX() + (box.width() - size.width) / 2;
    // Both axes start centered, so each alignment case overrides only the coordinates it pins;
    // with the 50x50 result above, center gives x = 25 and y = 0.
    CGFloat y = box.minY() + (box.height() - size.height) / 2;
    switch (imageAlignment_) {
        case Alignment::top:
            y = box.minY();
            break;
        case Alignment::topLeft:
            x = box.minX();
            y = box.minY();
            break;
        case Alignment::topRight:
            x = box.maxX() - size.width;
            y = box.minY();
            break;
        case Alignment::left:
            x = box.minX();
            break;
        case Alignment::bottom:
            y = box.maxY() - size.height;
            break;
        case Alignment::bottomLeft:
            x = box.minX();
            y = box.maxY() - size.height;
            break;
        case Alignment::bottomRight:
            x = box.maxX() - size.width;
            y = box.maxY() - size.height;
            break;
        case Alignment::right:
            x = box.maxX() - size.width;
            break;
        case Alignment::center:
            break;
    }
    return CGRect(x, y, size.width, size.height);
}

void NSImageView::draw(CGRect dirtyRect) {
    (void)dirtyRect;
    CGContext* context = appkit::currentContext();
    if (!context || !image_) return;
    const CGRect rect = imageRect();
    if (rect.isEmpty()) return;
    std::optional<NSColor> tint;
    // Only template images are tinted, falling back to the label colour when no tint is set.
    if (image_->isTemplate()) tint = contentTintColor_.value_or(NSColor::labelColor());
    context->saveGState();
    context->clip(bounds());
    // Disabled views draw the image at opacity 0.5 instead of 1.
    image_->draw(*context, rect, CGRect::zero, NSCompositingOperation::sourceOver, isEnabled() ? 1.0 : 0.5, tint);
    context->restoreGState();
}
