/*
 * Follows the running applications of an X session without blocking after the start. A root
 * PropertyNotify sets a changed flag and starts a reading if none is in flight. startReading sends
 * property requests for the root, and collect, called from the connection's read handler, takes
 * their replies, then asks about unknown windows in batches. Once every reply is in,
 * applyClientList and applyActiveWindow update the shared state (facts_, byKey_, applications_,
 * active_) and post notifications. An unlisted local process lingers on a pidfd until it ends.
 */
#include "X11RunningApplications.h"

#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>

#include "JSON.h"
#include "NSWorkspace.h"

namespace {

// More clients than any session has; the list is read in one request.
constexpr std::uint32_t kMaxClients = 16384;
// Longest text read from another client's window property, in 32-bit units.
constexpr std::uint32_t kMaxTextUnits = 256;
// Windows asked about at a time; their replies are taken on a coming turn,
// so a long list of new windows leaves room for the loop's other work.
constexpr std::size_t kWindowsPerRound = 512;
// Windows remembered beyond those listed now.
constexpr std::size_t kMaxRememberedWindows = 2 * kMaxClients;

// Windows of one process share a key and so one application; e.g. pid 1234 gives "pid:1234", while
// window 4194305 with no pid gives "window:4194305".
std::string keyFor(xcb_window_t window, pid_t pid) {
    return pid > 0 ? "pid:" + std::to_string(pid) : "window:" + std::to_string(window);
}

std::optional<std::string> textOf(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
    // Only 8-bit properties of the expected type count; the length comes from the reply, so the
    // text may hold NULs that callers cut at.
    if (!reply || reply->format != 8 || reply->type != type) return std::nullopt;
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply));
    return std::string(bytes, std::size_t(xcb_get_property_value_length(reply)));
}

// The windows of a WINDOW list property, without NONE and repeats.
std::vector<xcb_window_t> windowsOf(const xcb_get_property_reply_t* reply) {
    std::vector<xcb_window_t> list;
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_WINDOW) return list;
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    // The value length is in bytes and each window is 4 of them: a 12-byte value holds 3 windows.
    int count = xcb_get_property_value_length(reply) / 4;
    // The set only filters repeats; the list keeps the property's order of first appearance.
    std::set<xcb_window_t> seen;
    for (int i = 0; i < count; ++i) {
        if (windows[i] != XCB_WINDOW_NONE && seen.insert(windows[i]).second) list.push_back(windows[i]);
    }
    return list;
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
    applications->pidAtom_ = connection->atom("_NET_WM_PID");
    applications->applicationIDAtom_ = connection->atom("_GTK_APPLICATION_ID");
    applications->utf8StringAtom_ = connection->atom("UTF8_STRING");
    char host[256] = {};
    // One byte short of the buffer, so the zero it starts with still ends the name even when
    // gethostname truncates it.
    if (::gethostname(host, sizeof host - 1) == 0) applications->hostName_ = host;
    // Selected before the first reading, so no change falls in between.
    connection->addRootEventMask(XCB_EVENT_MASK_PROPERTY_CHANGE);
    // The connection's callbacks hold only a weak pointer, so they never keep this backend alive
    // and do nothing once it is gone.
    std::weak_ptr<X11RunningApplications> weak = applications;
    applications->listener_ = connection->addListener([weak](const xcb_generic_event_t& event) {
        if (auto self = weak.lock()) self->handle(event);
    });
    applications->readHandler_ = connection->addReadHandler([weak] {
        if (auto self = weak.lock()) self->collect(Wait::no);
    });
    // Both flags are set so the first reading asks for both root properties; it is taken blocking
    // and with no notices, so attach returns the state already read.
    applications->clientListChanged_ = applications->activeWindowChanged_ = true;
    applications->startReading(Announce::no);
    applications->collect(Wait::yes);
    return applications;
}

X11RunningApplications::~X11RunningApplications() {
    // Each lingering process has a run-loop source and an open descriptor; both are given back
    // here.
    for (auto& [key, lingering] : lingering_) {
        RunLoop::main().removeReadable(lingering.source);
        ::close(lingering.processDescriptor);
    }
}

void X11RunningApplications::handle(const xcb_generic_event_t& event) {
    // Only property changes on the root window for the client list or the active window start a
    // reading; all other events are ignored.
    if (x11EventType(event) != XCB_PROPERTY_NOTIFY) return;
    const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    if (property.window != connection_->root()) return;
    if (property.atom == clientListAtom_) {
        clientListChanged_ = true;
    } else if (property.atom == activeWindowAtom_) {
        activeWindowChanged_ = true;
    } else {
        return;
    }
    // Changes that come while a reading is in flight wait for its end and
    // are read together.
    if (!reading_) startReading(Announce::yes);
}

