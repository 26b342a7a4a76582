/*
 * Tests the IOPM assertion calls over two backends. One is a simulated backend that records held
 * assertions. The other is LogindPowerAssertions, which turns each assertion into an idle
 * inhibitor taken from a fake logind on a test bus. ScopedPowerAssertionBackend makes a backend
 * the one the calls use for its scope. The logind tests run the bus loop so that answers and
 * refusals can arrive, because creation does not wait for logind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "BusTest.h"
#include "FakeLogind.h"
#include "IOPMAssertion.h"
#include "LogindPowerAssertions.h"
#include "SilentSocket.h"

namespace {

constexpr const char* kName = "Trigger Scheduled Shortcuts";

}  // namespace

TEST(IOPMAssertionTest, TwoAssertionsAreHeldUntilEachIsReleased) {
    auto simulated = std::make_shared<SimulatedPowerAssertions>();
    ScopedPowerAssertionBackend scope(simulated);

    IOPMAssertionID first = 0, second = 0;
    ASSERT_EQ(IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleSystemSleep, kIOPMAssertionLevelOn, kName,
                                          first),
              kIOReturnSuccess);
    ASSERT_EQ(IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleSystemSleep, kIOPMAssertionLevelOn,
                                          "Other", second),
              kIOReturnSuccess);
    // Each successful creation hands out a nonzero id, and it differs from the other id held.
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(simulated->heldAssertions().size(), 2u);

    EXPECT_EQ(IOPMAssertionRelease(first), kIOReturnSuccess);
    using Held = std::map<IOPMAssertionID, SimulatedPowerAssertions::Assertion>;
    // After the first release only the second assertion is held, keyed by its id with its type and
    // name.
    EXPECT_EQ(simulated->heldAssertions(), (Held{{second, {"PreventUserIdleSystemSleep", "Other"}}}));

    // Released, never made, or the null id: nothing to release.
    EXPECT_EQ(IOPMAssertionRelease(first), kIOReturnNotFound);
    EXPECT_EQ(IOPMAssertionRelease(0), kIOReturnNotFound);
    // An id above those handed out here was never made.
    EXPECT_EQ(IOPMAssertionRelease(second + 100), kIOReturnNotFound);
    EXPECT_EQ(simulated->heldAssertions().size(), 1u);
}

TEST(IOPMAssertionTest, AFailureLeavesTheIdZeroAndNothingHeld) {
    auto simulated = std::make_shared<SimulatedPowerAssertions>();
    ScopedPowerAssertionBackend scope(simulated);
    // Each case sets what the backend would answer and what the call must return. A backend
    // refusal is passed through. An unknown type, a level other than on, or an empty name is
    // refused as a bad argument even when the backend would succeed.
    struct Case {
        const char* type;
        IOPMAssertionLevel level;
        const char* name;
        IOReturn refusal;  // what the backend answers
        IOReturn expected;
    } cases[] = {
        {kIOPMAssertionTypePreventUserIdleSystemSleep, kIOPMAssertionLevelOn, kName, kIOReturnError, kIOReturnError},
        {kIOPMAssertionTypePreventUserIdleSystemSleep, kIOPMAssertionLevelOn, kName, kIOReturnUnsupported,
         kIOReturnUnsupported},
        {"PreventSystemSleep", kIOPMAssertionLevelOn, kName, kIOReturnSuccess, kIOReturnBadArgument},
        {kIOPMAssertionTypePreventUserIdleSystemSleep, kIOPMAssertionLevelOff, kName, kIOReturnSuccess,
         kIOReturnBadArgument},
        {kIOPMAssertionTypePreventUserIdleSystemSleep, 7, kName, kIOReturnSuccess, kIOReturnBadArgument},
        {kIOPMAssertionTypePreventUserIdleSystemSleep, kIOPMAssertionLevelOn, "", kIOReturnSuccess,
         kIOReturnBadArgument},
    };
    for (const auto& c : cases) {
        simulated->setCreateResult(c.refusal);
        // Starting from 99 shows that a failing call writes zero into the id rather than leaving
        // it as it was.
        IOPMAssertionID id = 99;
        EXPECT_EQ(IOPMAssertionCreateWithName(c.type, c.level, c.name, id), c.expected) << c.type << " " << c.level;
        EXPECT_EQ(id, 0u);
        EXPECT_TRUE(simulated->heldAssertions().empty());
    }
    // With the backend accepting again, a valid request succeeds, so the refusals above left no
    // lasting state.
    simulated->setCreateResult(kIOReturnSuccess);
    IOPMAssertionID id = 0;
    EXPECT_EQ(IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleSystemSleep, kIOPMAssertionLevelOn, kName,
                                          id),
              kIOReturnSuccess);
    EXPECT_NE(id, 0u);
}

namespace {

// BusTest supplies the test bus address, connect() and the run loop used below.
class LogindPowerAssertionsTest : public BusTest {};

}  // namespace

TEST_F(LogindPowerAssertionsTest, EachAssertionIsAnIdleInhibitorUntilReleased) {
    FakeLogind logind(address());
    ASSERT_TRUE(logind.started());
    auto bus = connect();
    std::string error;
    auto assertions = LogindPowerAssertions::connect(bus, dbus::login1::busName, &error);
    ASSERT_TRUE(assertions) << error;
    ScopedPowerAssertionBackend scope(assertions);

    IOPMAssertionID first = 0, second = 0;
    ASSERT_EQ(IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleSystemSleep, kIOPMAssertionLevelOn, kName,
                                          first),
              kIOReturnSuccess);
    ASSERT_EQ(IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleSystemSleep, kIOPMAssertionLevelOn, kName,
                                          second),
              kIOReturnSuccess);
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, first);
    // Creation returned before logind answered. The loop runs until both inhibitors exist and the
    // lock at index 1 is held, and then runPending delivers whatever is still queued.
    ASSERT_TRUE(loop->runUntil([&] { return logind.inhibitors().size() == 2 && logind.isHeld(1); }));
    loop->runPending();
    auto inhibitors = logind.inhibitors();
    ASSERT_EQ(inhibitors.size(), 2u);
    for (const auto& inhibitor : inhibitors) {
        EXPECT_EQ(inhibitor.what, "idle");
        EXPECT_EQ(inhibitor.who, "Cadensor");
        EXPECT_EQ(inhibitor.why, kName);
        EXPECT_EQ(inhibitor.mode, "block");
    }

    EXPECT_EQ(IOPMAssertionRelease(first), kIOReturnSuccess);
    // Released before its answer came, the lock ends when the answer is read:
    // the loop must run. Only one of the two ends.
    ASSERT_TRUE(loop->runUntil([&] { return logind.isHeld(0) != logind.isHeld(1); }));
    // This is the index of the inhibitor still held, so the later refusal can be checked not to
    // disturb it.
    const std::size_t kept = logind.isHeld(0) ? 0 : 1;
    // An id already released is not found the second time.
    EXPECT_EQ(IOPMAssertionRelease(first), kIOReturnNotFound);

    // From here logind refuses new inhibitors, and stderr is captured so the logged refusal can be
    // found.
    logind.setInhibitFails(true);
    testing::internal::CaptureStderr();
    IOPMAssertionID refused = 5;
    // Not waited for: the refusal comes later, is logged and ends it.
    EXPECT_EQ(IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleSystemSleep, kIOPMAssertionLevelOn, kName,
                                          refused),
              kIOReturnSuccess);
    EXPECT_TRUE(loop->runUntil([&] { return !assertions->holds(refused); }));
    // The refusal's D-Bus error name appears in the log.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("AccessDenied"), std::string::npos);
    EXPECT_TRUE(logind.isHeld(kept));
}

TEST_F(LogindPowerAssertionsTest, WithoutLogindTheBackendSaysSoAndEachAssertionEndsLogged) {
    auto bus = connect();
    testing::internal::CaptureStderr();
    // No one owns this name, so each call to it fails, yet connect() still returns a backend.
    auto assertions = LogindPowerAssertions::connect(bus, "org.cadensor.test.NoLogind");
    ASSERT_TRUE(assertions);
    ScopedPowerAssertionBackend scope(assertions);
    IOPMAssertionID id = 0;
    // Creation still succeeds at once. The assertion ends only when the failure arrives on the
    // loop, and both the backend's warning and the assertion's failure are logged.
    EXPECT_EQ(
        IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleSystemSleep, kIOPMAssertionLevelOn, kName, id),
        kIOReturnSuccess);
    EXPECT_TRUE(loop->runUntil([&] { return !assertions->holds(id); }));
    settle(*bus);
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("idle sleep is not held off"), std::string::npos) << logged;
    EXPECT_NE(logged.find("cannot hold off idle sleep"), std::string::npos) << logged;
}

TEST_F(LogindPowerAssertionsTest, ABusThatNeverAnswersDoesNotHoldUpTheStart) {
    // This is a bus address whose other end never answers. Connecting the backend to it must
    // return without waiting for an answer.
    SilentSocket silent;
    ASSERT_TRUE(silent.bound());
    std::string error;
    auto bus = dbus::Bus::openAddress(silent.address(), &error);
    ASSERT_TRUE(bus) << error;
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(LogindPowerAssertions::connect(bus));
    // Far below the wait for a hello the bus never sends.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);
}
