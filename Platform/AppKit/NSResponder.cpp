/*
 * Gives every responder default event handling that forwards up the chain, and turns key events
 * into commands or text. interpretKeyEvents asks commandForKeyEvent for a selector; it runs that
 * selector through doCommand, or inserts the characters when the selector is empty. tryToPerform
 * walks this responder and its successors until one performs the command, and stops if a responder
 * repeats.
 */
#include "NSResponder.h"

#include <unordered_set>

#include "NSEvent.h"

NSResponder* NSResponder::nextResponder() const {
    // The link is weak: an unset or expired successor gives null, which ends the chain.
    return nextResponder_.lock().get();
}

// Each generated handler passes the event to the next responder; at the end of the chain it is
// dropped.
#define FORWARD(method)                                               \
    void NSResponder::method(NSEvent& event) {                        \
        if (NSResponder* next = nextResponder()) next->method(event); \
    }
FORWARD(mouseDown)
FORWARD(mouseUp)
FORWARD(mouseDragged)
FORWARD(mouseMoved)
FORWARD(mouseEntered)
FORWARD(mouseExited)
FORWARD(rightMouseDown)
FORWARD(rightMouseUp)
FORWARD(keyDown)
FORWARD(keyUp)
FORWARD(flagsChanged)
FORWARD(scrollWheel)
#undef FORWARD

bool NSResponder::performKeyEquivalent(NSEvent& event) {
    (void)event;
    return false;
}

Selector NSResponder::commandForKeyEvent(const NSEvent& event) {
    // Prefers the unmodified characters, then the typed ones, then empty.
    const std::string chars = event.charactersIgnoringModifiers().value_or(event.characters().value_or(""));
    const auto flags = event.modifierFlags();
    const bool shift = flags.contains(NSEvent::ModifierFlags::shift);
    // Copy, cut and paste take Command as on the platform and Control as
    // on Linux desktops.
    if (flags.contains(NSEvent::ModifierFlags::command) || flags.contains(NSEvent::ModifierFlags::control)) {
        if (chars == "c" || chars == "C") return "copy:";
        if (chars == "x" || chars == "X") return "cut:";
        if (chars == "v" || chars == "V") return "paste:";
    }
    if (flags.contains(NSEvent::ModifierFlags::command)) {
        // Any other Command key maps to a command that does nothing and inserts nothing. Only
        // Command-A selects all; Control-A goes on to the checks below.
        return chars == "a" || chars == "A" ? "selectAll:" : "noop:";
    }
    // Return, keypad Enter and a line feed all mean a new line, even with Control held.
    if (chars == NSEventKey::carriageReturn || chars == NSEventKey::enter || chars == "\n") return "insertNewline:";
    if (chars == NSEventKey::tab) return shift ? "insertBacktab:" : "insertTab:";
    if (chars == NSEventKey::backTab) return "insertBacktab:";
    if (chars == NSEventKey::escape) return "cancelOperation:";
    if (chars == NSEventKey::deleteBackward || chars == "\b") return "deleteBackward:";
    if (chars == NSEventKey::deleteForward) return "deleteForward:";
    if (chars == NSEventKey::upArrow) return "moveUp:";
    if (chars == NSEventKey::downArrow) return "moveDown:";
    if (chars == NSEventKey::leftArrow) return "moveLeft:";
    if (chars == NSEventKey::rightArrow) return "moveRight:";
    // Control with any key not matched above inserts nothing.
    if (flags.contains(NSEvent::ModifierFlags::control)) return "noop:";
    if (chars.empty()) return "noop:";
    // Other control characters and the private-use function keys insert nothing.
    const auto first = static_cast<unsigned char>(chars[0]);
    // C0 control characters and DEL.
    if (first < 0x20 || first == 0x7f) return "noop:";
    // A UTF-8 lead byte 0xEF followed by a second byte 0x9C–0x9F encodes U+F700–U+F7FF.
    if (chars.size() >= 3 && first == 0xEF && static_cast<unsigned char>(chars[1]) >= 0x9C &&
        static_cast<unsigned char>(chars[1]) <= 0x9F) {
        return "noop:";
    }
    // Empty means the characters are to be inserted as text.
    return {};
}

void NSResponder::interpretKeyEvents(const std::vector<NSEvent*>& events) {
    for (NSEvent* event : events) {
        // Null entries and non-key-down events are skipped.
        if (!event || event->type() != NSEvent::EventType::keyDown) continue;
        const Selector command = commandForKeyEvent(*event);
        if (!command.empty()) {
            doCommand(command);
        } else if (event->characters() && !event->characters()->empty()) {
            insertText(*event->characters());
        }
    }
}

void NSResponder::insertText(std::string_view text) {
    if (NSResponder* next = nextResponder()) next->insertText(text);
}

void NSResponder::doCommand(const Selector& selector) {
    // The result is dropped, so a command that no responder performs is silently ignored.
    tryToPerform(selector);
}

bool NSResponder::performCommand(const Selector& selector) {
    (void)selector;
    return false;
}

bool NSResponder::tryToPerform(const Selector& selector) {
    // Guards against cycles. Example: with A → B → A, the walk stops after B and returns false.
    std::unordered_set<const NSResponder*> visited;
    for (NSResponder* responder = this; responder && visited.insert(responder).second;
         responder = responder->nextResponder()) {
        if (responder->performCommand(selector)) return true;
    }
    return false;
}
