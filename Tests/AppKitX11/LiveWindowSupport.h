#pragma once

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cairo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AppKitTestSupport.h"
#include "NSScreen.h"
#include "NSWindow.h"
#include "RequiredTool.h"
#include "X11Connection.h"
#include "X11WindowPresenter.h"
#include "XRandRScreens.h"
#include "XvfbServer.h"

// An X window's place on the screen (from its top-left corner) and size.
struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ScreenRect& rect) {
    return out << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
}

inline std::string describe(const std::optional<ScreenRect>& rect) {
    if (!rect) return "no window";
    std::ostringstream out;
    out << *rect;
    return out.str();
}

// Live windows on the program's own Xvfb: the presenter under test on its
// connection; the person at the computer and the other programs on the
// test client's, typing and clicking through XTEST. On the bare server the
// test plays the window manager; on the managed one openbox is it.
class LiveWindowTest : public AppKitTest {
protected:
    // `large`: a bare server with a 4K screen.
    enum class Desktop { bare, openbox, large };
    explicit LiveWindowTest(Desktop desktop = Desktop::bare) : desktop_(desktop) {}

    void SetUp() override {
        if (desktop_ == Desktop::openbox) {
            CADENSOR_REQUIRE_TOOL(ManagedXvfbServer::available(), "Xvfb or openbox");
            std::string failure;
            ManagedXvfbServer* managed = ManagedXvfbServer::shared(&failure);
            ASSERT_NE(managed, nullptr) << failure;
            display = managed->display();
        } else {
            CADENSOR_REQUIRE_TOOL(XvfbServer::available(), "Xvfb or xrandr");
            server = desktop_ == Desktop::large ? XvfbServer::large() : XvfbServer::shared();
            ASSERT_NE(server, nullptr) << "Xvfb did not start";
            display = server->display();
        }
        client = std::make_unique<TestClient>(display);
        ASSERT_TRUE(client->connected());
        std::string error;
        connection = X11Connection::connect(display, &error);
        ASSERT_TRUE(connection) << error;
        presenter = X11WindowPresenter::attach(connection, display, &error);
        ASSERT_TRUE(presenter) << error;
        scope = std::make_unique<ScopedWindowPresenter>(presenter);
        // No window keeps the focus from an earlier test.
        xcb_set_input_focus(client->get(), XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT,
                            XCB_CURRENT_TIME);
        client->sync();
    }

    // Until the program has taken the input sent so far and run the work it
    // posted and its short timers: six turns, a tenth of a second each.
    void takeInput() {
        inputDelivered();
        for (int turn = 0; turn < 6; ++turn) {
            connection->sync();
            loop_->runPending();
            loop_->advance(0.1);
        }
    }

    // Sends what both sides have asked for, then runs the loop (real time,
    // bounded) until `condition` holds. The bound only ends a failing
    // wait: a busy machine may take long.
    bool waitFor(const std::function<bool()>& condition, double seconds = 30) {
        inputDelivered();
        connection->flush();
        return loop_->runUntil(condition, seconds);
    }

    // Shown and drawn: the X window's pixels are the PNG presenter's.
    bool waitUntilShown(NSWindow& window) {
        return waitFor([&] { return presenter->xWindow(window) != XCB_WINDOW_NONE && differingPixels(window) == 0; });
    }

    // NSScreen answers with the server's monitors until the test ends.
    void useServerScreens() {
        std::string error;
        auto xScreens = XRandRScreens::attach(connection, &error);
        ASSERT_TRUE(xScreens) << error;
        serverScreens_ = std::make_unique<ScopedScreensBackend>(xScreens);
        ASSERT_TRUE(waitFor([] { return !NSScreen::screens().empty(); }));
    }

