#pragma once

#include "Appearance.h"
#include "Geometry.h"
#include "LayoutSolver.h"
#include "NSLayoutConstraint.h"
#include "NSResponder.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CALayer;
class CGContext;
class NSWindow;
class NSScrollView;
class LayoutEngine;
class NSMenu;
class NSTrackingArea;
class NSViewAnimator;

// Posted to NotificationCenter::defaultCenter(), with the view (NSView*) as
// object, by views asked to (postsFrameChangedNotifications,
// postsBoundsChangedNotifications).
inline constexpr const char* NSViewFrameDidChangeNotification = "NSViewFrameDidChangeNotification";
inline constexpr const char* NSViewBoundsDidChangeNotification = "NSViewBoundsDidChangeNotification";

// Where addSubview(_:positioned:relativeTo:) puts a view (NSWindow.OrderingMode).
enum class NSWindowOrderingMode { below = -1, out = 0, above = 1 };

// A rectangle of the window with a coordinate system, drawing, event
// handling and Auto Layout.
//
// Ownership: views are made with std::make_shared (or NSView::make<T>());
// a superview holds its subviews strongly, a subview knows its superview
// and window by plain pointers that are cleared when it leaves them.
// Anchors, constraints and key-view links need the view to be owned by a
// std::shared_ptr, so make them after construction.
//
// Coordinates: a view's frame is in its superview's coordinate system, its
// bounds in its own. Unflipped views (the default) have y growing upwards
// from the bottom-left corner; flipped ones y growing downwards from the
// top-left. Only the bounds origin can differ from the frame (scrolling);
// bounds and frame always have the same size.
//
// Main thread only.
class NSView : public NSResponder {
public:
    // Raw values as on the platform.
    struct AutoresizingMask {
        unsigned rawValue = 0;

        static const AutoresizingMask none, minXMargin, width, maxXMargin, minYMargin, height, maxYMargin;

        constexpr bool contains(AutoresizingMask other) const { return (rawValue & other.rawValue) == other.rawValue; }
        constexpr AutoresizingMask operator|(AutoresizingMask other) const { return {rawValue | other.rawValue}; }
        constexpr bool operator==(const AutoresizingMask&) const = default;
    };

    static constexpr CGFloat noIntrinsicMetric = -1;

    NSView();
    explicit NSView(CGRect frame);
    ~NSView() override;

    template <class T = NSView, class... Args>
    static std::shared_ptr<T> make(Args&&... args) {
        return std::make_shared<T>(std::forward<Args>(args)...);
    }

    // This view as a shared pointer; null when it is not owned by one.
    std::shared_ptr<NSView> sharedView();
    std::shared_ptr<const NSView> sharedView() const;
    // Class name and identifier, for logs.
    std::string description() const;

    // MARK: Geometry

    CGRect frame() const { return frame_; }
    // Non-finite values are refused (logged); negative sizes become 0.
    virtual void setFrame(CGRect frame);
    void setFrameOrigin(CGPoint origin);
    virtual void setFrameSize(CGSize size);
    CGRect bounds() const { return CGRect(boundsOrigin_, frame_.size); }
    // Scrolls the content: the bounds keep the frame's size.
    virtual void setBoundsOrigin(CGPoint origin);
    virtual bool isFlipped() const { return false; }

    bool isHidden() const { return hidden_; }
    virtual void setHidden(bool hidden);
    bool isHiddenOrHasHiddenAncestor() const;
    // 0...1, values outside are clamped.
    CGFloat alphaValue() const { return alpha_; }
    void setAlphaValue(CGFloat alpha);
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    // This view or the first descendant (depth first) with the tag.
    NSView* viewWithTag(long tag);
    const std::optional<std::string>& toolTip() const { return toolTip_; }
    // Virtual: some views show their tip elsewhere and must hear of it.
    virtual void setToolTip(std::optional<std::string> toolTip) { toolTip_ = std::move(toolTip); }
    // Wanting a layer gives the view a plain one when it has none.
    bool wantsLayer() const { return wantsLayer_; }
    void setWantsLayer(bool wantsLayer);
    // The layer whose background, border, corner radius, shadow, masking
    // and opacity the renderer honours; null when the view has none.
    const std::shared_ptr<CALayer>& layer() const { return layer_; }
    void setLayer(std::shared_ptr<CALayer> layer);
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    // Drawing of the view and its subviews is cut to the bounds.
    virtual bool clipsToBounds() const { return clipsToBounds_; }
    void setClipsToBounds(bool clips) { clipsToBounds_ = clips; }

