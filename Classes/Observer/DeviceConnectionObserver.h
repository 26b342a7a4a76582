#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Audio.h"
#include "DelayedAction.h"
#include "Devices.h"
#include "ObserverBase.h"

// Reports the arrival and removal of the services of one class (USB devices
// or serial ports) through matching notifications, each as (product name,
// serial number, connected, registry entry id). Services without both texts
// are not reported.
//
// Owned by its observer; its notification port refers to it without
// retaining it and is destroyed when it stops, at the latest when it goes.
// Main thread.
class USBWatcher {
public:
    using ChangeCallback = std::function<void(const std::string& deviceName, const std::string& deviceID,
                                              bool connected, std::uint64_t entryID)>;

    explicit USBWatcher(std::string wacherType);
    ~USBWatcher();
    USBWatcher(const USBWatcher&) = delete;
    USBWatcher& operator=(const USBWatcher&) = delete;

    // Starts watching when stopped; reports every present service of the
    // class as connected before it returns.
    void start();
    void stop();
    bool isRunning() const { return notificationPort_ != nullptr; }

    // The notification callback's work: reads the iterator to its end.
    void handleIterator(io_iterator_t iterator);
    void handleService(io_service_t service, bool connected);

    // Where reports go; set by the owner before each start.
    ChangeCallback changeCallback;
    const std::string& wacherType() const { return wacherType_; }

private:
    static void iteratorCallback(void* refcon, io_iterator_t iterator);

    IONotificationPortRef notificationPort_ = nullptr;
    io_iterator_t addedIterator_ = IO_OBJECT_NULL;
    io_iterator_t removedIterator_ = IO_OBJECT_NULL;
    std::string wacherType_;
};

// Device triggers: a HID device, a USB device, a serial port or the default
// audio output connects or disconnects. Reports from all sources are
// collected and applied in batches, 0.8 s after the first report of each: a
// device that keeps reporting holds no other change longer. The first batch
// after construction only learns what is there and fires nothing. A change
// of the default output counts as the old output disconnecting and the new
// one connecting. Triggers fire once per serial number and batch; the
// connected devices are kept per reporting service (its registry entry),
// since one device may be reported under two names (its USB product and its
// HID name) and its removal must take away both.
// Keeps the base list setter; the engine restarts it when its list changed.
//
// Owned by std::shared_ptr; the HID manager and the USB watchers refer to it
// without retaining it and its scheduled work holds it weakly; its
// destructor stops them and removes the audio listener. Main thread; the
// audio listener, called on the audio system's thread, only hands a check
// to the main queue.
class DeviceConnectionObserver : public ObserverBase {
public:
    using DeviceConnection = ShortcutData::DeviceConnection;
    using DeviceSet = std::unordered_set<DeviceConnection>;

    static constexpr double batchDelay = 0.8;
    static constexpr double startDelay = 0.2;

    DeviceConnectionObserver();
    ~DeviceConnectionObserver() override;

    // The engine's reaction to its list: 0.2 s later, monitoring stops
    // without triggers and starts (if needed) with triggers.
    virtual void scheduleUpdate();
    // Reads the default output and reports it (and the one before it).
    virtual void checkDefaultOutputDevice();
    // Starts monitoring 0.2 s later unless it runs already.
    virtual void startIfNeeded();
    // Installs the default-output listener unless installed since the last
    // reset, and checks the default output once.
    virtual void startAudioListener();
    // Starts the HID manager and both USB watchers.
    virtual void startMonitoring();
    // Stops the HID manager and both USB watchers; the audio listener stays.
    virtual void stopMonitoring();
    // The one entry for reports of all sources.
    virtual void deviceConnectionChanged(const std::string& deviceName, const std::string& deviceID, bool connected);
    // A report of the service `source` names (its class and registry entry
    // id): its removal takes away exactly what its arrival added.
    void serviceConnectionChanged(const std::string& source, const std::string& deviceName, const std::string& deviceID,
                                  bool connected);
    // The batch: applies the queued changes.
    void updateDeviceConnectionChanges();

    // Answers whether a device of that name (compared lower-cased) is
    // connected: from the current devices while monitoring runs and its
    // start's batch has come; after that batch while it is on its way;
    // otherwise monitoring starts, its first batch is silent (no device
    // already there fires or is logged) and comes as soon as the start has
    // reported, without the quiet 0.8 s; the answer follows that batch and
    // monitoring stops again unless device triggers want it. A start forgets
    // the watched devices it does not find again. `completion` runs on the
    // main thread. Any thread.
    void isDeviceConnected(std::string deviceName, std::function<void(bool connected)> completion);

    bool isMonitoring() const { return ioHIDManager_ != nullptr; }
    const DeviceSet& connectedDevices() const { return connectedDevices_; }
    const DeviceSet& pendingConnectionStates() const { return pendingConnectionStates_; }
    // Called after every applied batch.
    void setConnectedDevicesChangedHandler(std::function<void()> handler) {
        connectedDevicesChangedHandler_ = std::move(handler);
    }
    const std::function<void()>& connectedDevicesChangedHandler() const { return connectedDevicesChangedHandler_; }
    bool headphoneListenerInitialized() const { return headphoneListenerInitialized_; }
    void setHeadphoneListenerInitialized(bool initialized) { headphoneListenerInitialized_ = initialized; }

private:
    struct Query {
        std::string deviceName;
        std::function<void(bool)> completion;
    };

    static void hidDeviceMatched(void* context, kern_return_t result, void* sender, IOHIDDeviceRef device);
    static void hidDeviceRemoved(void* context, kern_return_t result, void* sender, IOHIDDeviceRef device);
    static void hidDeviceChanged(void* context, IOHIDDeviceRef device, bool connected);
    static OSStatus defaultOutputChanged(AudioObjectID objectID, UInt32 numberAddresses,
                                         const AudioObjectPropertyAddress* addresses, void* clientData);
    // Asks for the batch: 0.8 s from now unless one is due sooner.
    void scheduleBatch();
    void removeAudioListener();
    bool hasDeviceNamed(const std::string& deviceName) const;
    void apply(const DeviceConnection& change, bool silent);
    void applySources();
    void answerQueries();

    DelayedAction delayedAction_{batchDelay, DelayedAction::Mode::gather};
    IOHIDManagerRef ioHIDManager_;
    USBWatcher usbWatcher1_{kIOSerialBSDClientClass};
    USBWatcher usbWatcher2_{kIOUSBDeviceClass};
    DeviceSet pendingConnectionStates_;
    // Per reporting service: what it reports now; absent once removed.
    std::map<std::string, std::optional<DeviceConnection>> pendingSources_;
    std::map<std::string, DeviceConnection> connectedSources_;
    // The devices of connectedSources_.
    DeviceSet connectedDevices_;
    bool ignoreFirstTriggerEvent_ = true;
    bool headphoneListenerInitialized_ = false;
    std::optional<DeviceConnection> previousConnectedHeadphones_;
    std::function<void()> connectedDevicesChangedHandler_;

    bool audioListenerInstalled_ = false;
    // The next batch is the one a query's start asked for: it fires nothing.
    bool silentBatch_ = false;
    // Monitoring started and its first batch has not come yet.
    bool startBatchPending_ = false;
    // The questions started the monitoring, and stop it after their answer.
    bool startedForQueries_ = false;
    std::vector<Query> queries_;
};
