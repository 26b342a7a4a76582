#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <string>

#include "NSPasteboard.h"
#include "X11Connection.h"

// The X session's CLIPBOARD selection as the general pasteboard. Copying
// owns the selection and answers other programs' requests for TARGETS and
// UTF8_STRING; reading asks the owner to convert the selection to
// UTF8_STRING and waits a bounded time for the answer.
//
// It has an X connection of its own: while a read waits (inside a key
// press, on the main thread) only the clipboard's own events are read, so
// no other event is handled out of turn. That connection is watched by the
// main run loop between reads.
//
// Owned by std::shared_ptr; its listener holds it weakly. The destructor
// destroys its window (which ends its ownership) and closes its
// connection. Main thread only.
class X11ClipboardPasteboard : public NSPasteboardBackend,
                               public std::enable_shared_from_this<X11ClipboardPasteboard> {
public:
    // How long a read waits for another program's answer.
    static constexpr double readTimeoutSeconds = 1.0;

    // Connects to `displayName` ($DISPLAY when empty); absent, with the
    // reason in `error`, when that fails.
    static std::shared_ptr<X11ClipboardPasteboard> attach(const std::string& displayName = "",
                                                          std::string* error = nullptr);
    ~X11ClipboardPasteboard() override;

    void clearContents() override;
    bool setString(const std::string& string) override;
    std::optional<std::string> string() override;

    // The window that owns the selection while this program's text is on it.
    xcb_window_t window() const { return window_; }

private:
    explicit X11ClipboardPasteboard(std::shared_ptr<X11Connection> connection);
    void handle(const xcb_generic_event_t& event);
    void answer(const xcb_selection_request_event_t& request);
    std::optional<std::string> readProperty();

    std::shared_ptr<X11Connection> connection_;
    X11Connection::ListenerToken listener_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE;
    xcb_atom_t targets_ = XCB_ATOM_NONE;
    xcb_atom_t utf8String_ = XCB_ATOM_NONE;
    xcb_atom_t incr_ = XCB_ATOM_NONE;
    xcb_atom_t property_ = XCB_ATOM_NONE;
    // The text while this program owns the selection.
    std::optional<std::string> owned_;
    xcb_timestamp_t ownedSince_ = XCB_CURRENT_TIME;
};

// The system's pasteboard: the X CLIPBOARD when `hasDisplay` and the
// display answers, else a simulation. `label` gets the start-line text.
std::shared_ptr<NSPasteboardBackend> makeSystemPasteboardBackend(bool hasDisplay, std::string* label = nullptr);
