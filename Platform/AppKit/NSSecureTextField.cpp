/*
 * Replaces the text the field would show with one bullet per grapheme of that text, not counting
 * line breaks, drawn in the field's effective font and text color.
 */
#include "NSSecureTextField.h"

#include "TextBreaks.h"

NSSecureTextField::NSSecureTextField() : NSSecureTextField(CGRect()) {}

NSSecureTextField::NSSecureTextField(CGRect frame) : NSTextField(frame) {}

NSAttributedString NSSecureTextField::displayString() const {
    NSAttributedString shown = NSTextField::displayString();
    std::string bullets;
    for (std::size_t i = graphemeCountIgnoringLineBreaks(shown.string()); i > 0; --i) bullets += "\xE2\x80\xA2";
    return NSAttributedString(bullets, NSAttributes{{NSAttributedStringKey::font, effectiveFont()},
                                                    {NSAttributedStringKey::foregroundColor, textColor()}});
}
