// Tool tips of a window's views: the view's toolTip shows in a small bubble
// beside the pointer once the pointer has rested on the view for
// NSWindow::toolTipDelay (on the run loop's clock), and goes with the next
// press, key, or when the pointer leaves the view or the window.

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "AppKitInternal.h"
#include "CGContext.h"
#include "NSAttributedString.h"
#include "NSEvent.h"
#include "NSFont.h"
#include "NSView.h"
#include "NSWindow.h"
#include "RunLoop.h"

namespace {

constexpr CGFloat kPadding = 4;
constexpr CGFloat kBelowPointer = 18;

// The nearest view from `view` up that has a tool tip.
NSView* toolTipOwner(NSView* view) {
    for (; view; view = view->superview()) {
        if (view->toolTip() && !view->toolTip()->empty()) return view;
    }
    return nullptr;
}

NSAttributedString toolTipText(const std::string& text) {
    return NSAttributedString(text, {{NSAttributedStringKey::font, NSFont::toolTipsFont(NSFont::smallSystemFontSize)}});
}

}  // namespace

std::optional<std::string> NSWindow::shownToolTip() const {
    return shownToolTip_;
}

void NSWindow::hideToolTip() {
    if (cancelToolTip_) std::exchange(cancelToolTip_, nullptr)();
    toolTipView_.reset();
    if (!shownToolTip_) return;
    shownToolTip_.reset();
    noteNeedsDisplay();
}

void NSWindow::updateToolTip(const NSEvent& event) {
    using Type = NSEvent::EventType;
    if (event.type() != Type::mouseMoved) {
        hideToolTip();
        return;
    }
    NSView* hit = contentView_->hitTest(event.locationInWindow());
    NSView* owner = toolTipOwner(hit);
    if (owner && owner == toolTipView_.lock().get()) return;
    hideToolTip();
    if (!owner) return;
    toolTipView_ = owner->weakView();
    const CGPoint at = event.locationInWindow();
    auto self = std::static_pointer_cast<NSWindow>(weak_from_this().lock());
    if (!self) return;
    auto weak = std::weak_ptr<NSWindow>(self);
    RunLoop& loop = RunLoop::main();
    cancelToolTip_ = loop.canceller(loop.postAfter(toolTipDelay, [weak, at] {
        auto window = weak.lock();
        if (!window) return;
        window->cancelToolTip_ = nullptr;
        auto view = window->toolTipView_.lock();
        if (!view || view->window() != window.get() || !view->toolTip()) return;
        window->shownToolTip_ = *view->toolTip();
        window->toolTipLocation_ = at;
        window->noteNeedsDisplay();
    }));
}

void NSWindow::drawToolTip(CGContext& context) {
    if (!shownToolTip_) return;
    const NSAttributedString text = toolTipText(*shownToolTip_);
    const CGSize size = text.size();
    const CGSize content = contentView_->frame().size;
    const CGFloat width = std::ceil(size.width) + 2 * kPadding;
    const CGFloat height = std::ceil(size.height) + 2 * kPadding;
    // Below the pointer, kept inside the window.
    CGFloat x = std::clamp(toolTipLocation_.x, CGFloat(0), std::max(CGFloat(0), content.width - width));
    CGFloat y = toolTipLocation_.y - kBelowPointer - height;
    if (y < 0) y = std::min(toolTipLocation_.y + kBelowPointer, std::max(CGFloat(0), content.height - height));
    const CGRect bubble(x, y, width, height);
    context.saveGState();
    appkit::fillRoundedRect(context, bubble, 4, NSColor::controlBackgroundColor());
    appkit::strokeRoundedRect(context, bubble, 4, NSColor::separatorColor(), 1);
    appkit::drawTextLine(context, *contentView_, *shownToolTip_, NSFont::toolTipsFont(NSFont::smallSystemFontSize),
                         NSColor::labelColor(), bubble.insetBy(kPadding, 0), kPadding, NSTextAlignment::left);
    context.restoreGState();
}
