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

// An animation as layers record it: nothing moves here, the owner sets the
// final value itself.
class CAAnimation {
public:
    virtual ~CAAnimation() = default;
    double duration() const { return duration_; }
    void setDuration(double seconds) { duration_ = seconds; }
    bool isRemovedOnCompletion() const { return removedOnCompletion_; }
    void setRemovedOnCompletion(bool value) { removedOnCompletion_ = value; }

private:
    double duration_ = 0.25;
    bool removedOnCompletion_ = true;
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

    const std::optional<CGColor>& shadowColor() const { return shadowColor_; }
    void setShadowColor(std::optional<CGColor> color) { shadowColor_ = std::move(color); }
    float shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(float opacity);
    CGSize shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(CGSize offset) { shadowOffset_ = offset; }
    CGFloat shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(CGFloat radius);

    // Keyed animations, recorded: a new one replaces the one under its key.
    void add(const std::shared_ptr<CAAnimation>& animation, const std::string& forKey);
    void removeAnimation(const std::string& forKey);
    void removeAllAnimations() { animations_.clear(); }
    std::shared_ptr<CAAnimation> animation(const std::string& forKey) const;
    // In the order they were added.
    std::vector<std::string> animationKeys() const;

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
    std::optional<CGColor> shadowColor_ = NSColor::black();
    float shadowOpacity_ = 0;
    CGSize shadowOffset_ = CGSize(0, -3);
    CGFloat shadowRadius_ = 3;
    std::vector<std::pair<std::string, std::shared_ptr<CAAnimation>>> animations_;
};
