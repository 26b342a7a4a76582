/*
 * Owns one xcb connection and feeds its events from the main run loop to registered listeners.
 * connect picks the screen and starts watching the descriptor; dispatchEvents drains what xcb has,
 * hands each event to a snapshot of the listeners, then runs read handlers and flushes. Every call
 * that may make xcb read into its own queue (took, check, flush, sync) schedules one extra drain,
 * since the descriptor will not announce those events. Atoms are cached both ways, and tokens
 * remove their entries by id.
 */
#include "X11Connection.h"

#include "XcbXkb.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Events handed out per turn of the loop; a client that floods the
// connection must not keep the loop from its other work.
constexpr int kMaxEventsPerTurn = 512;

std::string connectionErrorText(int code) {
    switch (code) {
        case XCB_CONN_ERROR:
            return "cannot connect to the display";
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
            return "an extension is not supported";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return "out of memory";
        case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
            return "request too long";
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "cannot parse the display name";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return "no such screen on the display";
        default:
            return "connection error " + std::to_string(code);
    }
}

// Why an established connection ended: a socket that failed or a server
// that went away lost it; it did not fail to connect.
std::string connectionEndText(int code) {
    // XCB_CONN_ERROR here means a socket or server failure after connecting, not a failed connect.
    if (code == XCB_CONN_ERROR) return "the connection to the X display was lost";
    return "the X display connection ended (" + connectionErrorText(code) + ")";
}

}  // namespace

std::shared_ptr<X11Connection> X11Connection::connect(const std::string& displayName, std::string* error) {
    // Checked up front for a clearer reason; with an empty name xcb_connect reads DISPLAY itself.
    if (displayName.empty()) {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            if (error) *error = "DISPLAY is not set";
            return nullptr;
        }
    }
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    if (int code = xcb_connection_has_error(connection)) {
        if (error) *error = connectionErrorText(code);
        // xcb_connect returns a connection object even on failure, and it still has to be freed.
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Walks to the screen number the display name asked for; running out of screens before it
    // means the number is invalid.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) {
        if (error) *error = connectionErrorText(XCB_CONN_CLOSED_INVALID_SCREEN);
        xcb_disconnect(connection);
        return nullptr;
    }
    // Made with new because the constructor is private; start comes after ownership, since
    // weak_from_this needs it.
    std::shared_ptr<X11Connection> x11(new X11Connection(connection, screens.data));
    x11->start();
    return x11;
}

X11Connection::X11Connection(xcb_connection_t* connection, const xcb_screen_t* screen)
    : connection_(connection), screen_(screen) {}

void X11Connection::start() {
    loop_ = &RunLoop::main();
    std::weak_ptr<X11Connection> weak = weak_from_this();
    // The readable callback holds the connection weakly, so the loop source does not keep it
    // alive.
    source_ = loop_->addReadable(xcb_get_file_descriptor(connection_), [weak] {
        if (auto self = weak.lock()) self->dispatchEvents();
    });
}

X11Connection::~X11Connection() {
    if (source_) loop_->removeReadable(*source_);
    xcb_disconnect(connection_);
}

bool X11Connection::isConnected() const {
    return xcb_connection_has_error(connection_) == 0;
}

xcb_atom_t X11Connection::atom(const std::string& name) {
    auto found = atoms_.find(name);
    if (found != atoms_.end()) return found->second;
    // only_if_exists is 0, so the server creates the atom if it has no such name yet.
    auto reply = took(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::uint16_t(name.size()), name.data()), nullptr));
    if (!reply) return XCB_ATOM_NONE;
    atoms_[name] = reply->atom;
    // Both maps are filled, so atomName of an interned atom needs no round trip.
    atomNames_[reply->atom] = name;
    return reply->atom;
}

std::string X11Connection::atomName(xcb_atom_t atom) {
    if (atom == XCB_ATOM_NONE) return {};
    auto found = atomNames_.find(atom);
    if (found != atomNames_.end()) return found->second;
    auto reply = took(xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr));
    if (!reply) return {};
    std::string name(xcb_get_atom_name_name(reply.get()), std::size_t(xcb_get_atom_name_name_length(reply.get())));
    atomNames_[atom] = name;
    // emplace leaves an existing name-to-atom entry untouched.
    atoms_.emplace(name, atom);
    return name;
}

