#pragma once

#include <atomic>
#include <memory>

#include "NSTrackingArea.h"
#include "NSView.h"

class CALayer;
class CGContext;

// Base of custom-drawn views: flipped and layer-backed, it turns the mouse
// events, drawing and layout into a few hooks with points already in view
// coordinates, can switch off its own hit testing and tracking, and offers
// flags asking for layout and redrawing.
//
// Made with PlatformView::make<T>(), which runs setupView() once the whole
// object (subclass included) exists. Owned through std::shared_ptr like any
// view (its tracking area names it as owner). Main thread only, except that
// viewNeedsLayout and viewNeedsRedraw may be set from any thread: such a
// request is handed to the main loop (holding the view weakly) and applied
// there, so the flags themselves are only touched on the main thread.
class PlatformView : public NSView {
protected:
    // Only make<T>() creates views, so that setupView() always runs.
    struct Token {
        explicit Token() = default;
    };

public:
    template <class T = PlatformView>
    static std::shared_ptr<T> make() {
        static_assert(std::is_base_of_v<PlatformView, T>, "make builds platform views");
        auto view = std::make_shared<T>(Token{});
        view->setupView();
        return view;
    }

    // A zero frame, layer-backed.
    explicit PlatformView(Token);
    ~PlatformView() override;

    bool isAnimated() const { return isAnimated_; }
    void setAnimated(bool animated) { isAnimated_ = animated; }
    bool interactionEnabled() const { return interactionEnabled_; }
    // Rebuilds the tracking area on every write.
    void setInteractionEnabled(bool enabled);
    bool viewNeedsLayout() const { return viewNeedsLayout_; }
    void setViewNeedsLayout(bool needsLayout);
    bool viewNeedsRedraw() const { return viewNeedsRedraw_; }
    void setViewNeedsRedraw(bool needsRedraw);
    const std::shared_ptr<NSTrackingArea>& trackingArea() const { return trackingArea_; }

    // The view's layer; a new plain one is installed when it has none.
    CALayer& backingLayer();
    // The current graphics context's CGContext; null outside drawing.
    CGContext* currentContext() const;

    // Where a tool tip of the given view goes beside `point` (in this view's
    // coordinates): to its right and above it, to its left when it would
    // pass the right edge (never left of 1), below when there is no room
    // above; whole numbers.
    CGPoint toolTipOrigin(const NSView& toolTip, CGPoint at) const;

    // MARK: Hooks (nothing by default)

    virtual void setupView();
    virtual void drawContent(CGContext& context);
    virtual void layoutContent();
    virtual void mouseDown(CGPoint at);
    virtual void rightMouseDown(CGPoint at);
    // The pointer entered the view or moved inside it.
    virtual void mouseMoved(CGPoint at);
    // The pointer left the view, or a press began.
    virtual void mouseLeft();

    // MARK: NSView

    bool isFlipped() const override { return true; }
    void updateTrackingAreas() override;
    NSView* hitTest(CGPoint point) override;
    void mouseDown(NSEvent& event) override;
    void rightMouseDown(NSEvent& event) override;
    void mouseMoved(NSEvent& event) override;
    void mouseEntered(NSEvent& event) override;
    void mouseExited(NSEvent& event) override;
    void draw(CGRect dirtyRect) override;
    void layout() override;

private:
    CGPoint pointOf(const NSEvent& event) const;
    // Runs `apply` on the main thread: now when called there, else on a
    // later turn of the main loop while the view still exists.
    template <class Apply>
    void onMainThread(Apply apply);

    bool isAnimated_ = true;
    bool interactionEnabled_ = false;
    bool viewNeedsLayout_ = false;
    bool viewNeedsRedraw_ = false;
    std::shared_ptr<NSTrackingArea> trackingArea_;
};
