/*
 * Tests PreventSleepHelper against a simulated power-assertion backend. Each helper holds at most
 * one assertion, replaces it with a fresh one when asked again, releases it on allowSleep or when
 * it is destroyed, and stays idle when creating an assertion fails. The fixture installs the
 * simulated backend for each test and reads back the held assertions as a map from ID to kind and
 * name, so each check compares the whole set.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

#include "IOPMAssertion.h"
#include "PreventSleepHelper.h"

namespace {

class PreventSleepHelperTest : public ::testing::Test {
protected:
    std::map<IOPMAssertionID, SimulatedPowerAssertions::Assertion> held() const { return assertions->heldAssertions(); }

    // Declared before scoped, which is built from it, because members are initialized in
    // declaration order.
    std::shared_ptr<SimulatedPowerAssertions> assertions = std::make_shared<SimulatedPowerAssertions>();
    ScopedPowerAssertionBackend scoped{assertions};
};

// The kind and name that every assertion made by the helper is expected to carry.
const SimulatedPowerAssertions::Assertion kIdleSleep{"PreventUserIdleSystemSleep", "Trigger Scheduled Shortcuts"};

}  // namespace

TEST_F(PreventSleepHelperTest, HoldsAtMostOneAssertionAndRenewsIt) {
    PreventSleepHelper helper;
    // An ID of 0 stands for "no assertion held", both before the first preventSleep and after
    // allowSleep.
    EXPECT_EQ(helper.assertionID(), 0u);
    helper.allowSleep();  // nothing held: nothing happens
    EXPECT_TRUE(held().empty());

    helper.preventSleep();
    IOPMAssertionID first = helper.assertionID();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(held(), (std::map<IOPMAssertionID, SimulatedPowerAssertions::Assertion>{{first, kIdleSleep}}));

    helper.preventSleep();  // switched on twice: still one, a fresh one
    EXPECT_NE(helper.assertionID(), first);
    EXPECT_EQ(held(),
              (std::map<IOPMAssertionID, SimulatedPowerAssertions::Assertion>{{helper.assertionID(), kIdleSleep}}));

    helper.allowSleep();
    EXPECT_EQ(helper.assertionID(), 0u);
    EXPECT_TRUE(held().empty());
}

TEST_F(PreventSleepHelperTest, InstancesAreIndependentAndReleaseWhenTheyGo) {
    PreventSleepHelper setting;
    setting.preventSleep();
    {
        PreventSleepHelper sleepTime;
        sleepTime.preventSleep();
        // Both helpers share one backend but hold separate assertions.
        EXPECT_EQ(held().size(), 2u);
        sleepTime.allowSleep();
        EXPECT_EQ(held().size(), 1u);
        EXPECT_EQ(held().count(setting.assertionID()), 1u);
        sleepTime.preventSleep();
    }
    EXPECT_EQ(held().size(), 1u);  // the one that went let go of its own only
    EXPECT_EQ(held().count(setting.assertionID()), 1u);
}

TEST_F(PreventSleepHelperTest, ARefusedAssertionLeavesTheHelperIdle) {
    PreventSleepHelper helper;
    helper.preventSleep();
    // Every later creation fails until the result is set back to success below.
    assertions->setCreateResult(kIOReturnUnsupported);
    helper.preventSleep();  // the old one is released, no new one comes
    EXPECT_EQ(helper.assertionID(), 0u);
    EXPECT_TRUE(held().empty());

    assertions->setCreateResult(kIOReturnSuccess);
    helper.preventSleep();
    EXPECT_EQ(held().size(), 1u);
}
