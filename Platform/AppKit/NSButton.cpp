/*
 * A push button, check box or radio button control that keeps its own title, image, state and
 * bezel settings and derives its size and drawing from them. The factory functions configure a
 * fresh button and call sizeToFit last, so the frame matches the intrinsic size computed from the
 * settings already made. Mouse tracking, keyboard presses and key equivalents all end in
 * performClick or click, which advance the state, turn off radio siblings and then send the
 * action. computeIntrinsicContentSize and draw share the same constants and the same title and
 * image rules, so a change to spacing must be made in both. The intrinsic size is cached per font
 * metrics provider and dropped by invalidateIntrinsicContentSize.
 */
#include "NSButton.h"

#include <algorithm>
#include <cmath>

#include "AppKitInternal.h"
#include "AppearanceDrawing.h"
#include "CGContext.h"
#include "FontMetrics.h"
#include "NSApplication.h"
#include "NSBezierPath.h"
#include "NSWindow.h"

namespace {

// Space between a check or radio mark and its title, used both in the intrinsic width and in the
// content rectangle that draw lays out.
constexpr CGFloat kMarkGap = 4;
// Extra width after the title of a check box or radio button; it is only added to the intrinsic
// size, never drawn.
constexpr CGFloat kMarkTitleTrailing = 4;
// Space between image and title, horizontal for side positions and vertical for imageAbove and
// imageBelow.
constexpr CGFloat kImageGap = 4;
// Twice the focus ring's width (its two tones): text set at a side keeps
// clear of the ring by as much as the ring is wide.
constexpr CGFloat kFocusRingClearance = 6;

// Side length of the check or radio mark; regular and large both fall through to 14.
CGFloat markSize(NSControl::ControlSize size) {
    switch (size) {
        case NSControl::ControlSize::small:
            return 12;
        case NSControl::ControlSize::mini:
            return 10;
        case NSControl::ControlSize::regular:
        case NSControl::ControlSize::large:
            break;
    }
    return 14;
}

// Minimum height of a rounded bezel; the computed content height can only make it taller.
CGFloat roundedBezelHeight(NSControl::ControlSize size) {
    switch (size) {
        case NSControl::ControlSize::small:
            return 18;
        case NSControl::ControlSize::mini:
            return 15;
        case NSControl::ControlSize::large:
            return 27;
        case NSControl::ControlSize::regular:
            break;
    }
    return 21;
}

// An image counts only when one is set and the position is not noImage.
bool showsImage(NSControl::ImagePosition position, const std::shared_ptr<NSImage>& image) {
    return image && position != NSControl::ImagePosition::noImage;
}

// Only imageOnly hides the title slot; callers also require a non-empty title before measuring or
// drawing it.
bool showsTitle(NSControl::ImagePosition position) {
    return position != NSControl::ImagePosition::imageOnly;
}

}  // namespace

// Delegates with an empty frame; the factories size the button afterwards.
NSButton::NSButton() : NSButton(CGRect()) {}

NSButton::NSButton(CGRect frame) : NSControl(frame, std::make_unique<NSButtonCell>()) {
    // Buttons centre their title by default; markedButton switches check boxes and radio buttons
    // to natural alignment.
    setAlignment(NSTextAlignment::center);
}

std::shared_ptr<NSButton> NSButton::buttonWithTitle(std::string title, const std::weak_ptr<void>& target,
                                                    Action action) {
    auto button = std::make_shared<NSButton>();
    button->setTitle(std::move(title));
    button->setTarget(target);
    button->setAction(std::move(action));
    // Sizing comes last so the frame reflects the title, target and action already set.
    button->sizeToFit();
    return button;
}

std::shared_ptr<NSButton> NSButton::buttonWithImage(std::shared_ptr<NSImage> image, const std::weak_ptr<void>& target,
                                                    Action action) {
    auto button = std::make_shared<NSButton>();
    // The empty title and imageOnly position make the size and layout depend on the image alone,
    // whatever position the image would otherwise get.
    button->setTitle("");
    button->setImage(std::move(image));
    button->setImagePosition(ImagePosition::imageOnly);
    button->setTarget(target);
    button->setAction(std::move(action));
    button->sizeToFit();
    return button;
}

