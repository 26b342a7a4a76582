#include "X11WindowPresenter.h"

#include <cairo-xcb.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "CGContext.h"
#include "NSApplication.h"
#include "NSEvent.h"
#include "NSView.h"
#include "NSWindow.h"
#include "X11KeyInput.h"

namespace {

constexpr std::uint32_t kWindowEvents = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                        XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_BUTTON_PRESS |
                                        XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                                        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                        XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW |
                                        XCB_EVENT_MASK_PROPERTY_CHANGE;
constexpr std::uint32_t kGrabEvents =
    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
// Two presses make a double click within this time (ms) and distance (px).
constexpr xcb_timestamp_t kDoubleClickTime = 500;
constexpr int kDoubleClickDistance = 4;
// Windows closed last whose pointer events, still on their way, go to the
// window now under the pointer.
constexpr std::size_t kClosedKept = 8;
constexpr const char kWindowClass[] = "cadensor\0Cadensor";

// WM_NORMAL_HINTS flags, and the window gravity that asks a window manager
// to put the window itself, not its frame, at the place asked for.
constexpr std::uint32_t kUSPosition = 1, kUSSize = 2, kPMinSize = 16, kPMaxSize = 32, kPWinGravity = 512;
constexpr std::uint32_t kStaticGravity = 10;
// _NET_ACTIVE_WINDOW's source: an application's request.
constexpr std::uint32_t kSourceApplication = 1;

struct PixelArea {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

PixelArea wholeArea(cairo_surface_t* picture) {
    return {0, 0, cairo_image_surface_get_width(picture), cairo_image_surface_get_height(picture)};
}

// The smallest rectangle holding every pixel in which `after` differs from
// `before`; all of `after` when their sizes or formats differ.
PixelArea changedArea(cairo_surface_t* before, cairo_surface_t* after) {
    const PixelArea all = wholeArea(after);
    const int stride = cairo_image_surface_get_stride(after);
    if (cairo_image_surface_get_format(before) != CAIRO_FORMAT_ARGB32 ||
        cairo_image_surface_get_format(after) != CAIRO_FORMAT_ARGB32 ||
        cairo_image_surface_get_width(before) != all.width || cairo_image_surface_get_height(before) != all.height ||
        cairo_image_surface_get_stride(before) != stride) {
        return all;
    }
    cairo_surface_flush(before);
    cairo_surface_flush(after);
    const unsigned char* beforeData = cairo_image_surface_get_data(before);
    const unsigned char* afterData = cairo_image_surface_get_data(after);
    if (!beforeData || !afterData) return all;
    auto row = [stride](const unsigned char* data, int y) {
        return reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
    };
    const std::size_t rowBytes = std::size_t(all.width) * 4;
    auto sameRow = [&](int y) { return std::memcmp(row(beforeData, y), row(afterData, y), rowBytes) == 0; };
    int top = 0;
    while (top < all.height && sameRow(top)) ++top;
    if (top == all.height) return {};
    int bottom = all.height;
    while (sameRow(bottom - 1)) --bottom;
    int left = all.width, right = 0;
    for (int y = top; y < bottom; ++y) {
        const std::uint32_t* was = row(beforeData, y);
        const std::uint32_t* is = row(afterData, y);
        int first = 0;
        while (first < left && was[first] == is[first]) ++first;
        left = first;
        int end = all.width;
        while (end > right && was[end - 1] == is[end - 1]) --end;
        right = end;
    }
    return {left, top, right - left, bottom - top};
}

xcb_visualtype_t* rootVisual(const xcb_screen_t& screen) {
    for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen.root_visual) return visuals.data;
        }
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<X11WindowPresenter> X11WindowPresenter::attach(std::shared_ptr<X11Connection> connection,
                                                               const std::string& displayName, std::string* error) {
    if (!connection || !connection->isConnected()) {
        if (error) *error = "no X display";
        return nullptr;
    }
    xcb_visualtype_t* visual = rootVisual(connection->screen());
    if (!visual) {
        if (error) *error = "the X screen has no visual for its root window";
        return nullptr;
    }
    std::string name = displayName;
    if (name.empty()) {
        const char* display = std::getenv("DISPLAY");
        name = display ? display : "";
    }
    std::shared_ptr<X11WindowPresenter> presenter(new X11WindowPresenter(connection, name));
    presenter->visual_ = visual;
    presenter->wmProtocols_ = connection->atom("WM_PROTOCOLS");
    presenter->wmDeleteWindow_ = connection->atom("WM_DELETE_WINDOW");
    presenter->netWmName_ = connection->atom("_NET_WM_NAME");
    presenter->utf8String_ = connection->atom("UTF8_STRING");
    presenter->windowType_ = connection->atom("_NET_WM_WINDOW_TYPE");
    presenter->popUpMenuType_ = connection->atom("_NET_WM_WINDOW_TYPE_POPUP_MENU");
    presenter->normalType_ = connection->atom("_NET_WM_WINDOW_TYPE_NORMAL");
    presenter->dialogType_ = connection->atom("_NET_WM_WINDOW_TYPE_DIALOG");
    presenter->netActiveWindow_ = connection->atom("_NET_ACTIVE_WINDOW");
    presenter->netWmPid_ = connection->atom("_NET_WM_PID");
    presenter->netFrameExtents_ = connection->atom("_NET_FRAME_EXTENTS");
    presenter->netRequestFrameExtents_ = connection->atom("_NET_REQUEST_FRAME_EXTENTS");
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) presenter->hostName_ = host;
    std::string keyError;
    presenter->keys_ = X11KeyInput::load(*connection, &keyError);
    if (!presenter->keys_) std::fprintf(stderr, "Cadensor: windows take no keys (%s)\n", keyError.c_str());
    // Without it a held key sends a release before each repeat, and repeats
    // look like new presses.
    if (presenter->keys_) connection->useDetectableAutoRepeat();
    std::weak_ptr<X11WindowPresenter> weak = presenter;
    presenter->listener_ = connection->addListener([weak](const xcb_generic_event_t& event) {
        if (auto self = weak.lock()) self->handle(event);
    });
    return presenter;
}