    // Shows `window` at the live tests' place, drawn, with the key focus
    // that a window manager would give it (the bare server runs none).
    void showFocused(NSWindow& window) {
        window.setFrame(CGRect(40, 120, 960, 700));
        window.makeKeyAndOrderFront();
        ASSERT_TRUE(waitUntilShown(window));
        xcb_set_input_focus(client->get(), XCB_INPUT_FOCUS_POINTER_ROOT, presenter->xWindow(window), XCB_CURRENT_TIME);
    }

    // The X window's picture, as 0x00RRGGBB values, row by row.
    std::vector<std::uint32_t> screenshot(xcb_window_t id, int& width, int& height) {
        std::vector<std::uint32_t> pixels;
        xcb_connection_t* c = client->get();
        auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
        if (!geometry) return pixels;
        width = geometry->width;
        height = geometry->height;
        std::free(geometry);
        auto* image = xcb_get_image_reply(c,
                                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, std::uint16_t(width),
                                                        std::uint16_t(height), ~0u),
                                          nullptr);
        if (!image) return pixels;
        // Depth 24 at 32 bits a pixel, little-endian: B, G, R, unused.
        const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
        if (xcb_get_image_data_length(image) >= width * height * 4) {
            pixels.resize(std::size_t(width) * std::size_t(height));
            std::uint32_t* out = pixels.data();
            for (std::size_t i = 0; i < pixels.size(); ++i) out[i] = data[i] & 0xffffff;
        }
        std::free(image);
        return pixels;
    }

    // The PNG presenter's picture of the window, as screenshot() gives it.
    static std::vector<std::uint32_t> picture(NSWindow& window, int& width, int& height) {
        return pixels(*PNGWindowPresenter::picture(window), width, height);
    }
    // A drawing's pixels, as screenshot() gives them.
    static std::vector<std::uint32_t> pixels(CGContext& context, int& width, int& height) {
        cairo_surface_t* surface = context.surface();
        cairo_surface_flush(surface);
        width = cairo_image_surface_get_width(surface);
        height = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        // Row by row into a vector sized once: the pictures are large and
        // taken after every step, also under the sanitizers.
        std::vector<std::uint32_t> values(std::size_t(width) * std::size_t(height));
        std::uint32_t* out = values.data();
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
            for (int x = 0; x < width; ++x) *out++ = row[x] & 0xffffff;
        }
        return values;
    }
    // Pixels in which two pictures of one size differ, the equal rows
    // passed over whole.
    static long countDiffering(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int width) {
        if (a.size() != b.size() || width <= 0) return -1;
        long count = 0;
        const std::size_t rowBytes = std::size_t(width) * sizeof(std::uint32_t);
        for (std::size_t start = 0; start < a.size(); start += std::size_t(width)) {
            if (std::memcmp(a.data() + start, b.data() + start, rowBytes) == 0) continue;
            for (std::size_t i = start; i < start + std::size_t(width); ++i) count += a[i] != b[i];
        }
        return count;
    }

    // Pixels in which the X window differs from the picture; -1 when the
    // sizes differ or there is no window.
    long differingPixels(NSWindow& window) {
        const xcb_window_t id = presenter->xWindow(window);
        if (id == XCB_WINDOW_NONE) return -1;
        int sw = 0, sh = 0, pw = 0, ph = 0;
        auto shot = screenshot(id, sw, sh);
        auto expected = picture(window, pw, ph);
        if (shot.empty() || sw != pw || sh != ph) return -1;
        return countDiffering(shot, expected, sw);
    }

    // Writes the X window's pixels as a PNG file (for people to look at).
    void writeScreenshot(NSWindow& window, const std::string& path) { writeScreenshot(presenter->xWindow(window), path); }
    // The same for any X window (the root: the whole screen).
    void writeScreenshot(xcb_window_t id, const std::string& path) {
        int width = 0, height = 0;
        auto pixels = screenshot(id, width, height);
        if (pixels.empty()) return;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        cairo_surface_flush(surface);
        unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < height; ++y) {
            std::memcpy(data + y * stride, pixels.data() + std::size_t(y) * std::size_t(width),
                        std::size_t(width) * 4);
        }
        cairo_surface_mark_dirty(surface);
        cairo_surface_write_to_png(surface, path.c_str());
        cairo_surface_destroy(surface);
    }

    // Any X window's place on the screen and size, as the test client sees it.
    std::optional<ScreenRect> placeOf(xcb_window_t window) {
        xcb_connection_t* c = client->get();
        auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        auto* place = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, client->root(), 0, 0),
                                                      nullptr);
        std::optional<ScreenRect> rect;
        if (geometry && place) rect = ScreenRect{place->dst_x, place->dst_y, geometry->width, geometry->height};
        std::free(geometry);
        std::free(place);
        return rect;
    }
    // The window's ancestor that is a child of the root: the window
    // manager's frame around it; none when it is gone.
    xcb_window_t topLevelOf(xcb_window_t window) {
        xcb_connection_t* c = client->get();
        for (int depth = 0; depth < 8; ++depth) {
            auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
            if (!tree) return XCB_WINDOW_NONE;
            const xcb_window_t parent = tree->parent;
            std::free(tree);
            if (parent == client->root()) return window;
            window = parent;
        }
        return XCB_WINDOW_NONE;
    }
    std::optional<ScreenRect> frameOf(xcb_window_t window) {
        const xcb_window_t frame = topLevelOf(window);
        if (frame == XCB_WINDOW_NONE) return std::nullopt;
        return placeOf(frame);
    }
    // Whether `upper`'s frame is stacked above `lower`'s.
    bool stackedAbove(xcb_window_t upper, xcb_window_t lower) {
        const xcb_window_t upperFrame = topLevelOf(upper), lowerFrame = topLevelOf(lower);
        xcb_connection_t* c = client->get();
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, client->root()), nullptr);
        if (!tree) return false;
        // Bottom to top.
        const xcb_window_t* children = xcb_query_tree_children(tree);
        int upperAt = -1, lowerAt = -1;
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            if (children[i] == upperFrame) upperAt = i;
            if (children[i] == lowerFrame) lowerAt = i;
        }
        std::free(tree);
        return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
    }

    // A property of 32-bit values (atoms, windows, cardinals); empty when
    // the window has none of that format.
    std::vector<std::uint32_t> property32(xcb_window_t window, const std::string& name) {
        xcb_connection_t* c = client->get();
        auto* reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, client->atom(name), XCB_ATOM_ANY, 0, 64), nullptr);
        std::vector<std::uint32_t> values;
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }
    // A text property's bytes, whatever its type; empty when it has none.
    std::string propertyText(xcb_window_t window, const std::string& name) {
        xcb_connection_t* c = client->get();
        auto* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, client->atom(name), XCB_ATOM_ANY, 0, 1024), nullptr);
        std::string text;
        if (reply && reply->format == 8) {
            text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                        std::size_t(xcb_get_property_value_length(reply)));
        }
        std::free(reply);
        return text;
    }

    // A point of the window (base coordinates) on the X screen.
    xcb_point_t onScreen(NSWindow& window, CGPoint at) {
        const CGSize size = NSWindowPresenter::presentedSize(window);
        xcb_connection_t* c = client->get();
        const auto x = std::int16_t(at.x);
        const auto y = std::int16_t(size.height - at.y);
        auto* reply = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, presenter->xWindow(window), client->root(), x, y), nullptr);
        xcb_point_t point{0, 0};
        if (reply) point = {reply->dst_x, reply->dst_y};
        std::free(reply);
        return point;
    }

    // The input sent so far has reached the windows: the server has carried
    // it out, and the window manager has let go of a press it holds in its
    // grab (openbox focuses on a click and only then passes the press on; on
    // a busy machine that may come late).
    void inputDelivered() {
        client->sync();
        if (desktop_ == Desktop::openbox && !client->syncWindowManager())
            ADD_FAILURE() << "the window manager did not answer within 60 s";
    }

    // The user moves the pointer and presses a button.
    void movePointer(xcb_point_t to) {
        xcb_test_fake_input(client->get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, client->root(), to.x, to.y, 0);
        client->sync();
    }
    void clickScreen(xcb_point_t at, std::uint8_t button = 1) {
        movePointer(at);
        xcb_test_fake_input(client->get(), XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(client->get(), XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        inputDelivered();
    }
    void clickView(const NSView& view) { clickScreen(onScreen(*view.window(), centerInWindow(view))); }

    // A window manager that focuses or raises a window on a click keeps the
    // press in its grab until it is done, while the keys typed meanwhile go
    // on. The test's own grab of button 1 on the root stands for it, for as
    // long as the test wants: each press from holdClicks() on is kept until
    // endHoldingClicks() hands it on (to the window, through the window
    // manager's grab when one runs) or keeps it (as a press on the window
    // manager's title bar is kept).
    void holdClicks() {
        xcb_connection_t* c = client->get();
        xcb_generic_error_t* error = xcb_request_check(
            c,
            xcb_grab_button_checked(c, 0, client->root(), XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                                    XCB_GRAB_MODE_SYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, 1, XCB_MOD_MASK_ANY));
        const bool grabbed = error == nullptr;
        std::free(error);
        ASSERT_TRUE(grabbed) << "another client grabs button 1 on the root";
    }
    enum class HeldClick { handOn, keep };
    void endHoldingClicks(HeldClick held) {
        xcb_connection_t* c = client->get();
        xcb_allow_events(c, held == HeldClick::handOn ? XCB_ALLOW_REPLAY_POINTER : XCB_ALLOW_ASYNC_POINTER,
                         XCB_CURRENT_TIME);
        xcb_ungrab_button(c, 1, client->root(), XCB_MOD_MASK_ANY);
        client->sync();
    }

    // The key that types `keysym` and whether it needs Shift, from the
    // server's keyboard map.
    bool keyFor(std::uint32_t keysym, xcb_keycode_t& keycode, bool& shift) {
        xcb_connection_t* c = client->get();
        const xcb_setup_t* setup = xcb_get_setup(c);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* map = xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, std::uint8_t(count)), nullptr);
        if (!map) return false;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        const int per = map->keysyms_per_keycode;
        bool found = false;
        for (int k = 0; k < count && !found; ++k) {
            for (int level = 0; level < std::min(per, 2) && !found; ++level) {
                if (syms[k * per + level] != keysym) continue;
                keycode = xcb_keycode_t(setup->min_keycode + k);
                shift = level == 1;
                found = true;
            }
        }
        std::free(map);
        return found;
    }
    void pressKeysym(std::uint32_t keysym, std::uint32_t modifierKeysym = 0) {
        xcb_keycode_t key = 0, modifier = 0;
        bool shift = false, unused = false;
        ASSERT_TRUE(keyFor(keysym, key, shift)) << "no key for keysym " << keysym;
        if (shift && !modifierKeysym) modifierKeysym = 0xffe1;  // Shift_L
        if (modifierKeysym) {
            ASSERT_TRUE(keyFor(modifierKeysym, modifier, unused));
            client->pressKey(modifier);
        }
        client->pressKey(key);
        client->releaseKey(key);
        if (modifierKeysym) client->releaseKey(modifier);
    }
    // ASCII text, key by key.
    void typeText(const std::string& text) {
        for (char c : text) pressKeysym(std::uint32_t(static_cast<unsigned char>(c)));
    }
    // ASCII text at XTEST's full speed: every key is sent before one wait
    // for the server, as a fast typist's keys come.
    void typeBurst(const std::string& text) {
        xcb_keycode_t shiftKey = 0;
        bool unused = false;
        ASSERT_TRUE(keyFor(0xffe1, shiftKey, unused));  // Shift_L
        std::vector<std::pair<xcb_keycode_t, bool>> keys;
        for (char c : text) {
            xcb_keycode_t key = 0;
            bool shift = false;
            ASSERT_TRUE(keyFor(std::uint32_t(static_cast<unsigned char>(c)), key, shift)) << "no key for " << c;
            keys.emplace_back(key, shift);
        }
        auto fake = [&](std::uint8_t type, xcb_keycode_t key) {
            xcb_test_fake_input(client->get(), type, key, XCB_CURRENT_TIME, client->root(), 0, 0, 0);
        };
        for (auto [key, shift] : keys) {
            if (shift) fake(XCB_KEY_PRESS, shiftKey);
            fake(XCB_KEY_PRESS, key);
            fake(XCB_KEY_RELEASE, key);
            if (shift) fake(XCB_KEY_RELEASE, shiftKey);
        }
        client->sync();
    }

    // The X window's picture, kept for looking at its parts.
    struct Shot {
        std::vector<std::uint32_t> pixels;
        int width = 0, height = 0;
        std::uint32_t at(int x, int y) const {
            if (x < 0 || y < 0 || x >= width || y >= height) return 0;
            return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
        }
    };
    Shot shot(NSWindow& window) {
        Shot taken;
        taken.pixels = screenshot(presenter->xWindow(window), taken.width, taken.height);
        return taken;
    }
    // Where `view` lies in its window's X pixels: the whole pixels it touches.
    static ScreenRect pixelRect(const NSView& view) {
        const CGRect frame = windowFrame(view);
        const CGFloat height = NSWindowPresenter::presentedSize(*view.window()).height;
        const int left = int(std::floor(frame.minX())), top = int(std::floor(height - frame.maxY()));
        return {left, top, int(std::ceil(frame.maxX())) - left, int(std::ceil(height - frame.minY())) - top};
    }
    // The sum of the channels' differences.
    static int colourDistance(std::uint32_t a, std::uint32_t b) {
        int sum = 0;
        for (int shift = 0; shift < 24; shift += 8)
            sum += std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff));
        return sum;
    }
    // The box around the pixels of `area` that stand out from `background`
    // (a text's glyphs on a plain face); none when nothing does.
    static std::optional<ScreenRect> inkBox(const Shot& shot, ScreenRect area, std::uint32_t background) {
        int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
        for (int y = area.y; y < area.y + area.height; ++y) {
            for (int x = area.x; x < area.x + area.width; ++x) {
                if (colourDistance(shot.at(x, y), background) <= 96) continue;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
        if (right < 0) return std::nullopt;
        return ScreenRect{left, top, right - left + 1, bottom - top + 1};
    }
    // The pixels of `area` in which two pictures differ.
    static std::vector<xcb_point_t> changedPixels(const Shot& before, const Shot& after, ScreenRect area) {
        std::vector<xcb_point_t> changed;
        for (int y = area.y; y < area.y + area.height; ++y) {
            for (int x = area.x; x < area.x + area.width; ++x) {
                if (before.at(x, y) != after.at(x, y)) changed.push_back({std::int16_t(x), std::int16_t(y)});
            }
        }
        return changed;
    }
    static bool contains(ScreenRect rect, xcb_point_t point) {
        return point.x >= rect.x && point.x < rect.x + rect.width && point.y >= rect.y &&
               point.y < rect.y + rect.height;
    }

    // The bare server; null on the managed one.
    XvfbServer* server = nullptr;
    std::string display;
    std::unique_ptr<TestClient> client;
    std::shared_ptr<X11Connection> connection;
    std::shared_ptr<X11WindowPresenter> presenter;
    std::unique_ptr<ScopedWindowPresenter> scope;

private:
    Desktop desktop_;
    std::unique_ptr<ScopedScreensBackend> serverScreens_;
};
