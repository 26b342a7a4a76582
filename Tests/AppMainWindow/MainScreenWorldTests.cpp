/*
 * Runs the main window against a real World built over a temporary home, configuration folder and
 * shortcuts library, and checks that actions taken in the window reach the world's engine, model
 * and services. The fixture writes a data file, builds the World with recording observers, makes
 * the main screen from the world's services and lays it out in a window once the model's
 * notification delay has passed. Each test calls build first and then drives the controller. The
 * destructor releases the controller before the world and resets the shared user defaults and file
 * logger, so no setting carries over into the next test.
 */
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "AppKitTestSupport.h"
#include "DaemonTestSupport.h"
#include "FormViewController.h"
#include "MainScreenViewController.h"
#include "PreferencesForm.h"
#include "TempDir.h"
#include "UserDefaults.h"
#include "World.h"

namespace {

// The main window on a world of its own, as the application builds it.
class MainWindowWorldTest : public AppKitTest {
protected:
    // Starts from empty standard defaults, so settings stored by an earlier test cannot change
    // what the window shows.
    MainWindowWorldTest() { UserDefaults::resetStandard(); }
    ~MainWindowWorldTest() override {
        // The controller holds services taken from the world, so it is released before the world
        // that owns them.
        controller.reset();
        world.reset();
        UserDefaults::resetStandard();
        // The file logger's directory and switch are process-wide statics, so they are put back to
        // their starting state here.
        FileErrorLogger::setLogDirectoryValue(std::nullopt);
        FileErrorLogger::setIsEnabled(false);
    }

    void build(const CadensorData& data) {
        // The world reads this file from its data directory when it starts, so the file must be
        // written before the World is made.
        daemontest::writeDataFile(dir.file("data/data.cadn"), data);
        world = std::make_unique<World>(World::Configuration{
            .dataDirectory = URL::fileURLWithPath(dir.file("data"), true),
            .shortcutsEvents = nullptr,  // the shortcuts library of CADENSOR_SHORTCUTS_DIR
            .observers = daemontest::recordingObservers(calls),
        });
        controller = MainScreenViewController::make(MainScreenViewController::Services::of(*world));
        window = makeWindow(900, 600);
        window->setContentViewController(controller);
        // Advancing by the model's notification delay lets the delayed data-updated notice reach
        // the list before layout.
        loop_->advance(ShortcutModel::notificationDelay);
        window->layoutIfNeeded();
    }

    TempDir dir;
    // As members declared after dir, these variables point into the temporary folder once it
    // exists, and they are restored before it is removed.
    ScopedEnv home{"HOME", dir.path()};
    ScopedEnv configHome{"XDG_CONFIG_HOME", dir.file("config")};
    ScopedEnv library{"CADENSOR_SHORTCUTS_DIR", dir.file("Shortcuts")};
    daemontest::SimulatedWorldBackends backends;
    // Shared with the world's recording observers, which append to it.
    daemontest::Calls calls = std::make_shared<daemontest::CallLog>();
    std::unique_ptr<World> world;
    std::shared_ptr<MainScreenViewController> controller;
    std::shared_ptr<NSWindow> window;
};

}  // namespace

TEST_F(MainWindowWorldTest, PlayRunsTheTriggerThroughTheEngineAndLeavesThePane) {
    const std::string received = dir.file("received.txt");
    // The script copies its standard input to a .part file and then renames it, so received
    // appears only when complete and the wait below never reads half a write.
    const std::string script = dir.write("Shortcuts/Home/Note.sh", "#!/bin/sh\ncat > '" + received + ".part' && mv '" +
                                                                       received + ".part' '" + received + "'\n");
    ::chmod(script.c_str(), 0755);
    ShortcutData note = daemontest::wifiTrigger("w");
    note.shortcutID = "Home/Note.sh";
    note.enabled = false;  // play does not ask
    build(CadensorData{.shortcuts = {note}});
    const auto pane = controller->rightItem()->viewController();

    controller->shortcutListViewController()->playShortcutClickedHandler("w");
    ASSERT_TRUE(loop_->runUntil([&] { return std::filesystem::exists(received); }));
    // The text the script got on its standard input comes from the Wi-Fi trigger through the
    // engine.
    EXPECT_EQ(daemontest::readFile(received), "connected");
    ASSERT_EQ(world->model()->data.shortcuts.size(), 1u);
    EXPECT_TRUE(world->model()->data.shortcuts[0].lastRun.has_value());
    loop_->advance(ShortcutModel::saveDelay);  // the model's delayed save
    // Comparing the saved file with the model shows that the lastRun stamp set by play was also
    // written to disk.
    EXPECT_EQ(daemontest::readDataFile(dir.file("data/data.cadn")), world->model()->data);
    // Playing must leave the same right pane in place and not replace it, for example with the
    // shortcut's form.
    EXPECT_EQ(controller->rightItem()->viewController(), pane);
}

TEST_F(MainWindowWorldTest, FormsAndPreferencesWorkOnTheWorldsServices) {
    build(CadensorData{.shortcuts = {daemontest::wifiTrigger("w")}});
    // Each of these must be the very object the world owns, compared as pointers, not an equal
    // copy.
    const auto& services = controller->services();
    EXPECT_EQ(services.model, world->model());
    EXPECT_EQ(services.formServices.model, world->model());
    EXPECT_EQ(services.formServices.shortcutRunner, world->shortcutDaemon()->shortcutRunner);
    EXPECT_EQ(services.formServices.timeObserver, world->shortcutDaemon()->timeObserver);
    EXPECT_EQ(services.formServices.deviceConnectionObserver, world->shortcutDaemon()->deviceConnectionObserver);
    EXPECT_EQ(services.preferencesServices.model, world->model());
    EXPECT_EQ(services.preferencesServices.preventSleepHelper, world->preventSleepHelper());

    // Opening a real form checks that the services reach a form that was actually made, and not
    // only the controller's copy of them.
    controller->editShortcut("w");
    auto host = std::dynamic_pointer_cast<FormViewController>(controller->rightItem()->viewController());
    ASSERT_TRUE(host);
    auto form = std::dynamic_pointer_cast<ShortcutConfigureForm>(host->form());
    ASSERT_TRUE(form);
    EXPECT_EQ(form->services().shortcutRunner, world->shortcutDaemon()->shortcutRunner);

    // The application gives the login item later; without one the switch
    // only stores the setting.
    controller->showPreferences(true);
    host = std::dynamic_pointer_cast<FormViewController>(controller->rightItem()->viewController());
    ASSERT_TRUE(host);
    auto preferences = std::dynamic_pointer_cast<PreferencesForm>(host->form());
    ASSERT_TRUE(preferences);
    auto& box = *preferences->autoStartElement();
    // The handler is called by hand after the value is set, as a click would call it.
    box.setValue(true);
    box.valueChanged()(box);
    EXPECT_TRUE(world->model()->data.autoStart);
    // The host's pending render holds the form until it runs.
    loop_->advance(0.2);
}
