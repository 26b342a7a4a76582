/*
 * Keeps a window's frame, its title area and a content view sized to the rest, and reports changes
 * to the current presenter only while the window is visible. Frames under an autosave name go
 * through one process-wide pending store that a delayed run-loop task writes to user defaults, and
 * they are restored inside the screens' visible frames. Ordering in and out drives the content
 * view controller's appearance transitions and the key window. The window also tracks the first
 * responder and a key-view order built from positions or nextKeyView links, and routes events to
 * hit views. Layout runs lazily, and redisplay builds up a dirty region that renderChanges clips
 * to.
 */
#include "NSWindow.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "AppKitInternal.h"
#include "AppearanceDrawing.h"
#include "CALayer.h"
#include "CGContext.h"
#include "LayoutEngine.h"
#include "NSApplication.h"
#include "NSButton.h"
#include "NSEvent.h"
#include "NSMenu.h"
#include "NSScreen.h"
#include "NSTextView.h"
#include "NSToolbar.h"
#include "NSViewController.h"
#include "NSWindowPresenter.h"
#include "RunLoop.h"
#include "UserDefaults.h"

namespace {

// A drag changes the frame at every pixel, and the defaults file is written
// at every change: frames wait here until the frame has been still this
// long (or the window closes, or the application quits).
constexpr double kFrameWriteDelay = 1.0;
// Beyond any desktop: a stored value this large is damage, not a place.
constexpr double kLargestCoordinate = 1e6;

// Frames waiting to be written, keyed by autosave name, plus the canceller for the one scheduled
// write; a single instance serves every window, so one write flushes all of them.
struct PendingFrames {
    std::map<std::string, CGRect> frames;
    std::function<void()> cancelWrite;
};

// A function-local static, built on first use and shared by all windows.
PendingFrames& pendingFrames() {
    static PendingFrames pending;
    return pending;
}

std::string frameKey(const std::string& name) { return "NSWindow Frame " + name; }

// Writes "x y w h" with single spaces in the shortest form that to_chars reads back exactly; for
// example (10, 20.5, 300, 200) becomes "10 20.5 300 200".
std::string frameString(CGRect frame) {
    std::string text;
    for (double value : {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height}) {
        char buffer[32];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        if (!text.empty()) text += ' ';
        text.append(buffer, result.ptr);
    }
    return text;
}

// "x y w h"; absent when it is anything else.
std::optional<CGRect> parseFrame(const std::string& text) {
    // Spaces are skipped before each number, each number must end at a space or the end of the
    // text, and trailing spaces are allowed. "10 20 300" fails on the missing fourth value,
    // "10,20,300,200" fails at the comma, "nan" and 1e7 fail the range check, and a negative width
    // or height is refused while a negative origin is kept.
    double values[4];
    const char* p = text.data();
    const char* end = p + text.size();
    for (double& value : values) {
        while (p < end && *p == ' ') ++p;
        auto result = std::from_chars(p, end, value);
        if (result.ec != std::errc() || !std::isfinite(value) || std::fabs(value) > kLargestCoordinate) {
            return std::nullopt;
        }
        p = result.ptr;
        if (p < end && *p != ' ') return std::nullopt;
    }
    while (p < end && *p == ' ') ++p;
    if (p != end || values[2] < 0 || values[3] < 0) return std::nullopt;
    return CGRect(values[0], values[1], values[2], values[3]);
}

// A null rectangle counts as no area, so a window touching no screen adds nothing to the sums
// below.
double area(CGRect rect) { return rect.isNull() ? 0 : rect.size.width * rect.size.height; }

// With what the desktop draws `around` it, first cut to the size of
// `visible`, then moved into it.
CGRect clampedInto(CGRect frame, CGRect visible, NSEdgeInsets around) {
    // Width and height are cut to fit first so that clamp's lower bound never exceeds its upper
    // one. Example: frame (0, 900, 800, 600), visible (0, 0, 1440, 875) and a top inset of 28 give
    // outer (0, 900, 800, 628); y clamps to 875 - 628 = 247, and the result is (0, 247, 800, 600).
    CGRect outer(frame.minX() - around.left, frame.minY() - around.bottom, frame.width() + around.left + around.right,
                 frame.height() + around.top + around.bottom);
    outer.size.width = std::min(outer.size.width, visible.size.width);
    outer.size.height = std::min(outer.size.height, visible.size.height);
    outer.origin.x = std::clamp(outer.origin.x, visible.minX(), visible.maxX() - outer.size.width);
    outer.origin.y = std::clamp(outer.origin.y, visible.minY(), visible.maxY() - outer.size.height);
    return CGRect(outer.minX() + around.left, outer.minY() + around.bottom,
                  std::max(CGFloat(0), outer.width() - around.left - around.right),
                  std::max(CGFloat(0), outer.height() - around.top - around.bottom));
}

// Inside the visible frame of the screen that shows most of it (the main
// screen when none does), with what the desktop draws `around` it.
CGRect clampedToScreens(CGRect frame, NSEdgeInsets around) {
    // With no screens the frame is kept as is. The first listed screen is the fallback when the
    // frame touches none, and a tie keeps the earlier screen because the test is strictly greater.
    const auto screens = NSScreen::screens();
    if (screens.empty()) return frame;
    CGRect visible = screens.front().visibleFrame();
    double largest = 0;
    for (const auto& screen : screens) {
        const double shared = area(frame.intersection(screen.frame()));
        if (shared > largest) {
            largest = shared;
            visible = screen.visibleFrame();
        }
    }
    return clampedInto(frame, visible, around);
}

// Less than half of it on the monitors (one was unplugged, or the frame
// comes from another arrangement): it goes wholly onto the nearest one.
// None when the screens are unknown or the frame is mostly on them. What the
// desktop draws `around` it comes onto that screen too.
std::optional<CGRect> keptOnScreens(CGRect frame, NSEdgeInsets around) {
    // Example: an 800×600 frame with 200×600 of it on screens shows 120000 of 240000, less than
    // half, so it is moved. A frame with no area, no screens or no nearest screen is left alone.
    const auto screens = NSScreen::screens();
    const double whole = area(frame);
    if (screens.empty() || whole <= 0) return std::nullopt;
    double shown = 0;
    for (const auto& screen : screens) shown += area(frame.intersection(screen.frame()));
    if (shown >= whole / 2) return std::nullopt;
    const auto nearest = NSScreen::screenShowing(frame);
    if (!nearest) return std::nullopt;
    return clampedInto(frame, nearest->visibleFrame(), around);
}

// A non-finite rectangle becomes an empty one at the origin; standardized turns a negative width
// or height positive by moving the origin.
CGRect sanitizedContentRect(CGRect rect) {
    if (!appkit::isFinite(rect)) {
        appkit::log("NSWindow created with a non-finite content rectangle; using an empty one");
        return CGRect();
    }
    rect = rect.standardized();
    return rect;
}

// Pre-order and depth first: each view comes before its subviews, in subview order, which is the
// tree order used for key views.
void collectViews(NSView* view, std::vector<NSView*>& out) {
    out.push_back(view);
    for (const auto& subview : view->subviews()) collectViews(subview.get(), out);
}

}  // namespace

