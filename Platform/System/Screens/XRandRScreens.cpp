/*
 * Presents an X server's active RandR 1.5 monitors as screens, turning each monitor into a frame
 * in bottom-left coordinates, a visible frame clipped to the window manager's work area, a name
 * and a refresh rate. Attaching checks the extension and its version, caches atoms and the
 * extension's first event code, then selects RandR and root-window events. The event listener
 * funnels every relevant event into one notification queued on the main run loop. Both the
 * listener and that queued work hold the object weakly. Every read queries the server afresh, and
 * announced_ keeps the last list that was notified so that root and work-area events post only on
 * a real change.
 */
#include "XRandRScreens.h"

#include <xcb/randr.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "JSON.h"

namespace {

constexpr std::uint16_t kSelectedEvents =
    XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE;
// The base block, where the descriptors are.
constexpr std::uint32_t kEdidBlockSize = 128;

}  // namespace

// Descriptors start at offsets 54, 72, 90 and 108, since 108 + 18 = 126 ends the loop. A block
// must therefore hold at least 128 bytes and begin with kHeader.
std::optional<std::string> edidMonitorName(const std::uint8_t* edid, std::size_t size) {
    static constexpr std::uint8_t kHeader[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    if (!edid || size < kEdidBlockSize || !std::equal(kHeader, kHeader + 8, edid)) return std::nullopt;
    // Four 18-byte descriptors; a display descriptor starts with three
    // zero bytes and its tag.
    for (std::size_t offset = 54; offset + 18 <= 126; offset += 18) {
        const std::uint8_t* descriptor = edid + offset;
        // Only descriptors whose first three bytes are zero and whose fourth is 0xfc qualify.
        // Their text starts at byte 5, so at most 13 characters.
        if (descriptor[0] || descriptor[1] || descriptor[2] || descriptor[3] != 0xfc) continue;
        std::string name;
        for (std::size_t i = 5; i < 18; ++i) {
            std::uint8_t c = descriptor[i];
            // A newline or NUL ends the text early. Bytes outside printable ASCII become '?'.
            if (c == 0x0a || c == 0x00) break;
            // Printable ASCII only: the text comes from the display itself.
            name += (c >= 0x20 && c < 0x7f) ? char(c) : '?';
        }
        while (!name.empty() && name.back() == ' ') name.pop_back();
        // A name that is empty after trimming trailing spaces moves the search to the next
        // descriptor.
        if (!name.empty()) return name;
    }
    return std::nullopt;
}

std::shared_ptr<XRandRScreens> XRandRScreens::attach(std::shared_ptr<X11Connection> connection, std::string* error) {
    if (!connection || !connection->isConnected()) {
        if (error) *error = "no X display";
        return nullptr;
    }
    xcb_connection_t* c = connection->get();
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_randr_id);
    connection->scheduleDrain();
    if (!extension || !extension->present) {
        if (error) *error = "the X server has no RandR extension";
        return nullptr;
    }
    // The client asks for 1.5, and a server that answers with anything older is refused, because
    // monitors need 1.5.
    auto version = connection->took(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5)) {
        if (error) *error = "the X server's RandR has no monitors (before 1.5)";
        return nullptr;
    }
    // The constructor is private, so make_shared cannot reach it. The shared_ptr is still needed
    // before the listener is added, for weak_from_this and the weak capture.
    std::shared_ptr<XRandRScreens> screens(new XRandRScreens(connection));
    screens->firstEvent_ = extension->first_event;
    screens->edidAtom_ = connection->atom("EDID");
    screens->workAreaAtom_ = connection->atom("_NET_WORKAREA");
    screens->currentDesktopAtom_ = connection->atom("_NET_CURRENT_DESKTOP");
    // A weak capture, so the connection's listener does not keep this object alive and events
    // after its destruction are ignored.
    std::weak_ptr<XRandRScreens> weak = screens;
    screens->listener_ = connection->addListener([weak](const xcb_generic_event_t& event) {
        if (auto self = weak.lock()) self->handle(event);
    });
    xcb_randr_select_input(c, connection->root(), kSelectedEvents);
    // A monitor set up or taken away shows only as the root's configuration.
    connection->addRootEventMask(XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
    connection->flush();
    // Takes the first snapshot, so the first ifChanged event compares against the state at attach
    // time.
    screens->announced_ = screens->screens();
    return screens;
}

// Stops RandR events for the root window. The listener token releases the listener itself.
XRandRScreens::~XRandRScreens() {
    xcb_randr_select_input(connection_->get(), connection_->root(), 0);
    connection_->flush();
}

