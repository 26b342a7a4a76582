#pragma once

#include <memory>
#include <optional>
#include <string>

#include "AppIntents.h"

class FocusModeObserver;

// A trigger as the focus settings offer it for the filter: its id and name.
struct TriggerAppEntity {
    std::string id;
    std::string title;
};

// The application's focus filter: the system performs it when the focus the
// user set it up for changes, with the trigger chosen there. Performing it
// hands the chosen trigger's id to the engine's focus observer. The system
// performs it on a thread of its own pool; the observer moves the work to
// the main loop.
class CadensorFocusFilterIntent {
public:
    static constexpr const char* intentType = "CadensorFocusFilterIntent";
    static constexpr const char* title = "Focus Change Trigger";
    static constexpr const char* triggerParameterTitle = "Trigger";
    static constexpr const char* titleMissing = "Title Missing";

    // No trigger chosen.
    CadensorFocusFilterIntent() = default;
    explicit CadensorFocusFilterIntent(std::optional<TriggerAppEntity> trigger) : trigger(std::move(trigger)) {}

    // The trigger chosen in the focus settings; absent when none is.
    std::optional<TriggerAppEntity> trigger;

    // How the focus settings show the filter: the chosen trigger's title,
    // else "Title Missing".
    std::string displayRepresentation() const;

    // Offers the filter to the system.
    void donate() const { AppIntentDonations::donate(intentType); }

    // Reports the focus change to the engine's focus observer. Any thread.
    void perform() const;
    // The same, to `observer`.
    void perform(const std::shared_ptr<FocusModeObserver>& observer) const;
};
