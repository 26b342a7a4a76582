#pragma once

#include "LoginSession.h"
#include "ObserverBase.h"

// Login and logout triggers. Login has no system event: the triggers fire
// once when the application was started at login and the list first
// arrives. Logout, restart and shutdown come as a quit request: the
// observer runs the logout triggers and lets the quit go ahead 2 s later.
// While it holds logout triggers it asks the session to wait for it before
// ending (sudden termination off).
//
// Keeps the base list setter's contract; the engine restarts it when its
// list changed. Owned by std::shared_ptr; the scheduled confirmation holds
// it weakly. Main thread.
class LoginStateObserver : public ObserverBase {
public:
    static constexpr double confirmationDelay = 2.0;

    LoginStateObserver() = default;
    ~LoginStateObserver() override;

    // A login start whose login triggers have not fired yet. Setting it, to
    // any value, also calls fireLoginNotifications().
    bool wasStartedByHelper() const { return wasStartedByHelper_; }
    virtual void setWasStartedByHelper(bool wasStartedByHelper);

    void setTriggers(std::vector<ShortcutData> triggers) override;

    // Fires the login triggers when this start was a login start.
    virtual void fireLoginNotifications();
    // Confirms the pending quit request.
    virtual void fireShutdownNotifications();
    // The reply to the quit request being handled: now, or later after the
    // logout triggers for a logout, restart or shutdown.
    virtual LoginSession::TerminateReply determineTerminateReply();

private:
    void fireAll(ShortcutData::LoginState::Event event);

    bool wasStartedByHelper_ = false;
    bool holdsSession_ = false;
};
