// The application: installs the machine's services, hands the start to the
// application delegate (which builds the world, the main window and the
// status item), runs the main run loop and, asked to quit by the status
// menu, SIGTERM, SIGINT or SIGHUP (the user's own quit) or by the session
// ending, saves the data file and ends. `--login` marks a start at login by
// the launcher: the window stays hidden. A second start shows the running
// one's window and ends.
#include <signal.h>
#include <sys/signalfd.h>
#include <sysexits.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AppDelegate.h"
#include "Appearance.h"
#include "ApplicationInstance.h"
#include "Bundle.h"
#include "ChildProcess.h"
#include "Audio.h"
#include "CGSession.h"
#include "DBus.h"
#include "CLLocationManager.h"
#include "Camera.h"
#include "DesktopModalResponder.h"
#include "Devices.h"
#include "DistributedNotificationCenter.h"
#include "FileManager.h"
#include "FileSystemSource.h"
#include "FocusStatus.h"
#include "GLibThreadRefusal.h"
#include "Host.h"
#include "HotKeySystem.h"
#include "InstanceClaim.h"
#include "IntentsService.h"
#include "TextInputSources.h"
#include "ThreadStart.h"
#include "IOPMAssertion.h"
#include "LastWork.h"
#include "Logger.h"
#include "LogText.h"
#include "LoginSession.h"
#include "NSApplication.h"
#include "NSImage.h"
#include "NSLog.h"
#include "NSRunningApplication.h"
#include "NSScreen.h"
#include "NSWindowPresenter.h"
#include "NSWorkspace.h"
#include "PowerSources.h"
#include "RunLoop.h"
#include "ShortcutModel.h"
#include "ShortcutsLibrary.h"
#include "StatusItem.h"
#include "StatusNotifierItem.h"
#include "ServiceManagement.h"
#include "SystemTimeZoneWatcher.h"
#include "URLExtensions.h"
#include "WiFi.h"
#include "X11ClipboardPasteboard.h"
#include "X11WindowPresenter.h"
#include "VdirEventStore.h"
#include "World.h"
#include "X11Connection.h"

