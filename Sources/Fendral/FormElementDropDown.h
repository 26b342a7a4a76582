#pragma once

#include <optional>

#include "FormElement.h"
#include "FormItem.h"

// One choice out of a list of entries, read back as index, name, value text
// or integer. The list operations never touch the selection: fill the list
// first, then set the selection.
class FormElementDropDown : public virtual FormElement {
public:
    virtual std::optional<long> selectedIndex() const = 0;
    // No range check; an index outside the list shows an empty title.
    virtual void setSelectedIndex(std::optional<long> selectedIndex) = 0;
    virtual std::optional<std::string> selectedName() const = 0;
    virtual std::optional<std::string> selectedValue() const = 0;
    virtual void setSelectedValue(const std::optional<std::string>& selectedValue) = 0;
    virtual std::optional<long long> selectedIntValue() const = 0;
    virtual void setSelectedIntValue(std::optional<long long> selectedIntValue) = 0;
    virtual long itemCount() const = 0;
    virtual const std::vector<FormItem>& items() const = 0;
    virtual std::optional<FormItem> item(long at) const = 0;
    virtual std::optional<long> index(const FormItem& of) const = 0;
    virtual void addSeparator() = 0;
    virtual void add(const FormItem& item) = 0;
    virtual void insertFirst(const FormItem& item) = 0;
    virtual void removeAllItems() = 0;
};
