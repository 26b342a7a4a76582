/*
 * Implements Form's behaviour: mapping raw values to enums, setters that ask for a render, editing
 * the row list, building notices and a state view from the view factory, and saving and restoring
 * row enabled flags. Visible changes call setNeedsRender(true), which sends internalNeedsRender to
 * the host through sendEvent. Handlers made here (cancel button, notice links, state-view button)
 * capture weakSelf(), so they do nothing once the form is gone. Every edit of the row list clears
 * elementEnabledStates_, so saved flags are never applied to a different set of rows.
 */
#include "Form.h"

#include <algorithm>

#include "FormElementHintText.h"
#include "FormElementState.h"
#include "FormResource.h"
#include "URL.h"

std::optional<Form::Event> Form::eventFromRawValue(long rawValue) {
    // Only 0 through 5, the six FormEvent cases, map to an event; for example 6 or -1 gives
    // nullopt.
    if (rawValue < 0 || rawValue > 5) return std::nullopt;
    return static_cast<Event>(rawValue);
}

std::optional<Form::Layout> Form::layoutFromRawValue(long rawValue) {
    // 0 is leftHeaders and 1 is topHeaders; any other value gives nullopt.
    if (rawValue < 0 || rawValue > 1) return std::nullopt;
    return static_cast<Layout>(rawValue);
}

Form::Form(std::optional<std::string> title, CGFloat width, CGFloat inputSizeRatio,
           std::shared_ptr<FormViewFactoryProtocoll> viewFactory)
    : title_(std::move(title)), width_(width), inputSizeRatio_(inputSizeRatio), viewFactory_(std::move(viewFactory)) {
    // The cancel button exists only when there is a factory and it returns a button; otherwise
    // cancelButton_ stays null and setup stops here.
    if (viewFactory_) cancelButton_ = viewFactory_->button();
    if (!cancelButton_) return;
    cancelButton_->setTitle(FormResource::localizedString("FormCancelButtonTitle"));
    // No shared_ptr owns the form yet inside the constructor, so weak_from_this() would be empty;
    // the lifetime cell is held weakly instead, and locking it yields a Form* that is
    // dereferenced.
    cancelButton_->setButtonClickedHandler([weak = weakSelf()](FormElementButton&) {
        if (auto self = weak.lock()) (*self)->sendEvent(Event::close);
    });
}

bool Form::hasChanges() const {
    // Null rows count as unchanged, and notices are not checked.
    return std::any_of(elements_.begin(), elements_.end(), [](const auto& e) { return e && e->hasChanges(); });
}

void Form::setTitle(std::optional<std::string> title) {
    title_ = std::move(title);
    setNeedsRender(true);
}

void Form::setSubtitle(std::optional<std::string> subtitle) {
    subtitle_ = std::move(subtitle);
    setNeedsRender(true);
}

void Form::setEnabled(bool enabled) {
    enabled_ = enabled;
    enableStep();
}

void Form::enableStep() {
    if (enabled_) {
        // Flags are restored only when the saved list matches the rows one to one; for example, 3
        // saved flags and 3 rows give row i flag i, and its detail element gets the same flag. A
        // mismatch just discards the list.
        if (!elementEnabledStates_.empty() && elementEnabledStates_.size() == elements_.size()) {
            for (std::size_t i = 0; i < elements_.size(); ++i) {
                const auto& element = elements_[i];
                element->setEnabled(elementEnabledStates_[i]);
                if (auto detail = element->detailElement()) detail->setEnabled(elementEnabledStates_[i]);
            }
        }
        elementEnabledStates_.clear();
    } else {
        // Clearing first keeps a second disable from appending a second set of flags; each row's
        // current flag is then recorded in row order.
        elementEnabledStates_.clear();
        for (const auto& element : elements_) elementEnabledStates_.push_back(element->enabled());
    }
    setNeedsRender(true);
}

void Form::setNeedsRender(bool needsRender) {
    needsRender_ = needsRender;
    // False only stores the flag and sends nothing.
    if (needsRender) sendEvent(Event::internalNeedsRender);
}

