#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <xcb/randr.h>

#include "NSScreen.h"
#include "X11Connection.h"

// The displays of an X server: its active RandR monitors, each named by
// the monitor name in the EDID of its first output that has one, else by
// the monitor's own name (an output's name for the monitors the server
// makes itself, the given name for monitors set by a client), with the
// monitor's area as frame and, as visible frame, the part of it inside the
// window manager's work area (_NET_WORKAREA of the current desktop). Screen
// change, CRTC change and output change events post the did-change
// notification once per turn of the loop; so does a configuration of the
// root window (all a server says when a client sets up or takes away a
// monitor) or a new work area or desktop, when the screens read afterwards
// differ from those of the last notification. Without any active monitor
// (outputs turned off), the root window, named by the first output, is the
// one screen windows are kept on; the monitors are then none.
//
// Owned by std::shared_ptr; its listener and queued work hold it weakly.
// Main thread only.
class XRandRScreens : public NSScreenBackend, public std::enable_shared_from_this<XRandRScreens> {
public:
    // Absent, with the reason in `error`, when the server has no RandR 1.5.
    static std::shared_ptr<XRandRScreens> attach(std::shared_ptr<X11Connection> connection,
                                                 std::string* error = nullptr);
    ~XRandRScreens() override;

    std::vector<NSScreen> screens() override;
    // The active monitors alone: none when RandR reports none.
    std::vector<NSScreen> monitors() override;

private:
    explicit XRandRScreens(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {}
    void handle(const xcb_generic_event_t& event);
    // Posts the did-change notification on a coming turn of the loop, at
    // once or when the screens differ from those read last.
    enum class Post { always, ifChanged };
    void schedulePost(Post post);
    // The active monitors; without any, and when `standIn` asks, the root
    // window.
    enum class StandIn { none, rootWindow };
    std::vector<NSScreen> read(StandIn standIn);
    std::optional<std::string> edidName(std::uint32_t output);
    // The name of the screen's first output; empty when it has none.
    std::string firstOutputName(const xcb_randr_get_screen_resources_current_reply_t* resources);
    // The work area in X coordinates; absent without a window manager.
    std::optional<CGRect> workArea();
    // Frames per second of the mode the output shows; 0 when it shows none
    // or the mode has no timings.
    double refreshRate(const xcb_randr_get_screen_resources_current_reply_t& resources, std::uint32_t output);

    std::shared_ptr<X11Connection> connection_;
    X11Connection::ListenerToken listener_;
    std::uint8_t firstEvent_ = 0;
    xcb_atom_t edidAtom_ = XCB_ATOM_NONE;
    xcb_atom_t workAreaAtom_ = XCB_ATOM_NONE;
    xcb_atom_t currentDesktopAtom_ = XCB_ATOM_NONE;
    bool postScheduled_ = false;
    bool postAlways_ = false;
    // The screens as the last notification (or the attaching) found them.
    // They tell every change of the monitors too: the root window standing
    // in never equals a monitor, as no client may name one after an output.
    std::vector<NSScreen> announced_;
};

// The display product name of an EDID block (descriptor 0xFC), trimmed;
// absent when the block has none or is no EDID.
std::optional<std::string> edidMonitorName(const std::uint8_t* edid, std::size_t size);