namespace {

// The claim on the data folder, kept to the process's end (it ends with
// _exit, so no destructor gives it back early). See InstanceClaim.h for
// what a start decides from what it finds.
std::shared_ptr<InstanceClaim> gInstanceClaim;

// Takes the per-user claim on the data folder: a second start ends and
// leaves the first alone. The note, if any, is for the log once it is set up.
InstanceClaim::Result claimInstance() {
    URL folder = FileManager::defaultManager().applicationSupportDirectory();
    try {
        createDirectoryIfNeeded(folder);
    } catch (const FileError& e) {
        std::fprintf(stderr, "cadensor: cannot create %s: %s\n", folder.path().c_str(), e.what());
        return {};
    }
    InstanceClaim::Result result = InstanceClaim::take(folder.path());
    if (result.outcome == InstanceClaim::Outcome::failed) std::fprintf(stderr, "cadensor: %s\n", result.message.c_str());
    return result;
}

// Another instance runs: the user asked to see it. Over the session bus it
// shows its window; without one there is only the message.
int reopenRunningInstance(bool loginStart) {
    // The launcher never starts a second one; a login start shows nothing.
    if (loginStart) {
        std::fprintf(stderr, "cadensor: already running\n");
        return 0;
    }
    std::string error;
    if (ApplicationInstance::requestReopen(&error)) {
        std::fprintf(stderr, "cadensor: already running; its window is shown\n");
        return 0;
    }
    std::fprintf(stderr, "cadensor: another instance is already running\n");
    return 1;
}

// Which of the machine's sources the agent listens to, for the start line:
// a person starting it must be able to tell what will fire by itself.
class SourceReport {
public:
    // `source` names the machine's source the real backend uses.
    void add(const std::string& what, bool real, const std::string& source) {
        if (real) {
            real_.push_back(what + " (" + source + ")");
        } else {
            simulated_.push_back(what + " (no " + source + ")");
        }
    }
    // A backend's own description: "what: source", or "what: simulated
    // (why)" when the machine does not offer the source.
    void add(const std::string& label) {
        auto colon = label.find(": ");
        if (colon == std::string::npos) return;
        std::string what = label.substr(0, colon);
        std::string detail = label.substr(colon + 2);
        if (detail.rfind("simulated", 0) == 0 || detail.rfind("none", 0) == 0 || detail.rfind("no ", 0) == 0) {
            auto open = detail.find('(');
            simulated_.push_back(what + (open == std::string::npos ? "" : " " + detail.substr(open)));
        } else {
            real_.push_back(what + " (" + detail + ")");
        }
    }
    std::string line() const {
        return "real sources: " + join(real_) + "; simulated (nothing fires by itself): " + join(simulated_);
    }

private:
    static std::string join(const std::vector<std::string>& items) {
        if (items.empty()) return "none";
        std::string text;
        for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
        return text;
    }
    std::vector<std::string> real_;
    std::vector<std::string> simulated_;
};

// Running applications are read from the client list a window manager
// keeps; without one the list is empty until one starts. One round trip,
// at start, to a display already connected.
bool windowManagerListsClients(X11Connection& display) {
    const xcb_atom_t check = display.atom("_NET_SUPPORTING_WM_CHECK");
    if (check == XCB_ATOM_NONE) return false;
    auto cookie = xcb_get_property(display.get(), 0, display.root(), check, XCB_ATOM_WINDOW, 0, 1);
    auto reply = display.took(xcb_get_property_reply(display.get(), cookie, nullptr));
    return reply && xcb_get_property_value_length(reply.get()) >= 4;
}

// Told once the start line is out: what GLib cannot start after that ends
// a running agent, not a start.
std::atomic<bool> gStarted{false};

std::string glibThreadRefused(std::string_view thread, std::string_view reason) {
    return std::string(gStarted ? "cadensor: cannot go on" : "cadensor: cannot start") +
           ": the system gives no thread for '" + std::string(thread) + "' (" + std::string(reason) +
           "): it is at its limit on processes and threads";
}

template <typename Simulated, typename Backend>
bool isReal(const std::shared_ptr<Backend>& backend) {
    return !std::dynamic_pointer_cast<Simulated>(backend);
}

int runApplication(bool loginStart) {
    // Before anything reaches GLib: at the limit on processes and threads a
    // start ends in a line of ours with a status that asks to be tried
    // again (the launcher does), never in GLib's trap.
    endOnGLibThreadRefusal(glibThreadRefused, EX_TEMPFAIL);
    RunLoop::makeMain();  // this thread is the main thread; no queue's thread can take it over
    // The quit signals arrive as readable events on the loop, so quitting
    // runs on the main thread like every other event. Blocked first: a quit
    // asked for during start-up waits for the loop instead of killing the
    // process half-way. A hang-up (the session or terminal going away) is a
    // quit too, so it saves instead of dying.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGTERM);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &quitSignals, nullptr) != 0) {
        std::perror("cadensor: sigprocmask");
        return 1;
    }
    int signalFd = signalfd(-1, &quitSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) {
        std::perror("cadensor: signalfd");
        return 1;
    }

    // Watches, bus connections and the shortcuts' pipes all take
    // descriptors; once they run out a save fails. The soft limit is often
    // far below the hard one; the programs we start keep the soft one.
    raiseDescriptorLimit();

    InstanceClaim::Result claim = claimInstance();
    switch (claim.outcome) {
        case InstanceClaim::Outcome::taken:
            break;
        case InstanceClaim::Outcome::heldByAnother:
            return reopenRunningInstance(loginStart);
        case InstanceClaim::Outcome::failed:
            return 1;
    }
    gInstanceClaim = claim.claim;
    // Removed or replaced while we run, the lock file is made again.
    gInstanceClaim->keep(RunLoop::main());
    // The application's name on the session bus, owned by our user, is an
    // agent this folder's claim cannot see (another data folder, another
    // network namespace): one agent per user, so this start hands over.
    std::shared_ptr<dbus::Bus> sessionBus = dbus::Bus::shared(dbus::BusKind::session);
    if (sessionBus && ApplicationInstance::runsElsewhere(*sessionBus)) return reopenRunningInstance(loginStart);
    // Saves cut short by a kill leave their temporary files behind; with the
    // claim held no other agent can be writing one now.
    ShortcutModel::removeAbandonedTemporaryFiles(FileManager::defaultManager().applicationSupportDirectory());

