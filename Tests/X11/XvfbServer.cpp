/*
 * Starts Xvfb servers for the tests and gives each test an XCB client of its own to act on them.
 * Each server is found on PATH and launched as a child process that reports its display number. It
 * is then kept in a function-local static, so each kind starts once per test process and later
 * calls reuse it. The managed kind also starts openbox and waits until openbox manages windows.
 * Both kinds run xrandr against their display as a short-lived child process. TestClient connects
 * to a display and finds its root window, and after most requests it calls sync so the server has
 * handled them before the method returns.
 */
#include "XvfbServer.h"

#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace {

// Walks PATH entry by entry and returns the first candidate that is executable; an unset PATH
// falls back to /usr/bin:/bin. For "/a:/b" the first pass has end 2 and tries "/a/prog", the next
// has start 3, no colon, end 5 and tries "/b/prog", then start 6 passes the size and the loop
// ends.
std::optional<std::string> findInPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + program;
        // The end > start test skips empty entries, such as the middle of "/a::/b", which would
        // otherwise become "/program" at the file system root.
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// Owns a reply or error that XCB returns in malloc'd memory and frees it with std::free when the
// scope ends; a null pointer is allowed and tests false.
template <typename T>
struct Freed {
    T* pointer;
    ~Freed() { std::free(pointer); }
    T* operator->() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }
};

// Xvfb on a free display, whose name goes to `display`; absent when it
// did not start.
std::unique_ptr<ChildProcess> startXvfb(const std::string& screen, std::string& display) {
    // No Xvfb on PATH means no server, and start then returns null.
    auto xvfb = findInPath("Xvfb");
    if (!xvfb) return nullptr;
    // The server picks a free display and writes its number to descriptor
    // 3; -noreset keeps its state between clients. Clients reach it on the
    // abstract socket: one in the file system would need /tmp/.X11-unix,
    // which would outlive the tests.
    auto server = std::make_unique<ChildProcess>(
        std::vector<std::string>{*xvfb, "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-nolisten", "unix",
                                 "+extension", "RANDR", "-screen", "0", screen},
        std::vector<std::string>{}, 3, true);
    if (!server->running()) return nullptr;
    // The display number is the first line the server writes on descriptor 3; a missing or empty
    // line drops the server with its unique_ptr, and a number such as 7 becomes the display ":7".
    auto number = server->readLine(20.0);
    if (!number || number->empty()) return nullptr;
    display = ":" + *number;
    return server;
}

// Whether a window manager has announced itself (EWMH: the root's
// _NET_SUPPORTING_WM_CHECK names a window that names itself).
bool isManaged(TestClient& client) {
    xcb_connection_t* c = client.get();
    const xcb_atom_t check = client.atom("_NET_SUPPORTING_WM_CHECK");
    // Asks for one 32-bit unit, so a length of 4 bytes means exactly one window id.
    Freed<xcb_get_property_reply_t> reply{
        xcb_get_property_reply(c, xcb_get_property(c, 0, client.root(), check, XCB_ATOM_WINDOW, 0, 1), nullptr)};
    if (!reply || xcb_get_property_value_length(reply.pointer) != 4) return false;
    const xcb_window_t window = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.pointer));
    // The second read is on the named window itself; a property left behind by a manager that is
    // gone names a window that no longer names itself, and this then gives false.
    Freed<xcb_get_property_reply_t> self{
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, check, XCB_ATOM_WINDOW, 0, 1), nullptr)};
    return self && xcb_get_property_value_length(self.pointer) == 4 &&
           *static_cast<const xcb_window_t*>(xcb_get_property_value(self.pointer)) == window;
}

}  // namespace

// Both tools must be on PATH, since the fixtures run xrandr as well as Xvfb; whether Xvfb actually
// starts is only learnt from shared or large.
bool XvfbServer::available() {
    return findInPath("Xvfb") && findInPath("xrandr");
}

// Returns null rather than an object without a running server, so callers check only the pointer.
std::unique_ptr<XvfbServer> XvfbServer::start(const std::string& screen) {
    std::unique_ptr<XvfbServer> started(new XvfbServer());
    started->server_ = startXvfb(screen, started->display_);
    if (!started->server_) return nullptr;
    return started;
}

XvfbServer* XvfbServer::shared() {
    // Started on the first call only; a failed start stays null for the rest of the process and is
    // not retried. The argument is width x height x depth, the 1280x1024 the screen tests expect
    // as the root's frame.
    static std::unique_ptr<XvfbServer> server = start("1280x1024x24");
    return server.get();
}

