#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ObserverBase.h"
#include "Timer.h"

// Focus triggers: any focus turning on or off, found by polling the focus
// state every 30 s, or one focus whose filter names a trigger, reported by
// the focus filter.
//
// Owned by std::shared_ptr; its timer holds it weakly and is invalidated
// when it goes. Main thread; the focus filter's report arrives on another
// thread and is handed to the main loop.
class FocusModeObserver : public ObserverBase {
public:
    static constexpr double pollInterval = 30.0;

    FocusModeObserver() = default;
    ~FocusModeObserver() override;

    // Stores the list, then triggersDidChange with the one it replaced.
    void setTriggers(std::vector<ShortcutData> triggers) override;
    // On a change: takes the focus state of this moment as the starting
    // point, restarts the polling and donates the focus filter again.
    virtual void triggersDidChange(const std::vector<ShortcutData>& oldValue);

    // The focus filter was performed with the trigger chosen there (absent
    // when none is): fires that trigger when it is a specific trigger for
    // the focus turning on, then polls. Any thread.
    virtual void focusModeChanged(std::optional<std::string> currentID);
    // (Re)starts the poll timer for the current list and polls once.
    virtual void startTimer();
    // One poll of the focus state; fires the any-change triggers on its edges.
    virtual void checkFocusMode();

    // Whether a focus was on at the previous poll.
    bool currentFocusMode() const { return currentFocusMode_; }

private:
    static bool focusState();

    std::shared_ptr<Timer> timer_;
    bool currentFocusMode_ = false;
};
