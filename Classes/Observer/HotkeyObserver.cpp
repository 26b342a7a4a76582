/*
 * Registers one system-wide hot key per hot-key trigger, with the trigger's position in the list
 * as its id, and fires that trigger when the manager reports the id. A changed list goes from
 * setTriggers to triggersDidChange to registerHotKeys, which drops every registration and
 * registers the current list anew, so ids keep matching positions.
 */
#include "HotkeyObserver.h"

#include <limits>
#include <string>

#include "Logger.h"

HotkeyObserver::HotkeyObserver() : globalHotKeyManager(GlobalHotKeyManager::make()) {}

void HotkeyObserver::setTriggers(std::vector<ShortcutData> triggers) {
    auto oldValue = exchangeTriggers(std::move(triggers));
    triggersDidChange(oldValue);
}

void HotkeyObserver::triggersDidChange(const std::vector<ShortcutData>& oldValue) {
    if (triggers() == oldValue) return;
    registerHotKeys();
}

void HotkeyObserver::registerHotKeys() {
    // Set here rather than at construction, where the observer cannot yet
    // hand out a weak reference to itself.
    if (!globalHotKeyManager->hotkeyPressedHandler) {
        std::weak_ptr<HotkeyObserver> weak = weakSelf<HotkeyObserver>();
        globalHotKeyManager->hotkeyPressedHandler = [weak](std::uint32_t id) {
            if (auto self = weak.lock()) self->globalHotKeyWithIDPressed(id);
        };
    }
    globalHotKeyManager->unregisterAll();
    // Held as int64 so stored values and the position compare without narrowing; anything above it
    // would not survive the cast to uint32 below.
    constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
    const auto& list = triggers();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto* hotkey = list[i].type.as<ShortcutData::Hotkey>();
        if (!hotkey) continue;
        // No key recorded (-1 and -1, or 0 and 0): nothing to register.
        // Stored values may be anything, so the sum must not overflow.
        std::int64_t sum = 0;
        bool overflow = __builtin_add_overflow(hotkey->hotkey, hotkey->modifier, &sum);
        // Example: -1 and -1 sum to -2, and 0 and 0 sum to 0, so both are skipped. When the sum
        // overflows, both values share a sign: a negative key means both are hugely negative
        // (skip), a positive one goes on to the range check.
        if (overflow ? hotkey->hotkey < 0 : sum < 1) continue;
        if (hotkey->hotkey < 0 || hotkey->modifier < 0 || hotkey->hotkey > kMax || hotkey->modifier > kMax ||
            i > std::size_t(kMax)) {
            CADENSOR_LOG("skipped hot key of " + list[i].name + ": key code " + std::to_string(hotkey->hotkey) +
                             ", modifiers " + std::to_string(hotkey->modifier) + " are no key combination",
                         true);
            continue;
        }
        globalHotKeyManager->registerHotKey(std::uint32_t(hotkey->hotkey), std::uint32_t(hotkey->modifier),
                                            std::uint32_t(i));
    }
}

void HotkeyObserver::globalHotKeyWithIDPressed(std::uint32_t id) {
    const auto& list = triggers();
    // A pressed id beyond the list, or at a position that no longer holds a hot-key trigger, fires
    // nothing.
    if (id >= list.size()) return;
    if (list[id].type.kind() != ShortcutType::Kind::hotkey) return;
    ShortcutData trigger = list[id];
    fire(trigger);
}