X11WindowPresenter::X11WindowPresenter(std::shared_ptr<X11Connection> connection, std::string displayName)
    : connection_(std::move(connection)), displayName_(std::move(displayName)) {}

X11WindowPresenter::~X11WindowPresenter() {
    listener_.reset();
    if (grabbing_ != XCB_WINDOW_NONE) xcb_ungrab_pointer(connection_->get(), XCB_CURRENT_TIME);
    while (!shown_.empty()) destroy(*shown_.begin()->second);
    if (device_) {
        cairo_device_finish(device_);
        cairo_device_destroy(device_);
    }
    connection_->flush();
}

xcb_window_t X11WindowPresenter::xWindow(const NSWindow& window) const {
    for (const auto& [id, shown] : shown_) {
        if (shown->identity == &window) return id;
    }
    return XCB_WINDOW_NONE;
}

X11WindowPresenter::Shown* X11WindowPresenter::find(const NSWindow& window) {
    auto id = xWindow(window);
    return id == XCB_WINDOW_NONE ? nullptr : shown_[id].get();
}

X11WindowPresenter::Shown* X11WindowPresenter::find(xcb_window_t id) {
    auto it = shown_.find(id);
    return it == shown_.end() ? nullptr : it->second.get();
}

// MARK: Windows

void X11WindowPresenter::targetGeometry(NSWindow& window, std::int32_t& x, std::int32_t& y, std::uint32_t& width,
                                        std::uint32_t& height) {
    const CGSize size = presentedSize(window);
    const CGFloat titleArea = size.height - window.contentView()->frame().size.height;
    const CGRect content = window.contentRectForFrameRect(window.frame());
    const CGFloat screenHeight = connection_->screen().height_in_pixels;
    // X sizes are whole pixels of at least one.
    width = std::uint32_t(std::clamp(std::ceil(size.width), 1.0, 32767.0));
    height = std::uint32_t(std::clamp(std::ceil(size.height), 1.0, 32767.0));
    x = std::int32_t(std::clamp(std::lround(content.minX()), -32768L, 32767L));
    y = std::int32_t(std::clamp(std::lround(screenHeight - content.maxY() - titleArea), -32768L, 32767L));
}

