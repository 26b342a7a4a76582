/*
 * Builds drop-down entries and compares them. The default constructor leaves an entry disabled
 * with an empty name and value, which is exactly what isSeparator tests.
 */
#include "FormItem.h"

FormItem::FormItem() = default;

FormItem::FormItem(std::string name, std::string value, bool isEnabled, long indentationLevel,
                   std::optional<NSColor> color, std::optional<ImageType> image)
    : image(std::move(image)),
      name_(std::move(name)),
      value_(std::move(value)),
      isEnabled_(isEnabled),
      indentationLevel_(indentationLevel),
      color_(std::move(color)) {}

FormItem FormItem::withIntValue(std::string name, long long intValue, bool isEnabled, long indentationLevel,
                                std::optional<NSColor> color, std::optional<ImageType> image) {
    return FormItem(std::move(name), std::to_string(intValue), isEnabled, indentationLevel, std::move(color),
                    std::move(image));
}

bool FormItem::operator==(const FormItem& other) const {
    // Only when both sides are separators; they have no name or value to compare, so their ids
    // tell them apart.
    if (isSeparator() && other.isSeparator()) return id_ == other.id_;
    return value_ == other.value_ && name_ == other.name_;
}
