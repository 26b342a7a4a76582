#include "WorkspaceObserver.h"

#include <string>

#include "Logger.h"
#include "NSWorkspace.h"

WorkspaceObserver::WorkspaceObserver() {
    // Registered for the observer's whole life, with or without triggers;
    // the tokens end with it.
    auto& center = NSWorkspace::shared().notificationCenter();
    sleepObserver_ =
        center.addObserver(NSWorkspaceWillSleepNotification, [this](const Notification& n) { willStartSleeping(n); });
    wakeObserver_ =
        center.addObserver(NSWorkspaceDidWakeNotification, [this](const Notification& n) { didWakeFromSleep(n); });
}

WorkspaceObserver::~WorkspaceObserver() {
    if (delayedAction_) delayedAction_->cancel();
}

void WorkspaceObserver::willStartSleeping(const Notification&) {
    if (triggers().empty()) return;
    CADENSOR_LOG(std::to_string(triggers().size()), true);
    preventSleepHelper.preventSleep();
    fireAll(ShortcutData::Workspace::Event::sleep);

    // A second announcement before the wake replaces the release: the
    // earlier one must not let go of the assertion just taken.
    if (delayedAction_) delayedAction_->cancel();
    delayedAction_ = std::make_shared<DelayedAction>(releaseDelay);
    std::weak_ptr<ObserverBase> weak = weak_from_this();
    delayedAction_->perform([weak] {
        if (auto self = std::static_pointer_cast<WorkspaceObserver>(weak.lock())) self->preventSleepHelper.allowSleep();
    });
}

void WorkspaceObserver::didWakeFromSleep(const Notification&) {
    if (triggers().empty()) return;
    CADENSOR_LOG(std::to_string(triggers().size()), true);
    if (delayedAction_) delayedAction_->cancel();
    delayedAction_.reset();
    preventSleepHelper.allowSleep();
    fireAll(ShortcutData::Workspace::Event::wake);
}

void WorkspaceObserver::fireAll(ShortcutData::Workspace::Event event) {
    // A copy: firing may lead to a new list being handed over.
    const std::vector<ShortcutData> list = triggers();
    for (const auto& trigger : list) {
        const auto* payload = trigger.type.as<ShortcutData::Workspace>();
        if (payload && payload->event == event) fire(trigger);
    }
}
