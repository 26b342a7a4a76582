/*
 * Tests the hot-key path in two layers. GlobalHotKeyManager registers key combinations with a
 * simulated hot-key system and reports each release on a later run-loop turn. HotkeyObserver turns
 * its triggers into such registrations and maps a reported id back to the trigger at that
 * position. The shared fixture installs the simulated system for the test's lifetime and captures
 * the debug log, so refusals and skips can be checked by their text. Reports are queued, so tests
 * run the pending loop work before they check what arrived.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "GlobalHotKeyManager.h"
#include "HotkeyObserver.h"
#include "KeyboardLayout.h"
#include "ObserverTestSupport.h"
#include "RunLoop.h"

using namespace observertest;
using namespace KeyboardLayout;

namespace {

// Virtual key codes. 40 and 96 are the 0x28 and 0x60 that the keyboard-layout table maps to KEY_K
// and KEY_F5.
constexpr std::uint32_t kK = 40;
constexpr std::uint32_t kL = 37;
constexpr std::uint32_t kF5 = 96;

// The key code and modifiers are 64-bit, so tests can pass -1 and values far outside 32 bits.
ShortcutData hotkey(std::string id, std::int64_t keyCode, std::int64_t modifiers) {
    return trigger(std::move(id), ShortcutData::Hotkey{.hotkey = keyCode, .modifier = modifiers});
}

class HotKeyTest : public ::testing::Test {
protected:
    // The user presses and lets go of a combination.
    void type(std::uint32_t keyCode, std::uint32_t modifiers) {
        // The release comes straight after the press. It only queues a report, which arrives when
        // the loop next runs.
        keys->press(keyCode, modifiers);
        keys->release(keyCode);
    }

    TestRunLoop loop;
    std::shared_ptr<SimulatedHotKeySystem> keys = std::make_shared<SimulatedHotKeySystem>();
    // The scope sends hot-key registrations to keys while the fixture lives. It is declared after
    // keys, so keys is already built when the scope takes it.
    ScopedHotKeySystemBackend scope{keys};
    LogCapture logs;
};

class GlobalHotKeyManagerTest : public HotKeyTest {
protected:
    void SetUp() override {
        manager = GlobalHotKeyManager::make();
        manager->hotkeyPressedHandler = [this](std::uint32_t id) { reported.push_back(id); };
    }
    std::vector<std::uint32_t> signatures() const {
        std::vector<std::uint32_t> list;
        // The signature of each registration, in registration order.
        for (const auto& hotKey : manager->registeredHotkeys()) list.push_back(hotKey->hotKeyID().signature);
        return list;
    }

    std::shared_ptr<GlobalHotKeyManager> manager;
    std::vector<std::uint32_t> reported;
};

class HotkeyObserverTest : public HotKeyTest {
protected:
    void SetUp() override {
        observer = std::make_shared<HotkeyObserver>();
        observer->setTriggerHandler([this](const ShortcutData& s) { fired.push_back(s.id); });
    }
    std::vector<std::uint32_t> registeredIDs() const {
        std::vector<std::uint32_t> ids;
        // The id of each registration, which for the observer is the trigger's position in its
        // list.
        for (const auto& hotKey : keys->registrations()) ids.push_back(hotKey->hotKeyID().id);
        return ids;
    }

    std::shared_ptr<HotkeyObserver> observer;
    std::vector<std::string> fired;
};

}  // namespace

TEST_F(GlobalHotKeyManagerTest, SignaturesCountTheSuccessfulRegistrationsSinceUnregisterAll) {
    // Holding Cmd-L elsewhere makes the second registration fail. The two successful ones
    // therefore get signatures 1 and 2, not 1 and 3.
    keys->holdElsewhere(kL, cmdKey);
    manager->registerHotKey(kK, cmdKey, 0);
    manager->registerHotKey(kL, cmdKey, 1);  // refused: uses up no number
    manager->registerHotKey(kF5, 0, 2);
    EXPECT_EQ(signatures(), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_TRUE(logs.contains("hot key refused: key code 37, modifiers 0x100 (the combination is held already)"));
    // The log line for this refusal gives a different reason from the held combination above.
    manager->registerHotKey(kK, 0x400, 3);
    EXPECT_TRUE(logs.contains("hot key refused: key code 40, modifiers 0x400 (no such key or modifier"));

    manager->unregisterAll();
    EXPECT_TRUE(manager->registeredHotkeys().empty());
    EXPECT_TRUE(keys->registrations().empty());
    // After unregisterAll the count starts over, so the next registration gets signature 1.
    manager->registerHotKey(kF5, 0, 0);
    EXPECT_EQ(signatures(), std::vector<std::uint32_t>{1});
}

// Pressing does nothing; the release is reported once, on a later turn of
// the main queue, also when the key repeated while held.
TEST_F(GlobalHotKeyManagerTest, AReleaseIsReportedOnceOnALaterTurn) {
    manager->registerHotKey(kK, cmdKey | shiftKey, 0);
    keys->press(kK, cmdKey | shiftKey);
    // The repeated press stands for key repeat, and it queues nothing.
    keys->press(kK, cmdKey | shiftKey);
    loop->runPending();
    EXPECT_TRUE(reported.empty());
    // The release queues the report, but it is not delivered inside release itself.
    keys->release(kK);
    EXPECT_TRUE(reported.empty());
    loop->runPending();
    EXPECT_EQ(reported, std::vector<std::uint32_t>{0});
    keys->release(kK);  // nothing held any more
    // Cmd-K is not the registered Cmd-Shift-K, so typing it reports nothing.
    type(kK, cmdKey);   // another combination of the key
    loop->runPending();
    EXPECT_EQ(reported, std::vector<std::uint32_t>{0});
}

TEST_F(GlobalHotKeyManagerTest, TheHandlerAtDeliveryIsCalled) {
    manager->registerHotKey(kK, cmdKey, 7);
    type(kK, cmdKey);
    std::vector<std::uint32_t> later;
    // The handler is replaced after the release but before the loop runs. The queued report goes
    // to the new handler, so the handler is looked up at delivery time.
    manager->hotkeyPressedHandler = [&](std::uint32_t id) { later.push_back(id); };
    loop->runPending();
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(later, std::vector<std::uint32_t>{7});
}

// A report belongs to the registration it was made for: once the hot keys
// were registered anew it is dropped, wherever the release stood.
TEST_F(GlobalHotKeyManagerTest, ReportsOfAnEarlierRegistrationAreDropped) {
    manager->registerHotKey(kK, cmdKey, 0);
    type(kK, cmdKey);  // queued
    // The same id 0 is now used for a different key. The queued Cmd-K report must not pass as a
    // report for it.
    manager->unregisterAll();
    manager->registerHotKey(kL, cmdKey, 0);
    loop->runPending();
    EXPECT_TRUE(reported.empty());

    keys->press(kL, cmdKey);  // held while registered anew
    manager->unregisterAll();
    manager->registerHotKey(kL, cmdKey, 0);
    // The combination is released after it was registered anew. Its press belonged to the old
    // registration, so the release reports nothing.
    keys->release(kL);
    loop->runPending();
    EXPECT_TRUE(reported.empty());

    type(kL, cmdKey);
    loop->runPending();
    EXPECT_EQ(reported, std::vector<std::uint32_t>{0});
}

TEST_F(GlobalHotKeyManagerTest, AGoneManagerGivesItsHotKeysBackAndReportsNothing) {
    manager->registerHotKey(kK, cmdKey, 0);
    type(kK, cmdKey);
    // Destroying the manager unregisters its keys at once. The report that was already queued is
    // dropped.
    manager.reset();
    EXPECT_TRUE(keys->registrations().empty());
    loop->runPending();
    EXPECT_TRUE(reported.empty());
}

// Which triggers get a hot key: the sum rule for "no key", and values that
// are no combination at all skipped with a log line, never converted.
TEST_F(HotkeyObserverTest, RegistersOneHotKeyPerTriggerWithItsPosition) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // Only positions 2 and 4 get a hot key, and each registration's id is its position. Position 3
    // is a Wi-Fi trigger, not a hot key. The rejected values at 5 to 8 and 9 are logged, except
    // hugeNegative; "none" also leaves no log line.
    observer->setTriggers({
        hotkey("none", -1, -1),
        hotkey("zero", 0, 0),
        hotkey("A", 0, cmdKey),
        trigger("wifi",
                ShortcutData::WiFiConnection{.event = ShortcutData::WiFiConnection::Event::connected, .ssid = "*"}),
        hotkey("F5", kF5, 0),
        hotkey("noKey", -1, cmdKey),
        hotkey("noModifier", kK, -1),
        hotkey("huge", kMax, kMax),
        hotkey("hugeNegative", kMin, kMin),
        hotkey("tooLarge", std::int64_t(1) << 32, 0),
    });
    EXPECT_EQ(registeredIDs(), (std::vector<std::uint32_t>{2, 4}));
    // Key code 0 paired with Cmd does register, so 0 is not taken as "no key" when a modifier is
    // given.
    EXPECT_TRUE(keys->isRegistered(0, cmdKey));
    EXPECT_TRUE(keys->isRegistered(kF5, 0));
    for (const char* name : {"noKey", "noModifier", "huge", "tooLarge"}) {
        EXPECT_TRUE(logs.contains(std::string("skipped hot key of Trigger ") + name)) << name;
    }
    EXPECT_FALSE(logs.contains("Trigger hugeNegative"));
    EXPECT_FALSE(logs.contains("Trigger none"));

    // An empty list unregisters every hot key.
    observer->setTriggers({});
    EXPECT_TRUE(keys->registrations().empty());
}

TEST_F(HotkeyObserverTest, AReleaseFiresTheTriggerAtItsPositionOnly) {
    observer->setTriggers({hotkey("K", kK, cmdKey), hotkey("L", kL, cmdKey), hotkey("K2", kK, cmdKey | shiftKey)});
    keys->press(kL, cmdKey);
    loop->runPending();
    EXPECT_TRUE(fired.empty());
    keys->release(kL);
    loop->runPending();
    EXPECT_EQ(fired, std::vector<std::string>{"L"});

    // An id past the end of the three triggers fires nothing.
    observer->globalHotKeyWithIDPressed(3);  // beyond the list
    EXPECT_EQ(fired, std::vector<std::string>{"L"});
}

// The list changed between the release and its report (a run moves the
// fired trigger to the end): the report does not fire whatever trigger
// now sits at its old position.
TEST_F(HotkeyObserverTest, AReportAfterTheListChangedFiresNothing) {
    ShortcutData k = hotkey("K", kK, cmdKey);
    ShortcutData l = hotkey("L", kL, cmdKey);
    observer->setTriggers({k, l});
    type(kK, cmdKey);
    // After the swap, position 0 holds L. The queued report for K at position 0 must not fire L.
    observer->setTriggers({l, k});
    loop->runPending();
    EXPECT_TRUE(fired.empty());

    keys->press(kK, cmdKey);
    // K is removed while it is held, and position 0 now holds L. The release of K fires nothing.
    observer->setTriggers({l});
    keys->release(kK);
    loop->runPending();
    EXPECT_TRUE(fired.empty());
}

TEST_F(HotkeyObserverTest, AnEqualListKeepsTheHotKeysAndAGoneObserverGivesThemBack) {
    observer->setTriggers({hotkey("K", kK, cmdKey)});
    EventHotKeyRef registered = keys->registrations().at(0);
    // Setting an equal list keeps the existing registration object. It is not unregistered and
    // registered again.
    observer->setTriggers({hotkey("K", kK, cmdKey)});
    EXPECT_EQ(keys->registrations().at(0), registered);

    type(kK, cmdKey);
    // Destroying the observer with a report queued gives its hot key back, and the report fires
    // nothing.
    observer.reset();
    EXPECT_TRUE(keys->registrations().empty());
    loop->runPending();
    EXPECT_TRUE(fired.empty());
}
