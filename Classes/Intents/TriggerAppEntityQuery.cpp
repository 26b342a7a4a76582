/*
 * Turns the model's focus triggers into entities carrying id and name, and filters that list by
 * requested ids; with no model both calls give an empty list.
 */
#include "TriggerAppEntityQuery.h"

#include <unordered_set>

#include "ShortcutFilters.h"
#include "ShortcutModel.h"
#include "World.h"

TriggerAppEntityQuery::TriggerAppEntityQuery() : model_(World::shared().model()) {}

std::vector<TriggerAppEntity> TriggerAppEntityQuery::suggestedEntities() const {
    std::vector<TriggerAppEntity> entities;
    if (!model_) return entities;
    for (const ShortcutData& trigger : focusTriggers(model_->data)) {
        entities.push_back(TriggerAppEntity{.id = trigger.id, .title = trigger.name});
    }
    return entities;
}

std::vector<TriggerAppEntity> TriggerAppEntityQuery::entities(const std::vector<std::string>& identifiers) const {
    const std::unordered_set<std::string> wanted(identifiers.begin(), identifiers.end());
    std::vector<TriggerAppEntity> kept = suggestedEntities();
    // Filtering the built list rather than walking the identifiers keeps list order and gives each
    // entity once, however often its id is asked for; unknown ids yield nothing.
    std::erase_if(kept, [&](const TriggerAppEntity& entity) { return wanted.count(entity.id) == 0; });
    return kept;
}
