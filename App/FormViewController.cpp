#include "FormViewController.h"

#include "FormButton.h"
#include "NSButton.h"
#include "NSLayoutConstraint.h"
#include "NSTextView.h"
#include "NSMenu.h"
#include "NSTextField.h"
#include "NSWindow.h"
#include "NSWorkspace.h"
#include "URL.h"

namespace {
// A burst of render requests gives one render this long after the last.
constexpr double kRenderDelay = 0.1;

void showOnHost(FormViewController& host, Form&, const std::any& object) {
    if (const auto* form = std::any_cast<std::shared_ptr<Form>>(&object); form && *form) host.replaceForm(*form);
}

// The view with the keyboard focus; the field that the field editor works in.
NSView* focusedView(NSWindow& window) {
    auto* view = dynamic_cast<NSView*>(window.firstResponder());
    if (auto* editor = dynamic_cast<NSTextView*>(view); editor && editor->isFieldEditor()) {
        if (auto* field = dynamic_cast<NSView*>(editor->delegate().get())) return field;
    }
    return view;
}
}  // namespace

std::shared_ptr<FormViewController> FormViewController::make(std::shared_ptr<Form> form) {
    auto controller = std::shared_ptr<FormViewController>(new FormViewController(std::move(form)));
    controller->registerFormActions();
    return controller;
}

FormViewController::FormViewController(std::shared_ptr<Form> form) : form_(std::move(form)) {
    // Nobody hears this yet; the first render comes when the view loads.
    form_->setNeedsRender(true);
}

void FormViewController::setHasStickyHeaders(bool hasStickyHeaders) {
    hasStickyHeaders_ = hasStickyHeaders;
    form_->setNeedsRender(true);
}

void FormViewController::setNeedsEffectView(bool needsEffectView) {
    needsEffectView_ = needsEffectView;
    form_->setNeedsRender(true);
}

void FormViewController::registerFormActions() {
    auto self = std::static_pointer_cast<FormViewController>(shared_from_this());
    form_->insertTarget(self, showOnHost, Form::Event::showForm);
    form_->insertTarget(self, showOnHost, Form::Event::replaceForm);
    form_->insertTarget(
        self, [](FormViewController& host, Form&, const std::any&) { host.renderForm(); },
        Form::Event::internalNeedsRender, kRenderDelay);
    form_->insertTarget(
        self, [](FormViewController& host, Form&, const std::any&) { host.sendEvent(Event::close); },
        Form::Event::close);
    form_->insertTarget(
        self,
        [](FormViewController&, Form&, const std::any& object) {
            if (const auto* url = std::any_cast<URL>(&object)) NSWorkspace::shared().open(*url);
        },
        Form::Event::showLink);
}

void FormViewController::replaceForm(std::shared_ptr<Form> form) {
    // The old form's views leave the window and take the focus with them;
    // the new form's row in the same place gets it, so that a kind chosen
    // with the keyboard leaves the focus on the kind drop-down, and a field
    // typed into keeps its caret for the next key.
    const auto focusedRow = focusedElementIndex();
    NSTextField* edited = editedField();
    const auto selection = edited ? std::optional(edited->currentEditor()->selectedRange()) : std::nullopt;
    form_->removeTarget(*this);
    form_ = std::move(form);
    form_->setNeedsRender(true);
    registerFormActions();
    renderForm();
    if (focusedRow) focusElement(*focusedRow);
    if (NSTextField* field = editedField(); field && selection) field->currentEditor()->setSelectedRange(*selection);
    form_->willAppear();
}

NSTextField* FormViewController::editedField() {
    NSWindow* window = isViewLoaded() ? view()->window() : nullptr;
    auto* field = window ? dynamic_cast<NSTextField*>(focusedView(*window)) : nullptr;
    return field && field->currentEditor() ? field : nullptr;
}

std::optional<std::size_t> FormViewController::focusedElementIndex() {
    NSWindow* window = isViewLoaded() ? view()->window() : nullptr;
    NSView* focused = window ? focusedView(*window) : nullptr;
    if (!focused) return std::nullopt;
    const auto& elements = form_->elements();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (elements[i] && focused->isDescendantOf(elements[i]->view().get())) return i;
    }
    return std::nullopt;
}

