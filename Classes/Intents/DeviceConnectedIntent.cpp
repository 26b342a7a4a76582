/*
 * Builds the device question with the engine's observer and hands it the name; the observer's
 * answer goes straight to the completion.
 */
#include "DeviceConnectedIntent.h"

#include "DeviceConnectionObserver.h"
#include "StringExtensions.h"
#include "World.h"

DeviceConnectedIntent::DeviceConnectedIntent()
    : deviceConnectionObserver(World::shared().shortcutDaemon()->deviceConnectionObserver) {}

void DeviceConnectedIntent::perform(IntentCompletion<bool> completion) const {
    if (!completion) return;
    if (!deviceName) {
        completion(NeedsValueError{localized(deviceNameDialog)});
        return;
    }
    // With no observer nothing can be found, so the answer is false rather than an error.
    if (!deviceConnectionObserver) {
        completion(false);
        return;
    }
    deviceConnectionObserver->isDeviceConnected(
        *deviceName, [completion = std::move(completion)](bool connected) { completion(connected); });
}
