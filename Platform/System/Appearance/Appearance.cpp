/*
 * Resolves the appearance that drawing uses and announces when it changes. A per-thread override
 * wins first, then the appearance the application forces, then the installed backend, which is a
 * light SimulatedAppearance until another is set. A backend's changed() reaches observers only
 * while that backend is installed and nothing is forced. Forcing an appearance announces only when
 * the effective result differs, and installing a backend announces nothing by itself.
 */
#include "Appearance.h"

#include <algorithm>
#include <utility>

#include "PortalAppearance.h"

namespace {
constexpr const char* kEffectiveAppearanceChanged = "effectiveAppearance";
// Per thread, so an override set while one thread draws does not affect what another thread sees.
thread_local std::optional<NSAppearance> tCurrentAppearance;
}  // namespace

NSAppearance NSAppearance::current() {
    if (tCurrentAppearance) return *tCurrentAppearance;
    return ApplicationAppearance::shared().effectiveAppearance();
}

std::optional<NSAppearance> NSAppearance::currentIfSet() { return tCurrentAppearance; }

void NSAppearance::setCurrent(std::optional<NSAppearance> appearance) { tCurrentAppearance = std::move(appearance); }

std::optional<std::string> NSAppearance::bestMatchFromAppearancesWithNames(
    const std::vector<std::string>& names) const {
    auto found = std::find(names.begin(), names.end(), name_);
    if (found == names.end()) return std::nullopt;
    return *found;
}

void AppearanceBackend::changed() { ApplicationAppearance::shared().backendChanged(this); }

NSAppearance SimulatedAppearance::effectiveAppearance() {
    std::lock_guard lock(mutex_);
    return NSAppearance(name_);
}

void SimulatedAppearance::setAppearanceName(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        // An unchanged name returns before announcing, so setting Aqua twice tells observers
        // nothing.
        if (name_ == name) return;
        name_ = name;
    }
    // The lock is released first because announcing reaches the application's observers, and any
    // of them that reads this backend's appearance would take this same mutex.
    changed();
}

ApplicationAppearance::ApplicationAppearance() : backend_(std::make_shared<SimulatedAppearance>()) {}

ApplicationAppearance& ApplicationAppearance::shared() {
    static ApplicationAppearance appearance;
    return appearance;
}

NSAppearance ApplicationAppearance::effectiveAppearance() const {
    if (auto forced = appearance()) return *forced;
    return backend()->effectiveAppearance();
}

std::optional<NSAppearance> ApplicationAppearance::appearance() const {
    std::lock_guard lock(mutex_);
    return forced_;
}

void ApplicationAppearance::setAppearance(std::optional<NSAppearance> appearance) {
    // Comparing before and after means forcing Dark while the backend already reports Dark changes
    // nothing visible and posts nothing.
    const NSAppearance before = effectiveAppearance();
    {
        std::lock_guard lock(mutex_);
        forced_ = std::move(appearance);
    }
    if (effectiveAppearance() != before) observers_.post(kEffectiveAppearanceChanged);
}

std::shared_ptr<NSKeyValueObservation> ApplicationAppearance::observeEffectiveAppearance(
    std::function<void()> changeHandler) {
    auto token = observers_.addObserver(kEffectiveAppearanceChanged,
                                        [handler = std::move(changeHandler)](const Notification&) { handler(); });
    return std::make_shared<NSKeyValueObservation>(std::move(token));
}

std::shared_ptr<AppearanceBackend> ApplicationAppearance::backend() const {
    std::lock_guard lock(mutex_);
    return backend_;
}

std::shared_ptr<AppearanceBackend> ApplicationAppearance::setBackend(std::shared_ptr<AppearanceBackend> backend) {
    // A null backend becomes a fresh light simulation, so backend_ is never null and
    // effectiveAppearance can always call through it.
    if (!backend) backend = std::make_shared<SimulatedAppearance>();
    std::lock_guard lock(mutex_);
    // The old backend is handed back without any announcement; from now on backendChanged ignores
    // it because the pointer comparison fails.
    return std::exchange(backend_, std::move(backend));
}

void ApplicationAppearance::backendChanged(const AppearanceBackend* backend) {
    {
        // A backend that has been replaced speaks for nobody.
        std::lock_guard lock(mutex_);
        if (backend_.get() != backend) return;
        // A forced appearance hides the system's switch.
        if (forced_) return;
    }
    observers_.post(kEffectiveAppearanceChanged);
}

std::shared_ptr<AppearanceBackend> ApplicationAppearance::makeSystemBackend(std::string* label) {
    std::string error;
    // If either step fails, `error` holds that step's reason, which ends up in the label.
    if (auto bus = dbus::Bus::shared(dbus::BusKind::session, &error)) {
        if (auto portal = PortalAppearance::connect(bus, PortalAppearance::portalName, &error)) {
            // Asked without waiting: whether it answers is told later, by a
            // line of its own when it does not.
            if (label) *label = "appearance: desktop portal, when it answers";
            return portal;
        }
    }
    if (label) *label = "appearance: simulated (no desktop portal: " + error + ")";
    return std::make_shared<SimulatedAppearance>();
}
