/*
 * Keeps a layer's drawing properties in range, records keyed animations, and draws background,
 * shadow, clip and border into the owner view's context. Setters clamp or zero values that are
 * negative or not finite, so the drawing code uses them as they are. Animations are only recorded;
 * presentationRotation reads the rotation ones at the main run loop's current uptime.
 */
#include "CALayer.h"

#include "AppKitInternal.h"
#include "CGContext.h"
#include "NSBezierPath.h"
#include "RunLoop.h"

#include <algorithm>
#include <cmath>

namespace {

CGFloat nonNegative(CGFloat value) { return std::isfinite(value) ? std::max<CGFloat>(value, 0) : 0; }

// Clamped to 0...1; a value that is not finite becomes 1, fully opaque.
float unit(float value) { return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 1.0f; }

// A radius larger than half a side draws a capsule, as on the platform.
CGFloat effectiveRadius(CGFloat radius, CGRect bounds) {
    // Example: radius 20 on a 30 by 10 rect gives 5.
    return std::min({radius, bounds.width() / 2, bounds.height() / 2});
}

}  // namespace

void CALayer::setCornerRadius(CGFloat radius) { cornerRadius_ = nonNegative(radius); }
void CALayer::setBorderWidth(CGFloat width) { borderWidth_ = nonNegative(width); }
void CALayer::setOpacity(float opacity) { opacity_ = unit(opacity); }
// Unlike the layer opacity, a shadow opacity that is not finite becomes 0, so no shadow is drawn.
void CALayer::setShadowOpacity(float opacity) { shadowOpacity_ = std::isfinite(opacity) ? unit(opacity) : 0; }
void CALayer::setShadowRadius(CGFloat radius) { shadowRadius_ = nonNegative(radius); }

std::optional<double> CABasicAnimation::valueAt(double uptime) const {
    // Only double and float payloads count; an int or any other type gives no value.
    auto number = [](const std::any& value) -> std::optional<double> {
        if (auto* d = std::any_cast<double>(&value)) return *d;
        if (auto* f = std::any_cast<float>(&value)) return *f;
        return std::nullopt;
    };
    const auto from = number(fromValue()), to = number(toValue());
    if (!from || !to || !std::isfinite(*from) || !std::isfinite(*to)) return std::nullopt;
    const double elapsed = uptime - beginTime();
    if (!std::isfinite(elapsed) || elapsed < 0) return std::nullopt;
    if (duration() <= 0 || !std::isfinite(duration())) return std::nullopt;
    // Counts below 1 play once, 2.5 plays two and a half cycles, and infinity never ends.
    const double plays = std::max<double>(repeatCount(), 1);
    const double cycles = elapsed / duration();
    if (cycles >= plays) return std::nullopt;
    // Example: duration 2 with 3 seconds elapsed gives 1.5 cycles, so the value is halfway from
    // fromValue to toValue; at each whole cycle it jumps back to fromValue.
    const double fraction = cycles - std::floor(cycles);
    return *from + (*to - *from) * fraction;
}

void CALayer::add(const std::shared_ptr<CAAnimation>& animation, const std::string& forKey) {
    if (!animation) return;
    // The start time is stamped before the old animation under the key is removed, and the new one
    // then goes to the end of the order.
    animation->setBeginTime(RunLoop::main().uptimeNow());
    removeAnimation(forKey);
    animations_.emplace_back(forKey, animation);
}

void CALayer::removeAnimation(const std::string& forKey) {
    animations_.erase(std::remove_if(animations_.begin(), animations_.end(),
                                     [&](const auto& entry) { return entry.first == forKey; }),
                      animations_.end());
}

std::shared_ptr<CAAnimation> CALayer::animation(const std::string& forKey) const {
    for (const auto& [key, animation] : animations_)
        if (key == forKey) return animation;
    return nullptr;
}

std::vector<std::string> CALayer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& entry : animations_) keys.push_back(entry.first);
    return keys;
}

CGFloat CALayer::presentationRotation() const {
    const double now = RunLoop::main().uptimeNow();
    CGFloat angle = 0;
    for (const auto& [key, animation] : animations_) {
        auto* basic = dynamic_cast<const CABasicAnimation*>(animation.get());
        if (!basic || (basic->keyPath() != "transform.rotation" && basic->keyPath() != "transform.rotation.z")) continue;
        if (auto value = basic->valueAt(now)) angle += *value;
    }
    return angle;
}

void CALayer::renderBackground(CGContext& context, CGRect bounds) const {
    if (bounds.isEmpty()) return;
    const CGFloat radius = effectiveRadius(cornerRadius_, bounds);
    if (backgroundColor_ && backgroundColor_->alphaComponent() > 0) {
        context.saveGState();
        if (shadowColor_ && shadowOpacity_ > 0) {
            // The shadow is set inside the saved state, so it falls only under the fill: a shadow
            // colour at alpha 1 with shadowOpacity 0.3 draws at 0.3.
            context.setShadow(shadowOffset_, shadowRadius_,
                              shadowColor_->withAlphaComponent(shadowColor_->alphaComponent() * shadowOpacity_));
        }
        appkit::fillRoundedRect(context, bounds, radius, *backgroundColor_);
        context.restoreGState();
    }
    // The clip is not bracketed by a state save, so it stays on the context for the content drawn
    // after this call.
    if (masksToBounds_) {
        context.beginPath();
        context.addPath(NSBezierPath::roundedRect(bounds, radius, radius));
        context.clip();
    }
}

void CALayer::renderBorder(CGContext& context, CGRect bounds) const {
    if (bounds.isEmpty() || borderWidth_ <= 0 || !borderColor_) return;
    // The stroke's path is inset by half the width, so the radius shrinks by the same amount to
    // keep the stroke's outer edge on the background's corner: radius 8 with width 2 gives 7.
    appkit::strokeRoundedRect(context, bounds, std::max<CGFloat>(effectiveRadius(cornerRadius_, bounds) - borderWidth_ / 2, 0),
                              *borderColor_, borderWidth_);
}
