#pragma once

// Starting the application when the user logs in. The form only switches
// it; where the entry lives is the writer's business.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual bool isEnabled() const = 0;
    // The result is the writer's; callers need not look at it.
    virtual bool setEnabled(bool enabled) = 0;
    // Registered, but switched off by the desktop's session settings: it
    // does not start at login until switched on there.
    virtual bool isSwitchedOffBySession() const { return false; }
};
