/*
 * Makes the X CLIPBOARD selection act as a pasteboard backend, using one small window of its own
 * as both selection owner and requestor. Copying claims ownership and keeps the text in memory.
 * While it is owned, other programs' SelectionRequest events are answered from that copy through
 * handle and answer. Pasting asks the current owner for UTF8_STRING and waits up to
 * readTimeoutSeconds for its SelectionNotify. While waiting it still dispatches every other event,
 * then reads the property on its window. A SelectionClear drops the local copy, so the next read
 * asks the new owner.
 */
#include "X11ClipboardPasteboard.h"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <vector>

#include "JSON.h"

namespace {

// A request's fixed part, which the largest property must leave room for.
constexpr std::uint32_t kChangePropertyHeader = 24;

}  // namespace

std::shared_ptr<X11ClipboardPasteboard> X11ClipboardPasteboard::attach(const std::string& displayName,
                                                                       std::string* error) {
    auto connection = X11Connection::connect(displayName, error);
    if (!connection) return nullptr;
    std::shared_ptr<X11ClipboardPasteboard> pasteboard(new X11ClipboardPasteboard(connection));
    xcb_connection_t* c = connection->get();
    pasteboard->window_ = xcb_generate_id(c);
    const std::uint32_t values[] = {1};
    // An input-only 1x1 window that is not mapped here. It exists only to own the selection and to
    // receive converted text.
    xcb_create_window(c, 0, pasteboard->window_, connection->root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
    pasteboard->clipboard_ = connection->atom("CLIPBOARD");
    pasteboard->targets_ = connection->atom("TARGETS");
    pasteboard->utf8String_ = connection->atom("UTF8_STRING");
    pasteboard->incr_ = connection->atom("INCR");
    pasteboard->property_ = connection->atom("CADENSOR_CLIPBOARD");
    // The listener holds the pasteboard weakly, so an event that arrives after the last shared_ptr
    // is gone is dropped instead of reaching a destroyed object.
    std::weak_ptr<X11ClipboardPasteboard> weak = pasteboard;
    pasteboard->listener_ = connection->addListener([weak](const xcb_generic_event_t& event) {
        if (auto self = weak.lock()) self->handle(event);
    });
    connection->flush();
    return pasteboard;
}

X11ClipboardPasteboard::X11ClipboardPasteboard(std::shared_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {}

X11ClipboardPasteboard::~X11ClipboardPasteboard() {
    // The listener is dropped first, so no event is handled while the window is being destroyed.
    listener_.reset();
    // The selection's owner going away ends the ownership.
    xcb_destroy_window(connection_->get(), window_);
    connection_->flush();
}

void X11ClipboardPasteboard::clearContents() {
    // Only a selection this object holds is given up; another program's clipboard is left as it
    // is.
    if (!owned_) return;
    owned_.reset();
    xcb_set_selection_owner(connection_->get(), XCB_NONE, clipboard_, XCB_CURRENT_TIME);
    connection_->flush();
}

bool X11ClipboardPasteboard::setString(const std::string& string) {
    xcb_connection_t* c = connection_->get();
    // Claiming ownership can fail without an error, for example when another client claims it at
    // the same time. Reading the owner back in a round trip confirms the claim, and owned_ is set
    // only once it is confirmed.
    xcb_set_selection_owner(c, window_, clipboard_, XCB_CURRENT_TIME);
    auto owner = connection_->took(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard_), nullptr));
    if (!owner || owner->owner != window_) {
        owned_.reset();
        return false;
    }
    owned_ = string;
    return true;
}

std::optional<std::string> X11ClipboardPasteboard::string() {
    // This program's own text is served from memory, with no round trip.
    if (owned_) return owned_;
    xcb_connection_t* c = connection_->get();
    // The property is cleared before the request, so text left from an earlier read cannot be
    // taken as this answer.
    xcb_delete_property(c, window_, property_);
    xcb_convert_selection(c, window_, clipboard_, utf8String_, property_, XCB_CURRENT_TIME);
    connection_->flush();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(readTimeoutSeconds);
    std::optional<xcb_selection_notify_event_t> answer;
    while (!answer && !xcb_connection_has_error(c)) {
        // Queued events are drained first. Any event that is not this answer goes through handle,
        // so requests from other programs (including a SelectionClear) are still served while the
        // read waits.
        while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
            X11Reply<xcb_generic_event_t> event(raw);
            const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(*event);
            if (x11EventType(*event) == XCB_SELECTION_NOTIFY && notify.requestor == window_ &&
                notify.selection == clipboard_) {
                answer = notify;
                break;
            }
            handle(*event);
        }
        if (answer) break;
        // The remaining time is truncated to whole milliseconds; zero or less ends the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // Adding 1 makes poll reach past the deadline: 2.6 ms left truncates to 2, so poll waits 3
        // ms and the next pass leaves the loop instead of spinning.
        pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&descriptor, 1, int(left.count()) + 1);
    }
    // Reached on timeout or when the connection has an error.
    if (!answer) {
        std::fprintf(stderr, "Cadensor: the clipboard's owner did not answer\n");
        return std::nullopt;
    }
    // No owner, or one that cannot give text.
    if (answer->property == XCB_NONE) return std::nullopt;
    return readProperty();
}

