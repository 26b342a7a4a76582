/*
 * Watches HID devices, two IOKit service classes and the default audio output for connections and
 * disconnections, and turns every report into a change queued on the observer. All reports pass
 * through serviceConnectionChanged, which keeps the latest change per device ID in
 * pendingConnectionStates_ and the latest state per reporting service in pendingSources_, then
 * asks delayedAction_ for a batch. The batch folds the per-service states into connectedSources_
 * and connectedDevices_, fires matching triggers unless it is silent, calls the handler and
 * answers waiting queries. Scheduled work and the audio callback hold the observer only weakly, so
 * work arriving after it is gone does nothing.
 */
#include "DeviceConnectionObserver.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "DispatchQueue.h"
#include "Logger.h"
#include "RunLoop.h"

namespace {

// The listener watches the property in global scope, while reads use output scope.
constexpr AudioObjectPropertyAddress kDefaultOutputListenAddress{
    kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
constexpr AudioObjectPropertyAddress kDefaultOutputReadAddress{
    kAudioHardwarePropertyDefaultOutputDevice, kAudioDevicePropertyScopeOutput, kAudioObjectPropertyElementMain};
constexpr AudioObjectPropertyAddress kOutputNameAddress{kAudioObjectPropertyName, kAudioDevicePropertyScopeOutput,
                                                  kAudioObjectPropertyElementMain};

// Yields the text alternative of a property value, or null when the value is absent or of another
// type, so callers can skip devices whose product or serial is not text.
const std::string* textValue(const CFPropertyValue* value) {
    return value ? std::get_if<std::string>(value) : nullptr;
}

// Reports that come without a watched service (the default output).
constexpr std::string_view kUnwatched = "device:";

// The reporting service's key; the serial number stands in for a service
// without entry id.
std::string serviceKey(const std::string& className, std::uint64_t entryID, const std::string& deviceID) {
    // Examples: ("", 0, "Speakers") gives "device:Speakers"; ("Foo", 0, "123") gives
    // "Foo:serial:123"; ("Foo", 42, "123") gives "Foo:42".
    if (className.empty()) return std::string(kUnwatched) + deviceID;
    if (entryID == 0) return className + ":serial:" + deviceID;
    return className + ":" + std::to_string(entryID);
}

// Runs `work` with the observer on a later turn of the main queue, if it
// still exists then.
template <typename Work>
void later(const std::weak_ptr<ObserverBase>& weak, double seconds, Work work) {
    // The cast holds because every caller passes the weak_from_this of a DeviceConnectionObserver.
    DispatchQueue::main().asyncAfter(seconds, [weak, work = std::move(work)]() mutable {
        if (auto self = weak.lock()) work(static_cast<DeviceConnectionObserver&>(*self));
    });
}

}  // namespace

// USBWatcher

USBWatcher::USBWatcher(std::string wacherType) : wacherType_(std::move(wacherType)) {}

// Stopping destroys the notification port, whose callbacks carry this watcher as refcon.
USBWatcher::~USBWatcher() {
    stop();
}

void USBWatcher::iteratorCallback(void* refcon, io_iterator_t iterator) {
    // refcon is the watcher that start registered.
    static_cast<USBWatcher*>(refcon)->handleIterator(iterator);
}

void USBWatcher::start() {
    // A second start while running returns here, so no second port or iterators are created.
    if (notificationPort_) return;
    notificationPort_ = IONotificationPortCreate(kIOMainPortDefault);
    CFMutableDictionaryRef matching = IOServiceMatching(wacherType_.c_str());
    IOServiceAddMatchingNotification(notificationPort_, kIOFirstMatchNotification, matching,
                                     &USBWatcher::iteratorCallback, this, &addedIterator_);
    // Reading the iterators reports what is there and arms them.
    handleIterator(addedIterator_);
    IOServiceAddMatchingNotification(notificationPort_, kIOTerminatedNotification, matching,
                                     &USBWatcher::iteratorCallback, this, &removedIterator_);
    handleIterator(removedIterator_);
    // The run-loop source goes on last, on the main loop in common modes: the initial drains above
    // run synchronously inside start, and later notifications arrive on the main thread.
    CFRunLoopAddSource(CFRunLoopGetMain(), IONotificationPortGetRunLoopSource(notificationPort_),
                       kCFRunLoopCommonModes);
}

void USBWatcher::stop() {
    if (!notificationPort_) return;
    IOObjectRelease(addedIterator_);
    IOObjectRelease(removedIterator_);
    // Nulling both makes handleIterator ignore any iterator after a stop, and lets the next start
    // begin afresh.
    addedIterator_ = removedIterator_ = IO_OBJECT_NULL;
    IONotificationPortDestroy(notificationPort_);
    notificationPort_ = nullptr;
}

void USBWatcher::handleIterator(io_iterator_t iterator) {
    // Only the two current iterators are read; anything else, including calls after stop, is
    // ignored.
    if (iterator == IO_OBJECT_NULL || (iterator != addedIterator_ && iterator != removedIterator_)) return;
    // The direction comes from which iterator fired: the first-match iterator means connected, the
    // terminated one disconnected.
    bool connected = iterator == addedIterator_;
    // Each service is released after handling; the loop ends when the iterator yields no more.
    while (io_service_t service = IOIteratorNext(iterator)) {
        handleService(service, connected);
        IOObjectRelease(service);
    }
}

void USBWatcher::handleService(io_service_t service, bool connected) {
    CFDictionary properties;
    if (IORegistryEntryCreateCFProperties(service, &properties, kCFAllocatorDefault, 0) != KERN_SUCCESS) return;
    auto product = properties.find(kUSBProductString);
    auto serial = properties.find(kUSBSerialNumberString);
    // Services lacking either the product or the serial string are not reported.
    if (product == properties.end() || serial == properties.end()) return;
    const std::string* name = std::get_if<std::string>(&product->second);
    const std::string* id = std::get_if<std::string>(&serial->second);
    std::uint64_t entryID = 0;
    // entryID stays 0 when the lookup fails, and serviceKey then keys the service by serial
    // instead.
    IORegistryEntryGetRegistryEntryID(service, &entryID);
    // Nothing is reported while no callback is set, or when either value is not text.
    if (name && id && changeCallback) changeCallback(*name, *id, connected, entryID);
}

// DeviceConnectionObserver

DeviceConnectionObserver::DeviceConnectionObserver() = default;

DeviceConnectionObserver::~DeviceConnectionObserver() {
    connectedDevicesChangedHandler_ = nullptr;
    // The listener first: once removed, the audio thread no longer holds
    // this object.
    removeAudioListener();
    // The qualified call makes explicit that this class's version runs; a virtual call in a
    // destructor would resolve here anyway.
    DeviceConnectionObserver::stopMonitoring();
    headphoneListenerInitialized_ = false;
    // Cancels a batch still due, which would otherwise find the weak reference expired.
    delayedAction_.cancel();
}

void DeviceConnectionObserver::scheduleUpdate() {
    // Runs startDelay (0.2 s) later; without triggers it stops monitoring and clears the headphone
    // flag so the next start reinstalls the listener and checks the output again.
    later(weak_from_this(), startDelay, [](DeviceConnectionObserver& self) {
        if (self.triggers().empty()) {
            self.stopMonitoring();
            self.headphoneListenerInitialized_ = false;
        } else {
            // startIfNeeded adds its own startDelay, so a start takes effect about 0.4 s after
            // scheduleUpdate.
            self.startIfNeeded();
        }
    });
}

void DeviceConnectionObserver::startIfNeeded() {
    later(weak_from_this(), startDelay, [](DeviceConnectionObserver& self) {
        // A live HID manager means monitoring already runs; starting again would register a second
        // manager.
        if (self.ioHIDManager_) return;
        self.startMonitoring();
        self.startAudioListener();
        // A batch follows every start, also when nothing was there to
        // report: otherwise the first device plugged in later would fall
        // into the silent first batch, and a waiting form would never hear.
        self.scheduleBatch();
    });
}

void DeviceConnectionObserver::scheduleBatch() {
    // Every report calls this; per the gather mode, reports at 0, 0.3 and 0.5 s all land in one
    // batch at 0.8 s.
    std::weak_ptr<ObserverBase> weak = weak_from_this();
    delayedAction_.perform([weak] {
        if (auto self = weak.lock()) static_cast<DeviceConnectionObserver&>(*self).updateDeviceConnectionChanges();
    });
}

void DeviceConnectionObserver::startMonitoring() {
    // Nobody watched while monitoring was stopped: a service that is not
    // reported again by the start's batch has gone meanwhile.
    for (const auto& [source, connection] : connectedSources_) {
        // Default-output entries (keys beginning "device:") are skipped, since the audio check
        // reports those itself. Other known services are marked removed unless a report in the
        // start's batch overwrites the entry; try_emplace leaves an entry already queued
        // untouched.
        if (source.rfind(kUnwatched, 0) != 0) pendingSources_.try_emplace(source, std::nullopt);
    }
    // Until the batch clears this, isDeviceConnected queues questions instead of answering from
    // stale devices.
    startBatchPending_ = true;
    ioHIDManager_ = IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone);
    // A null matching dictionary matches every HID device.
    IOHIDManagerSetDeviceMatching(ioHIDManager_, nullptr);
    // The raw pointer is the context; stopMonitoring, also run by the destructor, resets the
    // manager before this object goes.
    IOHIDManagerRegisterDeviceMatchingCallback(ioHIDManager_, &DeviceConnectionObserver::hidDeviceMatched, this);
    IOHIDManagerRegisterDeviceRemovalCallback(ioHIDManager_, &DeviceConnectionObserver::hidDeviceRemoved, this);
    // Scheduled on the current run loop; stopMonitoring unschedules from the current loop, so both
    // must run on the same thread.
    IOHIDManagerScheduleWithRunLoop(ioHIDManager_, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    IOHIDManagerOpen(ioHIDManager_, kIOHIDOptionsTypeNone);

    std::weak_ptr<ObserverBase> weak = weak_from_this();
    // Builds one report callback per watched class, capturing its class name for the service key.
    auto forward = [weak](const std::string& className) {
        return [weak, className](const std::string& deviceName, const std::string& deviceID, bool connected,
                                 std::uint64_t entryID) {
            auto self = weak.lock();
            if (!self) return;
            static_cast<DeviceConnectionObserver&>(*self).serviceConnectionChanged(
                serviceKey(className, entryID, deviceID), deviceName, deviceID, connected);
        };
    };
    // The callback is set before start because start reports present services synchronously.
    usbWatcher1_.changeCallback = forward(usbWatcher1_.wacherType());
    usbWatcher1_.start();
    usbWatcher2_.changeCallback = forward(usbWatcher2_.wacherType());
    usbWatcher2_.start();
}

void DeviceConnectionObserver::stopMonitoring() {
    if (ioHIDManager_) {
        IOHIDManagerUnscheduleFromRunLoop(ioHIDManager_, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
        ioHIDManager_.reset();
    }
    // A stopped watcher returns at once, so both calls are harmless when monitoring never started.
    usbWatcher1_.stop();
    usbWatcher2_.stop();
}

void DeviceConnectionObserver::hidDeviceMatched(void* context, kern_return_t, void*, IOHIDDeviceRef device) {
    hidDeviceChanged(context, device, true);
}

void DeviceConnectionObserver::hidDeviceRemoved(void* context, kern_return_t, void*, IOHIDDeviceRef device) {
    hidDeviceChanged(context, device, false);
}

void DeviceConnectionObserver::hidDeviceChanged(void* context, IOHIDDeviceRef device, bool connected) {
    const std::string* product = textValue(IOHIDDeviceGetProperty(device, kIOHIDProductKey));
    const std::string* serial = textValue(IOHIDDeviceGetProperty(device, kIOHIDSerialNumberKey));
    // HID devices need both a text product and a text serial; the serial becomes the device ID.
    if (!product || !serial) return;
    const auto* uniqueID = IOHIDDeviceGetProperty(device, kIOHIDUniqueIDKey);
    // A unique ID that is not a 64-bit integer counts as 0, so serviceKey falls back to the
    // serial.
    const std::int64_t* entryID = uniqueID ? std::get_if<std::int64_t>(uniqueID) : nullptr;
    static_cast<DeviceConnectionObserver*>(context)->serviceConnectionChanged(
        serviceKey(kIOHIDDeviceClass, entryID ? std::uint64_t(*entryID) : 0, *serial), *product, *serial, connected);
}

void DeviceConnectionObserver::startAudioListener() {
    // Set once a listener is installed; scheduleUpdate and answerQueries clear it to force a
    // reinstall and a fresh check.
    if (headphoneListenerInitialized_) return;
    UInt32 size = 0;
    // Probes that the property is readable; on failure no flag is set and a later call tries
    // again.
    if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &kDefaultOutputListenAddress, 0, nullptr, &size) !=
        kAudioHardwareNoError) {
        return;
    }
    // One listener at a time: a reset installs it afresh.
    removeAudioListener();
    if (AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDefaultOutputListenAddress,
                                       &DeviceConnectionObserver::defaultOutputChanged,
                                       this) != kAudioHardwareNoError) {
        return;
    }
    audioListenerInstalled_ = true;
    headphoneListenerInitialized_ = true;
    // Reports the current output at once instead of waiting for the first change.
    checkDefaultOutputDevice();
}

