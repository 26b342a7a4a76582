/*
 * Implements the Carbon-style hot-key calls over a process-wide, replaceable backend, plus the
 * bookkeeping every backend shares. RegisterEventHotKey goes to the installed backend. Its
 * registerEventHotKey has the subclass resolve the combination, refuses a system combination that
 * is already registered, then has the subclass grab it and records it. UnregisterEventHotKey
 * reaches the backend that made the registration through a weak back-pointer. Subclasses feed key
 * events into keyPressed and keyReleased, which use held_ to pair each release with the
 * registration its press found.
 */
#include "HotKeySystem.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "KeyboardLayout.h"
#include "X11HotKeys.h"

namespace {

std::mutex gBackendMutex;

// A function-local static, so the default simulation exists on first use.
std::shared_ptr<HotKeySystemBackend>& backendSlot() {
    static std::shared_ptr<HotKeySystemBackend> backend = std::make_shared<SimulatedHotKeySystem>();
    return backend;
}

}  // namespace

OSStatus RegisterEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID hotKeyID,
                             HotKeyEventHandler target, EventHotKeyRef* outRef) {
    // The backend is fetched at call time, so a later setBackend does not move this registration.
    return HotKeySystem::backend()->registerEventHotKey(keyCode, modifiers, hotKeyID, std::move(target), outRef);
}

OSStatus UnregisterEventHotKey(const EventHotKeyRef& hotKey) {
    // A null reference is refused as invalid.
    if (!hotKey) return eventHotKeyInvalidErr;
    // Once the backend that made the registration is gone, there is nothing to ungrab, and the
    // call reports success.
    if (auto backend = hotKey->backend_.lock()) return backend->unregisterEventHotKey(hotKey);
    return noErr;
}

OSStatus HotKeySystemBackend::registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                  EventHotKeyID hotKeyID, HotKeyEventHandler handler,
                                                  EventHotKeyRef* outRef) {
    // outRef is cleared first, so every failure leaves it null.
    if (outRef) outRef->reset();
    EventHotKeyRef hotKey(new EventHotKey(keyCode, modifiers, hotKeyID, std::move(handler)));
    // Resolving comes before the duplicate check, because duplicates are compared by system
    // combination; two different virtual combinations that resolve alike collide.
    if (OSStatus status = resolve(*hotKey); status != noErr) return status;
    // The system would take a second grab of the same combination from the
    // same client as the first; ungrabbing either would end both.
    bool taken = std::any_of(registrations_.begin(), registrations_.end(), [&](const EventHotKeyRef& other) {
        return other->systemKey == hotKey->systemKey && other->systemModifiers == hotKey->systemModifiers;
    });
    if (taken) return eventHotKeyExistsErr;
    // The grab comes after the duplicate check, so the system never gets a second grab of one
    // combination.
    if (OSStatus status = grab(*hotKey); status != noErr) return status;
    // The back-pointer is weak, so a registration does not keep its backend alive.
    hotKey->backend_ = weak_from_this();
    hotKey->registered_ = true;
    registrations_.push_back(hotKey);
    if (outRef) *outRef = hotKey;
    return noErr;
}

OSStatus HotKeySystemBackend::unregisterEventHotKey(const EventHotKeyRef& hotKey) {
    auto found = std::find(registrations_.begin(), registrations_.end(), hotKey);
    // A registration that is not found, because it was removed already or was never here, is not
    // ungrabbed a second time.
    if (found == registrations_.end()) return noErr;
    registrations_.erase(found);
    // registered_ is cleared before ungrab so that a release of a key still held is dropped.
    hotKey->registered_ = false;
    ungrab(*hotKey);
    return noErr;
}

void HotKeySystemBackend::keyPressed(std::uint32_t systemKey, std::uint32_t systemModifiers) {
    // The key repeating while held: the press already counted.
    if (held_.count(systemKey)) return;
    auto found = std::find_if(registrations_.begin(), registrations_.end(), [&](const EventHotKeyRef& hotKey) {
        return hotKey->systemKey == systemKey && hotKey->systemModifiers == systemModifiers;
    });
    if (found == registrations_.end()) return;
    EventHotKeyRef hotKey = *found;
    // held_ keeps only a weak reference, so it does not keep a removed registration alive.
    held_[systemKey] = hotKey;
    if (hotKey->handler_) hotKey->handler_(kEventHotKeyPressed, hotKey->hotKeyID_);
}