    // MARK: View tree

    // Back to front.
    const std::vector<std::shared_ptr<NSView>>& subviews() const { return subviews_; }
    NSView* superview() const { return superview_; }
    NSWindow* window() const { return window_; }
    // The appearance the view draws in: its window's, or the application's
    // while it is in no window.
    NSAppearance effectiveAppearance() const;

    // Adds in front of every other subview. A view that has another
    // superview leaves it first; adding a view to itself or to one of its
    // descendants is refused (logged).
    void addSubview(const std::shared_ptr<NSView>& view);
    // Above or below `relativeTo` (a subview), or in front of / behind all
    // when it is null or not a subview.
    void addSubview(const std::shared_ptr<NSView>& view, NSWindowOrderingMode positioned, const NSView* relativeTo);
    // Leaves the superview. Constraints between views of this subtree and
    // views outside it are deactivated; a first responder inside it gives way
    // to the window.
    void removeFromSuperview();
    // `newView` takes the place (and z-order) of `oldView`.
    void replaceSubview(const NSView* oldView, const std::shared_ptr<NSView>& with);
    bool isDescendantOf(const NSView* view) const;
    NSView* ancestorSharedWithView(const NSView* view) const;
    NSScrollView* enclosingScrollView() const;

    virtual void viewWillMoveToWindow(NSWindow* newWindow);
    virtual void viewDidMoveToWindow();
    virtual void viewWillMoveToSuperview(NSView* newSuperview);
    virtual void viewDidMoveToSuperview();
    virtual void didAddSubview(NSView* subview);
    virtual void willRemoveSubview(NSView* subview);

    // MARK: Coordinate conversion
    //
    // `view` null means the window's base coordinates (the root's superview
    // coordinates for a view in no window). Views of different trees convert
    // nothing (logged).

    CGPoint convertFrom(CGPoint point, const NSView* view) const;
    CGPoint convertTo(CGPoint point, const NSView* view) const;
    CGRect convertFrom(CGRect rect, const NSView* view) const;
    CGRect convertTo(CGRect rect, const NSView* view) const;
    // Whether the point lies in the rectangle, with the platform's edge rule
    // for this view's orientation.
    bool mouse(CGPoint point, CGRect in) const;

    // MARK: Events

    // The deepest, front-most visible view under `point` (in the superview's
    // coordinates); hidden views and their subtrees are skipped. Null when
    // the point is outside.
    virtual NSView* hitTest(CGPoint point);
    NSResponder* nextResponder() const override;
    // Asks the subviews, front to back.
    bool performKeyEquivalent(NSEvent& event) override;

    // MARK: Key-view loop

    NSView* nextKeyView() const;
    // Also makes this view the new view's previousKeyView.
    void setNextKeyView(const std::shared_ptr<NSView>& view);
    NSView* previousKeyView() const;
    // The first view of the chain after this one that can become key view.
    NSView* nextValidKeyView() const;
    NSView* previousValidKeyView() const;
    // Accepts first responder and is visible in a window.
    virtual bool canBecomeKeyView() const;

    // MARK: Change notifications

    bool postsFrameChangedNotifications() const { return postsFrameChanged_; }
    void setPostsFrameChangedNotifications(bool posts) { postsFrameChanged_ = posts; }
    bool postsBoundsChangedNotifications() const { return postsBoundsChanged_; }
    void setPostsBoundsChangedNotifications(bool posts) { postsBoundsChanged_ = posts; }

    // MARK: Context menus