XvfbServer* XvfbServer::large() {
    // A separate server with its own display, also started once on first call.
    static std::unique_ptr<XvfbServer> server = start("3840x2160x24");
    return server.get();
}

XvfbServer::~XvfbServer() = default;


// The managed server needs openbox but not xrandr.
bool ManagedXvfbServer::available() {
    return findInPath("Xvfb") && findInPath("openbox");
}

ManagedXvfbServer* ManagedXvfbServer::shared(std::string* error) {
    static std::string failure;
    // The lambda runs once; its reason for failing stays in the static failure, so every later
    // call, not only the first, can report it.
    static std::unique_ptr<ManagedXvfbServer> server = []() -> std::unique_ptr<ManagedXvfbServer> {
        std::unique_ptr<ManagedXvfbServer> started(new ManagedXvfbServer());
        started->server_ =
            startXvfb(std::to_string(width) + "x" + std::to_string(height) + "x24", started->display_);
        if (!started->server_) {
            failure = "Xvfb did not start";
            return nullptr;
        }
        auto openbox = findInPath("openbox");
        if (!openbox) {
            failure = "openbox is not installed";
            return nullptr;
        }
        // The packaged configuration, not the user's; no session manager.
        std::vector<std::string> argv{*openbox, "--sm-disable"};
        if (::access("/etc/xdg/openbox/rc.xml", R_OK) == 0) {
            argv.insert(argv.end(), {"--config-file", "/etc/xdg/openbox/rc.xml"});
        }
        // A home of its own: openbox keeps a log and its state there, which
        // are not the user's.
        const std::string home = started->home_.path();
        started->windowManager_ = std::make_unique<ChildProcess>(
            argv,
            std::vector<std::string>{"DISPLAY=" + started->display_, "HOME=" + home, "XDG_CACHE_HOME=" + home + "/cache",
                                     "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
                                     "XDG_STATE_HOME=" + home + "/state"},
            1, true);
        if (!started->windowManager_->running()) {
            failure = "openbox did not start";
            return nullptr;
        }
        // Another process: bounded waits in real time until it manages.
        TestClient client(started->display_);
        using Clock = std::chrono::steady_clock;
        // One deadline covers both waits below, so together they take at most about 30 s, not 30 s
        // each.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!isManaged(client)) {
            if (Clock::now() > deadline) {
                failure = "openbox did not manage " + started->display_ + " within 30 s";
                return nullptr;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A window mapped while openbox still starts up can stay unmanaged:
        // a window of the fixture's own goes first, mapped again until
        // openbox gives it a state (ICCCM WM_STATE).
        const xcb_window_t probe = client.createWindow("probe", "Probe", 0);
        const xcb_atom_t wmState = client.atom("WM_STATE");
        auto managed = [&] {
            xcb_connection_t* c = client.get();
            Freed<xcb_get_property_reply_t> reply{
                xcb_get_property_reply(c, xcb_get_property(c, 0, probe, wmState, wmState, 0, 2), nullptr)};
            return reply && xcb_get_property_value_length(reply.pointer) > 0;
        };
        // While the probe is unmanaged it is unmapped and mapped again about once a second, so a
        // map openbox missed during start-up is sent anew.
        auto remapAt = Clock::now() + std::chrono::seconds(1);
        while (!managed()) {
            if (Clock::now() > deadline) {
                failure = "openbox did not manage a window on " + started->display_ + " within 30 s";
                return nullptr;
            }
            if (Clock::now() > remapAt) {
                xcb_unmap_window(client.get(), probe);
                xcb_map_window(client.get(), probe);
                client.sync();
                remapAt = Clock::now() + std::chrono::seconds(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        client.destroyWindow(probe);
        return started;
    }();
    // error may be null; failure stays empty when the server started.
    if (!server && error) *error = failure;
    return server.get();
}

ManagedXvfbServer::~ManagedXvfbServer() {
    // The window manager goes first: without its server it would complain.
    windowManager_.reset();
}

namespace {

// Blocks until xrandr exits and returns what ChildProcess::wait gives, which the tests compare
// with 0; -1 when xrandr is not on PATH. The child gets DISPLAY set to this server.
int runXrandr(const std::string& display, const std::vector<std::string>& arguments) {
    auto program = findInPath("xrandr");
    if (!program) return -1;
    std::vector<std::string> argv{*program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess child(argv, {"DISPLAY=" + display}, 1, true);
    return child.wait();
}

}  // namespace

int XvfbServer::xrandr(const std::vector<std::string>& arguments) const { return runXrandr(display_, arguments); }

int ManagedXvfbServer::xrandr(const std::vector<std::string>& arguments) const {
    return runXrandr(display_, arguments);
}

// On a connection error this returns early without a root; connected() then reports false, which
// the fixture asserts. The root is taken from the first screen listed in the setup.
TestClient::TestClient(const std::string& display) {
    int screen = 0;
    connection_ = xcb_connect(display.c_str(), &screen);
    if (xcb_connection_has_error(connection_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    // RandR answers a client by the version it said it speaks.
    Freed<xcb_randr_query_version_reply_t> version{
        xcb_randr_query_version_reply(connection_, xcb_randr_query_version(connection_, 1, 5), nullptr)};
}

TestClient::~TestClient() {
    // Windows still tracked go with the client; destroyWindow removes its window from the list
    // first, so none is destroyed twice.
    for (xcb_window_t window : windows_) xcb_destroy_window(connection_, window);
    xcb_disconnect(connection_);
}

bool TestClient::connected() const {
    return xcb_connection_has_error(connection_) == 0;
}

xcb_atom_t TestClient::atom(const std::string& name) {
    // only_if_exists is 0, so an unknown name is interned anew; a failed request gives
    // XCB_ATOM_NONE.
    Freed<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::uint16_t(name.size()), name.data()), nullptr)};
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

void TestClient::sync() {
    // GetInputFocus has a reply, and the server handles a client's requests in order, so once it
    // arrives every earlier request on this connection has been processed.
    Freed<xcb_get_input_focus_reply_t> reply{
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)};
}

// Waits until the window manager has answered a request sent now, so it has caught up with what
// this client did before. A 1x1 unmapped probe is created once, reused and tracked for
// destruction; the property is polled every 2 ms and false comes back at the deadline, for example
// when no manager runs.
bool TestClient::syncWindowManager(double seconds) {
    const xcb_atom_t extents = atom("_NET_FRAME_EXTENTS");
    if (windowManagerProbe_ == XCB_WINDOW_NONE) {
        windowManagerProbe_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, windowManagerProbe_, root_, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        windows_.push_back(windowManagerProbe_);
    }
    // Without this delete an answer to an earlier request would already count as this one's.
    xcb_delete_property(connection_, windowManagerProbe_, extents);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = windowManagerProbe_;
    message.type = atom("_NET_REQUEST_FRAME_EXTENTS");
    // Client messages for the window manager go to the root with the substructure masks, which a
    // manager selects on the root.
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // Another process: its answer is waited for in real time, bounded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, windowManagerProbe_, extents, XCB_ATOM_ANY, 0, 4), nullptr)};
        if (reply && xcb_get_property_value_length(reply.pointer) > 0) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

xcb_window_t TestClient::createWindow(const std::string& instance, const std::string& windowClass, std::uint32_t pid,
                                      const std::string& applicationID) {
    // Mapped, then synced so the window exists on the server before its id is returned.
    xcb_window_t window = sendCreateWindow(instance, windowClass, pid, applicationID, Map::yes);
    sync();
    return window;
}

// Unmapped, with one sync for all; the instance and class are both windowClass, and pids count up,
// so three windows from 100 get 100, 101 and 102.
std::vector<xcb_window_t> TestClient::createWindows(std::size_t count, const std::string& windowClass,
                                                    std::uint32_t firstPid) {
    std::vector<xcb_window_t> windows;
    for (std::size_t i = 0; i < count; ++i) {
        windows.push_back(sendCreateWindow(windowClass, windowClass, firstPid + std::uint32_t(i), "", Map::no));
    }
    sync();
    return windows;
}

// Creates a 100x100 window at the root's origin and records it for destruction, without a sync:
// callers sync. pid 0 leaves _NET_WM_PID unset and an empty applicationID leaves
// _GTK_APPLICATION_ID unset.
xcb_window_t TestClient::sendCreateWindow(const std::string& instance, const std::string& windowClass,
                                          std::uint32_t pid, const std::string& applicationID, Map map) {
    xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    // WM_CLASS is instance then class, each ending in NUL: "a" and "B" give "a\0B\0", four bytes.
    std::string wmClass = instance + '\0' + windowClass + '\0';
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        std::uint32_t(wmClass.size()), wmClass.data());
    if (pid > 0) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &pid);
    }
    if (!applicationID.empty()) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_GTK_APPLICATION_ID"),
                            atom("UTF8_STRING"), 8, std::uint32_t(applicationID.size()), applicationID.data());
    }
    if (map == Map::yes) xcb_map_window(connection_, window);
    windows_.push_back(window);
    return window;
}

