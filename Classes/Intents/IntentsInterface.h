#pragma once

// The names of the actions' interface on the session bus, shared by the
// application's service and the `cadensor query` client.
struct IntentsInterface {
    static constexpr const char* name = "org.cadensor.Cadensor.Intents";
    // A name method called without its argument: the text asks for it.
    static constexpr const char* needsValueError = "org.cadensor.Cadensor.Error.NeedsValue";
    // The action's own error, with its text.
    static constexpr const char* intentError = "org.cadensor.Cadensor.Error.Intent";

    static constexpr const char* webcamActive = "WebcamActive";
    static constexpr const char* deviceConnected = "DeviceConnected";
    static constexpr const char* darkModeEnabled = "DarkModeEnabled";
    static constexpr const char* appRunning = "AppRunning";
    static constexpr const char* sunTime = "SunTime";
    static constexpr const char* focusTriggers = "FocusTriggers";
    static constexpr const char* focusTriggerEntities = "FocusTriggerEntities";
    static constexpr const char* runFocusFilter = "RunFocusFilter";
};
