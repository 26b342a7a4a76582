#pragma once

#include "ObserverBase.h"

// Login and logout triggers. Login has no system event: the triggers fire once
// when the application was started at login and the list first arrives.
// Keeps the base list setter; the engine restarts it when its list changed.
class LoginStateObserver : public ObserverBase {
public:
    // Fires the login triggers when this start was a login start.
    virtual void fireLoginNotifications();
};
