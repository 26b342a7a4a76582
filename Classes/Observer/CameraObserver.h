#pragma once

#include <map>
#include <vector>

#include "Camera.h"
#include "ObserverBase.h"

// Camera triggers: a camera turns on or off, that is some process starts or
// stops using a video device. Every notification of a device fires the
// triggers of the device's state then; cameraName and cameraID are not
// compared.
//
// Owned by std::shared_ptr; its listeners hold it weakly and are removed
// when it goes. Main thread; isAnyCameraRunning() serves any thread.
class CameraObserver : public ObserverBase {
public:
    // Reads of a device list that keeps changing size while read.
    static constexpr int deviceListAttempts = 3;

    CameraObserver() = default;
    ~CameraObserver() override;

    // Stores the list; on a change to a non-empty list watches the cameras
    // not watched yet. Listeners stay when the list becomes empty.
    void setTriggers(std::vector<ShortcutData> triggers) override;
    // Installs a listener on every camera that has none yet.
    virtual void startListening();
    // A notification of `cameraID`: fires the triggers of its state.
    virtual void callTriggers(CMIOObjectID cameraID);

    // The video devices now; empty when the list cannot be read.
    static std::vector<CMIOObjectID> cameraDeviceIDs();
    // Whether some video device is in use. Installs nothing.
    static bool isAnyCameraRunning();

    // The devices watched so far.
    std::vector<CMIOObjectID> watchedDevices() const;

private:
    static bool isRunning(CMIOObjectID device);
    static std::string deviceName(CMIOObjectID device);

    std::map<CMIOObjectID, CMIOObjectPropertyListenerBlock> listenerBlocks_;
    std::map<CMIOObjectID, CMIOObjectPropertyAddress> listenerOPAs_;
};
