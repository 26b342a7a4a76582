#include "ShortcutDaemon.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include "CGSession.h"
#include "CanonicalText.h"
#include "DistributedNotificationCenter.h"
#include "LogText.h"
#include "Logger.h"
#include "NSWorkspace.h"
#include "RunLoop.h"

namespace {

constexpr const char* kScreenIsUnlocked = "com.apple.screenIsUnlocked";

void logRun(const std::string& message, int line) {
    Logger::log(message, __FILE__, "run(shortcut:)", line, true);
}
void logRefresh(const std::string& message, int line) {
    Logger::log(message, __FILE__, "refresh()", line, true);
}

// Type names of the payload records, in stored order.
constexpr std::array<const char*, ShortcutType::kindCount> kPayloadNames{"Timed",
                                                                         "App",
                                                                         "Workspace",
                                                                         "LoginState",
                                                                         "Hotkey",
                                                                         "Appearance",
                                                                         "PowerStatus",
                                                                         "FocusStatus",
                                                                         "ScreenLockStatus",
                                                                         "DeviceConnection",
                                                                         "MonitorConnection",
                                                                         "WiFiConnection",
                                                                         "SunState",
                                                                         "Folder",
                                                                         "Calendar",
                                                                         "Camera"};

// "wifi(ShortcutData.WiFiConnection(event: 0, ssid: \"*\"))": the case, then
// the payload's fields as the data file stores them (texts quoted, so a
// field can never break the log line).
std::string describeKind(const ShortcutType& type) {
    const char* kind = caseName(type.kind());
    std::string text = std::string(kind) + "(ShortcutData." + kPayloadNames[std::size_t(type.kind())] + "(";
    try {
        JSONValue json;
        to_json(json, ShortcutData{.id = "", .name = "", .shortcutID = "", .enabled = true, .type = type});
        const JSONValue& fields = json.at("type").at(kind).at("_0");
        bool first = true;
        for (const auto& [name, value] : fields.items()) {
            if (!first) text += ", ";
            first = false;
            text += name + ": " + value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
        }
    } catch (const std::exception&) {
        text += "?";
    }
    return text + "))";
}

// The sleep and logout triggers: the system waits for their runs only as
// long as its delay lock lasts.
bool aDelayLockWaitsFor(const ShortcutType& type) {
    using SD = ShortcutData;
    if (const auto* workspace = type.as<SD::Workspace>()) return workspace->event == SD::Workspace::Event::sleep;
    if (const auto* login = type.as<SD::LoginState>()) return login->event == SD::LoginState::Event::logoff;
    return false;
}

// Runs `work` with the engine on the main thread: at once when called
// there, else on a later turn of the main loop, if the engine still exists.
template <typename Work>
void onMainThread(const std::weak_ptr<ShortcutDaemon>& weak, Work work) {
    if (RunLoop::isMainThread()) {
        if (auto daemon = weak.lock()) work(*daemon);
        return;
    }
    RunLoop::main().post([weak, work = std::move(work)]() mutable {
        if (auto daemon = weak.lock()) work(*daemon);
    });
}

template <typename T>
std::shared_ptr<T> orMake(std::shared_ptr<T> given) {
    return given ? std::move(given) : std::make_shared<T>();
}

// Fills an observer left out of a given set, so the set names what the
// engine holds.
template <typename T>
const std::shared_ptr<T>& filled(std::shared_ptr<T>& slot) {
    if (!slot) slot = std::make_shared<T>();
    return slot;
}

}  // namespace

bool isScreenLocked() {
    std::optional<CGSessionDictionary> session = CGSessionCopyCurrentDictionary();
    if (!session) return false;
    auto entry = session->find(kCGSSessionScreenIsLockedKey);
    if (entry == session->end()) return false;
    struct IsOne {
        bool operator()(std::int64_t value) const { return value == 1; }
        // Only a number that is exactly 1 reads as the integer 1.
        bool operator()(double value) const { return value == 1.0; }
        bool operator()(bool value) const { return value; }
        bool operator()(const std::string&) const { return false; }
    };
    return std::visit(IsOne{}, entry->second);
}

