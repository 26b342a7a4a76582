#pragma once

// How the toolkit draws in an appearance; not part of the interface.

#include <optional>

#include "Appearance.h"
#include "NSColor.h"

namespace appkit {

// Makes `appearance` the current drawing appearance (the one dynamic
// colours resolve under) for its lifetime and puts back what it found, as
// the platform's performAsCurrentDrawingAppearance does around a block.
class DrawingAppearanceScope {
public:
    explicit DrawingAppearanceScope(NSAppearance appearance) : previous_(NSAppearance::currentIfSet()) {
        NSAppearance::setCurrent(std::move(appearance));
    }
    ~DrawingAppearanceScope() { NSAppearance::setCurrent(std::move(previous_)); }
    DrawingAppearanceScope(const DrawingAppearanceScope&) = delete;
    DrawingAppearanceScope& operator=(const DrawingAppearanceScope&) = delete;

private:
    std::optional<NSAppearance> previous_;
};

// The toolkit's own shades for bezels, borders and pressed looks: black at
// `alpha` in the light appearance, white at `darkAlpha` in the dark one, so
// an outline drawn for a light window still shows on a dark one.
NSColor inkColor(CGFloat alpha, CGFloat darkAlpha);
inline NSColor inkColor(CGFloat alpha) { return inkColor(alpha, alpha); }

// The face of a push button or pop-up button, and of a check box's box:
// white in the light appearance, a grey lighter than the window in the dark.
NSColor bezelColor();
// The face while pressed.
NSColor pressedBezelColor();
// The accent as the face of a default button or of a toggle that is on:
// deep enough for white text on it (4.5:1) in both appearances.
NSColor accentFaceColor();

}  // namespace appkit
