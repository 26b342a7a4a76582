/*
 * Base of the controls: owns exactly one cell, holds the target and action, and keeps its value as
 * a string. The int, integer, double and object accessors all parse or format that string, so each
 * setter ends in setStringValue. Font, alignment and size changes, and cell text settings, funnel
 * into textAttributesChanged, which invalidates the intrinsic size and redraws. sendAction runs
 * the action only when one is set and any target that was set is still alive.
 */
#include "NSControl.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "AppKitInternal.h"

NSControl::NSControl(CGRect frame, std::unique_ptr<NSCell> cell) : NSView(frame), cell_(std::move(cell)) {
    // A null cell is replaced by a plain NSCell, whose protected constructor NSControl may call as
    // a friend; the cell then points back at this control.
    if (!cell_) cell_ = std::unique_ptr<NSCell>(new NSCell());
    cell_->setControlView(this);
    // Controls hug their content vertically.
    setDefaultPriorities(250, 750, 750, 750);
}

NSControl::~NSControl() = default;

// owner_before false both ways means the same owner as an empty weak_ptr, so only a never-set
// target counts as none; a target that later expires still counts as set, and sendAction then
// refuses.
void NSControl::setTarget(const std::weak_ptr<void>& target) {
    target_ = target;
    // An empty weak pointer (never set or set to nothing) means no target.
    hasTarget_ = target.owner_before(std::weak_ptr<void>{}) || std::weak_ptr<void>{}.owner_before(target);
}

void NSControl::setAction(Action action, Selector name) {
    action_ = std::move(action);
    actionName_ = std::move(name);
}

// Returns false with no action or a dead target. The action is copied so it may call setAction
// without destroying the running function, and keep holds this view alive through the call.
bool NSControl::sendAction() {
    if (!action_) return false;
    std::shared_ptr<void> target;
    if (hasTarget_) {
        target = target_.lock();
        if (!target) return false;
    }
    auto keep = sharedView();
    auto action = action_;
    action(this);
    return true;
}

void NSControl::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    // A disabled control gives up first-responder status held by it or inside it.
    if (!enabled) resignFirstResponderInside();
    setNeedsDisplay(true);
}

void NSControl::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    setNeedsDisplay(true);
}

void NSControl::setStringValue(std::string value) {
    // A list reloaded with the same texts draws nothing again.
    if (value == stringValue_) return;
    stringValue_ = std::move(value);
    // New text can change the width, so the intrinsic size is re-measured.
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

namespace {

// Like the platform: the leading number of the text, 0 without one.
double leadingNumber(const std::string& text) {
    // strtod skips leading white space and stops at the first character it cannot use: "12abc"
    // gives 12, "abc" gives 0, and "1e400", which overflows to infinity, also gives 0.
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(value)) return 0;
    return value;
}

long clampToLong(double value) {
    // Clamped so the cast to long stays in range; 9.2e18 is just under 2^63.
    if (value >= 9.2e18) return static_cast<long>(9.2e18);
    if (value <= -9.2e18) return static_cast<long>(-9.2e18);
    return static_cast<long>(value);
}

}  // namespace

int NSControl::intValue() const {
    // Parsed as long, then clamped: "3000000000" gives 2147483647.
    const long value = integerValue();
    if (value > 2147483647L) return 2147483647;
    if (value < -2147483647L - 1) return -2147483647 - 1;
    return static_cast<int>(value);
}

void NSControl::setIntValue(int value) {
    setStringValue(std::to_string(value));
}

long NSControl::integerValue() const {
    return clampToLong(leadingNumber(stringValue()));
}

void NSControl::setIntegerValue(long value) {
    setStringValue(std::to_string(value));
}

double NSControl::doubleValue() const {
    return leadingNumber(stringValue());
}

void NSControl::setDoubleValue(double value) {
    // Infinity and NaN are refused, as the parser would read them back as 0.
    if (!std::isfinite(value)) {
        appkit::log("setDoubleValue with a non-finite value ignored");
        return;
    }
    std::ostringstream out;
    // Fifteen significant digits: 0.1 prints as "0.1" and 1.0/3 as "0.333333333333333".
    out.precision(15);
    out << value;
    setStringValue(out.str());
}

std::any NSControl::objectValue() const {
    return std::any(stringValue());
}

void NSControl::setObjectValue(const std::any& value) {
    // An empty any clears the text; any_cast matches exact types only, so float or unsigned values
    // fall to the logged branch, a null const char* gives "", and bool is stored as "1" or "0".
    if (!value.has_value()) {
        setStringValue("");
    } else if (const auto* text = std::any_cast<std::string>(&value)) {
        setStringValue(*text);
    } else if (const auto* chars = std::any_cast<const char*>(&value)) {
        setStringValue(*chars ? *chars : "");
    } else if (const auto* number = std::any_cast<int>(&value)) {
        setIntValue(*number);
    } else if (const auto* longNumber = std::any_cast<long>(&value)) {
        setIntegerValue(*longNumber);
    } else if (const auto* real = std::any_cast<double>(&value)) {
        setDoubleValue(*real);
    } else if (const auto* flag = std::any_cast<bool>(&value)) {
        setIntValue(*flag ? 1 : 0);
    } else {
        appkit::log("setObjectValue with a value of an unknown type ignored");
    }
}

NSAttributedString NSControl::attributedStringValue() const {
    // Only the font is attached; alignment and colour are not carried.
    return NSAttributedString(stringValue(), NSAttributes{{NSAttributedStringKey::font, effectiveFont()}});
}

void NSControl::setAttributedStringValue(const NSAttributedString& value) {
    setStringValue(value.string());
}

void NSControl::setFont(std::optional<NSFont> font) {
    font_ = std::move(font);
    textAttributesChanged();
}

void NSControl::setAlignment(NSTextAlignment alignment) {
    alignment_ = alignment;
    textAttributesChanged();
}

void NSControl::setControlSize(ControlSize size) {
    controlSize_ = size;
    textAttributesChanged();
}

void NSControl::textAttributesChanged() {
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

// Small uses the font's small size, mini 9 points, and regular and large the standard size.
CGFloat NSControl::systemFontSize(ControlSize forControlSize) {
    switch (forControlSize) {
        case ControlSize::small:
            return NSFont::smallSystemFontSize;
        case ControlSize::mini:
            return 9;
        case ControlSize::regular:
        case ControlSize::large:
            break;
    }
    return NSFont::systemFontSize;
}

NSFont NSControl::effectiveFont() const {
    if (font_) return *font_;
    return NSFont::systemFont(systemFontSize(controlSize_));
}

void NSControl::sizeToFit() {
    // A negative dimension means no intrinsic value; only that dimension comes from fittingSize,
    // so (-1, 22) takes its width from fitting and keeps the height 22.
    const CGSize intrinsic = intrinsicContentSize();
    const CGSize fitting = (intrinsic.width < 0 || intrinsic.height < 0) ? fittingSize() : intrinsic;
    setFrameSize(CGSize(intrinsic.width >= 0 ? intrinsic.width : fitting.width,
                        intrinsic.height >= 0 ? intrinsic.height : fitting.height));
}

void NSControl::performClick(NSResponder* sender) {
    (void)sender;
    // A disabled control ignores the click and sends nothing.
    if (!enabled_) return;
    sendAction();
}

bool NSControl::acceptsFirstResponder() const {
    // Enabled controls accept focus unless they refuse it.
    return enabled_ && !refusesFirstResponder_;
}
