/*
 * Answers one-shot location requests through GeoClue2 on the D-Bus system bus. Each Request lives
 * in requests_ by id and moves through asynchronous steps. CreateClient returns a client path;
 * configureClient listens for LocationUpdated and sets DesktopId and RequestedAccuracyLevel;
 * startClient calls Start; and an update makes readLocation fetch Latitude, Longitude and
 * Accuracy. Every callback holds the service weakly and looks its request up again by id, so a
 * request already cancelled, timed out or finished is ignored. Every result passes through finish,
 * which removes the request, cancels its timer, releases the client and calls the completion once.
 * fail sorts bus errors and updates status_.
 */
#include "GeoClueLocation.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kManagerInterface = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kClientInterface = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocationInterface = "org.freedesktop.GeoClue2.Location";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kDriverName = "org.freedesktop.DBus";
constexpr const char* kDriverPath = "/org/freedesktop/DBus";

// rfind starting at 0 can only match at the start, so this is a prefix test.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Matched by prefix, so text following the D-Bus error name still counts.
bool isDenial(const std::string& error) { return startsWith(error, "org.freedesktop.DBus.Error.AccessDenied"); }

// Errors meaning GeoClue is not on the bus or could not be started by it.
bool isMissingService(const std::string& error) {
    return startsWith(error, "org.freedesktop.DBus.Error.ServiceUnknown") ||
           startsWith(error, "org.freedesktop.DBus.Error.NameHasNoOwner") ||
           startsWith(error, "org.freedesktop.DBus.Error.Spawn");
}

// A property that is missing or not a double gives nullopt.
std::optional<double> number(const dbus::PropertyMap& properties, const char* name) {
    auto it = properties.find(name);
    if (it == properties.end()) return std::nullopt;
    if (const double* value = std::get_if<double>(&it->second)) return *value;
    return std::nullopt;
}

}  // namespace

// clientPath stays empty until CreateClient answers, and releaseClient skips such requests. call
// holds the pending call of the current step. updated keeps the signal match for the request's
// lifetime. A timeout of 0 means no timer to cancel.
struct GeoClueLocationService::Request {
    RequestID id = 0;
    AccuracyLevel accuracyLevel = city;
    Completion completion;
    std::string clientPath;
    dbus::PendingCall call;
    dbus::Match updated;
    RunLoop::TimerID timeout = 0;
};

GeoClueLocationService::AccuracyLevel GeoClueLocationService::accuracyLevel(CLLocationAccuracy desiredAccuracy) {
    // Kilometre accuracy is what a town gives; anything finer asks for all
    // GeoClue has.
    return desiredAccuracy >= kCLLocationAccuracyKilometer ? city : exact;
}

GeoClueLocationService::GeoClueLocationService(std::shared_ptr<dbus::Bus> bus, Options options)
    : bus_(std::move(bus)), options_(std::move(options)) {}

std::shared_ptr<GeoClueLocationService> GeoClueLocationService::make(std::shared_ptr<dbus::Bus> bus, Options options) {
    if (!bus) return nullptr;
    return std::shared_ptr<GeoClueLocationService>(new GeoClueLocationService(std::move(bus), std::move(options)));
}

GeoClueLocationService::~GeoClueLocationService() {
    // Timers are cancelled and clients released; completions are not called.
    for (auto& [id, request] : requests_) {
        if (request->timeout) RunLoop::main().cancel(request->timeout);
        releaseClient(*request);
    }
}

void GeoClueLocationService::checkService(std::function<void(bool available)> handler) {
    std::weak_ptr<GeoClueLocationService> weak = weak_from_this();
    // Stored in serviceCheck_; a later check overwrites it.
    serviceCheck_ = bus_->nameOwnerAsync(
        options_.busName, [weak, handler = std::move(handler)](std::optional<std::string> owner, const std::string&) {
            auto self = weak.lock();
            if (!self) return;
            // A current owner means GeoClue is running now.
            if (owner) {
                handler(true);
                return;
            }
            // Not running: the bus may still start it on the first request.
            dbus::Message request =
                self->bus_->newMethodCall(kDriverName, kDriverPath, kDriverName, "ListActivatableNames");
            auto listed = [weak, handler](std::optional<dbus::Message> reply, const std::string&) {
                auto self = weak.lock();
                if (!self) return;
                std::vector<std::string> names;
                // A missing or unreadable reply counts as an empty list, so the answer is false.
                if (!reply || !reply->read(names)) names.clear();
                handler(std::find(names.begin(), names.end(), self->options_.busName) != names.end());
            };
            // Replacing the check under way is safe: this reply has been handed over.
            if (request) self->serviceCheck_ = self->bus_->callAsync(request, listed);
            if (!self->serviceCheck_) handler(false);
        });
}

// Changed only by fail() and by a location read successfully.
CLAuthorizationStatus GeoClueLocationService::authorizationStatus() { return status_; }

