/*
 * Turns stored raw values back into the enumerations by checking each against its own range, so 3
 * gives a text input type but no date picker mode.
 */
#include "FormValueTypes.h"

std::optional<FormButtonStyle> formButtonStyleFromRawValue(long rawValue) {
    if (rawValue < 0 || rawValue > 1) return std::nullopt;
    return static_cast<FormButtonStyle>(rawValue);
}

std::optional<DatePickerMode> datePickerModeFromRawValue(long rawValue) {
    if (rawValue < 0 || rawValue > 2) return std::nullopt;
    return static_cast<DatePickerMode>(rawValue);
}

std::optional<TextInputType> textInputTypeFromRawValue(long rawValue) {
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<TextInputType>(rawValue);
}
