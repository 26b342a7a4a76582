#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppKitTestSupport.h"
#include "DispatchQueue.h"

// Input as a presenter posts it: in order, each event once the work its
// predecessors posted to the main loop has run.

namespace {

// Takes the focus and writes down the keys it gets, with its name.
struct KeyLog : NSView {
    KeyLog(std::string name, std::vector<std::string>& log) : name(std::move(name)), log(log) {}
    bool acceptsFirstResponder() const override { return true; }
    void keyDown(NSEvent& event) override {
        log.push_back(name + ":" + event.characters().value_or(""));
        if (onKey) onKey(event);
    }
    std::string name;
    std::vector<std::string>& log;
    std::function<void(NSEvent&)> onKey;
};

class EventQueueTest : public AppKitTest {
protected:
    void SetUp() override {
        window = makeWindow();
        for (auto* log : {&first, &second}) {
            log->get()->setFrame(CGRect(0, 0, 50, 50));
            window->contentView()->addSubview(*log);
        }
        ASSERT_TRUE(window->makeFirstResponder(first.get()));
    }
    void post(const std::string& keys) {
        for (char key : keys) NSApplication::shared().postEvent(NSEvent::keyDown(std::string(1, key), window));
    }

    std::shared_ptr<NSWindow> window;
    std::vector<std::string> keys;
    std::shared_ptr<KeyLog> first = std::make_shared<KeyLog>("first", keys);
    std::shared_ptr<KeyLog> second = std::make_shared<KeyLog>("second", keys);
};

// "a" hands the focus on two turns of the main queue later, as a list does
// when it opens; the keys typed after it go to the new focus, in order.
TEST_F(EventQueueTest, KeysWaitForTheWorkTheKeyBeforeThemPostedAndForWhatThatPosted) {
    first->onKey = [this](NSEvent&) {
        DispatchQueue::main().async([this] {
            DispatchQueue::main().async([this] { window->makeFirstResponder(second.get()); });
        });
    };
    post("abc");
    EXPECT_EQ(keys, std::vector<std::string>{"first:a"}) << "the first key goes at once";
    EXPECT_EQ(NSApplication::shared().queuedEventCount(), 2u);
    loop_->runPending();
    EXPECT_EQ(keys, (std::vector<std::string>{"first:a", "second:b", "second:c"}));
    EXPECT_EQ(NSApplication::shared().queuedEventCount(), 0u);
}

// Work that keeps posting itself holds input back for a while, not for ever.
TEST_F(EventQueueTest, WorkThatKeepsPostingDoesNotHoldKeysBackForEver) {
    int turns = 0;
    std::function<void()> again = [&] {
        if (++turns < 5000) DispatchQueue::main().async(again);
    };
    DispatchQueue::main().async(again);
    std::vector<int> turnsAtKey;
    first->onKey = [&](NSEvent&) { turnsAtKey.push_back(turns); };
    post("ab");
    EXPECT_TRUE(keys.empty()) << "work was waiting: the keys wait too";
    loop_->runPending();
    EXPECT_EQ(keys, (std::vector<std::string>{"first:a", "first:b"}));
    ASSERT_EQ(turnsAtKey.size(), 2u);
    EXPECT_LT(turnsAtKey[1], 200) << "the keys waited until the work stopped";
}

// A key posted at the start goes before the waiting ones; a key for a window
// that closed meanwhile reaches no other window.
TEST_F(EventQueueTest, AtStartGoesFirstAndAGoneWindowsKeysAreDropped) {
    DispatchQueue::main().async([] {});
    post("ab");
    NSApplication::shared().postEvent(NSEvent::keyDown("z", window), true);
    auto other = makeWindow();
    other->makeKeyAndOrderFront();
    std::vector<std::string> otherKeys;
    auto otherLog = std::make_shared<KeyLog>("other", otherKeys);
    other->contentView()->addSubview(otherLog);
    ASSERT_TRUE(other->makeFirstResponder(otherLog.get()));
    auto gone = std::make_shared<NSWindow>(CGRect(0, 0, 100, 100));
    NSApplication::shared().postEvent(NSEvent::keyDown("x", gone));
    gone.reset();
    loop_->runPending();
    EXPECT_EQ(keys, (std::vector<std::string>{"first:z", "first:a", "first:b"}));
    EXPECT_TRUE(otherKeys.empty()) << "the closed window's key went to another";
}

}  // namespace
