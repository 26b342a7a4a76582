#pragma once

#include "Appearance.h"
#include "Geometry.h"
#include "NSColor.h"
#include "NSResponder.h"
#include "NSView.h"

#include <map>
#include <memory>
#include <functional>
#include <optional>
#include <string>

class CGContext;
class NSButtonCell;
class NSEvent;
class NSTextView;
class NSToolbar;
class NSViewController;
class NSWindow;
class LayoutEngine;

// Told about closing and key status. Held weakly by the window.
class NSWindowDelegate {
public:
    virtual ~NSWindowDelegate() = default;
    // False keeps the window open (performClose only).
    virtual bool windowShouldClose(NSWindow& sender) {
        (void)sender;
        return true;
    }
    virtual void windowWillClose(NSWindow& window) { (void)window; }
    virtual void windowDidBecomeKey(NSWindow& window) { (void)window; }
    virtual void windowDidResignKey(NSWindow& window) { (void)window; }
    virtual void windowDidResize(NSWindow& window) { (void)window; }
};

// A window: a content view filling its content rectangle, the first
// responder and key-view loop, event dispatch to its views, the layout
// engine of its view tree, and rendering to a PNG file.
//
// Base coordinates (event locations, convertFrom(point, nullptr)) have their
// origin at the bottom-left corner of the content area, y growing upwards.
// The frame adds a title bar of titleBarHeight above the content of titled
// windows (the toolbar's title area when a visible toolbar draws one, so
// that the frame is what a presenter shows); frames are in screen
// coordinates, as NSScreen's.
//
// Owned through std::shared_ptr; NSApplication lists live windows.
class NSWindow : public NSResponder {
public:
    struct StyleMask {
        unsigned rawValue = 0;
        static const StyleMask borderless, titled, closable, miniaturizable, resizable, fullSizeContentView;
        constexpr bool contains(StyleMask other) const { return (rawValue & other.rawValue) == other.rawValue; }
        constexpr StyleMask operator|(StyleMask other) const { return {rawValue | other.rawValue}; }
        constexpr bool operator==(const StyleMask&) const = default;
    };
    enum class BackingStoreType { retained = 0, nonretained = 1, buffered = 2 };
    // Raw values as on the platform; a presenter shows pop-up menu windows
    // above the others, without decoration.
    enum class Level { normal = 0, floating = 3, popUpMenu = 101 };
    using OrderingMode = NSWindowOrderingMode;

    static constexpr CGFloat titleBarHeight = 28;

    // The platform's init(contentRect:styleMask:backing:defer:). Empty or
    // non-finite sizes become 0.
    explicit NSWindow(CGRect contentRect, StyleMask styleMask = defaultStyleMask(),
                      BackingStoreType backing = BackingStoreType::buffered, bool defer = false);
    ~NSWindow() override;

    static StyleMask defaultStyleMask();

    // MARK: Content and geometry