// Check boxes and radio buttons: a mark before a leading title.
static std::shared_ptr<NSButton> markedButton(NSButton::ButtonType type, std::string title,
                                              const std::weak_ptr<void>& target, NSButton::Action action) {
    auto button = std::make_shared<NSButton>();
    // The type is set before sizeToFit so that the size computed for it follows the chosen button
    // type.
    button->setButtonType(type);
    button->setAlignment(NSTextAlignment::natural);
    button->setTitle(std::move(title));
    button->setTarget(target);
    button->setAction(std::move(action));
    button->sizeToFit();
    return button;
}

std::shared_ptr<NSButton> NSButton::checkboxWithTitle(std::string title, const std::weak_ptr<void>& target,
                                                      Action action) {
    return markedButton(ButtonType::switch_, std::move(title), target, std::move(action));
}

std::shared_ptr<NSButton> NSButton::radioButtonWithTitle(std::string title, const std::weak_ptr<void>& target,
                                                         Action action) {
    return markedButton(ButtonType::radio, std::move(title), target, std::move(action));
}

void NSButton::setButtonType(ButtonType type) {
    buttonType_ = type;
    textAttributesChanged();
}

void NSButton::setBezelStyle(BezelStyle style) {
    bezelStyle_ = style;
    textAttributesChanged();
}

void NSButton::setBordered(bool bordered) {
    bordered_ = bordered;
    textAttributesChanged();
}

// Only a redraw is requested: a transparent button keeps its size and still handles clicks, but
// draw returns at once.
void NSButton::setTransparent(bool transparent) {
    transparent_ = transparent;
    setNeedsDisplay(true);
}

void NSButton::setTitle(std::string title) {
    title_ = std::move(title);
    // The stored attributed title is dropped so draw and measuring fall back to the plain title in
    // the effective font; otherwise the old styled text would still be shown.
    attributedTitle_.reset();
    textAttributesChanged();
}

NSAttributedString NSButton::attributedTitle() const {
    // Without a stored attributed title, one is built on each call from the plain title and the
    // effective font; this is what the width measurements use.
    if (attributedTitle_) return *attributedTitle_;
    return NSAttributedString(title_, NSAttributes{{NSAttributedStringKey::font, effectiveFont()}});
}

void NSButton::setAttributedTitle(const NSAttributedString& title) {
    attributedTitle_ = title;
    // title_ mirrors the attributed string so the empty-title checks in sizing, drawing and
    // setImage stay correct.
    title_ = title.string();
    textAttributesChanged();
}

void NSButton::setImage(std::shared_ptr<NSImage> image) {
    image_ = std::move(image);
    // An image set on an untitled button whose position is noImage switches it to imageOnly so the
    // image shows; with a non-empty title the position stays noImage and the image is not shown.
    if (image_ && imagePosition_ == ImagePosition::noImage && title_.empty()) {
        imagePosition_ = ImagePosition::imageOnly;
    }
    textAttributesChanged();
}

void NSButton::setImagePosition(ImagePosition position) {
    imagePosition_ = position;
    textAttributesChanged();
}

void NSButton::setContentTintColor(std::optional<NSColor> color) {
    contentTintColor_ = std::move(color);
    setNeedsDisplay(true);
}

void NSButton::setState(StateValue state) {
    // Mixed is folded into on when the button does not allow it, so state_ never holds mixed in
    // that case.
    if (state == StateValue::mixed && !allowsMixedState_) state = StateValue::on;
    state_ = state;
    setNeedsDisplay(true);
}

void NSButton::setAllowsMixedState(bool allows) {
    allowsMixedState_ = allows;
    // Turning mixed support off converts a current mixed state to on.
    if (!allows && state_ == StateValue::mixed) state_ = StateValue::on;
}

// Radio buttons only ever move to on. Other buttons cycle on to off, off to mixed when allowed or
// else to on, and mixed to on; with mixed allowed, three clicks from off go mixed, on, off.
void NSButton::setNextState() {
    if (buttonType_ == ButtonType::radio) {
        setState(StateValue::on);
        return;
    }
    switch (state_) {
        case StateValue::on:
            setState(StateValue::off);
            break;
        case StateValue::off:
            setState(allowsMixedState_ ? StateValue::mixed : StateValue::on);
            break;
        case StateValue::mixed:
            setState(StateValue::on);
            break;
    }
}

void NSButton::setKeyEquivalent(std::string key) {
    keyEquivalent_ = std::move(key);
    setNeedsDisplay(true);
}

void NSButton::setHasDestructiveAction(bool value) {
    hasDestructiveAction_ = value;
    setNeedsDisplay(true);
}

