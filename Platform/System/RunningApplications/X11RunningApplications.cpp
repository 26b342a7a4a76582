#include "X11RunningApplications.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "JSON.h"
#include "NSWorkspace.h"

namespace {

// More clients than any session has; the list is read in one request.
constexpr std::uint32_t kMaxClients = 16384;
// Longest text read from another client's window property, in 32-bit units.
constexpr std::uint32_t kMaxTextUnits = 256;

std::string keyFor(xcb_window_t window, pid_t pid) {
    return pid > 0 ? "pid:" + std::to_string(pid) : "window:" + std::to_string(window);
}

}  // namespace

std::shared_ptr<X11RunningApplications> X11RunningApplications::attach(std::shared_ptr<X11Connection> connection,
                                                                       DesktopEntries desktopEntries,
                                                                       std::string* error) {
    if (!connection || !connection->isConnected()) {
        if (error) *error = "no X display";
        return nullptr;
    }
    std::shared_ptr<X11RunningApplications> applications(
        new X11RunningApplications(connection, std::move(desktopEntries)));
    applications->clientListAtom_ = connection->atom("_NET_CLIENT_LIST");
    applications->activeWindowAtom_ = connection->atom("_NET_ACTIVE_WINDOW");
    // Selected before the first reading, so no change falls in between.
    connection->addRootEventMask(XCB_EVENT_MASK_PROPERTY_CHANGE);
    std::weak_ptr<X11RunningApplications> weak = applications;
    applications->listener_ = connection->addListener([weak](const xcb_generic_event_t& event) {
        if (auto self = weak.lock()) self->handle(event);
    });
    applications->readClientList(Announce::no);
    applications->readActiveWindow(Announce::no);
    return applications;
}

void X11RunningApplications::handle(const xcb_generic_event_t& event) {
    if (x11EventType(event) != XCB_PROPERTY_NOTIFY) return;
    const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    if (property.window != connection_->root()) return;
    if (property.atom == clientListAtom_) {
        readClientList(Announce::yes);
    } else if (property.atom == activeWindowAtom_) {
        readActiveWindow(Announce::yes);
    }
}

void X11RunningApplications::readClientList(Announce announce) {
    xcb_connection_t* c = connection_->get();
    std::vector<xcb_window_t> list;
    auto reply = connection_->took(xcb_get_property_reply(
        c, xcb_get_property(c, 0, connection_->root(), clientListAtom_, XCB_ATOM_WINDOW, 0, kMaxClients), nullptr));
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_WINDOW) {
        const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
        int count = xcb_get_property_value_length(reply.get()) / 4;
        for (int i = 0; i < count; ++i) {
            if (windows[i] != XCB_WINDOW_NONE && std::find(list.begin(), list.end(), windows[i]) == list.end()) {
                list.push_back(windows[i]);
            }
        }
    }

    // Desktop entries installed since the last reading name new windows.
    bool hasNew = std::any_of(list.begin(), list.end(), [this](xcb_window_t w) { return !windows_.count(w); });
    if (hasNew) desktopEntries_.reload();
    std::map<xcb_window_t, Window> windows;
    std::vector<xcb_window_t> present;
    for (xcb_window_t window : list) {
        auto known = windows_.find(window);
        if (known != windows_.end()) {
            windows[window] = known->second;
        } else if (auto info = readWindow(window)) {
            windows[window] = std::move(*info);
        } else {
            continue;  // gone before it could be read
        }
        present.push_back(window);
    }

    std::map<std::string, NSRunningApplicationRef> byKey;
    std::vector<NSRunningApplicationRef> applications;
    for (xcb_window_t window : present) {
        const Window& info = windows[window];
        std::string key = keyFor(window, info.pid);
        if (byKey.count(key)) continue;
        auto existing = byKey_.find(key);
        NSRunningApplicationRef application =
            existing != byKey_.end()
                ? existing->second
                : std::make_shared<const NSRunningApplication>(info.bundleIdentifier, info.name, info.pid);
        byKey[key] = application;
        applications.push_back(application);
    }

    std::vector<NSRunningApplicationRef> previous = std::move(applications_);
    windows_ = std::move(windows);
    byKey_ = std::move(byKey);
    applications_ = std::move(applications);
    if (announce == Announce::no || previous == applications_) return;

    auto contains = [](const std::vector<NSRunningApplicationRef>& list, const NSRunningApplicationRef& app) {
        return std::find(list.begin(), list.end(), app) != list.end();
    };
    for (const auto& application : previous) {
        if (!contains(applications_, application)) post(NSWorkspaceDidTerminateApplicationNotification, application);
    }
    for (const auto& application : applications_) {
        if (!contains(previous, application)) post(NSWorkspaceDidLaunchApplicationNotification, application);
    }
    runningApplicationsDidChange();
}

