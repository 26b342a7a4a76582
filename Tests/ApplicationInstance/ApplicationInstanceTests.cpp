#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ApplicationInstance.h"
#include "BusTest.h"
#include "NSLog.h"
#include "OtherUser.h"
#include "PrivateBus.h"
#include "TempDir.h"

namespace {

// Collects the platform's log lines while it lives.
class LogCapture {
public:
    LogCapture() : previous_(NSLogSetHandler([this](std::string_view line) { lines.emplace_back(line); })) {}
    ~LogCapture() { NSLogSetHandler(previous_); }
    std::vector<std::string> lines;

private:
    NSLogHandler previous_;
};

struct SecondStart {
    std::string line;
    int status = -1;
};

class ApplicationInstanceTest : public BusTest {
protected:
    // An instance on `bus` whose reopen handler counts into `reopens`; once
    // it returns, the bus has answered the request for the name.
    std::shared_ptr<ApplicationInstance> publish(const std::shared_ptr<dbus::Bus>& bus, int& reopens) {
        std::string error;
        auto instance = ApplicationInstance::publish(bus, [&reopens] { ++reopens; }, &error);
        EXPECT_TRUE(instance) << error;
        // Replies come in order: the name's answer is handled before the ping's.
        settle(*bus);
        return instance;
    }

    // Starts the program a second time (as `user` when given) against the
    // bus at `busAddress`, turning this process's loop, which answers it,
    // until the second start has printed its outcome.
    SecondStart secondStart(const std::string& busAddress, std::optional<int> user = std::nullopt) {
        std::vector<std::string> argv{REOPEN_PROBE};
        if (user) argv = asUser(*user, argv);
        ChildProcess probe(argv, {"DBUS_SESSION_BUS_ADDRESS=" + busAddress});
        EXPECT_TRUE(probe.running());
        std::optional<std::string> line;
        EXPECT_TRUE(loop->runUntil([&] { return (line = probe.readLine(0.005)).has_value(); }, 20.0));
        return {line.value_or("(no answer)"), probe.wait()};
    }

    // The owner of the name, as `bus` sees it after everything it sent before.
    static std::optional<std::string> owner(dbus::Bus& bus) { return bus.nameOwner(ApplicationInstance::busName); }
};

TEST_F(ApplicationInstanceTest, SecondStartReopensTheRunningInstanceOncePerStart) {
    auto bus = connect();
    int reopens = 0;
    auto instance = publish(bus, reopens);
    ASSERT_TRUE(instance->ownsName());
    EXPECT_EQ(owner(*bus), bus->uniqueName());

    for (int start = 1; start <= 2; ++start) {
        SecondStart second = secondStart(address());
        EXPECT_EQ(second.line, "reopened");
        EXPECT_EQ(second.status, 0);
        EXPECT_TRUE(loop->runUntil([&] { return reopens == start; }));
        loop->runPending();
        EXPECT_EQ(reopens, start);
    }
}

TEST_F(ApplicationInstanceTest, SecondStartWithoutRunningInstanceSaysSo) {
    auto bus = connect();
    // Earlier tests' connections may still be going away.
    ASSERT_TRUE(loop->runUntil([&] { return !owner(*bus); }));
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", address());
    std::string error;
    EXPECT_FALSE(ApplicationInstance::requestReopen(&error));
    EXPECT_EQ(error, "no running instance owns org.cadensor.Cadensor on the session bus");
}

TEST_F(ApplicationInstanceTest, SecondStartWithoutSessionBusFails) {
    TempDir folder;
    struct Case {
        const char* name;
        std::optional<std::string> address;
    };
    const Case cases[] = {
        {"no address at all", std::nullopt},
        {"nothing listening at the address", "unix:path=" + folder.file("bus")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedUnsetEnv runtime("XDG_RUNTIME_DIR");
        ScopedUnsetEnv unset("DBUS_SESSION_BUS_ADDRESS");
        std::optional<ScopedEnv> session;
        if (c.address) session.emplace("DBUS_SESSION_BUS_ADDRESS", *c.address);
        std::string error;
        EXPECT_FALSE(ApplicationInstance::requestReopen(&error));
        EXPECT_EQ(error.rfind("cannot open the session bus: ", 0), 0u) << error;
    }
}

TEST_F(ApplicationInstanceTest, NameHeldByAnotherIsLoggedAndReopensTheOtherOwner) {
    auto firstBus = connect();
    int firstReopens = 0;
    auto first = publish(firstBus, firstReopens);
    ASSERT_TRUE(first->ownsName());

    LogCapture log;
    auto secondBus = connect();
    int secondReopens = 0;
    auto second = publish(secondBus, secondReopens);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->ownsName());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0],
              "application instance: cannot own org.cadensor.Cadensor: another connection owns it; a second start "
              "cannot reopen this one");

    EXPECT_EQ(secondStart(address()).line, "reopened");
    EXPECT_TRUE(loop->runUntil([&] { return firstReopens == 1; }));
    loop->runPending();
    EXPECT_EQ(secondReopens, 0);
    EXPECT_EQ(owner(*secondBus), firstBus->uniqueName());
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(ApplicationInstanceTest, DroppedInstanceGivesTheNameBackOnAConnectionThatStays) {
    // Dropped before and after the bus answered the request for the name.
    for (bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "after the answer" : "before the answer");
        auto bus = connect();
        int reopens = 0;
        std::string error;
        auto instance = ApplicationInstance::publish(bus, [&reopens] { ++reopens; }, &error);
        ASSERT_TRUE(instance) << error;
        if (answered) {
            settle(*bus);
            ASSERT_TRUE(instance->ownsName());
        }
        instance.reset();
        // The bus handles one connection's calls in order.
        EXPECT_EQ(owner(*bus), std::nullopt);

        // The object went too: a new instance on the same connection exports it again.
        auto next = publish(bus, reopens);
        ASSERT_TRUE(next);
        EXPECT_TRUE(next->ownsName());
    }
}

