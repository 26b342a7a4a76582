#pragma once

#include <optional>

// Small enumerations the element kinds and the application share. Raw
// values are stored and compared, so they never change.

// How a button looks: a bordered push button or borderless text.
enum class FormButtonStyle { rounded = 0, textOnly = 1 };

// Which parts a date input shows.
enum class DatePickerMode { time = 0, date = 1, dateTime = 2 };

// Which field a text input shows; `email` shows the plain field.
enum class TextInputType { text = 0, secure = 1, search = 2, email = 3 };

// None for a raw value outside the enumeration.
std::optional<FormButtonStyle> formButtonStyleFromRawValue(long rawValue);
std::optional<DatePickerMode> datePickerModeFromRawValue(long rawValue);
std::optional<TextInputType> textInputTypeFromRawValue(long rawValue);
