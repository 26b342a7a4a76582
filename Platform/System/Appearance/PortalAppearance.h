#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "Appearance.h"
#include "DBus.h"

// The effective appearance from the desktop portal's settings on the
// session bus: org.freedesktop.appearance's "color-scheme" is read once at
// start, without waiting for the portal (light until it answers), and then
// followed through SettingChanged, only as the portal itself sends it.
// 1 (prefer dark) is dark; 0 (no preference), 2 (prefer light) and anything
// else is light. A portal that starts anew may carry another scheme: it is
// read again, and a difference counts as a change. Changes are told once a
// turn of the loop, as the scheme they ended in, so a storm of switches
// costs the loop little.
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

    // Absent, with the reason in `error`, without a bus. A portal that is
    // not there or has no colour scheme counts as light.
    static std::shared_ptr<PortalAppearance> connect(std::shared_ptr<dbus::Bus> bus,
                                                     const std::string& name = portalName,
                                                     std::string* error = nullptr);

    NSAppearance effectiveAppearance() override;

    // The portal has answered the first reading (with a scheme or not).
    bool hasAnswered() const { return answered_; }
    // Why the portal did not tell its scheme; empty otherwise.
    const std::string& readError() const { return readError_; }

private:
    PortalAppearance(std::shared_ptr<dbus::Bus> bus, std::string name) : bus_(std::move(bus)), name_(std::move(name)) {}
    enum class Reading { first, again };
    // Reads the stored colour scheme with `method` ("ReadOne", else "Read").
    void readColorScheme(const char* method, Reading reading = Reading::first);
    void settingChanged(dbus::Message& message);
    void colorSchemeIs(std::optional<std::int64_t> scheme);

    std::shared_ptr<dbus::Bus> bus_;
    std::string name_;
    dbus::Match match_;
    dbus::Match ownerMatch_;
    dbus::PendingCall reading_;
    std::string readError_;
    std::atomic<bool> answered_{false};
    // A scheme was read or announced: a later first reading is stale.
    std::atomic<bool> heard_{false};
    std::atomic<bool> dark_{false};
    // The state the application was last told of, and whether a telling is
    // posted to the loop.
    bool told_ = false;
    bool telling_ = false;
};
