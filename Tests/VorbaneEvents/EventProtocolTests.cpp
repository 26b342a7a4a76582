/*
 * Exercises an event registry that EventProtocol mixes into a sender, with a test run loop doing
 * the work of the main thread's scheduler. Each test registers shared targets with per-event
 * actions and optional delays, sends events, and records every delivery into the fixture's single
 * Call list, which is compared with expected calls built by the fixture. Together the tests fix
 * delivery in registration order, delays per registration that restart on each send, pruning of
 * destroyed targets only when their event is delivered, and the move of sends made on a background
 * thread onto the main thread. They also fix a delivery's stability against removals, or the
 * release of the sender, made by its own actions.
 */
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EventProtocol.h"
#include "RunLoop.h"

namespace {

enum class TestEvent : unsigned { changed, closed };

class Sender : public std::enable_shared_from_this<Sender>, public EventProtocol<Sender, TestEvent> {};

struct Call {
    std::string target;
    int object;
    const Sender* sender;
    std::thread::id thread;
    // The thread is left out of equality, so expected calls built with an empty thread id still
    // match; the thread test checks threads on their own.
    bool operator==(const Call& other) const {
        return target == other.target && object == other.object && sender == other.sender;
    }
};

std::ostream& operator<<(std::ostream& out, const Call& call) {
    return out << call.target << "(" << call.object << ")";
}

struct Target {
    Target(std::string name, std::vector<Call>& calls) : name(std::move(name)), calls(calls) {}
    // Appends one Call per delivery; an event sent without an object is recorded as -1, and any
    // other payload must hold an int or any_cast throws.
    void handle(Sender& sender, const std::any& object) {
        calls.push_back(
            Call{name, object.has_value() ? std::any_cast<int>(object) : -1, &sender, std::this_thread::get_id()});
    }
    std::string name;
    // Every Target made by the fixture points at the same vector, so the list shows the order of
    // deliveries across all targets.
    std::vector<Call>& calls;
};

class EventProtocolTest : public ::testing::Test {
protected:
    std::shared_ptr<Target> target(const std::string& name) { return std::make_shared<Target>(name, calls); }
    // Expected calls always name the fixture's sender, so a delivery from any other sender fails
    // the comparison.
    Call call(const std::string& name, int object) { return Call{name, object, sender.get(), {}}; }

    // Constructed first and destroyed last, so the loop outlives the sender and the call list.
    TestRunLoop loop;
    std::vector<Call> calls;
    std::shared_ptr<Sender> sender = std::make_shared<Sender>();
};

}  // namespace