NSWindow::StyleMask NSWindow::defaultStyleMask() {
    return StyleMask::titled | StyleMask::closable | StyleMask::miniaturizable | StyleMask::resizable;
}

// backing and defer are ignored. The frame is derived from the content rectangle through the title
// height, the content view sits at the origin at content size and follows the window in both axes,
// and the application registration is undone in the destructor.
NSWindow::NSWindow(CGRect contentRect, StyleMask styleMask, BackingStoreType backing, bool defer)
    : styleMask_(styleMask), backgroundColor_(NSColor::windowBackgroundColor()) {
    (void)backing;
    (void)defer;
    const CGRect content = sanitizedContentRect(contentRect);
    frame_ = frameRectForContentRect(content);
    contentView_ = std::make_shared<NSView>(CGRect(0, 0, content.size.width, content.size.height));
    contentView_->setAutoresizingMask(NSView::AutoresizingMask::width | NSView::AutoresizingMask::height);
    contentView_->setWindowRecursive(this);
    NSApplication::shared().registerWindow(this);
}

// Every view in the content tree and the field editor has its window pointer cleared, so none
// keeps pointing at this window after it is gone; the presenter hears of it only if the window was
// still visible.
NSWindow::~NSWindow() {
    NSMenu::openerWillGo(this);
    if (visible_) NSWindowPresenter::current()->windowDidOrderOut(*this);
    NSApplication::shared().unregisterWindow(this);
    firstResponder_.reset();
    std::vector<NSView*> views;
    collectViews(contentView_.get(), views);
    for (NSView* view : views) view->window_ = nullptr;
    if (fieldEditor_) {
        std::vector<NSView*> editorViews;
        collectViews(fieldEditor_.get(), editorViews);
        for (NSView* view : editorViews) view->window_ = nullptr;
    }
}

// MARK: Content and geometry

void NSWindow::setContentView(const std::shared_ptr<NSView>& view) {
    // Passing the current view does nothing, and null installs a fresh empty view. The replacement
    // first leaves its superview and any other window, whose setContentView(nullptr) gives that
    // window an empty view. The old view is detached, and the new one is sized to the current
    // content rectangle, laid out anew and fully redrawn.
    if (view == contentView_) return;
    auto replacement = view ? view : std::make_shared<NSView>();
    if (replacement->superview()) replacement->removeFromSuperview();
    if (replacement->window() && replacement->window() != this) {
        replacement->window()->setContentView(nullptr);
    }
    auto old = contentView_;
    old->setWindowRecursive(nullptr);
    const CGRect content = contentRectForFrameRect(frame_);
    contentView_ = replacement;
    contentView_->setFrame(CGRect(0, 0, content.size.width, content.size.height));
    contentView_->setAutoresizingMask(NSView::AutoresizingMask::width | NSView::AutoresizingMask::height);
    contentView_->setWindowRecursive(this);
    layoutDirty_ = true;
    noteNeedsDisplay();
}

// Zero when untitled or when content runs under the title bar; with a visible toolbar it is at
// least NSToolbar::titleAreaHeight.
CGFloat NSWindow::titleHeight() const {
    if (!styleMask_.contains(StyleMask::titled) || styleMask_.contains(StyleMask::fullSizeContentView)) return 0;
    // The title area drawn with the toolbar is the window's title bar: a
    // frame stored and asked back is then the window as shown.
    if (toolbar_ && toolbar_->isVisible()) return std::max(titleBarHeight, NSToolbar::titleAreaHeight);
    return titleBarHeight;
}

// The content rectangle plus the toolbar's title area, that is, the part a panel is centred on in
// orderFront.
CGRect NSWindow::shownRect() const {
    CGRect shown = contentRectForFrameRect(frame_);
    if (toolbar_ && toolbar_->isVisible()) shown.size.height += NSToolbar::titleAreaHeight;
    return shown;
}

// The title area is taken off the top while the origin stays at the bottom: frame (100, 100, 800,
// 628) with a 28-point title gives content (100, 100, 800, 600). The height never goes below zero.
CGRect NSWindow::contentRectForFrameRect(CGRect frameRect) const {
    CGRect content = frameRect.standardized();
    content.size.height = std::max(0.0, content.size.height - titleHeight());
    return content;
}

CGRect NSWindow::frameRectForContentRect(CGRect contentRect) const {
    CGRect frame = contentRect.standardized();
    frame.size.height += titleHeight();
    return frame;
}

// The content area in the window's own coordinates, with its origin at zero.
CGRect NSWindow::contentLayoutRect() const {
    const CGRect content = contentRectForFrameRect(frame_);
    return CGRect(0, 0, content.size.width, content.size.height);
}