void HotKeySystemBackend::keyReleased(std::uint32_t systemKey) {
    auto found = held_.find(systemKey);
    if (found == held_.end()) return;
    // The entry is erased before the handler runs, so the handler may press or unregister without
    // meeting this entry again.
    EventHotKeyRef hotKey = found->second.lock();
    held_.erase(found);
    // Removed while the key was down: the release has no registration left.
    if (!hotKey || !hotKey->registered_) return;
    if (hotKey->handler_) hotKey->handler_(kEventHotKeyReleased, hotKey->hotKeyID_);
}

void HotKeySystemBackend::forgetAll() {
    // Flags are cleared so that held releases are dropped and a later UnregisterEventHotKey finds
    // nothing and does not ungrab.
    for (const auto& hotKey : registrations_) hotKey->registered_ = false;
    registrations_.clear();
    held_.clear();
}

void SimulatedHotKeySystem::holdElsewhere(std::uint32_t keyCode, std::uint32_t modifiers) {
    heldElsewhere_.emplace(keyCode, modifiers);
}

void SimulatedHotKeySystem::press(std::uint32_t keyCode, std::uint32_t modifiers) {
    keyPressed(keyCode, modifiers);
}

void SimulatedHotKeySystem::release(std::uint32_t keyCode) {
    keyReleased(keyCode);
}

bool SimulatedHotKeySystem::isRegistered(std::uint32_t keyCode, std::uint32_t modifiers) const {
    return std::any_of(registrations().begin(), registrations().end(), [&](const EventHotKeyRef& hotKey) {
        return hotKey->keyCode() == keyCode && hotKey->modifiers() == modifiers;
    });
}

OSStatus SimulatedHotKeySystem::resolve(EventHotKey& hotKey) {
    // The key must have an evdev code in the keyboard layout, and the modifiers may use only bits
    // within allModifierKeys.
    if (!KeyboardLayout::evdevCode(hotKey.keyCode())) return eventHotKeyInvalidErr;
    if (hotKey.modifiers() & ~KeyboardLayout::allModifierKeys) return eventHotKeyInvalidErr;
    // In the simulation the system combination is the virtual one itself, so press takes the same
    // numbers that were registered.
    hotKey.systemKey = hotKey.keyCode();
    hotKey.systemModifiers = hotKey.modifiers();
    return noErr;
}

OSStatus SimulatedHotKeySystem::grab(const EventHotKey& hotKey) {
    // Only combinations marked by holdElsewhere fail; such a mark is never lifted.
    if (heldElsewhere_.count({hotKey.keyCode(), hotKey.modifiers()})) return eventHotKeyExistsErr;
    return noErr;
}

void SimulatedHotKeySystem::ungrab(const EventHotKey&) {}

std::shared_ptr<HotKeySystemBackend> HotKeySystem::backend() {
    std::lock_guard lock(gBackendMutex);
    return backendSlot();
}

std::shared_ptr<HotKeySystemBackend> HotKeySystem::setBackend(std::shared_ptr<HotKeySystemBackend> backend) {
    if (!backend) backend = std::make_shared<SimulatedHotKeySystem>();
    std::lock_guard lock(gBackendMutex);
    return std::exchange(backendSlot(), std::move(backend));
}

std::shared_ptr<HotKeySystemBackend> HotKeySystem::makeSystemBackend(const std::shared_ptr<X11Connection>& display) {
    // Without a display the program has said so already.
    if (!display) return std::make_shared<SimulatedHotKeySystem>();
    std::string error;
    if (auto hotKeys = X11HotKeys::attach(display, &error)) return hotKeys;
    // The static flag limits the message to the first failure in the process; exchange keeps that
    // true across threads.
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) std::fprintf(stderr, "Cadensor: no global hot keys (%s)\n", error.c_str());
    return std::make_shared<SimulatedHotKeySystem>();
}
