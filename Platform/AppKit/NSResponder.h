#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class NSEvent;

// Names of editing and movement commands ("insertNewline:", "moveUp:", ...),
// as key bindings produce them.
using Selector = std::string;

// The base of everything that takes part in event handling: views, windows.
//
// Responders are owned through std::shared_ptr (weak_from_this() gives the
// weak references that targets, delegates and key-view links need).
//
// Every event method's default hands the event to nextResponder(); the end
// of the chain drops it.
class NSResponder : public std::enable_shared_from_this<NSResponder> {
public:
    NSResponder() = default;
    virtual ~NSResponder() = default;
    NSResponder(const NSResponder&) = delete;
    NSResponder& operator=(const NSResponder&) = delete;

    // The next link of the chain. Views answer their superview (the content
    // view: its window) unless one was set explicitly.
    virtual NSResponder* nextResponder() const;
    // Held weakly; null puts back the default.
    void setNextResponder(const std::shared_ptr<NSResponder>& responder) { nextResponder_ = responder; }

    virtual bool acceptsFirstResponder() const { return false; }
    // Asked by NSWindow::makeFirstResponder; false refuses the change.
    virtual bool becomeFirstResponder() { return true; }
    virtual bool resignFirstResponder() { return true; }

    virtual void mouseDown(NSEvent& event);
    virtual void mouseUp(NSEvent& event);
    virtual void mouseDragged(NSEvent& event);
    virtual void mouseMoved(NSEvent& event);
    virtual void mouseEntered(NSEvent& event);
    virtual void mouseExited(NSEvent& event);
    virtual void rightMouseDown(NSEvent& event);
    virtual void rightMouseUp(NSEvent& event);
    virtual void keyDown(NSEvent& event);
    virtual void keyUp(NSEvent& event);
    virtual void flagsChanged(NSEvent& event);
    virtual void scrollWheel(NSEvent& event);

    // Key equivalents (buttons with a keyEquivalent, menus): true when taken.
    virtual bool performKeyEquivalent(NSEvent& event);

    // Turns key events into insertText() and doCommand() calls through the
    // standard key bindings (Return "insertNewline:", Tab "insertTab:",
    // Shift-Tab "insertBacktab:", Escape "cancelOperation:", Delete
    // "deleteBackward:", arrows "moveUp:" / "moveDown:" / "moveLeft:" /
    // "moveRight:"; Command or Control with C, X, V "copy:", "cut:",
    // "paste:"). Keys with Command or Control insert nothing.
    void interpretKeyEvents(const std::vector<NSEvent*>& events);
    // The command a key event maps to; empty for text to insert.
    static Selector commandForKeyEvent(const NSEvent& event);

    // Text typed by the user. The default passes it up the chain.
    virtual void insertText(std::string_view text);
    // Runs a command on the first responder of the chain that performs it.
    virtual void doCommand(const Selector& selector);
    // True when this responder performed the command. Nothing by default.
    virtual bool performCommand(const Selector& selector);
    // Runs the command on this responder or one further up; true when one did.
    bool tryToPerform(const Selector& selector);

private:
    std::weak_ptr<NSResponder> nextResponder_;
};
