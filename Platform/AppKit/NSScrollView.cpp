/*
 * NSClipView holds a document view as its subview and keeps its own bounds origin inside the
 * document's frame through constrainBoundsRect. A scroll asked for before the document has a size
 * is kept in requestedOrigin_ and applied by a later layout. NSScrollView owns one clip view and
 * sizes it inside the border in tile. It draws the border and the scroller knobs after the
 * subviews, and turns wheel events into clip-view scrolls. A wheel event that moves nothing goes
 * on to NSView's handling.
 */
#include "NSScrollView.h"

#include <algorithm>

#include "AppKitInternal.h"
#include "AppearanceDrawing.h"
#include "CGContext.h"
#include "NSEvent.h"
#include "NSTableView.h"

// MARK: NSClipView

NSClipView::NSClipView() : NSClipView(CGRect()) {}

NSClipView::NSClipView(CGRect frame) : NSView(frame) {}

void NSClipView::setDocumentView(const std::shared_ptr<NSView>& view) {
    // Setting the same view again changes nothing, not even the position.
    if (view == documentView_) return;
    // The old document is only detached while it is still this view's subview.
    if (documentView_ && documentView_->superview() == this) documentView_->removeFromSuperview();
    documentView_ = view;
    if (view) addSubview(view);
    // Starts from origin (0, 0), clamped into the new document.
    setBoundsOrigin(constrainBoundsRect(CGRect(CGPoint(), bounds().size)).origin);
}

bool NSClipView::isFlipped() const {
    // Follows the document, so both share one y direction.
    return documentView_ ? documentView_->isFlipped() : false;
}

CGRect NSClipView::documentRect() const {
    return documentView_ ? documentView_->frame() : CGRect::zero;
}

CGRect NSClipView::constrainBoundsRect(CGRect proposedBounds) const {
    // Standardizing first makes negative sizes positive before clamping.
    CGRect result = proposedBounds.standardized();
    const CGRect document = documentRect();
    // Example: a document 500 wide in a view 200 wide lets x reach 300; a document 100 wide clamps
    // x to its minX.
    const CGFloat maxX = std::max(document.minX(), document.maxX() - result.width());
    result.origin.x = std::clamp(result.origin.x, document.minX(), maxX);
    if (isFlipped()) {
        const CGFloat maxY = std::max(document.minY(), document.maxY() - result.height());
        result.origin.y = std::clamp(result.origin.y, document.minY(), maxY);
    } else {
        // y grows upwards: the document's top is its maxY, which stays
        // visible when the document is shorter than the view.
        const CGFloat top = document.maxY() - result.height();
        const CGFloat minY = std::min(document.minY(), top);
        // Example: a document 0…300 high in a view 100 high gives top 200 and origin.y in 0…200. A
        // document 50 high gives top −50, which puts the document's top at the view's top.
        result.origin.y = std::clamp(result.origin.y, minY, std::max(minY, top));
        if (document.height() < result.height()) result.origin.y = top;
    }
    return result;
}

void NSClipView::scroll(CGPoint to) {
    // A non-finite point is logged and ignored, and any pending wish is left as it was.
    if (!appkit::isFinite(to)) {
        appkit::log("NSClipView scroll to a non-finite point ignored");
        return;
    }
    // A document that has not been laid out yet has no size to keep the
    // position inside: the wish waits for the next layout.
    if (documentRect().isEmpty()) {
        requestedOrigin_ = to;
        setNeedsLayout(true);
    } else {
        // A scroll into a sized document drops any pending wish.
        requestedOrigin_.reset();
    }
    // Still applied right away, clamped to whatever the document is now.
    setBoundsOrigin(constrainBoundsRect(CGRect(to, bounds().size)).origin);
}

void NSClipView::constrainScrollPosition() {
    CGPoint origin = requestedOrigin_.value_or(bounds().origin);
    // The wish is used up only once the document has a size; until then it is kept for the next
    // layout.
    if (!documentRect().isEmpty()) requestedOrigin_.reset();
    setBoundsOrigin(constrainBoundsRect(CGRect(origin, bounds().size)).origin);
}

