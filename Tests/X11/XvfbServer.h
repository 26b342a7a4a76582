#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PrivateBus.h"
#include "TempDir.h"

// An X server of the test program's own (Xvfb with RandR on a free
// display), started on first use and killed when the program ends. It
// keeps its state when the last client leaves, so tests put back what
// they change.
class XvfbServer {
public:
    static bool available();
    // Absent when the server could not be started.
    static XvfbServer* shared();
    // Another one whose screen is as large as a 4K monitor (3840x2160),
    // for windows that large.
    static XvfbServer* large();
    ~XvfbServer();

    // ":<number>"
    const std::string& display() const { return display_; }
    pid_t serverProcess() const { return server_->pid(); }

    // Runs `xrandr` with `arguments` on this display; its exit status.
    int xrandr(const std::vector<std::string>& arguments) const;

private:
    XvfbServer() = default;
    static std::unique_ptr<XvfbServer> start(const std::string& screen);
    std::unique_ptr<ChildProcess> server_;
    std::string display_;
};

// A second X server of the test program's own, 1440x900 like a laptop's
// screen, managed by a real window manager (openbox): windows get frames,
// placement, iconic state and focus as on a desktop. Started on first use
// and ready once openbox has announced itself on the root window.
class ManagedXvfbServer {
public:
    static constexpr int width = 1440, height = 900;

    static bool available();
    // Absent, with the reason in `error`, when it could not be started.
    static ManagedXvfbServer* shared(std::string* error = nullptr);
    ~ManagedXvfbServer();

    const std::string& display() const { return display_; }
    pid_t serverProcess() const { return server_->pid(); }
    // The window manager's process (a test may hold it up, as a busy
    // machine does).
    pid_t windowManagerProcess() const { return windowManager_->pid(); }

    // Runs `xrandr` with `arguments` on this display; its exit status.
    int xrandr(const std::vector<std::string>& arguments) const;

private:
    ManagedXvfbServer() = default;
    // Outlives the window manager, whose home it is.
    TempDir home_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> windowManager_;
    std::string display_;
};

// Another client of the test's X server, in the roles the test plays: the
// window manager (root properties), applications (windows with their
// properties), the user (key presses through XTEST) and other programs
// (their key grabs, monitors and output properties). Every call waits
// until the server has carried it out.
class TestClient {
public:
    explicit TestClient(const std::string& display);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool connected() const;
    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return root_; }
    xcb_atom_t atom(const std::string& name);

    // A window with WM_CLASS "<instance>\0<windowClass>\0", _NET_WM_PID when
    // `pid` is above 0 and _GTK_APPLICATION_ID when not empty, mapped.
    xcb_window_t createWindow(const std::string& instance, const std::string& windowClass, std::uint32_t pid,
                              const std::string& applicationID = "");
    // `count` such windows of class `windowClass`, the processes numbered
    // from `firstPid` on, not mapped (thousands of mapped windows keep the
    // server busy); one round trip for all.
    std::vector<xcb_window_t> createWindows(std::size_t count, const std::string& windowClass, std::uint32_t firstPid);
    void destroyWindow(xcb_window_t window);
    // Takes a window off the screen as an application does (ICCCM
    // withdrawal), and shows it again.
    void withdrawWindow(xcb_window_t window);
    void mapWindow(xcb_window_t window);
    // The window manager's root properties.
    void setClientList(const std::vector<xcb_window_t>& windows);
    void setActiveWindow(xcb_window_t window);
    // Another WINDOW property of the root (_NET_SUPPORTING_WM_CHECK).
    void setRootWindowProperty(const std::string& name, xcb_window_t window);
    void deleteRootProperty(const std::string& name);
    // A STRING property of a window (WM_CLIENT_MACHINE).
    void setText(xcb_window_t window, const std::string& property, const std::string& text);

    // The user at the keyboard (X key codes).
    void pressKey(xcb_keycode_t keycode);
    void releaseKey(xcb_keycode_t keycode);
    // Another program's grab on the root window; true when it got it.
    bool grabKey(xcb_keycode_t keycode, std::uint16_t modifiers);
    void ungrabKey(xcb_keycode_t keycode, std::uint16_t modifiers);

    // The first RandR output and its EDID property.
    void setFirstOutputEdid(const std::vector<std::uint8_t>& edid);
    void deleteFirstOutputEdid();

    // Waits until the server has handled everything sent so far.
    void sync();
    // Waits, at most `seconds`, until the window manager has handled
    // everything the server sent it so far: a press it holds in its grab
    // (click to focus) has then reached the window. The answer to a request
    // for frame extents (EWMH) is the mark. False when none came.
    bool syncWindowManager(double seconds = 60);

private:
    std::uint32_t firstOutput();
    enum class Map { no, yes };
    xcb_window_t sendCreateWindow(const std::string& instance, const std::string& windowClass, std::uint32_t pid,
                                  const std::string& applicationID, Map map);

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    std::vector<xcb_window_t> windows_;
    // Never mapped: what the window manager's answers are asked about.
    xcb_window_t windowManagerProbe_ = XCB_WINDOW_NONE;
};