    const std::shared_ptr<NSMenu>& menu() const { return menu_; }
    virtual void setMenu(std::shared_ptr<NSMenu> menu) { menu_ = std::move(menu); }
    // The menu a right click shows; menu() by default.
    virtual std::shared_ptr<NSMenu> menuForEvent(NSEvent& event);
    // Told before a context menu of this view opens and after it closed.
    virtual void willOpenMenu(NSMenu& menu, NSEvent& event);
    virtual void didCloseMenu(NSMenu& menu, NSEvent* event);
    // Pops up menuForEvent() when there is one; otherwise passes the event on.
    void rightMouseDown(NSEvent& event) override;

    // MARK: Tracking areas

    const std::vector<std::shared_ptr<NSTrackingArea>>& trackingAreas() const { return trackingAreas_; }
    // An area belongs to one view; adding it to another moves it.
    void addTrackingArea(const std::shared_ptr<NSTrackingArea>& area);
    void removeTrackingArea(const std::shared_ptr<NSTrackingArea>& area);
    // Called by the window, before it delivers the next mouse event, on
    // every view of a tree whose geometry changed since: the place to
    // replace areas that depend on the bounds. Nothing by default.
    virtual void updateTrackingAreas();
    // The part of the bounds that no ancestor's bounds cut off.
    CGRect visibleRect() const;

    // MARK: Animation

    // Changes made through the animator take their final values at once;
    // the current NSAnimationContext group hears of them (see
    // NSAnimationContext.h). For immediate use, not to be kept.
    NSViewAnimator animator();

    // MARK: Drawing

    bool needsDisplay() const { return needsDisplay_; }
    void setNeedsDisplay(bool needsDisplay);
    // Only `rect` (in the view's bounds) changed: the window draws that again.
    void setNeedsDisplayInRect(CGRect rect);
    // Draws the view's own content into the current graphics context,
    // in the view's coordinates. Nothing by default.
    virtual void draw(CGRect dirtyRect);
    // Draws this view and its subtree into `context`, whose current user
    // space is this view's superview coordinate system. Hidden views draw
    // nothing; alpha values multiply down the tree.
    void drawHierarchy(CGContext& context, CGFloat inheritedAlpha = 1);

    // MARK: Layout

    bool needsLayout() const { return needsLayout_; }
    void setNeedsLayout(bool needsLayout);
    // Called during a layout pass after the engine has set the frames, for
    // views whose layout was requested or whose size changed. Nothing by
    // default.
    virtual void layout();
    // Runs the layout of the whole tree this view belongs to (the window's,
    // or the root view's) when something changed.
    void layoutSubtreeIfNeeded();

    bool needsUpdateConstraints() const { return needsUpdateConstraints_; }
    void setNeedsUpdateConstraints(bool needsUpdateConstraints);
    // Called before the engine solves, subviews first, for views that asked.
    virtual void updateConstraints();
    void updateConstraintsForSubtreeIfNeeded();

    // noIntrinsicMetric in a dimension without a natural size.
    virtual CGSize intrinsicContentSize() const;
    // Subclasses that cache their natural size drop the cache here.
    virtual void invalidateIntrinsicContentSize();
    // 250 for both orientations unless a subclass says otherwise.
    NSLayoutPriority contentHuggingPriority(NSLayoutConstraint::Orientation forOrientation) const;
    void setContentHuggingPriority(NSLayoutPriority priority, NSLayoutConstraint::Orientation forOrientation);
    // 750 for both orientations unless a subclass says otherwise.
    NSLayoutPriority contentCompressionResistancePriority(NSLayoutConstraint::Orientation forOrientation) const;
    void setContentCompressionResistancePriority(NSLayoutPriority priority,
                                                 NSLayoutConstraint::Orientation forOrientation);

    // True by default: the frame (and autoresizingMask) turn into
    // constraints. Views placed by constraints set it to false.
    bool translatesAutoresizingMaskIntoConstraints() const { return translatesAutoresizingMask_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool translates);
    AutoresizingMask autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(AutoresizingMask mask);

