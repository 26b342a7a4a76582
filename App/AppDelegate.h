#pragma once

#include <functional>
#include <memory>
#include <string>

#include "LoginItem.h"
#include "MainScreenViewController.h"
#include "NSApplication.h"
#include "NSToolbar.h"
#include "NSWindow.h"
#include "ShortcutModel.h"
#include "StatusMenu.h"

class World;

// What the application and its launcher agree on.
namespace cadensor {
// The application's name on the session bus and in the launcher's filter.
inline constexpr const char* applicationBundleIdentifier = "org.cadensor.Cadensor";
// The launcher's: the login item's name (its autostart entry's file name).
inline constexpr const char* launcherBundleIdentifier = "org.cadensor.Cadensor.Launcher";
// Posted to the launcher once a login start is under way; it quits then.
inline constexpr const char* killLauncherNotificationName = "killLauncher";
// The user defaults name of the main window's frame.
inline constexpr const char* mainWindowFrameName = "CadensorMain";
}  // namespace cadensor

// The application's spine: builds the world, keeps the login item in step
// with the setting, tells the launcher to quit after a login start, sets up
// the main window, its toolbar and the status item, and saves the data file
// when the application resigns active and when it quits.
//
// Made through make() (closures and menus hold it weakly). Main thread only.
class AppDelegate : public NSApplicationDelegate,
                    public StatusMenuHost,
                    public MainWindowScreens,
                    public std::enable_shared_from_this<AppDelegate> {
public:
    // What the delegate asks of the machine; the defaults are the real ones.
    struct Environment {
        // The world the application runs; World::shared() unless set.
        std::function<World&()> world;
        // Whether the launcher started this process and waits to hear that
        // it may quit.
        std::function<bool()> isLauncherRunning;
        // Registers or removes the launcher as the login item.
        std::function<bool(const std::string& identifier, bool enabled)> setLoginItemEnabled;
        // Whether the login item is registered now (the preferences' switch).
        std::function<bool(const std::string& identifier)> isLoginItemEnabled;
        // Whether the desktop's session settings switched the login item off.
        std::function<bool(const std::string& identifier)> isLoginItemSwitchedOff;
        // Ends the process's run loop; called once the quit is decided.
        std::function<void()> stopRunLoop;
    };

    static std::shared_ptr<AppDelegate> make(Environment environment);
    ~AppDelegate() override;

    const std::shared_ptr<NSWindow>& window() const { return window_; }
    const std::shared_ptr<NSToolbar>& toolbar() const { return toolbar_; }
    const std::shared_ptr<MainScreenViewController>& mainScreen() const { return mainScreen_; }
    const std::shared_ptr<StatusMenuController>& statusMenu() const { return statusMenu_; }
    std::shared_ptr<NSStatusItem> statusItem() const { return statusMenu_ ? statusMenu_->statusItem() : nullptr; }
    const std::shared_ptr<MainToolbarController>& toolbarController() const { return toolbarController_; }
    bool isLoginStart() const { return loginStart_; }

    // NSApplicationDelegate
    void applicationWillFinishLaunching(NSApplication& application) override;
    void applicationDidFinishLaunching(NSApplication& application) override;
    TerminateReply applicationShouldTerminate(NSApplication& sender) override;
    void applicationDidResignActive(NSApplication& application) override;
    void applicationWillTerminate(NSApplication& application) override;
    bool applicationShouldHandleReopen(NSApplication& sender, bool hasVisibleWindows) override;
    bool applicationSupportsSecureRestorableState(NSApplication& application) override;

    // Writes the model's data to the data file (atomically); a failure is
    // logged and the data stays in memory for the next try.
    void saveDataFile(ShortcutModel::Moment moment);
    // Builds, rebuilds or removes the status item by the setting.
    void updateStatusItem();
    // The application menu's and the toolbar's preferences command.
    void preferencesClicked();

    // StatusMenuHost
    CadensorData data() const override;
    void showMainWindow() override;
    void run(const ShortcutData& shortcut) override;
    void terminate() override;

    // MainWindowScreens
    void showPreferences(bool preferences) override;

private:
    class DelegateLoginItem;

    explicit AppDelegate(Environment environment);
    World& world() const;
    void makeWindow();

    Environment environment_;
    bool loginStart_ = false;
    std::shared_ptr<NSWindow> window_;
    std::shared_ptr<NSToolbar> toolbar_ = std::make_shared<NSToolbar>();
    std::shared_ptr<MainToolbarController> toolbarController_;
    std::shared_ptr<MainScreenViewController> mainScreen_;
    std::shared_ptr<StatusMenuController> statusMenu_;
    std::shared_ptr<LoginItem> loginItem_;
};