// display is ignored and a non-finite frame is dropped with a log. The steps run in order: store,
// resize the content view, mark layout, autosave, tell the presenter, and then call
// windowDidResize only when the size changed, so a pure move does not reach it.
void NSWindow::setFrame(CGRect frame, bool display) {
    (void)display;
    if (!appkit::isFinite(frame)) {
        appkit::log("NSWindow setFrame with a non-finite rectangle ignored");
        return;
    }
    frame = frame.standardized();
    const CGSize oldSize = frame_.size;
    frame_ = frame;
    const CGRect content = contentRectForFrameRect(frame_);
    contentView_->setFrame(CGRect(0, 0, content.size.width, content.size.height));
    layoutDirty_ = true;
    autosaveFrame();
    noteFrameChange();
    if (oldSize != frame_.size) {
        if (auto d = delegate()) d->windowDidResize(*this);
    }
}

// A non-finite origin is ignored without a log.
void NSWindow::setFrameOrigin(CGPoint origin) {
    if (!appkit::isFinite(origin)) return;
    setFrame(CGRect(origin, frame_.size));
}

// Negative sizes become zero, and the content's top edge stays put: content (0, 100, 800, 600)
// resized to 800×400 becomes (0, 300, 800, 400).
void NSWindow::setContentSize(CGSize size) {
    if (!appkit::isFinite(size)) {
        appkit::log("NSWindow setContentSize with a non-finite size ignored");
        return;
    }
    size.width = std::max(0.0, size.width);
    size.height = std::max(0.0, size.height);
    const CGRect content = contentRectForFrameRect(frame_);
    // The top edge stays where it is.
    const CGRect newContent(content.origin.x, content.maxY() - size.height, size.width, size.height);
    setFrame(frameRectForContentRect(newContent));
}

// Used when layout sizes the window. Unlike setFrame it does no finiteness check and leaves
// layoutDirty_ alone, and settingFrameFromEngine_ is true only during the content view's resize so
// the view can tell who is resizing it.
void NSWindow::setContentSizeFromLayout(CGSize size) {
    const CGRect content = contentRectForFrameRect(frame_);
    const CGRect newContent(content.origin.x, content.maxY() - size.height, size.width, size.height);
    const CGSize oldSize = frame_.size;
    frame_ = frameRectForContentRect(newContent);
    contentView_->settingFrameFromEngine_ = true;
    contentView_->setFrameSize(size);
    contentView_->settingFrameFromEngine_ = false;
    autosaveFrame();
    noteFrameChange();
    if (oldSize != frame_.size) {
        if (auto d = delegate()) d->windowDidResize(*this);
    }
}

// A non-finite size is ignored; negative sides become zero.
void NSWindow::setContentMinSize(CGSize size) {
    if (!appkit::isFinite(size)) return;
    contentMinSize_ = CGSize(std::max(0.0, size.width), std::max(0.0, size.height));
}

// The content rectangle is taken before the mask changes, so the content keeps its place and size
// and only the frame grows or shrinks by the change in title height.
void NSWindow::setStyleMask(StyleMask mask) {
    const CGRect content = contentRectForFrameRect(frame_);
    styleMask_ = mask;
    frame_ = frameRectForContentRect(content);
    noteFrameChange();
}

// An equal title changes nothing; the presenter is told only while the window is visible.
void NSWindow::setTitle(std::string title) {
    if (title == title_) return;
    title_ = std::move(title);
    if (visible_) NSWindowPresenter::current()->windowDidChangeTitle(*this);
    noteNeedsDisplay();
}

void NSWindow::setSubtitle(std::string subtitle) {
    if (subtitle == subtitle_) return;
    subtitle_ = std::move(subtitle);
    if (visible_) NSWindowPresenter::current()->windowDidChangeTitle(*this);
    noteNeedsDisplay();
}

void NSWindow::setBackgroundColor(const NSColor& color) {
    backgroundColor_ = color;
    noteNeedsDisplay();
}

// Observers are notified only when the effective appearance really changes; nullopt makes the
// window follow the application's appearance.
void NSWindow::setAppearance(std::optional<NSAppearance> appearance) {
    const NSAppearance before = effectiveAppearance();
    appearance_ = std::move(appearance);
    if (effectiveAppearance() != before) effectiveAppearanceDidChange();
}

NSAppearance NSWindow::effectiveAppearance() const {
    if (appearance_) return *appearance_;
    return NSApplication::shared().effectiveAppearance();
}

// Every view in the content tree redraws, and the whole window is marked dirty.
void NSWindow::effectiveAppearanceDidChange() {
    std::vector<NSView*> views;
    collectViews(contentView_.get(), views);
    for (NSView* view : views) view->setNeedsDisplay(true);
    noteNeedsDisplay();
}

// Requests made while the presenter is rendering are dropped; otherwise the whole window is dirty
// and the presenter is asked.
void NSWindow::noteNeedsDisplay() {
    if (inPresentedRender_) return;
    dirtyAll_ = true;
    notePresenter();
}

// Once the whole window is dirty, rectangles add nothing. integral rounds each one outward, and
// the union builds up until forgetChanges resets it to null.
void NSWindow::noteNeedsDisplayInRect(CGRect rect) {
    if (inPresentedRender_ || dirtyAll_) return;
    dirtyRect_ = dirtyRect_.union_(rect.integral());
    notePresenter();
}

// Asks the presenter at most once until displayPending_ is cleared, and never while hidden or
// rendering.
void NSWindow::notePresenter() {
    if (!visible_ || displayPending_ || inPresentedRender_) return;
    displayPending_ = true;
    NSWindowPresenter::current()->windowNeedsDisplay(*this);
}

// Gives the whole content when everything is dirty, nothing when the dirty part misses the
// content, and otherwise that part widened to cover animating layers and clipped to the content
// again.
std::optional<CGRect> NSWindow::rectNeedingDisplay() const {
    const CGSize size = contentView_->frame().size;
    const CGRect content(0, 0, size.width, size.height);
    if (dirtyAll_) return content;
    CGRect dirty = dirtyRect_.intersection(content);
    if (dirty.isNull() || dirty.isEmpty()) return std::nullopt;
    coverTurningViews(*contentView_, dirty);
    return dirty.intersection(content);
}

// A hidden view hides its whole subtree. Because the region grows during the walk, a later
// animating view can be included because of an earlier one's swept area.
void NSWindow::coverTurningViews(const NSView& view, CGRect& dirty) const {
    if (view.hidden_) return;
    // A turning view drawn in part would show two angles at once.
    if (view.layer_ && view.layer_->isAnimating()) {
        const CGRect swept = view.convertTo(view.drawnBounds(true), nullptr);
        if (swept.intersects(dirty)) dirty = dirty.union_(swept.integral());
    }
    for (const auto& subview : view.subviews_) coverTurningViews(*subview, dirty);
}

