#pragma once

#include <functional>
#include <string>
#include <variant>

// The actions' own error: the text the system shows for it is the carried
// text, unchanged.
struct IntentError {
    std::string message;
    const std::string& localizedStringResource() const { return message; }
    bool operator==(const IntentError&) const = default;
};

// A parameter the action needs has no value: the system asks the user for
// one with `dialog`.
struct NeedsValueError {
    std::string dialog;
    bool operator==(const NeedsValueError&) const = default;
};

// What an action's perform() answers: its value or one of the errors.
template <typename Value>
using IntentResult = std::variant<Value, NeedsValueError, IntentError>;

// Called once, on the main loop, with the answer.
template <typename Value>
using IntentCompletion = std::function<void(IntentResult<Value> result)>;
