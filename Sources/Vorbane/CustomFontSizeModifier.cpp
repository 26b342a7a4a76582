/*
 * Maps the declarative framework's text styles to AppKit's, then scales the preferred size of a
 * style by a factor to pick a system font.
 */
#include "CustomFontSizeModifier.h"

NSFont::TextStyle platformTextStyle(Font::TextStyle for_) {
    switch (for_) {
        case Font::TextStyle::largeTitle: return NSFont::TextStyle::largeTitle;
        // The framework's title and caption correspond to AppKit's numbered title1 and caption1.
        case Font::TextStyle::title: return NSFont::TextStyle::title1;
        case Font::TextStyle::title2: return NSFont::TextStyle::title2;
        case Font::TextStyle::title3: return NSFont::TextStyle::title3;
        case Font::TextStyle::headline: return NSFont::TextStyle::headline;
        case Font::TextStyle::subheadline: return NSFont::TextStyle::subheadline;
        case Font::TextStyle::body: return NSFont::TextStyle::body;
        case Font::TextStyle::callout: return NSFont::TextStyle::callout;
        case Font::TextStyle::footnote: return NSFont::TextStyle::footnote;
        case Font::TextStyle::caption: return NSFont::TextStyle::caption1;
        case Font::TextStyle::caption2: return NSFont::TextStyle::caption2;
    }
    // The switch covers every case, so this return runs only for a value outside the enumeration.
    return NSFont::TextStyle::body;
}

Text CustomFontSizeModifier::body(const Text& content) const {
    // The preferred size is read on each body call, so it follows the user's current setting; a
    // base of 13 points with factor 1.5 gives 19.5.
    const CGFloat base = NSFont::preferredFont(platformTextStyle(style)).pointSize();
    return content.font(Font::system(base * sizeFactor, weight, Font::Design::default_));
}

ModifiedContent<Text, CustomFontSizeModifier> customFontSize(const Text& text, Font::TextStyle style,
                                                             Font::Weight weight, double sizeFactor) {
    return {text, CustomFontSizeModifier{style, weight, sizeFactor}};
}
