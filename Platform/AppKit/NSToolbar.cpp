/*
 * Puts a window's toolbar items in its title area and handles clicks on them. Items come from the
 * delegate by identifier, and each keeps a back pointer to the toolbar, which insertItem sets and
 * removeItem and the destructor clear. itemSize sizes an item for the display mode, and itemRects
 * lines the items up from the trailing edge. clickAt and drawTitleArea both go through itemRects
 * with the same width, so what is clicked matches what is drawn. The selection is only an
 * identifier, set by a click when the delegate lists that identifier as selectable.
 */
#include "NSToolbar.h"

#include "AppKitInternal.h"
#include "AppearanceDrawing.h"
#include "CGContext.h"
#include "NSFont.h"

#include <algorithm>

namespace {

constexpr CGFloat kImageSide = 24;
constexpr CGFloat kItemPadding = 6;
constexpr CGFloat kItemSpacing = 4;
constexpr CGFloat kTrailingMargin = 10;

NSFont labelFont() { return NSFont::systemFont(NSFont::smallSystemFontSize); }

}  // namespace

// Returns false when the item is disabled, has no action, or had a target that is now gone.
// keepTarget holds the target and keepSelf holds the item until the call returns. The action is
// copied first, so if the callable reassigns action_ the code being run is not destroyed.
bool NSToolbarItem::sendAction() {
    if (!enabled_ || !action_) return false;
    std::shared_ptr<void> keepTarget;
    if (hasTarget_) {
        keepTarget = target_.lock();
        if (!keepTarget) return false;
    }
    auto keepSelf = weak_from_this().lock();
    auto action = action_;
    action(this);
    return true;
}

// Clears each item's back pointer, so an item still held elsewhere no longer names this toolbar.
NSToolbar::~NSToolbar() {
    for (auto& item : items_) item->toolbar_ = nullptr;
}

void NSToolbar::setDelegate(const std::weak_ptr<NSToolbarDelegate>& delegate) {
    delegate_ = delegate;
    auto strong = delegate.lock();
    // Default items fill only an empty toolbar; with no delegate, or with items already present,
    // nothing is added. Each default identifier is appended at items_.size(), keeping the
    // delegate's order, and must still pass insertItem's checks.
    if (!strong || !items_.empty()) return;
    for (const auto& identifier : strong->toolbarDefaultItemIdentifiers(*this)) insertItem(identifier, items_.size());
}

// Checks run in this order: a delegate, an allowed identifier, an item made by the delegate, and
// no other toolbar owning that item. Any failure logs and inserts nothing.
void NSToolbar::insertItem(const NSToolbarItem::Identifier& withItemIdentifier, std::size_t at) {
    auto strong = delegate();
    if (!strong) {
        appkit::log("NSToolbar: no delegate to make the item " + withItemIdentifier);
        return;
    }
    const auto allowed = strong->toolbarAllowedItemIdentifiers(*this);
    if (std::find(allowed.begin(), allowed.end(), withItemIdentifier) == allowed.end()) {
        appkit::log("NSToolbar: item " + withItemIdentifier + " is not allowed");
        return;
    }
    auto item = strong->toolbar(*this, withItemIdentifier, true);
    if (!item) {
        appkit::log("NSToolbar: the delegate made no item for " + withItemIdentifier);
        return;
    }
    if (item->toolbar_ && item->toolbar_ != this) {
        appkit::log("NSToolbar: item " + withItemIdentifier + " is already in another toolbar");
        return;
    }
    item->toolbar_ = this;
    // An index past the end appends: with 3 items, at 9 becomes 3.
    at = std::min(at, items_.size());
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
}

void NSToolbar::removeItem(std::size_t at) {
    // An out-of-range index is ignored.
    if (at >= items_.size()) return;
    items_[at]->toolbar_ = nullptr;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(at));
}

void NSToolbar::setSelectedItemIdentifier(std::optional<NSToolbarItem::Identifier> identifier) {
    selected_ = std::move(identifier);
}

bool NSToolbar::isSelectable(const NSToolbarItem::Identifier& identifier) {
    auto strong = delegate();
    if (!strong) return false;
    const auto selectable = strong->toolbarSelectableItemIdentifiers(*this);
    return std::find(selectable.begin(), selectable.end(), identifier) != selectable.end();
}

CGSize NSToolbar::itemSize(const NSToolbarItem& item) const {
    const bool showLabel = displayMode_ != DisplayMode::iconOnly && !item.label().empty();
    const bool showIcon = displayMode_ != DisplayMode::labelOnly;
    CGSize icon = CGSize(0, 0);
    if (showIcon) {
        // A view with an empty frame is sized by its fittingSize. Its height is capped at
        // kImageSide when a label sits below it, otherwise at titleAreaHeight - 8.
        if (item.view()) {
            icon = item.view()->frame().size;
            if (icon.width <= 0 || icon.height <= 0) icon = item.view()->fittingSize();
            icon.height = std::min<CGFloat>(icon.height, showLabel ? kImageSide : titleAreaHeight - 8);
        } else {
            icon = CGSize(kImageSide, kImageSide);
        }
    }
    const NSFont font = labelFont();
    const CGFloat labelWidth = showLabel ? font.widthOfString(item.label()) : 0;
    const CGFloat labelHeight = showLabel ? font.defaultLineHeight() : 0;
    // For example, an item with no view and a 40-wide label gives width max(24, 40) + 12 = 52, and
    // height 24 + line height + 2.
    return CGSize(std::max(icon.width, labelWidth) + 2 * kItemPadding, icon.height + labelHeight + (showLabel ? 2 : 0));
}

