/*
 * Performs the focus filter by passing the chosen trigger's id, or no id when none is chosen, to a
 * focus observer, and gives the filter's display text.
 */
#include "CadensorFocusFilterIntent.h"

#include "FocusModeObserver.h"
#include "StringExtensions.h"
#include "World.h"

void CadensorFocusFilterIntent::perform() const {
    perform(World::shared().shortcutDaemon()->focusModeObserver);
}

void CadensorFocusFilterIntent::perform(const std::shared_ptr<FocusModeObserver>& observer) const {
    if (!observer) return;
    observer->focusModeChanged(trigger ? std::optional<std::string>(trigger->id) : std::nullopt);
}

std::string CadensorFocusFilterIntent::displayRepresentation() const {
    return trigger ? trigger->title : localized(titleMissing);
}