// RandR event codes are relative to the extension's first event code, while core events such as
// ConfigureNotify use fixed codes.
void XRandRScreens::handle(const xcb_generic_event_t& event) {
    std::uint8_t type = x11EventType(event);
    if (type == firstEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
        schedulePost(Post::always);
    } else if (type == firstEvent_ + XCB_RANDR_NOTIFY) {
        std::uint8_t subCode = reinterpret_cast<const xcb_randr_notify_event_t&>(event).subCode;
        if (subCode == XCB_RANDR_NOTIFY_CRTC_CHANGE || subCode == XCB_RANDR_NOTIFY_OUTPUT_CHANGE) {
            schedulePost(Post::always);
        }
    } else if (type == XCB_CONFIGURE_NOTIFY) {
        const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        // Only the root window's own configuration counts; other windows' changes reach the
        // connection too.
        if (configure.window == connection_->root()) schedulePost(Post::ifChanged);
    } else if (type == XCB_PROPERTY_NOTIFY) {
        const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (property.window == connection_->root() &&
            (property.atom == workAreaAtom_ || property.atom == currentDesktopAtom_)) {
            schedulePost(Post::ifChanged);
        }
    }
}

namespace {

// Lists are compared in order, so a different length or a reordering counts as a change.
bool sameScreens(const std::vector<NSScreen>& a, const std::vector<NSScreen>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const NSScreen& x, const NSScreen& y) {
        return x.localizedName() == y.localizedName() && x.frame() == y.frame() &&
               x.visibleFrame() == y.visibleFrame() && x.displayID() == y.displayID() &&
               x.refreshRate() == y.refreshRate();
    });
}

}  // namespace

void XRandRScreens::schedulePost(Post post) {
    // Sticky until the queued work runs: an ifChanged event followed by an always event in one
    // turn posts unconditionally.
    postAlways_ = postAlways_ || post == Post::always;
    // One reconfiguration sends several events: they make one notification.
    if (postScheduled_) return;
    postScheduled_ = true;
    std::weak_ptr<XRandRScreens> weak = weak_from_this();
    RunLoop::main().post([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before reading, so events that arrive afterwards queue a new post.
        self->postScheduled_ = false;
        const bool always = std::exchange(self->postAlways_, false);
        std::vector<NSScreen> now = self->screens();
        // Even an unconditional post refreshes announced_, so later ifChanged events compare with
        // what was last notified.
        if (!always && sameScreens(now, self->announced_)) return;
        self->announced_ = std::move(now);
        self->screenParametersDidChange();
    });
}

std::vector<NSScreen> XRandRScreens::screens() { return read(StandIn::rootWindow); }

std::vector<NSScreen> XRandRScreens::monitors() { return read(StandIn::none); }

std::vector<NSScreen> XRandRScreens::read(StandIn standIn) {
    std::vector<NSScreen> list;
    xcb_connection_t* c = connection_->get();
    // The work area is read once and shared by every monitor of this read.
    const std::optional<CGRect> work = workArea();
    auto reply =
        connection_->took(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection_->root(), 1), nullptr));
    if (!reply) return list;
    auto resources = connection_->took(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, connection_->root()), nullptr));
    // X counts from the top-left corner, screen coordinates from the
    // bottom-left of the screen as the server started (as windows count).
    const CGFloat height = connection_->screen().height_in_pixels;
    // Flips around the root height taken at connection time. Example: height 1440 and a monitor at
    // y 0 with height 1080 gives y = 1440 − 1080 = 360.
    auto flipped = [&](CGRect r) { return CGRect(r.minX(), height - r.maxY(), r.width(), r.height()); };
    auto add = [&](std::string name, CGRect area, std::optional<std::uint32_t> displayID, double rate) {
        std::optional<CGRect> visible;
        if (work) {
            const CGRect inside = area.intersection(*work);
            // Without a work area the visible frame is absent. With one that misses the monitor,
            // it is a zero-size rect at the monitor's origin.
            visible = flipped(inside.isNull() ? CGRect(area.origin, CGSize()) : inside);
        }
        list.emplace_back(std::move(name), flipped(area), visible, displayID, rate);
    };
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        std::optional<std::string> name;
        const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(it.data);
        int count = xcb_randr_monitor_info_outputs_length(it.data);
        // The first output with an EDID name wins. Otherwise the monitor's atom name is used.
        for (int i = 0; i < count && !name; ++i) name = edidName(outputs[i]);
        if (!name) name = sanitizedUTF8(connection_->atomName(it.data->name));
        // The first output names the display, as a display number does.
        std::optional<std::uint32_t> displayID;
        double rate = 0;
        // A monitor without outputs gets no display ID and rate 0.
        if (count > 0) {
            displayID = outputs[0];
            if (resources) rate = refreshRate(*resources, outputs[0]);
        }
        add(*name, CGRect(it.data->x, it.data->y, it.data->width, it.data->height), displayID, rate);
    }
    // No monitor (a change of the screen that failed half-way, its outputs
    // off): the root window is what shows, and windows are kept on it. Its
    // size now, not the one the server started with. Not a display that is
    // connected, though.
    if (!list.empty() || standIn == StandIn::none) return list;
    auto root = connection_->took(xcb_get_geometry_reply(c, xcb_get_geometry(c, connection_->root()), nullptr));
    // A zero-size or unreadable root gives an empty list.
    if (root && root->width > 0 && root->height > 0)
        add(firstOutputName(resources.get()), CGRect(0, 0, root->width, root->height), std::nullopt, 0);
    return list;
}

