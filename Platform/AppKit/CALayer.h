#pragma once

#include "Geometry.h"
#include "NSColor.h"

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CGContext;

// An animation as layers record it: nothing moves the model here, the owner
// sets the final value itself. A layer can tell the value an animation
// shows at a moment of the main run loop's uptime clock (the presentation),
// which the renderer honours for rotations.
class CAAnimation {
public:
    virtual ~CAAnimation() = default;
    double duration() const { return duration_; }
    void setDuration(double seconds) { duration_ = seconds; }
    bool isRemovedOnCompletion() const { return removedOnCompletion_; }
    void setRemovedOnCompletion(bool value) { removedOnCompletion_ = value; }
    // Times the animation plays; HUGE_VALF (or infinity) plays it forever.
    float repeatCount() const { return repeatCount_; }
    void setRepeatCount(float count) { repeatCount_ = count; }
    // Uptime at which the layer started it (set by CALayer::add).
    double beginTime() const { return beginTime_; }
    void setBeginTime(double uptime) { beginTime_ = uptime; }

private:
    double duration_ = 0.25;
    bool removedOnCompletion_ = true;
    float repeatCount_ = 0;
    double beginTime_ = 0;
};

class CABasicAnimation : public CAAnimation {
public:
    explicit CABasicAnimation(std::string keyPath = {}) : keyPath_(std::move(keyPath)) {}
    const std::string& keyPath() const { return keyPath_; }
    void setKeyPath(std::string keyPath) { keyPath_ = std::move(keyPath); }
    const std::any& fromValue() const { return fromValue_; }
    void setFromValue(std::any value) { fromValue_ = std::move(value); }
    const std::any& toValue() const { return toValue_; }
    void setToValue(std::any value) { toValue_ = std::move(value); }
    // The value shown at `uptime` for numeric (double or float) from and
    // to values, linearly between them; none before the start, after the
    // last repetition or for other values.
    std::optional<double> valueAt(double uptime) const;

private:
    std::string keyPath_;
    std::any fromValue_;
    std::any toValue_;
};

// The drawing properties of a view's layer that the renderer honours:
// background and border (with the corner radius), a soft shadow behind the
// background, clipping to the rounded bounds, and opacity.
class CALayer : public std::enable_shared_from_this<CALayer> {
public:
    CALayer() = default;

    CGFloat cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(CGFloat radius);
    const std::optional<CGColor>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<CGColor> color) { backgroundColor_ = std::move(color); }
    CGFloat borderWidth() const { return borderWidth_; }
    void setBorderWidth(CGFloat width);
    const std::optional<CGColor>& borderColor() const { return borderColor_; }
    void setBorderColor(std::optional<CGColor> color) { borderColor_ = std::move(color); }
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool value) { masksToBounds_ = value; }
    float opacity() const { return opacity_; }
    void setOpacity(float opacity);
    bool isGeometryFlipped() const { return geometryFlipped_; }
    void setGeometryFlipped(bool value) { geometryFlipped_ = value; }
    // Kept as set; the owner view's frame places what is drawn, and the
    // anchor point (unit coordinates of the bounds) is where rotations turn.
    CGRect bounds() const { return bounds_; }
    void setBounds(CGRect bounds) { bounds_ = bounds; }
    CGPoint position() const { return position_; }
    void setPosition(CGPoint position) { position_ = position; }
    CGPoint anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(CGPoint point) { anchorPoint_ = point; }

    const std::optional<CGColor>& shadowColor() const { return shadowColor_; }
    void setShadowColor(std::optional<CGColor> color) { shadowColor_ = std::move(color); }
    float shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(float opacity);
    CGSize shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(CGSize offset) { shadowOffset_ = offset; }
    CGFloat shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(CGFloat radius);

    // Keyed animations, recorded: a new one replaces the one under its key
    // and starts now (its beginTime becomes the main loop's uptime).
    void add(const std::shared_ptr<CAAnimation>& animation, const std::string& forKey);
    void removeAnimation(const std::string& forKey);
    void removeAllAnimations() { animations_.clear(); }
    bool isAnimating() const { return !animations_.empty(); }
    std::shared_ptr<CAAnimation> animation(const std::string& forKey) const;
    // In the order they were added.
    std::vector<std::string> animationKeys() const;
    // The rotation (radians, counter-clockwise as seen) that running
    // "transform.rotation" animations show now; 0 without one.
    CGFloat presentationRotation() const;

    // Drawing in the owner view's coordinates. Before the view's content:
    // shadow and background, then the clip when masking.
    void renderBackground(CGContext& context, CGRect bounds) const;
    // After the subviews: the border.
    void renderBorder(CGContext& context, CGRect bounds) const;

private:
    CGFloat cornerRadius_ = 0;
    std::optional<CGColor> backgroundColor_;
    CGFloat borderWidth_ = 0;
    std::optional<CGColor> borderColor_;
    bool masksToBounds_ = false;
    float opacity_ = 1;
    bool geometryFlipped_ = false;
    CGRect bounds_;
    CGPoint position_;
    CGPoint anchorPoint_ = CGPoint(0.5, 0.5);
    std::optional<CGColor> shadowColor_ = NSColor::black();
    float shadowOpacity_ = 0;
    CGSize shadowOffset_ = CGSize(0, -3);
    CGFloat shadowRadius_ = 3;
    std::vector<std::pair<std::string, std::shared_ptr<CAAnimation>>> animations_;
};