    // The platform's own lines stay on standard error, where a person who
    // started the agent sees them, and go to the debug log too.
    NSLogSetHandler([](std::string_view message) {
        std::fprintf(stderr, "%s\n", oneLogLine(std::string(message)).c_str());
        CADENSOR_LOG(std::string(message), true);
    });
    // So do the threads the system would not give (the limit on processes).
    setThreadRefusalHandler([](const std::string& message) { NSLog(message); });
    if (!claim.message.empty()) NSLog("cadensor: " + claim.message);

    RunLoop& loop = RunLoop::main();
    {
        // The machine's own sources where it has them, simulations where it
        // does not; they attach to the main loop and go before it does.
        SourceReport sources;
        auto sessionBackend = makeSystemCGSessionBackend();
        sources.add("screen lock", isReal<SimulatedCGSession>(sessionBackend), "logind");
        ScopedCGSessionBackend session(sessionBackend);
        auto workspaceBackend = NSWorkspace::makeSystemBackend();
        sources.add("sleep and wake", isReal<SimulatedWorkspace>(workspaceBackend), "logind");
        ScopedWorkspaceBackend workspace(workspaceBackend);
        auto notificationBackend = DistributedNotificationCenter::makeSystemBackend();
        sources.add("notifications between programs", isReal<SimulatedDistributedNotifications>(notificationBackend),
                    "session bus");
        ScopedDistributedNotificationBackend notifications(notificationBackend);
        auto powerBackend = makeSystemPowerAssertionBackend();
        sources.add("idle-sleep prevention", isReal<SimulatedPowerAssertions>(powerBackend), "logind");
        ScopedPowerAssertionBackend power(powerBackend);
        // The shared calendar, the formatters and the log's day files follow
        // the system's time zone when it changes.
        auto timeZoneWatcher = SystemTimeZoneWatcher::start(loop);
        sources.add("time zone changes", timeZoneWatcher->isWatching(), "inotify on /etc");
        // Running applications, hot keys and displays come from the X
        // session; without one they stay empty.
        std::string displayError;
        std::shared_ptr<X11Connection> display = X11Connection::connect("", &displayError);
        // Without one the agent still runs the triggers it can, unseen: a
        // person who started it must hear why nothing shows.
        if (!display) {
            // Named by its full path: the build folder is seldom on PATH.
            const std::string command = Bundle::main().bundleURL().appendingPathComponent("cadensor").path();
            NSLog("cadensor: no X display (" + displayError +
                  "): the window and the tray icon need a display; start Cadensor in your desktop session, or give "
                  "it one: DISPLAY=:0 " + command + " when your desktop is display :0, or xvfb-run -a " + command +
                  " where no desktop runs. No applications, hot keys or displays either");
        }
        ScopedRunningApplicationsBackend applications(RunningApplications::makeSystemBackend(display));
        if (!display)
            sources.add("applications", false, "X11 display");
        else if (windowManagerListsClients(*display))
            sources.add("applications", true, "X11 client list");
        else
            sources.add("applications: none (no window manager lists the X11 clients yet)");
        ScopedHotKeySystemBackend hotKeys(HotKeySystem::makeSystemBackend(display));
        sources.add("hot keys", display != nullptr, "X11 key grabs");
        ScopedScreensBackend screens(Screens::makeSystemBackend(display));
        sources.add("displays", display != nullptr, "XRandR monitors");
        std::string keyboardLabel;
        ScopedKeyboardInputSourcesBackend keyboard(
            KeyboardInputSources::makeSystemBackend(display, "/etc/default/keyboard", &keyboardLabel));
        sources.add(keyboardLabel);
        std::string label;
        // Windows show on the display; without one they are drawn only when
        // a picture of them is asked for.
        std::shared_ptr<NSWindowPresenter> presenter = X11WindowPresenter::attach(display);
        if (!presenter) presenter = std::make_shared<PNGWindowPresenter>();
        sources.add(presenter->label());
        ScopedWindowPresenter windows(presenter);
        // Open panels ask the desktop portal when one answers on the session
        // bus, else show the toolkit's folder browser.
        ScopedModalResponder panels(std::make_shared<DesktopModalResponder>(dbus::Bus::shared(dbus::BusKind::session)));
        ScopedPasteboardBackend pasteboard(makeSystemPasteboardBackend(display != nullptr, &label));
        sources.add(label);
        ScopedFocusStatusBackend focus(makeSystemFocusStatusBackend(&label));
        sources.add(label);
        ScopedCMIOBackend cameras(makeSystemCMIOBackend(&label));
        sources.add(label);
        ScopedWiFiBackend wifi(makeSystemWiFiBackend(&label));
        sources.add(label);
        ScopedIORegistryBackend devices(makeSystemIORegistryBackend(&label));
        sources.add(label);
        ScopedAudioHardwareBackend audio(makeSystemAudioHardwareBackend(&label));
        sources.add(label);
        ScopedEventStoreBackend calendars(makeSystemEventStoreBackend(
            [](const std::string& message) { Logger::log(message, __FILE__, "calendars", __LINE__, true); }));
        sources.add("calendars", true, "vdir at " + VdirEventStore::defaultDirectory());

        ScopedLocationBackend location(makeSystemLocationBackend(&label));
        sources.add(label);
        ScopedFileSystemSourceBackend fileSystemSources(makeSystemFileSystemSourceBackend(&label));
        sources.add(label);
        std::string appearanceSource, powerSource, logoutSource;
        ScopedAppearanceBackend appearance(ApplicationAppearance::makeSystemBackend(&appearanceSource));
        sources.add(appearanceSource);
        ScopedPowerSourcesBackend powerSources(makeSystemPowerSourcesBackend(&powerSource));
        sources.add(powerSource);
        ScopedLoginSessionBackend loginSession(LoginSession::makeSystemBackend(&logoutSource));
        sources.add(logoutSource);
        std::string statusItemSource;
        auto statusItemBackend = makeSystemStatusItemBackend(&statusItemSource);
        ScopedStatusItemBackend statusItems(statusItemBackend);
        sources.add(statusItemSource);
        std::string hostSource;
        ScopedHostBackend host(Host::makeSystemBackend(&hostSource));
        sources.add(hostSource);

        // The login item is the launcher beside this program, started by
        // the desktop session from an autostart entry.
        std::string loginItemSource;
        ScopedLoginItemBackend loginItems(ServiceManagement::makeSystemBackend(
            executableDirectory().appendingPathComponent("cadensor-launcher").path(), "Cadensor", &loginItemSource));
        sources.add(loginItemSource);
        // The application's own images. The status item's icon is a shape
        // the tray tints for its panel.
        if (const auto& resources = Bundle::main().resourceURL()) NSImage::setSearchDirectories({resources->path()});
        if (auto icon = NSImage::named("IconMenubar")) icon->setTemplate(true);

        // A second start asks this one to show its window. The name is
        // asked for first: the launcher takes "killLauncher" only from its
        // owner, and the bus handles our messages in order.
        std::string instanceError;
        auto instance = ApplicationInstance::publish(sessionBus,
                                                     [] { NSApplication::shared().reopen(); }, &instanceError);
        if (!instance) NSLog("cadensor: a second start cannot show this window (" + instanceError + ")");

        auto delegate = AppDelegate::make({
            .world = {},
            // The launcher starts us with --login and waits to be told.
            .isLauncherRunning = [loginStart] { return loginStart; },
            .setLoginItemEnabled = SMLoginItemSetEnabled,
            .isLoginItemEnabled = SMLoginItemIsEnabled,
            .isLoginItemSwitchedOff = SMLoginItemIsSwitchedOffBySession,
            .stopRunLoop = [&loop] { loop.stop(); },
        });
        NSApplication& application = NSApplication::shared();
        application.setDelegate(delegate);
        application.finishLaunching();
        // An end for lack of a thread keeps the data as the quit does.
        setLastWork([weak = std::weak_ptr<AppDelegate>(delegate)] {
            if (auto self = weak.lock()) self->saveDataFile(ShortcutModel::Moment::last);
        });
        // The actions, for `cadensor query` and other programs.
        std::shared_ptr<IntentsService> intents;
        if (instance) {
            intents = IntentsService::publish(instance->bus(), World::shared().shortcutDaemon(),
                                              ApplicationInstance::objectPath, &instanceError);
            if (!intents) NSLog("cadensor: no actions on the session bus (" + instanceError + ")");
        }

        World& world = World::shared();
        CADENSOR_LOG(sources.line(), true);
        // The line offers only the ways to quit there are: the tray menu's
        // Quit once the bus has told whether a tray shows the status item
        // (waited for briefly, on the loop).
        bool told = false;
        auto tellStart = [&](bool trayMenu) {
            if (std::exchange(told, true)) return;
            gStarted = true;
            std::fprintf(stderr,
                         "cadensor %s: running as process %d. Data file: %s; shortcuts library: %s; %s. "
                         "Quit with %sCtrl-C or: kill %d\n",
                         CADENSOR_VERSION, int(::getpid()), world.model()->dataFileURL().path().c_str(),
                         ShortcutsLibrary::defaultDirectory().c_str(), sources.line().c_str(),
                         trayMenu ? "the tray menu's Quit, " : "", int(::getpid()));
        };
        dbus::PendingCall trayCheck;
        RunLoop::TimerID trayPatience = 0;
        const bool inTray = std::dynamic_pointer_cast<StatusNotifierItems>(statusItemBackend) != nullptr;
        if (auto session = inTray && delegate->statusItem() ? dbus::Bus::shared(dbus::BusKind::session) : nullptr) {
            trayCheck = session->nameOwnerAsync(StatusNotifierItems::watcherName,
                                                [&](std::optional<std::string> owner, const std::string&) {
                                                    tellStart(owner.has_value());
                                                });
            trayPatience = loop.postAfter(1.0, [&] { tellStart(false); });
        }
        if (!trayCheck) tellStart(false);

        auto source = loop.addReadable(signalFd, [&] {
            signalfd_siginfo info{};
            while (read(signalFd, &info, sizeof info) == sizeof info) {
            }
            LoginSession::shared().requestTermination();
        });
        loop.run();
        if (trayPatience) loop.cancel(trayPatience);
        trayCheck.reset();
        loop.removeReadable(source);
        // Every quit comes here; the status item itself lives on to the end.
        statusItemBackend->processWillExit();
    }
    close(signalFd);
    return 0;
}

