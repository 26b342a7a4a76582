#pragma once

#include <set>
#include <utility>

#include "FormElement.h"

// A row of toggle buttons, one per (tag, title) choice, with one or many
// selected. Set `buttons` before the mode and the selection.
class FormElementButtonSelection : public virtual FormElement {
public:
    using Choice = std::pair<long, std::string>;

    virtual const std::vector<Choice>& buttons() const = 0;
    virtual void setButtons(std::vector<Choice> buttons) = 0;
    virtual long selectedTag() const = 0;
    virtual void setSelectedTag(long selectedTag) = 0;
    virtual const std::set<long>& selectedTags() const = 0;
    virtual void setSelectedTags(std::set<long> selectedTags) = 0;
    virtual bool allowMultipleSelection() const = 0;
    virtual void setAllowMultipleSelection(bool allowMultipleSelection) = 0;
};
