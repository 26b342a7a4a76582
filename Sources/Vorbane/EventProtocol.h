#pragma once

#include <cxxabi.h>

#include <any>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "DelayedAction.h"
#include "DispatchQueue.h"
#include "RunLoop.h"

namespace event_protocol_detail {

// The address that names an object whatever static type it is seen through,
// so a target registered as one class is found again through another.
template <typename T>
const void* identityOf(const T& object) {
    if constexpr (std::is_polymorphic_v<T>) {
        return dynamic_cast<const void*>(&object);
    } else {
        return static_cast<const void*>(&object);
    }
}

// A strong reference to an object owned by std::shared_ptr that derives from
// std::enable_shared_from_this (directly or through a base); empty when no
// owner holds it (not shared-owned, or already being destroyed).
template <typename T>
std::shared_ptr<T> strongReference(T& object) {
    auto owner = object.weak_from_this().lock();
    if (!owner) return nullptr;
    return std::shared_ptr<T>(owner, &object);
}

inline std::string demangled(const char* name) {
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || !text) return name;
    std::string result = text;
    std::free(text);
    return result;
}

}  // namespace event_protocol_detail

// One registration: a weakly held target and what to call on it.
template <typename Sender>
class TargetAction {
public:
    virtual ~TargetAction() = default;
    virtual bool isTargetAlive() const = 0;
    virtual void perform(Sender& sender, const std::any& object) = 0;
    // The target's identity while it is alive, nullptr once it is gone.
    virtual const void* targetIdentity() const = 0;
};

// The only TargetAction. With a delay it debounces: a burst of deliveries
// yields one call, with the sender and object of the last one.
template <typename Target, typename Sender>
class TargetActionWrapper final : public TargetAction<Sender> {
public:
    using Action = std::function<void(Target& target, Sender& sender, const std::any& object)>;

    TargetActionWrapper(const std::shared_ptr<Target>& target, Action action, double delay)
        : target_(target), action_(std::move(action)) {
        if (delay > 0) delayedAction_ = std::make_unique<DelayedAction>(delay);
    }

    bool isTargetAlive() const override { return !target_.expired(); }

    const void* targetIdentity() const override {
        auto target = target_.lock();
        return target ? event_protocol_detail::identityOf(*target) : nullptr;
    }

    void perform(Sender& sender, const std::any& object) override {
        if (!delayedAction_) {
            if (auto target = target_.lock()) action_(*target, sender, object);
            return;
        }
        // The scheduled call keeps the sender alive but never the target: a
        // target destroyed meanwhile is simply not called.
        auto strongSender = event_protocol_detail::strongReference(sender);
        if (!strongSender) return;
        delayedAction_->perform([weakTarget = target_, action = action_, strongSender, object] {
            if (auto target = weakTarget.lock()) action(*target, *strongSender, object);
        });
    }

    bool hasDelayedAction() const { return delayedAction_ != nullptr; }

    // The target's type name, or "nil" when it is gone.
    std::string debugDescription() const {
        if (target_.expired()) return "nil";
        return event_protocol_detail::demangled(typeid(Target).name());
    }

private:
    std::weak_ptr<Target> target_;
    Action action_;
    std::unique_ptr<DelayedAction> delayedAction_;
};

// Registry of target/action pairs per event, delivering on the main thread.
//
// A conformer inherits it with itself and its event enumeration:
//
//   enum class FormEvent : unsigned { close, showLink };
//   class Form : public std::enable_shared_from_this<Form>,
//                public EventProtocol<Form, FormEvent> { ... };
//
// The conformer must be owned by std::shared_ptr and reachable through
// weak_from_this() (its own std::enable_shared_from_this, or a base's): a
// send from another thread and a delayed call keep it alive until they run.
//
// Every operation may be hidden by the conformer; the defaults call one
// another through the conformer's own members, so a replacement takes part.
// All operations run on the main thread except sendEvent, which may be
// called from any thread.
template <typename Conformer, typename Event>
class EventProtocol {
public:
    static_assert(std::is_enum_v<Event>, "EventType must be an enumeration");
    static_assert(std::is_unsigned_v<std::underlying_type_t<Event>>, "EventType needs an unsigned raw value");