void DeviceConnectionObserver::removeAudioListener() {
    // The flag prevents removing a listener that was never added or was already removed.
    if (!audioListenerInstalled_) return;
    AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &kDefaultOutputListenAddress,
                                      &DeviceConnectionObserver::defaultOutputChanged, this);
    audioListenerInstalled_ = false;
}

OSStatus DeviceConnectionObserver::defaultOutputChanged(AudioObjectID, UInt32, const AudioObjectPropertyAddress*,
                                                        void* clientData) {
    // The audio system's thread: only a weak reference crosses to the main
    // queue, where the check runs.
    std::weak_ptr<ObserverBase> weak = static_cast<DeviceConnectionObserver*>(clientData)->weak_from_this();
    DispatchQueue::main().async([weak] {
        if (auto self = weak.lock()) static_cast<DeviceConnectionObserver&>(*self).checkDefaultOutputDevice();
    });
    // Always reports success; the check itself runs later on the main queue.
    return kAudioHardwareNoError;
}

void DeviceConnectionObserver::checkDefaultOutputDevice() {
    UInt32 size = 0;
    // If this size query fails, size stays 0 and the list below is empty.
    AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &kDefaultOutputReadAddress, 0, nullptr, &size);
    std::vector<AudioObjectID> devices(size / sizeof(AudioObjectID));
    UInt32 used = UInt32(devices.size() * sizeof(AudioObjectID));
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &kDefaultOutputReadAddress, 0, nullptr, &used,
                                   devices.data()) != kAudioHardwareNoError) {
        return;
    }
    // Keeps only the IDs the read actually filled.
    devices.resize(used / sizeof(AudioObjectID));

    std::optional<std::string> name;
    // Each device whose name can be read overwrites name, so the last readable one wins.
    for (AudioObjectID device : devices) {
        if (!AudioObjectHasProperty(device, &kOutputNameAddress)) continue;
        UInt32 nameSize = 0;
        if (AudioObjectGetPropertyDataSize(device, &kOutputNameAddress, 0, nullptr, &nameSize) != kAudioHardwareNoError) {
            continue;
        }
        std::string bytes(nameSize, '\0');
        if (AudioObjectGetPropertyData(device, &kOutputNameAddress, 0, nullptr, &nameSize, bytes.data()) !=
            kAudioHardwareNoError) {
            continue;
        }
        // Trims the buffer to the size the read reported.
        bytes.resize(nameSize);
        name = std::move(bytes);
    }

    // The previous output is reported disconnected before the current one connects. With previous
    // "A" and current "B", the batch gets A disconnected and B connected; with both "A", the
    // connect replaces the disconnect, since changes are kept per device ID.
    if (previousConnectedHeadphones_) {
        deviceConnectionChanged(previousConnectedHeadphones_->deviceName, previousConnectedHeadphones_->deviceID,
                                false);
    }
    std::string current = name.value_or("");
    deviceConnectionChanged(current, current, true);
    // The name serves as both ID and name, so triggers for the output match on its name.
    previousConnectedHeadphones_ = DeviceConnection{.deviceID = current, .deviceName = current, .onConnected = true};
}

