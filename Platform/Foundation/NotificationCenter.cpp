/*
 * Keeps an ordered list of registrations, each with a shared block, and delivers a posted
 * notification to those whose name matches it or is empty. Token registrations end through
 * Registration, which calls into the center only while the center's alive flag exists; owner
 * registrations end through removeObserver. Blocks run without the mutex held, so a block may
 * post, add or remove.
 */
#include "NotificationCenter.h"

#include <algorithm>

// Expiring the flag first makes every outstanding Registration skip calling into this center.
NotificationCenter::~NotificationCenter() { alive_.reset(); }

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(const std::string& name, Block block) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = nextID_++;
    entries_.push_back(Entry{id, name, nullptr, std::make_shared<Block>(std::move(block))});
    return std::make_shared<Registration>(this, id, alive_);
}

void NotificationCenter::addObserver(const void* observer, const std::string& name, Block block) {
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{nextID_++, name, observer, std::make_shared<Block>(std::move(block))});
}

void NotificationCenter::remove(std::uint64_t id) {
    // Declared before the lock so it is destroyed after the lock is released, since a block's
    // captures may run code that takes this mutex again.
    std::shared_ptr<Block> released;  // destroyed outside the lock
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
    if (it == entries_.end()) return;
    released = std::move(it->block);
    entries_.erase(it);
}

void NotificationCenter::removeObserver(const ObserverToken& token) {
    if (token) token->remove();
}

void NotificationCenter::removeObserver(const void* observer) {
    std::vector<Entry> released;
    std::lock_guard lock(mutex_);
    auto it = std::stable_partition(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return !(observer && e.owner == observer); });
    released.assign(std::make_move_iterator(it), std::make_move_iterator(entries_.end()));
    entries_.erase(it, entries_.end());
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name) {
    std::vector<Entry> released;
    std::lock_guard lock(mutex_);
    auto it = std::stable_partition(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return !(observer && e.owner == observer && e.name == name);
    });
    released.assign(std::make_move_iterator(it), std::make_move_iterator(entries_.end()));
    entries_.erase(it, entries_.end());
}

void NotificationCenter::post(const Notification& notification) {
    // Deliver to the registrations present when posting; one removed by an
    // earlier block of this delivery is skipped.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Block>>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_) {
            if (e.name.empty() || e.name == notification.name) targets.emplace_back(e.id, e.block);
        }
    }
    for (auto& [id, block] : targets) {
        bool present;
        {
            std::lock_guard lock(mutex_);
            present = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
        }
        if (present) (*block)(notification);
    }
}

void NotificationCenter::post(const std::string& name, std::any object) {
    post(Notification{name, std::move(object), {}});
}

std::size_t NotificationCenter::observerCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void NotificationCenter::Registration::remove() {
    // alive_ is reset either way, so a second remove, the destructor's included, does nothing.
    if (auto alive = alive_.lock()) center_->remove(id_);
    alive_.reset();
}