void TestClient::destroyWindow(xcb_window_t window) {
    xcb_destroy_window(connection_, window);
    std::erase(windows_, window);
    sync();
}

void TestClient::withdrawWindow(xcb_window_t window) {
    xcb_unmap_window(connection_, window);
    // ICCCM: a client withdrawing its window also tells the window manager
    // with a synthetic UnmapNotify on the root.
    // The server reads 32 bytes, more than the event's own.
    union {
        xcb_unmap_notify_event_t event;
        char bytes[32];
    } message{};
    message.event.response_type = XCB_UNMAP_NOTIFY;
    message.event.event = root_;
    message.event.window = window;
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   message.bytes);
    sync();
}

void TestClient::mapWindow(xcb_window_t window) {
    xcb_map_window(connection_, window);
    sync();
}

// Replaces the whole list; an empty vector writes an empty property rather than deleting it.
void TestClient::setClientList(const std::vector<xcb_window_t>& windows) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32,
                        std::uint32_t(windows.size()), windows.data());
    sync();
}

void TestClient::setActiveWindow(xcb_window_t window) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1,
                        &window);
    sync();
}

void TestClient::setRootWindowProperty(const std::string& name, xcb_window_t window) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom(name), XCB_ATOM_WINDOW, 32, 1, &window);
    sync();
}

