#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

// Keeps the keys typed right after a click behind the click.
//
// A window manager that focuses or raises a window on a click (openbox
// does, as most do) takes the press in a synchronous grab and hands it on
// to the window only once it is done, while the keyboard goes on: keys
// typed at once after the click reach the program before the click, and go
// to the control and the part of it that had the focus before. The server
// tells in each key event's state which pointer buttons are down. A key
// that shows a button down whose press has not reached the program waits,
// with the keys after it, until that press has been sent (the keys follow
// it), until a key shows the button up again, until another button's press
// comes (the pointer's events come in order, so the press waited for went
// elsewhere; the keys go before it), or maximumWait at most (on the main
// loop's uptime clock), for a press that never comes: one the window
// manager kept (its title bar), one in another program's window. Such a
// button then counts as down until a key shows it up, so typing while it
// is held waits once only.
//
// Owned by the presenter that reads the events; its one timer is cancelled
// when it goes, and what still waits then is dropped, also when a send
// ends it. Main thread only.
class X11InputOrder {
public:
    using Send = std::function<void()>;

    static constexpr double maximumWait = 0.5;

    X11InputOrder() = default;
    ~X11InputOrder();
    X11InputOrder(const X11InputOrder&) = delete;
    X11InputOrder& operator=(const X11InputOrder&) = delete;

    // A key event (a modifier's too) whose core state was `state`: `send`
    // runs now, or after the press it waits for.
    void key(std::uint16_t state, Send send);
    // A press or release of pointer button `button`: `send` (which may be
    // empty, for a button the program takes no event of) runs now, and the
    // keys that waited for this press after it. Keys that waited for a
    // button whose release comes, or for another button when this one's
    // press comes, go before it.
    void button(std::uint8_t button, bool down, const Send& send);
    // Sends the keys that wait, in order: the focus is leaving, and what
    // was typed before belongs where the focus was.
    void flush();
    bool isWaiting() const { return !waiting_.empty(); }

private:
    // Sends the keys that wait, in order; false when one of them ended
    // this order.
    bool sendWaiting();
    void stopWaiting();

    // Buttons (as state mask bits) whose press reached the program, or that
    // keys waited for in vain; a key showing one up clears it.
    std::uint16_t down_ = 0;
    // The buttons the waiting keys showed down without their press.
    std::uint16_t awaited_ = 0;
    std::deque<Send> waiting_;
    std::function<void()> cancelTimer_;
    // Gone with the order: a send may end it, and nothing of it is touched
    // after one that did.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};