ShortcutDaemon::Observers ShortcutDaemon::Observers::make() {
    Observers o;
    o.appObserver = std::make_shared<AppObserver>();
    o.loginStateObserver = std::make_shared<LoginStateObserver>();
    o.timeObserver = std::make_shared<TimeObserver>();
    o.workspaceObserver = std::make_shared<WorkspaceObserver>();
    o.hotkeyObserver = std::make_shared<HotkeyObserver>();
    o.appearanceObserver = std::make_shared<AppearanceObserver>();
    o.powerStatusObserver = std::make_shared<PowerStatusObserver>();
    o.focusModeObserver = std::make_shared<FocusModeObserver>();
    o.screenLockObserver = std::make_shared<ScreenLockObserver>();
    o.deviceConnectionObserver = std::make_shared<DeviceConnectionObserver>();
    o.monitorConnectionObserver = std::make_shared<MonitorConnectionObserver>();
    o.wifiObserver = std::make_shared<WiFiObserver>();
    o.sunObserver = std::make_shared<SunObserver>();
    o.folderObserver = std::make_shared<FolderObserver>();
    o.calendarObserver = std::make_shared<CalendarObserver>();
    o.cameraObserver = std::make_shared<CameraObserver>();
    return o;
}

std::vector<std::shared_ptr<ObserverBase>> ShortcutDaemon::Observers::all() const {
    return {appObserver,
            loginStateObserver,
            timeObserver,
            workspaceObserver,
            hotkeyObserver,
            appearanceObserver,
            powerStatusObserver,
            focusModeObserver,
            screenLockObserver,
            deviceConnectionObserver,
            monitorConnectionObserver,
            wifiObserver,
            sunObserver,
            folderObserver,
            calendarObserver,
            cameraObserver};
}

std::shared_ptr<ShortcutDaemon> ShortcutDaemon::make(std::shared_ptr<ShortcutModel> model,
                                                     std::shared_ptr<ShortcutsEvents> shortcutsEvents,
                                                     std::optional<Observers> observers) {
    Observers parts = observers ? std::move(*observers) : Observers::make();
    std::shared_ptr<ShortcutDaemon> daemon(
        new ShortcutDaemon(orMake(std::move(model)), std::move(shortcutsEvents), parts));
    daemon->start(parts.all());
    return daemon;
}

ShortcutDaemon::ShortcutDaemon(std::shared_ptr<ShortcutModel> model, std::shared_ptr<ShortcutsEvents> shortcutsEvents,
                               Observers& observers)
    : appObserver(filled(observers.appObserver)),
      loginStateObserver(filled(observers.loginStateObserver)),
      timeObserver(filled(observers.timeObserver)),
      workspaceObserver(filled(observers.workspaceObserver)),
      hotkeyObserver(filled(observers.hotkeyObserver)),
      appearanceObserver(filled(observers.appearanceObserver)),
      powerStatusObserver(filled(observers.powerStatusObserver)),
      focusModeObserver(filled(observers.focusModeObserver)),
      screenLockObserver(filled(observers.screenLockObserver)),
      deviceConnectionObserver(filled(observers.deviceConnectionObserver)),
      monitorConnectionObserver(filled(observers.monitorConnectionObserver)),
      wifiObserver(filled(observers.wifiObserver)),
      sunObserver(filled(observers.sunObserver)),
      folderObserver(filled(observers.folderObserver)),
      calendarObserver(filled(observers.calendarObserver)),
      cameraObserver(filled(observers.cameraObserver)),
      shortcutRunner(std::make_shared<ShortcutRunner>(std::move(shortcutsEvents))),
      model(std::move(model)) {}