void X11RunningApplications::startReading(Announce announce) {
    xcb_connection_t* c = connection_->get();
    Reading reading;
    reading.announce = announce;
    // Clearing the flags as the requests go out means any change after this sets them again and is
    // picked up when this reading ends.
    if (std::exchange(clientListChanged_, false)) {
        reading.clientListCookie =
            xcb_get_property(c, 0, connection_->root(), clientListAtom_, XCB_ATOM_WINDOW, 0, kMaxClients);
    }
    if (std::exchange(activeWindowChanged_, false)) {
        reading.activeWindowCookie =
            xcb_get_property(c, 0, connection_->root(), activeWindowAtom_, XCB_ATOM_WINDOW, 0, 1);
    }
    reading_ = std::move(reading);
    connection_->flush();
}

bool X11RunningApplications::take(xcb_get_property_cookie_t cookie, Wait wait, PropertyReply& reply) {
    xcb_connection_t* c = connection_->get();
    xcb_generic_error_t* rawError = nullptr;
    // Wait::yes blocks until the reply or error arrives; the error, if any, goes to X11Error, and
    // callers see only an empty reply.
    if (wait == Wait::yes) {
        reply = connection_->took(xcb_get_property_reply(c, cookie, &rawError));
        X11Error error(rawError);
        return true;
    }
    void* raw = nullptr;
    // A reply still on its way gives false, leaving the cookie to be polled again on a later turn.
    if (!xcb_poll_for_reply(c, cookie.sequence, &raw, &rawError)) return false;
    X11Error error(rawError);
    reply.reset(static_cast<xcb_get_property_reply_t*>(raw));
    return true;
}

bool X11RunningApplications::knownAlive(xcb_window_t window) const {
    // One that was gone when asked is asked again: the server gives the ids
    // of a client that left to the next one that connects, so a window
    // listed under that id now is another.
    auto known = facts_.find(window);
    // Present with a value means it was read and alive; an entry holding nullopt means it was gone
    // when asked, and that window is asked about again.
    return known != facts_.end() && known->second;
}

bool X11RunningApplications::takeRootReplies(Wait wait) {
    Reading& reading = *reading_;
    if (reading.clientListCookie) {
        PropertyReply reply;
        if (!take(*reading.clientListCookie, wait, reply)) return false;
        // Each cookie is cleared once its reply is taken, so a call that returned false resumes
        // with the replies still missing.
        reading.clientListCookie.reset();
        reading.clientList = windowsOf(reply.get());
        for (xcb_window_t window : *reading.clientList) {
            // Only windows not already known alive are queued, so a list that keeps changing costs
            // requests only for new windows.
            if (!knownAlive(window)) reading.toAsk.push_back(window);
        }
        // Desktop entries installed since name the new windows.
        if (!reading.toAsk.empty()) desktopEntries_.refresh();
    }
    if (reading.activeWindowCookie) {
        PropertyReply reply;
        if (!take(*reading.activeWindowCookie, wait, reply)) return false;
        reading.activeWindowCookie.reset();
        std::vector<xcb_window_t> windows = windowsOf(reply.get());
        // The property holds one window; when missing or empty it reads as NONE, which later maps
        // to no active application.
        xcb_window_t window = windows.empty() ? xcb_window_t(XCB_WINDOW_NONE) : windows.front();
        reading.activeWindow = window;
        // A window the manager does not list (a dialog, say) counts for
        // the application of its process.
        if (window != XCB_WINDOW_NONE && !knownAlive(window) &&
            std::find(reading.toAsk.begin(), reading.toAsk.end(), window) == reading.toAsk.end()) {
            reading.toAsk.push_back(window);
        }
    }
    return true;
}

void X11RunningApplications::askNextWindows() {
    Reading& reading = *reading_;
    xcb_connection_t* c = connection_->get();
    // At most kWindowsPerRound windows per call: with 1200 to ask, calls cover 0–512, 512–1024 and
    // 1024–1200.
    std::size_t end = std::min(reading.toAsk.size(), reading.nextToAsk + kWindowsPerRound);
    for (; reading.nextToAsk < end; ++reading.nextToAsk) {
        xcb_window_t window = reading.toAsk[reading.nextToAsk];
        // Four requests per window, sent in this order; the client-machine request goes last,
        // which takeWindowReplies relies on.
        reading.asked.push_back(
            WindowRequest{window, xcb_get_property(c, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1),
                          xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kMaxTextUnits),
                          xcb_get_property(c, 0, window, applicationIDAtom_, utf8StringAtom_, 0, kMaxTextUnits),
                          xcb_get_property(c, 0, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 0,
                                           kMaxTextUnits)});
    }
    connection_->flush();
}

