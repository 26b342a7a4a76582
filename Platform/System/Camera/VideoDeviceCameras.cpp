/*
 * Lists /dev/video<N> nodes as camera devices with stable ids, watches each node with inotify, and
 * decides whether a device runs by finding its node among other processes' /proc/<pid>/fd links.
 * devices() hands out ids and adds watches. inotifyReadable, run on the main loop, marks the
 * devices it hears about as unknown and calls requestScan, which walks /proc for every watched
 * node on a worker thread and posts the result to scanDone back on the loop. scanDone stores the
 * states, announces changes through CMIOObjectPropertiesChanged, and asks for another scan if
 * events came in meanwhile. The maps are shared under mutex_, while the scan flags are kept for
 * the main thread.
 */
#include "VideoDeviceCameras.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <utility>

#include "InotifyEvents.h"
#include "ThreadStart.h"

namespace {

// Reads of the inotify descriptor in one turn of the loop at most.
constexpr int kReadsPerTurn = 64;

// "video" followed by digits; its number.
std::optional<unsigned long> videoNumber(const std::string& name) {
    // Rejects "video" alone (the name must be longer than the prefix) and anything but digits
    // after it: "video12" gives 12, while "video1a" and "videox" give nothing. The cap of 1000000
    // keeps a long run of digits from overflowing the number.
    constexpr std::string_view prefix = "video";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    unsigned long number = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        number = number * 10 + unsigned(name[i] - '0');
        if (number > 1000000) return std::nullopt;
    }
    return number;
}

// Absent when the file cannot be opened or has no line. Trailing CR, spaces and tabs are trimmed
// so that a value such as "0 " still compares equal to "0".
std::optional<std::string> readFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return line;
}

// True only for a non-empty, all-digit name. That is how the process folders of /proc differ from
// its other entries.
bool isPid(const char* name) {
    if (!*name) return false;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    return true;
}

// The only address this backend announces: a device's running state, in the global scope and main
// element.
constexpr CMIOObjectPropertyAddress kRunningAddress{kCMIODevicePropertyDeviceIsRunningSomewhere,
                                                    kCMIOObjectPropertyScopeGlobal, kCMIOObjectPropertyElementMain};

}  // namespace

// Fails before inotify is opened when the dev root is not a directory. The readable callback holds
// only a weak pointer, so the loop source does not keep the object alive.
std::shared_ptr<VideoDeviceCameras> VideoDeviceCameras::make(Roots roots, std::string* error) {
    std::error_code ec;
    if (!std::filesystem::is_directory(roots.dev, ec)) {
        if (error) *error = "no " + roots.dev + " folder";
        return nullptr;
    }
    // Non-blocking, so a read on the loop returns once the queue is empty instead of stalling the
    // loop. Close-on-exec keeps the descriptor out of child processes.
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        if (error) *error = std::string("inotify: ") + std::strerror(errno);
        return nullptr;
    }
    // Plain new, because the constructor is private and make_shared could not reach it.
    std::shared_ptr<VideoDeviceCameras> cameras(new VideoDeviceCameras(std::move(roots), fd));
    std::weak_ptr<VideoDeviceCameras> weak = cameras;
    cameras->loop_ = &RunLoop::main();
    cameras->source_ = cameras->loop_->addReadable(fd, [weak] {
        if (auto self = weak.lock()) self->inotifyReadable();
    });
    return cameras;
}

VideoDeviceCameras::VideoDeviceCameras(Roots roots, int inotifyFd) : roots_(std::move(roots)), inotifyFd_(inotifyFd) {}

// stopping_ is set first so that a running heldOpen walk and the scan's retry loop end early, and
// the join does not wait for a full /proc walk. The loop source is removed before the descriptor
// it watches is closed.
VideoDeviceCameras::~VideoDeviceCameras() {
    stopping_ = true;
    if (worker_.joinable()) worker_.join();
    if (loop_) loop_->removeReadable(source_);
    ::close(inotifyFd_);
}