bool NSButton::isDefaultButton() const {
    NSWindow* w = window();
    // The button is the default one when its window's default button cell is this button's cell; a
    // button with no window never is.
    return w && w->defaultButtonCell() == cell();
}

// Only these types change state on click; every other type leaves state_ as it is.
bool NSButton::isToggling() const {
    switch (buttonType_) {
        case ButtonType::pushOnPushOff:
        case ButtonType::toggle:
        case ButtonType::switch_:
        case ButtonType::radio:
        case ButtonType::onOff:
            return true;
        default:
            return false;
    }
}

std::string NSButton::stringValue() const {
    // The string value is the integer raw value of the state.
    return std::to_string(static_cast<int>(state_));
}

void NSButton::setStringValue(std::string value) {
    // atoi yields 0 for text that is not a number, so "abc" sets off; any negative number sets
    // mixed and any positive number sets on.
    const int number = std::atoi(value.c_str());
    setState(number < 0 ? StateValue::mixed : number > 0 ? StateValue::on : StateValue::off);
}

// MARK: Clicking

void NSButton::turnOffRadioSiblings() {
    // Radio buttons form a group when they share a superview and an action name; a button without
    // a superview has no group.
    NSView* parent = superview();
    if (!parent) return;
    const auto siblings = parent->subviews();
    for (const auto& sibling : siblings) {
        auto* radio = dynamic_cast<NSButton*>(sibling.get());
        if (!radio || radio == this || radio->buttonType_ != ButtonType::radio) continue;
        if (radio->actionName() != actionName()) continue;
        radio->setState(StateValue::off);
    }
}

void NSButton::click() {
    // Holds a shared reference to the view for the rest of the call, so the button is not
    // destroyed while its own action runs.
    auto keep = sharedView();
    // State changes come before sendAction, so the action sees the new state and a radio's
    // siblings are already off.
    if (isToggling()) setNextState();
    if (buttonType_ == ButtonType::radio) turnOffRadioSiblings();
    sendAction();
}

void NSButton::performClick(NSResponder* sender) {
    (void)sender;
    // The sender is ignored; a disabled button does nothing.
    if (!isEnabled()) return;
    click();
}

void NSButton::mouseDown(NSEvent& event) {
    (void)event;
    if (!isEnabled()) return;
    // Tracking starts only for an enabled button; drags and the release are ignored otherwise.
    tracking_ = true;
    setHighlighted(true);
}

void NSButton::mouseDragged(NSEvent& event) {
    if (!tracking_) return;
    // The highlight follows whether the pointer, converted from window coordinates, is inside the
    // bounds, so dragging out unhighlights and dragging back re-highlights.
    setHighlighted(mouse(convertFrom(event.locationInWindow(), nullptr), bounds()));
}

void NSButton::mouseUp(NSEvent& event) {
    if (!tracking_) return;
    // The highlight always clears on release, but the click fires only if the button is still
    // enabled and the pointer is released inside the bounds.
    tracking_ = false;
    setHighlighted(false);
    if (!isEnabled()) return;
    if (mouse(convertFrom(event.locationInWindow(), nullptr), bounds())) click();
}

void NSButton::keyDown(NSEvent& event) {
    // Space and Return press the focused button, as desktop toolkits do.
    const std::string chars = event.characters().value_or("");
    if ((chars == NSEventKey::space || chars == NSEventKey::carriageReturn || chars == NSEventKey::enter) &&
        isEnabled()) {
        performClick(this);
        return;
    }
    NSControl::keyDown(event);
}

bool NSButton::performKeyEquivalent(NSEvent& event) {
    if (keyEquivalent_.empty() || !isEnabled() || isHiddenOrHasHiddenAncestor()) return false;
    // Characters ignoring modifiers are preferred, so a shifted or optioned key still matches its
    // plain key equivalent.
    const std::string chars = event.charactersIgnoringModifiers().value_or(event.characters().value_or(""));
    // A Return key equivalent is also triggered by the Enter key.
    const bool returnKey = keyEquivalent_ == NSEventKey::carriageReturn &&
                           (chars == NSEventKey::carriageReturn || chars == NSEventKey::enter);
    if (chars != keyEquivalent_ && !returnKey) return false;
    using Flags = NSEvent::ModifierFlags;
    const Flags relevant = Flags::shift | Flags::control | Flags::option | Flags::command;
    // Only shift, control, option and command are compared, and they must match exactly: a
    // command-s equivalent does not fire for command-shift-s, while other flags such as caps lock
    // are ignored.
    if ((event.modifierFlags() & relevant) != (keyEquivalentModifierMask_ & relevant)) return false;
    performClick(this);
    return true;
}

