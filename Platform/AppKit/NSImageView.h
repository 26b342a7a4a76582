#pragma once

#include "NSColor.h"
#include "NSControl.h"
#include "NSImage.h"

#include <memory>
#include <optional>

// Shows an image, scaled and aligned in its bounds; template images are
// tinted with contentTintColor (or the label colour).
class NSImageView : public NSControl {
public:
    // Raw values as on the platform.
    enum class Scaling {
        scaleProportionallyDown = 0,
        scaleAxesIndependently = 1,
        scaleNone = 2,
        scaleProportionallyUpOrDown = 3,
    };
    enum class Alignment {
        center = 0,
        top = 1,
        topLeft = 2,
        topRight = 3,
        left = 4,
        bottom = 5,
        bottomLeft = 6,
        bottomRight = 7,
        right = 8,
    };

    NSImageView();
    explicit NSImageView(CGRect frame);
    // The platform's init(image:): the image's size as frame.
    static std::shared_ptr<NSImageView> imageViewWithImage(std::shared_ptr<NSImage> image);

    const std::shared_ptr<NSImage>& image() const { return image_; }
    void setImage(std::shared_ptr<NSImage> image);
    Scaling imageScaling() const { return imageScaling_; }
    void setImageScaling(Scaling scaling);
    Alignment imageAlignment() const { return imageAlignment_; }
    void setImageAlignment(Alignment alignment);
    const std::optional<NSColor>& contentTintColor() const { return contentTintColor_; }
    void setContentTintColor(std::optional<NSColor> color);
    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { editable_ = editable; }

    // Where the image is drawn, in the view's coordinates.
    CGRect imageRect() const;

    bool acceptsFirstResponder() const override { return false; }
    // The image's size; none without an image.
    CGSize intrinsicContentSize() const override;
    void draw(CGRect dirtyRect) override;

private:
    std::shared_ptr<NSImage> image_;
    Scaling imageScaling_ = Scaling::scaleProportionallyDown;
    Alignment imageAlignment_ = Alignment::center;
    std::optional<NSColor> contentTintColor_;
    bool editable_ = false;
};

using NSImageScaling = NSImageView::Scaling;
inline constexpr NSImageScaling NSImageScaleProportionallyDown = NSImageScaling::scaleProportionallyDown;
inline constexpr NSImageScaling NSImageScaleAxesIndependently = NSImageScaling::scaleAxesIndependently;
inline constexpr NSImageScaling NSImageScaleNone = NSImageScaling::scaleNone;
inline constexpr NSImageScaling NSImageScaleProportionallyUpOrDown = NSImageScaling::scaleProportionallyUpOrDown;
