#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NSKeyValueObservation.h"
#include "NotificationCenter.h"

// The two appearances the system code asks about.
inline constexpr const char* NSAppearanceNameAqua = "NSAppearanceNameAqua";
inline constexpr const char* NSAppearanceNameDarkAqua = "NSAppearanceNameDarkAqua";

// One appearance, known by its name.
class NSAppearance {
public:
    explicit NSAppearance(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    // The first of `names` this appearance matches (its own name); absent
    // when none does.
    std::optional<std::string> bestMatchFromAppearancesWithNames(const std::vector<std::string>& names) const;

    bool operator==(const NSAppearance&) const = default;

    // The appearance drawing on this thread uses: the one set here, else
    // the application's effective appearance.
    static NSAppearance current();
    // The appearance set for this thread; absent while it follows the
    // application (so a caller can put back exactly what it found).
    static std::optional<NSAppearance> currentIfSet();
    // Absent: follow the application again.
    static void setCurrent(std::optional<NSAppearance> appearance);

private:
    std::string name_;
};

// Where the effective appearance comes from. A backend tells the
// application's appearance about a change with changed(), on the main loop.
class AppearanceBackend {
public:
    virtual ~AppearanceBackend() = default;
    virtual NSAppearance effectiveAppearance() = 0;

protected:
    // Main thread. Calls the observations of the application's appearance
    // when this backend is the installed one.
    void changed();
};

// The appearance as a test sets it: light until told otherwise.
class SimulatedAppearance : public AppearanceBackend {
public:
    NSAppearance effectiveAppearance() override;
    // Main thread. Switches the appearance; a different name is announced
    // at once, as the system announces a switch.
    void setAppearanceName(const std::string& name);
    void setDark(bool dark) { setAppearanceName(dark ? NSAppearanceNameDarkAqua : NSAppearanceNameAqua); }

private:
    std::mutex mutex_;
    std::string name_ = NSAppearanceNameAqua;
};

// The application object's effective appearance and its observation.
// Main thread.
class ApplicationAppearance {
public:
    static ApplicationAppearance& shared();

    // The application's own appearance when it sets one, else the
    // system's (the backend's).
    NSAppearance effectiveAppearance() const;
    // The appearance the application forces (NSApplication.appearance);
    // absent: it follows the system. A change of the effective appearance
    // is announced like a system switch.
    std::optional<NSAppearance> appearance() const;
    void setAppearance(std::optional<NSAppearance> appearance);
    // Calls `changeHandler` after every change of the effective appearance
    // (never for the value it has now).
    [[nodiscard]] std::shared_ptr<NSKeyValueObservation> observeEffectiveAppearance(std::function<void()> changeHandler);

    // A SimulatedAppearance until one is installed.
    std::shared_ptr<AppearanceBackend> backend() const;
    // Returns the backend it replaces.
    std::shared_ptr<AppearanceBackend> setBackend(std::shared_ptr<AppearanceBackend> backend);
    // The desktop portal's colour scheme on the session bus when it answers,
    // otherwise a simulation that stays light. `label` says which.
    static std::shared_ptr<AppearanceBackend> makeSystemBackend(std::string* label = nullptr);

private:
    friend class AppearanceBackend;
    ApplicationAppearance();
    void backendChanged(const AppearanceBackend* backend);

    NotificationCenter observers_;
    mutable std::mutex mutex_;
    std::shared_ptr<AppearanceBackend> backend_;
    std::optional<NSAppearance> forced_;
};

// Installs an appearance backend for its lifetime.
class ScopedAppearanceBackend {
public:
    explicit ScopedAppearanceBackend(std::shared_ptr<AppearanceBackend> backend)
        : previous_(ApplicationAppearance::shared().setBackend(std::move(backend))) {}
    ~ScopedAppearanceBackend() { ApplicationAppearance::shared().setBackend(std::move(previous_)); }
    ScopedAppearanceBackend(const ScopedAppearanceBackend&) = delete;
    ScopedAppearanceBackend& operator=(const ScopedAppearanceBackend&) = delete;

private:
    std::shared_ptr<AppearanceBackend> previous_;
};