    // Constraints this view holds (it is the nearest common ancestor of
    // their items).
    const std::vector<NSLayoutConstraintPtr>& constraints() const { return constraints_; }
    // The platform's addConstraint: the constraint becomes active, held
    // here. Its items must be this view or its descendants (logged and
    // refused otherwise).
    void addConstraint(const NSLayoutConstraintPtr& constraint);
    void addConstraints(const std::vector<NSLayoutConstraintPtr>& constraints);
    void removeConstraint(const NSLayoutConstraintPtr& constraint);
    void removeConstraints(const std::vector<NSLayoutConstraintPtr>& constraints);

    // The smallest size that satisfies the constraints of this view and its
    // subviews (constraints to views outside are ignored). Not const: it
    // first brings the subtree's constraints up to date.
    CGSize fittingSize();

    // Distance from the top to the first line of text; 0 for views without
    // text. Used by the firstBaseline attribute.
    virtual CGFloat firstBaselineOffsetFromTop() const { return 0; }
    // Distance from the bottom to the last line's baseline.
    virtual CGFloat lastBaselineOffsetFromBottom() const { return 0; }
    // The views whose baselines the baseline attributes of this view use.
    virtual NSView* viewForFirstBaselineLayout() { return this; }
    virtual NSView* viewForLastBaselineLayout() { return this; }

    NSLayoutXAxisAnchor leadingAnchor() { return xAnchor(NSLayoutAttribute::leading); }
    NSLayoutXAxisAnchor trailingAnchor() { return xAnchor(NSLayoutAttribute::trailing); }
    NSLayoutXAxisAnchor leftAnchor() { return xAnchor(NSLayoutAttribute::left); }
    NSLayoutXAxisAnchor rightAnchor() { return xAnchor(NSLayoutAttribute::right); }
    NSLayoutXAxisAnchor centerXAnchor() { return xAnchor(NSLayoutAttribute::centerX); }
    NSLayoutYAxisAnchor topAnchor() { return yAnchor(NSLayoutAttribute::top); }
    NSLayoutYAxisAnchor bottomAnchor() { return yAnchor(NSLayoutAttribute::bottom); }
    NSLayoutYAxisAnchor centerYAnchor() { return yAnchor(NSLayoutAttribute::centerY); }
    NSLayoutYAxisAnchor firstBaselineAnchor() { return yAnchor(NSLayoutAttribute::firstBaseline); }
    NSLayoutYAxisAnchor lastBaselineAnchor() { return yAnchor(NSLayoutAttribute::lastBaseline); }
    NSLayoutDimension widthAnchor() { return NSLayoutDimension(weakView(), NSLayoutAttribute::width); }
    NSLayoutDimension heightAnchor() { return NSLayoutDimension(weakView(), NSLayoutAttribute::height); }

protected:
    // For subclasses whose defaults differ (controls hug vertically at 750).
    void setDefaultPriorities(NSLayoutPriority horizontalHugging, NSLayoutPriority verticalHugging,
                              NSLayoutPriority horizontalCompression, NSLayoutPriority verticalCompression);
    // Drawing that goes over the subviews (overlay scrollers, focus rings),
    // in the view's coordinates like draw(). Nothing by default.
    virtual void drawOverSubviews(CGRect dirtyRect);
    // A subview was hidden or shown.
    virtual void subviewDidChangeHidden(NSView* subview);
    // A subview moved or changed its size. Nothing by default.
    virtual void subviewDidChangeFrame(NSView* subview) { (void)subview; }
    // A subview's intrinsic content size may have changed. Nothing by default.
    virtual void subviewDidInvalidateIntrinsicContentSize(NSView* subview) { (void)subview; }
    // Whether a click on this view makes it first responder (when it accepts).
    virtual bool becomesFirstResponderOnMouseDown() const { return acceptsFirstResponder(); }
    // Marks the layout of the tree this view belongs to as stale.
    void markLayoutDirty();
    // A first responder inside this subtree gives way to the window.
    void resignFirstResponderInside();

private:
    friend class NSWindow;
    friend class LayoutEngine;
    friend class NSLayoutConstraint;
    friend class NSTextField;
    friend class NSTrackingArea;