void X11WindowPresenter::create(NSWindow& window) {
    auto shared = std::static_pointer_cast<NSWindow>(window.weak_from_this().lock());
    if (!shared) return;
    xcb_connection_t* c = connection_->get();
    auto shown = std::make_unique<Shown>();
    shown->window = shared;
    shown->identity = &window;
    shown->popUp = window.level() == NSWindow::Level::popUpMenu;
    targetGeometry(window, shown->x, shown->y, shown->width, shown->height);
    shown->id = xcb_generate_id(c);
    // No background: the window's own drawing covers every pixel.
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, shown->popUp ? 1u : 0u, kWindowEvents};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, shown->id, connection_->root(), std::int16_t(shown->x),
                      std::int16_t(shown->y), std::uint16_t(shown->width), std::uint16_t(shown->height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, connection_->screen().root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, shown->id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof kWindowClass, kWindowClass);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, shown->id, wmProtocols_, XCB_ATOM_ATOM, 32, 1, &wmDeleteWindow_);
    // A panel belongs to its window: the window manager keeps it above
    // that one and treats it as its dialog.
    auto parent = window.parentWindow();
    const xcb_window_t owner = parent ? xWindow(*parent) : xcb_window_t(XCB_WINDOW_NONE);
    if (owner != XCB_WINDOW_NONE) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, shown->id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                            &owner);
    }
    const xcb_atom_t type = shown->popUp ? popUpMenuType_ : owner != XCB_WINDOW_NONE ? dialogType_ : normalType_;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, shown->id, windowType_, XCB_ATOM_ATOM, 32, 1, &type);
    // The place is the window's own (a frame restored by name, or centred),
    // of the window itself, not of the window manager's frame around it, so
    // that a place read back and asked for again stays put; a window that
    // cannot be resized keeps its size.
    std::uint32_t hints[18] = {};
    hints[0] = kUSPosition | kUSSize | kPWinGravity;
    hints[17] = kStaticGravity;
    hints[1] = std::uint32_t(shown->x);
    hints[2] = std::uint32_t(shown->y);
    hints[3] = shown->width;
    hints[4] = shown->height;
    if (!window.styleMask().contains(NSWindow::StyleMask::resizable)) {
        hints[0] |= kPMinSize | kPMaxSize;
        hints[5] = hints[7] = shown->width;
        hints[6] = hints[8] = shown->height;
    } else if (const CGSize least = window.contentMinSize(); least.width > 0 || least.height > 0) {
        // The X window holds the title area above the content too.
        const CGFloat titleArea = CGFloat(shown->height) - window.contentView()->frame().size.height;
        hints[0] |= kPMinSize;
        hints[5] = std::uint32_t(std::clamp(std::ceil(least.width), 1.0, 32767.0));
        hints[6] = std::uint32_t(std::clamp(std::ceil(least.height + std::max(CGFloat(0), titleArea)), 1.0, 32767.0));
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, shown->id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        18, hints);
    // Which process and machine the window is of: a window manager's force
    // quit and pid-based tools find the process by it.
    const std::uint32_t pid = std::uint32_t(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, shown->id, netWmPid_, XCB_ATOM_CARDINAL, 32, 1, &pid);
    if (!hostName_.empty()) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, shown->id, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                            std::uint32_t(hostName_.size()), hostName_.data());
    }
    setTitle(*shown, window);
    shown->surface = cairo_xcb_surface_create(c, shown->id, visual_, int(shown->width), int(shown->height));
    if (!device_) device_ = cairo_device_reference(cairo_surface_get_device(shown->surface));
    // How the window manager will frame it, told as early as it can be
    // (the window's _NET_FRAME_EXTENTS; EWMH).
    if (!shown->popUp) requestFrameExtents(shown->id);
    xcb_map_window(c, shown->id);
    Shown& added = *shown;
    shown_[shown->id] = std::move(shown);
    if (added.popUp) grabPointer(added);
    connection_->flush();
}

void X11WindowPresenter::destroy(Shown& shown) {
    xcb_destroy_window(connection_->get(), shown.id);
    closed_.push_back(shown.id);
    if (closed_.size() > kClosedKept) closed_.pop_front();
    forget(shown);
}

