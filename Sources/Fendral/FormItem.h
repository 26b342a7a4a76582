#pragma once

#include <optional>
#include <string>

#include "NSColor.h"
#include "UUID.h"

// One entry of a drop-down list. A value: copied on assignment. An entry
// that is not enabled and has neither name nor value is a separator.
struct FormItem {
    // The image shown before the name: one of the application's own images,
    // or a system symbol, each by name.
    struct ImageType {
        enum class Kind { library, system };
        Kind kind = Kind::library;
        std::string name;

        static ImageType library(std::string name) { return {Kind::library, std::move(name)}; }
        static ImageType system(std::string name) { return {Kind::system, std::move(name)}; }
        bool operator==(const ImageType&) const = default;
    };

    // The separator entry.
    FormItem();
    FormItem(std::string name, std::string value, bool isEnabled = true, long indentationLevel = 0,
             std::optional<NSColor> color = std::nullopt, std::optional<ImageType> image = std::nullopt);
    // `value` becomes the integer's decimal text ("-7", "42", "0").
    static FormItem withIntValue(std::string name, long long intValue, bool isEnabled = true, long indentationLevel = 0,
                                 std::optional<NSColor> color = std::nullopt,
                                 std::optional<ImageType> image = std::nullopt);

    // Tells two separators apart.
    const UUID& id() const { return id_; }
    const std::string& name() const { return name_; }
    const std::string& value() const { return value_; }
    bool isEnabled() const { return isEnabled_; }
    long indentationLevel() const { return indentationLevel_; }
    const std::optional<NSColor>& color() const { return color_; }

    std::optional<ImageType> image;

    bool isSeparator() const { return !isEnabled_ && value_.empty() && name_.empty(); }

    // Two separators are equal when their ids are; any other pair when name
    // and value are.
    bool operator==(const FormItem& other) const;

private:
    UUID id_;
    std::string name_;
    std::string value_;
    bool isEnabled_ = false;
    long indentationLevel_ = 0;
    std::optional<NSColor> color_;
};
