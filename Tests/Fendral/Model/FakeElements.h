/*
 * Fake form elements and a fake factory let the form model run without real controls. FakeElement
 * stores every common property in plain fields, holds its form only through a weak pointer, and
 * asks that form for a render only when its hidden flag really changes. FakeButton, FakeHintText
 * and FakeState add storage for their kind, plus click helpers that call the stored handler or
 * action the way a user's click would. FakeFactory builds only the button, hint-text and state
 * kinds and returns null for every other kind. It keeps the last hint and state it made, so tests
 * can reach objects the form creates internally.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Form.h"
#include "FormElementButton.h"
#include "FormElementHintText.h"
#include "FormElementState.h"
#include "NSView.h"

// Elements and a factory for testing the form model on its own: plain
// storage, a view that exists, and ways to click what a user would click.

class FakeElement : public virtual FormElement {
public:
    // The form is held weakly, so this returns null once the form is destroyed; the link never
    // keeps a form alive.
    std::shared_ptr<Form> form() const override { return form_.lock(); }
    void setForm(const std::weak_ptr<Form>& form) override { form_ = form; }
    const std::string& id() const override { return id_; }
    bool isHidden() const override { return hidden_; }
    // A render is requested only on a real change and only while a form is attached, so hiding an
    // already hidden row costs no render.
    void setHidden(bool hidden) override {
        bool changed = hidden != hidden_;
        hidden_ = hidden;
        if (changed) {
            if (auto f = form()) f->setNeedsRender(true);
        }
    }
    bool enabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    bool hasChanges() const override { return hasChanges_; }
    void setHasChanges(bool hasChanges) override { hasChanges_ = hasChanges; }
    const std::string& label() const override { return label_; }
    void setLabel(std::string label) override { label_ = std::move(label); }
    long tag() const override { return tag_; }
    void setTag(long tag) override { tag_ = tag; }
    std::shared_ptr<FormDetailElement> detailElement() const override { return detail_; }
    void setDetailElement(std::shared_ptr<FormDetailElement> detail) override { detail_ = std::move(detail); }
    std::shared_ptr<NSView> view() override { return view_; }
    const ValueChanged& valueChanged() const override { return valueChanged_; }
    void setValueChanged(ValueChanged handler) override { valueChanged_ = std::move(handler); }
    // Pending changes, key views and setup are no-ops, so the form model can call them without
    // side effects.
    void reportPendingChange() override {}
    std::vector<std::shared_ptr<NSView>> keyViews() override { return {}; }
    void setup() override {}

private:
    std::weak_ptr<Form> form_;
    // Every fake shares this id, so tests tell rows apart by pointer, not by id.
    std::string id_ = "fake";
    bool hidden_ = false;
    bool enabled_ = true;
    bool hasChanges_ = false;
    std::string label_;
    long tag_ = 0;
    std::shared_ptr<FormDetailElement> detail_;
    // A real, empty view exists from construction, so code that asks for a row's view never gets
    // null.
    std::shared_ptr<NSView> view_ = std::make_shared<NSView>();
    ValueChanged valueChanged_;
};

// An accessory fake with stored enabled flag, tooltip and handler; it never reports changes and
// ignores attempts to set them.
class FakeDetail : public FormDetailElement {
public:
    std::shared_ptr<NSView> view() override { return view_; }
    bool enabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    const std::string& toolTip() const override { return toolTip_; }
    void setToolTip(std::string toolTip) override { toolTip_ = std::move(toolTip); }
    bool hasChanges() const override { return false; }
    void setHasChanges(bool) override {}
    const ValueChanged& valueChanged() const override { return valueChanged_; }
    void setValueChanged(ValueChanged handler) override { valueChanged_ = std::move(handler); }

private:
    std::shared_ptr<NSView> view_ = std::make_shared<NSView>();
    bool enabled_ = true;
    std::string toolTip_;
    ValueChanged valueChanged_;
};

// A button fake that stores its title, note, alignment and click handler; style, progress and
// markdown are fixed, and their setters do nothing.
class FakeButton : public FakeElement, public FormElementButton {
public:
    NSTextAlignment alignment() const override { return alignment_; }
    void setAlignment(NSTextAlignment alignment) override { alignment_ = alignment; }
    const std::string& title() const override { return title_; }
    void setTitle(std::string title) override { title_ = std::move(title); }
    bool parseMarkdown() const override { return false; }
    void setParseMarkdown(bool) override {}
    FormButtonStyle style() const override { return FormButtonStyle::rounded; }
    void setStyle(FormButtonStyle) override {}
    bool showProgress() const override { return false; }
    void setShowProgress(bool) override {}
    const ClickedHandler& buttonClickedHandler() const override { return handler_; }
    void setButtonClickedHandler(ClickedHandler handler) override { handler_ = std::move(handler); }
    void setHasDestructiveAction(bool) override {}
    const std::string& note() const override { return note_; }
    void setNote(std::string note) override { note_ = std::move(note); }

    // Passes the button itself to the handler, as a real click would; with no handler set it does
    // nothing.
    void click() {
        if (handler_) handler_(*this);
    }

private:
    // Starts right-aligned until a caller changes it.
    NSTextAlignment alignment_ = NSTextAlignment::right;
    std::string title_;
    std::string note_;
    ClickedHandler handler_;
};

// A hint-text fake whose colour, value, markdown flag and link handler are stored; size and
// alignment are fixed.
class FakeHintText : public FakeElement, public FormElementHintText {
public:
    std::optional<NSColor> textColor() const override { return color_; }
    void setTextColor(std::optional<NSColor> color) override { color_ = std::move(color); }
    bool isBig() const override { return false; }
    void setIsBig(bool) override {}
    const std::string& value() const override { return value_; }
    void setValue(std::string value) override { value_ = std::move(value); }
    NSTextAlignment alignment() const override { return NSTextAlignment::left; }
    void setAlignment(NSTextAlignment) override {}
    bool parseMarkdown() const override { return parseMarkdown_; }
    void setParseMarkdown(bool parse) override { parseMarkdown_ = parse; }
    const LinkClicked& linkClicked() const override { return linkClicked_; }
    void setLinkClicked(LinkClicked handler) override { linkClicked_ = std::move(handler); }

private:
    std::optional<NSColor> color_;
    std::string value_;
    bool parseMarkdown_ = false;
    LinkClicked linkClicked_;
};

class FakeState : public FakeElement, public FormElementState {
public:
    const std::string& title() const override { return title_; }
    void setTitle(std::string title) override { title_ = std::move(title); }
    const std::string& message() const override { return message_; }
    void setMessage(std::string message) override { message_ = std::move(message); }
    const std::string& buttonTitle() const override { return buttonTitle_; }
    void setButtonTitle(std::string title) override { buttonTitle_ = std::move(title); }
    // Keeps the action for clickButton, clears the form title, hides every row the form holds now,
    // then appends itself. The state is therefore the last row and the only visible one.
    // shared_from_this needs the state to be owned by a shared_ptr already, as the factory's
    // objects are.
    void show(Form& in, std::function<void()> action) override {
        action_ = std::move(action);
        in.setTitle(std::nullopt);
        for (const auto& element : in.elements()) element->setHidden(true);
        in.add(std::dynamic_pointer_cast<FormElement>(shared_from_this()));
    }
    // Runs the action stored by show; before show, or with an empty action, nothing happens.
    void clickButton() {
        if (action_) action_();
    }

private:
    std::string title_;
    std::string message_;
    std::string buttonTitle_;
    std::function<void()> action_;
};

// Makes the three kinds the form makes itself; the others are not needed
// by the model and come back empty.
class FakeFactory : public FormViewFactoryProtocoll {
public:
    // Each call makes a fresh button; buttons are not remembered, because tests reach them through
    // the form's accessors.
    std::shared_ptr<FormElementButton> button() override { return std::make_shared<FakeButton>(); }
    std::shared_ptr<FormElementCheckBox> checkBox() override { return nullptr; }
    std::shared_ptr<FormElementColorPicker> colorPicker() override { return nullptr; }
    std::shared_ptr<FormElementDatePicker> datePicker() override { return nullptr; }
    std::shared_ptr<FormElementDistanceInput> distanceInput() override { return nullptr; }
    std::shared_ptr<FormElementDropDown> dropDown() override { return nullptr; }
    std::shared_ptr<FormElementDurationInput> durationInput() override { return nullptr; }
    // The form makes its notices through this call, so remembering the hint gives tests the notice
    // object the form built.
    std::shared_ptr<FormElementHintText> hintText() override {
        auto hint = std::make_shared<FakeHintText>();
        lastHint = hint;
        return hint;
    }
    std::shared_ptr<FormElementMoneyInput> moneyInput() override { return nullptr; }
    std::shared_ptr<FormElementMultilineTextInput> multilineTextInput() override { return nullptr; }
    std::shared_ptr<FormElementSeparator> separator() override { return nullptr; }
    std::shared_ptr<FormElementTextInput> textInput() override { return nullptr; }
    std::shared_ptr<FormElementNumberInput> numberInput() override { return nullptr; }
    std::shared_ptr<FormElementButtonSelection> buttonSelection() override { return nullptr; }
    // Remembered like the hint, so tests can read and click the state view that showState put in
    // the form.
    std::shared_ptr<FormElementState> stateView() override {
        auto state = std::make_shared<FakeState>();
        lastState = state;
        return state;
    }
    std::shared_ptr<FormElementDetailLockButton> detailLockButton() override { return nullptr; }
    std::shared_ptr<FormElementDetailInfoButton> detailInfoButton() override { return nullptr; }

    // Each call overwrites these, so they hold only the most recent object of each kind, or null
    // before the first call.
    std::shared_ptr<FakeHintText> lastHint;
    std::shared_ptr<FakeState> lastState;
};