TEST_F(EventProtocolTest, SendingAnEventWithoutEntryCreatesNone) {
    auto a = target("A");
    sender->addTarget(a, &Target::handle, TestEvent::changed);
    // Nothing is registered for closed, so nothing runs and no entry for it is created in actions.
    sender->sendEvent(TestEvent::closed, 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(sender->actions.count(TestEvent::closed), 0u);
    EXPECT_EQ(sender->numberOfTargets(TestEvent::closed), 0u);
}

TEST_F(EventProtocolTest, EveryRegistrationIsCalledInRegistrationOrder) {
    auto a = target("A");
    auto b = target("B");
    sender->addTarget(a, &Target::handle, TestEvent::changed);
    sender->addTarget(
        b, [](Target& t, Sender& s, const std::any& o) { t.handle(s, o); }, TestEvent::changed);
    // It counts as a third registration, and the expected A, B, A order shows it is delivered
    // last, after B.
    sender->insertTarget(a, &Target::handle, TestEvent::changed);
    EXPECT_EQ(sender->numberOfTargets(TestEvent::changed), 3u);
    sender->sendEvent(TestEvent::changed, 7);
    EXPECT_EQ(calls, (std::vector<Call>{call("A", 7), call("B", 7), call("A", 7)}));
}

TEST_F(EventProtocolTest, EachRegistrationKeepsItsOwnDelay) {
    auto a = target("A");
    auto b = target("B");
    sender->addTarget(a, &Target::handle, TestEvent::changed);
    sender->addTarget(b, &Target::handle, TestEvent::changed, 0.1);

    sender->sendEvent(TestEvent::changed, 1);
    // A registration without a delay runs inside sendEvent itself.
    EXPECT_EQ(calls, (std::vector<Call>{call("A", 1)}));  // before sendEvent returned
    // 0.099 is just short of B's 0.1 delay; the next 0.001 reaches it.
    loop->advance(0.099);
    EXPECT_EQ(calls.size(), 1u);
    loop->advance(0.001);
    EXPECT_EQ(calls, (std::vector<Call>{call("A", 1), call("B", 1)}));

    calls.clear();
    // Sends at 0, 0.05 and 0.1 each restart B's 0.1 delay, so B runs once, at 0.2, with the newest
    // object 4, while A runs on every send.
    sender->sendEvent(TestEvent::changed, 2);
    loop->advance(0.05);
    sender->sendEvent(TestEvent::changed, 3);
    loop->advance(0.05);
    sender->sendEvent(TestEvent::changed, 4);
    EXPECT_EQ(calls, (std::vector<Call>{call("A", 2), call("A", 3), call("A", 4)}));
    loop->advance(0.1);
    EXPECT_EQ(calls, (std::vector<Call>{call("A", 2), call("A", 3), call("A", 4), call("B", 4)}));
    loop->advance(1);
    EXPECT_EQ(calls.size(), 4u);
}

TEST_F(EventProtocolTest, GoneTargetsAreCountedUntilTheNextDelivery) {
    auto a = target("A");
    auto b = target("B");
    sender->addTarget(a, &Target::handle, TestEvent::changed);
    sender->addTarget(b, &Target::handle, TestEvent::changed);
    sender->addTarget(b, &Target::handle, TestEvent::closed);
    // The registrations do not keep b alive, but both still count until a delivery finds it gone.
    b.reset();
    EXPECT_EQ(sender->numberOfTargets(TestEvent::changed), 2u);

    sender->sendEvent(TestEvent::changed, 1);
    EXPECT_EQ(calls, (std::vector<Call>{call("A", 1)}));
    // Delivering changed dropped the dead registration from that event only.
    EXPECT_EQ(sender->numberOfTargets(TestEvent::changed), 1u);
    // Only the delivered event is cleaned.
    EXPECT_EQ(sender->numberOfTargets(TestEvent::closed), 1u);
}

TEST_F(EventProtocolTest, DelayedCallSkipsATargetDestroyedMeanwhile) {
    auto a = target("A");
    sender->addTarget(a, &Target::handle, TestEvent::changed, 0.1);
    sender->sendEvent(TestEvent::changed, 1);
    // The delayed call finds its target destroyed and does nothing.
    a.reset();
    loop->advance(0.2);
    EXPECT_TRUE(calls.empty());
}

TEST_F(EventProtocolTest, SendsFromAnotherThreadArriveOnTheMainThreadInOrder) {
    auto a = target("A");
    sender->addTarget(a, &Target::handle, TestEvent::changed);
    std::weak_ptr<Sender> weakSender = sender;
    const Sender* address = sender.get();

    // The lambda holds its own copy of the shared pointer, so the sender outlives the thread's
    // sends.
    std::thread background([s = sender] {
        for (int i = 0; i < 50; ++i) s->sendEvent(TestEvent::changed, i);
    });
    background.join();
    // Sends from another thread are queued, not delivered, so nothing has run even after join.
    EXPECT_TRUE(calls.empty());
    // The queued deliveries keep the sender alive.
    sender.reset();
    ASSERT_FALSE(weakSender.expired());

    // Running the loop drains the queue on this thread, in the order of the 50 sends.
    ASSERT_TRUE(loop->runUntil([&] { return calls.size() == 50; }));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(calls[i].object, i);
        EXPECT_EQ(calls[i].sender, address);
        EXPECT_EQ(calls[i].thread, std::this_thread::get_id());
    }
    // Once the last queued delivery has run, nothing holds the sender any more.
    EXPECT_TRUE(weakSender.expired());
}

