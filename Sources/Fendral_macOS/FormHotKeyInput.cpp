/*
 * Records one hot key as a virtual key code plus a Carbon modifier mask, with -1 meaning none.
 * When the field gains focus it starts recording and installs a local event monitor that swallows
 * key events and passes each one to handle(). handle() stores a combination that has a modifier or
 * fn, ends recording on Escape or on the release of a plain key, and calls the change handler.
 * updateDisplay() then shows the combination and, once a key is held, makes the field non-editable
 * and hides the delete button only while none is held. The element wires the field's change
 * handler to reportUserChange().
 */
#include "FormHotKeyInput.h"

#include "HotkeyFormatter.h"
#include "KeyboardLayout.h"
#include "NSApplication.h"
#include "NSImage.h"
#include "NSWindow.h"

namespace {

// This is the virtual key code checked against event.keyCode() to stop recording.
constexpr std::uint16_t kEscapeKeyCode = 53;
constexpr CGFloat kDeleteButtonSize = 12;

using Flags = NSEvent::ModifierFlags;

// The Carbon mask of an event's modifier keys (caps lock and fn add nothing).
long carbonModifiers(Flags flags) {
    using namespace KeyboardLayout;
    // Each modifier held adds its Carbon bit. For example, control plus shift gives controlKey |
    // shiftKey, and caps lock alone gives 0.
    long mask = 0;
    if (flags.contains(Flags::control)) mask |= controlKey;
    if (flags.contains(Flags::option)) mask |= optionKey;
    if (flags.contains(Flags::shift)) mask |= shiftKey;
    if (flags.contains(Flags::command)) mask |= cmdKey;
    return mask;
}

}  // namespace

// setupField() calls shared_from_this() for the button's action, so it can only run once the field
// is owned by a shared pointer.
std::shared_ptr<HotkeyField> HotkeyField::make() {
    auto field = std::make_shared<HotkeyField>();
    field->setupField();
    return field;
}

HotkeyField::HotkeyField() = default;

HotkeyField::~HotkeyField() {
    // Gone while recording: the monitor would outlive the field it feeds.
    NSEvent::removeMonitor(globalEventMonitor_);
}

void HotkeyField::setupField() {
    setAlignment(NSTextAlignment::center);
    setBezelStyle(BezelStyle::roundedBezel);
    auto stop = NSImage::named(NSImageNameStopProgressFreestandingTemplate);
    // The 12x12 image draws the stop template. If that image cannot be found, the drawing handler
    // reports failure.
    auto image = NSImage::make(CGSize(kDeleteButtonSize, kDeleteButtonSize), false, [stop](CGRect rect) {
        if (!stop) return false;
        stop->draw(rect);
        return true;
    });
    image->setTemplate(true);
    deleteHotKeyButton_ = std::make_shared<NSButton>(CGRect(0, 0, kDeleteButtonSize, kDeleteButtonSize));
    deleteHotKeyButton_->setTitle("");
    deleteHotKeyButton_->setImage(image);
    deleteHotKeyButton_->setImagePosition(NSImageOnly);
    deleteHotKeyButton_->setButtonType(NSButtonTypeMomentaryChange);
    deleteHotKeyButton_->setBezelStyle(NSBezelStyleInline);
    deleteHotKeyButton_->setBordered(false);
    // Like the field it lies in, it stays out of the key-view loop.
    deleteHotKeyButton_->setRefusesFirstResponder(true);
    // The grey of secondary text, in either appearance: a faded button of
    // the text's colour hardly showed on the white field.
    deleteHotKeyButton_->setContentTintColor(NSColor::secondaryLabelColor());
    deleteHotKeyButton_->setAction(std::static_pointer_cast<HotkeyField>(shared_from_this()),
                                   &HotkeyField::deleteHotkeyClicked);
    addSubview(deleteHotKeyButton_);
    updateDisplay();
}

void HotkeyField::setKeyCode(long keyCode) {
    keyCode_ = keyCode;
    updateDisplay();
}

void HotkeyField::setModifier(long modifier) {
    modifier_ = modifier;
    updateDisplay();
}

void HotkeyField::layout() {
    if (deleteHotKeyButton_) {
        CGSize size = deleteHotKeyButton_->frame().size;
        // The button sits 5 points from the right edge and is centred vertically. For a 200x22
        // field and a 12-point button, the origin is (183, 5).
        deleteHotKeyButton_->setFrameOrigin(
            CGPoint(frame().size.width - size.width - 5, frame().size.height * 0.5 - size.height * 0.5));
    }
    NSTextField::layout();
}

