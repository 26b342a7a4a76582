#pragma once

#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DesktopEntries.h"
#include "NSRunningApplication.h"
#include "X11Connection.h"

// The running applications of an X session, as its window manager lists
// them: the clients of the root window's _NET_CLIENT_LIST, one application
// per process (_NET_WM_PID; a window without one is an application of its
// own). The bundle identifier is the desktop-file id: _GTK_APPLICATION_ID
// when the window has one, else the desktop entry whose StartupWMClass or
// id matches WM_CLASS, else the WM_CLASS class; the name is that entry's,
// else the class. Activation follows _NET_ACTIVE_WINDOW.
//
// Texts from other clients' windows are taken as untrusted: cut at the
// first NUL, bounded in length and made valid UTF-8.
//
// Owned by std::shared_ptr; its listener holds it weakly and ends with it.
// Main thread only.
class X11RunningApplications : public RunningApplicationsBackend,
                               public std::enable_shared_from_this<X11RunningApplications> {
public:
    // Reads the starting state without announcing it. Absent, with the
    // reason in `error`, when there is no connection.
    static std::shared_ptr<X11RunningApplications> attach(std::shared_ptr<X11Connection> connection,
                                                          DesktopEntries desktopEntries = DesktopEntries(),
                                                          std::string* error = nullptr);

    std::vector<NSRunningApplicationRef> runningApplications() const override { return applications_; }
    NSRunningApplicationRef activeApplication() const { return active_; }

private:
    struct Window {
        pid_t pid = -1;
        std::optional<std::string> bundleIdentifier;
        std::optional<std::string> name;
    };

    X11RunningApplications(std::shared_ptr<X11Connection> connection, DesktopEntries desktopEntries)
        : connection_(std::move(connection)), desktopEntries_(std::move(desktopEntries)) {}
    void handle(const xcb_generic_event_t& event);
    enum class Announce { no, yes };
    void readClientList(Announce announce);
    void readActiveWindow(Announce announce);
    // Absent when the window is gone.
    std::optional<Window> readWindow(xcb_window_t window);
    std::optional<std::string> readText(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
    // The application a window belongs to, made on first sight of its
    // process (or of the window, when it names no process).
    NSRunningApplicationRef applicationFor(xcb_window_t window, const Window& info);

    std::shared_ptr<X11Connection> connection_;
    DesktopEntries desktopEntries_;
    X11Connection::ListenerToken listener_;
    xcb_atom_t clientListAtom_ = XCB_ATOM_NONE;
    xcb_atom_t activeWindowAtom_ = XCB_ATOM_NONE;

    // The clients as last read, with what each says.
    std::map<xcb_window_t, Window> windows_;
    // "pid:<n>" or "window:<id>" to the application object.
    std::map<std::string, NSRunningApplicationRef> byKey_;
    std::vector<NSRunningApplicationRef> applications_;
    NSRunningApplicationRef active_;
};
