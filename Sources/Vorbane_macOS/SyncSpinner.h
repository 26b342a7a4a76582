#pragma once

#include <memory>
#include <optional>

#include "NSImageView.h"
#include "NSView.h"

// Shows the library's spinner image and turns it endlessly with a layer
// rotation until stopAnimating(). A rotation asked for while one runs keeps
// the running one, whatever its direction and duration.
//
// Owned like any view (std::shared_ptr); holds its two subviews. The
// animation is the layer's record, played on the main run loop's clock; no
// callback is scheduled. Main thread only.
class SyncSpinner : public NSView {
public:
    enum class SpinnerType { normal = 0, small = 1 };
    static std::optional<SpinnerType> spinnerType(int rawValue);

    explicit SyncSpinner(SpinnerType type);

    const SpinnerType type;
    // Layer-backed; holds imageView.
    const std::shared_ptr<NSView> rotationView;
    const std::shared_ptr<NSImageView> imageView;

    // One turn per `duration` seconds, clockwise (to -2 pi) or
    // counter-clockwise (to +2 pi).
    virtual void rotateClockwise(double duration);
    virtual void rotateCounterClockwise(double duration);
    virtual void rotate(CGFloat to, double duration);
    // Drops every animation of the image view's layer; the image stands
    // upright again.
    virtual void stopAnimating();

    // The image view's size.
    CGSize intrinsicContentSize() const override;

private:
    SyncSpinner(SpinnerType type, std::shared_ptr<NSImage> image);
};