CGRect NSClipView::documentVisibleRect() const {
    if (!documentView_) return CGRect::zero;
    // The clip bounds in document coordinates, cut to the document's bounds; no overlap gives
    // zero.
    const CGRect visible = documentView_->convertFrom(bounds(), this);
    const CGRect inside = visible.intersection(documentView_->bounds());
    return inside.isNull() ? CGRect::zero : inside;
}

void NSClipView::layout() {
    constrainScrollPosition();
}

void NSClipView::draw(CGRect dirtyRect) {
    // Without a background nothing is drawn.
    if (!drawsBackground_) return;
    if (CGContext* context = appkit::currentContext()) {
        context->setFillColor(backgroundColor_);
        context->fill(dirtyRect);
    }
}

void NSClipView::subviewDidChangeFrame(NSView* subview) {
    // The document may change its size in a later pass of the layout than
    // the one that resized this view (its text wraps anew at the width it
    // got): the position is kept inside it then too.
    if (subview == documentView_.get()) setNeedsLayout(true);
}

void NSClipView::willRemoveSubview(NSView* subview) {
    // A document removed by any path is forgotten, so documentRect and isFlipped stop using it.
    if (subview == documentView_.get()) documentView_.reset();
    NSView::willRemoveSubview(subview);
}

// MARK: NSScrollView

NSScrollView::NSScrollView() : NSScrollView(CGRect()) {}

NSScrollView::NSScrollView(CGRect frame) : NSView(frame) {
    // The clip view starts filling the frame and follows its size through autoresizing.
    contentView_ = std::make_shared<NSClipView>(CGRect(CGPoint(), frame.size));
    contentView_->setAutoresizingMask(NSView::AutoresizingMask::width | NSView::AutoresizingMask::height);
    addSubview(contentView_);
}

void NSScrollView::setContentView(const std::shared_ptr<NSClipView>& clipView) {
    if (clipView == contentView_) return;
    // The document moves to the new clip view; the old clip view is emptied and removed first.
    auto document = contentView_->documentView();
    contentView_->setDocumentView(nullptr);
    contentView_->removeFromSuperview();
    contentView_ = clipView ? clipView : std::make_shared<NSClipView>();
    // A clip view still in another view is taken out before it is added here.
    if (contentView_->superview()) contentView_->removeFromSuperview();
    contentView_->setAutoresizingMask(NSView::AutoresizingMask::width | NSView::AutoresizingMask::height);
    addSubview(contentView_);
    contentView_->setDocumentView(document);
    tile();
}

void NSScrollView::setHasVerticalScroller(bool has) {
    hasVerticalScroller_ = has;
    // Only a redraw is needed: whether a scroller shows is decided when drawing.
    setNeedsDisplay(true);
}

void NSScrollView::setHasHorizontalScroller(bool has) {
    hasHorizontalScroller_ = has;
    setNeedsDisplay(true);
}

void NSScrollView::setBorderType(BorderType type) {
    borderType_ = type;
    // The border width changes the clip view's frame.
    tile();
    setNeedsDisplay(true);
}

CGFloat NSScrollView::borderWidth() const {
    switch (borderType_) {
        case BorderType::lineBorder:
        case BorderType::bezelBorder:
            return 1;
        case BorderType::grooveBorder:
            return 2;
        case BorderType::noBorder:
            break;
    }
    return 0;
}

CGSize NSScrollView::contentSize() const {
    return contentView_->frame().size;
}

bool NSScrollView::isVerticalScrollerShown() const {
    // The half-point slack keeps rounding from showing a scroller. Example: a 300.3 document in a
    // 300 view shows none.
    return hasVerticalScroller_ && contentView_->documentRect().height() > contentView_->bounds().height() + 0.5;
}

bool NSScrollView::isHorizontalScrollerShown() const {
    return hasHorizontalScroller_ && contentView_->documentRect().width() > contentView_->bounds().width() + 0.5;
}

void NSScrollView::tile() {
    const CGFloat border = borderWidth();
    CGRect inner = bounds().insetBy(border, border);
    // Bounds too small for the border give an empty clip frame at the origin. Example: width 1
    // with a groove border.
    if (inner.isNull()) inner = CGRect(bounds().origin, CGSize());
    contentView_->setFrame(inner);
}