std::optional<std::string> X11ClipboardPasteboard::readProperty() {
    xcb_connection_t* c = connection_->get();
    // The maximum request length in 4-byte units, which is the same unit that get_property's
    // length uses, so a reply can carry up to that many words.
    const std::uint32_t longs = xcb_get_maximum_request_length(c);
    // Offset 0, any type. The delete flag makes the server remove the property once it has been
    // read in full.
    auto reply = connection_->took(
        xcb_get_property_reply(c, xcb_get_property(c, 1, window_, property_, XCB_ATOM_ANY, 0, longs), nullptr));
    if (!reply) return std::nullopt;
    // An INCR reply means the owner would send the text in pieces. The property is deleted and
    // nothing is returned.
    if (reply->type == incr_) {
        // Text in pieces (larger than a request): not taken.
        std::fprintf(stderr, "Cadensor: the clipboard's text is too large to paste\n");
        xcb_delete_property(c, window_, property_);
        connection_->flush();
        return std::nullopt;
    }
    // Only 8-bit UTF8_STRING data is accepted; any other type or format yields no text.
    if (reply->format != 8 || reply->type != utf8String_) return std::nullopt;
    // With format 8 the value length is a byte count, so the string takes exactly the bytes that
    // were sent.
    std::string text(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     std::size_t(xcb_get_property_value_length(reply.get())));
    // Another program's bytes: only valid UTF-8 goes on.
    return sanitizedUTF8(text);
}

void X11ClipboardPasteboard::handle(const xcb_generic_event_t& event) {
    switch (x11EventType(event)) {
        case XCB_SELECTION_REQUEST:
            answer(reinterpret_cast<const xcb_selection_request_event_t&>(event));
            return;
        case XCB_SELECTION_CLEAR: {
            const auto& clear = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
            // The clear counts only for this window and CLIPBOARD. After it, string() asks the new
            // owner.
            if (clear.owner == window_ && clear.selection == clipboard_) owned_.reset();
            return;
        }
        default:
            return;
    }
}

// A SelectionNotify is always sent. If its property is still XCB_NONE, the requestor reads that as
// a refusal, so unknown targets and text that is too large are refused that way.
void X11ClipboardPasteboard::answer(const xcb_selection_request_event_t& request) {
    xcb_connection_t* c = connection_->get();
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = XCB_NONE;
    // Clients before ICCCM 2 name no property: the target stands for it.
    const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
    // Requests are answered only while this program's text is held, and only for its own window
    // and CLIPBOARD.
    if (owned_ && request.owner == window_ && request.selection == clipboard_) {
        if (request.target == targets_) {
            // TARGETS is answered with two 32-bit atoms of type ATOM.
            const xcb_atom_t offered[] = {targets_, utf8String_};
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, 2, offered);
            notify.property = property;
        } else if (request.target == utf8String_) {
            // One request at most; larger text would need the INCR protocol.
            const std::uint64_t limit = std::uint64_t(xcb_get_maximum_request_length(c)) * 4 - kChangePropertyHeader;
            if (owned_->size() <= limit) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, utf8String_, 8,
                                    std::uint32_t(owned_->size()), owned_->data());
                notify.property = property;
            }
        }
    }
    // With no propagation and an empty event mask, the event goes to the client that created the
    // requestor window.
    xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    connection_->flush();
}

// With no display, or when connecting fails, a simulation is returned. The label then carries the
// reason.
std::shared_ptr<NSPasteboardBackend> makeSystemPasteboardBackend(bool hasDisplay, std::string* label) {
    if (!hasDisplay) {
        if (label) *label = "clipboard: simulated (no display)";
        return std::make_shared<SimulatedPasteboard>();
    }
    std::string error;
    // An empty display name lets the connection use $DISPLAY.
    if (auto clipboard = X11ClipboardPasteboard::attach("", &error)) {
        if (label) *label = "clipboard: X11 CLIPBOARD";
        return clipboard;
    }
    if (label) *label = "clipboard: simulated (" + error + ")";
    return std::make_shared<SimulatedPasteboard>();
}
