/*
 * Keeps the process-wide presenter (a PNGWindowPresenter until another is set), swaps it and hands
 * the new one the windows visible now, and draws windows as presented: the content view plus, with
 * a visible toolbar, its title area above. render() draws a whole window and renderChanges()
 * redraws only its changes. Both clear the window's pending display and forget its changes only
 * when the drawing is what shows it. PNGWindowPresenter only remembers the windows ordered front
 * and draws a picture when one is asked for.
 */
#include "NSWindowPresenter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "AppKitInternal.h"
#include "AppearanceDrawing.h"
#include "CGContext.h"
#include "NSApplication.h"
#include "NSToolbar.h"
#include "NSWindow.h"

namespace {

// A function-local static, made on first use, so current() before any setCurrent() already finds a
// PNG presenter.
std::shared_ptr<NSWindowPresenter>& installed() {
    static std::shared_ptr<NSWindowPresenter> presenter = std::make_shared<PNGWindowPresenter>();
    return presenter;
}

}  // namespace

std::shared_ptr<NSWindowPresenter> NSWindowPresenter::current() {
    return installed();
}

std::shared_ptr<NSWindowPresenter> NSWindowPresenter::setCurrent(std::shared_ptr<NSWindowPresenter> presenter) {
    if (!presenter) presenter = std::make_shared<PNGWindowPresenter>();
    // The pending display was owed to the old presenter; clearing it lets each visible window tell
    // the new one when it next needs display.
    auto previous = std::exchange(installed(), presenter);
    for (const auto& window : NSApplication::shared().windows()) {
        if (!window->isVisible()) continue;
        window->displayPending_ = false;
        presenter->windowDidOrderFront(*window);
    }
    return previous;
}

CGSize NSWindowPresenter::presentedSize(NSWindow& window) {
    window.layoutIfNeeded();
    const CGSize content = window.contentView()->frame().size;
    const auto& toolbar = window.toolbar();
    // Example: a 400×300 content view with a visible toolbar presents as 400 × (300 +
    // titleAreaHeight); hidden or absent, 400×300.
    const CGFloat titleArea = toolbar && toolbar->isVisible() ? NSToolbar::titleAreaHeight : 0;
    return CGSize(content.width, content.height + titleArea);
}

namespace {

// The toolbar tells no one of its changes: its title area is drawn with
// every drawing of the window.
void drawTitleArea(NSWindow& window, CGContext& context) {
    const auto toolbar = window.toolbar();
    if (!toolbar || !toolbar->isVisible()) return;
    const CGSize size = window.contentView()->frame().size;
    context.saveGState();
    // The context is unflipped, so moving up by the content height puts the title area above the
    // content.
    context.translateBy(0, size.height);
    toolbar->drawTitleArea(context, size.width, window.title(), window.subtitle());
    context.restoreGState();
}

}  // namespace

void NSWindowPresenter::render(NSWindow& window, CGContext& context, bool shown) {
    // Holds the window alive while its views draw, should drawing drop its last owner; null when
    // it has no shared owner.
    auto keep = window.weak_from_this().lock();
    window.layoutIfNeeded();
    // A picture taken aside leaves the showing presenter its pending display.
    if (shown) window.displayPending_ = false;
    // What drawing marks (views that set needsDisplay while they draw)
    // asks for no second display.
    window.inPresentedRender_ = true;
    // The title area too draws in the window's appearance.
    appkit::DrawingAppearanceScope appearance(window.effectiveAppearance());
    window.render(context);
    drawTitleArea(window, context);
    window.inPresentedRender_ = false;
    // Only a shown drawing forgets the changes; a picture taken aside leaves them for the next
    // shown one.
    if (shown) window.forgetChanges();
}

void NSWindowPresenter::renderChanges(NSWindow& window, CGContext& context, bool shown) {
    auto keep = window.weak_from_this().lock();
    window.layoutIfNeeded();
    const CGSize size = presentedSize(window);
    // The context must hold the presented size rounded up to whole pixels (400.5 points needs
    // 401); any other size, or a change of the whole window, means a full render().
    const bool sameSize = context.pixelsWide() == int(std::ceil(size.width)) &&
                          context.pixelsHigh() == int(std::ceil(size.height));
    if (window.dirtyAll_ || !sameSize) {
        render(window, context, shown);
        return;
    }
    // Done also when the layout moved nothing: else the window would never
    // tell of its next change.
    if (shown) window.displayPending_ = false;
    // Nothing changed: the old pixels stand, and the pending display is already done.
    if (!window.rectNeedingDisplay()) return;
    window.inPresentedRender_ = true;
    appkit::DrawingAppearanceScope appearance(window.effectiveAppearance());
    window.renderChanges(context);
    drawTitleArea(window, context);
    window.inPresentedRender_ = false;
    if (shown) window.forgetChanges();
}

// MARK: PNGWindowPresenter

void PNGWindowPresenter::windowDidOrderFront(NSWindow& window) {
    // Drops windows destroyed since, so the list holds only live ones.
    std::erase_if(windows_, [](const auto& weak) { return weak.expired(); });
    auto shared = std::static_pointer_cast<NSWindow>(window.weak_from_this().lock());
    // A window with no shared owner cannot be remembered weakly and is skipped.
    if (!shared) return;
    // Ordering a known window front again keeps its first place in the list.
    const bool known = std::any_of(windows_.begin(), windows_.end(),
                                   [&](const auto& weak) { return weak.lock() == shared; });
    if (!known) windows_.push_back(shared);
}

void PNGWindowPresenter::windowDidOrderOut(NSWindow& window) {
    // Compares addresses, so a window being destroyed, which can no longer be locked, is removed
    // too, along with any other expired entries.
    std::erase_if(windows_, [&](const auto& weak) {
        auto live = weak.lock();
        return !live || live.get() == &window;
    });
}

std::vector<std::shared_ptr<NSWindow>> PNGWindowPresenter::visibleWindows() const {
    std::vector<std::shared_ptr<NSWindow>> list;
    for (const auto& weak : windows_) {
        if (auto window = weak.lock()) list.push_back(window);
    }
    return list;
}

std::unique_ptr<CGContext> PNGWindowPresenter::picture(NSWindow& window) {
    const CGSize size = presentedSize(window);
    auto context = std::make_unique<CGContext>(size, 1, false);
    // A picture counts as shown only while a PNG presenter is installed; otherwise the installed
    // presenter keeps the changes.
    render(window, *context, showsWindows());
    return context;
}

void PNGWindowPresenter::update(NSWindow& window, CGContext& picture) {
    renderChanges(window, picture, showsWindows());
}

bool PNGWindowPresenter::showsWindows() {
    // Any subclass of PNGWindowPresenter counts as well.
    return dynamic_cast<const PNGWindowPresenter*>(current().get()) != nullptr;
}

bool PNGWindowPresenter::writePNG(NSWindow& window, const std::string& path) {
    // Each call draws a fresh picture through render(), so the file matches the window as it is
    // now.
    if (!picture(window)->writePNG(path)) {
        appkit::log("could not write the window's picture to " + path);
        return false;
    }
    return true;
}
