#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class Form;
class NSView;
class FormDetailElement;

// A row of a form: an object that owns one view, has a label, can be
// hidden, enabled or disabled, remembers whether the user changed it and
// reports a change through a stored handler.
//
// Elements are owned through std::shared_ptr (made by FormBase::make, which
// runs setup() once right after construction). The kind interfaces
// (FormElementButton, ...) inherit this one virtually, so an element class
// that implements several meets in one FormElement. Main thread only.
class FormElement : public std::enable_shared_from_this<FormElement> {
public:
    using ValueChanged = std::function<void(FormElement& element)>;

    virtual ~FormElement() = default;

    // The form the element belongs to, held weakly; null before it is added,
    // after it is removed and once the form is gone.
    virtual std::shared_ptr<Form> form() const = 0;
    virtual void setForm(const std::weak_ptr<Form>& form) = 0;
    virtual const std::string& id() const = 0;
    virtual bool isHidden() const = 0;
    virtual void setHidden(bool isHidden) = 0;
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool hasChanges() const = 0;
    virtual void setHasChanges(bool hasChanges) = 0;
    virtual const std::string& label() const = 0;
    virtual void setLabel(std::string label) = 0;
    virtual long tag() const = 0;
    virtual void setTag(long tag) = 0;
    virtual std::shared_ptr<FormDetailElement> detailElement() const = 0;
    virtual void setDetailElement(std::shared_ptr<FormDetailElement> detailElement) = 0;
    // The element's root view: the same object on every read.
    virtual std::shared_ptr<NSView> view() = 0;
    virtual const ValueChanged& valueChanged() const = 0;
    virtual void setValueChanged(ValueChanged valueChanged) = 0;
    // Reports now a change the element still holds back (a text input
    // waits for a pause in the typing); nothing when none waits.
    virtual void reportPendingChange() = 0;
    // Focusable views in tab order.
    virtual std::vector<std::shared_ptr<NSView>> keyViews() = 0;
    // Builds the element's views, once, when it is created.
    virtual void setup() = 0;

protected:
    FormElement() = default;
};

// An accessory beside an element's input (info button, lock button).
// Owned through std::shared_ptr. Main thread only.
class FormDetailElement : public std::enable_shared_from_this<FormDetailElement> {
public:
    using ValueChanged = std::function<void(FormDetailElement& element)>;

    virtual ~FormDetailElement() = default;

    virtual std::shared_ptr<NSView> view() = 0;
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual const std::string& toolTip() const = 0;
    virtual void setToolTip(std::string toolTip) = 0;
    virtual bool hasChanges() const = 0;
    virtual void setHasChanges(bool hasChanges) = 0;
    virtual const ValueChanged& valueChanged() const = 0;
    virtual void setValueChanged(ValueChanged valueChanged) = 0;

protected:
    FormDetailElement() = default;
};

using FormElementPtr = std::shared_ptr<FormElement>;