GeoClueLocationService::Request* GeoClueLocationService::find(RequestID id) {
    auto it = requests_.find(id);
    return it == requests_.end() ? nullptr : it->second.get();
}

CLLocationBackend::RequestID GeoClueLocationService::requestLocation(CLLocationAccuracy desiredAccuracy,
                                                                     Completion completion) {
    auto request = std::make_unique<Request>();
    // Ids start at 1 and only grow, so a stale callback never finds a reused id.
    request->id = nextRequest_++;
    request->accuracyLevel = accuracyLevel(desiredAccuracy);
    request->completion = std::move(completion);
    std::weak_ptr<GeoClueLocationService> weak = weak_from_this();
    RequestID id = request->id;
    // The timer is armed before any bus call and covers the whole chain. On firing it zeroes its
    // id first, so finish does not cancel a timer that has already run.
    request->timeout = RunLoop::main().postAfter(options_.timeoutSeconds, [weak, id] {
        auto self = weak.lock();
        if (!self) return;
        if (Request* request = self->find(id)) request->timeout = 0;
        self->fail(id, "location request timed out");
    });
    // The reference stays valid after the move because the Request sits behind its unique_ptr.
    Request& stored = *request;
    requests_.emplace(id, std::move(request));
    createClient(stored);
    return id;
}

void GeoClueLocationService::cancelRequest(RequestID id) {
    auto it = requests_.find(id);
    if (it == requests_.end()) return;
    // Taken out of the map first so no callback finds it; its completion is dropped uncalled.
    std::unique_ptr<Request> request = std::move(it->second);
    requests_.erase(it);
    if (request->timeout) RunLoop::main().cancel(request->timeout);
    releaseClient(*request);
}

void GeoClueLocationService::createClient(Request& request) {
    std::weak_ptr<GeoClueLocationService> weak = weak_from_this();
    RequestID id = request.id;
    std::string error;
    dbus::Message call = bus_->newMethodCall(options_.busName, kManagerPath, kManagerInterface, "CreateClient", &error);
    if (call) {
        request.call = bus_->callAsync(
            call,
            [weak, id](std::optional<dbus::Message> reply, const std::string& replyError) {
                auto self = weak.lock();
                if (!self) return;
                Request* request = self->find(id);
                if (!request) return;
                std::string path;
                // Errors go through fail(), which can turn ServiceUnknown into a restricted
                // status.
                if (!reply) return self->fail(id, replyError);
                // An empty object path is treated as no client.
                if (!reply->read(path) || path.empty()) return self->fail(id, "GeoClue gave no client");
                request->clientPath = path;
                self->configureClient(id);
            },
            options_.timeoutSeconds, &error);
    }
    // A non-null call is in flight; otherwise the build or send error is reported later.
    if (request.call) return;
    // Never answered from inside requestLocation().
    RunLoop::main().post([weak, id, error] {
        if (auto self = weak.lock()) self->fail(id, error);
    });
}

void GeoClueLocationService::configureClient(RequestID id) {
    Request* request = find(id);
    if (!request) return;
    // Listening before Start: GeoClue may answer at once.
    std::string error;
    // The match is narrowed to GeoClue's bus name and this client's path, so other clients'
    // updates are not heard.
    request->updated = bus_->addSignalMatch(
        {options_.busName, request->clientPath, kClientInterface, "LocationUpdated"},
        [weak = weak_from_this(), id](dbus::Message& message) {
            if (auto self = weak.lock()) self->locationUpdated(id, message);
        },
        &error);
    if (!request->updated) return fail(id, error);

    dbus::Message desktopId = bus_->newMethodCall(options_.busName, request->clientPath, kPropertiesInterface, "Set");
    dbus::Message accuracy = bus_->newMethodCall(options_.busName, request->clientPath, kPropertiesInterface, "Set");
    // Sent as "u": city becomes 4.
    std::uint32_t level = request->accuracyLevel;
    // Properties.Set takes interface, property and a variant, hence "ssv" followed by the inner
    // type and value.
    if (!desktopId || !accuracy ||
        sd_bus_message_append(desktopId.get(), "ssv", kClientInterface, "DesktopId", "s",
                              options_.desktopId.c_str()) < 0 ||
        sd_bus_message_append(accuracy.get(), "ssv", kClientInterface, "RequestedAccuracyLevel", "u", level) < 0) {
        return fail(id, "cannot describe the GeoClue client");
    }
    // Both properties go out in order before Start; GeoClue handles a
    // connection's messages in order, so Start sees them set.
    if (!bus_->send(desktopId, &error) || !bus_->send(accuracy, &error)) return fail(id, error);
    // Start follows only when both Set messages were sent.
    startClient(id);
}

