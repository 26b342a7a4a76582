/*
 * Exercises the dbus wrapper against the test's private bus from BusTest. Each test connects one
 * or more clients, drives them only through the test's run loop, and uses settle() and drain() to
 * know that the bus and the receiver have caught up before it checks what the handlers recorded.
 * The cases cover peers that never answer, delivery and sender filtering of signals, handlers that
 * change their own state, error reporting, asynchronous calls, looking up a caller's user, and
 * fairness under a flood.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BusMonitor.h"
#include "BusTest.h"
#include "FakeService.h"
#include "SilentSocket.h"

namespace {

constexpr const char* kPath = "/org/cadensor/Test";
constexpr const char* kInterface = "org.cadensor.Test";
// A well-known name owned first by one connection and later by another.
constexpr const char* kOwnedName = "org.cadensor.test.Watched";

// Adds nothing to BusTest; the test names are grouped under it.
class DBusTest : public BusTest {};

// Seconds of real time since `start`: a sanity bound for "returned at once",
// far below the many seconds a blocking wait takes.
double secondsSince(std::chrono::steady_clock::time_point start) {
    // duration<double> yields seconds as a fractional count.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST_F(DBusTest, NothingWaitsForABusThatAcceptsAndNeverAnswers) {
    SilentSocket silent;
    ASSERT_TRUE(silent.bound());
    auto start = std::chrono::steady_clock::now();
    std::string error;
    auto bus = dbus::Bus::openAddress(silent.address(), &error);
    ASSERT_TRUE(bus) << error;
    // A match on a name that nothing on the silent socket could own; it is set up without waiting
    // for any answer.
    dbus::Match match = bus->addSignalMatch(
        {"org.cadensor.test.Silent", kPath, kInterface, "Changed"}, [](dbus::Message&) {}, &error);
    EXPECT_TRUE(match) << error;
    bool answered = false;
    dbus::PendingCall call =
        bus->getPropertyAsync("org.cadensor.test.Silent", kPath, kInterface, "State",
                              [&](std::optional<dbus::Value>, const std::string&) { answered = true; });
    EXPECT_TRUE(call);
    bool ran = false;
    // A posted task that runs shows the loop still turns while the property call is unanswered.
    loop->post([&] { ran = true; });
    loop->runPending();
    EXPECT_TRUE(ran);
    EXPECT_LT(secondsSince(start), 1.0);
    EXPECT_FALSE(answered);

    // A blocking call waits for the missing hello once, briefly; after that
    // blocking calls fail at once.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(bus->nameOwner("org.cadensor.test.Silent", &error), std::nullopt);
    EXPECT_NE(error.find("hello"), std::string::npos) << error;
    // Allows helloPatience plus one second of slack for the first blocking call.
    EXPECT_LT(secondsSince(start), dbus::Bus::helloPatience + 1.0);
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(bus->requestName("org.cadensor.test.Mine"));
    EXPECT_LT(secondsSince(start), 0.5);
}

TEST_F(DBusTest, AQuestionToASilentServiceReturnsAtOnceAndItsLateAnswerIsUsed) {
    FakeNotifications service(address());
    ASSERT_TRUE(service.started());
    auto bus = connect();
    service.setSilent(true);
    std::optional<dbus::Value> value;
    std::optional<dbus::PropertyMap> all;
    auto start = std::chrono::steady_clock::now();
    dbus::PendingCall one = bus->getPropertyAsync(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Inhibited",
        [&](std::optional<dbus::Value> v, const std::string&) { value = std::move(v); });
    dbus::PendingCall both = bus->getAllPropertiesAsync(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        [&](std::optional<dbus::PropertyMap> p, const std::string&) { all = std::move(p); });
    EXPECT_LT(secondsSince(start), 1.0);
    // Runs the loop for up to 0.3 s only to let an answer arrive; the next line checks that none
    // did.
    loop->runUntil([&] { return value.has_value(); }, 0.3);
    EXPECT_FALSE(value);

    service.setSilent(false);
    // Once the service answers again, both earlier questions get their answers.
    ASSERT_TRUE(loop->runUntil([&] { return value && all; }));
    EXPECT_EQ(*value, dbus::Value(false));
    EXPECT_EQ(all->at("Inhibited"), dbus::Value(false));
}

TEST_F(DBusTest, SignalsReachMatchingRulesOnTheLoopWithTheirArguments) {
    auto sender = connect();
    auto receiver = connect();
    ASSERT_TRUE(sender && receiver);

    struct Received {
        std::string sender, text;
        bool flag = false;
        std::int32_t number = 0;
        std::uint32_t count = 0;
        double ratio = 0;
    };
    std::vector<Received> received;
    int others = 0;
    // An empty sender in the rule matches signals from any connection.
    dbus::Match match = receiver->addSignalMatch({"", kPath, kInterface, "Changed"}, [&](dbus::Message& message) {
        Received r;
        r.sender = message.sender();
        // Reads the five arguments in order; the signature is shown if they do not match.
        EXPECT_TRUE(message.readAll(r.text, r.flag, r.number, r.count, r.ratio)) << message.signature();
        received.push_back(r);
    });
    dbus::Match other = receiver->addSignalMatch({"", kPath, kInterface, "Other"}, [&](dbus::Message&) { ++others; });
    ASSERT_TRUE(match && other);
    settle(*receiver);

    // The non-ASCII text checks UTF-8 round trips; the other values cover bool, int32, uint32 and
    // double.
    ASSERT_TRUE(sender->emitSignal(kPath, kInterface, "Changed", std::string("héllo"), true, std::int32_t(-7),
                                   std::uint32_t(42), 0.5));
    // Has no match, so exactly one Received is expected.
    ASSERT_TRUE(sender->emitSignal(kPath, kInterface, "Unwatched", std::string("x")));
    // Nothing runs before the loop turns.
    EXPECT_TRUE(received.empty());
    drain(*sender, *receiver);

    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].sender, sender->uniqueName());
    EXPECT_EQ(received[0].text, "héllo");
    EXPECT_TRUE(received[0].flag);
    EXPECT_EQ(received[0].number, -7);
    EXPECT_EQ(received[0].count, 42u);
    EXPECT_EQ(received[0].ratio, 0.5);
    EXPECT_EQ(others, 0);

    // A dropped match hears nothing more.
    match.reset();
    // The literals 0 and 0u send int32 and uint32, the same signature as the first signal.
    ASSERT_TRUE(sender->emitSignal(kPath, kInterface, "Changed", std::string("again"), false, 0, 0u, 0.0));
    drain(*sender, *receiver);
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(DBusTest, ASignalFromAnyoneButTheNamesOwnerIsDropped) {
    auto owner = connect();
    auto watcher = connect();
    auto spoofer = connect();
    ASSERT_TRUE(owner && watcher && spoofer);
    std::string error;
    ASSERT_TRUE(owner->requestName(kOwnedName, &error)) << error;

    std::vector<std::string> checked, unchecked;
    // The sender is the well-known name, which the owner already holds.
    dbus::Match trusting = watcher->addSignalMatch({kOwnedName, kPath, kInterface, "Event"}, [&](dbus::Message& m) {
        std::string text;
        m.read(text);
        checked.push_back(text);
    });
    // The same signal without a sender in the rule, to show the spoofs do arrive.
    dbus::Match open = watcher->addSignalMatch({"", kPath, kInterface, "Event"}, [&](dbus::Message& m) {
        std::string text;
        m.read(text);
        unchecked.push_back(text);
    });
    ASSERT_TRUE(trusting && open);

    // Both copies reach the open rule, including the direct one that ignores rules; neither
    // reaches the name-bound rule, because the spoofer does not own the name.
    sendBothWays(*spoofer, *watcher, [&] {
        dbus::Message m = spoofer->newSignal(kPath, kInterface, "Event");
        m.append("spoofed");
        return m;
    });
    drain(*spoofer, *watcher);
    EXPECT_TRUE(checked.empty());
    EXPECT_EQ(unchecked, (std::vector<std::string>{"spoofed", "spoofed"}));

    ASSERT_TRUE(owner->emitSignal(kPath, kInterface, "Event", std::string("genuine")));
    drain(*owner, *watcher);
    EXPECT_EQ(checked, (std::vector<std::string>{"genuine"}));

    // A new owner is followed: the former one is now the stranger.
    ASSERT_TRUE(owner->releaseName(kOwnedName));
    // The spoofer now owns the name, so its signal is expected in `checked`, while the former
    // owner's two copies are not.
    ASSERT_TRUE(spoofer->requestName(kOwnedName, &error)) << error;
    ASSERT_TRUE(spoofer->emitSignal(kPath, kInterface, "Event", std::string("new owner")));
    sendBothWays(*owner, *watcher, [&] {
        dbus::Message m = owner->newSignal(kPath, kInterface, "Event");
        m.append("former owner");
        return m;
    });
    // Drains both connections, since the signals came from two senders.
    drain(*spoofer, *watcher);
    drain(*owner, *watcher);
    EXPECT_EQ(checked, (std::vector<std::string>{"genuine", "new owner"}));
}

TEST_F(DBusTest, AHandlerMayEndItsOwnMatchOrTurnTheLoop) {
    auto sender = connect();
    auto receiver = connect();
    ASSERT_TRUE(sender && receiver);
    int once = 0, turning = 0;
    dbus::Match match;
    // Assigned after declaration so that the handler resets the very object it is stored in.
    match = receiver->addSignalMatch({"", kPath, kInterface, "Once"}, [&](dbus::Message&) {
        ++once;
        match.reset();
    });
    dbus::Match turner = receiver->addSignalMatch({"", kPath, kInterface, "Turn"}, [&](dbus::Message&) {
        ++turning;
        // Turns the loop from inside a handler; a count of 3 shows each Turn signal is handled
        // exactly once.
        loop->runPending();
    });
    settle(*receiver);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sender->emitSignal(kPath, kInterface, "Once"));
        ASSERT_TRUE(sender->emitSignal(kPath, kInterface, "Turn"));
    }
    drain(*sender, *receiver);
    // Three Once signals were sent; only the first is handled, because the match ends itself.
    EXPECT_EQ(once, 1);
    EXPECT_FALSE(match);
    EXPECT_EQ(turning, 3);
    EXPECT_TRUE(receiver->isOpen());
}

TEST_F(DBusTest, BadRulesMessagesAndCallsGiveClearErrors) {
    auto bus = connect();
    ASSERT_TRUE(bus);
    struct Case {
        dbus::SignalRule rule;
        const char* mentions;
    } cases[] = {
        {{"not a name", kPath, kInterface, "M"}, "sender"},
        {{"", "relative/path", kInterface, "M"}, "path"},
        {{"", kPath, "no-dots", "M"}, "interface"},
        {{"", kPath, kInterface, "bad.member"}, "member"},
        {{"", kPath, kInterface, "M',sender='x"}, "member"},
    };
    for (const auto& c : cases) {
        std::string error;
        dbus::Match match = bus->addSignalMatch(c.rule, [](dbus::Message&) {}, &error);
        EXPECT_FALSE(match) << c.mentions;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    }

    std::string error;
    EXPECT_FALSE(bus->newSignal("no path", kInterface, "M", &error));
    EXPECT_FALSE(error.empty());

    dbus::Message message = bus->newSignal(kPath, kInterface, "M");
    ASSERT_TRUE(message);
    // A string that is not valid UTF-8, or that has a NUL inside (length 10), cannot be a D-Bus
    // string argument.
    EXPECT_FALSE(message.append(std::string("bad \xff utf-8")));
    EXPECT_FALSE(message.append(std::string("nul\0inside", 10)));

    error.clear();
    dbus::Message request = bus->newMethodCall("org.cadensor.test.Nobody", kPath, kInterface, "Ping");
    // No connection owns the destination, so the bus answers ServiceUnknown.
    EXPECT_EQ(bus->call(request, 5.0, &error), std::nullopt);
    EXPECT_NE(error.find("ServiceUnknown"), std::string::npos) << error;

    EXPECT_EQ(bus->nameOwner("org.cadensor.test.Nobody"), std::nullopt);
    // A unique name is its own owner.
    EXPECT_EQ(bus->nameOwner(bus->uniqueName()), bus->uniqueName());
    // Names beginning with ':' are unique names and cannot be requested.
    EXPECT_FALSE(bus->requestName(":1.5"));

    error.clear();
    EXPECT_EQ(dbus::Bus::openAddress("unix:path=/nonexistent/cadensor-bus", &error), nullptr);
    EXPECT_NE(error.find("/nonexistent/cadensor-bus"), std::string::npos) << error;
}

TEST_F(DBusTest, AnAsynchronousCallAnswersOnTheLoopOnceAndADroppedOneNever) {
    auto bus = connect();
    ASSERT_TRUE(bus);
    // Builds a GetNameOwner call to the driver for `name`.
    auto askOwner = [&](const std::string& name) {
        dbus::Message request =
            bus->newMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner");
        EXPECT_TRUE(request.append(name));
        return request;
    };

    std::vector<std::string> answers;
    auto record = [&](const char* tag) {
        // Each handler logs "tag:owner", or "tag:error …" when there is no reply or it cannot be
        // read.
        return [&answers, tag](std::optional<dbus::Message> reply, const std::string& error) {
            std::string owner;
            answers.push_back(std::string(tag) + ":" + (reply && reply->read(owner) ? owner : "error " + error));
        };
    };
    dbus::Message first = askOwner(bus->uniqueName());
    dbus::Message dropped = askOwner(bus->uniqueName());
    dbus::Message nobody = askOwner("org.cadensor.test.Nobody");
    dbus::PendingCall one = bus->callAsync(first, record("one"));
    dbus::PendingCall forgotten = bus->callAsync(dropped, record("dropped"));
    dbus::PendingCall failing = bus->callAsync(nobody, record("nobody"));
    ASSERT_TRUE(one && forgotten && failing);
    // A call dropped before the loop turns never runs its handler, which is why only two answers
    // are expected.
    forgotten.reset();
    EXPECT_TRUE(answers.empty()) << "answered before the loop turned";

    // The bus driver answers in order, so the dropped call's reply has
    // come by the time the last one is handled.
    ASSERT_TRUE(loop->runUntil([&] { return answers.size() >= 2; }));
    // Gives the dropped call's reply one more turn, so that its absence is checked rather than
    // just not yet reached.
    loop->runPending();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], "one:" + bus->uniqueName());
    EXPECT_NE(answers[1].find("nobody:error org.freedesktop.DBus.Error.NameHasNoOwner"), std::string::npos)
        << answers[1];
    // A PendingCall is false once it has been answered.
    EXPECT_FALSE(one);
    EXPECT_FALSE(failing);

    // A handler may start the next call; a bus that went away takes its
    // calls with it.
    dbus::PendingCall next;
    dbus::Message chained = askOwner(bus->uniqueName());
    dbus::Message again = askOwner(bus->uniqueName());
    // The handler starts another call and stores it in `next`, so the new call is not dropped when
    // the handler returns.
    dbus::PendingCall starter = bus->callAsync(chained, [&](std::optional<dbus::Message>, const std::string&) {
        next = bus->callAsync(again, record("chained"));
    });
    ASSERT_TRUE(loop->runUntil([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers[2], "chained:" + bus->uniqueName());

    std::string error;
    dbus::Message empty;
    // An empty message is refused at once, with an error.
    EXPECT_FALSE(bus->callAsync(empty, record("x"), dbus::Bus::defaultTimeout, &error));
    EXPECT_FALSE(error.empty());
    dbus::Message late = askOwner(bus->uniqueName());
    dbus::PendingCall orphan = bus->callAsync(late, record("orphan"));
    // Destroying the bus makes its pending call false, and its handler never runs, so the count
    // stays at 3.
    bus.reset();
    EXPECT_FALSE(orphan);
    orphan.reset();
    loop->runPending();
    EXPECT_EQ(answers.size(), 3u);
}

// A caller's user is asked for once and remembered while its connection
// lasts; once it has left the bus it is asked for again, and refused.
TEST_F(DBusTest, ACallersUserIsRememberedUntilItsConnectionLeaves) {
    auto service = connect();
    auto caller = connect();
    ASSERT_TRUE(service && caller);
    // Watches GetConnectionUnixUser calls so the test can count how many the service itself made.
    BusMonitor monitor(address(), "GetConnectionUnixUser");
    ASSERT_TRUE(monitor.started()) << monitor.error();
    const std::string name = caller->uniqueName();
    std::vector<std::string> answers;
    auto record = [&answers](std::optional<std::uint32_t> user, const std::string& error) {
        answers.push_back(user ? std::to_string(*user) : "refused: " + error);
    };
    const std::string ours = std::to_string(::geteuid());

    // Three questions are asked before the loop turns; the count of 1 below shows they, and the
    // fourth, cost one bus call.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(service->callerUser(name, record));
    ASSERT_TRUE(loop->runUntil([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers, std::vector<std::string>(3, ours));
    ASSERT_TRUE(service->callerUser(name, record));
    // The fourth answer is given inside callerUser itself, because the user is known by then.
    EXPECT_EQ(answers.size(), 4u) << "known: answered at once";
    EXPECT_EQ(monitor.callsFrom(service->uniqueName(), *service), 1);

    caller.reset();
    // Once the bus has seen it leave, the service has heard so too.
    ASSERT_TRUE(loop->runUntil([&] { return !service->nameOwner(name).has_value(); }));
    loop->runPending();
    ASSERT_TRUE(service->callerUser(name, record));
    ASSERT_TRUE(loop->runUntil([&] { return answers.size() == 5; }));
    // rfind with position 0 checks for the prefix.
    EXPECT_EQ(answers.back().rfind("refused: org.freedesktop.DBus.Error.NameHasNoOwner", 0), 0u) << answers.back();

    std::string error;
    // A name that is not a unique one is refused without asking the bus.
    EXPECT_FALSE(service->callerUser("org.cadensor.NotUnique", record, &error));
    EXPECT_EQ(error, "not a caller's unique bus name: org.cadensor.NotUnique");
}

// The calls of a connection the service has not met yet wait while the bus
// names its user, and are handled in the order they were sent: also when
// the answer was read together with later calls (here, while the service
// waited for a reply of its own), which know their caller already.
TEST_F(DBusTest, ANewCallersCallsAreHandledInTheOrderTheyWereSent) {
    auto service = connect();
    auto caller = connect();
    ASSERT_TRUE(service && caller);
    // With admission on, the service learns each new caller's user before it handles that caller's
    // calls.
    ASSERT_TRUE(service->admitOnlyOurUser("not yours"));
    std::vector<std::uint32_t> handled;
    // Static because sd-bus uses the table while the slot lives; the lambda captures nothing, so
    // it converts to a plain function pointer, and userdata is &handled.
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Echo", "u", "u",
                      [](sd_bus_message* m, void* userdata, sd_bus_error*) {
                          std::uint32_t n = 0;
                          if (sd_bus_message_read(m, "u", &n) < 0) return -EINVAL;
                          static_cast<std::vector<std::uint32_t>*>(userdata)->push_back(n);
                          return sd_bus_reply_method_return(m, "u", n);
                      },
                      0),
        SD_BUS_VTABLE_END};
    sd_bus_slot* object = nullptr;
    ASSERT_GE(sd_bus_add_object_vtable(service->native(), &object, kPath, kInterface, vtable, &handled), 0);

    // Twenty calls: 0 before the marker, and 1 to 19 sent from the marker's handler.
    constexpr std::uint32_t kBurst = 20;
    std::vector<std::uint32_t> answered;
    std::vector<dbus::PendingCall> pending;
    auto echo = [&](std::uint32_t n) {
        dbus::Message call = caller->newMethodCall(service->uniqueName(), kPath, kInterface, "Echo");
        ASSERT_TRUE(call.append(n));
        pending.push_back(caller->callAsync(call, [&answered](std::optional<dbus::Message> reply, const std::string&) {
            std::uint32_t value = 0;
            // 9999 stands in the answers for a call that got no readable reply.
            answered.push_back(reply && reply->read(value) ? value : 9999);
        }));
        ASSERT_TRUE(pending.back());
    };
    // The service reads the first call, asks for its caller's user and then
    // meets the marker, whose handler waits for the bus twice: first the
    // answer comes in, then the rest of the burst behind it.
    dbus::Match marker = service->addSignalMatch({caller->uniqueName(), kPath, kInterface, "Marker"}, [&](dbus::Message&) {
        ASSERT_TRUE(service->nameOwner(service->uniqueName()));
        for (std::uint32_t n = 1; n < kBurst; ++n) echo(n);
        // This blocking call returns only after the bus has routed the calls the caller sent
        // before it, so the burst is queued for the service before the service waits again.
        ASSERT_TRUE(caller->nameOwner(caller->uniqueName()));
        ASSERT_TRUE(service->nameOwner(service->uniqueName()));
    });
    ASSERT_TRUE(marker);
    settle(*service);
    echo(0);
    dbus::Message signal = caller->newSignal(kPath, kInterface, "Marker");
    ASSERT_TRUE(signal.setDestination(service->uniqueName()) && caller->send(signal));
    // In the same way, echo(0) and the marker are routed before the loop runs.
    ASSERT_TRUE(caller->nameOwner(caller->uniqueName()));

    ASSERT_TRUE(loop->runUntil([&] { return answered.size() == kBurst; }));
    std::vector<std::uint32_t> inOrder(kBurst);
    for (std::uint32_t n = 0; n < kBurst; ++n) inOrder[n] = n;
    // Both the service's handling and the caller's answers must follow 0 to 19 in order.
    EXPECT_EQ(handled, inOrder);
    EXPECT_EQ(answered, inOrder);
    // Unregisters the Echo object once the test no longer needs it.
    sd_bus_slot_unref(object);
}

// A flood of signals is handled in bounded parts, each on a turn of its own,
// so that work posted meanwhile (a quit, a timer, another source) runs in
// between instead of after the last of them.
TEST_F(DBusTest, AFloodOfSignalsIsHandledInBoundedPartsWithTheLoopTurningBetween) {
    auto sender = connect();
    auto receiver = connect();
    ASSERT_TRUE(sender && receiver);
    std::vector<std::uint32_t> received;
    std::optional<std::size_t> handledWhenPostedRan;
    dbus::Match match = receiver->addSignalMatch({"", kPath, kInterface, "Tick"}, [&](dbus::Message& message) {
        std::uint32_t n = 0;
        EXPECT_TRUE(message.read(n));
        received.push_back(n);
        // Posted only at the first signal; it records how many signals were handled by the time
        // the loop reached it.
        if (received.size() == 1) loop->post([&] { handledWhenPostedRan = received.size(); });
    });
    ASSERT_TRUE(match);
    settle(*receiver);

    // 5000 signals, each sent directly to the receiver.
    constexpr std::uint32_t kFlood = 5000;
    for (std::uint32_t n = 0; n < kFlood; ++n) {
        dbus::Message tick = sender->newSignal(kPath, kInterface, "Tick");
        ASSERT_TRUE(tick.append(n) && tick.setDestination(receiver->uniqueName()) && sender->send(tick));
    }
    // Each blocking question is answered after the bus has handled what its
    // asker sent before it: the flood is routed first, then read with the
    // receiver's answer, so it waits queued inside the receiver.
    ASSERT_TRUE(sender->nameOwner(receiver->uniqueName()));
    ASSERT_TRUE(receiver->nameOwner(sender->uniqueName()));
    EXPECT_TRUE(received.empty());

    ASSERT_TRUE(loop->runUntil([&] { return received.size() == kFlood; }));
    ASSERT_TRUE(handledWhenPostedRan.has_value());
    // The posted task ran before more than messagesPerTurn signals had been handled, that is,
    // after the first part.
    EXPECT_LE(*handledWhenPostedRan, dbus::Bus::messagesPerTurn);
    // Handling in parts keeps the order in which the signals were sent.
    for (std::uint32_t n = 0; n < kFlood; ++n) ASSERT_EQ(received[n], n);
}
