#pragma once

#include <memory>
#include <optional>
#include <string>

#include "IntentError.h"

class DeviceConnectionObserver;

// "Device Connected?": whether a device of the given name (compared
// lower-cased, whole names only) is connected. It asks the engine's device
// observer, which answers from its devices while it monitors and otherwise
// monitors for one silent batch: the engine's monitoring stays as it was,
// no trigger fires, and overlapping questions are all answered from the
// same batch.
//
// A value holding the observer; perform() on the main thread, the answer
// on the main loop.
class DeviceConnectedIntent {
public:
    static constexpr const char* title = "Device Connected?";
    static constexpr const char* deviceNameTitle = "Device Name";
    static constexpr const char* deviceNameDialog = "Device name please?";

    // With the engine's observer.
    DeviceConnectedIntent();
    explicit DeviceConnectedIntent(std::shared_ptr<DeviceConnectionObserver> observer)
        : deviceConnectionObserver(std::move(observer)) {}

    std::optional<std::string> deviceName;
    std::shared_ptr<DeviceConnectionObserver> deviceConnectionObserver;

    void perform(IntentCompletion<bool> completion) const;
};