bool X11RunningApplications::takeWindowReplies(Wait wait) {
    Reading& reading = *reading_;
    for (;;) {
        while (!reading.asked.empty()) {
            const WindowRequest& request = reading.asked.front();
            // Replies come in order: once the last of a window's has come,
            // the others are there and taking them does not wait.
            PropertyReply clientMachine;
            // Only the client-machine reply is polled: replies come in request order, so once it
            // is in, the three before it are ready.
            if (!take(request.clientMachine, wait, clientMachine)) return false;
            PropertyReply pid, wmClass, applicationID;
            take(request.pid, Wait::yes, pid);
            take(request.wmClass, Wait::yes, wmClass);
            take(request.applicationID, Wait::yes, applicationID);
            // windowFrom gives nullopt when the window was gone, and that is recorded too, so
            // knownAlive asks again next time.
            facts_[request.window] = windowFrom(pid, wmClass, applicationID, clientMachine);
            reading.asked.pop_front();
        }
        // Done when every queued window has been asked and answered; otherwise the next batch goes
        // out, and a blocking call loops to take it.
        if (reading.nextToAsk == reading.toAsk.size()) return true;
        askNextWindows();
        // The replies to these come on a coming turn.
        if (wait == Wait::no) return false;
    }
}

void X11RunningApplications::collect(Wait wait) {
    if (!reading_) return;
    if (!takeRootReplies(wait) || !takeWindowReplies(wait)) return;
    // The reading is moved out and cleared before applying, so a change handled during the posts
    // starts a fresh reading instead of joining this one.
    Reading reading = std::move(*reading_);
    reading_.reset();
    if (reading.clientList) applyClientList(*reading.clientList, reading.announce);
    if (reading.activeWindow) applyActiveWindow(*reading.activeWindow, reading.announce);
    // Catches property changes that arrived while this reading was in flight.
    if (clientListChanged_ || activeWindowChanged_) startReading(Announce::yes);
}

