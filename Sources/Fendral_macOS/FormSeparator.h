#pragma once

#include "FormBase.h"
#include "FormElementSeparator.h"
#include "NSBox.h"

// A horizontal line across its row (15 high), or an empty 5-point gap when
// transparent. Made with FormBase::make<FormSeparator>(). Main thread only.
class FormSeparator : public FormBase, public FormElementSeparator {
public:
    FormSeparator();

    const NSLayoutConstraintPtr& heightConstraint() const { return heightConstraint_; }
    const std::shared_ptr<NSBox>& separator() const { return separator_; }
    const std::shared_ptr<NSView>& container() const { return container_; }

    bool isTransparent() const override { return isTransparent_; }
    // Every write applies the look, also of the same value.
    void setIsTransparent(bool isTransparent) override;

    std::shared_ptr<NSView> view() override { return container_; }
    void setup() override;

private:
    NSLayoutConstraintPtr heightConstraint_;
    std::shared_ptr<NSBox> separator_;
    std::shared_ptr<NSView> container_;
    bool isTransparent_ = false;
};
