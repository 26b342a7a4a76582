/*
 * Sets sidebar material, behind-window blending and an active state.
 */
#include "FlippedViews.h"

FlippedEffectView::FlippedEffectView() : NSVisualEffectView(CGRect()) {
    setMaterial(Material::sidebar);
    setBlendingMode(BlendingMode::behindWindow);
    setState(State::active);
}
