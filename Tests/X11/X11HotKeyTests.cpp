#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "GlobalHotKeyManager.h"
#include "HotkeyObserver.h"
#include "Logger.h"
#include "TempDir.h"
#include "X11HotKeys.h"
#include "X11Keymap.h"
#include "X11Test.h"

namespace {

using namespace KeyboardLayout;

// The server's default keymap: evdev key codes + 8.
constexpr xcb_keycode_t kK = 45;
constexpr xcb_keycode_t kSuperL = 133;
constexpr xcb_keycode_t kShiftL = 50;
constexpr xcb_keycode_t kCapsLock = 66;
constexpr xcb_keycode_t kNumLock = 77;
constexpr std::uint32_t kVirtualK = 40;
constexpr std::uint16_t kMod4 = XCB_MOD_MASK_4;

class X11HotKeyTest : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string error;
        hotKeys = X11HotKeys::attach(connection, &error);
        ASSERT_TRUE(hotKeys) << error;
        scope = std::make_unique<ScopedHotKeySystemBackend>(hotKeys);
        keyEvents = connection->addListener([this](const xcb_generic_event_t& event) {
            if (x11EventType(event) == XCB_KEY_PRESS) ++presses;
            if (x11EventType(event) == XCB_KEY_RELEASE) ++releases;
        });
        FileErrorLogger::setLogDirectory(URL::fileURLWithPath(logs.path(), true));
        FileErrorLogger::setIsEnabled(true);
    }
    void TearDown() override {
        FileErrorLogger::setLogDirectoryValue(std::nullopt);
        FileErrorLogger::setIsEnabled(false);
    }

    // Command-Shift-K, as the user types it.
    void pressCommandShiftK() {
        client->pressKey(kSuperL);
        client->pressKey(kShiftL);
        client->pressKey(kK);
    }
    void releaseCommandShiftK() {
        client->releaseKey(kK);
        client->releaseKey(kShiftL);
        client->releaseKey(kSuperL);
    }
    void toggle(xcb_keycode_t lock) {
        client->pressKey(lock);
        client->releaseKey(lock);
    }
    // Lets whatever else the server would send arrive (real time, bounded).
    // The server has carried out everything both sides sent (the fake key
    // events included) before the loop hands out what came of it.
    void settle() {
        client->sync();
        connection->sync();
        loop->runUntil([] { return false; }, 0.3);
    }

    std::string logText() const {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(logs.path())) {
            std::ifstream in(entry.path());
            std::stringstream contents;
            contents << in.rdbuf();
            text += contents.str();
        }
        return text;
    }

    std::shared_ptr<X11HotKeys> hotKeys;
    std::unique_ptr<ScopedHotKeySystemBackend> scope;
    X11Connection::ListenerToken keyEvents;
    int presses = 0;
    int releases = 0;
    TempDir logs;
};

ShortcutData hotkeyTrigger(std::string id, std::int64_t keyCode, std::int64_t modifiers) {
    return ShortcutData{.id = id,
                        .name = "Trigger " + id,
                        .shortcutID = "Home/Lamp",
                        .lastRun = {},
                        .enabled = true,
                        .type = ShortcutData::Hotkey{.hotkey = keyCode, .modifier = modifiers},
                        .runWhenLocked = {}};
}

}  // namespace

TEST_F(X11HotKeyTest, TheKeymapGivesKeyCodesAndModifierBits) {
    auto keymap = X11Keymap::load(*connection);
    ASSERT_TRUE(keymap);
    EXPECT_EQ(keymap->keycode(kVirtualK), kK);
    EXPECT_EQ(keymap->keycode(0x00), 38);   // A
    EXPECT_EQ(keymap->keycode(0x7E), 111);  // Up
    EXPECT_EQ(keymap->keycode(0x37), kSuperL);
    EXPECT_EQ(keymap->keycode(0x3F), std::nullopt);  // Function: beyond the X key codes
    EXPECT_EQ(keymap->keycode(0x34), std::nullopt);  // no key
    EXPECT_EQ(keymap->virtualKeyCode(kK), kVirtualK);
    EXPECT_EQ(keymap->modifierMask(cmdKey | shiftKey), kMod4 | XCB_MOD_MASK_SHIFT);
    EXPECT_EQ(keymap->modifierMask(optionKey | controlKey), XCB_MOD_MASK_1 | XCB_MOD_MASK_CONTROL);
    EXPECT_EQ(keymap->modifierMask(0), 0);
    EXPECT_EQ(keymap->modifierMask(0x400), std::nullopt);  // Caps Lock is no hot-key modifier
    EXPECT_EQ(keymap->numLockMask(), XCB_MOD_MASK_2);
}

