#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RunLoop.h"
#include "X11InputOrder.h"

// The keys typed right after a click that the window manager held come
// behind that click; time is the test clock's.

namespace {

constexpr std::uint16_t button1 = 0x100, button2 = 0x200, button3 = 0x400, shiftAndLock = 0x3;

// One thing the presenter hands on, and what has been sent after it.
struct Step {
    enum class Kind { key, press, release, wait, focusMoves } kind;
    unsigned value = 0;  // the key's state or the button
    double seconds = 0;
    std::string name;  // what is sent; none for a button without event
    std::string sent;
};
Step key(std::uint16_t state, std::string name, std::string sent) {
    return {Step::Kind::key, state, 0, std::move(name), std::move(sent)};
}
Step press(unsigned button, std::string name, std::string sent) {
    return {Step::Kind::press, button, 0, std::move(name), std::move(sent)};
}
Step release(unsigned button, std::string name, std::string sent) {
    return {Step::Kind::release, button, 0, std::move(name), std::move(sent)};
}
Step wait(double seconds, std::string sent) {
    return {Step::Kind::wait, 0, seconds, "", std::move(sent)};
}
Step focusMoves(std::string sent) {
    return {Step::Kind::focusMoves, 0, 0, "", std::move(sent)};
}

struct Case {
    const char* story;
    std::vector<Step> steps;
};

// Plays the steps on a new order, each checked for what has been sent
// after it. Sending `ends` ends the presenter, and the order with it (a
// click that closes the last window); the steps stop there.
void play(const Case& c, const std::string& ends = {}) {
    SCOPED_TRACE(c.story);
    TestRunLoop loop;
    auto order = std::make_unique<X11InputOrder>();
    std::string sent;
    auto sender = [&](const std::string& name) -> X11InputOrder::Send {
        if (name.empty()) return nullptr;
        return [&sent, &order, &ends, name] {
            sent += (sent.empty() ? "" : " ") + name;
            if (name == ends) order.reset();
        };
    };
    for (std::size_t i = 0; i < c.steps.size() && order; ++i) {
        const Step& step = c.steps[i];
        switch (step.kind) {
            case Step::Kind::key:
                order->key(std::uint16_t(step.value), sender(step.name));
                break;
            case Step::Kind::press:
            case Step::Kind::release:
                order->button(std::uint8_t(step.value), step.kind == Step::Kind::press, sender(step.name));
                break;
            case Step::Kind::wait:
                loop->advance(step.seconds);
                break;
            case Step::Kind::focusMoves:
                order->flush();
                break;
        }
        EXPECT_EQ(sent, step.sent) << "after step " << i + 1;
    }
    if (ends.empty()) return;
    EXPECT_FALSE(order) << "nothing sent " << ends;
    // Nothing of the order runs later.
    loop->advance(X11InputOrder::maximumWait);
    EXPECT_EQ(sent, c.steps.back().sent);
}

TEST(X11InputOrder, KeysFollowTheClickTheyWereTypedAfter) {
    constexpr double bound = X11InputOrder::maximumWait;
    const std::vector<Case> cases = {
        {"keys while no button is down go at once", {key(0, "a", "a"), key(shiftAndLock, "B", "a B")}},
        {"keys that came before the held press go after it, before its release",
         {key(button1, "5", ""), key(button1, "2", ""), press(1, "press", "press 5 2"),
          release(1, "release", "press 5 2 release"), key(0, "x", "press 5 2 release x")}},
        {"keys while a button pressed in the window is held go at once",
         {press(1, "press", "press"), key(button1, "a", "press a"), release(1, "release", "press a release")}},
        {"a press that never comes: the keys go after the wait, and wait once only while it is held",
         {key(button1, "a", ""), wait(bound - 0.01, ""), wait(0.01, "a"), key(button1, "b", "a b"),
          key(0, "c", "a b c"), key(button1, "d", "a b c"), press(1, "press", "a b c press d")}},
        {"a key that shows the button up again sends what waited", {key(button1, "a", ""), key(0, "b", "a b")}},
        {"what waited goes where the focus was when the focus moves",
         {key(button1, "a", ""), focusMoves("a"), press(1, "press", "a press")}},
        {"the release of the button waited for comes after the keys",
         {key(button1, "a", ""), release(1, "release", "a release")}},
        {"a press of another button comes after the keys typed before it, and they wait once only",
         {key(button1, "a", ""), press(3, "right", "a right"), key(button1 | button3, "b", "a right b"),
          release(3, "right up", "a right b right up")}},
        {"a press the window takes no event of still ends the wait", {key(button2, "a", ""), press(2, "", "a")}},
    };
    for (const auto& c : cases) play(c);
}

// A send may end the presenter that reads the events, and the order with
// it: that send is the last thing the order does, and what waited is
// dropped as when it goes. (Under AddressSanitizer a touch of the order
// after it went is caught.)
TEST(X11InputOrder, ASendThatEndsTheOrderIsItsLastStep) {
    struct Ending {
        Case steps;
        const char* ends;
    };
    const std::vector<Ending> cases = {
        {{"a press with nothing waiting", {press(1, "press", "press")}}, "press"},
        {{"a release with nothing waiting", {press(1, "press", "press"), release(1, "release", "press release")}},
         "release"},
        {{"the press the keys waited for", {key(button1, "a", ""), key(button1, "b", ""), press(1, "press", "press")}},
         "press"},
        {{"a key sent after the press it waited for",
          {key(button1, "a", ""), key(button1, "b", ""), press(1, "press", "press a")}},
         "a"},
        {{"a key sent before the release of the button it waited for",
          {key(button1, "a", ""), key(button1, "b", ""), release(1, "release", "a")}},
         "a"},
        {{"a key sent as the next one shows the button up",
          {key(button1, "a", ""), key(button1, "b", ""), key(0, "c", "a")}},
         "a"},
        {{"a key sent before the press of another button",
          {key(button1, "a", ""), key(button1, "b", ""), press(3, "right", "a")}},
         "a"},
        {{"a key sent when the wait runs out",
          {key(button1, "a", ""), key(button1, "b", ""), wait(X11InputOrder::maximumWait, "a")}},
         "a"},
        {{"a key sent as the focus moves", {key(button1, "a", ""), key(button1, "b", ""), focusMoves("a")}}, "a"},
    };
    for (const auto& c : cases) play(c.steps, c.ends);
}

TEST(X11InputOrder, WhatWaitsWhenItGoesIsDroppedAndItsTimerWithIt) {
    TestRunLoop loop;
    int sent = 0;
    auto order = std::make_unique<X11InputOrder>();
    order->key(button1, [&] { ++sent; });
    EXPECT_TRUE(order->isWaiting());
    EXPECT_EQ(loop->pendingTimerCount(), 1u);
    order.reset();
    EXPECT_EQ(loop->pendingTimerCount(), 0u);
    loop->advance(X11InputOrder::maximumWait);
    EXPECT_EQ(sent, 0);
}

}  // namespace
