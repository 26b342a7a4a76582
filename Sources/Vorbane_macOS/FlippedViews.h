#pragma once

#include "NSScrollView.h"
#include "NSView.h"
#include "NSVisualEffectView.h"

// Containers whose content is laid out from the top down (origin top left).
// Made and used on the main thread, owned like any view.

class FlippedView : public NSView {
public:
    using NSView::NSView;
    bool isFlipped() const override { return true; }
};

class FlippedClipView : public NSClipView {
public:
    using NSClipView::NSClipView;
    bool isFlipped() const override { return true; }
};

// The sidebar material behind the window's content, always active.
class FlippedEffectView : public NSVisualEffectView {
public:
    FlippedEffectView();
    bool isFlipped() const override { return true; }
};
