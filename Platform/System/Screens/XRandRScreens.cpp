#include "XRandRScreens.h"

#include <xcb/randr.h>

#include <algorithm>

#include "JSON.h"

namespace {

constexpr std::uint16_t kSelectedEvents =
    XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE;
// The base block, where the descriptors are.
constexpr std::uint32_t kEdidBlockSize = 128;

}  // namespace

std::optional<std::string> edidMonitorName(const std::uint8_t* edid, std::size_t size) {
    static constexpr std::uint8_t kHeader[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    if (!edid || size < kEdidBlockSize || !std::equal(kHeader, kHeader + 8, edid)) return std::nullopt;
    // Four 18-byte descriptors; a display descriptor starts with three
    // zero bytes and its tag.
    for (std::size_t offset = 54; offset + 18 <= 126; offset += 18) {
        const std::uint8_t* descriptor = edid + offset;
        if (descriptor[0] || descriptor[1] || descriptor[2] || descriptor[3] != 0xfc) continue;
        std::string name;
        for (std::size_t i = 5; i < 18; ++i) {
            std::uint8_t c = descriptor[i];
            if (c == 0x0a || c == 0x00) break;
            // Printable ASCII only: the text comes from the display itself.
            name += (c >= 0x20 && c < 0x7f) ? char(c) : '?';
        }
        while (!name.empty() && name.back() == ' ') name.pop_back();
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
    auto version = connection->took(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5)) {
        if (error) *error = "the X server's RandR has no monitors (before 1.5)";
        return nullptr;
    }
    std::shared_ptr<XRandRScreens> screens(new XRandRScreens(connection));
    screens->firstEvent_ = extension->first_event;
    screens->edidAtom_ = connection->atom("EDID");
    std::weak_ptr<XRandRScreens> weak = screens;
    screens->listener_ = connection->addListener([weak](const xcb_generic_event_t& event) {
        if (auto self = weak.lock()) self->handle(event);
    });
    xcb_randr_select_input(c, connection->root(), kSelectedEvents);
    connection->flush();
    return screens;
}

XRandRScreens::~XRandRScreens() {
    xcb_randr_select_input(connection_->get(), connection_->root(), 0);
    connection_->flush();
}

void XRandRScreens::handle(const xcb_generic_event_t& event) {
    std::uint8_t type = x11EventType(event);
    bool relevant = type == firstEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY;
    if (type == firstEvent_ + XCB_RANDR_NOTIFY) {
        std::uint8_t subCode = reinterpret_cast<const xcb_randr_notify_event_t&>(event).subCode;
        relevant = subCode == XCB_RANDR_NOTIFY_CRTC_CHANGE || subCode == XCB_RANDR_NOTIFY_OUTPUT_CHANGE;
    }
    // One reconfiguration sends several events: they make one notification.
    if (!relevant || postScheduled_) return;
    postScheduled_ = true;
    std::weak_ptr<XRandRScreens> weak = weak_from_this();
    RunLoop::main().post([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->postScheduled_ = false;
        self->screenParametersDidChange();
    });
}

std::vector<NSScreen> XRandRScreens::screens() {
    std::vector<NSScreen> list;
    xcb_connection_t* c = connection_->get();
    auto reply =
        connection_->took(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection_->root(), 1), nullptr));
    if (!reply) return list;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        std::optional<std::string> name;
        const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(it.data);
        int count = xcb_randr_monitor_info_outputs_length(it.data);
        for (int i = 0; i < count && !name; ++i) name = edidName(outputs[i]);
        if (!name) name = sanitizedUTF8(connection_->atomName(it.data->name));
        // RandR counts y down from the top of the root window; screens count
        // up from the bottom. The work area is not read: the visible frame
        // is the whole monitor.
        const auto* m = it.data;
        const CGFloat rootHeight = connection_->screen().height_in_pixels;
        list.emplace_back(*name, CGRect(m->x, rootHeight - m->y - m->height, m->width, m->height));
    }
    return list;
}

std::optional<std::string> XRandRScreens::edidName(std::uint32_t output) {
    xcb_connection_t* c = connection_->get();
    auto reply = connection_->took(xcb_randr_get_output_property_reply(
        c, xcb_randr_get_output_property(c, output, edidAtom_, XCB_ATOM_ANY, 0, kEdidBlockSize / 4, 0, 0), nullptr));
    if (!reply || reply->format != 8) return std::nullopt;
    return edidMonitorName(xcb_randr_get_output_property_data(reply.get()),
                           std::size_t(xcb_randr_get_output_property_data_length(reply.get())));
}
