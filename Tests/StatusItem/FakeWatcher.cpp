/*
 * Answers RegisterStatusNotifierItem for tests on a bus at a given address. The constructor starts
 * the FakeService under the watcher's well-known name, and the destructor stops it. setUp installs
 * the one-method table at /StatusNotifierWatcher with this as userdata. registerItem records each
 * caller's sender and the service it passed under mutex_, which registrations() also takes to copy
 * the list out.
 */
#include "FakeWatcher.h"

FakeWatcher::FakeWatcher(const std::string& address) {
    start(address, "org.kde.StatusNotifierWatcher");
}

FakeWatcher::~FakeWatcher() {
    stop();
}

std::vector<FakeWatcher::Registration> FakeWatcher::registrations() {
    std::lock_guard lock(mutex_);
    return registrations_;
}

int FakeWatcher::registerItem(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeWatcher*>(userdata);
    const char* service = nullptr;
    int r = sd_bus_message_read(m, "s", &service);
    if (r < 0) return r;
    {
        std::lock_guard lock(self->mutex_);
        const char* sender = sd_bus_message_get_sender(m);
        // A null sender or service is kept as an empty string.
        self->registrations_.push_back({sender ? sender : "", service ? service : ""});
    }
    // Replies with no values, which completes the item's call.
    return sd_bus_reply_method_return(m, "");
}

bool FakeWatcher::setUp(sd_bus* bus, std::vector<sd_bus_slot*>& slots) {
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", &FakeWatcher::registerItem, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    // The slot is added first so that sd_bus_add_object_vtable can write the new slot into the
    // vector's last element.
    slots.push_back(nullptr);
    return sd_bus_add_object_vtable(bus, &slots.back(), "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                    vtable, this) >= 0;
}
