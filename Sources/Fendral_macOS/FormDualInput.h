#pragma once

#include "FormBase.h"
#include "FormDualElement.h"
#include "NSStackView.h"

// Two existing elements side by side in one row, at equal widths and on one
// baseline. The halves keep their own values and handlers; the dual element
// forwards hidden, enabled and changed to both. Made with
// FormBase::make<FormDualInput>(left, right). Main thread only.
class FormDualInput : public FormBase, public FormDualElement {
public:
    FormDualInput(std::shared_ptr<FormElement> leftElement, std::shared_ptr<FormElement> rightElement);

    std::shared_ptr<FormElement> leftElement() const override { return leftElement_; }
    virtual void setLeftElement(std::shared_ptr<FormElement> element) { leftElement_ = std::move(element); }
    std::shared_ptr<FormElement> rightElement() const override { return rightElement_; }
    virtual void setRightElement(std::shared_ptr<FormElement> element) { rightElement_ = std::move(element); }
    const std::shared_ptr<NSStackView>& container() const { return container_; }

    bool isHidden() const override { return FormBase::isHidden(); }
    void setHidden(bool isHidden) override;
    void setEnabled(bool enabled) override;
    bool hasChanges() const override;
    void setHasChanges(bool hasChanges) override;
    std::vector<std::shared_ptr<NSView>> keyViews() override;
    std::shared_ptr<NSView> view() override { return container_; }
    void setup() override;

private:
    std::shared_ptr<NSStackView> container_;
    std::shared_ptr<FormElement> leftElement_;
    std::shared_ptr<FormElement> rightElement_;
};
