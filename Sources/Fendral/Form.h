#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EventProtocol.h"
#include "FormElement.h"
#include "FormElementButton.h"
#include "FormViewFactoryProtocoll.h"
#include "Geometry.h"
#include "NSColor.h"

// The events a form sends to its host. Raw values are fixed.
enum class FormEvent : unsigned {
    internalNeedsRender = 0,  // render again; no object
    close = 1,                // close the form; no object
    replaceForm = 2,          // object: the Form to show in this one's place
    showForm = 3,             // object: the Form to show
    presentForm = 4,          // object: a Form
    showLink = 5,             // object: the clicked URL
};

// The declarative description of one screen of labelled inputs: title and
// subtitle, notices above the rows, the rows (elements), a default and a
// cancel button and the row layout. Values live in the elements; the form
// talks to its host only through FormEvent, sent through EventProtocol.
//
// Owned through std::shared_ptr by its host or the application (make it
// with std::make_shared, directly or as a subclass). It owns its notices,
// rows and buttons; rows link back to it weakly, and every handler the form
// makes (cancel button, notice links, state view) reaches it only while it
// lives. Main thread only.
class Form : public std::enable_shared_from_this<Form>, public EventProtocol<Form, FormEvent> {
public:
    using Event = FormEvent;
    enum class Layout { leftHeaders = 0, topHeaders = 1 };

    // The result of validate(): success, or an error with its message.
    struct Validation {
        enum class Kind { error, success };
        Kind kind = Kind::success;
        std::string message;

        static Validation success() { return {Kind::success, {}}; }
        static Validation error(std::string message) { return {Kind::error, std::move(message)}; }
        bool operator==(const Validation&) const = default;
    };

    // None for a raw value outside the enumeration.
    static std::optional<Event> eventFromRawValue(long rawValue);
    static std::optional<Layout> layoutFromRawValue(long rawValue);

    Form(std::optional<std::string> title, CGFloat width, CGFloat inputSizeRatio,
         std::shared_ptr<FormViewFactoryProtocoll> viewFactory);
    virtual ~Form() = default;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    // leftHeaders here; a subclass answers topHeaders for label lines above
    // the inputs.
    virtual Layout layout() const { return Layout::leftHeaders; }
    // Whether a row (not a notice) was changed by the user.
    virtual bool hasChanges() const;

    const std::optional<std::string>& title() const { return title_; }
    // Every assignment asks for a render, also of the same value.
    virtual void setTitle(std::optional<std::string> title);
    const std::optional<std::string>& subtitle() const { return subtitle_; }
    virtual void setSubtitle(std::optional<std::string> subtitle);
    bool enabled() const { return enabled_; }
    // Saves the rows' flags when disabling, gives them back when enabling
    // (see the enable step), and asks for a render.
    virtual void setEnabled(bool enabled);
    bool needsRender() const { return needsRender_; }
    // True sends internalNeedsRender; false sends nothing.
    virtual void setNeedsRender(bool needsRender);

    const std::vector<FormElementPtr>& noticeElements() const { return noticeElements_; }
    virtual void setNoticeElements(std::vector<FormElementPtr> noticeElements);
    const std::vector<FormElementPtr>& elements() const { return elements_; }
    // Replaces the rows and forgets saved enabled states; no render request.
    virtual void setElements(std::vector<FormElementPtr> elements);
    const std::vector<bool>& elementEnabledStates() const { return elementEnabledStates_; }
    virtual void setElementEnabledStates(std::vector<bool> states);
    const std::shared_ptr<FormElementButton>& defaultButton() const { return defaultButton_; }
    virtual void setDefaultButton(std::shared_ptr<FormElementButton> defaultButton);

    CGFloat width() const { return width_; }
    CGFloat inputSizeRatio() const { return inputSizeRatio_; }
    const std::shared_ptr<FormElementButton>& cancelButton() const { return cancelButton_; }
    const std::shared_ptr<FormViewFactoryProtocoll>& viewFactory() const { return viewFactory_; }

    // Called by the host when the form is about to be shown.
    virtual void willAppear() {}
    virtual void removeAllNotices();
    // Clears hasChanges on every row; no render request.
    virtual void resetChanges();
    // Appends a Markdown notice whose links send showLink.
    virtual void addNotice(const std::string& text, std::optional<NSColor> color = std::nullopt);
    virtual Validation validate() { return Validation::success(); }
    // Has every row report the change it still holds back: a press that
    // acts on the rows (Return, a button) takes them as they stand.
    virtual void reportPendingChanges();
    // Replaces the content by a state view; its button runs `action`, or
    // sends close when there is none.
    virtual void showState(const std::string& title, const std::string& message,
                           std::function<void()> action = nullptr);
    // Right after the first entry that is the same object as `after`;
    // nothing at all when there is none.
    virtual void insert(const FormElementPtr& element, const FormElementPtr& after);
    // At 0...count; any other index is a caller's error and does nothing.
    virtual void insert(const FormElementPtr& element, long at);
    // Drops every entry that is this object.
    virtual void remove(const FormElementPtr& element);
    virtual void add(const FormElementPtr& element);
    virtual void removeValueChangedHandler(FormElement& from);

private:
    // Handlers made in the constructor cannot use weak_from_this() yet; they
    // hold this cell weakly instead, which dies with the form.
    std::weak_ptr<Form*> weakSelf() const { return lifetime_; }
    void enableStep();

    std::shared_ptr<Form*> lifetime_ = std::make_shared<Form*>(this);
    std::optional<std::string> title_;
    std::optional<std::string> subtitle_;
    bool enabled_ = true;
    bool needsRender_ = true;
    CGFloat width_;
    CGFloat inputSizeRatio_;
    std::vector<FormElementPtr> noticeElements_;
    std::vector<FormElementPtr> elements_;
    std::vector<bool> elementEnabledStates_;
    std::shared_ptr<FormElementButton> defaultButton_;
    std::shared_ptr<FormElementButton> cancelButton_;
    std::shared_ptr<FormViewFactoryProtocoll> viewFactory_;
};

using FormPtr = std::shared_ptr<Form>;