// The directory is read without the lock. Under the lock each node gets an id: ids_ never forgets
// a node, so a node that comes back gets its old id. An inotify watch is added for any device that
// has none.
std::vector<CMIOObjectID> VideoDeviceCameras::devices() {
    std::vector<std::pair<unsigned long, std::string>> nodes;
    if (DIR* dir = ::opendir(roots_.dev.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string node = entry->d_name;
            auto number = videoNumber(node);
            if (!number) continue;
            // A second node of the same device (metadata) is not a camera.
            auto index = readFirstLine(roots_.sys + "/class/video4linux/" + node + "/index");
            // A node without a readable index file is kept; only an index other than "0" drops it.
            if (index && *index != "0") continue;
            nodes.emplace_back(*number, node);
        }
        ::closedir(dir);
    }
    // Pairs sort by number first, giving the stable order the backend promises: video2 comes
    // before video10, where plain text order would put video10 first.
    std::sort(nodes.begin(), nodes.end());

    std::vector<CMIOObjectID> ids;
    bool newWatch = false;
    std::unique_lock lock(mutex_);
    for (const auto& [number, node] : nodes) {
        // nextID_ starts at 2, so an id never equals the system object (1) or the unknown object
        // (0).
        auto [it, added] = ids_.emplace(node, nextID_);
        if (added) ++nextID_;
        CMIOObjectID id = it->second;
        // operator[] creates the entry on first sight. An existing entry whose watch was dropped
        // after IN_IGNORED gets a new watch just below.
        Device& device = devices_[id];
        device.node = node;
        if (device.watch < 0) {
            std::string path = nodePath(node);
            // IN_CLOSE covers closes after writing and closes without writing, so every close of
            // the node is reported, as every open is.
            int watch = inotify_add_watch(inotifyFd_, path.c_str(), IN_OPEN | IN_CLOSE);
            if (watch >= 0) {
                device.watch = watch;
                watches_[watch] = id;
                // A freshly watched node has no scanned state yet; until a scan returns,
                // isRunningSomewhere walks /proc for it.
                device.known = false;
                newWatch = true;
            }
        }
        ids.push_back(id);
    }
    // Released before requestScan, which takes mutex_ itself; std::mutex is not recursive.
    lock.unlock();
    // The state of new devices is scanned off the loop; a query before the
    // scan is back reads it itself.
    if (newWatch && RunLoop::isMainThread()) requestScan();
    return ids;
}

// Absent both for an id never listed and for one whose node is gone from disk. That is how removed
// devices answer absent while their entries stay in devices_.
std::optional<std::string> VideoDeviceCameras::nodeOf(CMIOObjectID device) {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(device);
    if (it == devices_.end()) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::exists(nodePath(it->second.node), ec)) return std::nullopt;
    return it->second.node;
}

// The stored state is used only while it is known and the node is still watched. Otherwise the
// calling thread walks /proc for this one path, which can be slow.
std::optional<bool> VideoDeviceCameras::isRunningSomewhere(CMIOObjectID device) {
    auto node = nodeOf(device);
    if (!node) return std::nullopt;
    {
        std::lock_guard lock(mutex_);
        // nodeOf has just found the entry, and entries are never erased, so operator[] finds it
        // here rather than creating one.
        const Device& known = devices_[device];
        if (known.known && known.watch >= 0) return known.running;
    }
    std::string path = nodePath(*node);
    return heldOpen({path}).count(path) > 0;
}

// Falls back to the node name, for example "video0", when sysfs gives no name or an empty one.
std::optional<std::string> VideoDeviceCameras::name(CMIOObjectID device) {
    auto node = nodeOf(device);
    if (!node) return std::nullopt;
    auto name = readFirstLine(roots_.sys + "/class/video4linux/" + *node + "/name");
    return name && !name->empty() ? *name : *node;
}