void X11WindowPresenter::forget(Shown& shown) {
    if (grabbing_ == shown.id) {
        xcb_ungrab_pointer(connection_->get(), XCB_CURRENT_TIME);
        grabbing_ = XCB_WINDOW_NONE;
    }
    if (shown.surface) {
        cairo_surface_finish(shown.surface);
        cairo_surface_destroy(shown.surface);
    }
    shown_.erase(shown.id);
}

void X11WindowPresenter::lost(Shown& shown) {
    auto window = shown.window.lock();
    forget(shown);
    // Nothing shows it any more.
    if (window) window->orderOut();
}

void X11WindowPresenter::setTitle(Shown& shown, const NSWindow& window) {
    // The desktop shows one line: the subtitle goes after the title.
    std::string title = window.title();
    if (!window.subtitle().empty()) title += title.empty() ? window.subtitle() : " — " + window.subtitle();
    xcb_connection_t* c = connection_->get();
    const auto length = std::uint32_t(title.size());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, shown.id, netWmName_, utf8String_, 8, length, title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, shown.id, XCB_ATOM_WM_NAME, utf8String_, 8, length, title.data());
}

void X11WindowPresenter::grabPointer(Shown& shown) {
    // Presses on this program's other windows still reach them; a press
    // anywhere else comes to the menu window, outside its area, and closes it.
    xcb_connection_t* c = connection_->get();
    xcb_discard_reply(c, xcb_grab_pointer(c, 1, shown.id, kGrabEvents, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                          XCB_NONE, XCB_NONE, XCB_CURRENT_TIME)
                             .sequence);
    grabbing_ = shown.id;
}

void X11WindowPresenter::windowDidOrderFront(NSWindow& window) {
    Shown* shown = find(window);
    if (!shown) {
        create(window);
        return;
    }
    xcb_connection_t* c = connection_->get();
    // Mapping an iconic window makes it normal again (ICCCM 4.1.4).
    xcb_map_window(c, shown->id);
    const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c, shown->id, XCB_CONFIG_WINDOW_STACK_MODE, above);
    if (!shown->popUp) activate(*shown);
    connection_->flush();
}

