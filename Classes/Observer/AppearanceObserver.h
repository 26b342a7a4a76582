#pragma once

#include <memory>
#include <vector>

#include "Appearance.h"
#include "ObserverBase.h"

// Light and dark appearance triggers: fire when the dark state of the
// application's effective appearance changes. The state it compares with is
// taken when observation starts, so a switch made while it had no triggers
// is not taken for a new one.
//
// Owned by std::shared_ptr; the observation holds it weakly and ends with
// it. Main thread.
class AppearanceObserver : public ObserverBase {
public:
    AppearanceObserver();

    // Stores the list; on a change observes the appearance anew (or stops
    // observing for an empty list).
    void setTriggers(std::vector<ShortcutData> triggers) override;
    // Reads the dark state now and fires on a change.
    virtual void appearanceChanged();

    // Whether the effective appearance is dark now.
    static bool isDarkMode();
    bool lastDarkState() const { return lastDarkState_; }
    bool isObserving() const { return appearanceObserver_ && appearanceObserver_->isValid(); }

protected:
    // Drops the observation and, for a non-empty list, starts a new one.
    virtual void observeAppearance();

private:
    std::shared_ptr<NSKeyValueObservation> appearanceObserver_;
    bool lastDarkState_ = false;
};