    const std::shared_ptr<NSView>& contentView() const { return contentView_; }
    // The new view fills the content area (its autoresizing mask sizes it
    // with the window); null puts an empty view in place.
    void setContentView(const std::shared_ptr<NSView>& view);
    // The controller whose view is the content view; it hears when the
    // window shows and hides (viewWillAppear ... viewDidDisappear).
    const std::shared_ptr<NSViewController>& contentViewController() const { return contentViewController_; }
    void setContentViewController(const std::shared_ptr<NSViewController>& controller);
    // Drawn in the title area (renderPNG then shows the title area too).
    const std::shared_ptr<NSToolbar>& toolbar() const { return toolbar_; }
    void setToolbar(const std::shared_ptr<NSToolbar>& toolbar);
    CGRect frame() const { return frame_; }
    void setFrame(CGRect frame, bool display = true);
    void setFrameOrigin(CGPoint origin);
    void setContentSize(CGSize size);
    CGRect contentRectForFrameRect(CGRect frameRect) const;
    CGRect frameRectForContentRect(CGRect contentRect) const;
    // The content area in base coordinates.
    CGRect contentLayoutRect() const;
    // The smallest content size the user may give a resizable window; a
    // presenter tells the window manager when the window shows. Zero: none.
    CGSize contentMinSize() const { return contentMinSize_; }
    void setContentMinSize(CGSize size);
    StyleMask styleMask() const { return styleMask_; }
    void setStyleMask(StyleMask mask);
    CGFloat backingScaleFactor() const { return 1; }

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const std::string& subtitle() const { return subtitle_; }
    // Shown below the title in the title area, and after it where the
    // desktop names the window.
    void setSubtitle(std::string subtitle);
    const NSColor& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const NSColor& color);
    // The window's own appearance; absent: it follows the application's.
    // Its views draw in the effective appearance, and a change of it
    // redraws the window.
    const std::optional<NSAppearance>& appearance() const { return appearance_; }
    void setAppearance(std::optional<NSAppearance> appearance);
    NSAppearance effectiveAppearance() const;
    Level level() const { return level_; }
    void setLevel(Level level) { level_ = level; }
    // 0...1, values outside are clamped; kept for the presenter.
    CGFloat alphaValue() const { return alphaValue_; }
    void setAlphaValue(CGFloat alpha);

    // Frames kept under a name in the standard user defaults ("NSWindow
    // Frame <name>": "x y w h" in screen coordinates), so the next start
    // finds them. A window with an autosave name saves its frame when it
    // is first shown on a screen and then each frame change (a window never
    // on a screen saves none);
    // the defaults are written once the frame has kept still for a moment,
    // when the window closes and when the application terminates. A frame
    // restored is kept on a screen (see setFrameUsingName); a stored value
    // that is no frame is ignored. Setting a name restores a frame saved
    // under it; false when another live window already uses the name.
    const std::string& frameAutosaveName() const { return frameAutosaveName_; }
    bool setFrameAutosaveName(const std::string& name);
    void saveFrameUsingName(const std::string& name) const;
    // Takes the frame saved under `name`, cut to the visible frame of the
    // screen it overlaps most (the main screen when it overlaps none) and
    // moved inside it; as saved when no screens are known. False when none
    // is saved or it is no frame.
    bool setFrameUsingName(const std::string& name);
    static void removeFrameUsingName(const std::string& name);
    // Frames saved since the defaults were last written are written now:
    // the program is about to end.
    static void writePendingFrames();

    // Centred on the main screen's visible frame, cut to fit it.
    void center();
    // A window shown with less than half of it on the screens (its monitor
    // was unplugged) is moved wholly onto the nearest one, cut to fit it;
    // when it is ordered front, and when the screens change (NSApplication).
    void keepOnScreens();
    // What the desktop draws around the window (a window manager's title
    // bar and borders), as its presenter learns it; zero until then. Frames
    // kept on a screen keep this on it too; a frame restored by name before
    // it was known is kept on its screen again once it is.
    NSEdgeInsets decorationInsets() const { return decorationInsets_; }
    void setDecorationInsets(NSEdgeInsets insets);
    // The window a panel or an alert belongs to (held weakly): shown, the
    // panel comes centred over it and kept on a screen, and a presenter
    // tells the window manager that it is that window's dialog.
    std::shared_ptr<NSWindow> parentWindow() const { return parentWindow_.lock(); }
    void setParentWindow(const std::shared_ptr<NSWindow>& parent) { parentWindow_ = parent; }

    // MARK: Ordering and closing

    bool isVisible() const { return visible_; }
    // Shows the window, makes it key and lays it out; the first time also
    // makes initialFirstResponder (or the first key view) first responder.
    void makeKeyAndOrderFront(NSResponder* sender = nullptr);
    void orderFront(NSResponder* sender = nullptr);
    void orderOut(NSResponder* sender = nullptr);
    void makeKey();
    // Gives up key status (the display's focus went elsewhere).
    void resignKey();
    bool isKeyWindow() const;
    // Whether makeKey() may make this window key; menu windows refuse.
    virtual bool canBecomeKeyWindow() const { return true; }
    // Asks the delegate's windowShouldClose, then closes.
    void performClose(NSResponder* sender = nullptr);
    // Tells the delegate windowWillClose and orders the window out.
    void close();

    std::shared_ptr<NSWindowDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<NSWindowDelegate>& delegate) { delegate_ = delegate; }

    // MARK: First responder and key-view loop

    // The window itself when no view is.
    NSResponder* firstResponder() const {
        NSResponder* responder = currentFirstResponder();
        return responder ? responder : const_cast<NSWindow*>(this);
    }
    // The current first responder resigns, then `responder` (null: the
    // window) becomes it. False when either refuses; a refusing new
    // responder leaves the window as first responder.
    bool makeFirstResponder(NSResponder* responder);
    NSView* initialFirstResponder() const { return initialFirstResponder_.lock().get(); }
    void setInitialFirstResponder(const std::shared_ptr<NSView>& view) { initialFirstResponder_ = view; }

    // Tab and Shift-Tab. The key-view loop is the nextKeyView chain when
    // any view of the window has one set (and autorecalculatesKeyViewLoop
    // is off); otherwise the views that can become key view, line by line
    // from the top, each line left to right.
    void selectNextKeyView(NSResponder* sender = nullptr);
    void selectPreviousKeyView(NSResponder* sender = nullptr);
    void selectKeyViewFollowingView(NSView* view);
    void selectKeyViewPrecedingView(NSView* view);
    // Chains the views in the automatic order into nextKeyView links.
    void recalculateKeyViewLoop();
    bool autorecalculatesKeyViewLoop() const { return autorecalculatesKeyViewLoop_; }
    void setAutorecalculatesKeyViewLoop(bool value) { autorecalculatesKeyViewLoop_ = value; }
    // The automatic order of key views.
    std::vector<NSView*> automaticKeyViewOrder() const;
    // The order Tab follows: with nextKeyView links, every view that can
    // become key view in view-tree order, except that the members of each
    // linked chain take the chain's order among the places the tree has
    // them (so a form's loop sits among the window's other controls, and
    // the controls it leaves out keep their place in it); without links,
    // automatic.
    std::vector<NSView*> keyViewOrder() const;

    // Return clicks the default button. Setting a cell gives its button the
    // key equivalent "\r" (and takes it from the previous one).
    NSButtonCell* defaultButtonCell() const;
    void setDefaultButtonCell(NSButtonCell* cell);

    // The window's shared text editor for text fields; null when
    // `createFlag` is false and there is none yet.
    NSTextView* fieldEditor(bool createFlag, const NSResponder* forObject);

    // MARK: Events

    // Mouse downs go to the view under the pointer (which becomes first
    // responder when it accepts), mouse ups and drags to the view that got
    // the mouse down, key events to the first responder and up its chain.
    // The layout is brought up to date first. Every mouse event first
    // updates the tracking areas: owners hear mouseEntered / mouseExited
    // when the pointer crosses an active area's edge and, for areas with
    // the mouseMoved option, mouseMoved while it moves inside.
    void sendEvent(const std::shared_ptr<NSEvent>& event);
    // Tab, Shift-Tab, Return (default button), Escape and key equivalents
    // that no view took.
    void keyDown(NSEvent& event) override;
    bool performCommand(const Selector& selector) override;
    NSResponder* nextResponder() const override { return nullptr; }
    // Where the last mouse event of this window happened.
    CGPoint mouseLocationOutsideOfEventStream() const { return mouseLocation_; }
    // Mouse-moved events also go to the first responder. Off by default.
    bool acceptsMouseMovedEvents() const { return acceptsMouseMovedEvents_; }
    void setAcceptsMouseMovedEvents(bool accepts) { acceptsMouseMovedEvents_ = accepts; }
    // The pointer left the window's views without a move there: another
    // window took it (a menu, a grab). Areas it was inside hear mouseExited.
    void mouseExitedWindow();

    // How long the pointer rests on a view with a tool tip before it shows.
    static constexpr double toolTipDelay = 0.8;
    // The tool tip showing now, if any.
    std::optional<std::string> shownToolTip() const;

    // MARK: Layout and display

    void layoutIfNeeded();
    void updateConstraintsIfNeeded();
    // Draws the content (window background, then the view tree) into a
    // context of the content size; unflipped like base coordinates.
    void render(CGContext& context);
    // Lays out and writes the content as a PNG file of the content size
    // (one pixel per point); false when it cannot be written. A window with
    // a visible toolbar gets its title area (NSToolbar::titleAreaHeight)
    // drawn above the content. The same picture as the presenters show.
    bool renderPNG(const std::string& path);
    // What must be drawn again since the window was last drawn, in window
    // coordinates (the whole content when everything must); none when
    // nothing changed.
    std::optional<CGRect> rectNeedingDisplay() const;
    // Draws only what changed since the last drawing into `context`, which
    // holds that drawing; the whole window when everything changed.
    void renderChanges(CGContext& context);
    // Whether the last layout settled within the pass limit.
    bool lastLayoutConverged() const { return lastLayoutConverged_; }

