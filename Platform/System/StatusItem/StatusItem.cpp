/*
 * Keeps the process-wide status item backend and implements the simulation that tests drive. The
 * backend lives in a function-local slot guarded by a mutex; installing one swaps it and returns
 * the old one, which ScopedStatusItemBackend puts back. SimulatedStatusItems keeps a weak pointer
 * to each host along with its raw address as a key, so remove and changed can match a host by
 * reference while the simulation never keeps a host alive. Menu entries form a tree searched
 * either by id or by a path of titles.
 */
#include "StatusItem.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "DBus.h"
#include "StatusNotifierItem.h"

namespace {

std::mutex gBackendMutex;

// A function-local static, so the first use creates the default simulation whatever order other
// files' statics are built in; every read and write goes through gBackendMutex.
std::shared_ptr<StatusItemBackend>& backendSlot() {
    static std::shared_ptr<StatusItemBackend> backend = std::make_shared<SimulatedStatusItems>();
    return backend;
}

}  // namespace

// Pre-order depth first: this entry, then each child's subtree in turn, so with duplicate ids the
// first one found in that order wins.
const StatusMenuEntry* StatusMenuEntry::find(std::int32_t wanted) const {
    if (id == wanted) return this;
    for (const auto& child : children) {
        if (const auto* found = child.find(wanted)) return found;
    }
    return nullptr;
}

const StatusMenuEntry* StatusMenuEntry::findByTitles(const std::vector<std::string>& titles) const {
    const StatusMenuEntry* entry = this;
    for (const auto& title : titles) {
        // Separators never match, even with a title; with duplicate titles the first child wins.
        // An empty titles list returns this entry.
        auto it = std::find_if(entry->children.begin(), entry->children.end(),
                               [&](const StatusMenuEntry& child) { return !child.isSeparator && child.title == title; });
        if (it == entry->children.end()) return nullptr;
        entry = &*it;
    }
    return entry;
}

std::shared_ptr<StatusItemBackend> currentStatusItemBackend() {
    std::lock_guard lock(gBackendMutex);
    return backendSlot();
}

std::shared_ptr<StatusItemBackend> installStatusItemBackend(std::shared_ptr<StatusItemBackend> backend) {
    // A null backend becomes a fresh simulation, so the slot is never empty.
    if (!backend) backend = std::make_shared<SimulatedStatusItems>();
    std::lock_guard lock(gBackendMutex);
    return std::exchange(backendSlot(), std::move(backend));
}

std::shared_ptr<StatusItemBackend> makeSystemStatusItemBackend(std::string* label) {
    std::string error;
    if (dbus::Bus::shared(dbus::BusKind::session, &error)) {
        // Leftover icon folders are cleared only when the StatusNotifierItem backend will be used.
        StatusNotifierItems::removeAbandonedIconFolders();
        auto backend = StatusNotifierItems::make(
            [](std::string* openError) { return dbus::Bus::open(dbus::BusKind::session, openError); });
        if (label) *label = "status item: StatusNotifierItem";
        return backend;
    }
    if (label) *label = "status item: none (no session bus)";
    return std::make_shared<SimulatedStatusItems>();
}

// MARK: SimulatedStatusItems

void SimulatedStatusItems::add(const std::shared_ptr<StatusItemHost>& host) {
    if (!host) return;
    // Re-adding a host drops its old record first, so it moves to the end and its change counts
    // restart at zero.
    remove(*host);
    records_.push_back(Record{host, host.get()});
}

void SimulatedStatusItems::remove(const StatusItemHost& host) {
    // Matches by address alone, so a record can be removed even after its host has died.
    std::erase_if(records_, [&](const Record& record) { return record.key == &host; });
}

void SimulatedStatusItems::changed(const StatusItemHost& host, Change change) {
    for (auto& record : records_) {
        if (record.key != &host) continue;
        ++(change == Change::menu ? record.menuChanges : record.appearanceChanges);
    }
}

std::size_t SimulatedStatusItems::count() const {
    return records_.size();
}

std::shared_ptr<StatusItemHost> SimulatedStatusItems::host(std::size_t index) const {
    // Null once the host is gone, even though its record still counts in count().
    return index < records_.size() ? records_[index].host.lock() : nullptr;
}

std::optional<StatusItemContent> SimulatedStatusItems::content(std::size_t index) const {
    auto item = host(index);
    if (!item) return std::nullopt;
    return item->content();
}

int SimulatedStatusItems::changeCount(std::size_t index, Change change) const {
    if (index >= records_.size()) return 0;
    return change == Change::menu ? records_[index].menuChanges : records_[index].appearanceChanges;
}

bool SimulatedStatusItems::click(std::size_t index) {
    auto item = host(index);
    if (!item) return false;
    item->clicked();
    return true;
}

bool SimulatedStatusItems::open(std::size_t index, std::int32_t id) {
    auto item = host(index);
    return item && item->menuWillOpen(id);
}

bool SimulatedStatusItems::choose(std::size_t index, const std::vector<std::string>& titles) {
    auto item = host(index);
    // The top menu must open first; a host that cannot open it fails the choice.
    if (!item || !item->menuWillOpen(0)) return false;
    // Each menu on the way opens, and may be rebuilt by its delegate, before
    // the next title is looked for in it.
    const std::int32_t chosen = [&]() -> std::int32_t {
        std::vector<std::string> path;
        for (std::size_t i = 0; i < titles.size(); ++i) {
            path.push_back(titles[i]);
            auto content = item->content();
            const StatusMenuEntry* entry = content.menu ? content.menu->findByTitles(path) : nullptr;
            if (!entry) return -1;
            // Only the last title gives the id to choose. For {"File", "Open"}, menu 0 opens,
            // "File" is found and its submenu opens, then the content is read again and "File"
            // then "Open" is looked up in it.
            if (i + 1 == titles.size()) return entry->id;
            if (!entry->hasSubmenu || !item->menuWillOpen(entry->id)) return -1;
        }
        return -1;
    }();
    // The menu itself is id 0 and -1 marks failure, so only positive ids reach choose; an empty
    // titles list yields -1 and false.
    return chosen > 0 && item->choose(chosen);
}

bool SimulatedStatusItems::chooseId(std::size_t index, std::int32_t id) {
    auto item = host(index);
    return item && item->choose(id);
}
