#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "Geometry.h"
#include "NSWindowPresenter.h"
#include "X11Connection.h"
#include "X11InputOrder.h"

struct _cairo_device;
struct _cairo_surface;
class CGContext;
class NSWindow;
class X11KeyInput;

// Shows each visible NSWindow as a window of an X server: its title
// (_NET_WM_NAME, UTF-8), WM_CLASS, _NET_WM_PID with WM_CLIENT_MACHINE, its
// smallest size (WM_NORMAL_HINTS), WM_DELETE_WINDOW (closing asks the
// window's delegate, as the close button does), drawn by the toolkit's
// renderer onto a Cairo xcb surface on expose and when the views need
// display (one drawing per turn of the loop for all windows; only the part
// of the picture that changed is sent to the server), its size and
// place following the window manager (the NSWindow's frame follows, layout
// runs), the window manager's decoration around it told to the NSWindow
// (_NET_FRAME_EXTENTS, asked for before mapping), key focus making it key
// window, and pointer and keyboard input posted to NSApplication as
// NSEvents, in order (NSApplication::postEvent): keys typed right after a
// click that the window manager held come behind that click
// (X11InputOrder). Pop-up menu windows are override-redirect windows at
// their frame's place, holding the pointer while open so that a press
// anywhere else reaches the menu and closes it.
//
// Screen coordinates of frames have their origin at the bottom-left corner
// of the X screen, y growing upwards; X's are top-left, y down.
//
// Owned by std::shared_ptr; its listener and posted work hold it weakly. The
// destructor destroys its X windows, surfaces and keyboard state and lets go
// of the pointer. Reads its X connection on the main run loop, no thread of
// its own. Main thread only.
class X11WindowPresenter : public NSWindowPresenter, public std::enable_shared_from_this<X11WindowPresenter> {
public:
    // Absent, with the reason in `error`, when the connection is gone.
    // `displayName` is for the label ($DISPLAY when empty). Without a
    // keyboard extension, windows show but take no keys (said once).
    static std::shared_ptr<X11WindowPresenter> attach(std::shared_ptr<X11Connection> connection,
                                                      const std::string& displayName = "",
                                                      std::string* error = nullptr);
    ~X11WindowPresenter() override;

    void windowDidOrderFront(NSWindow& window) override;
    void windowDidOrderOut(NSWindow& window) override;
    void windowDidChangeFrame(NSWindow& window) override;
    void windowDidChangeTitle(NSWindow& window) override;
    void windowNeedsDisplay(NSWindow& window) override;
    std::string label() const override { return "windows: X11 (" + displayName_ + ")"; }

    // The X window that shows `window`; XCB_WINDOW_NONE while it is hidden.
    xcb_window_t xWindow(const NSWindow& window) const;

private:
    struct Shown {
        std::weak_ptr<NSWindow> window;
        const NSWindow* identity = nullptr;
        xcb_window_t id = XCB_WINDOW_NONE;
        _cairo_surface* surface = nullptr;
        // What the X window shows, to send only what changes; none when
        // the server has lost some of it (exposed).
        std::unique_ptr<CGContext> sent;
        // The X geometry last asked for or reported.
        std::int32_t x = 0, y = 0;
        std::uint32_t width = 1, height = 1;
        bool popUp = false;
        bool needsDisplay = true;
        // The last press, for click counts.
        std::uint8_t lastButton = 0;
        xcb_timestamp_t lastPressTime = 0;
        std::int16_t lastPressX = 0, lastPressY = 0;
        int clickCount = 0;
    };