void FormViewController::focusElement(std::size_t index) {
    NSWindow* window = isViewLoaded() ? view()->window() : nullptr;
    if (!window || index >= form_->elements().size() || !form_->elements()[index]) return;
    for (const auto& keyView : form_->elements()[index]->keyViews()) {
        if (keyView->canBecomeKeyView() && window->makeFirstResponder(keyView.get())) return;
    }
}

void FormViewController::keepAtFormWidth() {
    // A render request that found nothing to do ends here too.
    if (minimumWidth_) minimumWidth_->setActive(false);
    minimumWidth_ = formRenderer_->view()->widthAnchor().constraintGreaterThanOrEqualToConstant(form_->width());
    minimumWidth_->setActive(true);
}

void FormViewController::renderForm() {
    // A list open from the form would close as its control is built again:
    // the render waits until it closes, as other work waits while a menu
    // is tracked.
    if (isViewLoaded() && NSMenu::isOpenFrom(*view())) {
        form_->setNeedsRender(true);
        return;
    }
    // A render takes every row out of the window and puts it back: the
    // control with the focus would lose it, and the keys typed next with it.
    NSWindow* window = isViewLoaded() ? view()->window() : nullptr;
    NSView* focused = window ? focusedView(*window) : nullptr;
    std::shared_ptr<NSView> keepFocus = focused && focused->isDescendantOf(view().get()) ? focused->sharedView() : nullptr;
    std::optional<NSRange> selection;
    if (auto* field = dynamic_cast<NSTextField*>(keepFocus.get()); field && field->currentEditor()) {
        selection = field->currentEditor()->selectedRange();
    }
    if (formRenderer_) {
        formRenderer_->render(*form_);
        keepAtFormWidth();
    }
    if (isViewLoaded()) {
        view()->setNeedsLayout(true);
        view()->layoutSubtreeIfNeeded();
        updateDefaultButton();
    }
    if (keepFocus && keepFocus->window() == window && focusedView(*window) != keepFocus.get() &&
        window->makeFirstResponder(keepFocus.get()) && selection) {
        if (auto* editor = static_cast<NSTextField&>(*keepFocus).currentEditor()) editor->setSelectedRange(*selection);
    }
    sendEvent(Event::sizeChanged);
}

void FormViewController::loadView() {
    setView(std::make_shared<NSView>());
}

void FormViewController::viewDidLoad() {
    NSViewController::viewDidLoad();
    std::shared_ptr<NSView> container = view();
    if (needsEffectView_) {
        effectView_->setTranslatesAutoresizingMaskIntoConstraints(false);
        container->addSubview(effectView_);
        NSLayoutConstraint::activate({
            effectView_->leftAnchor().constraintEqualTo(container->leftAnchor()),
            effectView_->topAnchor().constraintEqualTo(container->topAnchor()),
            effectView_->widthAnchor().constraintEqualToMultiplier(container->widthAnchor(), 1.0),
            effectView_->heightAnchor().constraintEqualToMultiplier(container->heightAnchor(), 1.0),
        });
        container = effectView_;
    }
    formRenderer_ = std::make_shared<FormViewRenderer>(
        container,
        hasStickyHeaders_ ? FormViewRenderer::RenderMode::stickyHeaders : FormViewRenderer::RenderMode::normal, false);
    formRenderer_->render(*form_);
    keepAtFormWidth();
}

void FormViewController::viewWillAppear() {
    NSViewController::viewWillAppear();
    form_->willAppear();
    updateDefaultButton();
}

void FormViewController::viewDidLayout() {
    NSViewController::viewDidLayout();
    updateDefaultButton();
}

void FormViewController::updateDefaultButton() {
    NSWindow* window = isViewLoaded() ? view()->window() : nullptr;
    if (!window) return;
    auto button = std::dynamic_pointer_cast<FormButton>(form_->defaultButton());
    if (!button) return;
    // Return presses the form's done button while it is enabled.
    window->setDefaultButtonCell(button->button() ? button->button()->cell() : nullptr);
}

bool FormViewController::performCommand(const Selector& selector) {
    if (selector == "cancelOperation:") {
        cancelOperation();
        return true;
    }
    return NSViewController::performCommand(selector);
}

void FormViewController::cancelOperation() {
    sendEvent(Event::close);
}