void X11RunningApplications::applyClientList(const std::vector<xcb_window_t>& list, Announce announce) {
    std::map<std::string, NSRunningApplicationRef> byKey;
    std::vector<NSRunningApplicationRef> applications;
    std::set<std::string> localKeys;
    for (xcb_window_t window : list) {
        auto known = facts_.find(window);
        if (known == facts_.end() || !known->second) continue;  // gone before it could be read
        const Window& info = *known->second;
        std::string key = keyFor(window, info.pid);
        // The first window of a process stands for it; later windows with the same key add
        // nothing.
        if (byKey.count(key)) continue;
        auto existing = byKey_.find(key);
        // An existing object is reused for a key, so an application keeps its identity across
        // readings, which the launch and terminate comparisons below rely on.
        NSRunningApplicationRef application =
            existing != byKey_.end()
                ? existing->second
                : std::make_shared<const NSRunningApplication>(info.bundleIdentifier, info.name, info.pid);
        byKey[key] = application;
        applications.push_back(application);
        if (info.local) localKeys.insert(key);
    }
    // Listed again: no longer waiting for its process to end.
    for (auto it = lingering_.begin(); it != lingering_.end();) {
        // The next iterator is taken first because stopLingering erases the current entry.
        auto next = std::next(it);
        if (byKey.count(it->first)) stopLingering(it->first);
        it = next;
    }
    // Out of the list with its process still running (a window manager
    // restarting unlists everyone): still running until the process ends.
    for (const auto& [key, application] : byKey_) {
        if (byKey.count(key)) continue;
        // An unlisted application is kept only if it already lingers, or if it was local and a
        // descriptor for its process could be opened.
        if (!lingering_.count(key) && !(localKeys_.count(key) && linger(key, application))) continue;
        byKey[key] = application;
        applications.push_back(application);
        // Marked local again so it can still linger after the next reading.
        localKeys.insert(key);
    }
    localKeys_ = std::move(localKeys);
    clients_ = list;
    // Facts are pruned only past the bound: with 100 clients, above 32868 entries, and then every
    // unlisted window is dropped at once.
    if (facts_.size() > kMaxRememberedWindows + clients_.size()) {
        std::set<xcb_window_t> listed(clients_.begin(), clients_.end());
        std::erase_if(facts_, [&](const auto& entry) { return !listed.count(entry.first); });
    }

    std::vector<NSRunningApplicationRef> previous = std::move(applications_);
    byKey_ = std::move(byKey);
    applications_ = std::move(applications);
    // The starting reading and an unchanged list (same objects, same order) post nothing;
    // otherwise terminations go out first, then launches, then one change notice.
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

void X11RunningApplications::applyActiveWindow(xcb_window_t window, Announce announce) {
    NSRunningApplicationRef application;
    auto known = facts_.find(window);
    // A window never read, or gone, maps to no application; a listed dialog resolves through its
    // process key to that process's application.
    if (window != XCB_WINDOW_NONE && known != facts_.end() && known->second) {
        auto found = byKey_.find(keyFor(window, known->second->pid));
        if (found != byKey_.end()) application = found->second;
    }
    if (application == active_) return;
    // active_ is updated even when nothing is announced, so the starting state is right without
    // notices.
    NSRunningApplicationRef previous = std::exchange(active_, application);
    if (announce == Announce::no) return;
    if (previous) post(NSWorkspaceDidDeactivateApplicationNotification, previous);
    if (application) post(NSWorkspaceDidActivateApplicationNotification, application);
}

bool X11RunningApplications::linger(const std::string& key, const NSRunningApplicationRef& application) {
    pid_t pid = application->processIdentifier();
    // Without a process id there is nothing to wait on, so such an application is not kept.
    if (pid <= 0) return false;
    // Fails for a process that is gone.
    int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return false;
    std::weak_ptr<X11RunningApplications> weak = weak_from_this();
    RunLoop::SourceID source = RunLoop::main().addReadable(fd, [weak, key] {
        if (auto self = weak.lock()) self->processEnded(key);
    });
    lingering_[key] = Lingering{application, fd, source};
    return true;
}

void X11RunningApplications::stopLingering(const std::string& key) {
    auto found = lingering_.find(key);
    if (found == lingering_.end()) return;
    RunLoop::main().removeReadable(found->second.source);
    ::close(found->second.processDescriptor);
    lingering_.erase(found);
}

void X11RunningApplications::processEnded(const std::string& key) {
    auto found = lingering_.find(key);
    if (found == lingering_.end()) return;
    NSRunningApplicationRef application = found->second.application;
    stopLingering(key);
    byKey_.erase(key);
    localKeys_.erase(key);
    std::erase(applications_, application);
    // The active application's deactivation is posted before its termination, as in the
    // simulation.
    if (active_ == application) {
        active_.reset();
        post(NSWorkspaceDidDeactivateApplicationNotification, application);
    }
    post(NSWorkspaceDidTerminateApplicationNotification, application);
    runningApplicationsDidChange();
}

std::optional<X11RunningApplications::Window> X11RunningApplications::windowFrom(const PropertyReply& pidReply,
                                                                                 const PropertyReply& wmClassReply,
                                                                                 const PropertyReply& idReply,
                                                                                 const PropertyReply& machineReply) {
    // An error (the window is gone) leaves no reply.
    if (!pidReply) return std::nullopt;
    Window info;
    if (pidReply->format == 32 && pidReply->type == XCB_ATOM_CARDINAL &&
        xcb_get_property_value_length(pidReply.get()) >= 4) {
        std::uint32_t pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(pidReply.get()));
        // Only ids from 1 to INT_MAX are taken; any other value leaves pid at -1, and the window
        // then keys by its id.
        if (pid > 0 && pid <= std::uint32_t(INT_MAX)) info.pid = pid_t(pid);
    }
    if (auto machine = textOf(machineReply.get(), XCB_ATOM_STRING)) {
        // Compares the text up to its first NUL; with an unknown host name nothing counts as
        // local, so nothing lingers.
        info.local = !hostName_.empty() && machine->substr(0, machine->find('\0')) == hostName_;
    }

    std::string instance, windowClass;
    if (auto wmClass = textOf(wmClassReply.get(), XCB_ATOM_STRING)) {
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
    if (auto text = textOf(idReply.get(), utf8StringAtom_)) {
        std::string id = sanitizedUTF8(text->substr(0, text->find('\0')));
        if (!id.empty()) applicationID = id;
    }

    // Precedence: the application id with its desktop entry's name, falling back to the class,
    // then the id. After that, a desktop entry matched by instance or class, then the class alone,
    // and last a name from the instance with no bundle identifier.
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
