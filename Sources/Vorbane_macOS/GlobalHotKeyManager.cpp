/*
 * System hot keys share one event handler installed by make(). Released events reach hotKeyFired,
 * which queues a report for the main queue tagged with the current generation. unregisterAll
 * removes every registration and bumps the generation, so reports queued before it are dropped.
 */
#include "GlobalHotKeyManager.h"

#include <cstdio>
#include <string>

#include "DispatchQueue.h"
#include "Logger.h"

namespace {

// Two statuses get their own phrase; any other failure is logged with the general one.
std::string refusalReason(OSStatus status) {
    switch (status) {
        case eventHotKeyExistsErr:
            return "the combination is held already";
        case eventHotKeyInvalidErr:
            return "no such key or modifier on this keyboard";
        default:
            return "the system did not register it";
    }
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

}  // namespace

std::shared_ptr<GlobalHotKeyManager> GlobalHotKeyManager::make() {
    std::shared_ptr<GlobalHotKeyManager> manager(new GlobalHotKeyManager());
    // install runs after the shared_ptr exists, because weak_from_this is empty inside the
    // constructor.
    manager->install();
    return manager;
}

void GlobalHotKeyManager::install() {
    std::weak_ptr<GlobalHotKeyManager> weak = weak_from_this();
    // Released combinations only: pressing one does nothing.
    eventHandler_ = [weak](std::uint32_t eventKind, EventHotKeyID hotKeyID) {
        if (eventKind != kEventHotKeyReleased) return;
        if (auto self = weak.lock()) self->hotKeyFired(hotKeyID.id);
    };
    Logger::log("Global Event Monitor installed.", __FILE__, "init()", __LINE__, false);
}

GlobalHotKeyManager::~GlobalHotKeyManager() {
    for (const auto& hotKey : registeredHotkeys_) UnregisterEventHotKey(hotKey);
}

void GlobalHotKeyManager::hotKeyFired(std::uint32_t id) {
    std::weak_ptr<GlobalHotKeyManager> weak = weak_from_this();
    // The generation is taken when the key fires and compared when the report runs.
    std::uint64_t generation = generation_;
    DispatchQueue::main().async([weak, id, generation] {
        auto self = weak.lock();
        if (!self || self->generation_ != generation) return;
        if (self->hotkeyPressedHandler) self->hotkeyPressedHandler(id);
    });
}

void GlobalHotKeyManager::unregisterAll() {
    for (const auto& hotKey : registeredHotkeys_) UnregisterEventHotKey(hotKey);
    registeredHotkeys_.clear();
    ++generation_;
}

void GlobalHotKeyManager::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, std::uint32_t id) {
    // The signature is the count of kept registrations plus one; for example, after two successes
    // the next gets 3. A refusal adds nothing, and after unregisterAll numbering restarts at 1.
    auto signature = std::uint32_t(registeredHotkeys_.size() + 1);
    EventHotKeyRef hotKey;
    OSStatus status = RegisterEventHotKey(keyCode, modifiers, EventHotKeyID{signature, id}, eventHandler_, &hotKey);
    // Only a successful call with a non-null reference is kept, so the destructor and
    // unregisterAll unregister nothing that failed.
    if (status == noErr && hotKey) {
        registeredHotkeys_.push_back(std::move(hotKey));
        return;
    }
    Logger::log("hot key refused: key code " + std::to_string(keyCode) + ", modifiers " + hex(modifiers) + " (" +
                    refusalReason(status) + ")",
                __FILE__, "register(keyCode:modifiers:id:)", __LINE__, true);
}