bool X11Connection::useDetectableAutoRepeat() {
    if (detectableAutoRepeat_) return *detectableAutoRepeat_;
    auto flags = took(xcb_xkb_per_client_flags_reply(
        connection_,
        xcb_xkb_per_client_flags(connection_, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
        nullptr));
    // A refusal or missing reply is cached as false too, so the server is asked only once.
    detectableAutoRepeat_ = flags && (flags->value & XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT);
    return *detectableAutoRepeat_;
}

void X11Connection::addRootEventMask(std::uint32_t mask) {
    // Bits already selected send nothing; otherwise the whole accumulated mask is sent, since the
    // attribute replaces the earlier selection.
    if ((rootEventMask_ | mask) == rootEventMask_) return;
    rootEventMask_ |= mask;
    xcb_change_window_attributes(connection_, root(), XCB_CW_EVENT_MASK, &rootEventMask_);
    flush();
}

X11Connection::ListenerToken X11Connection::addListener(Listener listener) {
    // Listeners and read handlers share one id counter, so removeListener can erase from both
    // lists by id.
    std::uint64_t id = nextListenerID_++;
    listeners_.push_back(Entry{id, std::make_shared<Listener>(std::move(listener))});
    return std::make_shared<Subscription>(weak_from_this(), id);
}

X11Connection::ListenerToken X11Connection::addReadHandler(std::function<void()> handler) {
    std::uint64_t id = nextListenerID_++;
    readHandlers_.push_back(ReadHandler{id, std::make_shared<std::function<void()>>(std::move(handler))});
    return std::make_shared<Subscription>(weak_from_this(), id);
}

void X11Connection::removeListener(std::uint64_t id) {
    std::erase_if(listeners_, [id](const Entry& entry) { return entry.id == id; });
    std::erase_if(readHandlers_, [id](const ReadHandler& entry) { return entry.id == id; });
}

X11Error X11Connection::check(xcb_void_cookie_t cookie) {
    X11Error error(xcb_request_check(connection_, cookie));
    scheduleDrain();
    return error;
}

void X11Connection::flush() {
    xcb_flush(connection_);
    scheduleDrain();
}

void X11Connection::sync() {
    // GetInputFocus serves as the round trip; its reply is only freed.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    scheduleDrain();
}

void X11Connection::scheduleDrain() {
    // At most one drain is posted at a time; dispatchEvents clears the flag when it starts.
    if (drainScheduled_) return;
    drainScheduled_ = true;
    std::weak_ptr<X11Connection> weak = weak_from_this();
    loop_->post([weak] {
        if (auto self = weak.lock()) self->dispatchEvents();
    });
}

void X11Connection::dispatch(const xcb_generic_event_t& event) {
    // Copied: a listener may add or remove listeners while the event is
    // handed round.
    std::vector<std::weak_ptr<Listener>> listeners;
    // Listeners added during this round are not in the snapshot and get events from the next one.
    for (const auto& entry : listeners_) listeners.push_back(entry.listener);
    for (const auto& weakListener : listeners) {
        // A listener removed by an earlier one in this round is skipped.
        auto listener = weakListener.lock();
        if (!listener) continue;
        bool stillListening = std::any_of(listeners_.begin(), listeners_.end(),
                                          [&](const Entry& entry) { return entry.listener == listener; });
        if (stillListening) (*listener)(event);
    }
}

void X11Connection::callReadHandlers() {
    std::vector<std::weak_ptr<std::function<void()>>> handlers;
    for (const auto& entry : readHandlers_) handlers.push_back(entry.handler);
    for (const auto& weakHandler : handlers) {
        if (auto handler = weakHandler.lock()) (*handler)();
    }
}

void X11Connection::dispatchEvents() {
    // Cleared first, so a scheduleDrain from a listener posts a fresh drain.
    drainScheduled_ = false;
    // A listener may end this connection's last other owner.
    auto self = shared_from_this();
    int handed = 0;
    for (;;) {
        // xcb_poll_for_event reads the socket; at most kMaxEventsPerTurn events are handed out per
        // call, counting the queued ones below.
        while (handed < kMaxEventsPerTurn) {
            X11Reply<xcb_generic_event_t> event(xcb_poll_for_event(connection_));
            if (!event) break;
            dispatch(*event);
            ++handed;
        }
        // Taking replies and sending what the listeners asked for may read
        // events that the descriptor will not announce again.
        callReadHandlers();
        xcb_flush(connection_);
        // Read handlers and the flush still run when the cap is hit, so replies are taken every
        // turn.
        if (handed >= kMaxEventsPerTurn) {
            // The rest on a coming turn, after the loop's other work.
            scheduleDrain();
            break;
        }
        // Queued events are ones xcb already read during the handlers or the flush; one is
        // dispatched and the loop starts again, reading the socket afresh.
        X11Reply<xcb_generic_event_t> queued(xcb_poll_for_queued_event(connection_));
        if (!queued) break;
        dispatch(*queued);
        ++handed;
    }
    if (int code = xcb_connection_has_error(connection_)) {
        // Nothing more will come; stop watching a descriptor that stays
        // readable.
        if (source_) loop_->removeReadable(*source_);
        source_.reset();
        // The end is reported once, though later drains may see the error again.
        if (!saidGone_) {
            saidGone_ = true;
            std::fprintf(stderr, "Cadensor: %s\n", connectionEndText(code).c_str());
        }
        return;
    }
}