    struct LayoutVariables {
        LayoutVariable left;
        LayoutVariable top;
        LayoutVariable width;
        LayoutVariable height;
    };

    std::weak_ptr<NSView> weakView();
    NSLayoutXAxisAnchor xAnchor(NSLayoutAttribute attribute) { return NSLayoutXAxisAnchor(weakView(), attribute); }
    NSLayoutYAxisAnchor yAnchor(NSLayoutAttribute attribute) { return NSLayoutYAxisAnchor(weakView(), attribute); }

    void insertSubview(const std::shared_ptr<NSView>& view, std::size_t index);
    void detachSubview(std::size_t index);
    void setWindowRecursive(NSWindow* window);
    void dropConstraintsCrossing(const NSView* subtreeRoot);
    NSView* root();
    void frameSetByCaller();
    // This view's coordinates to its superview's (or base, for a root).
    CGPoint toSuperview(CGPoint point) const;
    CGPoint fromSuperview(CGPoint point) const;
    // What the view's drawing may cover, in its own coordinates: its bounds,
    // a layer's shadow, the sweep of a turning layer and, when asked and it
    // does not clip, what its subviews cover.
    CGRect drawnBounds(bool withSubviews) const;
    // drawnBounds(true) in the superview's coordinates.
    CGRect drawnFrame() const;
    LayoutEngine* engineForLayout();

    CGRect frame_;
    CGPoint boundsOrigin_;
    bool hidden_ = false;
    CGFloat alpha_ = 1;
    long tag_ = 0;
    std::optional<std::string> toolTip_;
    bool wantsLayer_ = false;
    std::shared_ptr<CALayer> layer_;
    std::string identifier_;
    bool clipsToBounds_ = false;

    std::vector<std::shared_ptr<NSView>> subviews_;
    NSView* superview_ = nullptr;
    NSWindow* window_ = nullptr;

    std::weak_ptr<NSView> nextKeyView_;
    std::weak_ptr<NSView> previousKeyView_;

    bool needsDisplay_ = true;
    bool needsLayout_ = true;
    bool needsUpdateConstraints_ = true;

    NSLayoutPriority hugging_[2] = {250, 250};
    NSLayoutPriority compression_[2] = {750, 750};
    bool translatesAutoresizingMask_ = true;
    AutoresizingMask autoresizingMask_;
    std::vector<NSLayoutConstraintPtr> constraints_;
    LayoutVariables vars_;
    // The engine of a root view outside any window; made on first use.
    std::unique_ptr<LayoutEngine> rootEngine_;
    bool rootLayoutDirty_ = true;
    // The superview's size that the frame was set against: autoresizing
    // spreads the superview's later size changes from there.
    CGSize autoresizingReference_;
    bool hasAutoresizingReference_ = false;
    bool settingFrameFromEngine_ = false;

    bool postsFrameChanged_ = false;
    bool postsBoundsChanged_ = false;
    std::shared_ptr<NSMenu> menu_;
    std::vector<std::shared_ptr<NSTrackingArea>> trackingAreas_;
};

inline constexpr NSView::AutoresizingMask NSView::AutoresizingMask::none{0};
inline constexpr NSView::AutoresizingMask NSView::AutoresizingMask::minXMargin{1};
inline constexpr NSView::AutoresizingMask NSView::AutoresizingMask::width{2};
inline constexpr NSView::AutoresizingMask NSView::AutoresizingMask::maxXMargin{4};
inline constexpr NSView::AutoresizingMask NSView::AutoresizingMask::minYMargin{8};
inline constexpr NSView::AutoresizingMask NSView::AutoresizingMask::height{16};
inline constexpr NSView::AutoresizingMask NSView::AutoresizingMask::maxYMargin{32};

using NSViewPtr = std::shared_ptr<NSView>;
