/*
 * Builds a spinner view sized to its image, with the image view inside a layer-backed rotation
 * view, and spins the image view's layer with an endlessly repeating rotation animation kept under
 * one key. The spinner type picks which image is used. rotate starts an animation only when the
 * layer exists and none runs under that key, and stopAnimating removes every animation, so a later
 * rotate can start again.
 */
#include "SyncSpinner.h"

#include <cmath>
#include <numbers>

#include "CALayer.h"
#include "CoreImageFactory.h"

namespace {

// rotate looks for an animation under this key, so calling it again while the spinner turns adds
// nothing.
constexpr const char* spinKey = "transform";

CoreImageFactory::ImageName imageNameFor(SyncSpinner::SpinnerType type) {
    return type == SyncSpinner::SpinnerType::small ? CoreImageFactory::ImageName::syncSpinnerSmall
                                                   : CoreImageFactory::ImageName::syncSpinner;
}

std::shared_ptr<NSImage> spinnerImage(SyncSpinner::SpinnerType type) {
    return CoreImageFactory::image(imageNameFor(type), true);
}

// A missing image gives a zero size, so the views are built with empty frames instead of failing.
CGSize sizeOf(const std::shared_ptr<NSImage>& image) { return image ? image->size() : CGSize(0, 0); }

}  // namespace

// Only 0 and 1 map to a type; any other raw value gives none.
std::optional<SyncSpinner::SpinnerType> SyncSpinner::spinnerType(int rawValue) {
    if (rawValue == 0) return SpinnerType::normal;
    if (rawValue == 1) return SpinnerType::small;
    return std::nullopt;
}

SyncSpinner::SyncSpinner(SpinnerType type_) : SyncSpinner(type_, spinnerImage(type_)) {}

SyncSpinner::SyncSpinner(SpinnerType type_, std::shared_ptr<NSImage> image)
    : NSView(CGRect(CGPoint(0, 0), sizeOf(image))),
      type(type_),
      rotationView(std::make_shared<NSView>()),
      imageView(std::make_shared<NSImageView>(CGRect(CGPoint(0, 0), sizeOf(image)))) {
    imageView->setImage(image);
    rotationView->addSubview(imageView);
    rotationView->setWantsLayer(true);
    // Layer backing reaches the subviews on the platform; here each asks.
    imageView->setWantsLayer(true);
    rotationView->setFrame(CGRect(CGPoint(0, 0), sizeOf(image)));
    addSubview(rotationView);
}

// A negative angle turns the image clockwise, one full turn of 2π every duration seconds.
void SyncSpinner::rotateClockwise(double duration) { rotate(-2 * std::numbers::pi, duration); }

void SyncSpinner::rotateCounterClockwise(double duration) { rotate(2 * std::numbers::pi, duration); }

void SyncSpinner::rotate(CGFloat to, double duration) {
    const auto& layer = imageView->layer();
    if (!layer || layer->animation(spinKey)) return;
    // The layer is centred in the spinner with a centre anchor, so the rotation pivots on the
    // image's middle.
    const CGSize size = intrinsicContentSize();
    const CGRect spinnerBounds = bounds();
    layer->setBounds(CGRect(CGPoint(0, 0), size));
    layer->setPosition(CGPoint(spinnerBounds.midX(), spinnerBounds.midY()));
    layer->setAnchorPoint(CGPoint(0.5, 0.5));
    auto animation = std::make_shared<CABasicAnimation>("transform.rotation");
    animation->setFromValue(0.0);
    animation->setToValue(static_cast<double>(to));
    animation->setDuration(duration);
    // HUGE_VALF makes the animation repeat until stopAnimating removes it.
    animation->setRepeatCount(HUGE_VALF);
    layer->add(animation, spinKey);
}

void SyncSpinner::stopAnimating() {
    if (const auto& layer = imageView->layer()) layer->removeAllAnimations();
}

CGSize SyncSpinner::intrinsicContentSize() const { return imageView->bounds().size; }