void X11RunningApplications::readActiveWindow(Announce announce) {
    xcb_connection_t* c = connection_->get();
    xcb_window_t window = XCB_WINDOW_NONE;
    auto reply = connection_->took(xcb_get_property_reply(
        c, xcb_get_property(c, 0, connection_->root(), activeWindowAtom_, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_WINDOW &&
        xcb_get_property_value_length(reply.get()) >= 4) {
        window = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    }

    NSRunningApplicationRef application;
    if (window != XCB_WINDOW_NONE) {
        auto known = windows_.find(window);
        if (known != windows_.end()) {
            auto found = byKey_.find(keyFor(window, known->second.pid));
            if (found != byKey_.end()) application = found->second;
        } else if (auto info = readWindow(window); info && info->pid > 0) {
            // A window the manager does not list (a dialog, say) counts for
            // the application of its process.
            auto found = byKey_.find(keyFor(window, info->pid));
            if (found != byKey_.end()) application = found->second;
        }
    }
    if (application == active_) return;
    NSRunningApplicationRef previous = std::exchange(active_, application);
    if (announce == Announce::no) return;
    if (previous) post(NSWorkspaceDidDeactivateApplicationNotification, previous);
    if (application) post(NSWorkspaceDidActivateApplicationNotification, application);
}

std::optional<X11RunningApplications::Window> X11RunningApplications::readWindow(xcb_window_t window) {
    xcb_connection_t* c = connection_->get();
    auto pidCookie = xcb_get_property(c, 0, window, connection_->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1);
    xcb_generic_error_t* rawError = nullptr;
    auto pidReply = connection_->took(xcb_get_property_reply(c, pidCookie, &rawError));
    X11Error error(rawError);
    if (error || !pidReply) return std::nullopt;

    Window info;
    if (pidReply->format == 32 && pidReply->type == XCB_ATOM_CARDINAL &&
        xcb_get_property_value_length(pidReply.get()) >= 4) {
        std::uint32_t pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(pidReply.get()));
        if (pid > 0 && pid <= std::uint32_t(INT_MAX)) info.pid = pid_t(pid);
    }

    std::string instance, windowClass;
    if (auto wmClass = readText(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
        // "instance\0class\0"
        std::size_t split = wmClass->find('\0');
        instance = wmClass->substr(0, split);
        if (split != std::string::npos) {
            std::string rest = wmClass->substr(split + 1);
            windowClass = rest.substr(0, rest.find('\0'));
        }
        instance = sanitizedUTF8(instance);
        windowClass = sanitizedUTF8(windowClass);
    }
    std::optional<std::string> applicationID;
    if (auto text = readText(window, connection_->atom("_GTK_APPLICATION_ID"), connection_->atom("UTF8_STRING"))) {
        std::string id = sanitizedUTF8(text->substr(0, text->find('\0')));
        if (!id.empty()) applicationID = id;
    }

    if (applicationID) {
        info.bundleIdentifier = applicationID;
        const DesktopEntries::Entry* entry = desktopEntries_.entry(*applicationID);
        if (entry && !entry->name.empty()) {
            info.name = entry->name;
        } else {
            info.name = windowClass.empty() ? *applicationID : windowClass;
        }
    } else if (const DesktopEntries::Entry* entry = desktopEntries_.matching(instance, windowClass)) {
        info.bundleIdentifier = entry->id;
        info.name = entry->name.empty() ? windowClass : entry->name;
    } else if (!windowClass.empty()) {
        info.bundleIdentifier = windowClass;
        info.name = windowClass;
    } else if (!instance.empty()) {
        info.name = instance;
    }
    return info;
}

std::optional<std::string> X11RunningApplications::readText(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    xcb_connection_t* c = connection_->get();
    auto reply = connection_->took(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, kMaxTextUnits), nullptr));
    if (!reply || reply->format != 8 || reply->type != type) return std::nullopt;
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(bytes, std::size_t(xcb_get_property_value_length(reply.get())));
}
