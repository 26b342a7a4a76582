#pragma once

#include "NSColor.h"
#include "NSView.h"

// A view that would blur what lies behind it; here it draws a plain
// background in a colour that stands for its material.
class NSVisualEffectView : public NSView {
public:
    // Raw values as on the platform.
    enum class Material {
        appearanceBased = 0,
        titlebar = 3,
        selection = 4,
        menu = 5,
        popover = 6,
        sidebar = 7,
        headerView = 10,
        sheet = 11,
        windowBackground = 12,
        hudWindow = 13,
        fullScreenUI = 15,
        toolTip = 17,
        contentBackground = 18,
        underWindowBackground = 21,
        underPageBackground = 22,
    };
    enum class BlendingMode { behindWindow = 0, withinWindow = 1 };
    enum class State { followsWindowActiveState = 0, active = 1, inactive = 2 };

    using NSView::NSView;

    Material material() const { return material_; }
    void setMaterial(Material material);
    BlendingMode blendingMode() const { return blendingMode_; }
    void setBlendingMode(BlendingMode mode) { blendingMode_ = mode; }
    State state() const { return state_; }
    void setState(State state) { state_ = state; }
    bool isEmphasized() const { return emphasized_; }
    void setEmphasized(bool value) { emphasized_ = value; }

    // The plain colour drawn for the material.
    NSColor backgroundColor() const;
    void draw(CGRect dirtyRect) override;

private:
    Material material_ = Material::appearanceBased;
    BlendingMode blendingMode_ = BlendingMode::behindWindow;
    State state_ = State::followsWindowActiveState;
    bool emphasized_ = false;
};