private:
    friend class NSView;
    friend class NSTextField;
    friend class LayoutEngine;
    friend class NSWindowPresenter;
    friend class NSApplication;

    // Views that a layout moves or resizes ask for display themselves.
    void setLayoutDirty() {
        layoutDirty_ = true;
        setTrackingAreasDirty();
        notePresenter();
    }
    // All of the window must be drawn again; the presenter hears it once.
    void noteNeedsDisplay();
    // Only `rect` (window coordinates) must be drawn again.
    void noteNeedsDisplayInRect(CGRect rect);
    void notePresenter();
    // Widens `dirty` (window coordinates) to the whole sweep of each turning
    // view it touches in `view`'s subtree.
    void coverTurningViews(const NSView& view, CGRect& dirty) const;
    // What changed is drawn where the window shows.
    void forgetChanges();
    void noteFrameChange();
    // Every view draws again in the new appearance.
    void effectiveAppearanceDidChange();
    // What lies under the pointer may have changed: a pointer resting in
    // the window is checked against the areas again on the next turn.
    void setTrackingAreasDirty();
    // Frames saved since the defaults were last written: forget them
    // (between tests).
    static void discardPendingFrames();
    // Saves the frame under the autosave name once the window was on a screen.
    void autosaveFrame() const;
    // What the title bar (or the toolbar's title area) adds above the content.
    CGFloat titleHeight() const;
    // The content and a visible toolbar's title area, as presenters show
    // the window (screen coordinates).
    CGRect shownRect() const;
    // NSTrackingArea.cpp: updateTrackingAreas() on the views after a
    // geometry change, then entered / exited / moved for the event.
    void updateTrackingAreasIfNeeded();
    // `crossingsOnly`: entered and exited, no moves (the pointer did not move).
    void dispatchTrackingEvents(const NSEvent& event, bool crossingsOnly = false);
    // Views moved, came or went under the still pointer: their areas hear
    // it entered or left them, as if it had moved there. Not while a
    // button is held (a drag sees edges only where asked).
    void checkTrackingAtPointer();
    // The engine grew the content to fit required constraints.
    void setContentSizeFromLayout(CGSize size);
    // `notify`: the first responder is asked to resign (not while dying).
    void viewLeavingWindow(NSView* view, bool notify = true);
    void setFirstResponderDirectly(NSResponder* responder) { firstResponder_ = holdWeakly(responder); }
    NSView* currentKeyView() const;
    NSView* keyViewAfter(NSView* view, bool forward) const;
    bool hasExplicitKeyViewLoop() const;
    bool performDefaultButton();
    // NSToolTip.cpp: a pointer move starts the wait for the tool tip of the
    // view under it; a press, a key or leaving hides it.
    void updateToolTip(const NSEvent& event);
    void hideToolTip();
    void drawToolTip(CGContext& context);

    CGRect frame_;
    StyleMask styleMask_;
    std::shared_ptr<NSView> contentView_;
    std::shared_ptr<NSViewController> contentViewController_;
    std::shared_ptr<NSToolbar> toolbar_;
    std::string title_;
    std::string subtitle_;
    NSColor backgroundColor_;
    std::optional<NSAppearance> appearance_;
    std::string frameAutosaveName_;
    CGSize contentMinSize_;
    std::weak_ptr<NSWindow> parentWindow_;
    bool visible_ = false;
    bool shownOnce_ = false;
    // Shown while there were screens.
    bool onScreen_ = false;
    NSEdgeInsets decorationInsets_;
    // The frame was restored by name while the decoration was unknown, and
    // the frame the window was shown with then.
    bool restoredBeforeDecoration_ = false;
    std::optional<CGRect> shownBeforeDecoration_;
    std::weak_ptr<NSWindowDelegate> delegate_;
    // Held weakly: a responder that goes away stops being first responder
    // instead of dangling.
    std::weak_ptr<NSResponder> firstResponder_;
    NSResponder* currentFirstResponder() const { return firstResponder_.lock().get(); }
    static std::weak_ptr<NSResponder> holdWeakly(NSResponder* responder) {
        return responder ? responder->weak_from_this() : std::weak_ptr<NSResponder>();
    }
    std::weak_ptr<NSView> initialFirstResponder_;
    bool autorecalculatesKeyViewLoop_ = false;
    std::weak_ptr<NSView> defaultButton_;
    std::shared_ptr<NSTextView> fieldEditor_;
    std::weak_ptr<NSView> mouseDownView_;
    CGPoint mouseLocation_;
    // The last mouse event was over the content, and the pointer has not
    // left for another window or a grab since.
    bool pointerInside_ = false;
    bool pointerCheckScheduled_ = false;
    std::weak_ptr<NSView> toolTipView_;
    std::function<void()> cancelToolTip_;
    std::optional<std::string> shownToolTip_;
    CGPoint toolTipLocation_;
    // What changed since the last drawing.
    CGRect dirtyRect_ = CGRect::null;
    bool dirtyAll_ = true;
    std::unique_ptr<LayoutEngine> engine_;
    bool layoutDirty_ = true;
    bool inLayout_ = false;
    bool lastLayoutConverged_ = true;
    bool trackingAreasDirty_ = true;
    bool acceptsMouseMovedEvents_ = false;
    Level level_ = Level::normal;
    CGFloat alphaValue_ = 1;
    // The presenter was told and has not drawn the window since.
    bool displayPending_ = false;
    bool inPresentedRender_ = false;
};

inline constexpr NSWindow::StyleMask NSWindow::StyleMask::borderless{0};
inline constexpr NSWindow::StyleMask NSWindow::StyleMask::titled{1u << 0};
inline constexpr NSWindow::StyleMask NSWindow::StyleMask::closable{1u << 1};
inline constexpr NSWindow::StyleMask NSWindow::StyleMask::miniaturizable{1u << 2};
inline constexpr NSWindow::StyleMask NSWindow::StyleMask::resizable{1u << 3};
inline constexpr NSWindow::StyleMask NSWindow::StyleMask::fullSizeContentView{1u << 15};

using NSWindowPtr = std::shared_ptr<NSWindow>;