void NSScrollView::layout() {
    tile();
    // Resizes first, then clamps the position to the new size.
    contentView_->constrainScrollPosition();
}

void NSScrollView::setFrameSize(CGSize size) {
    NSView::setFrameSize(size);
    // The clip frame is fixed up by the layout pass that follows.
    setNeedsLayout(true);
}

void NSScrollView::draw(CGRect dirtyRect) {
    (void)dirtyRect;
    CGContext* context = appkit::currentContext();
    if (!context || borderType_ == BorderType::noBorder) return;
    // A square border, stroked with the border width.
    appkit::strokeRoundedRect(*context, bounds(), 0, appkit::inkColor(0.3, 0.2), borderWidth());
}

void NSScrollView::drawOverSubviews(CGRect dirtyRect) {
    (void)dirtyRect;
    CGContext* context = appkit::currentContext();
    if (!context) return;
    const CGRect document = contentView_->documentRect();
    const CGRect visible = contentView_->documentVisibleRect();
    const CGRect clip = contentView_->frame();
    const NSColor knob = appkit::inkColor(0.35);
    if (isVerticalScrollerShown() && document.height() > 0) {
        // Knob length is proportional to the share shown, at least 16. Example: clip 200 with
        // document 800 gives 50.
        const CGFloat length = std::max(CGFloat(16), clip.height() * clip.height() / document.height());
        const CGFloat travel = clip.height() - length;
        const CGFloat range = document.height() - visible.height();
        // Distance of the visible part from the document's visual top.
        const bool flipped = contentView_->isFlipped();
        // The distance from the document's visual top in either y direction.
        const CGFloat fromTop = flipped ? visible.minY() - document.minY() : document.maxY() - visible.maxY();
        // Example: travel 150, range 600 and fromTop 300 give position 75.
        const CGFloat position = range > 0 ? travel * std::clamp(fromTop / range, CGFloat(0), CGFloat(1)) : 0;
        // The knob is placed in this view's own y direction, which may differ from the clip
        // view's.
        const CGFloat top = isFlipped() ? clip.minY() + position : clip.maxY() - position - length;
        // The vertical knob sits 2 points in from the right edge of the clip.
        appkit::fillRoundedRect(*context, CGRect(clip.maxX() - scrollerThickness - 2, top, scrollerThickness, length),
                                scrollerThickness / 2, knob);
    }
    if (isHorizontalScrollerShown() && document.width() > 0) {
        const CGFloat length = std::max(CGFloat(16), clip.width() * clip.width() / document.width());
        const CGFloat travel = clip.width() - length;
        const CGFloat range = document.width() - visible.width();
        const CGFloat position =
            range > 0 ? travel * std::clamp((visible.minX() - document.minX()) / range, CGFloat(0), CGFloat(1)) : 0;
        // The horizontal knob runs along the visual bottom edge, 2 points in.
        const CGFloat y = isFlipped() ? clip.maxY() - scrollerThickness - 2 : clip.minY() + 2;
        appkit::fillRoundedRect(*context, CGRect(clip.minX() + position, y, length, scrollerThickness),
                                scrollerThickness / 2, knob);
    }
}

void NSScrollView::scrollWheel(NSEvent& event) {
    CGFloat dx = event.scrollingDeltaX();
    CGFloat dy = event.scrollingDeltaY();
    // Line-based deltas are scaled: horizontal ones by lineScroll, vertical ones by a row pitch.
    // Example: row height 17 and spacing 2 give 19 per line.
    if (!event.hasPreciseScrollingDeltas()) {
        // A line of a table is one of its rows, as on the platform.
        CGFloat line = lineScroll;
        if (const auto* table = dynamic_cast<const NSTableView*>(documentView().get())) {
            line = table->rowHeight() + table->intercellSpacing().height;
        }
        dx *= lineScroll;
        dy *= line;
    }
    const CGPoint before = contentView_->bounds().origin;
    // Positive deltas move the content down and right: the visible part
    // moves towards the document's top and left.
    CGPoint to(before.x - dx, before.y + (contentView_->isFlipped() ? -dy : dy));
    contentView_->scroll(to);
    // If nothing moved, for example at an edge, the event goes on to NSView's handling.
    if (contentView_->bounds().origin == before) NSView::scrollWheel(event);
}
