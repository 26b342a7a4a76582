#include "AppDelegate.h"

#include "DistributedNotificationCenter.h"
#include "LastWork.h"
#include "StringExtensions.h"
#include "Logger.h"
#include "LoginSession.h"
#include "World.h"

namespace {

// The main window's first size, before the user has given it one.
constexpr CGFloat initialWidth = 900;
constexpr CGFloat initialHeight = 600;
// The smallest content the user may drag it to: the sidebar beside a
// trigger form at its least width, and the height of a whole trigger row in
// the list (with its group title and the add button below) and of a form's
// header.
constexpr CGFloat minimumWidth = 720;
constexpr CGFloat minimumHeight = 160;
// How long the quit waits, at most, for a logout or sleep run asked for a
// moment ago to get its shortcut going (its look-up may hang on a mount).
constexpr double urgentRunsStartWait = 2.0;

}  // namespace

// The preferences' start-at-login switch, on the delegate's login item.
class AppDelegate::DelegateLoginItem : public LoginItem {
public:
    explicit DelegateLoginItem(Environment environment) : environment_(std::move(environment)) {}
    bool isEnabled() const override {
        return environment_.isLoginItemEnabled && environment_.isLoginItemEnabled(cadensor::launcherBundleIdentifier);
    }
    bool isSwitchedOffBySession() const override {
        return environment_.isLoginItemSwitchedOff &&
               environment_.isLoginItemSwitchedOff(cadensor::launcherBundleIdentifier);
    }
    bool setEnabled(bool enabled) override {
        return environment_.setLoginItemEnabled &&
               environment_.setLoginItemEnabled(cadensor::launcherBundleIdentifier, enabled);
    }

private:
    Environment environment_;
};

std::shared_ptr<AppDelegate> AppDelegate::make(Environment environment) {
    return std::shared_ptr<AppDelegate>(new AppDelegate(std::move(environment)));
}

AppDelegate::AppDelegate(Environment environment) : environment_(std::move(environment)) {
    loginItem_ = std::make_shared<DelegateLoginItem>(environment_);
}

AppDelegate::~AppDelegate() = default;

World& AppDelegate::world() const { return environment_.world ? environment_.world() : World::shared(); }

void AppDelegate::applicationWillFinishLaunching(NSApplication& application) {
    // 1. An agent: no entry among the desktop's regular applications.
    application.setActivationPolicy(NSApplication::ActivationPolicy::accessory);
    // 2. The launcher waits while it starts us at login.
    loginStart_ = environment_.isLauncherRunning && environment_.isLauncherRunning();
    // 3. The world: model, engine, observers and the data file. The login
    // item follows the stored setting on every start.
    World& world = this->world();
    if (environment_.setLoginItemEnabled) {
        environment_.setLoginItemEnabled(cadensor::launcherBundleIdentifier, world.model()->data.autoStart);
    }
    // 4. A login start: the launcher may go.
    if (loginStart_) {
        DistributedNotificationCenter::defaultCenter().postNotificationName(cadensor::killLauncherNotificationName,
                                                                          cadensor::applicationBundleIdentifier);
    }
    // Quit requests, the user's and the session's, are answered here.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    LoginSession::shared().setShouldTerminateHandler([weak] {
        auto self = weak.lock();
        if (!self) return LoginSession::TerminateReply::terminateNow;
        return LoginSession::TerminateReply(int(self->applicationShouldTerminate(NSApplication::shared())));
    });
    LoginSession::shared().setTerminationHandler([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->applicationWillTerminate(NSApplication::shared());
        // A frame moved a moment ago is still waiting to be written.
        NSWindow::writePendingFrames();
        // The process ends soon after: a logout shortcut whose run has not
        // got going yet would be lost with it.
        self->world().shortcutDaemon()->shortcutRunner->waitUntilUrgentRunsStarted(urgentRunsStartWait);
        if (self->environment_.stopRunLoop) self->environment_.stopRunLoop();
    });
    // 5. The toolbar.
    toolbarController_ = std::make_shared<MainToolbarController>(std::weak_ptr<MainWindowScreens>(weak_from_this()));
    toolbar_->setDisplayMode(NSToolbar::DisplayMode::iconAndLabel);
    toolbar_->setSizeMode(NSToolbar::SizeMode::default_);
    toolbar_->setDelegate(toolbarController_);
    // 6. The window and its content.
    makeWindow();
    // 7. Where the user left the window last time; the first time in the
    // middle of the screen, whole.
    if (!window_->setFrameUsingName(cadensor::mainWindowFrameName)) window_->center();
    window_->setFrameAutosaveName(cadensor::mainWindowFrameName);
    // 8. The login observer fires the login triggers once it has them.
    world.shortcutDaemon()->loginStateObserver->setWasStartedByHelper(loginStart_);
}