bool NSButton::acceptsFirstResponder() const {
    // The button takes focus only when full keyboard access is on, in addition to the control's
    // own rule.
    return NSControl::acceptsFirstResponder() && NSApplication::shared().isFullKeyboardAccessEnabled();
}

void NSButton::setEnabled(bool enabled) {
    // Disabling during a press ends tracking and clears the highlight, so the following mouseUp
    // cannot click.
    if (!enabled) {
        tracking_ = false;
        if (isHighlighted()) setHighlighted(false);
    }
    NSControl::setEnabled(enabled);
}

// MARK: Size

CGFloat NSButton::titleLineHeight() const {
    // The first character's font of an attributed title overrides the effective font for the line
    // height.
    NSFont font = effectiveFont();
    if (attributedTitle_ && attributedTitle_->length() > 0) {
        if (auto first = attributedTitle_->font(0)) font = *first;
    }
    return font.defaultLineHeight();
}

CGFloat NSButton::contentHeight() const {
    const CGFloat intrinsic = intrinsicContentSize().height;
    // A positive frame height wins; an unsized button uses its intrinsic height.
    return frame().size.height > 0 ? frame().size.height : intrinsic;
}

CGSize NSButton::intrinsicContentSize() const {
    // The cache is keyed by the metrics provider's address, so switching providers forces a new
    // measurement.
    const void* provider = &currentFontMetricsProvider();
    if (!intrinsicCache_ || cacheProvider_ != provider) {
        intrinsicCache_ = computeIntrinsicContentSize();
        cacheProvider_ = provider;
    }
    return *intrinsicCache_;
}

void NSButton::invalidateIntrinsicContentSize() {
    // The cache is cleared before forwarding so the next query recomputes.
    intrinsicCache_.reset();
    NSControl::invalidateIntrinsicContentSize();
}

CGSize NSButton::computeIntrinsicContentSize() const {
    const CGFloat lineHeight = titleLineHeight();
    const bool title = showsTitle(imagePosition_) && !title_.empty();
    // Title width is rounded up; with a rounded bezel a 40.3-point title gives 41, then 41 + 24 =
    // 65 points wide, and a height of at least 21.
    const CGFloat titleWidth = title ? std::ceil(attributedTitle().size().width) : 0;
    const bool image = showsImage(imagePosition_, image_);
    const CGSize imageSize = image ? image_->size() : CGSize();

    CGFloat width = titleWidth;
    CGFloat height = title ? lineHeight : 0;
    if (image) {
        switch (imagePosition_) {
            case ImagePosition::imageAbove:
            case ImagePosition::imageBelow:
                width = std::max(width, imageSize.width);
                height = height + (title ? kImageGap : 0) + imageSize.height;
                break;
            case ImagePosition::imageOnly:
            case ImagePosition::imageOverlaps:
                width = std::max(width, imageSize.width);
                height = std::max(height, imageSize.height);
                break;
            default:
                width = width + (title ? kImageGap : 0) + imageSize.width;
                height = std::max(height, imageSize.height);
                break;
        }
    }
    if (hasCheckMark()) {
        const CGFloat mark = markSize(controlSize());
        // A titled box keeps a little room after its title, as the
        // platform's do: labels set beside a one-space title rely on it.
        width = mark + (width > 0 ? kMarkGap + width + kMarkTitleTrailing : 0);
        height = std::max(mark, height);
        return CGSize(std::ceil(width), std::ceil(height));
    }
    // An unbordered button adds only the side inset that keeps its text clear of the focus ring.
    if (!bordered_) return CGSize(std::ceil(width + sideTitleInset()), std::ceil(height));
    if (bezelStyle_ == BezelStyle::rounded) {
        return CGSize(std::ceil(width + 24), std::max(roundedBezelHeight(controlSize()), std::ceil(height)));
    }
    if (bezelStyle_ == BezelStyle::circular || bezelStyle_ == BezelStyle::helpButton) {
        // Circular and help buttons are square: the largest of width, height and line height plus
        // 8.
        const CGFloat side = std::ceil(std::max({width, height, lineHeight}) + 8);
        return CGSize(side, side);
    }
    // Other bezels get 16 points of width and 6 of height over the content.
    return CGSize(std::ceil(width + 16), std::ceil(std::max(height, lineHeight) + 6));
}

