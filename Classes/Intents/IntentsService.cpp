/*
 * Serves the actions on the session bus. Each method handler reads and bounds its arguments, then
 * admit() files the call under a fresh id with a time limit and asks the bus for the caller's
 * user. userAnswered() runs the call's work only for this process's effective user, and the work
 * answers through answer() directly or through a completion made for the id. Every answer goes
 * through waiting_, so whichever of the limit, the action or a refusal comes first removes the
 * entry and the later ones find nothing. Name methods called with no argument reach
 * withoutArgument(), a fallback object on the same path.
 */
#include "IntentsService.h"

#include <unistd.h>

#include <cstring>
#include <utility>
#include <variant>
#include <vector>

#include "AppRunningIntent.h"
#include "CadensorFocusFilterIntent.h"
#include "DarkModeIntent.h"
#include "DateFormatter.h"
#include "DeviceConnectedIntent.h"
#include "NSLog.h"
#include "ShortcutDaemon.h"
#include "StringExtensions.h"
#include "SunSetRiseIntent.h"
#include "TriggerAppEntityQuery.h"
#include "WebcamIntent.h"

namespace {

// sd-bus takes a "b" argument as an int, so the bool is widened; false when the append fails.
bool appendBool(sd_bus_message* reply, const bool& value) {
    return sd_bus_message_append(reply, "b", int(value)) >= 0;
}

// Writes an array of (id, title) structs; an empty list gives an empty array, and the first failed
// append stops with false.
bool appendEntities(sd_bus_message* reply, const std::vector<TriggerAppEntity>& entities) {
    if (sd_bus_message_open_container(reply, 'a', "(ss)") < 0) return false;
    for (const auto& entity : entities) {
        if (sd_bus_message_append(reply, "(ss)", entity.id.c_str(), entity.title.c_str()) < 0) return false;
    }
    return sd_bus_message_close_container(reply) >= 0;
}

// Sets InvalidArgs naming the argument and the byte bound, and returns sd_bus_error_setf's
// negative result so a handler can return it as is.
int refuseLong(sd_bus_error* error, const char* what) {
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "the %s is longer than %zu bytes", what,
                             IntentsService::maximumArgumentBytes);
}

}  // namespace

// Private, so the service is only made by publish() and owned through a shared_ptr, which
// weak_from_this() in admit() and completion() needs.
IntentsService::IntentsService(std::shared_ptr<dbus::Bus> bus, std::shared_ptr<ShortcutDaemon> engine)
    : bus_(std::move(bus)), engine_(std::move(engine)) {}

std::shared_ptr<IntentsService> IntentsService::publish(std::shared_ptr<dbus::Bus> bus,
                                                        std::shared_ptr<ShortcutDaemon> engine,
                                                        const std::string& objectPath, std::string* error) {
    // Stores the reason only when the caller gave a place for it, then yields the null result.
    auto fail = [error](const std::string& text) {
        if (error) *error = text;
        return nullptr;
    };
    if (!bus) return fail("no bus");
    if (!engine) return fail("no engine");
    // Plain new, because make_shared cannot reach the private constructor.
    std::shared_ptr<IntentsService> service(new IntentsService(bus, std::move(engine)));
    // Before the vtable: sd-bus asks an object's own handlers first.
    int r = sd_bus_add_object(bus->native(), &service->missingSlot_, objectPath.c_str(),
                              &IntentsService::withoutArgument, service.get());
    // The vtable is added only if the fallback object was; if either fails, the service is dropped
    // here, and its destructor releases any slot already added.
    if (r >= 0) {
        r = sd_bus_add_object_vtable(bus->native(), &service->slot_, objectPath.c_str(), interfaceName, vtable(),
                                     service.get());
    }
    // sd-bus returns negative errno values, hence strerror(-r).
    if (r < 0) return fail("cannot export " + std::string(interfaceName) + ": " + std::strerror(-r));
    return service;
}

IntentsService::~IntentsService() {
    // Moved out so the replies below work on a map that nothing else changes.
    auto waiting = std::move(waiting_);
    // A moved-from map is left in an unspecified state, so it is cleared to be surely empty.
    waiting_.clear();
    for (auto& [id, call] : waiting) {
        // Each waiting call, whether it still waits for its user or for its action, gets its limit
        // cancelled and a Failed error.
        RunLoop::main().cancel(call.limit);
        reply(call.call, SD_BUS_ERROR_FAILED, "the application is ending", nullptr);
    }
    // Releasing both slots unexports the vtable and the fallback, so no handler is reached with
    // this object's pointer afterwards.
    sd_bus_slot_unref(slot_);
    sd_bus_slot_unref(missingSlot_);
}

