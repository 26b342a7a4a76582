/*
 * Builds the shared colour panel as a floating, titled, closable window whose content is one
 * SwatchView grid, sized to fit the swatch list. A release over a swatch calls pickColor, which
 * sets the panel's colour and hands it to the active well through takeColorFromPanel. The active
 * well is held as a weak pointer to its view, so a destroyed well reads as none. setColor redraws
 * the content's subviews so the current-colour strip under the grid follows.
 */
#include "NSColorPanel.h"

#include <cmath>

#include "AppKitInternal.h"
#include "CGContext.h"
#include "NSApplication.h"
#include "NSColorWell.h"
#include "NSEvent.h"

namespace {

// Layout in points; kColumns is also the number of greys and of hues, so each strength of hues
// fills one row.
constexpr int kColumns = 8;
constexpr CGFloat kSwatch = 24;
constexpr CGFloat kGap = 4;
constexpr CGFloat kMargin = 10;

std::shared_ptr<NSColorPanel>& sharedPanel() {
    // The application outlives the panel, which unregisters from it when
    // the process ends: it must be made first.
    NSApplication::shared();
    // Null until shared() first makes the panel; sharedColorPanelExists reads it without making
    // one.
    static std::shared_ptr<NSColorPanel> panel;
    return panel;
}

// The grid of swatches; a click picks the colour under it.
class SwatchView : public NSView {
public:
    SwatchView(CGRect frame, NSColorPanel& panel) : NSView(frame), panel_(&panel) {}

    bool isFlipped() const override { return true; }

    // Linear hit test over the swatch rectangles; a point in a gap, a margin or the current-colour
    // strip gives nullopt.
    std::optional<NSColor> colorAt(CGPoint point) const {
        const auto& colors = NSColorPanel::swatchColors();
        for (std::size_t i = 0; i < colors.size(); ++i) {
            if (mouse(point, rectOf(i))) return colors[i];
        }
        return std::nullopt;
    }

    // Empty so the press is taken here; the colour is chosen at release, so pressing one swatch
    // and releasing over another picks the second.
    void mouseDown(NSEvent& event) override { (void)event; }
    void mouseUp(NSEvent& event) override {
        if (auto color = colorAt(convertFrom(event.locationInWindow(), nullptr))) panel_->pickColor(*color);
    }

    void draw(CGRect dirtyRect) override {
        (void)dirtyRect;
        CGContext* context = appkit::currentContext();
        if (!context) return;
        const auto& colors = NSColorPanel::swatchColors();
        for (std::size_t i = 0; i < colors.size(); ++i) {
            appkit::fillRoundedRect(*context, rectOf(i), 3, colors[i]);
            appkit::strokeRoundedRect(*context, rectOf(i).insetBy(0.5, 0.5), 3, NSColor::colorWithWhite(0, 0.15), 1);
        }
        // The current colour under the grid.
        const CGRect current(kMargin, bounds().maxY() - kMargin - kSwatch, bounds().width() - 2 * kMargin, kSwatch);
        appkit::fillRoundedRect(*context, current, 3, panel_->color());
        appkit::strokeRoundedRect(*context, current.insetBy(0.5, 0.5), 3, NSColor::colorWithWhite(0, 0.25), 1);
    }

    // Flipped coordinates, so rows grow downward: index 9 is row 1, column 1, at x = y = 10 + 28 =
    // 38, size 24 by 24.
    static CGRect rectOf(std::size_t index) {
        const auto row = static_cast<CGFloat>(index / kColumns);
        const auto column = static_cast<CGFloat>(index % kColumns);
        return CGRect(kMargin + column * (kSwatch + kGap), kMargin + row * (kSwatch + kGap), kSwatch, kSwatch);
    }

private:
    NSColorPanel* panel_;
};

CGSize panelSize() {
    // Rows round up: 40 swatches over 8 columns make 5 rows, so the size is 20 + 192 + 28 = 240
    // wide and 20 + 5 × 28 + 24 = 184 high, the extra 24 being the current-colour strip.
    const auto rows = static_cast<CGFloat>((NSColorPanel::swatchColors().size() + kColumns - 1) / kColumns);
    return CGSize(2 * kMargin + kColumns * kSwatch + (kColumns - 1) * kGap,
                  2 * kMargin + rows * (kSwatch + kGap) + kSwatch);
}

}  // namespace

NSColorPanel& NSColorPanel::shared() {
    auto& panel = sharedPanel();
    if (!panel) {
        const CGSize size = panelSize();
        // Made at the origin with its size computed once; later calls return the same panel.
        panel = std::make_shared<NSColorPanel>(CGRect(0, 0, size.width, size.height));
    }
    return *panel;
}

bool NSColorPanel::sharedColorPanelExists() {
    return sharedPanel() != nullptr;
}

NSColorPanel::NSColorPanel(CGRect contentRect)
    : NSWindow(contentRect, StyleMask::titled | StyleMask::closable) {
    setTitle("Colors");
    setLevel(Level::floating);
    // The grid fills the content view and follows its size.
    auto swatches = std::make_shared<SwatchView>(CGRect(0, 0, contentRect.width(), contentRect.height()), *this);
    swatches->setAutoresizingMask(NSView::AutoresizingMask::width | NSView::AutoresizingMask::height);
    contentView()->addSubview(swatches);
}

NSColorPanel::~NSColorPanel() = default;

const std::vector<NSColor>& NSColorPanel::swatchColors() {
    // Built once: eight greys from black to white in sevenths, then brightness 1.0 and 0.8 each
    // with saturation 0.45 and 0.9, each of those eight hues at steps of 1/8, so 8 + 4 × 8 = 40
    // colours.
    static const std::vector<NSColor> colors = [] {
        std::vector<NSColor> list;
        // Greys, then eight hues in four strengths.
        for (int i = 0; i < kColumns; ++i) list.push_back(NSColor::colorWithWhite(CGFloat(i) / (kColumns - 1)));
        for (CGFloat brightness : {1.0, 0.8}) {
            for (CGFloat saturation : {0.45, 0.9}) {
                for (int hue = 0; hue < kColumns; ++hue) {
                    list.push_back(NSColor::colorWithHue(CGFloat(hue) / kColumns, saturation, brightness));
                }
            }
        }
        return list;
    }();
    return colors;
}

void NSColorPanel::setColor(const NSColor& color) {
    color_ = color;
    contentView()->setNeedsDisplay(true);
    // Each subview is redrawn too, since the grid draws the current colour; the active well is not
    // told.
    for (const auto& subview : contentView()->subviews()) subview->setNeedsDisplay(true);
}

void NSColorPanel::pickColor(const NSColor& color) {
    setColor(color);
    // Unlike setColor, a pick reaches the active well, which then sends its action.
    if (NSColorWell* well = activeColorWell()) well->takeColorFromPanel(color);
}

NSColorWell* NSColorPanel::activeColorWell() const {
    return dynamic_cast<NSColorWell*>(activeWell_.lock().get());
}

void NSColorPanel::setActiveColorWell(NSColorWell* well) {
    NSColorWell* previous = activeColorWell();
    // sharedView needs the well owned by a shared_ptr, which activate checks before calling here.
    activeWell_ = well ? well->sharedView() : std::shared_ptr<NSView>();
    // The old well is redrawn so its highlighted border goes away.
    if (previous && previous != well) previous->setNeedsDisplay(true);
}
