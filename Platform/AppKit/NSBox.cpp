/*
 * A box view that draws a separator line, a default rounded panel or a custom rounded rectangle,
 * with an optional title, and pins one content view inside it with four constraints. Setters that
 * change the content's geometry go through contentGeometryChanged, which asks for new constraints,
 * a new intrinsic size and a redraw; the colour, radius and transparency setters only redraw.
 * contentInsets, titleRect and borderRect derive the layout from box type, border width, margins
 * and title height, and updateConstraints and draw are built on them.
 */
#include "NSBox.h"

#include <algorithm>
#include <cmath>

#include "AppKitInternal.h"
#include "AppearanceDrawing.h"
#include "CGContext.h"

NSBox::NSBox() : NSBox(CGRect()) {}

// A faint line in either appearance.
NSBox::NSBox(CGRect frame) : NSView(frame), borderColor_(appkit::inkColor(0.2)) {
    // Autoresizing is off so that only the constraints from updateConstraints place the content
    // view.
    contentView_ = std::make_shared<NSView>();
    contentView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(contentView_);
}

void NSBox::contentGeometryChanged() {
    setNeedsUpdateConstraints(true);
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void NSBox::setBoxType(BoxType type) {
    boxType_ = type;
    contentGeometryChanged();
}

void NSBox::setTitle(std::string title) {
    title_ = std::move(title);
    contentGeometryChanged();
}

void NSBox::setTitlePosition(TitlePosition position) {
    titlePosition_ = position;
    contentGeometryChanged();
}

void NSBox::setTitleFont(const NSFont& font) {
    titleFont_ = font;
    contentGeometryChanged();
}

void NSBox::setContentView(const std::shared_ptr<NSView>& view) {
    if (view == contentView_) return;
    // The old view is removed only while it is still this box's subview.
    if (contentView_ && contentView_->superview() == this) contentView_->removeFromSuperview();
    contentView_ = view;
    if (contentView_) {
        contentView_->setTranslatesAutoresizingMaskIntoConstraints(false);
        addSubview(contentView_);
    }
    contentGeometryChanged();
}

void NSBox::setContentViewMargins(CGSize margins) {
    // Non-finite margins are ignored and the old ones kept.
    if (!appkit::isFinite(margins)) return;
    contentViewMargins_ = margins;
    contentGeometryChanged();
}

void NSBox::setBorderWidth(CGFloat width) {
    if (!std::isfinite(width)) return;
    // Negative widths clamp to 0; non-finite ones are ignored.
    borderWidth_ = std::max(CGFloat(0), width);
    contentGeometryChanged();
}

void NSBox::setBorderColor(const NSColor& color) {
    borderColor_ = color;
    setNeedsDisplay(true);
}

void NSBox::setFillColor(const NSColor& color) {
    fillColor_ = color;
    setNeedsDisplay(true);
}

void NSBox::setCornerRadius(CGFloat radius) {
    if (!std::isfinite(radius)) return;
    cornerRadius_ = std::max(CGFloat(0), radius);
    setNeedsDisplay(true);
}

void NSBox::setTransparent(bool transparent) {
    transparent_ = transparent;
    setNeedsDisplay(true);
}

bool NSBox::showsTitle() const {
    return boxType_ != BoxType::separator && titlePosition_ != TitlePosition::noTitle && !title_.empty();
}

CGFloat NSBox::titleHeight() const {
    // For example a line height of 13.2 gives 14 + 2 = 16; zero whenever no title shows.
    return showsTitle() ? std::ceil(titleFont_.defaultLineHeight()) + 2 : 0;
}

bool NSBox::isVerticalSeparator() const {
    // A square box counts as horizontal.
    return frame().size.height > frame().size.width;
}

NSEdgeInsets NSBox::contentInsets() const {
    // Border: custom uses borderWidth_, separator 0, every other type 1.
    const CGFloat border = boxType_ == BoxType::custom ? borderWidth_ : boxType_ == BoxType::separator ? 0 : 1;
    const CGFloat title = titleHeight();
    const bool titleAtTop = titlePosition_ == TitlePosition::aboveTop || titlePosition_ == TitlePosition::atTop ||
                            titlePosition_ == TitlePosition::belowTop;
    NSEdgeInsets insets;
    insets.left = insets.right = border + contentViewMargins_.width;
    insets.top = insets.bottom = border + contentViewMargins_.height;
    // For example a primary box with margins 5 by 5 and a 16-point title at the top gets insets of
    // 6 left, right and bottom and 22 at top.
    if (titleAtTop) {
        insets.top += title;
    } else {
        insets.bottom += title;
    }
    return insets;
}

CGRect NSBox::titleRect() const {
    if (!showsTitle()) return CGRect::zero;
    const CGRect box = bounds();
    const CGFloat height = titleHeight();
    // The 4 extra points match the 2-point inset on each side used when the title is drawn.
    const CGFloat width = std::min(box.width(), std::ceil(titleFont_.widthOfString(title_)) + 4);
    const bool atTop = titlePosition_ == TitlePosition::aboveTop || titlePosition_ == TitlePosition::atTop ||
                       titlePosition_ == TitlePosition::belowTop;
    const CGFloat x = box.minX() + contentViewMargins_.width;
    return CGRect(x, atTop ? box.minY() : box.maxY() - height, width, height);
}

CGRect NSBox::borderRect() const {
    CGRect box = bounds();
    if (!showsTitle()) return box;
    const CGFloat height = titleHeight();
    // aboveTop starts the border below the whole title, atTop at its middle so the line runs
    // through it; bottom positions lose half the title height. With height 100 and title 16, atTop
    // gives y 8 and height 92. Other positions use the whole box.
    switch (titlePosition_) {
        case TitlePosition::aboveTop:
            return CGRect(box.minX(), box.minY() + height, box.width(), std::max(CGFloat(0), box.height() - height));
        case TitlePosition::atTop:
            return CGRect(box.minX(), box.minY() + height / 2, box.width(),
                          std::max(CGFloat(0), box.height() - height / 2));
        case TitlePosition::aboveBottom:
        case TitlePosition::atBottom:
        case TitlePosition::belowBottom:
            return CGRect(box.minX(), box.minY(), box.width(), std::max(CGFloat(0), box.height() - height / 2));
        default:
            return box;
    }
}

CGSize NSBox::intrinsicContentSize() const {
    // Only a separator has an intrinsic size: 1 point across its short side.
    if (boxType_ != BoxType::separator) return CGSize(noIntrinsicMetric, noIntrinsicMetric);
    return isVerticalSeparator() ? CGSize(1, noIntrinsicMetric) : CGSize(noIntrinsicMetric, 1);
}

void NSBox::setFrameSize(CGSize size) {
    const bool wasVertical = isVerticalSeparator();
    NSView::setFrameSize(size);
    // The intrinsic size changes only when a separator's orientation flips.
    if (boxType_ == BoxType::separator && wasVertical != isVerticalSeparator()) invalidateIntrinsicContentSize();
}

void NSBox::updateConstraints() {
    // The previous set is dropped on every pass so constraints never pile up.
    NSLayoutConstraint::deactivate(contentConstraints_);
    contentConstraints_.clear();
    auto self = sharedView();
    if (!self || !contentView_ || contentView_->superview() != this) return;
    // A separator gets no content constraints.
    if (boxType_ == BoxType::separator) return;
    const NSEdgeInsets insets = contentInsets();
    contentConstraints_ = {
        contentView_->leftAnchor().constraintEqualTo(leftAnchor(), insets.left),
        contentView_->rightAnchor().constraintEqualTo(rightAnchor(), -insets.right),
        contentView_->topAnchor().constraintEqualTo(topAnchor(), insets.top),
        contentView_->bottomAnchor().constraintEqualTo(bottomAnchor(), -insets.bottom),
    };
    for (const auto& constraint : contentConstraints_) constraint->setIdentifier("NSBox content");
    NSLayoutConstraint::activate(contentConstraints_);
}

void NSBox::draw(CGRect dirtyRect) {
    (void)dirtyRect;
    CGContext* context = appkit::currentContext();
    if (!context) return;
    const CGRect box = bounds();
    if (boxType_ == BoxType::separator) {
        context->setFillColor(NSColor::separatorColor());
        if (isVerticalSeparator()) {
            // The line sits at the floored midpoint: a width of 7 gives x 3.
            context->fill(CGRect(std::floor(box.midX()), box.minY(), 1, box.height()));
        } else {
            context->fill(CGRect(box.minX(), std::floor(box.midY()), box.width(), 1));
        }
        return;
    }
    // Transparent boxes draw nothing; a separator ignores transparency.
    if (transparent_) return;
    const CGRect border = borderRect();
    if (boxType_ == BoxType::custom) {
        appkit::fillRoundedRect(*context, border, cornerRadius_, fillColor_);
        appkit::strokeRoundedRect(*context, border, cornerRadius_, borderColor_, borderWidth_);
    } else {
        // Non-custom boxes use a fixed radius of 5 and ink colours, ignoring the fill, border
        // colour, width and radius settings.
        appkit::fillRoundedRect(*context, border, 5, appkit::inkColor(0.04));
        appkit::strokeRoundedRect(*context, border, 5, appkit::inkColor(0.12), 1);
    }
    if (showsTitle()) {
        const CGRect title = titleRect();
        if (titlePosition_ == TitlePosition::atTop || titlePosition_ == TitlePosition::atBottom) {
            // Covers the border line behind a title set at the top or bottom.
            context->setFillColor(NSColor::windowBackgroundColor());
            context->fill(title);
        }
        appkit::drawTextLine(*context, *this, title_, titleFont_, NSColor::labelColor(), title.insetBy(2, 0), 1,
                             NSTextAlignment::left);
    }
}