void NSWindow::forgetChanges() {
    dirtyAll_ = false;
    dirtyRect_ = CGRect::null;
}

void NSWindow::noteFrameChange() {
    if (visible_) NSWindowPresenter::current()->windowDidChangeFrame(*this);
}

// Names must be unique among the application's windows: a taken name returns false and leaves the
// current name unchanged. An empty name clears autosaving and returns true. Otherwise the stored
// frame is applied, or, when none exists, the current one is saved (only once the window has been
// on screen).
bool NSWindow::setFrameAutosaveName(const std::string& name) {
    if (!name.empty()) {
        for (const auto& window : NSApplication::shared().windows_) {
            if (window != this && window->frameAutosaveName_ == name) return false;
        }
    }
    frameAutosaveName_ = name;
    if (name.empty()) return true;
    if (!setFrameUsingName(name)) autosaveFrame();
    return true;
}

// onScreen_ is first set in orderFront, when screens are known.
void NSWindow::autosaveFrame() const {
    // A window never shown on a screen has no place of the user's yet: the
    // next start would take its first frame for one.
    if (onScreen_ && !frameAutosaveName_.empty()) saveFrameUsingName(frameAutosaveName_);
}

// Each save replaces the pending frame for its name and restarts one shared timer. For example, a
// drag sending 60 frames in half a second ends in a single write one second after the last frame,
// and that write covers every pending name.
void NSWindow::saveFrameUsingName(const std::string& name) const {
    if (name.empty()) return;
    auto& pending = pendingFrames();
    pending.frames[name] = frame_;
    if (pending.cancelWrite) pending.cancelWrite();
    RunLoop& loop = RunLoop::main();
    pending.cancelWrite = loop.canceller(loop.postAfter(kFrameWriteDelay, [] { writePendingFrames(); }));
}

// A pending frame beats the stored one, being newer and not yet written. Unparsable text is logged
// and ignored, and the frame used is clamped into the screens with the current decoration insets.
bool NSWindow::setFrameUsingName(const std::string& name) {
    if (name.empty()) return false;
    std::optional<CGRect> frame;
    auto& pending = pendingFrames();
    if (auto it = pending.frames.find(name); it != pending.frames.end()) {
        frame = it->second;
    } else if (auto stored = UserDefaults::standard().stringForKey(frameKey(name))) {
        frame = parseFrame(*stored);
        if (!frame) appkit::log("NSWindow: the frame stored for \"" + name + "\" is not a frame; ignored");
    }
    if (!frame) return false;
    setFrame(clampedToScreens(*frame, decorationInsets_));
    // Until the window manager tells how it frames the window, its title
    // bar may lie off the screen (the frame came from a taller one).
    restoredBeforeDecoration_ = decorationInsets_ == NSEdgeInsetsZero;
    return true;
}

// Drops both the unwritten and the stored frame; a write already scheduled still runs for other
// names.
void NSWindow::removeFrameUsingName(const std::string& name) {
    pendingFrames().frames.erase(name);
    UserDefaults::standard().removeObjectForKey(frameKey(name));
}

void NSWindow::keepOnScreens() {
    // Hidden windows and pop-up menus are never moved.
    if (!visible_ || level_ == Level::popUpMenu) return;
    if (auto kept = keptOnScreens(frame_, decorationInsets_)) {
        setFrame(*kept);
        layoutIfNeeded();
    }
}

// Any negative or non-finite side leaves the old insets in place. The repositioning below runs
// once per restore, because exchange consumes shownBeforeDecoration_, and it clamps the frame as
// first shown rather than the current one.
void NSWindow::setDecorationInsets(NSEdgeInsets insets) {
    for (CGFloat side : {insets.top, insets.left, insets.bottom, insets.right})
        if (!std::isfinite(side) || side < 0) return;
    decorationInsets_ = insets;
    if (!visible_ || !shownBeforeDecoration_) return;
    // The restored frame as it was shown, now with its decoration on the
    // screen too. What the window manager reported meanwhile is its own
    // placing under way, not the user's.
    const CGRect shown = *std::exchange(shownBeforeDecoration_, std::nullopt);
    restoredBeforeDecoration_ = false;
    const CGRect kept = clampedToScreens(shown, insets);
    if (kept == shown) return;
    setFrame(kept);
    layoutIfNeeded();
}

// Example: visible (0, 0, 1440, 875) and an 800×600 frame give x = 720 - 400 = 320 and y =
// round(437.5 - 300) = 138. A frame larger than the screen is first cut to fit, and nothing
// happens without a main screen.
void NSWindow::center() {
    const auto screen = NSScreen::mainScreen();
    if (!screen) return;
    const CGRect visible = screen->visibleFrame();
    CGRect frame = frame_;
    frame.size.width = std::min(frame.size.width, visible.size.width);
    frame.size.height = std::min(frame.size.height, visible.size.height);
    frame.origin.x = std::round(visible.midX() - frame.size.width / 2);
    frame.origin.y = std::round(visible.midY() - frame.size.height / 2);
    setFrame(frame);
}

// The timer is cancelled first so it cannot fire again later, and the frames are moved out before
// writing so a save made during the write starts a fresh batch.
void NSWindow::writePendingFrames() {
    auto& pending = pendingFrames();
    if (pending.cancelWrite) std::exchange(pending.cancelWrite, nullptr)();
    auto frames = std::exchange(pending.frames, {});
    for (const auto& [name, frame] : frames) UserDefaults::standard().set(frameString(frame), frameKey(name));
}

// Forgets unwritten frames; stored ones stay.
void NSWindow::discardPendingFrames() {
    auto& pending = pendingFrames();
    if (pending.cancelWrite) std::exchange(pending.cancelWrite, nullptr)();
    pending.frames.clear();
}

// MARK: Ordering and closing