void ShortcutDaemon::start(const std::vector<std::shared_ptr<ObserverBase>>& observers) {
    std::weak_ptr<ShortcutDaemon> weak = weak_from_this();

    // One handler for all observers. Fires from other threads (the focus
    // filter) wait for the main loop, where all engine state lives.
    ObserverBase::TriggerHandler handler = [weak](const ShortcutData& shortcut) {
        onMainThread(weak, [shortcut](ShortcutDaemon& daemon) { daemon.triggerFired(shortcut); });
    };
    for (const auto& observer : observers) observer->setTriggerHandler(handler);

    model->addListener<ShortcutDaemon>(shared_from_this(), [](ShortcutDaemon& daemon) { daemon.distributeTriggers(); });
    shortcutRunner->setStartReport([weak](const std::string& requester, const ShortcutRunner::Action& action,
                                          const std::optional<std::string>& whyNot) {
        onMainThread(weak, [requester, shortcutID = action.first, whyNot](ShortcutDaemon& daemon) {
            daemon.heardOfStart(requester, shortcutID, whyNot);
        });
    });

    wakeObserver_ = NSWorkspace::shared().notificationCenter().addObserver(
        NSWorkspaceDidWakeNotification,
        [weak](const Notification&) { onMainThread(weak, [](ShortcutDaemon& daemon) { daemon.refresh(); }); });
    unlockObserver_ = DistributedNotificationCenter::defaultCenter().addObserver(
        kScreenIsUnlocked,
        [weak](const Notification&) { onMainThread(weak, [](ShortcutDaemon& daemon) { daemon.refresh(); }); });
}

ShortcutDaemon::~ShortcutDaemon() {
    NSWorkspace::shared().notificationCenter().removeObserver(wakeObserver_);
    DistributedNotificationCenter::defaultCenter().removeObserver(unlockObserver_);
}

std::vector<ShortcutData> ShortcutDaemon::pendingTriggers() const {
    std::vector<ShortcutData> list;
    list.reserve(pendingTriggers_.size());
    for (const auto& entry : pendingTriggers_) list.push_back(entry.shortcut);
    return list;
}

void ShortcutDaemon::run(ShortcutData shortcut) {
    if (!RunLoop::isMainThread()) {
        onMainThread(weak_from_this(),
                     [shortcut = std::move(shortcut)](ShortcutDaemon& daemon) { daemon.run(shortcut); });
        return;
    }
    perform(std::move(shortcut), Origin::manual, Firing::now);
}

void ShortcutDaemon::triggerFired(const ShortcutData& fired) {
    std::optional<ShortcutData> current = currentRecord(fired, Origin::observer);
    if (!current) {
        logRun("dropped: " + describeKind(fired.type) + " > " + fired.name + " (reason: removed or disabled)",
               __LINE__);
        return;
    }
    perform(std::move(*current), Origin::observer, Firing::now);
}

std::optional<ShortcutData> ShortcutDaemon::currentRecord(const ShortcutData& shortcut, Origin origin) const {
    const auto& stored = model->data.shortcuts;
    auto found = std::find_if(stored.begin(), stored.end(),
                              [&](const ShortcutData& s) { return canonicallyEqual(s.id, shortcut.id); });
    // Recording a run of a deleted trigger would bring it back.
    if (found == stored.end()) return std::nullopt;
    ShortcutData current = *found;
    if (origin == Origin::manual) return current;

    // An observer may still hold a list from before an edit: a trigger
    // switched off, or turned into another kind, no longer fires.
    if (!current.enabled || current.type.kind() != shortcut.type.kind()) return std::nullopt;

    // What the observer learnt while firing belongs to the stored record.
    using SD = ShortcutData;
    if (auto* sun = current.type.as<SD::SunState>()) {
        const auto* fired = shortcut.type.as<SD::SunState>();
        sun->latitude = fired->latitude;
        sun->longitude = fired->longitude;
    } else if (auto* folder = current.type.as<SD::Folder>()) {
        folder->bookmarkData = shortcut.type.as<SD::Folder>()->bookmarkData;
    } else if (auto* calendar = current.type.as<SD::Calendar>()) {
        const auto* fired = shortcut.type.as<SD::Calendar>();
        calendar->currentEvent = fired->currentEvent;
        calendar->currentTitle = boundedOutsideText(fired->currentTitle);
    }
    return current;
}

