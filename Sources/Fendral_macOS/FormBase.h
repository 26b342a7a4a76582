#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Form.h"
#include "FormElement.h"
#include "NSView.h"

// The one implementation of FormElement that every element kind derives
// from: plain storage for the shared states, hiding that asks the form to
// render again, and setup() run once after construction.
//
// A base constructor cannot reach the derived kind's setup(), so elements
// are made only through make<Kind>(), which constructs the whole element and
// then runs its setup() exactly once before handing it out.
//
// Owned through std::shared_ptr; the form link is weak. Main thread only.
class FormBase : public virtual FormElement {
public:
    template <class Kind, class... Args>
    static std::shared_ptr<Kind> make(Args&&... args) {
        auto element = std::make_shared<Kind>(std::forward<Args>(args)...);
        element->runSetupOnce();
        return element;
    }

    FormBase();
    ~FormBase() override = default;
    FormBase(const FormBase&) = delete;
    FormBase& operator=(const FormBase&) = delete;

    std::shared_ptr<Form> form() const override { return form_.lock(); }
    void setForm(const std::weak_ptr<Form>& form) override { form_ = form; }
    const std::string& id() const override { return id_; }
    virtual void setId(std::string id) { id_ = std::move(id); }
    bool isHidden() const override { return isHidden_; }
    // Hides the view; a change asks the form (if any) to render again.
    void setHidden(bool isHidden) override;
    bool enabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    const std::string& label() const override { return label_; }
    void setLabel(std::string label) override { label_ = std::move(label); }
    bool hasChanges() const override { return hasChanges_; }
    void setHasChanges(bool hasChanges) override { hasChanges_ = hasChanges; }
    long tag() const override { return tag_; }
    void setTag(long tag) override { tag_ = tag; }
    std::shared_ptr<FormDetailElement> detailElement() const override { return detailElement_; }
    void setDetailElement(std::shared_ptr<FormDetailElement> detailElement) override {
        detailElement_ = std::move(detailElement);
    }
    // A new empty view on every read; every kind returns its own root view.
    std::shared_ptr<NSView> view() override { return std::make_shared<NSView>(); }
    const ValueChanged& valueChanged() const override { return valueChanged_; }
    void setValueChanged(ValueChanged valueChanged) override { valueChanged_ = std::move(valueChanged); }
    // Reports every change at once.
    void reportPendingChange() override {}
    std::vector<std::shared_ptr<NSView>> keyViews() override { return {}; }
    void setup() override {}

protected:
    // This element as its own kind, for targets and delegates.
    template <class Kind>
    std::shared_ptr<Kind> sharedSelf() {
        return std::dynamic_pointer_cast<Kind>(shared_from_this());
    }
    template <class Kind>
    std::weak_ptr<Kind> weakSelf() {
        return sharedSelf<Kind>();
    }
    // Sets hasChanges and calls valueChanged: how a kind reports a user's edit.
    void reportUserChange();
    // Asks the owning form, if any, to render again.
    void requestRender();

private:
    void runSetupOnce();

    std::weak_ptr<Form> form_;
    std::string id_;
    bool isHidden_ = false;
    bool enabled_ = true;
    std::string label_;
    bool hasChanges_ = false;
    long tag_ = 0;
    std::shared_ptr<FormDetailElement> detailElement_;
    ValueChanged valueChanged_;
    bool didSetup_ = false;
};
