#pragma once

#include "NSColor.h"
#include "NSControl.h"

// A swatch of a colour that opens the shared colour panel when clicked.
// While it is the active well, each colour the user picks in the panel
// becomes its colour and sends its action. Setting the colour in code sends
// nothing. Only one well is active at a time.
class NSColorWell : public NSControl {
public:
    NSColorWell();
    explicit NSColorWell(CGRect frame);
    ~NSColorWell() override;

    const NSColor& color() const { return color_; }
    // Also shows in the panel while this well is active.
    void setColor(const NSColor& color);
    bool isBordered() const { return bordered_; }
    void setBordered(bool bordered);
    bool isActive() const;
    // Makes this the panel's well and gives the panel its colour; the
    // previously active well is deactivated (always: one at a time).
    void activate(bool exclusive);
    void deactivate();

    // A click activates the well and shows the panel.
    void mouseDown(NSEvent& event) override;
    void mouseUp(NSEvent& event) override;
    void performClick(NSResponder* sender = nullptr) override;
    CGSize intrinsicContentSize() const override;
    void draw(CGRect dirtyRect) override;

private:
    friend class NSColorPanel;
    // The user picked a colour in the panel.
    void takeColorFromPanel(const NSColor& color);

    NSColor color_ = NSColor::white();
    bool bordered_ = true;
};
