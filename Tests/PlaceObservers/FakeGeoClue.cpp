/*
 * Plays a GeoClue2 location service on a D-Bus bus through sd-bus, so tests can see how a client
 * of that service behaves. A manager object creates and deletes client objects, and each client's
 * ClientState is the userdata of its vtable, which is how Start, Stop and the property callbacks
 * reach it and, through `fake`, the owning FakeGeoClue. Depending on the mode, Start is refused,
 * answered at once, or left for answerStartedClients; an answer publishes a new Location object
 * holding the coordinates and signals LocationUpdated. Bus callbacks run on the service's thread
 * while the tests call setMode, setLocation and clients; the shared maps, counters, options and
 * records are guarded by `mutex_`.
 */
#include "FakeGeoClue.h"

#include <utility>

namespace {

constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kManagerInterface = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kClientInterface = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocationInterface = "org.freedesktop.GeoClue2.Location";

// Declared ahead because the member functions below register objects with these tables, which are
// defined at the end of the file.
const sd_bus_vtable* managerVTable();
const sd_bus_vtable* clientVTable();
const sd_bus_vtable* locationVTable();

}  // namespace

// One client object's state. `record` is what clients() hands to tests; `desktopId` and
// `accuracyLevel` are the live property values, copied into `record` only when Start is called.
// `location` begins as "/" and is the old path sent with the first LocationUpdated; `answered`
// keeps answerStartedClients from answering the same client twice; `slot` keeps the client object
// registered until it is deleted.
struct FakeGeoClue::ClientState {
    FakeGeoClue* fake = nullptr;
    Client record;
    std::string desktopId;
    std::uint32_t accuracyLevel = 0;
    std::string location = "/";
    bool active = false;
    bool answered = false;
    sd_bus_slot* slot = nullptr;
};

FakeGeoClue::FakeGeoClue(const std::string& address, Options options) : options_(std::move(options)) {
    FakeService::start(address, options_.busName);
}

FakeGeoClue::~FakeGeoClue() {
    // The slots of the clients and their locations are made on the service's
    // thread after the start, so they go there too.
    perform([this](sd_bus*) {
        // sd_bus_slot_unref returns null, so each assignment also clears the stored pointer; the
        // location slots are released before `locations_`, which owns the coordinates they point
        // at.
        for (auto& [path, client] : clients_) client->slot = sd_bus_slot_unref(client->slot);
        for (sd_bus_slot*& slot : locationSlots_) slot = sd_bus_slot_unref(slot);
    });
    FakeService::stop();
}

bool FakeGeoClue::setUp(sd_bus* bus, std::vector<sd_bus_slot*>& slots) {
    sd_bus_slot* manager = nullptr;
    // The manager object gets `this` as userdata, which createClient and deleteClient cast back.
    if (sd_bus_add_object_vtable(bus, &manager, kManagerPath, kManagerInterface, managerVTable(), this) < 0) return false;
    slots.push_back(manager);
    return true;
}

void FakeGeoClue::setMode(Mode mode) {
    std::lock_guard lock(mutex_);
    options_.mode = mode;
}

// Only answers made after this call see the new coordinates; each Location object already
// published keeps the pair copied when it was made.
void FakeGeoClue::setLocation(double latitude, double longitude) {
    std::lock_guard lock(mutex_);
    options_.latitude = latitude;
    options_.longitude = longitude;
}

void FakeGeoClue::answerStartedClients() {
    perform([this](sd_bus* bus) {
        // Clients are gathered under the lock and answered after it is released, because answer
        // takes `mutex_` itself; a client counts only if it is started, not yet answered and not
        // deleted.
        std::vector<ClientState*> waiting;
        {
            std::lock_guard lock(mutex_);
            for (auto& [path, client] : clients_) {
                if (client->active && !client->answered && !client->record.deleted) waiting.push_back(client.get());
            }
        }
        for (ClientState* client : waiting) answer(bus, *client);
    });
}