void DeviceConnectionObserver::deviceConnectionChanged(const std::string& deviceName, const std::string& deviceID,
                                                       bool connected) {
    serviceConnectionChanged(serviceKey("", 0, deviceID), deviceName, deviceID, connected);
}

void DeviceConnectionObserver::serviceConnectionChanged(const std::string& source, const std::string& deviceName,
                                                        const std::string& deviceID, bool connected) {
    // IDs made only of '0' characters, such as "000", are logged and dropped before anything is
    // queued.
    if (deviceID.find_first_not_of('0') == std::string::npos) {
        CADENSOR_LOG("initializing, ignoring: " + deviceName + " " + deviceID, false);
        return;
    }
    DeviceConnection change{.deviceID = deviceID, .deviceName = deviceName, .onConnected = connected};
    // Keeps one change per device ID, the latest: a connect then disconnect of serial "X" in one
    // batch leaves only the disconnect, so X's connect triggers do not fire.
    std::erase_if(pendingConnectionStates_, [&](const DeviceConnection& c) { return c.deviceID == deviceID; });
    pendingConnectionStates_.insert(change);
    // A disconnect stores nullopt, which applySources turns into removal of that service's entry.
    pendingSources_[source] = connected ? std::optional(change) : std::nullopt;
    scheduleBatch();
}

