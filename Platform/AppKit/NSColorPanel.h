#pragma once

#include "NSColor.h"
#include "NSWindow.h"

#include <memory>
#include <vector>

class NSColorWell;

// The application's one colour panel: a small window of colour swatches.
// A click on a swatch, or pickColor() (which is how tests answer the
// panel), is the user's choice: it becomes the panel's colour and the
// active colour well's, which sends its action.
//
// Made on first use and kept for the process. Main thread only.
class NSColorPanel : public NSWindow {
public:
    static NSColorPanel& shared();
    static bool sharedColorPanelExists();

    const NSColor& color() const { return color_; }
    // The program's setting; no well hears of it.
    void setColor(const NSColor& color);
    bool showsAlpha() const { return showsAlpha_; }
    void setShowsAlpha(bool shows) { showsAlpha_ = shows; }
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool continuous) { continuous_ = continuous; }

    // The user's choice of a colour.
    void pickColor(const NSColor& color);
    // The colours the swatches offer, row by row.
    static const std::vector<NSColor>& swatchColors();

    // The well the panel serves; null when none.
    NSColorWell* activeColorWell() const;

    explicit NSColorPanel(CGRect contentRect);
    ~NSColorPanel() override;

private:
    friend class NSColorWell;
    void setActiveColorWell(NSColorWell* well);

    NSColor color_ = NSColor::white();
    bool showsAlpha_ = false;
    bool continuous_ = true;
    std::weak_ptr<NSView> activeWell_;
};