CGFloat NSButton::firstBaselineOffsetFromTop() const {
    const NSFont font = attributedTitle_ && attributedTitle_->length() > 0
                            ? attributedTitle_->font(0).value_or(effectiveFont())
                            : effectiveFont();
    // The title line is centred in the content height and the baseline sits one ascender below the
    // line's top; both use the first attributed font when there is one.
    const CGFloat lineTop = (contentHeight() - titleLineHeight()) / 2;
    return lineTop + font.ascender();
}

CGFloat NSButton::lastBaselineOffsetFromBottom() const {
    return contentHeight() - firstBaselineOffsetFromTop();
}

// MARK: Drawing

CGRect NSButton::markRect() const {
    // The mark is centred on the title line, whose top is clamped at zero. It is offset by half a
    // point and one point smaller than the mark size so its one-point stroke stays inside the
    // mark's square; bounds height 20, line height 16 and mark 14 give lineTop 2, centre 10 and a
    // 13-point rect at y 3.
    const CGRect box = bounds();
    const CGFloat mark = markSize(controlSize());
    const CGFloat lineTop = (box.height() - titleLineHeight()) / 2;
    const CGFloat centerY = std::max(lineTop, CGFloat(0)) + titleLineHeight() / 2;
    return CGRect(box.minX() + 0.5, std::max(CGFloat(0), centerY - mark / 2), mark - 1, mark - 1);
}

CGFloat NSButton::sideTitleInset() const {
    // Only an unbordered button with no mark and a visible, non-empty title gets an inset, and
    // centred text needs none.
    if (bordered_ || hasCheckMark() || !showsTitle(imagePosition_) || title_.empty()) return 0;
    return alignment() == NSTextAlignment::center ? 0 : kFocusRingClearance;
}

void NSButton::drawOverSubviews(CGRect dirtyRect) {
    NSControl::drawOverSubviews(dirtyRect);
    CGContext* context = appkit::currentContext();
    // The ring is drawn over the subviews and only while the button has keyboard focus.
    if (!context || !appkit::hasKeyboardFocus(*this)) return;
    if (hasCheckMark()) {
        // Around the mark, within the bounds: the title (or a label set
        // beside a box without one) starts right after it.
        const CGRect ring = markRect().insetBy(-2.5, -2.5).intersection(bounds());
        const CGFloat radius = buttonType_ == ButtonType::radio ? ring.height() / 2 : 5;
        if (!ring.isNull()) appkit::drawFocusRing(*context, ring, radius);
        return;
    }
    const bool round = bordered_ && bezelStyle_ == BezelStyle::rounded;
    // Rounded bordered buttons get a rounder ring to match their bezel.
    appkit::drawFocusRing(*context, bounds(), round ? 6 : 3);
}

