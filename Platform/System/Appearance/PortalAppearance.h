#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "Appearance.h"
#include "DBus.h"

// The effective appearance from the desktop portal's settings on the
// session bus: org.freedesktop.appearance's "color-scheme" is read once at
// start and then followed through SettingChanged, only as the portal itself
// sends it. 1 (prefer dark) is dark; 0 (no preference), 2 (prefer light) and
// anything else is light.
//
// Owned by std::shared_ptr; its signal handler holds it weakly and the
// subscription ends with it. Main thread.
class PortalAppearance : public AppearanceBackend, public std::enable_shared_from_this<PortalAppearance> {
public:
    static constexpr const char* portalName = "org.freedesktop.portal.Desktop";
    static constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
    static constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
    static constexpr const char* colorSchemeKey = "color-scheme";

    // Absent, with the reason in `error`, when no portal answers on `bus`.
    // A portal without the colour scheme counts as light.
    static std::shared_ptr<PortalAppearance> connect(std::shared_ptr<dbus::Bus> bus,
                                                     const std::string& name = portalName,
                                                     std::string* error = nullptr);

    NSAppearance effectiveAppearance() override;

private:
    PortalAppearance(std::shared_ptr<dbus::Bus> bus, std::string name) : bus_(std::move(bus)), name_(std::move(name)) {}
    // The stored colour scheme; absent when the portal has none or does not
    // answer (the reason in `error`, and `unreachable` set when nobody
    // serves the name).
    std::optional<std::int64_t> readColorScheme(std::string* error, bool* unreachable);
    void settingChanged(dbus::Message& message);
    void colorSchemeIs(std::optional<std::int64_t> scheme);

    std::shared_ptr<dbus::Bus> bus_;
    std::string name_;
    dbus::Match match_;
    std::atomic<bool> dark_{false};
};
