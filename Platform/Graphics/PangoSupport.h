#pragma once

#include "NSFont.h"

#include <pango/pango.h>

#include <string>
#include <string_view>

// Pango pieces shared by measurement and drawing. Internal to the stand-in.

// Caller frees with pango_font_description_free.
PangoFontDescription* makePangoFontDescription(const NSFont& font);
// Settings every Pango context of ours gets: points as user units, no
// hinting and unrounded positions, so measured and drawn widths agree at any
// scale.
void configurePangoContext(PangoContext* context);
// Sets font, features and text of a single-line layout.
void setUpSingleLineLayout(PangoLayout* layout, std::string_view utf8, const NSFont& font);
// The text without paragraph separators (nothing on one line), NUL as U+FFFD.
std::string withoutLineBreaks(std::string_view utf8);
