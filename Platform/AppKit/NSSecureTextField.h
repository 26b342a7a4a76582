#pragma once

#include "NSTextField.h"

// A text field for passwords: shows one bullet per character of its text
// instead of the text itself, also while it is edited (and its text is not
// copied). The value and the delegate calls are those of any text field.
class NSSecureTextField : public NSTextField {
public:
    NSSecureTextField();
    explicit NSSecureTextField(CGRect frame);

protected:
    NSAttributedString displayString() const override;
    bool editsSecurely() const override { return true; }
};