// The whole road: a trigger's combination is grabbed, the user presses and
// releases it, and the trigger fires once, at the release.
TEST_F(X11HotKeyTest, ThePressedAndReleasedCombinationFiresItsTriggerOnce) {
    auto observer = std::make_shared<HotkeyObserver>();
    std::vector<std::string> fired;
    observer->setTriggerHandler([&](const ShortcutData& s) { fired.push_back(s.id); });
    observer->setTriggers({hotkeyTrigger("other", 0x00, cmdKey), hotkeyTrigger("K", kVirtualK, cmdKey | shiftKey)});
    ASSERT_EQ(hotKeys->registrations().size(), 2u);

    pressCommandShiftK();
    ASSERT_TRUE(loop->runUntil([&] { return presses >= 1; }, 30.0));
    loop->runPending();
    EXPECT_TRUE(fired.empty());  // pressing alone fires nothing

    releaseCommandShiftK();
    ASSERT_TRUE(loop->runUntil([&] { return !fired.empty(); }, 30.0));
    settle();
    EXPECT_EQ(fired, std::vector<std::string>{"K"});
}

TEST_F(X11HotKeyTest, CapsLockAndNumLockDoNotStopACombination) {
    auto manager = GlobalHotKeyManager::make();
    std::vector<std::uint32_t> fired;
    manager->hotkeyPressedHandler = [&](std::uint32_t id) { fired.push_back(id); };
    manager->registerHotKey(kVirtualK, cmdKey | shiftKey, 3);
    ASSERT_EQ(manager->registeredHotkeys().size(), 1u);

    toggle(kCapsLock);
    toggle(kNumLock);
    pressCommandShiftK();
    releaseCommandShiftK();
    bool firedWithLocks = loop->runUntil([&] { return !fired.empty(); }, 30.0);
    toggle(kCapsLock);
    toggle(kNumLock);
    EXPECT_TRUE(firedWithLocks);
    EXPECT_EQ(fired, std::vector<std::uint32_t>{3});
}

// Holding the key makes the server repeat it; with detectable auto-repeat
// the repeats are presses only, and the one release fires once.
TEST_F(X11HotKeyTest, AHeldKeyRepeatsButFiresOnceAtItsRelease) {
    EXPECT_TRUE(hotKeys->hasDetectableAutoRepeat());
    auto manager = GlobalHotKeyManager::make();
    int fired = 0;
    manager->hotkeyPressedHandler = [&](std::uint32_t) { ++fired; };
    manager->registerHotKey(kVirtualK, cmdKey | shiftKey, 1);

    pressCommandShiftK();
    // The server's repeat delay is well under two seconds.
    EXPECT_TRUE(loop->runUntil([&] { return presses >= 3; }, 30.0)) << "the server did not repeat the held key";
    EXPECT_EQ(releases, 0);
    releaseCommandShiftK();
    ASSERT_TRUE(loop->runUntil([&] { return fired >= 1; }, 30.0));
    settle();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(releases, 1);
}

