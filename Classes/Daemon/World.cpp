#include "World.h"

#include "Logger.h"
#include "UserDefaults.h"

World& World::shared() {
    static World* const instance = new World(Configuration{});
    return *instance;
}

World::World(Configuration configuration) {
    model_ = std::make_shared<ShortcutModel>(std::move(configuration.dataDirectory));
    preventSleepHelper_ = std::make_shared<PreventSleepHelper>();
    shortcutDaemon_ =
        ShortcutDaemon::make(model_, std::move(configuration.shortcutsEvents), std::move(configuration.observers));

    FileErrorLogger::setLogDirectory(model_->dataDirectory().appendingPathComponent("logs", true));
    // Switching off removes every log file, so none survives a start
    // without debug logging. A settings file that cannot be read says
    // nothing about the user's choice (it was kept aside and reported):
    // logging stays off and the logs stay.
    UserDefaults& defaults = UserDefaults::standard();
    bool debugLogging = defaults.boolForKey("enableDebugLogging");
    if (defaults.isFileReadable()) FileErrorLogger::setIsEnabled(debugLogging);

    // A missing or unreadable file leaves the empty default data; an
    // unreadable one is kept aside before anything can overwrite it.
    model_->load();
    // From now on another program's change to the file is loaded, and a
    // save never writes over it.
    model_->watchDataFile();
    // The engine, the first listener, hands out the triggers 0.5 s later.
    model_->notifyDataUpdated();

    if (model_->data.preventSleep.value_or(false)) preventSleepHelper_->preventSleep();
}