// A held hot key shows its formatted text and locks the field against editing and selection. A
// cleared one shows empty and editable. In both cases the selection collapses and the window gives
// up its first responder.
void HotkeyField::updateDisplay() {
    const bool holds = holdsHotKey();
    if (deleteHotKeyButton_) deleteHotKeyButton_->setHidden(!holds);
    setStringValue(holds ? HotkeyFormatter::string(keyCode_, modifier_) : "");
    setEditable(!holds);
    setSelectable(!holds);
    if (NSTextView* editor = currentEditor()) editor->setSelectedRange(NSRange{0, 0});
    if (NSWindow* inWindow = window()) inWindow->makeFirstResponder(nullptr);
}

void HotkeyField::setRecording(bool recording) {
    // Any old monitor is removed first, so at most one is installed at a time.
    if (globalEventMonitor_) {
        NSEvent::removeMonitor(globalEventMonitor_);
        globalEventMonitor_.reset();
    }
    if (!recording) {
        updateDisplay();
        return;
    }
    // Recording starts from no hot key with an empty field and the delete button hidden.
    setKeyCode(-1);
    setModifier(-1);
    setStringValue("");
    if (deleteHotKeyButton_) deleteHotKeyButton_->setHidden(true);
    std::weak_ptr<HotkeyField> weak = std::static_pointer_cast<HotkeyField>(shared_from_this());
    // Returning nullptr swallows each keyDown, keyUp and flagsChanged event, so none reaches the
    // window while recording.
    globalEventMonitor_ = NSEvent::addLocalMonitorForEvents(
        NSEvent::EventTypeMask::keyDown | NSEvent::EventTypeMask::keyUp | NSEvent::EventTypeMask::flagsChanged,
        [weak](const std::shared_ptr<NSEvent>& event) -> std::shared_ptr<NSEvent> {
            if (auto field = weak.lock(); field && event) field->handle(*event);
            return nullptr;
        });
}

void HotkeyField::handle(NSEvent& event) {
    const Flags flags = event.modifierFlags();
    const bool anyModifier = flags.contains(Flags::shift) || flags.contains(Flags::control) ||
                             flags.contains(Flags::option) || flags.contains(Flags::command) ||
                             flags.contains(Flags::function);
    const bool keyDown = event.type() == NSEvent::EventType::keyDown;
    // Escape always stops recording. So does any keyUp or flags change with no modifier held,
    // which is the release of a plain key or of the last modifier.
    if ((!anyModifier && !keyDown) || event.keyCode() == kEscapeKeyCode) {
        setRecording(false);
        return;
    }
    if (keyDown) {
        long mask = carbonModifiers(flags);
        // A key pressed alone without fn is ignored and recording continues. With fn alone, the
        // mask stored is 0.
        if (mask != 0 || flags.contains(Flags::function)) {
            setModifier(mask);
            setKeyCode(event.keyCode());
            callChangeHandler();
        }
    }
    // The text is refreshed from the stored key code and mask after every event that reaches this
    // line.
    setStringValue(HotkeyFormatter::string(keyCode_, modifier_));
}

// Deleting resets both values to -1, which makes the field editable again, then reports the
// change.
void HotkeyField::deleteHotkeyClicked(NSButton*) {
    setModifier(-1);
    setKeyCode(-1);
    updateDisplay();
    callChangeHandler();
}

void HotkeyField::callChangeHandler() {
    // The handler may replace itself.
    if (auto handler = hotkeyChangeHandler_) handler(*this);
}

bool HotkeyField::becomeFirstResponder() {
    // A field that holds a hot key is not editable and refuses focus.
    if (!isEditable()) return false;
    setRecording(true);
    return NSTextField::becomeFirstResponder();
}

void HotkeyField::textDidBeginEditing(NSTextView& textView) {
    // Recording starts here only if becomeFirstResponder() has not already started it.
    if (!globalEventMonitor_) setRecording(true);
    NSTextField::textDidBeginEditing(textView);
}

void HotkeyField::textDidEndEditing(NSTextView& textView, NSTextMovement movement) {
    // The refresh below gives up the focus, which ends the editing again
    // from inside this call; the outer call finishes it.
    if (endingEditing_) return;
    // The guard stops the nested call that the first-responder change inside setRecording(false)
    // triggers.
    endingEditing_ = true;
    setRecording(false);
    NSTextField::textDidEndEditing(textView, movement);
    endingEditing_ = false;
}

FormHotKeyInput::FormHotKeyInput() : textInput_(HotkeyField::make()) {}

// The handler holds the element weakly, so the field the element owns does not keep it alive.
void FormHotKeyInput::setup() {
    std::weak_ptr<FormHotKeyInput> weak = weakSelf<FormHotKeyInput>();
    textInput_->setHotkeyChangeHandler([weak](HotkeyField&) {
        if (auto self = weak.lock()) self->reportUserChange();
    });
}

void FormHotKeyInput::setPlaceholderString(std::string placeholder) {
    placeholderString_ = std::move(placeholder);
    textInput_->setPlaceholderString(placeholderString_);
}

void FormHotKeyInput::setEnabled(bool enabled) {
    FormBase::setEnabled(enabled);
    textInput_->setEnabled(enabled);
}