std::string XRandRScreens::firstOutputName(const xcb_randr_get_screen_resources_current_reply_t* resources) {
    if (!resources) return "";
    // The xcb accessors take non-const pointers. The reply is only read.
    auto* reply = const_cast<xcb_randr_get_screen_resources_current_reply_t*>(resources);
    if (xcb_randr_get_screen_resources_current_outputs_length(reply) <= 0) return "";
    xcb_connection_t* c = connection_->get();
    // Queried at the resources' configuration timestamp, matching the snapshot the outputs came
    // from.
    auto info = connection_->took(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, xcb_randr_get_screen_resources_current_outputs(reply)[0],
                                     resources->config_timestamp),
        nullptr));
    if (!info) return "";
    const auto* name = reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get()));
    return sanitizedUTF8(std::string(name, std::size_t(xcb_randr_get_output_info_name_length(info.get()))));
}

std::optional<CGRect> XRandRScreens::workArea() {
    xcb_connection_t* c = connection_->get();
    // Reads up to `longs` 32-bit CARDINAL values of a root property.
    auto cardinal = [&](const char* name, std::uint32_t longs) {
        return connection_->took(xcb_get_property_reply(
            c, xcb_get_property(c, 0, connection_->root(), connection_->atom(name), XCB_ATOM_CARDINAL, 0, longs),
            nullptr));
    };
    std::uint32_t desktop = 0;
    if (auto current = cardinal("_NET_CURRENT_DESKTOP", 1);
        current && current->format == 32 && xcb_get_property_value_length(current.get()) >= 4) {
        // A missing or short desktop property leaves desktop 0.
        desktop = *static_cast<const std::uint32_t*>(xcb_get_property_value(current.get()));
    }
    // Four numbers a desktop; a window manager may give them for one only.
    auto areas = cardinal("_NET_WORKAREA", 4 * 64);
    if (!areas || areas->format != 32) return std::nullopt;
    // Each area is four 32-bit values, 16 bytes. Example: 8 desktops give 32 values, 128 bytes, so
    // count 8. A desktop index at or beyond count uses the first area.
    const auto count = std::uint32_t(xcb_get_property_value_length(areas.get()) / 16);
    if (count == 0) return std::nullopt;
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(areas.get()));
    const std::uint32_t* area = values + 4 * (desktop < count ? desktop : 0);
    // x and y are read as signed, so negative origins survive.
    return CGRect(CGFloat(std::int32_t(area[0])), CGFloat(std::int32_t(area[1])), area[2], area[3]);
}

double XRandRScreens::refreshRate(const xcb_randr_get_screen_resources_current_reply_t& resources,
                                  std::uint32_t output) {
    xcb_connection_t* c = connection_->get();
    auto info = connection_->took(
        xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, resources.config_timestamp), nullptr));
    if (!info || info->crtc == XCB_NONE) return 0;
    auto crtc = connection_->took(
        xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, info->crtc, resources.config_timestamp), nullptr));
    if (!crtc || crtc->mode == XCB_NONE) return 0;
    auto* reply = const_cast<xcb_randr_get_screen_resources_current_reply_t*>(&resources);
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(reply);
    const int modeCount = xcb_randr_get_screen_resources_current_modes_length(reply);
    for (int i = 0; i < modeCount; ++i) {
        const auto& mode = modes[i];
        if (mode.id != crtc->mode) continue;
        // Rate is dot clock over pixels per frame. Example: 148,500,000 / (2200 × 1125) = 60.
        if (mode.htotal == 0 || mode.vtotal == 0 || mode.dot_clock == 0) return 0;
        double lines = mode.vtotal;
        // Double scan draws each line twice and interlace shows half the lines per field, so the
        // lines are scaled before dividing.
        if (mode.mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) lines *= 2;
        if (mode.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) lines /= 2;
        return double(mode.dot_clock) / (double(mode.htotal) * lines);
    }
    return 0;
}

std::optional<std::string> XRandRScreens::edidName(std::uint32_t output) {
    xcb_connection_t* c = connection_->get();
    auto reply = connection_->took(xcb_randr_get_output_property_reply(
        c, xcb_randr_get_output_property(c, output, edidAtom_, XCB_ATOM_ANY, 0, kEdidBlockSize / 4, 0, 0), nullptr));
    if (!reply || reply->format != 8) return std::nullopt;
    return edidMonitorName(xcb_randr_get_output_property_data(reply.get()),
                           std::size_t(xcb_randr_get_output_property_data_length(reply.get())));
}
