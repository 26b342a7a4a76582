#include "VideoDeviceCameras.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace {

// "video" followed by digits; its number.
std::optional<unsigned long> videoNumber(const std::string& name) {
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

std::optional<std::string> readFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return line;
}

bool isPid(const char* name) {
    if (!*name) return false;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    return true;
}

constexpr CMIOObjectPropertyAddress kRunningAddress{kCMIODevicePropertyDeviceIsRunningSomewhere,
                                                    kCMIOObjectPropertyScopeGlobal, kCMIOObjectPropertyElementMain};

}  // namespace

std::shared_ptr<VideoDeviceCameras> VideoDeviceCameras::make(Roots roots, std::string* error) {
    std::error_code ec;
    if (!std::filesystem::is_directory(roots.dev, ec)) {
        if (error) *error = "no " + roots.dev + " folder";
        return nullptr;
    }
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        if (error) *error = std::string("inotify: ") + std::strerror(errno);
        return nullptr;
    }
    std::shared_ptr<VideoDeviceCameras> cameras(new VideoDeviceCameras(std::move(roots), fd));
    std::weak_ptr<VideoDeviceCameras> weak = cameras;
    cameras->loop_ = &RunLoop::main();
    cameras->source_ = cameras->loop_->addReadable(fd, [weak] {
        if (auto self = weak.lock()) self->inotifyReadable();
    });
    return cameras;
}

VideoDeviceCameras::VideoDeviceCameras(Roots roots, int inotifyFd) : roots_(std::move(roots)), inotifyFd_(inotifyFd) {}

VideoDeviceCameras::~VideoDeviceCameras() {
    if (loop_) loop_->removeReadable(source_);
    ::close(inotifyFd_);
}

std::vector<CMIOObjectID> VideoDeviceCameras::devices() {
    std::vector<std::pair<unsigned long, std::string>> nodes;
    if (DIR* dir = ::opendir(roots_.dev.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string node = entry->d_name;
            auto number = videoNumber(node);
            if (!number) continue;
            // A second node of the same device (metadata) is not a camera.
            auto index = readFirstLine(roots_.sys + "/class/video4linux/" + node + "/index");
            if (index && *index != "0") continue;
            nodes.emplace_back(*number, node);
        }
        ::closedir(dir);
    }
    std::sort(nodes.begin(), nodes.end());

    std::vector<CMIOObjectID> ids;
    std::lock_guard lock(mutex_);
    for (const auto& [number, node] : nodes) {
        auto [it, added] = ids_.emplace(node, nextID_);
        if (added) ++nextID_;
        CMIOObjectID id = it->second;
        Device& device = devices_[id];
        device.node = node;
        if (device.watch < 0) {
            std::string path = nodePath(node);
            int watch = inotify_add_watch(inotifyFd_, path.c_str(), IN_OPEN | IN_CLOSE);
            if (watch >= 0) {
                device.watch = watch;
                watches_[watch] = id;
                device.running = isHeldOpen(path);
            }
        }
        ids.push_back(id);
    }
    return ids;
}

std::optional<std::string> VideoDeviceCameras::nodeOf(CMIOObjectID device) {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(device);
    if (it == devices_.end()) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::exists(nodePath(it->second.node), ec)) return std::nullopt;
    return it->second.node;
}

std::optional<bool> VideoDeviceCameras::isRunningSomewhere(CMIOObjectID device) {
    auto node = nodeOf(device);
    if (!node) return std::nullopt;
    return isHeldOpen(nodePath(*node));
}

std::optional<std::string> VideoDeviceCameras::name(CMIOObjectID device) {
    auto node = nodeOf(device);
    if (!node) return std::nullopt;
    auto name = readFirstLine(roots_.sys + "/class/video4linux/" + *node + "/name");
    return name && !name->empty() ? *name : *node;
}

bool VideoDeviceCameras::isHeldOpen(const std::string& path) const {
    std::error_code ec;
    std::string canonical = std::filesystem::weakly_canonical(path, ec).string();
    const std::string self = std::to_string(::getpid());
    DIR* proc = ::opendir(roots_.proc.c_str());
    if (!proc) return false;
    bool held = false;
    while (!held) {
        dirent* entry = ::readdir(proc);
        if (!entry) break;
        if (!isPid(entry->d_name) || self == entry->d_name) continue;
        std::string fdFolder = roots_.proc + "/" + entry->d_name + "/fd";
        DIR* fds = ::opendir(fdFolder.c_str());
        if (!fds) continue;  // gone, or another user's
        while (dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            char target[4096];
            ssize_t n = ::readlink((fdFolder + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            std::string_view link(target, std::size_t(n));
            if (link == path || link == canonical) {
                held = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return held;
}

void VideoDeviceCameras::inotifyReadable() {
    alignas(inotify_event) char buffer[4096];
    std::set<CMIOObjectID> touched, opened;
    for (;;) {
        ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t offset = 0; offset < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            std::lock_guard lock(mutex_);
            auto watch = watches_.find(event->wd);
            if (watch == watches_.end()) continue;
            CMIOObjectID id = watch->second;
            if (event->mask & IN_IGNORED) {
                // The node went away; listing it again watches the new one.
                watches_.erase(watch);
                devices_[id].watch = -1;
                continue;
            }
            touched.insert(id);
            if (event->mask & IN_OPEN) opened.insert(id);
        }
    }
    for (CMIOObjectID id : touched) {
        std::string path;
        bool before;
        {
            std::lock_guard lock(mutex_);
            const Device& device = devices_[id];
            path = nodePath(device.node);
            before = device.running;
        }
        bool running = isHeldOpen(path);
        // An open is reported before the opener's descriptor shows up in
        // /proc; give it a moment.
        for (int attempt = 0; !running && !before && opened.count(id) && attempt < 10; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            running = isHeldOpen(path);
        }
        {
            std::lock_guard lock(mutex_);
            devices_[id].running = running;
        }
        if (running != before) CMIOObjectPropertiesChanged(id, 1, &kRunningAddress);
    }
}