// An fd link shows the path the kernel resolved, so each path is keyed both as given and weakly
// canonical, with symlinks in the dev root resolved. A hit maps back to the path the caller
// passed.
std::set<std::string> VideoDeviceCameras::heldOpen(const std::set<std::string>& paths) const {
    // Each node under its own path and its canonical one.
    std::map<std::string, std::string> wanted;
    for (const std::string& path : paths) {
        std::error_code ec;
        wanted[path] = path;
        wanted[std::filesystem::weakly_canonical(path, ec).string()] = path;
    }
    // Descriptors of this process are skipped: its own open does not make a device run somewhere
    // else.
    const std::string self = std::to_string(::getpid());
    std::set<std::string> held;
    DIR* proc = ::opendir(roots_.proc.c_str());
    if (!proc) return held;
    // The walk ends once every path is found, when readdir runs out, or when the destructor sets
    // stopping_.
    while (held.size() < paths.size() && !stopping_) {
        dirent* entry = ::readdir(proc);
        if (!entry) break;
        if (!isPid(entry->d_name) || self == entry->d_name) continue;
        std::string fdFolder = roots_.proc + "/" + entry->d_name + "/fd";
        DIR* fds = ::opendir(fdFolder.c_str());
        if (!fds) continue;  // gone, or another user's
        while (dirent* fd = ::readdir(fds)) {
            // Skips "." and ".." of the fd folder.
            if (fd->d_name[0] == '.') continue;
            char target[4096];
            // readlink adds no terminator, so the text is built from the returned length. A result
            // of 0 or an error skips the entry.
            ssize_t n = ::readlink((fdFolder + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            auto found = wanted.find(std::string(target, std::size_t(n)));
            if (found != wanted.end()) held.insert(found->second);
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return held;
}

// Runs on the loop when the descriptor is readable. Each event of a watched node clears known and
// records the device, and an IN_OPEN also records it as opened. IN_IGNORED (the watch is gone, for
// example because the node was deleted) forgets the watch. Events of unknown watch descriptors are
// dropped.
void VideoDeviceCameras::inotifyReadable() {
    std::set<CMIOObjectID> touched, opened;
    // Bounded, so a device opened and closed in a tight loop cannot hold the
    // loop; the descriptor stays readable for the rest.
    readInotifyEvents(inotifyFd_, kReadsPerTurn, [&](const inotify_event& event) {
        std::lock_guard lock(mutex_);
        auto watch = watches_.find(event.wd);
        if (watch == watches_.end()) return;
        CMIOObjectID id = watch->second;
        if (event.mask & IN_IGNORED) {
            // The node went away; listing it again watches the new one.
            watches_.erase(watch);
            devices_[id].watch = -1;
            return;
        }
        devices_[id].known = false;
        touched.insert(id);
        if (event.mask & IN_OPEN) opened.insert(id);
    });
    // One scan request covers all the events read in this turn.
    if (!touched.empty()) requestScan(std::move(opened));
}

// Opened devices collect in openedSinceScan_, so a request that only sets rescan_ still hands them
// to the next scan. For example, an open of device 2 during a scan lands here, and scanDone's
// follow-up requestScan() takes it out.
void VideoDeviceCameras::requestScan(std::set<CMIOObjectID> opened) {
    openedSinceScan_.insert(opened.begin(), opened.end());
    if (scanning_) {
        rescan_ = true;
        return;
    }
    scanning_ = true;
    // The scan about to start covers every request made so far.
    rescan_ = false;
    std::map<CMIOObjectID, std::string> paths;
    std::map<CMIOObjectID, bool> before;
    {
        std::lock_guard lock(mutex_);
        // A snapshot of each watched device's path and last state, taken under the lock so that
        // the worker never reads devices_.
        for (const auto& [id, device] : devices_) {
            if (device.watch < 0) continue;
            paths[id] = nodePath(device.node);
            before[id] = device.running;
        }
    }
    std::set<CMIOObjectID> openedNow = std::exchange(openedSinceScan_, {});
    // The last worker has posted its result and ended.
    if (worker_.joinable()) worker_.join();
    std::weak_ptr<VideoDeviceCameras> weak = weak_from_this();
    // The lambda carries its own copies of paths, states, opened set, loop and hook. The worker
    // therefore reads, through heldOpen, only roots_ and stopping_ of this object.
    auto scan = [this, weak, paths = std::move(paths), before = std::move(before), openedNow, loop = loop_,
                 hook = scanHook_] {
        if (hook) hook();
        std::set<std::string> all;
        for (const auto& [id, path] : paths) all.insert(path);
        std::set<std::string> held = heldOpen(all);
        // An open is reported before the opener's descriptor shows up in
        // /proc; give it a moment.
        auto waitingForOpener = [&] {
            // True while some device reported as opened, and not running before, is still not seen
            // held. For example, video0 opened with before false and no hit keeps it waiting.
            for (CMIOObjectID id : openedNow) {
                auto path = paths.find(id);
                if (path != paths.end() && !before.at(id) && !held.count(path->second)) return true;
            }
            return false;
        };
        // At most 10 extra walks, 1 ms apart, before the result is taken as it stands.
        for (int attempt = 0; attempt < 10 && !stopping_ && waitingForOpener(); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            held = heldOpen(all);
        }
        std::map<CMIOObjectID, bool> running;
        // A device whose node no process holds counts as not running.
        for (const auto& [id, path] : paths) running[id] = held.count(path) > 0;
        // Only a weak reference crosses back; the destructor waits for this
        // thread, so the loop is still there.
        loop->post([weak, running = std::move(running)]() mutable {
            if (auto self = weak.lock()) self->scanDone(std::move(running));
        });
    };
    if (startThread(worker_, "watching cameras", std::move(scan))) return;
    // No thread to spare (the limit on processes): scanned later, with what
    // is reported meanwhile.
    openedSinceScan_.insert(openedNow.begin(), openedNow.end());
    // scanning_ stays true until this retry runs. Requests in between only set rescan_ and add to
    // openedSinceScan_, and the set was filled again just above, so the retried scan still waits
    // for those openers.
    loop_->postAfter(startRetryInterval, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared just before requestScan, so the retry starts a scan instead of only asking for
        // one more.
        self->scanning_ = false;
        self->requestScan();
    });
}

// Runs on the loop. A device whose watch was dropped during the scan is skipped. When events came
// in meanwhile, the states are stored but known stays false, so queries walk /proc until the
// follow-up scan returns.
void VideoDeviceCameras::scanDone(std::map<CMIOObjectID, bool> running) {
    scanning_ = false;
    // Events came during the scan: its result holds only until the next.
    bool stale = rescan_;
    std::vector<CMIOObjectID> changed;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, isRunning] : running) {
            Device& device = devices_[id];
            if (device.watch < 0) continue;
            // Compared with the stored state at this moment, not with the scan's before values.
            if (device.running != isRunning) changed.push_back(id);
            device.running = isRunning;
            device.known = !stale;
        }
    }
    if (stale) requestScan();
    // Announced outside the lock, with one address per changed device.
    for (CMIOObjectID id : changed) CMIOObjectPropertiesChanged(id, 1, &kRunningAddress);
}