void NSWindow::makeKeyAndOrderFront(NSResponder* sender) {
    // The initial first responder is chosen only on the first showing and only when nothing has
    // focus. Without initialFirstResponder, keyViewAfter(nullptr) gives the first view in key
    // order.
    orderFront(sender);
    makeKey();
    if (!shownOnce_) {
        shownOnce_ = true;
        if (!currentFirstResponder()) {
            if (NSView* initial = initialFirstResponder()) {
                makeFirstResponder(initial);
            } else {
                selectKeyViewFollowingView(nullptr);
            }
        }
    }
}

// keep holds the old controller alive until the call ends. A null controller leaves the content
// view in place. view() may run loadView and viewDidLoad, and the view's next responder becomes
// the controller, which then continues the chain to the superview or window.
void NSWindow::setContentViewController(const std::shared_ptr<NSViewController>& controller) {
    if (controller == contentViewController_) return;
    auto keep = contentViewController_;
    contentViewController_ = controller;
    if (!controller) return;
    const auto& view = controller->view();
    setContentView(view);
    view->setNextResponder(controller);
}

void NSWindow::setToolbar(const std::shared_ptr<NSToolbar>& toolbar) {
    // The title area comes or goes with it; the content keeps its place.
    const CGRect content = contentRectForFrameRect(frame_);
    toolbar_ = toolbar;
    frame_ = frameRectForContentRect(content);
    noteFrameChange();
    noteNeedsDisplay();
}

void NSWindow::orderFront(NSResponder* sender) {
    (void)sender;
    // Both values are read before visible_ is set: the appearance transition and the panel
    // placement apply only when the window goes from hidden to shown.
    const bool appearing = !visible_;
    auto controller = visible_ ? nullptr : contentViewController_;
    if (controller) controller->beginAppearanceTransition(true);
    visible_ = true;
    // Layout runs before placement so a panel is centred at its laid-out size.
    layoutIfNeeded();
    // A panel comes over its window, at its laid-out size: what shows of
    // the one centred on what shows of the other.
    auto parent = parentWindow();
    if (appearing && parent && parent.get() != this && parent->isVisible()) {
        const CGRect over = parent->shownRect();
        const CGRect shown = shownRect();
        CGRect frame = frame_;
        // Example: the parent's shown middle at x 700 and the panel's at x 400 move the panel 300
        // points right; the result is then clamped onto the screens.
        frame.origin.x += std::round(over.midX() - shown.midX());
        frame.origin.y += std::round(over.midY() - shown.midY());
        setFrame(clampedToScreens(frame, decorationInsets_));
        layoutIfNeeded();
    } else {
        keepOnScreens();
    }
    // The restored frame as first shown, which setDecorationInsets later fits inside the screen
    // together with the decorations.
    if (appearing && restoredBeforeDecoration_) shownBeforeDecoration_ = frame_;
    // From here on its frame is a place on a screen, worth keeping.
    if (!onScreen_ && !NSScreen::screens().empty()) {
        onScreen_ = true;
        if (!frameAutosaveName_.empty()) saveFrameUsingName(frameAutosaveName_);
    }
    // Cleared so the next change asks the presenter again; the presenter hears of the showing
    // before viewDidAppear.
    displayPending_ = false;
    NSWindowPresenter::current()->windowDidOrderFront(*this);
    if (controller) controller->endAppearanceTransition(true);
}

void NSWindow::orderOut(NSResponder* sender) {
    (void)sender;
    // A menu opened from here would stay behind, holding the pointer.
    NSMenu::openerWillGo(this);
    // Appearance transitions and the presenter notice happen only if the window was visible, but
    // the window still gives up key status either way.
    auto controller = visible_ ? contentViewController_ : nullptr;
    if (controller) controller->beginAppearanceTransition(false);
    const bool wasVisible = visible_;
    visible_ = false;
    displayPending_ = false;
    if (wasVisible) NSWindowPresenter::current()->windowDidOrderOut(*this);
    if (controller) controller->endAppearanceTransition(false);
    auto& app = NSApplication::shared();
    if (app.keyWindow_ == this) app.setKeyWindow(nullptr);
}

void NSWindow::makeKey() {
    if (!canBecomeKeyWindow()) return;
    NSApplication::shared().setKeyWindow(this);
}

void NSWindow::resignKey() {
    auto& app = NSApplication::shared();
    if (app.keyWindow_ == this) app.setKeyWindow(nullptr);
}

bool NSWindow::isKeyWindow() const {
    return NSApplication::shared().keyWindow_ == this;
}

void NSWindow::performClose(NSResponder* sender) {
    (void)sender;
    // A delegate can refuse; then the window stays open.
    if (auto d = delegate()) {
        if (!d->windowShouldClose(*this)) return;
    }
    close();
}

void NSWindow::close() {
    // Holds the window alive through the delegate callback and orderOut; a window not owned by a
    // shared_ptr gets null here. All pending frames, every window's included, are written at
    // close.
    auto keep = weak_from_this().lock();
    if (auto d = delegate()) d->windowWillClose(*this);
    orderOut(nullptr);
    writePendingFrames();
}

// MARK: First responder

bool NSWindow::makeFirstResponder(NSResponder* responder) {
    // Passing the window itself means no first responder, and the current one returns true with no
    // resign or become. Views of other windows and responders not owned by a shared_ptr are
    // refused, because the window holds its first responder only weakly.
    if (responder == this) responder = nullptr;
    if (responder == currentFirstResponder()) return true;
    if (auto* view = dynamic_cast<NSView*>(responder); view && view->window() != this) {
        appkit::log("makeFirstResponder: " + view->description() + " is not in this window");
        return false;
    }
    if (responder && responder->weak_from_this().expired()) {
        appkit::log("makeFirstResponder: a responder not owned by a shared_ptr cannot be first responder");
        return false;
    }
    // The focus ring moves: both views draw again.
    if (auto* leaving = dynamic_cast<NSView*>(currentFirstResponder())) leaving->setNeedsDisplay(true);
    if (auto* coming = dynamic_cast<NSView*>(responder)) coming->setNeedsDisplay(true);
    if (auto current = firstResponder_.lock()) {
        // A refusal to resign keeps the old responder and fails the whole call.
        if (!current->resignFirstResponder()) return false;
        // Resigning may have moved the first responder already.
        if (currentFirstResponder() == current.get()) firstResponder_.reset();
    }
    if (!responder) {
        firstResponder_.reset();
        return true;
    }
    // Stored before becomeFirstResponder so that code run inside it already sees the new
    // responder. On refusal it is cleared only if nothing else took focus meanwhile.
    firstResponder_ = holdWeakly(responder);
    if (!responder->acceptsFirstResponder() || !responder->becomeFirstResponder()) {
        if (currentFirstResponder() == responder) firstResponder_.reset();
        return false;
    }
    return true;
}

