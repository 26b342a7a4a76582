#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DBus.h"
#include "PrivateBus.h"
#include "RequiredTool.h"
#include "RunLoop.h"

// Tests that talk over the test's private bus. Without dbus-daemon they
// are skipped, or fail under the test command, which installs it.
class BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        CADENSOR_REQUIRE_TOOL(PrivateBus::available(), "dbus-daemon");
        privateBus_ = PrivateBus::shared();
        ASSERT_NE(privateBus_, nullptr) << "dbus-daemon did not start";
    }

    const std::string& address() const { return privateBus_->address(); }

    std::shared_ptr<dbus::Bus> connect() {
        std::string error;
        auto bus = dbus::Bus::openAddress(address(), &error);
        EXPECT_TRUE(bus) << error;
        // Connected as the tests expect: what is sent next goes out at once.
        if (bus) {
            EXPECT_FALSE(bus->uniqueName().empty());
        }
        return bus;
    }

    // Once it returns, the bus has installed every signal rule `bus` asked for.
    void settle(dbus::Bus& bus) {
        bool settled = false;
        dbus::PendingCall ping = bus.ping([&] { settled = true; });
        ASSERT_TRUE(loop->runUntil([&] { return settled; }));
    }

    // Once it returns, `to` has handled everything `from` sent it before.
    void drain(dbus::Bus& from, dbus::Bus& to) {
        bool seen = false;
        dbus::Match match = to.addSignalMatch({from.uniqueName(), "/org/cadensor/Test", "org.cadensor.Test", "Marker"},
                                              [&](dbus::Message&) { seen = true; });
        settle(to);
        dbus::Message marker = from.newSignal("/org/cadensor/Test", "org.cadensor.Test", "Marker");
        ASSERT_TRUE(marker.setDestination(to.uniqueName()));
        ASSERT_TRUE(from.send(marker));
        ASSERT_TRUE(loop->runUntil([&] { return seen; }));
        loop->runPending();
    }

    // Sends `message` both as a broadcast and addressed to `to` alone, the
    // second of which the bus delivers whatever `to`'s rules say.
    static void sendBothWays(dbus::Bus& from, dbus::Bus& to, const std::function<dbus::Message()>& make) {
        dbus::Message broadcast = make();
        ASSERT_TRUE(from.send(broadcast));
        dbus::Message direct = make();
        ASSERT_TRUE(direct.setDestination(to.uniqueName()));
        ASSERT_TRUE(from.send(direct));
    }

    TestRunLoop loop;

private:
    PrivateBus* privateBus_ = nullptr;
};