void NSButton::draw(CGRect dirtyRect) {
    (void)dirtyRect;
    // A transparent button draws nothing at all, not even its title.
    if (transparent_) return;
    CGContext* context = appkit::currentContext();
    if (!context) return;
    const CGRect box = bounds();
    const bool enabled = isEnabled();
    // Mixed counts as on here, so a mixed radio button shows its dot and a mixed check box its
    // accent fill.
    const bool on = state_ != StateValue::off;
    const NSColor accent = contentTintColor_.value_or(NSColor::controlAccentColor());
    NSColor titleColor = enabled ? NSColor::controlTextColor() : NSColor::disabledControlTextColor();
    if (!bordered_ && contentTintColor_ && enabled) titleColor = *contentTintColor_;
    // A destructive action's red overrides a tint, but neither applies while disabled.
    if (hasDestructiveAction_ && enabled) titleColor = NSColor::systemRed();

    CGRect content = box;
    if (hasCheckMark()) {
        const CGFloat mark = markSize(controlSize());
        const CGRect markRect = this->markRect();
        const NSColor fill = on && enabled ? accent : appkit::bezelColor();
        const NSColor stroke = on && enabled ? accent : appkit::inkColor(0.45, 0.35);
        // A disabled box has no accent to put a white mark on: its mark is
        // drawn in the text's colour, dimmed with the rest.
        const NSColor markColor = enabled ? NSColor::white() : NSColor::controlTextColor();
        context->saveGState();
        // The dimming is inside the saved state, so it does not reach the title drawn later.
        if (!enabled) context->setAlpha(context->alpha() * 0.5);
        if (buttonType_ == ButtonType::radio) {
            context->setFillColor(fill);
            context->fillEllipse(markRect);
            context->setStrokeColor(stroke);
            context->setLineWidth(1);
            context->strokeEllipse(markRect);
            if (on) {
                // The radio dot is 36 per cent of the mark size, centred in the mark.
                const CGFloat dot = mark * 0.36;
                context->setFillColor(markColor);
                context->fillEllipse(CGRect(markRect.midX() - dot / 2, markRect.midY() - dot / 2, dot, dot));
            }
        } else {
            appkit::fillRoundedRect(*context, markRect, 3, fill);
            appkit::strokeRoundedRect(*context, markRect, 3, stroke, 1);
            context->setStrokeColor(markColor);
            context->setLineWidth(2);
            context->setLineCap(CGLineCap::round);
            // The check box tells on and mixed apart: a check stroke for on, a level dash for
            // mixed.
            if (state_ == StateValue::on) {
                context->beginPath();
                context->move(CGPoint(markRect.minX() + mark * 0.22, markRect.midY()));
                context->addLine(CGPoint(markRect.minX() + mark * 0.42, markRect.maxY() - mark * 0.25));
                context->addLine(CGPoint(markRect.maxX() - mark * 0.2, markRect.minY() + mark * 0.22));
                context->strokePath();
            } else if (state_ == StateValue::mixed) {
                context->strokeLineSegments({CGPoint(markRect.minX() + mark * 0.25, markRect.midY()),
                                             CGPoint(markRect.maxX() - mark * 0.25, markRect.midY())});
            }
        }
        context->restoreGState();
        // The title area starts after the mark and its gap, with the width clamped at zero for a
        // narrow button.
        content = CGRect(box.minX() + mark + kMarkGap, box.minY(), std::max(CGFloat(0), box.width() - mark - kMarkGap),
                         box.height());
    } else if (drawsBezel()) {
        // Rounded-family bezels use a 5-point radius, at most half the height; circular and help
        // buttons are fully round; the rest use 2.
        const CGFloat radius = bezelStyle_ == BezelStyle::rounded || bezelStyle_ == BezelStyle::recessed ||
                                       bezelStyle_ == BezelStyle::roundRect || bezelStyle_ == BezelStyle::inline_
                                   ? std::min(CGFloat(5), box.height() / 2)
                               : bezelStyle_ == BezelStyle::circular || bezelStyle_ == BezelStyle::helpButton
                                   ? box.height() / 2
                                   : 2;
        const CGRect bezel = box.insetBy(0.5, 0.5);
        // The default button and a toggle that is on wear the accent, with
        // white text on it; a toggle that is off is plainly a button, so the
        // one that is on stands out at a glance.
        const bool accented = enabled && (isDefaultButton() || (isToggling() && on));
        const NSColor face = contentTintColor_.value_or(appkit::accentFaceColor());
        std::optional<NSColor> fill = appkit::bezelColor();
        // A recessed button shows no face until it is on or pressed.
        if (bezelStyle_ == BezelStyle::recessed) fill.reset();
        if (accented) fill = face;
        if (isHighlighted())
            fill = accented ? face.blended(0.25, NSColor::black()).value_or(face) : appkit::pressedBezelColor();
        if (!bezel.isNull()) {
            if (fill) appkit::fillRoundedRect(*context, bezel, radius, *fill);
            appkit::strokeRoundedRect(*context, bezel, radius, appkit::inkColor(0.22, 0.12), 1);
        }
        if (accented) titleColor = NSColor::alternateSelectedControlTextColor();
        // Text on a window rather than on a face: full strength, so that it
        // stays readable when the button is dimmed.
        else if (!fill && enabled && !hasDestructiveAction_) titleColor = NSColor::textColor();
        // Horizontal padding is 12 for rounded bezels and 8 otherwise; if that leaves nothing, the
        // whole box is used.
        content = box.insetBy(bezelStyle_ == BezelStyle::rounded ? 12 : 8, 0);
        if (content.isNull()) content = box;
    } else {
        // A borderless button shows a faint rounded fill while pressed.
        if (isHighlighted()) appkit::fillRoundedRect(*context, box, 3, appkit::inkColor(0.1));
        // The inset is clamped to the width; right-aligned text keeps its origin and only loses
        // width, so the clearance lands on the right.
        const CGFloat inset = std::min(sideTitleInset(), content.width());
        if (alignment() != NSTextAlignment::right) content.origin.x += inset;
        content.size.width -= inset;
    }

    // Image and title inside the content rectangle.
    const bool image = showsImage(imagePosition_, image_);
    const bool title = showsTitle(imagePosition_) && !title_.empty();
    const CGSize imageSize = image ? image_->size() : CGSize();
    const CGFloat titleWidth = title ? attributedTitle().size().width : 0;
    const CGFloat lineHeight = titleLineHeight();
    CGRect titleRect = content;
    if (image) {
        // The image starts centred in the content, which is its final place for imageOnly,
        // imageOverlaps and an untitled button.
        CGRect imageRect(content.midX() - imageSize.width / 2, content.midY() - imageSize.height / 2, imageSize.width,
                         imageSize.height);
        if (title) {
            switch (imagePosition_) {
                case ImagePosition::imageLeft:
                case ImagePosition::imageLeading: {
                    // Side positions centre the image, gap and title as one group, so a 16-point
                    // image and 40-point title span 60 points around the middle.
                    const CGFloat total = imageSize.width + kImageGap + titleWidth;
                    imageRect.origin.x = content.midX() - total / 2;
                    titleRect = CGRect(imageRect.maxX() + kImageGap, content.minY(), titleWidth, content.height());
                    break;
                }
                case ImagePosition::imageRight:
                case ImagePosition::imageTrailing: {
                    const CGFloat total = imageSize.width + kImageGap + titleWidth;
                    titleRect = CGRect(content.midX() - total / 2, content.minY(), titleWidth, content.height());
                    imageRect.origin.x = titleRect.maxX() + kImageGap;
                    break;
                }
                case ImagePosition::imageAbove:
                    imageRect.origin.y = content.minY();
                    // The title takes whatever height is left below the image and its gap, clamped
                    // at zero.
                    titleRect = CGRect(content.minX(), imageRect.maxY() + kImageGap, content.width(),
                                       std::max(CGFloat(0), content.height() - imageSize.height - kImageGap));
                    break;
                case ImagePosition::imageBelow:
                    imageRect.origin.y = content.maxY() - imageSize.height;
                    // The title takes the top of the content and the image sits at its bottom
                    // edge.
                    titleRect = CGRect(content.minX(), content.minY(), content.width(),
                                       std::max(CGFloat(0), content.height() - imageSize.height - kImageGap));
                    break;
                default:
                    break;
            }
        }
        // A toggling button that is on shows its alternate image.
        const NSImage& shown =
            alternateImage_ && isToggling() && state_ == StateValue::on ? *alternateImage_ : *image_;
        std::optional<NSColor> tint;
        // Template images are tinted with the title colour so they follow tint, disabled and
        // accent colours.
        if (shown.isTemplate()) tint = titleColor;
        shown.draw(*context, imageRect, CGRect::zero, NSCompositingOperation::sourceOver, enabled ? 1.0 : 0.5, tint);
    }
    if (title) {
        // The title line is centred vertically in its rectangle, with the top offset never
        // negative.
        const CGFloat top = std::max(CGFloat(0), (titleRect.height() - lineHeight) / 2);
        NSTextAlignment textAlignment = alignment();
        // Natural and justified alignment are drawn as left.
        if (textAlignment == NSTextAlignment::natural || textAlignment == NSTextAlignment::justified) {
            textAlignment = NSTextAlignment::left;
        }
        context->saveGState();
        if (!enabled) context->setAlpha(context->alpha() * 0.6);
        // An attributed title is placed by hand from its measured width, and the rectangle gets an
        // extra point so rounding does not clip its last glyph.
        if (attributedTitle_) {
            CGFloat x = titleRect.minX();
            if (textAlignment == NSTextAlignment::center) x = titleRect.midX() - titleWidth / 2;
            if (textAlignment == NSTextAlignment::right) x = titleRect.maxX() - titleWidth;
            context->drawAttributedString(*attributedTitle_,
                                          CGRect(x, titleRect.minY() + top, std::ceil(titleWidth) + 1, lineHeight));
        } else {
            // A plain title is drawn in the computed title colour; the attributed branch leaves
            // colours to the string's own attributes.
            appkit::drawTextLine(*context, *this, title_, effectiveFont(), titleColor, titleRect, top, textAlignment);
        }
        context->restoreGState();
    }
}
