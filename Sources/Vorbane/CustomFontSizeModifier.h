#pragma once

#include "DeclarativeUI.h"
#include "NSFont.h"

// The AppKit text style that matches a text style of the declarative
// framework; body for a style the table does not know.
NSFont::TextStyle platformTextStyle(Font::TextStyle for_);

// Sets a system font whose size is the user's preferred size of a text
// style times a factor. A value; used on the main thread like every view.
struct CustomFontSizeModifier {
    Font::TextStyle style = Font::TextStyle::body;
    Font::Weight weight = Font::Weight::regular;
    double sizeFactor = 1.0;

    Text body(const Text& content) const;
};

ModifiedContent<Text, CustomFontSizeModifier> customFontSize(const Text& text, Font::TextStyle style,
                                                             Font::Weight weight, double sizeFactor);
