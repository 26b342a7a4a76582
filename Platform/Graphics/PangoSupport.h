#pragma once

#include "NSFont.h"

#include <pango/pango.h>

#include <string>
#include <string_view>
#include <vector>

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
// UTF-16 text as the valid UTF-8 Pango analyses by code point, one code
// point for each of ours: lone surrogates and NUL become U+FFFD, and line
// breaks a zero-width space when they are to count as nothing on one line.
// `starts` gets the UTF-16 offset of each code point, then the size.
enum class LineBreaks { kept, asNothing };
std::string pangoText(std::u16string_view text, std::vector<std::size_t>& starts,
                      LineBreaks lineBreaks = LineBreaks::kept);
