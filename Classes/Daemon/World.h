#pragma once

#include <memory>
#include <optional>

#include "PreventSleepHelper.h"
#include "ShortcutDaemon.h"
#include "ShortcutModel.h"
#include "ShortcutsEvents.h"
#include "URL.h"

// The composition root: builds and owns the trigger model, the engine and
// the application's sleep prevention, points the logger at its folder,
// loads the data file and starts the first hand-out of triggers. The rest
// of the application reaches these through World::shared().
class World {
public:
    struct Configuration {
        // The data folder; the user's application data folder when absent.
        std::optional<URL> dataDirectory{};
        // Where shortcuts run; the user's shortcuts library when null.
        std::shared_ptr<ShortcutsEvents> shortcutsEvents{};
        // Observers to use in place of the engine's own.
        std::optional<ShortcutDaemon::Observers> observers{};
    };

    // The one instance of the process, built with the default configuration
    // on first use (exactly once, also under concurrent first use) and
    // never destroyed. Install the system backends before the first call.
    static World& shared();

    // Main thread. A world of its own, for tests and tools.
    explicit World(Configuration configuration);
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    const std::shared_ptr<ShortcutDaemon>& shortcutDaemon() const { return shortcutDaemon_; }
    const std::shared_ptr<ShortcutModel>& model() const { return model_; }
    // Switched by the stored setting preventSleep.
    const std::shared_ptr<PreventSleepHelper>& preventSleepHelper() const { return preventSleepHelper_; }

private:
    std::shared_ptr<ShortcutDaemon> shortcutDaemon_;
    std::shared_ptr<ShortcutModel> model_;
    std::shared_ptr<PreventSleepHelper> preventSleepHelper_;
};