void GeoClueLocationService::startClient(RequestID id) {
    Request* request = find(id);
    if (!request) return;
    std::string error;
    dbus::Message call = bus_->newMethodCall(options_.busName, request->clientPath, kClientInterface, "Start", &error);
    if (call) {
        // Start may wait for the user to answer the desktop's permission
        // question; the request's own time limit covers it.
        request->call = bus_->callAsync(
            call,
            [weak = weak_from_this(), id](std::optional<dbus::Message> reply, const std::string& replyError) {
                auto self = weak.lock();
                // A successful reply is ignored because the location comes by signal. An
                // AccessDenied reply, as when the user refuses, makes fail() mark the status
                // denied.
                if (self && !reply) self->fail(id, replyError);
            },
            options_.timeoutSeconds + 1, &error);
    }
    if (!request->call) fail(id, error);
}

void GeoClueLocationService::locationUpdated(RequestID id, dbus::Message& message) {
    std::string oldPath, newPath;
    // An empty or "/" path carries no location; the request keeps waiting for a later update.
    if (!message.readAll(oldPath, newPath) || newPath.empty() || newPath == "/") return;
    readLocation(id, newPath);
}

void GeoClueLocationService::readLocation(RequestID id, const std::string& locationPath) {
    // An earlier update may already have finished this request.
    Request* request = find(id);
    if (!request) return;
    std::string error;
    dbus::Message call = bus_->newMethodCall(options_.busName, locationPath, kPropertiesInterface, "GetAll", &error);
    if (!call || !call.append(kLocationInterface)) return fail(id, "cannot read the location " + locationPath);
    request->call = bus_->callAsync(
        call,
        [weak = weak_from_this(), id](std::optional<dbus::Message> reply, const std::string& replyError) {
            auto self = weak.lock();
            if (!self) return;
            dbus::PropertyMap properties;
            if (!reply) return self->fail(id, replyError);
            if (!reply->read(properties)) return self->fail(id, "GeoClue sent an unreadable location");
            auto latitude = number(properties, "Latitude");
            auto longitude = number(properties, "Longitude");
            if (!latitude || !longitude || !CLLocationCoordinate2DIsValid({*latitude, *longitude})) {
                return self->fail(id, "GeoClue sent a location that is no place on Earth");
            }
            // A missing or non-finite accuracy becomes -1, meaning unknown.
            double accuracy = number(properties, "Accuracy").value_or(-1);
            // A delivered location shows access was granted.
            self->status_ = CLAuthorizationStatus::authorizedAlways;
            self->finish(id, CLLocation({*latitude, *longitude}, std::isfinite(accuracy) ? accuracy : -1));
        },
        dbus::Bus::defaultTimeout, &error);
    if (!request->call) fail(id, error);
}

void GeoClueLocationService::fail(RequestID id, const std::string& error) {
    // A finished or cancelled request leaves the status untouched.
    if (!find(id)) return;
    // An AccessDenied error gives status denied and a CLError with code denied.
    if (isDenial(error)) {
        status_ = CLAuthorizationStatus::denied;
        return finish(id, CLError{CLError::Code::denied, "location access denied: " + error});
    }
    if (isMissingService(error)) {
        // A missing service gives status restricted but error code locationUnknown.
        status_ = CLAuthorizationStatus::restricted;
        return finish(id, CLError{CLError::Code::locationUnknown, "no location service: " + error});
    }
    // Any other error leaves status_ as it was.
    finish(id, CLError{CLError::Code::locationUnknown, "location unavailable: " + error});
}

void GeoClueLocationService::finish(RequestID id, const CLLocationResult& result) {
    auto it = requests_.find(id);
    if (it == requests_.end()) return;
    // Removed before the completion runs, so later fail or finish calls for this id do nothing.
    // The completion may also start or cancel other requests freely.
    std::unique_ptr<Request> request = std::move(it->second);
    requests_.erase(it);
    if (request->timeout) RunLoop::main().cancel(request->timeout);
    releaseClient(*request);
    Completion completion = std::move(request->completion);
    // The Request, with its pending call and signal match, is gone before the completion runs.
    request.reset();
    if (completion) completion(result);
}

void GeoClueLocationService::releaseClient(const Request& request) {
    // There is no client to release before CreateClient answers or once the bus is closed.
    if (request.clientPath.empty() || !bus_->isOpen()) return;
    auto sendWithoutReply = [this](dbus::Message message) {
        if (!message) return;
        // No reply is expected, so nothing waits on these messages.
        sd_bus_message_set_expect_reply(message.get(), 0);
        bus_->send(message);
    };
    // Stop is sent before DeleteClient, in the order the client needs.
    sendWithoutReply(bus_->newMethodCall(options_.busName, request.clientPath, kClientInterface, "Stop"));
    dbus::Message remove = bus_->newMethodCall(options_.busName, kManagerPath, kManagerInterface, "DeleteClient");
    if (remove && sd_bus_message_append(remove.get(), "o", request.clientPath.c_str()) >= 0) {
        sendWithoutReply(std::move(remove));
    }
}