std::vector<FakeGeoClue::Client> FakeGeoClue::clients() const {
    std::lock_guard lock(mutex_);
    std::vector<Client> list;
    for (const auto& [path, client] : clients_) list.push_back(client->record);
    return list;
}

// Each answer creates a new Location object instead of changing an old one, which is why its
// properties can be marked constant.
void FakeGeoClue::answer(sd_bus* bus, ClientState& client) {
    // Held through a pointer so its address stays fixed as the object's userdata after it is moved
    // into `locations_`.
    auto coordinate = std::make_unique<std::pair<double, double>>();
    std::string path;
    {
        std::lock_guard lock(mutex_);
        *coordinate = {options_.latitude, options_.longitude};
        path = "/org/freedesktop/GeoClue2/Location/" + std::to_string(nextLocation_++);
    }
    sd_bus_slot* slot = nullptr;
    // If registration fails, the client is left unanswered and the coordinate pair is freed with
    // no object pointing at it.
    if (sd_bus_add_object_vtable(bus, &slot, path.c_str(), kLocationInterface, locationVTable(), coordinate.get()) < 0)
        return;
    std::string old;
    {
        std::lock_guard lock(mutex_);
        locationSlots_.push_back(slot);
        locations_.push_back(std::move(coordinate));
        old = client.location;
        client.location = path;
        client.answered = true;
    }
    // Sent with the lock released, carrying the previous location path (initially "/") and the new
    // one.
    sd_bus_emit_signal(bus, client.record.path.c_str(), kClientInterface, "LocationUpdated", "oo", old.c_str(),
                       path.c_str());
}

int FakeGeoClue::createClient(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeGeoClue*>(userdata);
    auto client = std::make_unique<ClientState>();
    client->fake = self;
    {
        std::lock_guard lock(self->mutex_);
        // The number is taken even if registration below fails, so client paths are never reused.
        client->record.path = "/org/freedesktop/GeoClue2/Client/" + std::to_string(self->nextClient_++);
    }
    sd_bus* bus = sd_bus_message_get_bus(m);
    int r = sd_bus_add_object_vtable(bus, &client->slot, client->record.path.c_str(), kClientInterface, clientVTable(),
                                     client.get());
    if (r < 0) return r;
    // Copied first because `client` is moved into the map before the reply needs the path.
    std::string path = client->record.path;
    {
        std::lock_guard lock(self->mutex_);
        self->clients_.emplace(path, std::move(client));
    }
    return sd_bus_reply_method_return(m, "o", path.c_str());
}

// Deleting keeps the ClientState in `clients_` and only marks it, so tests still see its record
// and counters; only the client object's registration is dropped.
int FakeGeoClue::deleteClient(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<FakeGeoClue*>(userdata);
    const char* path = nullptr;
    if (sd_bus_message_read(m, "o", &path) < 0) return -EINVAL;
    sd_bus_slot* slot = nullptr;
    {
        std::lock_guard lock(self->mutex_);
        auto it = self->clients_.find(path);
        // An unknown path or a second delete of the same client is answered with InvalidArgs.
        if (it == self->clients_.end() || it->second->record.deleted) {
            return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs", "no such client");
        }
        it->second->record.deleted = true;
        it->second->active = false;
        slot = std::exchange(it->second->slot, nullptr);
    }
    // Released after the lock is given up, since unregistering goes back into sd-bus.
    sd_bus_slot_unref(slot);
    return sd_bus_reply_method_return(m, "");
}

int FakeGeoClue::start(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* client = static_cast<ClientState*>(userdata);
    FakeGeoClue* self = client->fake;
    Mode mode;
    {
        std::lock_guard lock(self->mutex_);
        // The start is counted and the properties captured even when the start is then refused, so
        // tests can check what was requested in every mode.
        client->record.starts++;
        client->record.desktopId = client->desktopId;
        client->record.accuracyLevel = client->accuracyLevel;
        mode = self->options_.mode;
        if (mode != Mode::deny) client->active = true;
    }
    if (mode == Mode::deny) {
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "disallowed, no agent for UID");
    }
    int r = sd_bus_reply_method_return(m, "");
    // The reply is sent first, so the caller gets Start's return before the LocationUpdated
    // signal; in any other non-deny mode the client stays active and unanswered until
    // answerStartedClients.
    if (r >= 0 && mode == Mode::answer) self->answer(sd_bus_message_get_bus(m), *client);
    return r;
}

