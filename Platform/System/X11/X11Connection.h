#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RunLoop.h"

// A reply or error that xcb allocated, freed when it goes.
struct X11Free {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using X11Reply = std::unique_ptr<T, X11Free>;
using X11Error = std::unique_ptr<xcb_generic_error_t, X11Free>;

// One connection to an X server, read on the main run loop: the default
// screen's root window, atoms by name, and every event handed to each
// listener in registration order. The running applications, hot keys and
// displays share the process's one connection.
//
// Owned by std::shared_ptr; listeners end with their tokens, so a
// destroyed backend is never called. The destructor removes the loop
// source and closes the connection. Main thread only.
class X11Connection : public std::enable_shared_from_this<X11Connection> {
public:
    using Listener = std::function<void(const xcb_generic_event_t& event)>;
    class Subscription;
    using ListenerToken = std::shared_ptr<Subscription>;

    // Connects to `displayName` ($DISPLAY when empty) and starts reading on
    // the main loop. Absent, with the reason in `error`, when there is no
    // display or the server refuses.
    static std::shared_ptr<X11Connection> connect(const std::string& displayName = "", std::string* error = nullptr);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    const xcb_screen_t& screen() const { return *screen_; }
    xcb_window_t root() const { return screen_->root; }
    // False once the server has gone or closed the connection.
    bool isConnected() const;

    // The atom of `name`, interned once and remembered; XCB_ATOM_NONE when
    // the server does not answer.
    xcb_atom_t atom(const std::string& name);
    // The name of `atom`, remembered; empty when the server knows none.
    std::string atomName(xcb_atom_t atom);

    // Asks that a held key repeat as presses without releases in between,
    // so repeats can be told from new presses (an XKB flag of the client,
    // shared by every backend on this connection). True when the server
    // agreed; asked once.
    bool useDetectableAutoRepeat();

    // Adds `mask` to the events this connection selects on the root
    // window. Selections are per client, so every backend on this
    // connection adds to them here instead of replacing them.
    void addRootEventMask(std::uint32_t mask);

    // Every event from now on, errors of unchecked requests included
    // (response type 0). Ends when the token goes.
    [[nodiscard]] ListenerToken addListener(Listener listener);
    // Called after each reading of the connection on the loop, so replies
    // asked for without waiting can be taken as they come
    // (xcb_poll_for_reply). Ends when the token goes.
    [[nodiscard]] ListenerToken addReadHandler(std::function<void()> handler);

    // Takes a reply that was waited for. While waiting, xcb may have read
    // events into its own queue that the descriptor will not announce
    // again, so they are dispatched on a coming turn of the loop.
    template <typename T>
    X11Reply<T> took(T* reply) {
        scheduleDrain();
        return X11Reply<T>(reply);
    }
    // The error of a checked request without reply (absent when it was
    // carried out); waits for it.
    X11Error check(xcb_void_cookie_t cookie);
    // Sends what is buffered. While a write waits for the server, xcb
    // reads what the server sends into its own queue, which the descriptor
    // will not announce again: those events are dispatched on a coming
    // turn of the loop.
    void flush();
    // Sends what is buffered and waits until the server has carried it out
    // (one round trip); events that came before are dispatched on a coming
    // turn of the loop.
    void sync();

    // Dispatches the events xcb holds, on a coming turn of the loop.
    void scheduleDrain();

private:
    X11Connection(xcb_connection_t* connection, const xcb_screen_t* screen);
    void start();
    void dispatchEvents();
    void removeListener(std::uint64_t id);

    struct Entry {
        std::uint64_t id;
        std::shared_ptr<Listener> listener;
    };
    struct ReadHandler {
        std::uint64_t id;
        std::shared_ptr<std::function<void()>> handler;
    };
    void dispatch(const xcb_generic_event_t& event);
    void callReadHandlers();

    xcb_connection_t* connection_;
    const xcb_screen_t* screen_;
    RunLoop* loop_ = nullptr;
    std::optional<RunLoop::SourceID> source_;
    bool drainScheduled_ = false;
    std::uint32_t rootEventMask_ = 0;
    std::optional<bool> detectableAutoRepeat_;
    bool saidGone_ = false;
    std::vector<Entry> listeners_;
    std::vector<ReadHandler> readHandlers_;
    std::uint64_t nextListenerID_ = 1;
    std::map<std::string, xcb_atom_t> atoms_;
    std::map<xcb_atom_t, std::string> atomNames_;

    friend class Subscription;
};

class X11Connection::Subscription {
public:
    Subscription(std::weak_ptr<X11Connection> connection, std::uint64_t id)
        : connection_(std::move(connection)), id_(id) {}
    ~Subscription() {
        if (auto connection = connection_.lock()) connection->removeListener(id_);
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

private:
    std::weak_ptr<X11Connection> connection_;
    std::uint64_t id_;
};

// The type of an event without the bit that marks one sent by a client.
inline std::uint8_t x11EventType(const xcb_generic_event_t& event) {
    return event.response_type & 0x7f;
}
