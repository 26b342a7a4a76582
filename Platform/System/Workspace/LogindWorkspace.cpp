#include "LogindWorkspace.h"

std::shared_ptr<LogindWorkspace> LogindWorkspace::connect(std::shared_ptr<dbus::Bus> bus,
                                                          const std::string& logindName, std::string* error) {
    if (!bus) {
        if (error) *error = "no bus";
        return nullptr;
    }
    std::shared_ptr<LogindWorkspace> workspace(new LogindWorkspace(bus, logindName));
    std::weak_ptr<LogindWorkspace> weak = workspace;
    workspace->match_ = bus->addSignalMatch(
        dbus::SignalRule{logindName, dbus::login1::managerPath, dbus::login1::managerInterface, "PrepareForSleep"},
        [weak](dbus::Message& message) {
            bool sleeping = false;
            if (!message.read(sleeping)) return;
            if (auto self = weak.lock()) self->prepareForSleep(sleeping);
        },
        error);
    if (!workspace->match_) return nullptr;
    workspace->takeSleepDelay();
    return workspace;
}

void LogindWorkspace::takeSleepDelay() {
    if (delay_) return;
    delay_ = dbus::login1::inhibit(*bus_, logindName_, "sleep", inhibitorWho, inhibitorWhy, "delay");
}

void LogindWorkspace::prepareForSleep(bool sleeping) {
    NSWorkspace& workspace = NSWorkspace::shared();
    if (sleeping) {
        workspace.notificationCenter().post(NSWorkspaceWillSleepNotification, &workspace);
        delay_.reset();  // closing the descriptor lets the sleep go ahead
    } else {
        takeSleepDelay();
        workspace.notificationCenter().post(NSWorkspaceDidWakeNotification, &workspace);
    }
}
