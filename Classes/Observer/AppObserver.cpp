/*
 * Fires application triggers from two sources. startObserving registers an observation of the
 * running applications, whose changes are gathered by delayedAction and then compared against
 * lastRunningApps in runningAppsChanged, plus activation and deactivation notifications routed
 * through fireActivation. stopObserving cancels the pending check and drops both registrations;
 * startObserving calls it first, so a restart never registers twice. Launch and quit are edges
 * between two snapshots; activation matches a trigger's event and bundle identifier exactly.
 */
#include "AppObserver.h"

#include <algorithm>
#include <string>

#include "NSWorkspace.h"

namespace {

// True when some non-null entry has a bundle identifier equal by plain == to bundleID; an empty
// list gives false.
bool runs(const std::vector<NSRunningApplicationRef>& applications, const std::string& bundleID) {
    return std::any_of(applications.begin(), applications.end(), [&](const NSRunningApplicationRef& application) {
        return application && application->bundleIdentifier() && *application->bundleIdentifier() == bundleID;
    });
}

}  // namespace

AppObserver::AppObserver() : lastRunningApps(RunningApplications::runningApplications()) {}

AppObserver::~AppObserver() {
    stopObserving();
}

void AppObserver::stopObserving() {
    // Cancelled first, so a check already scheduled cannot run against an observer that has
    // stopped.
    delayedAction.cancel();
    if (runningAppsObverver) runningAppsObverver->invalidate();
    runningAppsObverver.reset();
    NSWorkspace::shared().notificationCenter().removeObserver(this);
}

void AppObserver::startObserving() {
    stopObserving();
    // With no triggers nothing is registered, and lastRunningApps keeps its older snapshot until
    // the next start refreshes it.
    if (triggers().empty()) return;

    // What ran while nothing was watched is the starting point, not a
    // launch or quit to report now.
    lastRunningApps = RunningApplications::runningApplications();

    std::weak_ptr<AppObserver> weak = weakSelf<AppObserver>();
    runningAppsObverver = RunningApplications::observeRunningApplications([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Gathered: a list that keeps changing (another program's windows
        // coming and going) holds no launch or quit longer than the delay.
        self->delayedAction.perform([weak] {
            // The list is fetched when the gathered check runs, so every change made during the
            // delay is seen in one comparison.
            if (auto self = weak.lock()) self->runningAppsChanged(RunningApplications::runningApplications());
        });
    });

    NotificationCenter& center = NSWorkspace::shared().notificationCenter();
    center.addObserver(this, NSWorkspaceDidActivateApplicationNotification, [weak](const Notification& notif) {
        if (auto self = weak.lock()) self->appActivated(notif);
    });
    center.addObserver(this, NSWorkspaceDidDeactivateApplicationNotification, [weak](const Notification& notif) {
        if (auto self = weak.lock()) self->appDeactivated(notif);
    });
}

void AppObserver::runningAppsChanged(std::vector<NSRunningApplicationRef> runningApps) {
    // The snapshot still moves on, so triggers added later are not fired for changes made before
    // they existed.
    if (triggers().empty()) {
        lastRunningApps = std::move(runningApps);
        return;
    }
    // A copy: a fired trigger's run may hand this observer a new list.
    std::vector<ShortcutData> list = triggers();
    for (const auto& trigger : list) {
        const auto* app = trigger.type.as<ShortcutData::App>();
        if (!app) continue;
        bool runningNow = runs(runningApps, app->bundleID);
        bool runningBefore = runs(lastRunningApps, app->bundleID);
        using Event = ShortcutData::App::Event;
        // Trigger "launched" for X: X absent before and present now fires; present in both does
        // nothing. Other events never fire here.
        if ((app->event == Event::launched && runningNow && !runningBefore) ||
            (app->event == Event::quit && runningBefore && !runningNow)) {
            fire(trigger);
        }
    }
    // Replaced only after all triggers were checked, so each one compares against the same earlier
    // list.
    lastRunningApps = std::move(runningApps);
}

void AppObserver::appActivated(const Notification& notif) {
    fireActivation(notif, ShortcutData::App::Event::activated);
}

void AppObserver::appDeactivated(const Notification& notif) {
    fireActivation(notif, ShortcutData::App::Event::deactivated);
}

void AppObserver::fireActivation(const Notification& notif, ShortcutData::App::Event event) {
    auto entry = notif.userInfo.find(NSWorkspaceApplicationKey);
    // A notification without the application entry, with a value of another type, or with a null
    // application fires nothing.
    if (entry == notif.userInfo.end()) return;
    const auto* application = std::any_cast<NSRunningApplicationRef>(&entry->second);
    if (!application || !*application) return;
    // An application without a bundle identifier compares as the empty string, so only a trigger
    // whose bundleID is empty matches it.
    std::string bundleID = (*application)->bundleIdentifier().value_or("");
    // Iterates a copy, as runningAppsChanged does, because fire may run code that replaces the
    // list.
    std::vector<ShortcutData> list = triggers();
    for (const auto& trigger : list) {
        const auto* app = trigger.type.as<ShortcutData::App>();
        if (app && app->event == event && app->bundleID == bundleID) fire(trigger);
    }
}