void TestClient::setText(xcb_window_t window, const std::string& property, const std::string& text) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(property), XCB_ATOM_STRING, 8,
                        std::uint32_t(text.size()), text.data());
    sync();
}

void TestClient::deleteRootProperty(const std::string& name) {
    xcb_delete_property(connection_, root_, atom(name));
    sync();
}

void TestClient::pressKey(xcb_keycode_t keycode) {
    // XTEST makes the server generate the key press at the current time; the sync returns once the
    // server has handled it.
    xcb_test_fake_input(connection_, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, root_, 0, 0, 0);
    sync();
}

void TestClient::releaseKey(xcb_keycode_t keycode) {
    xcb_test_fake_input(connection_, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, root_, 0, 0, 0);
    sync();
}

bool TestClient::grabKey(xcb_keycode_t keycode, std::uint16_t modifiers) {
    // A checked request waits for the server's answer, so no sync is needed; an error means the
    // grab was refused, for example when another client holds the same key and modifiers.
    Freed<xcb_generic_error_t> error{xcb_request_check(
        connection_,
        xcb_grab_key_checked(connection_, 0, root_, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC))};
    return !error;
}

void TestClient::ungrabKey(xcb_keycode_t keycode, std::uint16_t modifiers) {
    xcb_ungrab_key(connection_, keycode, root_, modifiers);
    sync();
}

std::uint32_t TestClient::firstOutput() {
    // Reads the current resources, which asks the server for no new probe of its outputs; returns
    // 0 when the screen has no output.
    Freed<xcb_randr_get_screen_resources_current_reply_t> resources{xcb_randr_get_screen_resources_current_reply(
        connection_, xcb_randr_get_screen_resources_current(connection_, root_), nullptr)};
    if (!resources || xcb_randr_get_screen_resources_current_outputs_length(resources.pointer) < 1) return 0;
    return xcb_randr_get_screen_resources_current_outputs(resources.pointer)[0];
}

void TestClient::setFirstOutputEdid(const std::vector<std::uint8_t>& edid) {
    // Replaces any earlier EDID with these bytes as an 8-bit INTEGER property, which the screens
    // backend reads back for the monitor's name.
    xcb_randr_change_output_property(connection_, firstOutput(), atom("EDID"), XCB_ATOM_INTEGER, 8,
                                     XCB_PROP_MODE_REPLACE, std::uint32_t(edid.size()), edid.data());
    sync();
}

void TestClient::deleteFirstOutputEdid() {
    // Removing the property brings back the output's own name, as the screen tests expect after
    // they set one.
    xcb_randr_delete_output_property(connection_, firstOutput(), atom("EDID"));
    sync();
}
