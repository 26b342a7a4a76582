#include "X11InputOrder.h"

#include <memory>
#include <utility>

#include "RunLoop.h"

namespace {

// The state bits of buttons 1 to 5 (XCB_BUTTON_MASK_1 to XCB_BUTTON_MASK_5).
constexpr std::uint16_t kButtonMasks = 0x1f00;

std::uint16_t maskOf(std::uint8_t button) {
    return button >= 1 && button <= 5 ? std::uint16_t(0x100u << (button - 1)) : 0;
}

}  // namespace

X11InputOrder::~X11InputOrder() {
    if (cancelTimer_) cancelTimer_();
}

void X11InputOrder::key(std::uint16_t state, Send send) {
    const std::uint16_t buttons = state & kButtonMasks;
    if (!waiting_.empty()) {
        if ((buttons & awaited_) == awaited_) {
            waiting_.push_back(std::move(send));
            return;
        }
        // A button waited for is up again: its press went elsewhere.
        if (!sendWaiting()) return;
    }
    down_ &= buttons;
    const std::uint16_t unseen = buttons & ~down_;
    if (!unseen) {
        if (send) send();
        return;
    }
    awaited_ = unseen;
    waiting_.push_back(std::move(send));
    RunLoop& loop = RunLoop::main();
    cancelTimer_ = loop.canceller(loop.postAfter(maximumWait, [this] {
        cancelTimer_ = nullptr;
        // Held where the program does not see it: the keys typed while it
        // stays down need not wait again.
        down_ |= awaited_;
        sendWaiting();
    }));
}

void X11InputOrder::button(std::uint8_t button, bool down, const Send& send) {
    const std::uint16_t mask = maskOf(button);
    const std::weak_ptr<int> alive = lifetime_;
    if (down) {
        const bool awaited = mask & awaited_;
        if (!waiting_.empty() && !awaited) {
            // The pointer's events come in order: the press waited for went
            // elsewhere, and the keys came before this one.
            down_ |= awaited_;
            if (!sendWaiting()) return;
        }
        down_ |= mask;
        if (send) send();
        if (awaited && !alive.expired()) sendWaiting();
        return;
    }
    if ((mask & awaited_) && !sendWaiting()) return;
    down_ &= std::uint16_t(~mask);
    if (send) send();
}

void X11InputOrder::flush() {
    sendWaiting();
}

bool X11InputOrder::sendWaiting() {
    stopWaiting();
    std::deque<Send> sending;
    sending.swap(waiting_);
    const std::weak_ptr<int> alive = lifetime_;
    for (const auto& send : sending) {
        if (!send) continue;
        send();
        if (alive.expired()) return false;
    }
    return true;
}

void X11InputOrder::stopWaiting() {
    awaited_ = 0;
    if (!cancelTimer_) return;
    cancelTimer_();
    cancelTimer_ = nullptr;
}
