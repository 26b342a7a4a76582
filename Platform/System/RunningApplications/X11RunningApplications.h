#pragma once

#include <xcb/xcb.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DesktopEntries.h"
#include "NSRunningApplication.h"
#include "RunLoop.h"
#include "X11Connection.h"

// The running applications of an X session, as its window manager lists
// them: the clients of the root window's _NET_CLIENT_LIST, one application
// per process (_NET_WM_PID; a window without one is an application of its
// own). The bundle identifier is the desktop-file id: _GTK_APPLICATION_ID
// when the window has one, else the desktop entry whose StartupWMClass or
// id matches WM_CLASS, else the WM_CLASS class; the name is that entry's,
// else the class. Activation follows _NET_ACTIVE_WINDOW. Every one is a
// regular application: the list holds the windows the user switches between.
//
// An application whose windows leave the list while its process still runs
// on this machine (WM_CLIENT_MACHINE is this host) keeps running until the
// process ends: a window manager that restarts unlists every client for a
// moment, and that neither quits nor launches anything.
//
// Texts from other clients' windows are taken as untrusted: cut at the
// first NUL, bounded in length and made valid UTF-8.
//
// Nothing waits for the server after the starting state: changes of the
// root's properties that come together are read once (one reading in
// flight; a change during it asks for one more), the requests about the
// windows not seen before go out together and their replies are taken as
// they come, a bounded number of windows per turn of the loop. What a
// window says is kept, also for a while after it left the list, so a
// list that keeps changing costs only its own reading.
//
// Owned by std::shared_ptr; its listeners hold it weakly and end with it.
// Main thread only; gives back the process descriptors it waits on when it
// goes.
class X11RunningApplications : public RunningApplicationsBackend,
                               public std::enable_shared_from_this<X11RunningApplications> {
public:
    // Reads the starting state without announcing it. Absent, with the
    // reason in `error`, when there is no connection.
    static std::shared_ptr<X11RunningApplications> attach(std::shared_ptr<X11Connection> connection,
                                                          DesktopEntries desktopEntries = DesktopEntries(),
                                                          std::string* error = nullptr);

    ~X11RunningApplications() override;

    std::vector<NSRunningApplicationRef> runningApplications() const override { return applications_; }
    NSRunningApplicationRef activeApplication() const { return active_; }

private:
    struct Window {
        pid_t pid = -1;
        std::optional<std::string> bundleIdentifier;
        std::optional<std::string> name;
        // The process runs on this machine.
        bool local = false;
    };
    // An application out of the list whose process still runs: a
    // descriptor of the process, readable once it has ended.
    struct Lingering {
        NSRunningApplicationRef application;
        int processDescriptor = -1;
        RunLoop::SourceID source = 0;
    };
    using PropertyReply = X11Reply<xcb_get_property_reply_t>;
    // The requests about one window, sent together.
    struct WindowRequest {
        xcb_window_t window;
        xcb_get_property_cookie_t pid, wmClass, applicationID, clientMachine;
    };
    enum class Announce { no, yes };
    enum class Wait { no, yes };
    // One reading of the root's properties and of the windows they name
    // that are not known yet.
    struct Reading {
        Announce announce = Announce::no;
        std::optional<xcb_get_property_cookie_t> clientListCookie;
        std::optional<xcb_get_property_cookie_t> activeWindowCookie;
        std::optional<std::vector<xcb_window_t>> clientList;
        std::optional<xcb_window_t> activeWindow;
        std::vector<xcb_window_t> toAsk;
        std::size_t nextToAsk = 0;
        std::deque<WindowRequest> asked;
    };

    X11RunningApplications(std::shared_ptr<X11Connection> connection, DesktopEntries desktopEntries)
        : connection_(std::move(connection)), desktopEntries_(std::move(desktopEntries)) {}
    void handle(const xcb_generic_event_t& event);
    void startReading(Announce announce);
    // Takes the replies that have come (with Wait::yes, all of them) and
    // applies the reading once it is complete.
    void collect(Wait wait);
    // False while the reply has not come (never with Wait::yes).
    bool take(xcb_get_property_cookie_t cookie, Wait wait, PropertyReply& reply);
    // What the window said is known, and it was there when asked.
    bool knownAlive(xcb_window_t window) const;
    bool takeRootReplies(Wait wait);
    bool takeWindowReplies(Wait wait);
    void askNextWindows();
    // Absent when the window is gone.
    std::optional<Window> windowFrom(const PropertyReply& pid, const PropertyReply& wmClass,
                                     const PropertyReply& applicationID, const PropertyReply& clientMachine);
    void applyClientList(const std::vector<xcb_window_t>& list, Announce announce);
    void applyActiveWindow(xcb_window_t window, Announce announce);
    // Keeps an application that left the list while its local process
    // runs; false when it is gone.
    bool linger(const std::string& key, const NSRunningApplicationRef& application);
    void stopLingering(const std::string& key);
    void processEnded(const std::string& key);

    std::shared_ptr<X11Connection> connection_;
    DesktopEntries desktopEntries_;
    X11Connection::ListenerToken listener_;
    X11Connection::ListenerToken readHandler_;
    xcb_atom_t clientListAtom_ = XCB_ATOM_NONE;
    xcb_atom_t activeWindowAtom_ = XCB_ATOM_NONE;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
    xcb_atom_t applicationIDAtom_ = XCB_ATOM_NONE;
    xcb_atom_t utf8StringAtom_ = XCB_ATOM_NONE;

    bool clientListChanged_ = false;
    bool activeWindowChanged_ = false;
    std::optional<Reading> reading_;

    // What each window said when first seen; absent for a window that was
    // gone. Windows that left the list stay until there are too many.
    std::map<xcb_window_t, std::optional<Window>> facts_;
    // The clients as last read.
    std::vector<xcb_window_t> clients_;
    // "pid:<n>" or "window:<id>" to the application object.
    std::map<std::string, NSRunningApplicationRef> byKey_;
    // Keys whose process runs on this machine.
    std::set<std::string> localKeys_;
    std::map<std::string, Lingering> lingering_;
    std::string hostName_;
    std::vector<NSRunningApplicationRef> applications_;
    NSRunningApplicationRef active_;
};