// The view stops being the mouse-down target and the first responder; it is told to resign only
// when notify is set.
void NSWindow::viewLeavingWindow(NSView* view, bool notify) {
    NSMenu::openerWillGo(view);
    if (mouseDownView_.lock().get() == view) mouseDownView_.reset();
    auto leaving = firstResponder_.lock();
    if (leaving && dynamic_cast<NSView*>(leaving.get()) == view) {
        firstResponder_.reset();
        if (notify) leaving->resignFirstResponder();
    }
}

// While a field editor has focus, the key view is the control it edits, so Tab moves on from that
// control rather than from the editor.
NSView* NSWindow::currentKeyView() const {
    if (auto* editor = dynamic_cast<NSTextView*>(currentFirstResponder())) {
        if (editor->isFieldEditor()) {
            if (auto delegate = editor->delegate()) {
                if (auto* view = dynamic_cast<NSView*>(delegate.get())) return view;
            }
        }
    }
    return dynamic_cast<NSView*>(currentFirstResponder());
}

// A single nextKeyView link anywhere counts as an explicit loop.
bool NSWindow::hasExplicitKeyViewLoop() const {
    std::vector<NSView*> views;
    collectViews(contentView_.get(), views);
    return std::any_of(views.begin(), views.end(), [](NSView* view) { return view->nextKeyView() != nullptr; });
}

// Rows in reading order: sorted by rounded top edge, higher first (y grows upward), then left
// edge. A candidate joins a row while its vertical middle lies within the row's first view. For
// example, a button from 80 to 104 comes first, and a check box from 82 to 100 (middle 91) joins
// its row, which is then sorted by left edge.
std::vector<NSView*> NSWindow::automaticKeyViewOrder() const {
    std::vector<NSView*> views;
    collectViews(contentView_.get(), views);
    struct Candidate {
        NSView* view;
        CGFloat top;
        CGFloat bottom;
        CGFloat left;
    };
    std::vector<Candidate> candidates;
    for (NSView* view : views) {
        if (view == contentView_.get() || !view->canBecomeKeyView()) continue;
        const CGRect inWindow = view->convertTo(view->bounds(), nullptr);
        candidates.push_back(
            {view, std::round(inWindow.maxY()), std::round(inWindow.minY()), std::round(inWindow.minX())});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.top != b.top) return a.top > b.top;
        return a.left < b.left;
    });
    // Lines as a person reads them: a control whose middle lies beside the
    // first of a line (a button beside a shorter check box) is on that line,
    // which then goes left to right.
    std::vector<NSView*> order;
    for (std::size_t start = 0; start < candidates.size();) {
        const Candidate& first = candidates[start];
        std::size_t end = start + 1;
        while (end < candidates.size()) {
            const CGFloat middle = (candidates[end].top + candidates[end].bottom) / 2;
            if (middle < first.bottom || middle > first.top) break;
            ++end;
        }
        std::stable_sort(candidates.begin() + std::ptrdiff_t(start), candidates.begin() + std::ptrdiff_t(end),
                         [](const Candidate& a, const Candidate& b) { return a.left < b.left; });
        for (std::size_t i = start; i < end; ++i) order.push_back(candidates[i].view);
        start = end;
    }
    return order;
}

std::vector<NSView*> NSWindow::keyViewOrder() const {
    // Links decide the order only when autorecalculation is off and at least one link exists.
    // previous maps each linked-to view to the first view found linking to it.
    if (autorecalculatesKeyViewLoop_ || !hasExplicitKeyViewLoop()) return automaticKeyViewOrder();
    std::vector<NSView*> views;
    collectViews(contentView_.get(), views);
    std::unordered_map<const NSView*, std::size_t> treeIndex;
    std::unordered_map<const NSView*, NSView*> previous;
    for (std::size_t i = 0; i < views.size(); ++i) {
        treeIndex.emplace(views[i], i);
        if (NSView* next = views[i]->nextKeyView()) previous.emplace(next, views[i]);
    }
    // The tree's order, where each chain puts its own members in its order
    // into the places the tree has them: a form's loop decides the order of
    // its fields, and a control the loop leaves out still comes where it
    // stands rather than after the whole loop.
    std::vector<NSView*> ordered = views;
    std::unordered_set<const NSView*> walked;
    // Example: in tree order [F, A, B, C] with the loop A→C→B→A, the walk back from A ends at head
    // C, and the chain C, B, A fills places 3, 2, 1. As a loop it is rotated to start at A, the
    // member earliest in the tree, and written into places 1, 2, 3, giving [F, A, C, B]. Linked
    // views outside the tree are passed over.
    for (NSView* view : views) {
        if (walked.contains(view)) continue;
        // The chain's head: back to a view nothing links to, or, round a
        // loop, this view.
        NSView* head = view;
        std::unordered_set<const NSView*> seen{view};
        for (auto it = previous.find(head); it != previous.end() && seen.insert(it->second).second;
             it = previous.find(head)) {
            head = it->second;
        }
        std::vector<NSView*> members;
        std::vector<std::size_t> places;
        NSView* tail = nullptr;
        for (NSView* link = head; link && walked.insert(link).second; link = link->nextKeyView()) {
            tail = link;
            auto at = treeIndex.find(link);
            if (at == treeIndex.end()) continue;
            members.push_back(link);
            places.push_back(at->second);
        }
        if (members.empty()) continue;
        // A loop has no first member of its own: it starts where the tree
        // meets it first (a form's host view, before its fields).
        if (tail && tail->nextKeyView() == head) {
            const auto first = std::min_element(places.begin(), places.end()) - places.begin();
            std::rotate(members.begin(), members.begin() + first, members.end());
        }
        std::sort(places.begin(), places.end());
        for (std::size_t i = 0; i < members.size(); ++i) ordered[places[i]] = members[i];
    }
    std::vector<NSView*> order;
    for (NSView* view : ordered) {
        // Views that have left this window or cannot become key are dropped after ordering, along
        // with the content view.
        if (view != contentView_.get() && view->window() == this && view->canBecomeKeyView()) order.push_back(view);
    }
    return order;
}