void AppDelegate::makeWindow() {
    using Style = NSWindow::StyleMask;
    window_ = std::make_shared<NSWindow>(CGRect(0, 0, initialWidth, initialHeight),
                                         Style::titled | Style::closable | Style::miniaturizable | Style::resizable);
    // Closing only hides it: the status menu and a second start show it again.
    window_->setTitle(localized("AppTitle"));
    window_->setSubtitle(localized("AppSubTitle"));
    window_->setToolbar(toolbar_);
    window_->setContentMinSize(CGSize(minimumWidth, minimumHeight));

    World& world = this->world();
    auto services = MainScreenViewController::Services::of(world);
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    services.preferencesServices.loginItem = loginItem_;
    services.preferencesServices.updateStatusItem = [weak] {
        if (auto self = weak.lock()) self->updateStatusItem();
    };
    mainScreen_ = MainScreenViewController::make(std::move(services));
    mainScreen_->viewSwitchedHandler = [weak](bool preferences) {
        auto self = weak.lock();
        if (!self) return;
        MainToolbarController::screenSwitched(*self->toolbar_,
                                              preferences ? CadenyScreen::preferences : CadenyScreen::trigger);
    };
    window_->setContentViewController(mainScreen_);
    mainScreen_->setDetailViewController(std::make_shared<EmptySelectionViewController>());
    mainScreen_->viewSwitchedHandler(false);
}

void AppDelegate::applicationDidFinishLaunching(NSApplication& application) {
    // 1. A login start stays in the tray; any other start shows the window.
    if (world().shortcutDaemon()->loginStateObserver->wasStartedByHelper()) {
        window_->orderOut();
    } else {
        application.activate(true);
        window_->makeKeyAndOrderFront();
    }
    // 2. The status item.
    statusMenu_ = std::make_shared<StatusMenuController>(*this);
    updateStatusItem();
    // 3. After the engine's and the list's listeners: the menu follows
    // every change.
    world().model()->addListener<AppDelegate>(shared_from_this(), [](AppDelegate& self) { self.updateStatusItem(); });
    // 4.
    Logger::log("🟢 Start", __FILE__, "applicationDidFinishLaunching", __LINE__, true);
}

NSApplicationDelegate::TerminateReply AppDelegate::applicationShouldTerminate(NSApplication&) {
    return TerminateReply(int(world().shortcutDaemon()->loginStateObserver->determineTerminateReply()));
}

void AppDelegate::applicationDidResignActive(NSApplication&) { saveDataFile(ShortcutModel::Moment::any); }

void AppDelegate::applicationWillTerminate(NSApplication&) {
    // An end for lack of a thread meanwhile waits for it, and saves no more.
    doLastWork([this] { saveDataFile(ShortcutModel::Moment::last); });
    Logger::log("🔴 Quit", __FILE__, "applicationWillTerminate", __LINE__, true);
}

bool AppDelegate::applicationShouldHandleReopen(NSApplication&, bool) {
    showMainWindow();
    return true;
}

bool AppDelegate::applicationSupportsSecureRestorableState(NSApplication&) { return false; }

void AppDelegate::saveDataFile(ShortcutModel::Moment moment) {
    // The model's save is the one atomic writer; it logs its own failures.
    // Besides these moments the model saves by itself after every change.
    world().model()->save(moment);
}

void AppDelegate::updateStatusItem() {
    if (statusMenu_) statusMenu_->updateStatusItem();
}

void AppDelegate::preferencesClicked() { showPreferences(true); }

CadensorData AppDelegate::data() const { return world().model()->data; }

void AppDelegate::showMainWindow() {
    if (!window_) return;
    window_->makeKeyAndOrderFront();
    NSApplication::shared().activate(true);
}

void AppDelegate::run(const ShortcutData& shortcut) { world().shortcutDaemon()->run(shortcut); }

void AppDelegate::terminate() { LoginSession::shared().requestTermination(); }

void AppDelegate::showPreferences(bool preferences) {
    if (mainScreen_) mainScreen_->showPreferences(preferences);
}
