#pragma once

#include <any>
#include <optional>
#include <string>

// Base of the formatters that turn an object value into text
// (stringForObjectValue:). An empty std::any stands for no object.
class Formatter {
public:
    virtual ~Formatter() = default;
    virtual std::optional<std::string> string(const std::any& objectValue) const = 0;
};