    using EventType = Event;
    using Registration = std::shared_ptr<TargetAction<Conformer>>;
    using Actions = std::unordered_map<EventType, std::vector<Registration>>;

    // Registrations per event, each list in registration order.
    Actions actions;

    // Forwards to insertTarget.
    template <typename Target, typename Action>
    void addTarget(const std::shared_ptr<Target>& target, Action&& action, EventType event, double delay = 0) {
        self().insertTarget(target, std::forward<Action>(action), event, delay);
    }

    // Appends a registration; the same target and action twice gives two.
    // `action` is called with the target, the sender and the event's object:
    // a member function `void (Target::*)(Conformer& sender, const std::any& object)`
    // or any callable of that shape.
    template <typename Target, typename Action>
    void insertTarget(const std::shared_ptr<Target>& target, Action&& action, EventType event, double delay = 0) {
        static_assert(std::is_invocable_v<Action&, Target&, Conformer&, const std::any&>,
                      "the action takes the target, the sender and the object");
        typename TargetActionWrapper<Target, Conformer>::Action call =
            [action = std::forward<Action>(action)](Target& t, Conformer& sender, const std::any& object) mutable {
                std::invoke(action, t, sender, object);
            };
        actions[event].push_back(
            std::make_shared<TargetActionWrapper<Target, Conformer>>(target, std::move(call), delay));
    }

    // Removes the target from every event that has an entry.
    template <typename Target>
    void removeTarget(const Target& target) {
        std::vector<EventType> events;
        events.reserve(actions.size());
        for (const auto& entry : actions) events.push_back(entry.first);
        for (EventType event : events) self().removeTarget(target, event);
    }
    template <typename Target>
    void removeTarget(const std::shared_ptr<Target>& target) {
        if (target) self().removeTarget(*target);
    }

    // Drops every registration whose live target is this very object. Gone
    // targets stay until the event's next delivery; the entry stays.
    template <typename Target>
    void removeTarget(const Target& target, EventType event) {
        auto found = actions.find(event);
        if (found == actions.end()) return;
        const void* identity = event_protocol_detail::identityOf(target);
        std::vector<Registration> kept;
        for (auto& registration : found->second) {
            if (registration->targetIdentity() != identity) kept.push_back(registration);
        }
        found->second = std::move(kept);
    }
    template <typename Target>
    void removeTarget(const std::shared_ptr<Target>& target, EventType event) {
        if (target) self().removeTarget(*target, event);
    }

    // Delivers to the event's live targets in registration order. From
    // another thread the delivery moves to the main queue, behind earlier
    // sends, holding the conformer until it runs.
    void sendEvent(EventType event, std::any object = {}) {
        if (!RunLoop::isMainThread()) {
            auto strong = event_protocol_detail::strongReference(self());
            // No owner left means the conformer is going away; nobody is
            // left to hear the event.
            if (!strong) return;
            DispatchQueue::main().async(
                [strong, event, object = std::move(object)] { strong->sendEvent(event, object); });
            return;
        }
        // An action may release the last owner of the sender; keep it alive
        // for the rest of this delivery.
        auto keepAlive = event_protocol_detail::strongReference(self());

        auto found = actions.find(event);
        if (found == actions.end()) return;
        std::vector<Registration> alive;
        for (auto& registration : found->second) {
            if (registration->isTargetAlive()) alive.push_back(registration);
        }
        found->second = alive;
        // `alive` is this delivery's own copy: actions that add or remove
        // registrations change the next delivery, not this one.
        for (auto& registration : alive) registration->perform(self(), object);
    }

    // Registrations of the event, gone targets included until its next
    // delivery; 0 without an entry.
    std::size_t numberOfTargets(EventType event) const {
        auto found = actions.find(event);
        return found == actions.end() ? 0 : found->second.size();
    }

protected:
    EventProtocol() = default;
    ~EventProtocol() = default;

private:
    Conformer& self() { return static_cast<Conformer&>(*this); }
};
