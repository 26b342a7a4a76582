/*
 * Stands up two fake D-Bus services on the test's private bus, each resting on a FakeBusService: a
 * desktop portal answering color-scheme reads and announcing changes, and a UPower daemon with one
 * display device. Each keeps its state behind its own mutex, because the setters run on the test's
 * thread while sd-bus calls the static callbacks, which find their object through userdata.
 * Setters store the state first and only then hand a signal emission to service_.perform, so a
 * client that re-reads on a signal already sees the new value.
 */
#include "FakeServices.h"

#include <optional>

// --- The portal

namespace {

constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

// The first-version table lacks ReadOne, so a client calling it gets an unknown-method error from
// sd-bus and must fall back to Read.
const sd_bus_vtable* portalVTable(bool firstVersion) {
    static const sd_bus_vtable current[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Read", "ss", "v", &FakePortal::read, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("ReadOne", "ss", "v", &FakePortal::readOne, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("SettingChanged", "ssv", 0),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable first[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Read", "ss", "v", &FakePortal::read, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("SettingChanged", "ssv", 0),
        SD_BUS_VTABLE_END,
    };
    return firstVersion ? first : current;
}

}  // namespace

// Members are built in declaration order, so mutex_ and scheme_ exist before service_ starts and
// its vtable callbacks can reach them.
FakePortal::FakePortal(const std::string& address, bool firstVersion, const std::string& busName,
                       std::optional<std::uint32_t> storedScheme)
    : scheme_(storedScheme),
      service_(address, busName, [this, firstVersion](sd_bus* bus, std::vector<sd_bus_slot*>& slots) {
          // The slot is appended first so that sd_bus_add_object_vtable writes it straight into
          // the vector the service keeps.
          slots.push_back(nullptr);
          return sd_bus_add_object_vtable(bus, &slots.back(), kPortalPath, kSettings, portalVTable(firstVersion), this);
      }) {}

void FakePortal::setColorScheme(std::optional<std::uint32_t> scheme) {
    {
        std::lock_guard lock(mutex_);
        scheme_ = scheme;
    }
    // Clearing the setting sends no signal; only later reads see NotFound.
    if (!scheme) return;
    service_.perform([scheme](sd_bus* bus) {
        sd_bus_emit_signal(bus, kPortalPath, kSettings, "SettingChanged", "ssv", "org.freedesktop.appearance",
                           "color-scheme", "u", *scheme);
    });
}

void FakePortal::flood(std::uint32_t count) {
    // Even n announce 1 and odd n announce 2; with count 3 the signals carry 1, 2, 1 and the
    // stored scheme is schemeOf(2) = 1, the last one sent.
    auto schemeOf = [](std::uint32_t n) { return n % 2 == 0 ? 1u : 2u; };
    // With no switches nothing is stored or sent, which also keeps count - 1 from wrapping around
    // to the largest value.
    if (count == 0) return;
    {
        std::lock_guard lock(mutex_);
        scheme_ = schemeOf(count - 1);
    }
    service_.perform([count, schemeOf](sd_bus* bus) {
        for (std::uint32_t n = 0; n < count; ++n) {
            sd_bus_emit_signal(bus, kPortalPath, kSettings, "SettingChanged", "ssv", "org.freedesktop.appearance",
                               "color-scheme", "u", schemeOf(n));
        }
    });
}

// Read answers with the value wrapped in a second variant ("v" holding "v" holding "u"), ReadOne
// with a single variant. Any other namespace or key, or an absent scheme, gets the portal's
// NotFound error instead.
int FakePortal::answer(sd_bus_message* m, sd_bus_error* error, bool nested) {
    const char *nameSpace = nullptr, *key = nullptr;
    if (sd_bus_message_read(m, "ss", &nameSpace, &key) < 0) return -EINVAL;
    std::optional<std::uint32_t> scheme;
    {
        std::lock_guard lock(mutex_);
        // Copied out under the lock so the reply is built without holding it.
        scheme = scheme_;
    }
    if (std::string(nameSpace) != "org.freedesktop.appearance" || std::string(key) != "color-scheme" || !scheme) {
        return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
    }
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = nested ? sd_bus_message_append(reply, "v", "v", "u", *scheme) : sd_bus_message_append(reply, "v", "u", *scheme);
    // A non-negative result tells sd-bus the call was answered, so it sends no reply of its own.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int FakePortal::read(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return static_cast<FakePortal*>(userdata)->answer(m, error, true);
}

int FakePortal::readOne(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return static_cast<FakePortal*>(userdata)->answer(m, error, false);
}

// --- UPower

namespace {

constexpr const char* kDaemonPath = "/org/freedesktop/UPower";
constexpr const char* kDevicePath = "/org/freedesktop/UPower/devices/DisplayDevice";

const sd_bus_vtable* daemonVTable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("OnBattery", "b", &FakeUPower::getOnBattery, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_VTABLE_END,
    };
    return table;
}

const sd_bus_vtable* deviceVTable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Type", "u", &FakeUPower::getType, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("Percentage", "d", &FakeUPower::getPercentage, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("IsPresent", "b", &FakeUPower::getIsPresent, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_VTABLE_END,
    };
    return table;
}

}  // namespace

FakeUPower::FakeUPower(const std::string& address, State state, const std::string& busName)
    : state_(state), service_(address, busName, [this](sd_bus* bus, std::vector<sd_bus_slot*>& slots) {
          // Slot 0 is the daemon object and slot 1 the display device; the device is registered
          // only if the daemon succeeded, and the first failure is returned.
          slots.resize(2, nullptr);
          int r = sd_bus_add_object_vtable(bus, &slots[0], kDaemonPath, "org.freedesktop.UPower", daemonVTable(), this);
          if (r >= 0) {
              r = sd_bus_add_object_vtable(bus, &slots[1], kDevicePath, "org.freedesktop.UPower.Device", deviceVTable(),
                                           this);
          }
          return r;
      }) {}

void FakeUPower::setState(State state) {
    {
        std::lock_guard lock(mutex_);
        state_ = state;
    }
    // Type is fixed and is never announced.
    service_.perform([](sd_bus* bus) {
        sd_bus_emit_properties_changed(bus, kDaemonPath, "org.freedesktop.UPower", "OnBattery", nullptr);
        sd_bus_emit_properties_changed(bus, kDevicePath, "org.freedesktop.UPower.Device", "Percentage", "IsPresent",
                                       nullptr);
    });
}

int FakeUPower::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

int FakeUPower::getOnBattery(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                             sd_bus_error*) {
    auto* self = static_cast<FakeUPower*>(userdata);
    std::lock_guard lock(self->mutex_);
    // Only OnBattery reads are counted, so reads() tells how often a client asked the daemon, not
    // the device.
    ++self->reads_;
    // sd-bus reads a "b" argument as an int, hence the conversion from bool.
    return sd_bus_message_append(reply, "b", int(self->state_.onBattery));
}

int FakeUPower::getPercentage(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                              sd_bus_error*) {
    auto* self = static_cast<FakeUPower*>(userdata);
    std::lock_guard lock(self->mutex_);
    return sd_bus_message_append(reply, "d", self->state_.percentage);
}

int FakeUPower::getIsPresent(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                             sd_bus_error*) {
    auto* self = static_cast<FakeUPower*>(userdata);
    std::lock_guard lock(self->mutex_);
    return sd_bus_message_append(reply, "b", int(self->state_.isPresent));
}

int FakeUPower::getType(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "u", std::uint32_t(2));  // battery
}
