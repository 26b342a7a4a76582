/*
 * Shared helpers for the daemon tests: recording observers that append a tag to one shared call
 * log whenever the engine calls one of their overridden operations, a bundle of simulated system
 * backends, builders for trigger records with one sample payload per kind, and readers and writers
 * for the data file and the log folder. A test makes one CallLog, passes it through
 * recordingObservers into the engine, and calls take() after each step to compare the ordered tags
 * and start the next step with an empty log. ScriptedSession replaces the session backend and
 * answers lock queries from a fixed script, so a test can make the lock state change between two
 * queries.
 */
#pragma once

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CGSession.h"
#include "CadensorData.h"
#include "CodabeHelper.h"
#include "DistributedNotificationCenter.h"
#include "IOPMAssertion.h"
#include "Logger.h"
#include "NSWorkspace.h"
#include "ShortcutDaemon.h"
#include "ShortcutData.h"

// Observers that record which of their operations the engine called, in
// one list shared by all of them ("wifi.updateObservers").
namespace daemontest {

using SD = ShortcutData;

// One log is shared by every recording observer of a test, so the order of its entries is the
// order in which the engine called them across all observers, not per observer.
struct CallLog {
    std::vector<std::string> calls;
    void add(std::string call) { calls.push_back(std::move(call)); }
    // std::exchange moves the recorded vector out and leaves an empty one behind, so each step of
    // a test sees only the calls made since its previous take().
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};
using Calls = std::shared_ptr<CallLog>;

// Defines an override of a no-argument void operation that only appends the given tag. The
// observer's own reaction is replaced by a record of the call, while every operation not
// overridden here keeps its base behaviour.
#define DAEMONTEST_RECORD(op, text) \
    void op() override {            \
        log->add(text);             \
    }

// Tags are "<kind>.<operation>", for example "app.startObserving", so tags from different
// observers sharing one log cannot be confused.
class RecordingAppObserver : public AppObserver {
public:
    // Takes the shared pointer by value and moves it in, so the test and every observer share
    // ownership of the same log.
    explicit RecordingAppObserver(Calls log) : log(std::move(log)) {}
    DAEMONTEST_RECORD(startObserving, "app.startObserving")
    Calls log;
};
class RecordingLoginStateObserver : public LoginStateObserver {
public:
    explicit RecordingLoginStateObserver(Calls log) : log(std::move(log)) {}
    DAEMONTEST_RECORD(fireLoginNotifications, "loginState.fireLoginNotifications")
    Calls log;
};
class RecordingTimeObserver : public TimeObserver {
public:
    explicit RecordingTimeObserver(Calls log) : log(std::move(log)) {}
    DAEMONTEST_RECORD(updateTimers, "timed.updateTimers")
    Calls log;
};
class RecordingHotkeyObserver : public HotkeyObserver {
public:
    explicit RecordingHotkeyObserver(Calls log) : log(std::move(log)) {}
    DAEMONTEST_RECORD(registerHotKeys, "hotkey.registerHotKeys")
    Calls log;
};
// Two tags let a test tell the restart after a new list (observeAppearance) from the re-check that
// a refresh brings (appearanceChanged).
class RecordingAppearanceObserver : public AppearanceObserver {
public:
    explicit RecordingAppearanceObserver(Calls log) : log(std::move(log)) {}
    DAEMONTEST_RECORD(observeAppearance, "appearance.observeAppearance")
    DAEMONTEST_RECORD(appearanceChanged, "appearance.appearanceChanged")
    Calls log;
};
// startPolling is expected on a new list and updateBatteryState on a refresh, so each gets its own
// tag.
class RecordingPowerStatusObserver : public PowerStatusObserver {
public:
    explicit RecordingPowerStatusObserver(Calls log) : log(std::move(log)) {}
    DAEMONTEST_RECORD(startPolling, "power.startPolling")
    DAEMONTEST_RECORD(updateBatteryState, "power.updateBatteryState")
    Calls log;
};
// startTimer is expected on a new list and checkFocusMode on a refresh.
class RecordingFocusModeObserver : public FocusModeObserver {
public:
    explicit RecordingFocusModeObserver(Calls log) : log(std::move(log)) {}
    DAEMONTEST_RECORD(startTimer, "focus.startTimer")
    DAEMONTEST_RECORD(checkFocusMode, "focus.checkFocusMode")
    Calls log;
};
class RecordingScreenLockObserver : public ScreenLockObserver {
public:
    explicit RecordingScreenLockObserver(Calls log) : log(std::move(log)) {}
    DAEMONTEST_RECORD(startObserving, "screenLock.startObserving")
    Calls log;
};
class RecordingDeviceConnectionObserver : public DeviceConnectionObserver {
public:
    explicit RecordingDeviceConnectionObserver(Calls log) : log(std::move(log)) {}
    DAEMONTEST_RECORD(scheduleUpdate, "device.scheduleUpdate")
    Calls log;
};
// startObserving is expected on a new list and updateScreenState on a refresh.
class RecordingMonitorConnectionObserver : public MonitorConnectionObserver {
public:
    explicit RecordingMonitorConnectionObserver(Calls log) : log(std::move(log)) {}
    DAEMONTEST_RECORD(startObserving, "monitor.startObserving")
    DAEMONTEST_RECORD(updateScreenState, "monitor.updateScreenState")
    Calls log;
};
// updateObservers is expected on a new list and checkSSID on a refresh.
class RecordingWiFiObserver : public WiFiObserver {
public:
    explicit RecordingWiFiObserver(Calls log) : log(std::move(log)) {}
    DAEMONTEST_RECORD(updateObservers, "wifi.updateObservers")
    DAEMONTEST_RECORD(checkSSID, "wifi.checkSSID")
    Calls log;
};
class RecordingSunObserver : public SunObserver {
public:
    explicit RecordingSunObserver(Calls log) : log(std::move(log)) {}
    DAEMONTEST_RECORD(updateLocation, "sun.updateLocation")
    Calls log;
};
class RecordingFolderObserver : public FolderObserver {
public:
    explicit RecordingFolderObserver(Calls log) : log(std::move(log)) {}
    DAEMONTEST_RECORD(updateWatchers, "folder.updateWatchers")
    Calls log;
};
// The tests expect observeEvents both on a new list and on a refresh, and stopTimers when the list
// becomes empty.
class RecordingCalendarObserver : public CalendarObserver {
public:
    explicit RecordingCalendarObserver(Calls log) : log(std::move(log)) {}
    DAEMONTEST_RECORD(observeEvents, "calendar.observeEvents")
    DAEMONTEST_RECORD(stopTimers, "calendar.stopTimers")
    Calls log;
};
class RecordingCameraObserver : public CameraObserver {
public:
    explicit RecordingCameraObserver(Calls log) : log(std::move(log)) {}
    DAEMONTEST_RECORD(startListening, "camera.startListening")
    Calls log;
};

#undef DAEMONTEST_RECORD

// The system services a World of a test's own reaches at its start,
// simulated.
struct SimulatedWorldBackends {
    // Declared before power, which is built from it: members are initialized in declaration order,
    // so moving this below power would hand power an empty pointer. It is kept as a member so a
    // test can read the assertions through the object the backend uses.
    std::shared_ptr<SimulatedPowerAssertions> assertions = std::make_shared<SimulatedPowerAssertions>();
    ScopedCGSessionBackend session{std::make_shared<SimulatedCGSession>()};
    ScopedWorkspaceBackend workspace{std::make_shared<SimulatedWorkspace>()};
    ScopedDistributedNotificationBackend notifications{std::make_shared<SimulatedDistributedNotifications>()};
    ScopedPowerAssertionBackend power{assertions};
};

// Every slot gets a recording observer sharing log, except the workspace slot, which gets a plain
// WorkspaceObserver and so never adds to the log; that is why no workspace tag appears in the
// expected call lists.
inline ShortcutDaemon::Observers recordingObservers(const Calls& log) {
    ShortcutDaemon::Observers o;
    o.appObserver = std::make_shared<RecordingAppObserver>(log);
    o.loginStateObserver = std::make_shared<RecordingLoginStateObserver>(log);
    o.timeObserver = std::make_shared<RecordingTimeObserver>(log);
    o.workspaceObserver = std::make_shared<WorkspaceObserver>();
    o.hotkeyObserver = std::make_shared<RecordingHotkeyObserver>(log);
    o.appearanceObserver = std::make_shared<RecordingAppearanceObserver>(log);
    o.powerStatusObserver = std::make_shared<RecordingPowerStatusObserver>(log);
    o.focusModeObserver = std::make_shared<RecordingFocusModeObserver>(log);
    o.screenLockObserver = std::make_shared<RecordingScreenLockObserver>(log);
    o.deviceConnectionObserver = std::make_shared<RecordingDeviceConnectionObserver>(log);
    o.monitorConnectionObserver = std::make_shared<RecordingMonitorConnectionObserver>(log);
    o.wifiObserver = std::make_shared<RecordingWiFiObserver>(log);
    o.sunObserver = std::make_shared<RecordingSunObserver>(log);
    o.folderObserver = std::make_shared<RecordingFolderObserver>(log);
    o.calendarObserver = std::make_shared<RecordingCalendarObserver>(log);
    o.cameraObserver = std::make_shared<RecordingCameraObserver>(log);
    return o;
}

// One payload of each kind, in stored order.
inline std::vector<ShortcutType> onePayloadPerKind() {
    // Tests index this list with std::size_t(kind) (index 0 is the timed payload, 14 the calendar
    // one), so an entry added or moved here must keep the order of ShortcutType::Kind.
    return {
        SD::Timed{.fireDate = Date(789296400), .type = SD::Timed::RepeatType::day},
        SD::App{.event = SD::App::Event::launched, .bundleID = "org.example.Editor", .name = "Editor"},
        SD::Workspace{.event = SD::Workspace::Event::wake},
        SD::LoginState{.event = SD::LoginState::Event::login},
        SD::Hotkey{.hotkey = 49, .modifier = 768},
        SD::Appearance{.event = SD::Appearance::Event::dark},
        SD::PowerStatus{.event = SD::PowerStatus::Event::batteryBelow, .percentage = 20},
        SD::FocusStatus{.isOn = true, .anyFocusChange = true},
        SD::ScreenLockStatus{.locked = true},
        SD::DeviceConnection{.deviceID = "1234-5678", .deviceName = "Keyboard", .onConnected = true},
        SD::MonitorConnection{.event = SD::MonitorConnection::Event::connected, .monitorDescription = "Desk"},
        SD::WiFiConnection{.event = SD::WiFiConnection::Event::connected, .ssid = "*"},
        SD::SunState{.event = SD::SunState::Event::sunset, .offset = -600.0, .latitude = 52.5, .longitude = 13.4},
        SD::Folder{.bookmarkData = Data{1, 2, 3}},
        SD::Calendar{.title = "Stand-up", .calendarID = "CAL-1", .startOffset = -300, .endOffset = 0},
        SD::Camera{.event = SD::Camera::Event::on},
    };
}

// Builds an enabled record named "Trigger <id>", with no lastRun and runWhenLocked unset.
// shortcutID defaults to "Home/Lamp", one of the two shortcuts the simulated events offer in the
// engine tests.
inline ShortcutData trigger(std::string id, ShortcutType type, std::string shortcutID = "Home/Lamp") {
    // Built before the record, because id is moved into the record's id field below.
    std::string name = "Trigger " + id;
    return ShortcutData{.id = std::move(id),
                        .name = std::move(name),
                        .shortcutID = std::move(shortcutID),
                        .lastRun = {},
                        .enabled = true,
                        .type = std::move(type),
                        .runWhenLocked = {}};
}

// Uses the same Wi-Fi payload as onePayloadPerKind, so the record belongs to the engine's Wi-Fi
// observer. An empty runWhenLocked leaves the setting absent, which the lock tests expect to run
// at once, like true.
inline ShortcutData wifiTrigger(std::string id, std::optional<bool> runWhenLocked = {}) {
    ShortcutData s =
        trigger(std::move(id), SD::WiFiConnection{.event = SD::WiFiConnection::Event::connected, .ssid = "*"});
    s.runWhenLocked = runWhenLocked;
    return s;
}

// A missing or unreadable file gives an empty string, because the iterators of a failed stream
// compare equal at once.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// nullopt means only that no file exists, so a test can tell "never written" from "written"; an
// existing file is passed through JSONHelper::decode as raw bytes.
inline std::optional<CadensorData> readDataFile(const std::string& path) {
    if (!std::filesystem::exists(path)) return std::nullopt;
    std::string text = readFile(path);
    return JSONHelper::decode<CadensorData>(Data(text.begin(), text.end()));
}

inline void writeDataFile(const std::string& path, const CadensorData& data) {
    auto bytes = JSONHelper::encode(data);
    // Creates the parent folders first, so the file can be written into a fresh temporary folder.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when the function returns.
    std::ofstream(path, std::ios::binary) << std::string(bytes->begin(), bytes->end());
}

// The messages of every log line written so far, oldest first, each with
// the "<file>.<function>" that wrote it.
struct LogLine {
    std::string source;
    std::string message;
};
// A missing folder gives an empty list. Files are read in sorted path order and each file from top
// to bottom, which gives the oldest-first order.
inline std::vector<LogLine> logLines(const std::string& folder) {
    std::vector<LogLine> lines;
    if (!std::filesystem::exists(folder)) return lines;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            // "<date> <time> <zone>: <file>.<function>:<line>: <message>"
            auto sourceStart = line.find(": ");
            // Time fields contain ':' but never ": ", so the first ": " ends the date prefix; a
            // line without one is skipped.
            if (sourceStart == std::string::npos) continue;
            sourceStart += 2;
            // For "<date> <time> +0000: ShortcutDaemon.run:12: run: x", the source runs from just
            // after "+0000: " to the ':' before 12, and the message starts after the next ": ",
            // giving "run: x"; later ": " pairs stay in the message.
            auto lineNumber = line.find(':', sourceStart);
            auto messageStart = line.find(": ", lineNumber);
            // If lineNumber is npos, the search for messageStart also starts at npos and returns
            // npos, so both failures end here before substr could run on a bad position.
            if (lineNumber == std::string::npos || messageStart == std::string::npos) continue;
            lines.push_back({line.substr(sourceStart, lineNumber - sourceStart), line.substr(messageStart + 2)});
        }
    }
    return lines;
}

// Answers from a script, one answer per question, then the last one again.
class ScriptedSession : public CGSessionBackend {
public:
    // The script must hold at least one answer, since copyCurrentDictionary reads front() without
    // checking for an empty deque.
    explicit ScriptedSession(std::deque<bool> lockedAnswers) : answers_(std::move(lockedAnswers)) {}
    std::optional<CGSessionDictionary> copyCurrentDictionary() override {
        // Serializes the read and the pop, so each of several concurrent queries uses up exactly
        // one answer.
        std::lock_guard lock(mutex_);
        bool locked = answers_.front();
        // The last answer is never popped: {false, false, true} answers false, false, then true
        // for this and every later query.
        if (answers_.size() > 1) answers_.pop_front();
        // Reports the answer as an int64 1 or 0 under the lock key, the two forms the ScreenLock
        // test expects to read as locked and unlocked.
        return CGSessionDictionary{{kCGSSessionScreenIsLockedKey, std::int64_t(locked ? 1 : 0)}};
    }

private:
    std::mutex mutex_;
    std::deque<bool> answers_;
};

}  // namespace daemontest
