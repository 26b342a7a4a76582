#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "DBus.h"
#include "FocusStatus.h"

// The focus state from the desktop notification server: a focus is on while
// the server's "Inhibited" property says notifications are held back.
// Nothing waits for the server: each look answers with the value last read
// and, on the main thread, starts a new reading (as its PropertiesChanged
// does) (one at a time, so a silent
// server gets no pile of calls). When no server runs or it has no Inhibited,
// the fallback answers instead (none: unknown). A server that starts, stops
// or is replaced is read again.
//
// Owned by std::shared_ptr; its calls hold it weakly and end with it. Main
// thread; looks from elsewhere answer with the value last read.
class NotificationsFocusStatus : public INFocusStatusBackend,
                                 public std::enable_shared_from_this<NotificationsFocusStatus> {
public:
    static constexpr const char* busName = "org.freedesktop.Notifications";
    static constexpr const char* objectPath = "/org/freedesktop/Notifications";
    static constexpr const char* interfaceName = "org.freedesktop.Notifications";

    // Starts reading the server that owns `name` on `bus` (the session bus
    // in the application). Absent, with the reason in `error`, without a bus.
    static std::shared_ptr<NotificationsFocusStatus> connect(std::shared_ptr<dbus::Bus> bus,
                                                             const std::string& name = busName,
                                                             std::string* error = nullptr,
                                                             std::shared_ptr<INFocusStatusBackend> fallback = nullptr);

    std::optional<bool> isFocused() override;

    // A reading is under way.
    bool isReading() const { return bool(reading_); }
    // The server is not there or offers no Inhibited: the fallback answers.
    bool isAbsent() const { return absent_; }

private:
    NotificationsFocusStatus(std::shared_ptr<dbus::Bus> bus, std::string name,
                             std::shared_ptr<INFocusStatusBackend> fallback);
    void refresh();
    void readInhibited();

    std::shared_ptr<dbus::Bus> bus_;
    std::string name_;
    std::shared_ptr<INFocusStatusBackend> fallback_;
    dbus::Match match_;
    dbus::Match ownerMatch_;
    dbus::PendingCall reading_;
    bool readAgain_ = false;
    std::atomic<bool> absent_{false};
    // -1 unknown, else 0 or 1.
    std::atomic<int> last_{-1};
};