void DeviceConnectionObserver::updateDeviceConnectionChanges() {
    bool silent = ignoreFirstTriggerEvent_ || silentBatch_;
    // The queue is emptied before firing, so reports that arrive while triggers run go to the next
    // batch.
    DeviceSet changes = std::move(pendingConnectionStates_);
    pendingConnectionStates_.clear();
    // Sources are applied before firing, so triggers, the handler and the queries all see the
    // updated devices.
    applySources();
    for (const auto& change : changes) apply(change, silent);
    ignoreFirstTriggerEvent_ = false;
    silentBatch_ = false;
    // The start's batch has come; isDeviceConnected may answer directly from now on.
    startBatchPending_ = false;
    if (connectedDevicesChangedHandler_) connectedDevicesChangedHandler_();
    answerQueries();
}

void DeviceConnectionObserver::applySources() {
    auto sources = std::move(pendingSources_);
    pendingSources_.clear();
    for (auto& [source, connection] : sources) {
        if (connection) {
            connectedSources_[source] = std::move(*connection);
        } else {
            connectedSources_.erase(source);
        }
    }
    connectedDevices_.clear();
    // A device reported by two services gets two entries if the reports differ, for instance in
    // name; removing one service leaves the other's entry.
    for (const auto& [source, connection] : connectedSources_) connectedDevices_.insert(connection);
}