TEST_F(EventProtocolTest, RemovalDuringDeliveryDoesNotChangeThatDelivery) {
    auto a = target("A");
    auto b = target("B");
    auto remover = std::make_shared<int>(0);
    sender->addTarget(a, &Target::handle, TestEvent::changed);
    sender->addTarget(
        remover,
        [&](int& self, Sender& s, const std::any&) {
            // The one-argument form removes the remover from every event.
            s.removeTarget(self);
            s.removeTarget(b, TestEvent::changed);
            calls.push_back(call("remover", 0));
        },
        TestEvent::changed);
    sender->addTarget(b, &Target::handle, TestEvent::changed);

    sender->sendEvent(TestEvent::changed, 1);
    // B still hears the send during which it was removed, since the delivery runs over the
    // registrations as they stood when it began.
    EXPECT_EQ(calls, (std::vector<Call>{call("A", 1), call("remover", 0), call("B", 1)}));
    EXPECT_EQ(sender->numberOfTargets(TestEvent::changed), 1u);
    calls.clear();
    sender->sendEvent(TestEvent::changed, 2);
    EXPECT_EQ(calls, (std::vector<Call>{call("A", 2)}));
}

TEST_F(EventProtocolTest, RemovedTargetHearsOnlyItsAlreadyScheduledCall) {
    auto a = target("A");
    auto other = target("other");
    sender->addTarget(a, &Target::handle, TestEvent::changed);
    sender->addTarget(a, &Target::handle, TestEvent::closed, 0.1);
    sender->addTarget(other, &Target::handle, TestEvent::closed);

    sender->sendEvent(TestEvent::closed, 1);
    // Removal drops A from both events, yet its delayed call for object 1 is already scheduled and
    // still runs at 0.1; send 3 schedules nothing for A.
    sender->removeTarget(a);
    EXPECT_EQ(sender->numberOfTargets(TestEvent::changed), 0u);
    EXPECT_EQ(sender->numberOfTargets(TestEvent::closed), 1u);
    EXPECT_EQ(sender->actions.count(TestEvent::changed), 1u);  // the entry stays, empty

    sender->sendEvent(TestEvent::changed, 2);
    sender->sendEvent(TestEvent::closed, 3);
    loop->advance(0.2);
    EXPECT_EQ(calls, (std::vector<Call>{call("other", 1), call("other", 3), call("A", 1)}));
}

TEST_F(EventProtocolTest, AnActionMayReleaseTheLastOwnerOfTheSender) {
    auto a = target("A");
    auto b = target("B");
    sender->addTarget(
        a,
        [&](Target& t, Sender& s, const std::any& o) {
            t.handle(s, o);
            // This may drop the last owner while B is still to be called; the send below therefore
            // goes through a raw pointer, not the fixture's member.
            sender.reset();
        },
        TestEvent::changed);
    sender->addTarget(b, &Target::handle, TestEvent::changed);
    Sender* raw = sender.get();
    raw->sendEvent(TestEvent::changed, 1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].target, "B");
    EXPECT_EQ(sender, nullptr);
}

namespace {
// A conformer that replaces one operation; the defaults must go through it.
class CountingSender : public std::enable_shared_from_this<CountingSender>,
                       public EventProtocol<CountingSender, TestEvent> {
public:
    template <typename Target, typename Action>
    void insertTarget(const std::shared_ptr<Target>& target, Action&& action, TestEvent event, double delay = 0) {
        ++inserts;
        // Forwards to the protocol's own insertion once it has counted.
        EventProtocol::insertTarget(target, std::forward<Action>(action), event, delay);
    }
    template <typename Target>
    void removeTarget(const Target& target, TestEvent event) {
        ++removals;
        EventProtocol::removeTarget(target, event);
    }
    using EventProtocol::removeTarget;
    int inserts = 0;
    int removals = 0;
};
}  // namespace

TEST(EventProtocolConformer, DefaultsCallTheConformersOwnOperations) {
    TestRunLoop loop;
    auto sender = std::make_shared<CountingSender>();
    auto target = std::make_shared<int>(0);
    auto action = [](int& count, CountingSender&, const std::any&) { ++count; };
    sender->addTarget(target, action, TestEvent::changed);
    sender->addTarget(target, action, TestEvent::closed);
    EXPECT_EQ(sender->inserts, 2);
    // The one-argument removal went through the overriding per-event form once for each of the two
    // events.
    sender->removeTarget(target);
    EXPECT_EQ(sender->removals, 2);
    // The target was removed from changed, so its action does not run and the count stays 0.
    sender->sendEvent(TestEvent::changed);
    EXPECT_EQ(*target, 0);
}