std::vector<CGRect> NSToolbar::itemRects(CGFloat width) const {
    std::vector<CGRect> rects(items_.size());
    CGFloat x = width - kTrailingMargin;
    // Walks from the last item so that it ends at the trailing margin. For example, with width 500
    // and item widths 52 and 36, item 1 starts at x 454 and item 0 at 454 - 4 - 52 = 398. Each
    // rect is centred vertically in titleAreaHeight.
    for (std::size_t i = items_.size(); i-- > 0;) {
        const CGSize size = itemSize(*items_[i]);
        x -= size.width;
        rects[i] = CGRect(x, (titleAreaHeight - size.height) / 2, size.width, size.height);
        x -= kItemSpacing;
    }
    return rects;
}

bool NSToolbar::clickAt(CGPoint point, CGFloat width) {
    if (!visible_) return false;
    const auto rects = itemRects(width);
    // The first rect holding the point wins. A disabled item under the point ends the search and
    // returns false. The copied pointer keeps the item alive while its action runs, and the
    // selection changes before the action, so the action already sees it.
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (!rects[i].contains(point)) continue;
        auto item = items_[i];
        if (!item->isEnabled()) return false;
        if (isSelectable(item->itemIdentifier())) selected_ = item->itemIdentifier();
        item->sendAction();
        return true;
    }
    return false;
}

void NSToolbar::drawTitleArea(CGContext& context, CGFloat width, const std::string& title,
                              const std::string& subtitle) {
    const CGFloat height = titleAreaHeight;
    context.saveGState();
    context.setFillColor(NSColor::windowBackgroundColor());
    context.fill(CGRect(0, 0, width, height));
    context.setFillColor(NSColor::separatorColor());
    // y is up here, so this one-point separator runs along the bottom edge.
    context.fill(CGRect(0, 0, width, 1));

    // Title and subtitle on the left; y is up, so tops count from `height`.
    const NSFont titleFont = NSFont::boldSystemFont(NSFont::systemFontSize);
    const NSFont subtitleFont = labelFont();
    const CGFloat titleHeight = titleFont.defaultLineHeight();
    const CGFloat subtitleHeight = subtitle.empty() ? 0 : subtitleFont.defaultLineHeight() + 1;
    // Centres the title, plus the subtitle when there is one, in the area's height.
    const CGFloat top = (height - titleHeight - subtitleHeight) / 2;
    if (!title.empty())
        context.drawText(title, titleFont, NSColor::labelColor(), CGPoint(14, height - top - titleHeight));
    if (!subtitle.empty())
        context.drawText(subtitle, subtitleFont, NSColor::secondaryLabelColor(),
                         CGPoint(14, height - top - titleHeight - subtitleHeight));

    if (visible_) {
        const auto rects = itemRects(width);
        const NSFont font = labelFont();
        for (std::size_t i = 0; i < items_.size(); ++i) {
            const NSToolbarItem& item = *items_[i];
            // Item rects are y-down from the top; flip them into this space.
            const CGRect r = rects[i];
            // For example, with height 52, a rect at y 10 that is 30 high has maxY 40 and becomes
            // slot y 12. slot.maxY() is then its top, 42.
            const CGRect slot(r.minX(), height - r.maxY(), r.width(), r.height());
            const bool selected = selected_ && *selected_ == item.itemIdentifier();
            if (selected) appkit::fillRoundedRect(context, slot.insetBy(-2, -3), 6, appkit::inkColor(0.1));
            const bool showLabel = displayMode_ != DisplayMode::iconOnly && !item.label().empty();
            const NSColor tint = item.isEnabled() ? (selected ? NSColor::controlAccentColor() : NSColor::secondaryLabelColor())
                                                  : NSColor::tertiaryLabelColor();
            CGFloat iconHeight = 0;
            if (displayMode_ != DisplayMode::labelOnly) {
                if (item.view()) {
                    CGSize size = item.view()->frame().size;
                    if (size.width <= 0 || size.height <= 0) size = item.view()->fittingSize();
                    // Repeats itemSize's sizing, so the drawn icon fits the slot that itemRects
                    // laid out.
                    size.height = std::min<CGFloat>(size.height, showLabel ? kImageSide : height - 8);
                    iconHeight = size.height;
                    // Resets the item view's frame on every draw, top-aligned in its slot.
                    item.view()->setFrame(
                        CGRect(slot.midX() - size.width / 2, slot.maxY() - size.height, size.width, size.height));
                    item.view()->layoutSubtreeIfNeeded();
                    item.view()->drawHierarchy(context);
                } else {
                    iconHeight = kImageSide;
                    const CGRect imageRect(slot.midX() - kImageSide / 2, slot.maxY() - kImageSide, kImageSide, kImageSide);
                    if (item.image()) {
                        item.image()->draw(context, imageRect, CGRect::zero, NSCompositingOperation::sourceOver,
                                           item.isEnabled() ? 1 : 0.5, tint);
                    } else {
                        appkit::strokeRoundedRect(context, imageRect.insetBy(3, 3), 4, tint);
                    }
                }
            }
            if (showLabel) {
                const CGFloat labelWidth = font.widthOfString(item.label());
                context.drawText(item.label(), font, item.isEnabled() ? NSColor::labelColor() : NSColor::tertiaryLabelColor(),
                                 CGPoint(slot.midX() - labelWidth / 2, slot.maxY() - iconHeight - 2 - font.defaultLineHeight()));
            }
        }
    }
    context.restoreGState();
}
