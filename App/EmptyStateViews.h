#pragma once

#include <memory>
#include <optional>
#include <string>

#include "FormElementHintText.h"
#include "NSStackView.h"
#include "NSViewController.h"
#include "ShortcutModel.h"

// The detail pane while nothing is selected: the introduction text, centred
// at 0.6 of the pane's width.
class EmptySelectionViewController : public NSViewController {
public:
    EmptySelectionViewController();
    const std::shared_ptr<FormElementHintText>& hintElement() const { return hintElement_; }
    void loadView() override;
    void viewDidLoad() override;

private:
    std::shared_ptr<FormElementHintText> hintElement_;
};

// The hint the trigger list shows in place of rows while there are none.
class EmptyTriggersView : public NSStackView {
public:
    EmptyTriggersView();
    const std::shared_ptr<FormElementHintText>& hintText() const { return hintText_; }
    // With a copy: where the data the last save kept is and how to bring it
    // back, instead of the hint to add a trigger; without: that hint again.
    void setKeptCopy(const std::optional<ShortcutModel::NamedCopy>& kept);

private:
    std::shared_ptr<FormElementHintText> hintText_;
    std::optional<std::string> keptCopy_;
};