constexpr const char* kUsage =
    "Usage: cadensor [--login]\n"
    "Runs your shortcuts when something happens on the computer, with a window\n"
    "to make and edit them and an icon in the tray, until it is asked to quit\n"
    "(the tray menu's Quit, Ctrl-C, SIGTERM or SIGHUP), and saves its data then.\n"
    "Started again, it shows the running one's window.\n"
    "\n"
    "  --login     this start is the start of a login session: login triggers fire\n"
    "              and the window stays hidden\n"
    "  query ...   asks the running one (see: cadensor query --help)\n"
    "  --help      show this text and quit\n"
    "  --version   show the version and quit\n";

}  // namespace

int main(int argc, char** argv) {
    bool loginStart = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (option == "--version") {
            std::printf("cadensor %s\n", CADENSOR_VERSION);
            return 0;
        }
        if (option == "--login") {
            loginStart = true;
            continue;
        }
        std::fprintf(stderr, "cadensor: unknown option '%s'\n%s", option.c_str(), kUsage);
        return 2;
    }
    int status = runApplication(loginStart);
    // The world lives for the whole process and its runner may still be
    // running a shortcut on its own thread; ending here, without the
    // destructors of globals, keeps that thread from meeting them half torn
    // down. The data file is already saved and the kernel lets go of the
    // lock and the bus connections.
    std::fflush(nullptr);
    _exit(status);
}