// Static storage, because sd-bus keeps using the table's pointer for as long as the object is
// exported.
const sd_bus_vtable* IntentsService::vtable() {
    // Unprivileged: sd-bus's own check would ask the bus for the caller's
    // capabilities while we wait; admit() checks the user itself.
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD_WITH_NAMES(IntentsInterface::webcamActive, "", , "b", SD_BUS_PARAM(active),
                                 &IntentsService::webcamActive, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES(IntentsInterface::deviceConnected, "s", SD_BUS_PARAM(name), "b",
                                 SD_BUS_PARAM(connected), &IntentsService::deviceConnected, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES(IntentsInterface::darkModeEnabled, "", , "b", SD_BUS_PARAM(enabled),
                                 &IntentsService::darkModeEnabled, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES(IntentsInterface::appRunning, "s", SD_BUS_PARAM(name_or_bundle), "b",
                                 SD_BUS_PARAM(running), &IntentsService::appRunning, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES(IntentsInterface::sunTime, "s", SD_BUS_PARAM(mode), "s", SD_BUS_PARAM(time),
                                 &IntentsService::sunTime, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES(IntentsInterface::focusTriggers, "", , "a(ss)", SD_BUS_PARAM(triggers),
                                 &IntentsService::focusTriggers, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES(IntentsInterface::focusTriggerEntities, "as", SD_BUS_PARAM(ids), "a(ss)",
                                 SD_BUS_PARAM(triggers), &IntentsService::focusTriggerEntities,
                                 SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES(IntentsInterface::runFocusFilter, "s", SD_BUS_PARAM(id), "", ,
                                 &IntentsService::runFocusFilter, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    return table;
}

// en_US_POSIX fixes digits and calendar whatever the user's locale; "xxx" gives the offset with a
// colon, e.g. +01:00.
std::string IntentsService::iso8601(Date date) {
    DateFormatter formatter;
    formatter.setLocale(Locale("en_US_POSIX"));
    formatter.setDateFormat("yyyy-MM-dd'T'HH:mm:ssxxx");
    return formatter.string(date);
}

// A null userdata becomes an UnknownObject error in result; callers return result when this gives
// null, and otherwise keep the 1 they set.
IntentsService* IntentsService::self(void* userdata, sd_bus_error* error, int& result) {
    auto* service = static_cast<IntentsService*>(userdata);
    if (!service) result = sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_OBJECT, "the application is ending");
    return service;
}

void IntentsService::admit(sd_bus_message* m, Perform perform) {
    // The id and the limit exist before the entry; both the timer and the user answer look the
    // entry up by id, so a late one finds nothing.
    const std::uint64_t id = nextCall_++;
    std::weak_ptr<IntentsService> weak = weak_from_this();
    // The timer holds the service weakly and does nothing once the service is gone.
    RunLoop::TimerID limit = RunLoop::main().postAfter(answerLimit, [weak, id] {
        if (auto service = weak.lock()) service->answer(id, intentErrorName, localized(noAnswerText), nullptr);
    });
    dbus::Message call(m);
    const std::string sender = call.sender();
    // The entry goes in before any refusal below, so answer() finds it, cancels the limit and
    // replies.
    waiting_.emplace(id, Waiting{std::move(call), limit, std::move(perform), nullptr});
    // With no sender there is no one to ask about, so the call is refused at once.
    if (sender.empty()) {
        answer(id, SD_BUS_ERROR_ACCESS_DENIED, "the caller has no bus name", nullptr);
        return;
    }
    // Asked, not waited for: the loop goes on while the bus answers. A
    // caller asked about before is known at once.
    std::string failure;
    bool asked = bus_->callerUser(
        sender,
        [weak, id](std::optional<std::uint32_t> user, const std::string& userError) {
            if (auto service = weak.lock()) service->userAnswered(id, user, userError);
        },
        &failure);
    // When the question cannot even be sent, the call is answered now instead of at the limit.
    if (!asked) answer(id, SD_BUS_ERROR_FAILED, "cannot ask for the caller's user: " + failure, nullptr);
}

void IntentsService::userAnswered(std::uint64_t id, std::optional<std::uint32_t> user, const std::string& failure) {
    auto it = waiting_.find(id);
    // The limit came first.
    if (it == waiting_.end()) return;
    if (!user) {
        answer(id, SD_BUS_ERROR_ACCESS_DENIED, "cannot tell the caller's user: " + failure, nullptr);
        return;
    }
    // The user the bus reports is compared with this process's effective user; anyone else is
    // refused.
    if (*user != ::geteuid()) {
        answer(id, SD_BUS_ERROR_ACCESS_DENIED, otherUserText, nullptr);
        return;
    }
    // Taken out first: the work may answer, and so end the entry, at once.
    Perform perform = std::move(it->second.perform);
    // The work may call answer() or keep() with this id before it returns.
    perform(*this, id);
}

// When the call is already answered, the action is not stored and is released by the caller.
void IntentsService::keep(std::uint64_t id, std::shared_ptr<void> action) {
    auto it = waiting_.find(id);
    if (it != waiting_.end()) it->second.action = std::move(action);
}

// Maps the result to a reply: NeedsValue with the dialog, Intent with the error's text, or success
// with the value appended. It holds the service weakly, so a late completion after the service is
// gone does nothing.
template <typename Value>
IntentCompletion<Value> IntentsService::completion(std::uint64_t id,
                                                   std::function<bool(sd_bus_message*, const Value&)> append) {
    std::weak_ptr<IntentsService> weak = weak_from_this();
    return [weak, id, append = std::move(append)](IntentResult<Value> result) {
        auto service = weak.lock();
        if (!service) return;
        if (const auto* needs = std::get_if<NeedsValueError>(&result)) {
            service->answer(id, needsValueErrorName, needs->dialog, nullptr);
        } else if (const auto* failure = std::get_if<IntentError>(&result)) {
            service->answer(id, intentErrorName, failure->localizedStringResource(), nullptr);
        } else {
            // Copied into a local that the append lambda captures by reference while answer()
            // builds the reply.
            const Value value = std::get<Value>(result);
            service->answer(id, nullptr, "", [&](sd_bus_message* reply) { return append(reply, value); });
        }
    };
}

void IntentsService::answer(std::uint64_t id, const char* errorName, const std::string& text, const Append& append) {
    auto it = waiting_.find(id);
    // Answered already (the limit came first, or the other way round).
    if (it == waiting_.end()) return;
    // Moved out and erased before replying, so a second answer for this id is ignored; the kept
    // action is released when this local ends, after the reply.
    Waiting waiting = std::move(it->second);
    waiting_.erase(it);
    // The limit is cancelled whether it is still pending or has just fired.
    RunLoop::main().cancel(waiting.limit);
    reply(waiting.call, errorName, text, append);
}

void IntentsService::reply(const dbus::Message& call, const char* errorName, const std::string& text,
                           const Append& append) {
    std::string error;
    // A reply that cannot be sent is only logged; the call is out of waiting_, so nothing retries
    // it.
    if (!bus_->reply(call, errorName, text, append, &error)) {
        NSLog("intents: cannot answer " + call.member() + ": " + error);
    }
}

// A null name comes from withoutArgument() and makes the action answer NeedsValue with its dialog.
void IntentsService::performDeviceConnected(std::uint64_t id, std::optional<std::string> name) {
    DeviceConnectedIntent intent(engine_->deviceConnectionObserver);
    intent.deviceName = std::move(name);
    intent.perform(completion<bool>(id, appendBool));
}

void IntentsService::performAppRunning(std::uint64_t id, std::optional<std::string> name) {
    AppRunningIntent intent;
    intent.appNameOrBundle = std::move(name);
    intent.perform(completion<bool>(id, appendBool));
}

void IntentsService::performSunTime(std::uint64_t id, std::optional<std::string> mode) {
    auto intent = SunSetRiseIntent::make();
    intent->mode = std::move(mode);
    // The sun action answers later; keep() holds it in the waiting entry, since the local pointer
    // alone ends with this function.
    keep(id, intent);
    // The date goes out as ISO 8601 text.
    intent->perform(completion<Date>(id, [](sd_bus_message* reply, const Date& date) {
        return sd_bus_message_append(reply, "s", iso8601(date).c_str()) >= 0;
    }));
}

void IntentsService::performFocusFilter(std::uint64_t id, const std::string& triggerID) {
    CadensorFocusFilterIntent intent;
    // An empty id means no trigger, and the filter reports no focus trigger.
    if (!triggerID.empty()) {
        // The title is only for showing; the observer goes by the id.
        auto chosen = TriggerAppEntityQuery(engine_->model).entities({triggerID});
        // An id the model does not know is still passed on, with an empty title.
        intent.trigger = chosen.empty() ? TriggerAppEntity{.id = triggerID, .title = ""} : chosen.front();
    }
    intent.perform(engine_->focusModeObserver);
    // The filter gives no result, so the call gets an empty success reply at once.
    answer(id, nullptr, "", nullptr);
}

int IntentsService::admitted(sd_bus_message* m, void* userdata, sd_bus_error* error, Perform perform) {
    // Stays 1 unless self() sets an error; no reply is sent here, and the call stays open until
    // answer().
    int result = 1;
    if (auto* service = self(userdata, error, result)) service->admit(m, std::move(perform));
    return result;
}

int IntentsService::webcamActive(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    // A method with no arguments goes straight to admission; its work runs only after the user
    // check.
    return admitted(m, userdata, error, [](IntentsService& service, std::uint64_t id) {
        WebcamIntent().perform(service.completion<bool>(id, appendBool));
    });
}

int IntentsService::darkModeEnabled(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return admitted(m, userdata, error, [](IntentsService& service, std::uint64_t id) {
        DarkModeIntent().perform(service.completion<bool>(id, appendBool));
    });
}

int IntentsService::withText(sd_bus_message* m, void* userdata, sd_bus_error* error, const char* what,
                             std::function<void(IntentsService&, std::uint64_t, const std::string&)> perform) {
    // The text is read and bounded before admission, so a missing or over-long one is refused at
    // once, with no user question and no waiting entry.
    int result = 1;
    if (!self(userdata, error, result)) return result;
    // Measured where it lies in the message, and copied only when short.
    const char* raw = nullptr;
    // A zero result means the message holds no string at this point.
    if (sd_bus_message_read_basic(m, 's', &raw) <= 0 || !raw) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "a %s is needed", what);
    }
    // The bound is in bytes, not characters: a 4096-byte name passes, 4097 bytes is refused.
    if (std::strlen(raw) > maximumArgumentBytes) return refuseLong(error, what);
    std::string text = raw;
    // admitted() checks userdata again, which cannot fail now that self() has passed.
    return admitted(m, userdata, error,
                    [text = std::move(text), perform = std::move(perform)](IntentsService& service, std::uint64_t id) {
                        perform(service, id, text);
                    });
}

int IntentsService::deviceConnected(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return withText(m, userdata, error, "device name",
                    [](IntentsService& service, std::uint64_t id, const std::string& name) {
                        service.performDeviceConnected(id, name);
                    });
}

int IntentsService::appRunning(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return withText(m, userdata, error, "application name",
                    [](IntentsService& service, std::uint64_t id, const std::string& name) {
                        service.performAppRunning(id, name);
                    });
}

int IntentsService::sunTime(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return withText(m, userdata, error, "mode", [](IntentsService& service, std::uint64_t id, const std::string& mode) {
        service.performSunTime(id, mode);
    });
}

int IntentsService::focusTriggers(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return admitted(m, userdata, error, [](IntentsService& service, std::uint64_t id) {
        // No action object: the work reads the model's suggested triggers and answers within
        // itself.
        auto entities = TriggerAppEntityQuery(service.engine_->model).suggestedEntities();
        service.answer(id, nullptr, "", [&](sd_bus_message* reply) { return appendEntities(reply, entities); });
    });
}

int IntentsService::focusTriggerEntities(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    int result = 1;
    if (!self(userdata, error, result)) return result;
    dbus::Message call(m);
    std::vector<std::string> ids;
    std::string failure;
    // The ids are read bounded by both count and per-id length before admission, so an oversized
    // list is refused with the reader's reason.
    if (!call.readBounded(ids, maximumIds, maximumArgumentBytes, &failure)) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "the trigger ids: %s", failure.c_str());
    }
    return admitted(m, userdata, error, [ids = std::move(ids)](IntentsService& service, std::uint64_t id) {
        auto entities = TriggerAppEntityQuery(service.engine_->model).entities(ids);
        service.answer(id, nullptr, "", [&](sd_bus_message* reply) { return appendEntities(reply, entities); });
    });
}

// An empty id is accepted and means no trigger.
int IntentsService::runFocusFilter(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return withText(m, userdata, error, "trigger id",
                    [](IntentsService& service, std::uint64_t id, const std::string& triggerID) {
                        service.performFocusFilter(id, triggerID);
                    });
}

// Runs as the fallback for the object's path: returning 0 passes anything other than an
// argument-less call to one of the three name methods on to the vtable.
int IntentsService::withoutArgument(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    if (!sd_bus_message_is_method_call(m, interfaceName, nullptr)) return 0;
    const char* signature = sd_bus_message_get_signature(m, 1);
    // A call that carries any argument is left to the vtable handler.
    if (signature && *signature) return 0;
    const char* member = sd_bus_message_get_member(m);
    if (!member) return 0;
    const std::string name = member;
    if (name != IntentsInterface::deviceConnected && name != IntentsInterface::appRunning &&
        name != IntentsInterface::sunTime)
        return 0;
    // Same admission and user check as the vtable methods; the action then runs with no value.
    return admitted(m, userdata, error, [name](IntentsService& service, std::uint64_t id) {
        if (name == IntentsInterface::deviceConnected) service.performDeviceConnected(id, std::nullopt);
        if (name == IntentsInterface::appRunning) service.performAppRunning(id, std::nullopt);
        if (name == IntentsInterface::sunTime) service.performSunTime(id, std::nullopt);
    });
}
