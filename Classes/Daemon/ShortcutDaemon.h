#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AppObserver.h"
#include "AppearanceObserver.h"
#include "CalendarObserver.h"
#include "CameraObserver.h"
#include "DeviceConnectionObserver.h"
#include "FocusModeObserver.h"
#include "FolderObserver.h"
#include "HotkeyObserver.h"
#include "LoginStateObserver.h"
#include "MonitorConnectionObserver.h"
#include "NotificationCenter.h"
#include "PowerStatusObserver.h"
#include "ScreenLockObserver.h"
#include "ShortcutData.h"
#include "ShortcutModel.h"
#include "ShortcutRunner.h"
#include "ShortcutsEvents.h"
#include "SunObserver.h"
#include "TimeObserver.h"
#include "WiFiObserver.h"
#include "WorkspaceObserver.h"

// Whether the current login session reports its screen as locked: the
// session dictionary's "CGSSessionScreenIsLocked" is the number 1 (or true).
// No session, no entry or another value count as unlocked.
bool isScreenLocked();

// The trigger engine. Owns one observer per trigger kind and the shortcut
// runner; hands every observer the enabled triggers of its kind whenever the
// model notifies; runs the shortcut of a fired trigger, records the run and
// writes the data file; holds runs back while the screen is locked (one per
// trigger and input) and replays them at the next wake or unlock.
//
// Owned by std::shared_ptr (make()): every callback it registers holds it
// weakly. Main thread; calls from other threads are handed to the main loop.
class ShortcutDaemon : public std::enable_shared_from_this<ShortcutDaemon> {
public:
    // The sixteen observers, one per kind.
    struct Observers {
        std::shared_ptr<AppObserver> appObserver;
        std::shared_ptr<LoginStateObserver> loginStateObserver;
        std::shared_ptr<TimeObserver> timeObserver;
        std::shared_ptr<WorkspaceObserver> workspaceObserver;
        std::shared_ptr<HotkeyObserver> hotkeyObserver;
        std::shared_ptr<AppearanceObserver> appearanceObserver;
        std::shared_ptr<PowerStatusObserver> powerStatusObserver;
        std::shared_ptr<FocusModeObserver> focusModeObserver;
        std::shared_ptr<ScreenLockObserver> screenLockObserver;
        std::shared_ptr<DeviceConnectionObserver> deviceConnectionObserver;
        std::shared_ptr<MonitorConnectionObserver> monitorConnectionObserver;
        std::shared_ptr<WiFiObserver> wifiObserver;
        std::shared_ptr<SunObserver> sunObserver;
        std::shared_ptr<FolderObserver> folderObserver;
        std::shared_ptr<CalendarObserver> calendarObserver;
        std::shared_ptr<CameraObserver> cameraObserver;

        // Each observer made with its own constructor, in field order.
        static Observers make();
        // Every observer, in field order.
        std::vector<std::shared_ptr<ObserverBase>> all() const;
    };

    // Builds the engine on `model` and makes it the model's next listener
    // (the first one when made right after the model). `shortcutsEvents` is
    // where shortcuts run (the user's shortcuts library when null);
    // `observers` replaces the ones the engine would make (all sixteen must
    // be given).
    static std::shared_ptr<ShortcutDaemon> make(std::shared_ptr<ShortcutModel> model,
                                                std::shared_ptr<ShortcutsEvents> shortcutsEvents = nullptr,
                                                std::optional<Observers> observers = std::nullopt);
    ~ShortcutDaemon();
    ShortcutDaemon(const ShortcutDaemon&) = delete;
    ShortcutDaemon& operator=(const ShortcutDaemon&) = delete;

    // Runs the trigger's shortcut now, or holds it back while the screen is
    // locked and its runWhenLocked is false. For manual runs: the record is
    // run as given, disabled or not.
    void run(ShortcutData shortcut);

    // Replays the held-back runs and re-checks the stateful observers;
    // skipped while the screen is locked. Called at every wake and unlock.
    void refresh();

    // Hands every observer the enabled triggers of its kind and restarts
    // the observers whose list changed. Called through the model's listeners.
    void distributeTriggers();

    // Runs held back by the screen lock: one per trigger, shortcut and
    // input, in the order of their latest firings.
    std::vector<ShortcutData> pendingTriggers() const;

    const std::shared_ptr<AppObserver> appObserver;
    const std::shared_ptr<LoginStateObserver> loginStateObserver;
    const std::shared_ptr<TimeObserver> timeObserver;
    const std::shared_ptr<WorkspaceObserver> workspaceObserver;
    const std::shared_ptr<HotkeyObserver> hotkeyObserver;
    const std::shared_ptr<AppearanceObserver> appearanceObserver;
    const std::shared_ptr<PowerStatusObserver> powerStatusObserver;
    const std::shared_ptr<FocusModeObserver> focusModeObserver;
    const std::shared_ptr<ScreenLockObserver> screenLockObserver;
    const std::shared_ptr<DeviceConnectionObserver> deviceConnectionObserver;
    const std::shared_ptr<MonitorConnectionObserver> monitorConnectionObserver;
    const std::shared_ptr<WiFiObserver> wifiObserver;
    const std::shared_ptr<SunObserver> sunObserver;
    const std::shared_ptr<FolderObserver> folderObserver;
    const std::shared_ptr<CalendarObserver> calendarObserver;
    const std::shared_ptr<CameraObserver> cameraObserver;
    const std::shared_ptr<ShortcutRunner> shortcutRunner;
    const std::shared_ptr<ShortcutModel> model;

private:
    // Where a run came from: observers report copies that may be stale by
    // the time they arrive; manual runs name the record the user chose.
    enum class Origin { observer, manual };
    struct PendingRun {
        ShortcutData shortcut;
        Origin origin;
    };

    ShortcutDaemon(std::shared_ptr<ShortcutModel> model, std::shared_ptr<ShortcutsEvents> shortcutsEvents,
                   Observers& observers);
    // Hands `observers` (the engine's own) the shared trigger handler and
    // registers the engine for model changes, wake and unlock.
    void start(const std::vector<std::shared_ptr<ObserverBase>>& observers);

    // The shared handler of the observers.
    void triggerFired(const ShortcutData& fired);
    // The stored record a fired or held run stands for, carrying the fields
    // its observer fills in; absent when the run is to be dropped.
    std::optional<ShortcutData> currentRecord(const ShortcutData& shortcut, Origin origin) const;
    // Whether the event the run stands for is happening now, or was held
    // back by the lock and is replayed after it.
    enum class Firing { now, replay };
    void perform(ShortcutData shortcut, Origin origin, Firing firing);
    // Keeps a run back until the unlock, in place of one it repeats.
    void hold(PendingRun run);
    // Hears whether a trigger's shortcut started; one that could not is
    // told on standard error and in the log once per trigger and reason,
    // until the trigger's shortcut starts again.
    void heardOfStart(const std::string& triggerID, const std::string& shortcutID,
                      const std::optional<std::string>& whyNotStarted);

    std::vector<PendingRun> pendingTriggers_;
    // Trigger id and reason of each start failure told.
    std::set<std::pair<std::string, std::string>> toldNotStarted_;
    NotificationCenter::ObserverToken wakeObserver_;
    NotificationCenter::ObserverToken unlockObserver_;
};
