#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CadensorFocusFilterIntent.h"

class ShortcutModel;

// The focus triggers the focus settings offer for the filter: one entity
// per focus trigger of the data, enabled or not, in list order, built anew
// on every call. Main thread, where the model lives.
class TriggerAppEntityQuery {
public:
    // On the world's model.
    TriggerAppEntityQuery();
    explicit TriggerAppEntityQuery(std::shared_ptr<ShortcutModel> model) : model_(std::move(model)) {}

    std::vector<TriggerAppEntity> suggestedEntities() const;
    // The entities whose id is one of `identifiers`, in list order, each
    // once.
    std::vector<TriggerAppEntity> entities(const std::vector<std::string>& identifiers) const;
    // As an options provider: the suggested entities.
    std::vector<TriggerAppEntity> results() const { return suggestedEntities(); }

private:
    std::shared_ptr<ShortcutModel> model_;
};
