#pragma once

#include "NSColor.h"
#include "NSView.h"

#include <memory>
#include <optional>

// The scrolling viewport of a scroll view: shows its document view through
// its bounds, whose origin is the scroll position. It is flipped when its
// document view is.
class NSClipView : public NSView {
public:
    NSClipView();
    explicit NSClipView(CGRect frame);

    const std::shared_ptr<NSView>& documentView() const { return documentView_; }
    void setDocumentView(const std::shared_ptr<NSView>& view);
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool draws) { drawsBackground_ = draws; }
    const NSColor& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const NSColor& color) { backgroundColor_ = color; }

    // Scrolls so that `point` (in the clip view's coordinates) becomes the
    // bounds origin, kept inside the document; before the document has a
    // size, at the next layout.
    void scroll(CGPoint to);
    // The bounds moved so that they stay inside the document (the top-left
    // corner wins when the document is smaller).
    CGRect constrainBoundsRect(CGRect proposedBounds) const;
    // The document view's frame; zero without one.
    CGRect documentRect() const;
    // The visible part of the document, in its coordinates.
    CGRect documentVisibleRect() const;

    bool isFlipped() const override;
    bool clipsToBounds() const override { return true; }
    void layout() override;
    void draw(CGRect dirtyRect) override;
    void willRemoveSubview(NSView* subview) override;

protected:
    void subviewDidChangeFrame(NSView* subview) override;

private:
    friend class NSScrollView;
    // Keeps the scroll position (or the one asked for before the document
    // had a size) inside the document.
    void constrainScrollPosition();

    std::shared_ptr<NSView> documentView_;
    std::optional<CGPoint> requestedOrigin_;
    bool drawsBackground_ = true;
    NSColor backgroundColor_ = NSColor::controlBackgroundColor();
};

// A clip view with a border and overlay scrollers (they take no room and
// show while the document is larger than the view).
class NSScrollView : public NSView {
public:
    // Raw values as on the platform.
    enum class BorderType { noBorder = 0, lineBorder = 1, bezelBorder = 2, grooveBorder = 3 };

    static constexpr CGFloat scrollerThickness = 7;
    // Points scrolled per line of a scroll wheel without precise deltas.
    static constexpr CGFloat lineScroll = 10;

    NSScrollView();
    explicit NSScrollView(CGRect frame);

    const std::shared_ptr<NSClipView>& contentView() const { return contentView_; }
    // Null puts a new clip view in place; the document view moves along.
    void setContentView(const std::shared_ptr<NSClipView>& clipView);
    const std::shared_ptr<NSView>& documentView() const { return contentView_->documentView(); }
    void setDocumentView(const std::shared_ptr<NSView>& view) { contentView_->setDocumentView(view); }

    bool hasVerticalScroller() const { return hasVerticalScroller_; }
    void setHasVerticalScroller(bool has);
    bool hasHorizontalScroller() const { return hasHorizontalScroller_; }
    void setHasHorizontalScroller(bool has);
    bool autohidesScrollers() const { return autohidesScrollers_; }
    void setAutohidesScrollers(bool hides) { autohidesScrollers_ = hides; }
    BorderType borderType() const { return borderType_; }
    void setBorderType(BorderType type);
    bool drawsBackground() const { return contentView_->drawsBackground(); }
    void setDrawsBackground(bool draws) { contentView_->setDrawsBackground(draws); }
    const NSColor& backgroundColor() const { return contentView_->backgroundColor(); }
    void setBackgroundColor(const NSColor& color) { contentView_->setBackgroundColor(color); }

    // The clip view's size.
    CGSize contentSize() const;
    CGRect documentVisibleRect() const { return contentView_->documentVisibleRect(); }
    // Scrolls the clip view (see NSClipView::scroll).
    void scroll(CGPoint to) { contentView_->scroll(to); }
    // Whether a scroller shows now (it has one and the document overflows).
    bool isVerticalScrollerShown() const;
    bool isHorizontalScrollerShown() const;

    // Places the clip view inside the border.
    void tile();
    void layout() override;
    void setFrameSize(CGSize size) override;
    void draw(CGRect dirtyRect) override;
    // Scrolls by the event's deltas; an event that moves nothing here goes
    // on up the responder chain (to an enclosing scroll view).
    void scrollWheel(NSEvent& event) override;

protected:
    void drawOverSubviews(CGRect dirtyRect) override;

private:
    CGFloat borderWidth() const;

    std::shared_ptr<NSClipView> contentView_;
    bool hasVerticalScroller_ = false;
    bool hasHorizontalScroller_ = false;
    bool autohidesScrollers_ = false;
    BorderType borderType_ = BorderType::noBorder;
};

using NSBorderType = NSScrollView::BorderType;