TEST_F(ApplicationInstanceTest, ReopenFromAnotherUserIsRefused) {
    CADENSOR_REQUIRE_OTHER_USER();
    AnyUserBus shared;
    auto bus = shared.connect();
    ASSERT_TRUE(bus);
    int reopens = 0;
    auto instance = publish(bus, reopens);
    ASSERT_TRUE(instance->ownsName());

    // Another user's second start does not take our instance for its own.
    SecondStart stranger = secondStart(shared.address(), kOtherUser);
    EXPECT_EQ(stranger.status, 1);
    EXPECT_EQ(stranger.line, "failed: org.cadensor.Cadensor on the session bus belongs to a process of user " +
                                 std::to_string(::geteuid()) + ", not asked to reopen");
    // Asked all the same, the instance refuses.
    ChildProcess direct(asUser(kOtherUser, {kDbusSendPath, "--bus=" + shared.address(), "--print-reply",
                                            "--dest=" + std::string(ApplicationInstance::busName),
                                            ApplicationInstance::objectPath,
                                            std::string(ApplicationInstance::interfaceName) + ".Reopen"}),
                        {}, 2);
    std::optional<std::string> refusal;
    EXPECT_TRUE(loop->runUntil([&] { return (refusal = direct.readLine(0.005)).has_value(); }, 20.0));
    EXPECT_EQ(refusal,
              std::optional<std::string>(
                  "Error org.freedesktop.DBus.Error.AccessDenied: only the user running the application can reopen it"));
    loop->runPending();
    EXPECT_EQ(reopens, 0);

    EXPECT_EQ(secondStart(shared.address()).line, "reopened");
    EXPECT_TRUE(loop->runUntil([&] { return reopens == 1; }));
}

// Reopen calls of a caller the bus has not named yet wait for its answer;
// only so many are kept, the rest are refused at once.
TEST_F(ApplicationInstanceTest, ReopenCallsWaitingForTheirCallersUserAreBounded) {
    auto bus = connect();
    int reopens = 0;
    auto instance = publish(bus, reopens);
    ASSERT_TRUE(instance->ownsName());
    auto caller = connect();
    ASSERT_TRUE(caller);
    const int sent = int(ApplicationInstance::maxWaitingReopens) + 4;
    std::vector<std::string> answers;
    std::vector<dbus::PendingCall> calls;
    for (int i = 0; i < sent; ++i) {
        dbus::Message call = caller->newMethodCall(bus->uniqueName(), ApplicationInstance::objectPath,
                                                   ApplicationInstance::interfaceName, ApplicationInstance::reopenMethod);
        calls.push_back(caller->callAsync(call, [&answers](std::optional<dbus::Message> reply, const std::string& error) {
            answers.push_back(reply ? "reopened" : error);
        }));
    }
    // A round trip of the caller's: every call is on its way to the instance
    // before the instance reads the first, so all come before the bus's
    // answer about their caller.
    ASSERT_TRUE(caller->nameOwner(caller->uniqueName()));
    ASSERT_TRUE(loop->runUntil([&] { return int(answers.size()) == sent; }));
    const std::string refused = "org.freedesktop.DBus.Error.LimitsExceeded: too many reopen requests wait";
    EXPECT_EQ(std::count(answers.begin(), answers.end(), refused), 4) << testing::PrintToString(answers);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "reopened"), sent - 4);
    EXPECT_TRUE(loop->runUntil([&] { return reopens == sent - 4; }));

    // Known now: more calls are answered at once, none waits.
    answers.clear();
    for (int i = 0; i < sent; ++i) {
        dbus::Message call = caller->newMethodCall(bus->uniqueName(), ApplicationInstance::objectPath,
                                                   ApplicationInstance::interfaceName, ApplicationInstance::reopenMethod);
        calls.push_back(caller->callAsync(call, [&answers](std::optional<dbus::Message> reply, const std::string& error) {
            answers.push_back(reply ? "reopened" : error);
        }));
    }
    ASSERT_TRUE(loop->runUntil([&] { return int(answers.size()) == sent; }));
    EXPECT_EQ(answers, std::vector<std::string>(std::size_t(sent), "reopened"));
}

// Anyone may own the name on a bus other users share: a second start does
// not ask a process of another user, which would pass for the application.
TEST_F(ApplicationInstanceTest, ASecondStartDoesNotAskAnotherUsersHolderOfTheName) {
    CADENSOR_REQUIRE_OTHER_USER();
    AnyUserBus shared;
    ChildProcess squatter(asUser(kOtherUser, {NAME_SQUATTER}), {"DBUS_SESSION_BUS_ADDRESS=" + shared.address()});
    ASSERT_EQ(squatter.readLine(), std::optional<std::string>("owned"));
    SecondStart second = secondStart(shared.address());
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.line,
              "failed: org.cadensor.Cadensor on the session bus belongs to a process of user 65534, not asked to "
              "reopen");
}

}  // namespace
