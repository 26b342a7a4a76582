#pragma once

#include "Geometry.h"

#include <memory>
#include <string>
#include <vector>

class CGContext;
class NSWindow;

// How visible windows reach the person at the computer. Windows tell the
// installed presenter when they are ordered front or out, when their frame
// or title changes and when their views need display (at most once until
// the window is drawn again); the presenter shows them on a display or,
// without one, draws them only when asked for a picture.
//
// Presenters are owned by std::shared_ptr; the installed one is held by
// the process. Main thread only.
class NSWindowPresenter {
public:
    virtual ~NSWindowPresenter() = default;

    // Also when a visible window is ordered front again.
    virtual void windowDidOrderFront(NSWindow& window) = 0;
    // Also when a visible window is destroyed (then without a shared owner).
    virtual void windowDidOrderOut(NSWindow& window) = 0;
    virtual void windowDidChangeFrame(NSWindow& window) { (void)window; }
    // The title or the subtitle changed.
    virtual void windowDidChangeTitle(NSWindow& window) { (void)window; }
    virtual void windowNeedsDisplay(NSWindow& window) { (void)window; }

    // What shows the windows, for the start line ("windows: ...").
    virtual std::string label() const = 0;

    // A PNGWindowPresenter until one is installed.
    static std::shared_ptr<NSWindowPresenter> current();
    // Installs `presenter` (null: a new PNG one), tells it of the windows
    // visible now, and returns the one it replaces.
    static std::shared_ptr<NSWindowPresenter> setCurrent(std::shared_ptr<NSWindowPresenter> presenter);

    // The size of the window as presented, in points: its content and,
    // with a visible toolbar, the title area above it.
    static CGSize presentedSize(NSWindow& window);
    // Lays the window out and draws it as presented into `context` (of
    // presentedSize, unflipped); the window's pending display is done.
    // When the picture is not what shows the window (`shown` false), the
    // changes stay for the next drawing of what does.
    static void render(NSWindow& window, CGContext& context, bool shown = true);
    // Like render(), into a context that holds the window's last drawing:
    // only what changed since is drawn again (all of it after a change of
    // the whole window or of its size).
    static void renderChanges(NSWindow& window, CGContext& context, bool shown = true);
};

// Installs a presenter for its lifetime.
class ScopedWindowPresenter {
public:
    explicit ScopedWindowPresenter(std::shared_ptr<NSWindowPresenter> presenter)
        : previous_(NSWindowPresenter::setCurrent(std::move(presenter))) {}
    ~ScopedWindowPresenter() { NSWindowPresenter::setCurrent(std::move(previous_)); }
    ScopedWindowPresenter(const ScopedWindowPresenter&) = delete;
    ScopedWindowPresenter& operator=(const ScopedWindowPresenter&) = delete;

private:
    std::shared_ptr<NSWindowPresenter> previous_;
};

// Without a display: visible windows are only remembered, and a window is
// drawn when a picture of it is asked for.
class PNGWindowPresenter : public NSWindowPresenter {
public:
    void windowDidOrderFront(NSWindow& window) override;
    void windowDidOrderOut(NSWindow& window) override;
    std::string label() const override { return "windows: none (no display)"; }

    // The visible windows that are still alive, in the order they came.
    std::vector<std::shared_ptr<NSWindow>> visibleWindows() const;

    // The window as presented, one pixel per point.
    static std::unique_ptr<CGContext> picture(NSWindow& window);
    // Brings `picture`, an earlier picture(window), up to date, drawing only
    // what changed since.
    static void update(NSWindow& window, CGContext& picture);
    // Writes picture(window) as a PNG file; false when it cannot.
    static bool writePNG(NSWindow& window, const std::string& path);

private:
    // Whether pictures are what shows the windows (no other presenter is
    // installed).
    static bool showsWindows();

    std::vector<std::weak_ptr<NSWindow>> windows_;
};
