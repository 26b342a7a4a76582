/*
 * Runs login and logout triggers. Login triggers fire once, when the start is flagged as a helper
 * start and triggers exist; the flag is then cleared. Logout triggers fire when the quit request's
 * Apple event gives logout, restart or shutdown as its reason, and the quit is confirmed
 * confirmationDelay later. setTriggers tracks whether any logout trigger exists and turns sudden
 * termination off or on to match; the destructor turns it back on if it is still held.
 */
#include "LoginStateObserver.h"

#include <algorithm>
#include <string>

#include "DispatchQueue.h"
#include "Logger.h"

LoginStateObserver::~LoginStateObserver() {
    // holdsSession_ is true exactly while this observer keeps sudden termination disabled.
    if (holdsSession_) LoginSession::shared().enableSuddenTermination();
}

void LoginStateObserver::setWasStartedByHelper(bool wasStartedByHelper) {
    wasStartedByHelper_ = wasStartedByHelper;
    fireLoginNotifications();
}

void LoginStateObserver::setTriggers(std::vector<ShortcutData> triggers) {
    ObserverBase::setTriggers(std::move(triggers));
    const auto& list = this->triggers();
    bool hasLogout = std::any_of(list.begin(), list.end(), [](const ShortcutData& s) {
        const auto* payload = s.type.as<ShortcutData::LoginState>();
        return payload && payload->event == ShortcutData::LoginState::Event::logoff;
    });
    // Only a change of state calls the session. Example: a list gaining a logoff trigger disables
    // termination once; a later list without one enables it again.
    if (hasLogout == holdsSession_) return;
    holdsSession_ = hasLogout;
    if (hasLogout) {
        LoginSession::shared().disableSuddenTermination();
    } else {
        LoginSession::shared().enableSuddenTermination();
    }
}

void LoginStateObserver::fireLoginNotifications() {
    // With no triggers yet, the flag stays set, so a later call can still fire them.
    if (!wasStartedByHelper_ || triggers().empty()) return;
    CADENSOR_LOG("wasStartedByHelper: " + std::string(wasStartedByHelper_ ? "true" : "false") +
                     " triggers: " + std::to_string(triggers().size()),
                 true);
    fireAll(ShortcutData::LoginState::Event::login);
    // Clearing through the setter re-enters this method, which returns at once on the false flag,
    // so the login triggers fire only once.
    setWasStartedByHelper(false);
}

void LoginStateObserver::fireShutdownNotifications() {
    CADENSOR_LOG("Delayed Logout Done", true);
    LoginSession::shared().replyToApplicationShouldTerminate(true);
}

LoginSession::TerminateReply LoginStateObserver::determineTerminateReply() {
    using Reply = LoginSession::TerminateReply;
    if (triggers().empty()) return Reply::terminateNow;

    auto event = NSAppleEventManager::shared().currentAppleEvent();
    auto reason = event ? event->attributeDescriptor(kAEQuitReason) : nullptr;
    // No quit-reason attribute: the quit came from inside the application, so nothing runs first.
    if (!reason) {
        CADENSOR_LOG("Cmd-Q, Quit menu item, ...", true);
        return Reply::terminateNow;
    }
    OSType code = reason->enumCodeValue();
    const char* message = nullptr;
    if (code == kAELogOut || code == kAEReallyLogOut) {
        message = "Logout";
    } else if (code == kAERestart || code == kAEShowRestartDialog) {
        message = "Restart";
    } else if (code == kAEShutDown || code == kAEShowShutdownDialog) {
        message = "Shutdown";
    } else if (code == 0) {
        CADENSOR_LOG("We don't know", true);
        return Reply::terminateNow;
    } else {
        CADENSOR_LOG("Cmd-Q, Quit menu item, ...", true);
        return Reply::terminateNow;
    }
    CADENSOR_LOG(message, true);

    fireAll(ShortcutData::LoginState::Event::logoff);
    // The confirmation comes whatever happens to the observer meanwhile, or
    // the application would never quit.
    std::weak_ptr<ObserverBase> weak = weak_from_this();
    DispatchQueue::main().asyncAfter(confirmationDelay, [weak] {
        if (auto self = std::static_pointer_cast<LoginStateObserver>(weak.lock())) {
            self->fireShutdownNotifications();
        } else {
            LoginSession::shared().replyToApplicationShouldTerminate(true);
        }
    });
    // The session waits until replyToApplicationShouldTerminate(true) comes from the scheduled
    // block.
    return Reply::terminateLater;
}

void LoginStateObserver::fireAll(ShortcutData::LoginState::Event event) {
    // Iterates a copy, so the loop does not depend on the list staying unchanged while triggers
    // fire.
    const std::vector<ShortcutData> list = triggers();
    for (const auto& trigger : list) {
        const auto* payload = trigger.type.as<ShortcutData::LoginState>();
        if (payload && payload->event == event) fire(trigger);
    }
}
