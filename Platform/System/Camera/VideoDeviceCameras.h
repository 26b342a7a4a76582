#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Camera.h"
#include "RunLoop.h"

// Cameras from video4linux: every /dev/video<N> node is a device (a node
// whose sysfs "index" is not 0, such as a camera's metadata node, is left
// out), named by its sysfs "name". A device runs while any other process
// holds the node open (its /proc/<pid>/fd entries); the state is read again
// whenever inotify reports that the node was opened or closed, and a change
// is announced as the running-state property. Only processes whose /proc
// entries this user may read are seen.
//
// The roots of /dev, /sys and /proc can be moved (tests use temporary
// folders). Owned by std::shared_ptr; holds its inotify descriptor and a
// source on the main loop, both given back when it goes. Made and destroyed
// on the main thread; the queries are thread-safe.
class VideoDeviceCameras : public CMIOBackend {
public:
    struct Roots {
        std::string dev = "/dev";
        std::string sys = "/sys";
        std::string proc = "/proc";
    };

    // Absent, with the reason in `error`, when the /dev folder cannot be
    // read or inotify is not available.
    static std::shared_ptr<VideoDeviceCameras> make(Roots roots, std::string* error = nullptr);
    ~VideoDeviceCameras() override;
    VideoDeviceCameras(const VideoDeviceCameras&) = delete;
    VideoDeviceCameras& operator=(const VideoDeviceCameras&) = delete;

    // Listing a device also starts watching its node.
    std::vector<CMIOObjectID> devices() override;
    std::optional<bool> isRunningSomewhere(CMIOObjectID device) override;
    std::optional<std::string> name(CMIOObjectID device) override;

private:
    VideoDeviceCameras(Roots roots, int inotifyFd);
    std::string nodePath(const std::string& node) const { return roots_.dev + "/" + node; }
    std::optional<std::string> nodeOf(CMIOObjectID device);
    bool isHeldOpen(const std::string& path) const;
    void inotifyReadable();

    struct Device {
        std::string node;
        int watch = -1;
        bool running = false;
    };

    Roots roots_;
    int inotifyFd_;
    RunLoop* loop_ = nullptr;
    RunLoop::SourceID source_ = 0;

    std::mutex mutex_;
    CMIOObjectID nextID_ = 2;
    std::map<std::string, CMIOObjectID> ids_;  // node name -> id, kept for good
    std::map<CMIOObjectID, Device> devices_;
    std::map<int, CMIOObjectID> watches_;
};
