#pragma once

#include <memory>

#include "FormElementHintText.h"
#include "NSStackView.h"
#include "NSViewController.h"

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

private:
    std::shared_ptr<FormElementHintText> hintText_;
};