TEST_F(X11HotKeyTest, ACombinationAnotherClientHoldsIsRefusedAndLogged) {
    ASSERT_TRUE(client->grabKey(kK, kMod4 | XCB_MOD_MASK_SHIFT));
    auto manager = GlobalHotKeyManager::make();
    manager->registerHotKey(kVirtualK, cmdKey | shiftKey, 0);
    EXPECT_TRUE(manager->registeredHotkeys().empty());
    EXPECT_TRUE(hotKeys->registrations().empty());
    EXPECT_NE(logText().find("hot key refused: key code 40, modifiers 0x300 (the combination is held already)"),
              std::string::npos)
        << logText();
    // All or nothing: the lock variants this client did get went back.
    EXPECT_TRUE(client->grabKey(kK, kMod4 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK));
    client->ungrabKey(kK, kMod4 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK);

    client->ungrabKey(kK, kMod4 | XCB_MOD_MASK_SHIFT);
    manager->registerHotKey(kVirtualK, cmdKey | shiftKey, 0);
    EXPECT_EQ(manager->registeredHotkeys().size(), 1u);
}

TEST_F(X11HotKeyTest, KeysAndModifiersTheServerLacksAreRefused) {
    EventHotKeyRef hotKey;
    EXPECT_EQ(RegisterEventHotKey(0x3F, cmdKey, {1, 0}, nullptr, &hotKey), eventHotKeyInvalidErr);
    EXPECT_EQ(RegisterEventHotKey(kVirtualK, 0x400, {1, 0}, nullptr, &hotKey), eventHotKeyInvalidErr);
    EXPECT_EQ(RegisterEventHotKey(kVirtualK, cmdKey, {1, 0}, nullptr, &hotKey), noErr);
    // The same combination twice from this process: the second is refused,
    // so giving one back can never end the other.
    EventHotKeyRef second;
    EXPECT_EQ(RegisterEventHotKey(kVirtualK, cmdKey, {2, 0}, nullptr, &second), eventHotKeyExistsErr);
    EXPECT_EQ(UnregisterEventHotKey(hotKey), noErr);
    EXPECT_EQ(UnregisterEventHotKey(hotKey), noErr);
}

// Unregistering, and the backend going, give the combinations back to the
// server: another client can take them, and pressing them fires nothing.
TEST_F(X11HotKeyTest, UnregisteredCombinationsGoBackToTheServer) {
    auto manager = GlobalHotKeyManager::make();
    int fired = 0;
    manager->hotkeyPressedHandler = [&](std::uint32_t) { ++fired; };
    manager->registerHotKey(kVirtualK, cmdKey | shiftKey, 0);
    EXPECT_FALSE(client->grabKey(kK, kMod4 | XCB_MOD_MASK_SHIFT));

    manager->unregisterAll();
    pressCommandShiftK();
    releaseCommandShiftK();
    settle();
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(client->grabKey(kK, kMod4 | XCB_MOD_MASK_SHIFT));
    client->ungrabKey(kK, kMod4 | XCB_MOD_MASK_SHIFT);

    manager->registerHotKey(kVirtualK, cmdKey | shiftKey, 0);
    ASSERT_EQ(manager->registeredHotkeys().size(), 1u);
    scope.reset();
    hotKeys.reset();
    EXPECT_TRUE(client->grabKey(kK, kMod4 | XCB_MOD_MASK_SHIFT));
    client->ungrabKey(kK, kMod4 | XCB_MOD_MASK_SHIFT);
}

// A release belongs to the registration its press was for: registered
// anew while the key is down, the old release fires nothing.
TEST_F(X11HotKeyTest, AReleaseAfterTheHotKeysWereRegisteredAnewFiresNothing) {
    auto manager = GlobalHotKeyManager::make();
    std::vector<std::uint32_t> fired;
    manager->hotkeyPressedHandler = [&](std::uint32_t id) { fired.push_back(id); };
    manager->registerHotKey(kVirtualK, cmdKey | shiftKey, 0);

    pressCommandShiftK();
    ASSERT_TRUE(loop->runUntil([&] { return presses >= 1; }, 30.0));
    manager->unregisterAll();
    manager->registerHotKey(kVirtualK, cmdKey | shiftKey, 5);
    releaseCommandShiftK();
    settle();
    EXPECT_TRUE(fired.empty());

    pressCommandShiftK();
    releaseCommandShiftK();
    ASSERT_TRUE(loop->runUntil([&] { return !fired.empty(); }, 30.0));
    EXPECT_EQ(fired, std::vector<std::uint32_t>{5});
}