void ShortcutDaemon::perform(ShortcutData shortcut, Origin origin, Firing firing) {
    if (shortcut.runWhenLocked == false && isScreenLocked()) {
        logRun("delaying run: " + describeKind(shortcut.type) + " > " + shortcut.name + " (reason: screen lock)",
               __LINE__);
        hold(PendingRun{std::move(shortcut), origin});
        return;
    }
    logRun("run: " + describeKind(shortcut.type) + " > " + shortcut.name, __LINE__);
    shortcut.lastRun = Date::now();
    // A run started by the sleep announcement keeps the machine awake
    // until its shortcut has exited (the workspace bounds how long).
    ShortcutRunner::EndedHandler ended;
    if (auto sleepHold = NSWorkspace::shared().sleepHold()) ended = [sleepHold] {};
    // A trigger that fires again while its run still waits gets no second
    // run, so a storm of events cannot starve the other triggers, and that
    // run moves behind the runs asked for since, so the last run is the last
    // event's. The runs of a sleep or logout happening now, which a delay
    // lock waits for, start at once, beside a run under way; a manual run
    // or a replay waits its turn like any other.
    const bool urgent = origin == Origin::observer && firing == Firing::now && aDelayLockWaitsFor(shortcut.type);
    ShortcutRunner::Queueing queueing{.requester = shortcut.id, .urgent = urgent};
    shortcutRunner->run(ShortcutRunner::Action{shortcut.shortcutID, shortcut.type.inputText()}, nullptr,
                        std::move(ended), std::move(queueing));
    // The model's delayed save writes the run: at most once a second, so a
    // storm of events never holds the loop with writes.
    model->update(shortcut);
}

void ShortcutDaemon::hold(PendingRun run) {
    // Kept as the waiting runs are: a trigger that fires again while held
    // (a folder that changes every few milliseconds for the whole lock)
    // keeps one entry, the copy of its latest firing, at the place of its
    // latest firing.
    const std::optional<std::string> input = run.shortcut.type.inputText();
    std::erase_if(pendingTriggers_, [&](const PendingRun& held) {
        return held.origin == run.origin && canonicallyEqual(held.shortcut.id, run.shortcut.id) &&
               held.shortcut.shortcutID == run.shortcut.shortcutID && held.shortcut.type.inputText() == input;
    });
    pendingTriggers_.push_back(std::move(run));
}

void ShortcutDaemon::heardOfStart(const std::string& triggerID, const std::string& shortcutID,
                                  const std::optional<std::string>& whyNot) {
    if (!whyNot) {
        std::erase_if(toldNotStarted_, [&](const auto& told) { return told.first == triggerID; });
        return;
    }
    // A storm of events would otherwise say it once per run.
    if (!toldNotStarted_.emplace(triggerID, *whyNot).second) return;
    const auto& stored = model->data.shortcuts;
    auto found = std::find_if(stored.begin(), stored.end(),
                              [&](const ShortcutData& s) { return canonicallyEqual(s.id, triggerID); });
    const std::string name = found != stored.end() ? found->name : triggerID;
    const std::string message =
        "could not start the shortcut \"" + shortcutID + "\" of the trigger \"" + name + "\": " + *whyNot;
    // Said without debug logging too: the run is recorded as done.
    logRun(message, __LINE__);
    std::fprintf(stderr, "cadensor: %s\n", oneLogLine(message).c_str());
}