// Stop only counts and deactivates; `answered` and `location` stay as they were, so a later
// answerStartedClients skips this client if it is started again.
int FakeGeoClue::stop(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* client = static_cast<ClientState*>(userdata);
    {
        std::lock_guard lock(client->fake->mutex_);
        client->record.stops++;
        client->active = false;
    }
    return sd_bus_reply_method_return(m, "");
}

namespace {

int getDesktopId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                 sd_bus_error*) {
    auto* client = static_cast<FakeGeoClue::ClientState*>(userdata);
    return sd_bus_message_append(reply, "s", client->desktopId.c_str());
}

int setDesktopId(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* userdata,
                 sd_bus_error*) {
    auto* client = static_cast<FakeGeoClue::ClientState*>(userdata);
    const char* text = nullptr;
    int r = sd_bus_message_read(value, "s", &text);
    if (r < 0) return r;
    client->desktopId = text;
    return 1;
}

int getAccuracy(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* client = static_cast<FakeGeoClue::ClientState*>(userdata);
    return sd_bus_message_append(reply, "u", client->accuracyLevel);
}

int setAccuracy(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* userdata,
                sd_bus_error*) {
    auto* client = static_cast<FakeGeoClue::ClientState*>(userdata);
    std::uint32_t level = 0;
    int r = sd_bus_message_read(value, "u", &level);
    if (r < 0) return r;
    client->accuracyLevel = level;
    return 1;
}

int getLocation(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* client = static_cast<FakeGeoClue::ClientState*>(userdata);
    return sd_bus_message_append(reply, "o", client->location.c_str());
}

int getActive(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* client = static_cast<FakeGeoClue::ClientState*>(userdata);
    // The "b" type is appended from an int, hence the conversion from bool.
    return sd_bus_message_append(reply, "b", int(client->active));
}

// Location objects are registered with their coordinate pair as userdata, so no client state is
// involved here.
int getLatitude(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
    return sd_bus_message_append(reply, "d", static_cast<std::pair<double, double>*>(userdata)->first);
}

int getLongitude(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                 sd_bus_error*) {
    return sd_bus_message_append(reply, "d", static_cast<std::pair<double, double>*>(userdata)->second);
}

// Every location reports the same fixed accuracy.
int getLocationAccuracy(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "d", 5000.0);
}

const sd_bus_vtable* managerVTable() {
    // Static tables are built once and outlive every registration that points at them; the
    // unprivileged flag lets callers other than root invoke the methods and set properties.
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("CreateClient", "", "o", &FakeGeoClue::createClient, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("DeleteClient", "o", "", &FakeGeoClue::deleteClient, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    return table;
}

const sd_bus_vtable* clientVTable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Start", "", "", &FakeGeoClue::start, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Stop", "", "", &FakeGeoClue::stop, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_WRITABLE_PROPERTY("DesktopId", "s", getDesktopId, setDesktopId, 0, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_WRITABLE_PROPERTY("RequestedAccuracyLevel", "u", getAccuracy, setAccuracy, 0,
                                 SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("Location", "o", getLocation, 0, 0),
        SD_BUS_PROPERTY("Active", "b", getActive, 0, 0),
        SD_BUS_SIGNAL("LocationUpdated", "oo", 0),
        SD_BUS_VTABLE_END,
    };
    return table;
}

const sd_bus_vtable* locationVTable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Latitude", "d", getLatitude, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Longitude", "d", getLongitude, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Accuracy", "d", getLocationAccuracy, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_VTABLE_END,
    };
    return table;
}

}  // namespace
