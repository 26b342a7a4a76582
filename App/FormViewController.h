#pragma once

#include <any>
#include <cstddef>
#include <memory>
#include <optional>

#include "EventProtocol.h"
#include "FlippedViews.h"
#include "Form.h"
#include "FormViewRenderer.h"
#include "NSLayoutConstraint.h"
#include "NSViewController.h"

class NSTextField;

// What the form host tells its own host.
enum class FormViewControllerEvent : unsigned {
    sizeChanged = 0,  // the form was rendered and laid out; no object
    close = 1,        // the hosted form wants to be closed; no object
};

// Shows one form in a view: renders it when the view loads and again 0.1 s
// after the last render request, swaps in the form a form hands over
// (replaceForm, showForm), opens the links it sends, and passes its close
// (and Esc) on to its own host. It never closes itself.
//
// Made only through make(): the registrations on the form hold the
// controller weakly, which needs its owner first. Owned by its host; it
// holds the form strongly and the form holds it only weakly. Main thread only.
class FormViewController : public NSViewController, public EventProtocol<FormViewController, FormViewControllerEvent> {
public:
    using Event = FormViewControllerEvent;

    static std::shared_ptr<FormViewController> make(std::shared_ptr<Form> form);
    // Registrations on the form hold the controller weakly: once it is
    // gone they are dropped at the form's next send.

    const std::shared_ptr<Form>& form() const { return form_; }
    const std::shared_ptr<FormViewRenderer>& formRenderer() const { return formRenderer_; }
    const std::shared_ptr<FlippedEffectView>& effectView() const { return effectView_; }
    bool hasStickyHeaders() const { return hasStickyHeaders_; }
    // Read when the view loads; asks the form for a render.
    void setHasStickyHeaders(bool hasStickyHeaders);
    bool needsEffectView() const { return needsEffectView_; }
    void setNeedsEffectView(bool needsEffectView);

    // Hosts `form` in place of the current one and renders it at once.
    virtual void replaceForm(std::shared_ptr<Form> form);
    virtual void registerFormActions();
    // Renders the form (when the view is loaded) and reports sizeChanged.
    virtual void renderForm();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidLayout() override;
    // Esc: asks the host to close.
    bool performCommand(const Selector& selector) override;
    void cancelOperation();

private:
    explicit FormViewController(std::shared_ptr<Form> form);
    void keepAtFormWidth();
    // The row of the form that holds the keyboard focus, if any.
    std::optional<std::size_t> focusedElementIndex();
    // Puts the focus on the first key view of that row that takes it.
    void focusElement(std::size_t index);
    // The text field being edited; null when none is.
    NSTextField* editedField();
    // The toolkit calls no viewDidLayout, so this runs after every render
    // and when the view will appear as well.
    void updateDefaultButton();

    std::shared_ptr<Form> form_;
    std::shared_ptr<FormViewRenderer> formRenderer_;
    // The one minimum width the form keeps; replaced, never stacked.
    std::shared_ptr<NSLayoutConstraint> minimumWidth_;
    std::shared_ptr<FlippedEffectView> effectView_ = std::make_shared<FlippedEffectView>();
    bool hasStickyHeaders_ = false;
    bool needsEffectView_ = false;
};