    X11WindowPresenter(std::shared_ptr<X11Connection> connection, std::string displayName);
    Shown* find(const NSWindow& window);
    Shown* find(xcb_window_t id);
    void create(NSWindow& window);
    void destroy(Shown& shown);
    // Lets go of what shows the X window (which is gone or going).
    void forget(Shown& shown);
    // Another client destroyed the X window: forget it, the window is hidden.
    void lost(Shown& shown);
    // Asks the window manager to raise and focus the window (EWMH).
    void activate(const Shown& shown);
    // Asks the window manager to tell how it will frame the window, before
    // it maps it (EWMH); the answer comes as its _NET_FRAME_EXTENTS.
    void requestFrameExtents(xcb_window_t id);
    // The window's _NET_FRAME_EXTENTS changed: the NSWindow learns them.
    void frameExtentsChanged(Shown& shown);
    void setTitle(Shown& shown, const NSWindow& window);
    // Where the window's presented area goes on the X screen.
    void targetGeometry(NSWindow& window, std::int32_t& x, std::int32_t& y, std::uint32_t& width,
                        std::uint32_t& height);
    void scheduleDisplay();
    void displayPending();
    void display(Shown& shown, NSWindow& window);
    void handle(const xcb_generic_event_t& event);
    void configured(Shown& shown, const xcb_configure_notify_event_t& event);
    // Pointer input for `shown`'s window, posted in order. An event whose
    // window has closed by its turn goes to the window of ours then under
    // the pointer's place on the screen, as does one the server sent to a
    // window already closed: a click that lands as a list closes is for
    // what the list covered.
    void pointer(Shown& shown, std::uint8_t type, const xcb_generic_event_t& event);
    // Our shown window at that place of the screen, the topmost, with the
    // place in its coordinates; null when none is there. Asks the server.
    Shown* shownAt(std::int16_t rootX, std::int16_t rootY, std::int16_t& x, std::int16_t& y);
    void key(Shown& shown, bool down, const xcb_key_press_event_t& event);
    // The window's base coordinates count from its bottom: taken when the
    // event's turn comes, as the window's height then gives them.
    static CGPoint baseLocation(NSWindow& window, std::int16_t x, std::int16_t y);
    void grabPointer(Shown& shown);

    std::shared_ptr<X11Connection> connection_;
    std::string displayName_;
    X11Connection::ListenerToken listener_;
    std::unique_ptr<X11KeyInput> keys_;
    // Keys down in our windows, to mark the presses of a held key as repeats.
    std::set<xcb_keycode_t> held_;
    X11InputOrder order_;
    xcb_visualtype_t* visual_ = nullptr;
    xcb_atom_t wmProtocols_ = XCB_ATOM_NONE;
    xcb_atom_t wmDeleteWindow_ = XCB_ATOM_NONE;
    xcb_atom_t netWmName_ = XCB_ATOM_NONE;
    xcb_atom_t utf8String_ = XCB_ATOM_NONE;
    xcb_atom_t windowType_ = XCB_ATOM_NONE;
    xcb_atom_t popUpMenuType_ = XCB_ATOM_NONE;
    xcb_atom_t normalType_ = XCB_ATOM_NONE;
    xcb_atom_t dialogType_ = XCB_ATOM_NONE;
    xcb_atom_t netActiveWindow_ = XCB_ATOM_NONE;
    xcb_atom_t netWmPid_ = XCB_ATOM_NONE;
    xcb_atom_t netFrameExtents_ = XCB_ATOM_NONE;
    xcb_atom_t netRequestFrameExtents_ = XCB_ATOM_NONE;
    // WM_CLIENT_MACHINE; empty when the system names none.
    std::string hostName_;
    // The time of the user's last press in our windows, for activation
    // requests (a window manager weighs them against the focused window's).
    xcb_timestamp_t lastUserTime_ = XCB_CURRENT_TIME;
    std::map<xcb_window_t, std::unique_ptr<Shown>> shown_;
    // The X windows destroyed last, oldest first (see pointer()).
    std::deque<xcb_window_t> closed_;
    // Cairo's state for the connection, finished with the presenter: Cairo
    // keys it by the connection's address, which a later connection may
    // reuse.
    _cairo_device* device_ = nullptr;
    xcb_window_t grabbing_ = XCB_WINDOW_NONE;
    bool displayScheduled_ = false;
    // Set while the NSWindow takes a geometry from the server, so that it
    // is not sent back.
    bool takingServerGeometry_ = false;
};