// A view not in the order gives the first view going forward and the last going back; otherwise
// the order wraps, so with three views, going back from index 0 gives (0 + 3 - 1) % 3 = 2.
NSView* NSWindow::keyViewAfter(NSView* view, bool forward) const {
    const auto order = keyViewOrder();
    if (order.empty()) return nullptr;
    auto it = std::find(order.begin(), order.end(), view);
    if (it == order.end()) return forward ? order.front() : order.back();
    const auto index = static_cast<std::size_t>(it - order.begin());
    if (forward) return order[(index + 1) % order.size()];
    return order[(index + order.size() - 1) % order.size()];
}

void NSWindow::selectNextKeyView(NSResponder* sender) {
    (void)sender;
    selectKeyViewFollowingView(currentKeyView());
}

void NSWindow::selectPreviousKeyView(NSResponder* sender) {
    (void)sender;
    selectKeyViewPrecedingView(currentKeyView());
}

void NSWindow::selectKeyViewFollowingView(NSView* view) {
    if (NSView* next = keyViewAfter(view, true)) makeFirstResponder(next);
}

void NSWindow::selectKeyViewPrecedingView(NSView* view) {
    if (NSView* previous = keyViewAfter(view, false)) makeFirstResponder(previous);
}

// Links each view to the next in automatic order and the last back to the first; a lone view links
// to itself, and an empty order changes nothing.
void NSWindow::recalculateKeyViewLoop() {
    const auto order = automaticKeyViewOrder();
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i]->setNextKeyView(order[(i + 1) % order.size()]->sharedView());
    }
}

NSButtonCell* NSWindow::defaultButtonCell() const {
    auto* button = dynamic_cast<NSButton*>(defaultButton_.lock().get());
    return button ? button->cell() : nullptr;
}

// The old button loses the Return key equivalent only if it still has it. The new one gets Return
// and is held weakly, so a button that is freed simply stops being the default.
void NSWindow::setDefaultButtonCell(NSButtonCell* cell) {
    if (auto* old = dynamic_cast<NSButton*>(defaultButton_.lock().get())) {
        if (old->keyEquivalent() == NSEventKey::carriageReturn) old->setKeyEquivalent("");
    }
    defaultButton_.reset();
    NSButton* button = cell ? cell->button() : nullptr;
    if (!button) return;
    button->setKeyEquivalent(NSEventKey::carriageReturn);
    defaultButton_ = button->weakView();
    button->setNeedsDisplay(true);
}

// Clicks only a default button that is still in this window, enabled and not hidden by itself or
// an ancestor.
bool NSWindow::performDefaultButton() {
    auto view = defaultButton_.lock();
    auto* button = dynamic_cast<NSButton*>(view.get());
    if (!button || button->window() != this || !button->isEnabled() || button->isHiddenOrHasHiddenAncestor()) {
        return false;
    }
    button->performClick(nullptr);
    return true;
}

// Created once on request and then shared by every control, since forObject is ignored; with
// createFlag false it can return null.
NSTextView* NSWindow::fieldEditor(bool createFlag, const NSResponder* forObject) {
    (void)forObject;
    if (!fieldEditor_ && createFlag) {
        fieldEditor_ = std::make_shared<NSTextView>();
        fieldEditor_->setFieldEditor(true);
    }
    return fieldEditor_.get();
}

// MARK: Events