void DeviceConnectionObserver::apply(const DeviceConnection& change, bool silent) {
    // A silent batch neither logs nor fires, but its sources were already applied.
    if (silent) return;
    Logger::log(change.deviceName + " " + change.deviceID + ", " + (change.onConnected ? "true" : "false"), __FILE__,
                "updateDeviceConnectionChanges()", __LINE__, true);
    // A copy, since firing a trigger may replace the list.
    std::vector<ShortcutData> list = triggers();
    for (const auto& trigger : list) {
        const auto* device = trigger.type.as<DeviceConnection>();
        if (!device) continue;
        // Matches on device ID and direction only; the name plays no part.
        if (device->deviceID == change.deviceID && device->onConnected == change.onConnected) fire(trigger);
    }
}

bool DeviceConnectionObserver::hasDeviceNamed(const std::string& deviceName) const {
    // Only applied devices count; changes still pending in a batch are not seen.
    std::string wanted = lowercasedText(deviceName);
    return std::any_of(connectedDevices_.begin(), connectedDevices_.end(),
                       [&](const DeviceConnection& device) { return lowercasedText(device.deviceName) == wanted; });
}

void DeviceConnectionObserver::isDeviceConnected(std::string deviceName, std::function<void(bool)> completion) {
    if (!completion) return;
    std::weak_ptr<ObserverBase> weak = weak_from_this();
    // Off the main thread, the whole question is re-asked on the main queue, where the device
    // state lives.
    if (!RunLoop::isMainThread()) {
        DispatchQueue::main().async([weak, deviceName = std::move(deviceName), completion]() mutable {
            if (auto self = weak.lock()) {
                static_cast<DeviceConnectionObserver&>(*self).isDeviceConnected(std::move(deviceName), completion);
            }
        });
        return;
    }
    // Monitoring runs and its start's batch has come: the current devices answer at once.
    if (ioHIDManager_ && !startBatchPending_) {
        completion(hasDeviceNamed(deviceName));
        return;
    }
    // A start's batch is on its way (this question's or an earlier one's):
    // until it comes the devices are not known.
    bool starting = !queries_.empty() || ioHIDManager_;
    queries_.push_back(Query{std::move(deviceName), std::move(completion)});
    if (starting) return;
    // Everything the start reports was there before the question: the
    // batch it makes fires nothing.
    silentBatch_ = true;
    startedForQueries_ = true;
    startMonitoring();
    startAudioListener();
    // The start has reported what is there (the watchers and the output at
    // once, the HID manager in work it has posted before this): the batch
    // need not wait for a quiet 0.8 s, which only later changes need. It
    // comes also when nothing reported, so the question is answered.
    DispatchQueue::main().async([weak] {
        auto locked = weak.lock();
        if (!locked) return;
        auto& self = static_cast<DeviceConnectionObserver&>(*locked);
        // Skips when an earlier batch has already answered the queries or ended the start's wait.
        if (!self.startedForQueries_ || !self.startBatchPending_) return;
        // This batch replaces the delayed one, which otherwise would run again 0.8 s later with
        // nothing queued.
        self.delayedAction_.cancel();
        self.updateDeviceConnectionChanges();
    });
}

void DeviceConnectionObserver::answerQueries() {
    if (queries_.empty()) return;
    std::vector<Query> queries = std::move(queries_);
    queries_.clear();
    // Back to the engine's rule: monitoring only while device triggers
    // exist, unless someone else started it.
    const bool startedHere = std::exchange(startedForQueries_, false);
    if (startedHere && triggers().empty()) {
        // The headphone flag is cleared too, so a later start checks the output afresh.
        stopMonitoring();
        headphoneListenerInitialized_ = false;
    }
    // Answers run after any stop; connectedDevices_ still holds the batch's devices, as stopping
    // does not clear it.
    for (auto& query : queries) query.completion(hasDeviceNamed(query.deviceName));
}
