#pragma once

#include "NSColor.h"
#include "NSImage.h"

#include <cairo.h>

#include <optional>

// Cairo pieces shared inside the stand-in.

cairo_operator_t compositingOperator(NSCompositingOperation op);
// Sets the colour (or pattern) as source, its alpha times `extraAlpha`.
void setCairoSource(cairo_t* cr, const NSColor& color, CGFloat extraAlpha);
// The image's pixels for tiling (a new reference; null for an image
// without content).
cairo_surface_t* patternTile(const NSImage& image);
// Unpremultiplied colour of the pixel at (x, y) of an ARGB32 image surface
// (y down); none outside.
std::optional<NSColor> pixelColor(cairo_surface_t* surface, CGFloat x, CGFloat y);
