#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "DBus.h"
#include "Date.h"
#include "IntentError.h"
#include "IntentsInterface.h"
#include "RunLoop.h"

class ShortcutDaemon;

// The actions and the focus filter on the session bus, as methods of the
// interface "org.cadensor.Cadensor.Intents" on the application's object, so
// callers reach them under the application's well-known name:
//   WebcamActive() -> b, DeviceConnected(s) -> b, DarkModeEnabled() -> b,
//   AppRunning(s) -> b, SunTime(s mode) -> s (ISO 8601 with the offset),
//   FocusTriggers() -> a(ss), FocusTriggerEntities(as) -> a(ss) (id, title),
//   RunFocusFilter(s id, "" for none).
// Each call is checked, then the bus is asked which unix user sent it (once
// per caller connection): only our own user's calls are performed, anyone
// else's are refused with AccessDenied. A call hands its action the work on the main loop and is
// answered when the action answers, or answerLimit after it came (the wait
// for the user included) with an error: the loop never waits for the bus or
// an action. A needs-value error is NeedsValue with the dialog (a
// name method called without its argument), an action's error is Intent
// with its text. Names and ids longer than maximumArgumentBytes, and more
// than maximumIds ids, are refused before they are copied.
//
// Owned through std::shared_ptr; the actions' completions, the questions
// about users and the limits hold it weakly. Main thread. Dropping it
// unexports the interface and answers the calls still waiting, for their
// caller's user or for their action.
class IntentsService : public std::enable_shared_from_this<IntentsService> {
public:
    static constexpr const char* interfaceName = IntentsInterface::name;
    static constexpr const char* needsValueErrorName = IntentsInterface::needsValueError;
    static constexpr const char* intentErrorName = IntentsInterface::intentError;
    static constexpr std::size_t maximumArgumentBytes = 4096;
    // More focus triggers than anyone keeps.
    static constexpr std::size_t maximumIds = 4096;
    // Above the sun action's own wait for a location.
    static constexpr double answerLimit = 20;
    static constexpr const char* noAnswerText = "Error. No answer in time.";
    static constexpr const char* otherUserText = "only the user running the application can use its actions";

    // Exports the interface on `bus` at `objectPath`, serving the actions
    // with `engine`'s observers and model. Null, with the reason in
    // `error`, when there is no bus or engine or the export fails.
    static std::shared_ptr<IntentsService> publish(std::shared_ptr<dbus::Bus> bus,
                                                   std::shared_ptr<ShortcutDaemon> engine,
                                                   const std::string& objectPath, std::string* error = nullptr);
    ~IntentsService();
    IntentsService(const IntentsService&) = delete;
    IntentsService& operator=(const IntentsService&) = delete;

    // "2026-01-05T08:21:07+01:00" in the current time zone.
    static std::string iso8601(Date date);

private:
    // Appends the answer's values to the reply; false when it cannot.
    using Append = dbus::Bus::AppendArguments;
    // Starts the work of an admitted call, answered through its id.
    using Perform = std::function<void(IntentsService& service, std::uint64_t id)>;
    struct Waiting {
        dbus::Message call;
        RunLoop::TimerID limit = 0;
        Perform perform;
        // What must live until the answer (the sun action's resolver).
        std::shared_ptr<void> action;
    };

    IntentsService(std::shared_ptr<dbus::Bus> bus, std::shared_ptr<ShortcutDaemon> engine);
    static const sd_bus_vtable* vtable();
    static IntentsService* self(void* userdata, sd_bus_error* error, int& result);

    // Registers the call, its limit running from now, and asks for the
    // caller's user; `perform` runs once that is ours. The answer goes out
    // through answer() or the completion made for the call's id.
    void admit(sd_bus_message* call, Perform perform);
    void userAnswered(std::uint64_t id, std::optional<std::uint32_t> user, const std::string& failure);
    // Keeps `action` until the call is answered.
    void keep(std::uint64_t id, std::shared_ptr<void> action);
    template <typename Value>
    IntentCompletion<Value> completion(std::uint64_t id, std::function<bool(sd_bus_message*, const Value&)> append);
    void answer(std::uint64_t id, const char* errorName, const std::string& text, const Append& append);
    void reply(const dbus::Message& call, const char* errorName, const std::string& text, const Append& append);

    void performDeviceConnected(std::uint64_t id, std::optional<std::string> name);
    void performAppRunning(std::uint64_t id, std::optional<std::string> name);
    void performSunTime(std::uint64_t id, std::optional<std::string> mode);
    void performFocusFilter(std::uint64_t id, const std::string& triggerID);

    // Admits the call for `perform`; the method handlers' common end.
    static int admitted(sd_bus_message* m, void* userdata, sd_bus_error* error, Perform perform);
    // Reads the call's one text (`what` names it in errors), refuses one
    // that is too long, and admits the call for `perform` with it.
    static int withText(sd_bus_message* m, void* userdata, sd_bus_error* error, const char* what,
                        std::function<void(IntentsService&, std::uint64_t id, const std::string&)> perform);
    static int webcamActive(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int deviceConnected(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int darkModeEnabled(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int appRunning(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int sunTime(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int focusTriggers(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int focusTriggerEntities(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int runFocusFilter(sd_bus_message* m, void* userdata, sd_bus_error* error);
    // Calls of the name methods without their argument, which the vtable
    // would refuse before the action could ask for the value.
    static int withoutArgument(sd_bus_message* m, void* userdata, sd_bus_error* error);

    std::shared_ptr<dbus::Bus> bus_;
    std::shared_ptr<ShortcutDaemon> engine_;
    sd_bus_slot* slot_ = nullptr;
    sd_bus_slot* missingSlot_ = nullptr;
    std::uint64_t nextCall_ = 1;
    std::map<std::uint64_t, Waiting> waiting_;
};