void ShortcutDaemon::refresh() {
    if (!RunLoop::isMainThread()) {
        onMainThread(weak_from_this(), [](ShortcutDaemon& daemon) { daemon.refresh(); });
        return;
    }
    if (isScreenLocked()) {
        logRefresh("skipped (reason: screen lock)", __LINE__);
        return;
    }
    // Taken out first: a run that the lock holds back again during the
    // replay lands in the fresh list and waits for the next refresh.
    std::vector<PendingRun> pending = std::move(pendingTriggers_);
    pendingTriggers_.clear();
    logRefresh("calling all pending triggers: " + std::to_string(pending.size()), __LINE__);
    for (auto& entry : pending) {
        // The user may have edited or deleted the trigger while it waited.
        std::optional<ShortcutData> current = currentRecord(entry.shortcut, entry.origin);
        if (!current) {
            logRun("dropped: " + describeKind(entry.shortcut.type) + " > " + entry.shortcut.name +
                       " (reason: removed or disabled)",
                   __LINE__);
            continue;
        }
        perform(std::move(*current), entry.origin, Firing::replay);
    }

    logRefresh("refreshing all observers", __LINE__);
    if (!appearanceObserver->triggers().empty()) appearanceObserver->appearanceChanged();
    if (!powerStatusObserver->triggers().empty()) powerStatusObserver->updateBatteryState();
    if (!focusModeObserver->triggers().empty()) focusModeObserver->checkFocusMode();
    if (!deviceConnectionObserver->triggers().empty()) deviceConnectionObserver->scheduleUpdate();
    if (!monitorConnectionObserver->triggers().empty()) monitorConnectionObserver->updateScreenState();
    if (!wifiObserver->triggers().empty()) wifiObserver->checkSSID();
    if (!calendarObserver->triggers().empty()) calendarObserver->observeEvents();
}

void ShortcutDaemon::distributeTriggers() {
    using Kind = ShortcutType::Kind;
    // One pass over the model: each kind's enabled triggers in list order,
    // the same lists the kind filters give once the disabled ones are gone.
    std::array<std::vector<ShortcutData>, ShortcutType::kindCount> lists;
    for (const auto& shortcut : model->data.shortcuts) {
        if (shortcut.enabled) lists[std::size_t(shortcut.type.kind())].push_back(shortcut);
    }
    auto take = [&lists](Kind kind) { return std::move(lists[std::size_t(kind)]); };
    // Stores the list; restarts the observer only when the list differs
    // (all fields count, lastRun included).
    auto assign = [](ObserverBase& observer, std::vector<ShortcutData> list, auto restart) {
        bool changed = observer.triggers() != list;
        observer.setTriggers(std::move(list));
        if (changed) restart();
    };

    assign(*appObserver, take(Kind::app), [this] { appObserver->startObserving(); });
    hotkeyObserver->setTriggers(take(Kind::hotkey));
    assign(*loginStateObserver, take(Kind::loginState), [this] { loginStateObserver->fireLoginNotifications(); });
    assign(*timeObserver, take(Kind::timed), [this] { timeObserver->updateTimers(); });
    workspaceObserver->setTriggers(take(Kind::workspace));
    appearanceObserver->setTriggers(take(Kind::appearance));
    assign(*powerStatusObserver, take(Kind::power), [this] { powerStatusObserver->startPolling(); });
    focusModeObserver->setTriggers(take(Kind::focus));
    assign(*screenLockObserver, take(Kind::screenLock), [this] { screenLockObserver->startObserving(); });
    assign(*deviceConnectionObserver, take(Kind::device), [this] { deviceConnectionObserver->scheduleUpdate(); });
    assign(*monitorConnectionObserver, take(Kind::monitor), [this] { monitorConnectionObserver->startObserving(); });
    assign(*wifiObserver, take(Kind::wifi), [this] { wifiObserver->updateObservers(); });
    assign(*sunObserver, take(Kind::sun), [this] { sunObserver->updateLocation(); });
    assign(*folderObserver, take(Kind::folder), [this] { folderObserver->updateWatchers(); });
    calendarObserver->setTriggers(take(Kind::calendar));
    cameraObserver->setTriggers(take(Kind::camera));
}
