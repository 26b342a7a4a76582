#pragma once

#include <functional>

#include "FormBase.h"
#include "NSButton.h"
#include "NSEvent.h"
#include "NSTextField.h"

// The text field that records one hot key: while it is first responder a
// local key monitor takes every key event (none reaches the window) until
// a key with a modifier (or a function key) is pressed, Escape, or the
// release of a plain key; it then shows the combination and is not
// editable until its small delete button clears it.
//
// Owned by its element (a view, shared); the monitor and the delete button
// hold it weakly. The destructor removes a monitor still installed, so a
// field that goes away while recording leaves no monitor behind. Main
// thread only.
class HotkeyField : public NSTextField {
public:
    using ChangeHandler = std::function<void(HotkeyField& field)>;

    // A new field with its delete button (the button needs the field
    // owned, so fields are made only here).
    static std::shared_ptr<HotkeyField> make();
    HotkeyField();
    ~HotkeyField() override;

    const std::shared_ptr<NSButton>& deleteHotKeyButton() const { return deleteHotKeyButton_; }
    // The installed monitor; null while not recording.
    const std::shared_ptr<NSEvent::Monitor>& globalEventMonitor() const { return globalEventMonitor_; }
    long keyCode() const { return keyCode_; }
    // Every write refreshes the display.
    void setKeyCode(long keyCode);
    long modifier() const { return modifier_; }
    void setModifier(long modifier);
    const ChangeHandler& hotkeyChangeHandler() const { return hotkeyChangeHandler_; }
    void setHotkeyChangeHandler(ChangeHandler handler) { hotkeyChangeHandler_ = std::move(handler); }
    bool holdsHotKey() const { return keyCode_ >= 0 || modifier_ >= 0; }

    virtual void setRecording(bool recording);
    virtual void handle(NSEvent& event);
    virtual void updateDisplay();
    // The delete button's action.
    void deleteHotkeyClicked(NSButton* sender);

    void layout() override;
    bool becomeFirstResponder() override;
    void textDidBeginEditing(NSTextView& textView) override;
    void textDidEndEditing(NSTextView& textView, NSTextMovement movement) override;
    bool canBecomeKeyView() const override { return false; }

private:
    void setupField();
    void callChangeHandler();

    std::shared_ptr<NSButton> deleteHotKeyButton_;
    std::shared_ptr<NSEvent::Monitor> globalEventMonitor_;
    long keyCode_ = -1;
    long modifier_ = -1;
    ChangeHandler hotkeyChangeHandler_;
    bool endingEditing_ = false;
};

// The element with which the user records one global hot key: a virtual
// key code and a Carbon modifier mask (-1: none). Made with
// FormBase::make<FormHotKeyInput>() by its owner (no factory operation);
// the field's change handler holds the element weakly. It never joins the
// key-view loop. Main thread only.
class FormHotKeyInput : public FormBase {
public:
    FormHotKeyInput();

    const std::shared_ptr<HotkeyField>& textInput() const { return textInput_; }
    const std::string& placeholderString() const { return placeholderString_; }
    void setPlaceholderString(std::string placeholder);
    long keyCode() const { return textInput_->keyCode(); }
    void setKeyCode(long keyCode) { textInput_->setKeyCode(keyCode); }
    long modifier() const { return textInput_->modifier(); }
    void setModifier(long modifier) { textInput_->setModifier(modifier); }

    void setEnabled(bool enabled) override;
    std::shared_ptr<NSView> view() override { return textInput_; }
    std::vector<std::shared_ptr<NSView>> keyViews() override { return {}; }
    void setup() override;

private:
    std::shared_ptr<HotkeyField> textInput_;
    std::string placeholderString_;
};
