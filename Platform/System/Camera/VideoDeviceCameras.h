#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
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
// Walking /proc can take long (processes with many descriptors), so it runs
// on a worker thread of its own: one scan at a time, and events during a
// scan ask for one more after it. Results come back to the main loop; the
// state they give is what the queries answer until the next event (a
// device not scanned yet is read at the query).
//
// The roots of /dev, /sys and /proc can be moved (tests use temporary
// folders). Owned by std::shared_ptr; holds its inotify descriptor, a
// source on the main loop and its worker, all given back when it goes (a
// scan under way is stopped and waited for). Made and destroyed on the main
// thread; the queries are thread-safe.
class VideoDeviceCameras : public CMIOBackend, public std::enable_shared_from_this<VideoDeviceCameras> {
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

    // Called on the worker as each scan begins, from the next scan on
    // (tests hold a scan there). Main thread.
    void setScanHook(std::function<void()> hook) { scanHook_ = std::move(hook); }

    // Listing a device also starts watching its node.
    std::vector<CMIOObjectID> devices() override;
    std::optional<bool> isRunningSomewhere(CMIOObjectID device) override;
    std::optional<std::string> name(CMIOObjectID device) override;

private:
    VideoDeviceCameras(Roots roots, int inotifyFd);
    std::string nodePath(const std::string& node) const { return roots_.dev + "/" + node; }
    std::optional<std::string> nodeOf(CMIOObjectID device);
    // The ones of `paths` that another process holds open.
    std::set<std::string> heldOpen(const std::set<std::string>& paths) const;
    void inotifyReadable();
    // Starts a scan of every watched device, or asks for one more after
    // the scan under way. Without a thread for it (the limit on processes)
    // the scan starts startRetryInterval later.
    void requestScan(std::set<CMIOObjectID> opened = {});
    void scanDone(std::map<CMIOObjectID, bool> running);

    struct Device {
        std::string node;
        int watch = -1;
        bool running = false;
        // `running` holds: scanned, and no open or close reported since.
        bool known = false;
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

    // Main thread only.
    std::thread worker_;
    std::function<void()> scanHook_;
    std::atomic<bool> stopping_{false};
    bool scanning_ = false;
    bool rescan_ = false;
    std::set<CMIOObjectID> openedSinceScan_;
};