void X11WindowPresenter::activate(const Shown& shown) {
    // A window manager raises, de-iconifies and focuses the window when
    // asked this way, weighing the time against the focused window's.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = shown.id;
    message.type = netActiveWindow_;
    message.data.data32[0] = kSourceApplication;
    message.data.data32[1] = lastUserTime_;
    xcb_connection_t* c = connection_->get();
    xcb_send_event(c, 0, connection_->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

void X11WindowPresenter::requestFrameExtents(xcb_window_t id) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = netRequestFrameExtents_;
    xcb_send_event(connection_->get(), 0, connection_->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

void X11WindowPresenter::frameExtentsChanged(Shown& shown) {
    auto window = shown.window.lock();
    if (!window) return;
    xcb_connection_t* c = connection_->get();
    auto reply = connection_->took(xcb_get_property_reply(
        c, xcb_get_property(c, 0, shown.id, netFrameExtents_, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    NSEdgeInsets insets;
    // Left, right, top, bottom; none when the window manager took them away.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) == 16) {
        const auto* sides = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        // Beyond any screen: no decoration but damage.
        auto side = [](std::uint32_t value) { return CGFloat(std::min<std::uint32_t>(value, 4096)); };
        insets = NSEdgeInsets{side(sides[2]), side(sides[0]), side(sides[3]), side(sides[1])};
    }
    window->setDecorationInsets(insets);
}

void X11WindowPresenter::windowDidOrderOut(NSWindow& window) {
    if (Shown* shown = find(window)) {
        destroy(*shown);
        connection_->flush();
    }
}

void X11WindowPresenter::windowDidChangeFrame(NSWindow& window) {
    if (takingServerGeometry_) return;
    Shown* shown = find(window);
    if (!shown) return;
    std::int32_t x, y;
    std::uint32_t width, height;
    targetGeometry(window, x, y, width, height);
    if (x == shown->x && y == shown->y && width == shown->width && height == shown->height) return;
    shown->x = x;
    shown->y = y;
    shown->width = width;
    shown->height = height;
    const std::uint32_t values[] = {std::uint32_t(x), std::uint32_t(y), width, height};
    xcb_configure_window(connection_->get(), shown->id,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    cairo_xcb_surface_set_size(shown->surface, int(width), int(height));
    shown->needsDisplay = true;
    scheduleDisplay();
    connection_->flush();
}

void X11WindowPresenter::windowDidChangeTitle(NSWindow& window) {
    if (Shown* shown = find(window)) {
        setTitle(*shown, window);
        connection_->flush();
    }
}

void X11WindowPresenter::windowNeedsDisplay(NSWindow& window) {
    if (Shown* shown = find(window)) {
        shown->needsDisplay = true;
        scheduleDisplay();
    }
}

// MARK: Drawing

void X11WindowPresenter::scheduleDisplay() {
    if (displayScheduled_) return;
    displayScheduled_ = true;
    std::weak_ptr<X11WindowPresenter> weak = weak_from_this();
    RunLoop::main().post([weak] {
        if (auto self = weak.lock()) self->displayPending();
    });
}

void X11WindowPresenter::displayPending() {
    displayScheduled_ = false;
    std::vector<xcb_window_t> pending;
    for (const auto& [id, shown] : shown_) {
        if (shown->needsDisplay) pending.push_back(id);
    }
    for (xcb_window_t id : pending) {
        // Drawing one window may hide another.
        Shown* shown = find(id);
        if (!shown) continue;
        auto window = shown->window.lock();
        if (!window) continue;
        display(*shown, *window);
    }
    connection_->flush();
}

void X11WindowPresenter::display(Shown& shown, NSWindow& window) {
    const xcb_window_t id = shown.id;
    const CGSize size = presentedSize(window);
    auto picture = std::make_unique<CGContext>(size, 1, false);
    const CGContext* last = shown.sent.get();
    if (last && last->pixelsWide() == picture->pixelsWide() && last->pixelsHigh() == picture->pixelsHigh()) {
        // The last picture with only what changed drawn again over it.
        cairo_t* cr = picture->cairo();
        cairo_save(cr);
        cairo_identity_matrix(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, last->surface(), 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        renderChanges(window, *picture);
    } else {
        render(window, *picture);
    }
    // Laying out may have resized (or closed) the window.
    Shown* still = find(id);
    if (!still) return;
    still->needsDisplay = false;
    // Writing a whole large window for each typed key keeps the server
    // (and the keys behind it) waiting.
    const PixelArea area = still->sent ? changedArea(still->sent->surface(), picture->surface())
                                       : wholeArea(picture->surface());
    if (!area.empty()) {
        // A view of the changed pixels: Cairo uploads all of a source
        // image, whatever the clip.
        cairo_surface_t* whole = picture->surface();
        cairo_surface_flush(whole);
        const int stride = cairo_image_surface_get_stride(whole);
        cairo_surface_t* changed = cairo_image_surface_create_for_data(
            cairo_image_surface_get_data(whole) + std::ptrdiff_t(area.y) * stride + std::ptrdiff_t(area.x) * 4,
            CAIRO_FORMAT_ARGB32, area.width, area.height, stride);
        cairo_t* cr = cairo_create(still->surface);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, changed, area.x, area.y);
        cairo_rectangle(cr, area.x, area.y, area.width, area.height);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(changed);
        cairo_surface_flush(still->surface);
    }
    still->sent = std::move(picture);
}

// MARK: Events

void X11WindowPresenter::handle(const xcb_generic_event_t& event) {
    const std::uint8_t type = x11EventType(event);
    if (keys_ && keys_->isKeymapChange(event)) {
        keys_->reload(*connection_);
        return;
    }
    switch (type) {
        case XCB_EXPOSE: {
            const auto& expose = reinterpret_cast<const xcb_expose_event_t&>(event);
            Shown* shown = find(expose.window);
            if (!shown || expose.count != 0) return;
            shown->sent.reset();
            shown->needsDisplay = true;
            scheduleDisplay();
            return;
        }
        case XCB_DESTROY_NOTIFY: {
            // Another client destroyed the window: the next show makes a new one.
            const auto& destroyed = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
            if (destroyed.event != destroyed.window) return;
            if (Shown* shown = find(destroyed.window)) lost(*shown);
            return;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
            if (configure.event != configure.window) return;
            if (Shown* shown = find(configure.window)) configured(*shown, configure);
            return;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            if (property.atom != netFrameExtents_) return;
            if (Shown* shown = find(property.window)) frameExtentsChanged(*shown);
            return;
        }
        case XCB_FOCUS_IN:
        case XCB_FOCUS_OUT: {
            const auto& focus = reinterpret_cast<const xcb_focus_in_event_t&>(event);
            // Grabs of hot keys move the focus for a moment only.
            if (focus.mode == XCB_NOTIFY_MODE_GRAB || focus.mode == XCB_NOTIFY_MODE_UNGRAB) return;
            if (focus.detail == XCB_NOTIFY_DETAIL_POINTER || focus.detail == XCB_NOTIFY_DETAIL_INFERIOR) return;
            Shown* shown = find(focus.event);
            auto window = shown ? shown->window.lock() : nullptr;
            if (!window) return;
            // What was typed before the focus moved belongs where it was.
            order_.flush();
            // Keys released while another window had the focus never reach us.
            held_.clear();
            if (keys_) keys_->cancelCompose();
            if (type == XCB_FOCUS_IN) {
                window->makeKey();
            } else {
                window->resignKey();
            }
            return;
        }
        case XCB_CLIENT_MESSAGE: {
            const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
            if (message.type != wmProtocols_ || message.format != 32 ||
                message.data.data32[0] != wmDeleteWindow_) {
                return;
            }
            Shown* shown = find(message.window);
            if (auto window = shown ? shown->window.lock() : nullptr) window->performClose(nullptr);
            return;
        }
        case XCB_LEAVE_NOTIFY: {
            // The pointer's last move, to its place outside: tracking
            // areas hear that it left them. Leaving for a grab (a menu,
            // another program) is no move, but the views lose the pointer
            // all the same.
            const auto& leave = reinterpret_cast<const xcb_leave_notify_event_t&>(event);
            Shown* shown = find(leave.event);
            if (!shown) return;
            if (leave.mode == XCB_NOTIFY_MODE_NORMAL) {
                pointer(*shown, XCB_MOTION_NOTIFY, event);
            } else if (auto window = shown->window.lock()) {
                window->mouseExitedWindow();
            }
            return;
        }
        case XCB_ENTER_NOTIFY: {
            // Back from a grab, or in: the pointer is at its place again
            // without having moved there.
            const auto& enter = reinterpret_cast<const xcb_enter_notify_event_t&>(event);
            if (Shown* shown = find(enter.event)) pointer(*shown, XCB_MOTION_NOTIFY, event);
            return;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
        case XCB_MOTION_NOTIFY: {
            // The three share their layout (and leave events theirs up to the state).
            const auto& pointerEvent = reinterpret_cast<const xcb_button_press_event_t&>(event);
            if (Shown* shown = find(pointerEvent.event)) {
                pointer(*shown, type, event);
                return;
            }
            // Sent to a window of ours that has closed since (a list the
            // click before closed): it is for the window now under it.
            if (std::find(closed_.begin(), closed_.end(), pointerEvent.event) == closed_.end()) return;
            xcb_button_press_event_t moved = pointerEvent;
            if (Shown* under = shownAt(pointerEvent.root_x, pointerEvent.root_y, moved.event_x, moved.event_y)) {
                moved.event = under->id;
                pointer(*under, type, reinterpret_cast<const xcb_generic_event_t&>(moved));
            }
            return;
        }
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
            const auto& keyEvent = reinterpret_cast<const xcb_key_press_event_t&>(event);
            if (Shown* shown = find(keyEvent.event)) key(*shown, type == XCB_KEY_PRESS, keyEvent);
            return;
        }
        default:
            return;
    }
}

void X11WindowPresenter::configured(Shown& shown, const xcb_configure_notify_event_t& event) {
    auto window = shown.window.lock();
    if (!window) return;
    std::int32_t x = event.x, y = event.y;
    // A window manager's frame makes the event's place relative to it; the
    // window's place on the screen is asked for then.
    if (!(event.response_type & 0x80)) {
        xcb_connection_t* c = connection_->get();
        auto reply = connection_->took(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, shown.id, connection_->root(), 0, 0), nullptr));
        if (reply) {
            x = reply->dst_x;
            y = reply->dst_y;
        }
    }
    const bool resized = event.width != shown.width || event.height != shown.height;
    if (!resized && x == shown.x && y == shown.y) return;
    shown.x = x;
    shown.y = y;
    shown.width = event.width;
    shown.height = event.height;
    if (resized) {
        cairo_xcb_surface_set_size(shown.surface, int(event.width), int(event.height));
        shown.needsDisplay = true;
        scheduleDisplay();
    }
    const CGFloat titleArea = presentedSize(*window).height - window->contentView()->frame().size.height;
    const CGFloat screenHeight = connection_->screen().height_in_pixels;
    const CGFloat contentHeight = std::max(CGFloat(0), CGFloat(event.height) - titleArea);
    const CGRect content(x, screenHeight - y - CGFloat(event.height), event.width, contentHeight);
    takingServerGeometry_ = true;
    window->setFrame(window->frameRectForContentRect(content));
    takingServerGeometry_ = false;
    // The layout may want another size than the window manager gave.
    window->layoutIfNeeded();
}

CGPoint X11WindowPresenter::baseLocation(NSWindow& window, std::int16_t x, std::int16_t y) {
    // The pixel's centre, in the window's coordinates (y up from the bottom).
    const CGSize size = presentedSize(window);
    return CGPoint(x + 0.5, size.height - y - 0.5);
}

void X11WindowPresenter::pointer(Shown& shown, std::uint8_t type, const xcb_generic_event_t& event) {
    const auto& e = reinterpret_cast<const xcb_button_press_event_t&>(event);
    if (type == XCB_BUTTON_PRESS) lastUserTime_ = e.time;
    if (shown.window.expired()) return;
    const NSEvent::ModifierFlags flags = keys_ ? keys_->modifierFlags(e.state) : NSEvent::ModifierFlags{0};
    using Type = NSEvent::EventType;
    // Made when its turn comes: see baseLocation.
    std::function<std::shared_ptr<NSEvent>(CGPoint at, const std::shared_ptr<NSWindow>& window)> make;
    if (type == XCB_MOTION_NOTIFY) {
        const Type moved = (e.state & XCB_BUTTON_MASK_1)   ? Type::leftMouseDragged
                           : (e.state & XCB_BUTTON_MASK_3) ? Type::rightMouseDragged
                                                           : Type::mouseMoved;
        make = [moved, flags](CGPoint at, const std::shared_ptr<NSWindow>& window) {
            return NSEvent::mouseEvent(moved, at, flags, std::nullopt, window, 0);
        };
    } else if (e.detail >= 4 && e.detail <= 7) {
        // Wheel notches come as presses of buttons 4 (up) to 7 (right).
        if (type != XCB_BUTTON_PRESS) {
            order_.button(e.detail, false, nullptr);
            return;
        }
        const CGFloat notch = NSEvent::wheelNotchLines;
        const CGFloat dy = e.detail == 4 ? notch : e.detail == 5 ? -notch : 0;
        const CGFloat dx = e.detail == 6 ? notch : e.detail == 7 ? -notch : 0;
        make = [dx, dy, flags](CGPoint at, const std::shared_ptr<NSWindow>& window) {
            return NSEvent::scrollWheel(at, window, dx, dy, flags);
        };
    } else if (e.detail == 1 || e.detail == 3) {
        const bool left = e.detail == 1;
        Type kind = left ? Type::leftMouseUp : Type::rightMouseUp;
        if (type == XCB_BUTTON_PRESS) {
            const bool again = shown.lastButton == e.detail && e.time - shown.lastPressTime <= kDoubleClickTime &&
                               std::abs(e.event_x - shown.lastPressX) <= kDoubleClickDistance &&
                               std::abs(e.event_y - shown.lastPressY) <= kDoubleClickDistance;
            shown.clickCount = again ? shown.clickCount + 1 : 1;
            shown.lastButton = e.detail;
            shown.lastPressTime = e.time;
            shown.lastPressX = e.event_x;
            shown.lastPressY = e.event_y;
            kind = left ? Type::leftMouseDown : Type::rightMouseDown;
        }
        make = [kind, flags, clicks = shown.clickCount](CGPoint at, const std::shared_ptr<NSWindow>& window) {
            return NSEvent::mouseEvent(kind, at, flags, std::nullopt, window, clicks);
        };
    } else {
        // No event for the middle button, but keys may wait for its press.
        order_.button(e.detail, type == XCB_BUTTON_PRESS, nullptr);
        return;
    }
    // The event may close the window and so end `shown`.
    auto send = [weakSelf = weak_from_this(), weakWindow = shown.window, make = std::move(make), x = e.event_x,
                 y = e.event_y, rootX = e.root_x, rootY = e.root_y] {
        NSApplication::shared().postEvent(
            [weakSelf, weakWindow, make, x, y, rootX, rootY]() -> std::shared_ptr<NSEvent> {
                auto self = weakSelf.lock();
                auto window = weakWindow.lock();
                if (window && (!self || self->find(*window))) return make(baseLocation(*window, x, y), window);
                // Closed before the event's turn came (a list closed by the
                // click that chose from it, a fast hand's next click still on
                // its way): the event is for the window now under the pointer.
                std::int16_t underX = 0, underY = 0;
                Shown* under = self ? self->shownAt(rootX, rootY, underX, underY) : nullptr;
                auto target = under ? under->window.lock() : nullptr;
                return target ? make(baseLocation(*target, underX, underY), target) : nullptr;
            });
    };
    if (type == XCB_MOTION_NOTIFY) {
        send();
        return;
    }
    order_.button(e.detail, type == XCB_BUTTON_PRESS, send);
}

X11WindowPresenter::Shown* X11WindowPresenter::shownAt(std::int16_t rootX, std::int16_t rootY, std::int16_t& x,
                                                       std::int16_t& y) {
    xcb_connection_t* c = connection_->get();
    const xcb_window_t root = connection_->root();
    // Down from the root, through a window manager's frame, to ours; the
    // server has carried out our requests so far (a closed list is gone).
    xcb_window_t window = root;
    for (int depth = 0; depth < 8; ++depth) {
        auto reply = connection_->took(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, root, window, rootX, rootY), nullptr));
        if (!reply) return nullptr;
        if (Shown* shown = window == root ? nullptr : find(window)) {
            x = reply->dst_x;
            y = reply->dst_y;
            return shown;
        }
        if (reply->child == XCB_WINDOW_NONE) return nullptr;
        window = reply->child;
    }
    return nullptr;
}

void X11WindowPresenter::key(Shown& shown, bool down, const xcb_key_press_event_t& event) {
    if (down) lastUserTime_ = event.time;
    if (!keys_) return;
    auto window = shown.window.lock();
    if (!window) return;
    X11KeyInput::Key key = keys_->translate(event.detail, event.state,
                                            down ? X11KeyInput::Direction::press : X11KeyInput::Direction::release);
    const CGPoint at = baseLocation(*window, event.event_x, event.event_y);
    if (key.isModifier) {
        auto nsEvent = NSEvent::keyEvent(NSEvent::EventType::flagsChanged, at,
                                         keys_->flagsAfter(event.detail, event.state, down), std::nullopt, window, {},
                                         {}, false, key.keyCode);
        order_.key(event.state, [nsEvent] { NSApplication::shared().postEvent(nsEvent); });
        return;
    }
    // With detectable auto-repeat a held key sends presses without releases.
    bool repeat = false;
    if (down) {
        repeat = !held_.insert(event.detail).second;
    } else {
        held_.erase(event.detail);
    }
    auto nsEvent = NSEvent::keyEvent(down ? NSEvent::EventType::keyDown : NSEvent::EventType::keyUp, at,
                                     key.modifierFlags, std::nullopt, window, std::move(key.characters),
                                     std::move(key.charactersIgnoringModifiers), repeat, key.keyCode);
    order_.key(event.state, [nsEvent] { NSApplication::shared().postEvent(nsEvent); });
}