void NSWindow::sendEvent(const std::shared_ptr<NSEvent>& event) {
    if (!event) return;
    // Holds the window alive while handlers run. For mouse events, pointerInside_ is true only
    // within the content size and never for an exit event.
    auto keepWindow = weak_from_this().lock();
    NSEvent& e = *event;
    using Type = NSEvent::EventType;
    if (e.isMouseEvent()) {
        mouseLocation_ = e.locationInWindow();
        const CGSize content = contentView_->frame().size;
        pointerInside_ = e.type() != Type::mouseExited && mouseLocation_.x >= 0 && mouseLocation_.y >= 0 &&
                         mouseLocation_.x < content.width && mouseLocation_.y < content.height;
    }
    // Lays out before hit-testing so the hit test uses current frames.
    auto hitView = [&]() -> std::shared_ptr<NSView> {
        layoutIfNeeded();
        NSView* hit = contentView_->hitTest(e.locationInWindow());
        return hit ? hit->sharedView() : nullptr;
    };
    if (e.isMouseEvent() && e.type() != Type::mouseEntered && e.type() != Type::mouseExited) {
        layoutIfNeeded();
        updateTrackingAreasIfNeeded();
        dispatchTrackingEvents(e);
        updateToolTip(e);
    }
    if (e.type() == Type::keyDown) hideToolTip();
    switch (e.type()) {
        case Type::leftMouseDown: {
            makeKey();
            // A click above the content goes to the toolbar with y measured down from the top of
            // the title area: at content height 600, a click at y 610 arrives as
            // NSToolbar::titleAreaHeight - 10. mouseDownView_ is cleared so the matching up and
            // drags reach no view.
            if (toolbar_ && toolbar_->isVisible()) {
                // Above the content: the title area with the toolbar.
                const CGSize content = contentView_->frame().size;
                const CGPoint at = e.locationInWindow();
                if (at.y >= content.height) {
                    mouseDownView_.reset();
                    auto keepToolbar = toolbar_;
                    keepToolbar->clickAt(CGPoint(at.x, content.height + NSToolbar::titleAreaHeight - at.y),
                                         content.width);
                    break;
                }
            }
            auto hit = hitView();
            mouseDownView_ = hit;
            if (!hit) break;
            // Focus moves before the view receives mouseDown.
            if (hit->becomesFirstResponderOnMouseDown() && hit->acceptsFirstResponder() &&
                currentFirstResponder() != hit.get()) {
                makeFirstResponder(hit.get());
            }
            hit->mouseDown(e);
            break;
        }
        case Type::leftMouseUp: {
            // The up goes to the view that received the down even if the pointer has left it, and
            // only otherwise to the view under the pointer.
            auto target = mouseDownView_.lock();
            mouseDownView_.reset();
            if (!target) target = hitView();
            if (target) target->mouseUp(e);
            break;
        }
        case Type::leftMouseDragged: {
            if (auto target = mouseDownView_.lock()) target->mouseDragged(e);
            break;
        }
        case Type::rightMouseDown:
            if (auto hit = hitView()) hit->rightMouseDown(e);
            break;
        case Type::rightMouseUp:
            if (auto hit = hitView()) hit->rightMouseUp(e);
            break;
        case Type::mouseMoved:
            // Tracking areas delivered it to their owners above.
            if (acceptsMouseMovedEvents_) {
                NSResponder* responder = firstResponder();
                auto keepResponder = responder->weak_from_this().lock();
                if (responder != this) responder->mouseMoved(e);
            }
            break;
        case Type::scrollWheel:
            if (auto hit = hitView()) hit->scrollWheel(e);
            break;
        case Type::mouseEntered:
            if (auto hit = hitView()) hit->mouseEntered(e);
            break;
        case Type::mouseExited:
            if (auto hit = hitView()) hit->mouseExited(e);
            break;
        case Type::keyDown: {
            layoutIfNeeded();
            // Command keys are first offered as key equivalents to the view tree; keepResponder
            // holds the first responder alive while it handles the key.
            if (e.modifierFlags().contains(NSEvent::ModifierFlags::command) && contentView_->performKeyEquivalent(e)) {
                break;
            }
            NSResponder* responder = firstResponder();
            auto keepResponder = responder->weak_from_this().lock();
            responder->keyDown(e);
            break;
        }
        case Type::keyUp: {
            NSResponder* responder = firstResponder();
            auto keepResponder = responder->weak_from_this().lock();
            responder->keyUp(e);
            break;
        }
        case Type::flagsChanged:
            firstResponder()->flagsChanged(e);
            break;
        default:
            break;
    }
}

void NSWindow::keyDown(NSEvent& event) {
    // Reached when no view handled the key: Shift-Tab or back tab moves focus backward, Tab
    // forward, Return or Enter clicks the default button if there is one, and Esc tries
    // cancelOperation: up the chain. Everything else is offered once more as a key equivalent.
    const std::string chars = event.charactersIgnoringModifiers().value_or(event.characters().value_or(""));
    const bool shift = event.modifierFlags().contains(NSEvent::ModifierFlags::shift);
    if (chars == NSEventKey::backTab || (chars == NSEventKey::tab && shift)) {
        selectPreviousKeyView(this);
        return;
    }
    if (chars == NSEventKey::tab) {
        selectNextKeyView(this);
        return;
    }
    if ((chars == NSEventKey::carriageReturn || chars == NSEventKey::enter) && performDefaultButton()) return;
    // Esc that no view took cancels for whoever up the chain can: a view
    // controller hears it wherever the focus is inside its view.
    if (chars == NSEventKey::escape && firstResponder()->tryToPerform("cancelOperation:")) return;
    contentView_->performKeyEquivalent(event);
}

// Handles the editing commands that move focus or press the default button; any other selector
// returns false.
bool NSWindow::performCommand(const Selector& selector) {
    if (selector == "insertTab:") {
        selectNextKeyView(this);
        return true;
    }
    if (selector == "insertBacktab:") {
        selectPreviousKeyView(this);
        return true;
    }
    if (selector == "insertNewline:") return performDefaultButton();
    return false;
}

// MARK: Layout and display

void NSWindow::layoutIfNeeded() {
    // inLayout_ blocks re-entry from code the engine runs; the window and content view are held
    // alive for the whole pass. layoutDirty_ is cleared only after the engine returns.
    if (inLayout_ || !layoutDirty_) return;
    inLayout_ = true;
    auto keepWindow = weak_from_this().lock();
    auto keepContent = contentView_;
    if (!engine_) engine_ = std::make_unique<LayoutEngine>();
    lastLayoutConverged_ = engine_->layout(*keepContent, this);
    layoutDirty_ = false;
    inLayout_ = false;
}

void NSWindow::updateConstraintsIfNeeded() {
    contentView_->updateConstraintsForSubtreeIfNeeded();
}

// The background goes under the views and the tool tip over them. The appearance scope makes the
// effective appearance the one used while drawing.
void NSWindow::render(CGContext& context) {
    NSGraphicsContextScope scope(context);
    appkit::DrawingAppearanceScope appearance(effectiveAppearance());
    context.saveGState();
    const CGSize size = contentView_->frame().size;
    context.setFillColor(backgroundColor_);
    context.fill(CGRect(0, 0, size.width, size.height));
    context.restoreGState();
    contentView_->drawHierarchy(context, 1);
    drawToolTip(context);
}

// Lays out first and then draws nothing if nothing changed. With the whole window dirty or a tool
// tip shown it draws everything, and otherwise it clips to the changed rectangle.
void NSWindow::renderChanges(CGContext& context) {
    layoutIfNeeded();
    const auto changed = rectNeedingDisplay();
    if (!changed) return;
    // A tool tip lies over the views: it is drawn whole or not at all.
    if (dirtyAll_ || shownToolTip_) {
        render(context);
        return;
    }
    context.saveGState();
    context.clip(*changed);
    render(context);
    context.restoreGState();
}

bool NSWindow::renderPNG(const std::string& path) {
    return PNGWindowPresenter::writePNG(*this, path);
}

// Non-finite values are ignored, and the rest are clamped to 0 through 1, so 1.5 becomes 1.
void NSWindow::setAlphaValue(CGFloat alpha) {
    if (!std::isfinite(alpha)) return;
    alphaValue_ = std::clamp(alpha, CGFloat(0), CGFloat(1));
}