void Form::setNoticeElements(std::vector<FormElementPtr> noticeElements) {
    noticeElements_ = std::move(noticeElements);
}

void Form::setElements(std::vector<FormElementPtr> elements) {
    elements_ = std::move(elements);
    // Saved flags are indexed by row position, so they no longer fit a new list.
    elementEnabledStates_.clear();
}

void Form::setElementEnabledStates(std::vector<bool> states) { elementEnabledStates_ = std::move(states); }

void Form::setDefaultButton(std::shared_ptr<FormElementButton> defaultButton) {
    defaultButton_ = std::move(defaultButton);
}

void Form::removeAllNotices() {
    noticeElements_.clear();
    setNeedsRender(true);
}

void Form::resetChanges() {
    for (const auto& element : elements_) element->setHasChanges(false);
}

void Form::addNotice(const std::string& text, std::optional<NSColor> color) {
    // Without a factory or a hint-text element, the notice is silently not added and no render is
    // asked for.
    auto notice = viewFactory_ ? viewFactory_->hintText() : nullptr;
    if (!notice) return;
    notice->setParseMarkdown(true);
    notice->setTextColor(std::move(color));
    notice->setValue(text);
    notice->setLinkClicked([weak = weakSelf()](const URL& url) {
        if (auto self = weak.lock()) (*self)->sendEvent(Event::showLink, url);
    });
    noticeElements_.push_back(notice);
    setNeedsRender(true);
}

void Form::showState(const std::string& title, const std::string& message, std::function<void()> action) {
    auto state = viewFactory_ ? viewFactory_->stateView() : nullptr;
    if (!state) return;
    state->setTitle(title);
    state->setMessage(message);
    state->setButtonTitle(FormResource::localizedString("FormCloseButtonTitle"));
    // A given action replaces the close event; close is sent only when no action was passed.
    auto buttonAction = [weak = weakSelf(), action = std::move(action)] {
        if (action) {
            action();
            return;
        }
        if (auto self = weak.lock()) (*self)->sendEvent(Event::close);
    };
    state->show(*this, buttonAction);
    setNeedsRender(true);
}

void Form::insert(const FormElementPtr& element, const FormElementPtr& after) {
    auto found = std::find(elements_.begin(), elements_.end(), after);
    // A null `after`, or one not in the list, does nothing. Otherwise the row goes one past the
    // first match; for example, a match at index 2 inserts at 3.
    if (!after || found == elements_.end()) return;
    insert(element, static_cast<long>(found - elements_.begin()) + 1);
}

void Form::insert(const FormElementPtr& element, long at) {
    // `at` may equal the count, which appends.
    if (!element || at < 0 || at > static_cast<long>(elements_.size())) return;
    element->setForm(weak_from_this());
    setNeedsRender(true);
    // The render request may have run code that changed the rows.
    at = std::min(at, static_cast<long>(elements_.size()));
    elements_.insert(elements_.begin() + at, element);
    elementEnabledStates_.clear();
}

void Form::remove(const FormElementPtr& element) {
    if (!element) return;
    // An empty weak pointer detaches the element even when it is not a row of this form.
    element->setForm({});
    setNeedsRender(true);
    // std::erase removes every copy of this pointer, not just the first.
    std::erase(elements_, element);
    elementEnabledStates_.clear();
}

void Form::add(const FormElementPtr& element) {
    if (!element) return;
    element->setForm(weak_from_this());
    setNeedsRender(true);
    elements_.push_back(element);
    elementEnabledStates_.clear();
}

void Form::removeValueChangedHandler(FormElement& from) { from.setValueChanged(nullptr); }

void Form::reportPendingChanges() {
    // A report may change the rows.
    const std::vector<FormElementPtr> rows = elements_;
    // Iterating the snapshot means rows removed during a report still report, and rows added
    // during it are not visited.
    for (const auto& element : rows) {
        if (element) element->reportPendingChange();
    }
}
