/*
 * Keeps a distributed center's observers in an in-process NotificationCenter and sends its posts
 * through a replaceable backend. attach() gives the backend a receiver that turns each arriving
 * name and object into a Notification for those observers. Backends call that receiver on a later
 * main-loop turn through receiveLater(). Swapping backends, directly or through the scoped
 * installer, attaches the new one first and detaches the old one afterwards.
 */
#include "DistributedNotificationCenter.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "DBusDistributedNotifications.h"
#include "RunLoop.h"

namespace {

// The object is set only when given, so a post without one leaves the std::any empty rather than
// holding an empty string.
Notification makeNotification(const std::string& name, const std::optional<std::string>& object) {
    Notification notification{name, {}, {}};
    if (object) notification.object = *object;
    return notification;
}

NotificationCenter::Block filtered(const std::optional<std::string>& object, NotificationCenter::Block block) {
    if (!object) return block;
    // Only notifications whose object holds a std::string equal to the filter pass. With filter
    // "a", object "a" passes, while "b", no object or a non-string object is dropped.
    return [object = *object, block = std::move(block)](const Notification& notification) {
        const auto* text = std::any_cast<std::string>(&notification.object);
        if (text && *text == object) block(notification);
    };
}

}  // namespace

// DistributedNotificationBackend

void DistributedNotificationBackend::receiveLater(const std::string& name, const std::optional<std::string>& object) {
    // Captured weakly so a queued delivery does not keep the backend alive; if the backend is gone
    // when the turn comes, the arrival is dropped.
    std::weak_ptr<DistributedNotificationBackend> weak = weak_from_this();
    RunLoop::main().post([weak, name, object] {
        if (auto self = weak.lock()) self->receive(name, object);
    });
}

// SimulatedDistributedNotifications

void SimulatedDistributedNotifications::post(const std::string& name, const std::optional<std::string>& object) {
    {
        // The lock is released before receiveLater, so the mutex is held only while recording.
        std::lock_guard lock(mutex_);
        posted_.push_back(Posted{name, object});
    }
    receiveLater(name, object);
}

void SimulatedDistributedNotifications::deliver(const std::string& name, const std::optional<std::string>& object) {
    receiveLater(name, object);
}

std::vector<SimulatedDistributedNotifications::Posted> SimulatedDistributedNotifications::posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

// DistributedNotificationCenter

DistributedNotificationCenter::DistributedNotificationCenter(std::shared_ptr<DistributedNotificationBackend> backend) {
    // A null backend becomes a simulated one, here and in setBackend, so backend_ is never null
    // once construction ends.
    if (!backend) backend = std::make_shared<SimulatedDistributedNotifications>();
    attach(*backend);
    backend_ = std::move(backend);
}

DistributedNotificationCenter::~DistributedNotificationCenter() {
    if (backend_) backend_->setReceiver(nullptr);
}

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
    // Built on the first call and kept for the process's life; the static's initialisation runs
    // once even when the first calls are concurrent.
    static DistributedNotificationCenter center(std::make_shared<SimulatedDistributedNotifications>());
    return center;
}

std::shared_ptr<DistributedNotificationBackend> DistributedNotificationCenter::makeSystemBackend() {
    std::string error;
    if (auto bus = dbus::Bus::shared(dbus::BusKind::session, &error)) {
        if (auto backend = DBusDistributedNotifications::attach(bus, &error)) return backend;
    }
    static std::atomic<bool> said{false};
    // exchange lets exactly one caller see false, so the message is printed at most once per
    // process.
    if (!said.exchange(true)) {
        std::fprintf(stderr, "Cadensor: no session bus (%s); distributed notifications stay within this process\n",
                     error.c_str());
    }
    return std::make_shared<SimulatedDistributedNotifications>();
}

void DistributedNotificationCenter::attach(DistributedNotificationBackend& backend) {
    // The receiver holds the observer list weakly, so a backend that outlives this center delivers
    // to nothing instead of keeping the list alive.
    std::weak_ptr<NotificationCenter> observers = observers_;
    backend.setReceiver([observers](const std::string& name, const std::optional<std::string>& object) {
        if (auto center = observers.lock()) center->post(makeNotification(name, object));
    });
}

std::shared_ptr<DistributedNotificationBackend> DistributedNotificationCenter::backend() const {
    std::lock_guard lock(mutex_);
    return backend_;
}

std::shared_ptr<DistributedNotificationBackend> DistributedNotificationCenter::setBackend(
    std::shared_ptr<DistributedNotificationBackend> backend) {
    if (!backend) backend = std::make_shared<SimulatedDistributedNotifications>();
    // The new backend gets its receiver before it is published, so arrivals after the swap reach
    // the observers.
    attach(*backend);
    std::shared_ptr<DistributedNotificationBackend> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(backend_, std::move(backend));
    }
    // Re-installing the backend already in place returns it as previous; the identity check keeps
    // the receiver that was just set instead of clearing it.
    if (previous && previous != this->backend()) previous->setReceiver(nullptr);
    return previous;
}

DistributedNotificationCenter::ObserverToken DistributedNotificationCenter::addObserver(const std::string& name,
                                                                                        Block block) {
    return observers_->addObserver(name, std::move(block));
}

DistributedNotificationCenter::ObserverToken DistributedNotificationCenter::addObserver(
    const std::string& name, const std::optional<std::string>& object, Block block) {
    return observers_->addObserver(name, filtered(object, std::move(block)));
}

void DistributedNotificationCenter::addObserver(const void* observer, const std::string& name,
                                                const std::optional<std::string>& object, Block block) {
    observers_->addObserver(observer, name, filtered(object, std::move(block)));
}

void DistributedNotificationCenter::removeObserver(const ObserverToken& token) { observers_->removeObserver(token); }

void DistributedNotificationCenter::removeObserver(const void* observer) { observers_->removeObserver(observer); }

void DistributedNotificationCenter::postNotificationName(const std::string& name,
                                                         const std::optional<std::string>& object,
                                                         bool /*deliverImmediately*/) {
    // The backend is copied out under the lock and used after the lock is released, so a
    // concurrent swap cannot destroy it mid-post.
    if (auto current = backend()) current->post(name, object);
}

void DistributedNotificationCenter::post(const std::string& name, const std::optional<std::string>& object) {
    postNotificationName(name, object, false);
}

void DistributedNotificationCenter::postLocally(const std::string& name, const std::optional<std::string>& object) {
    std::weak_ptr<NotificationCenter> observers = observers_;
    // Skips the backend altogether: the notification reaches only this center's observers, on the
    // main loop, and is dropped if the center is gone by then.
    RunLoop::main().post([observers, name, object] {
        if (auto center = observers.lock()) center->post(makeNotification(name, object));
    });
}

std::size_t DistributedNotificationCenter::observerCount() const { return observers_->observerCount(); }

// ScopedDistributedNotificationBackend

ScopedDistributedNotificationBackend::ScopedDistributedNotificationBackend(
    std::shared_ptr<DistributedNotificationBackend> backend)
    : previous_(DistributedNotificationCenter::defaultCenter().setBackend(std::move(backend))) {}

ScopedDistributedNotificationBackend::~ScopedDistributedNotificationBackend() {
    // A null previous backend becomes a simulated one in setBackend.
    DistributedNotificationCenter::defaultCenter().setBackend(std::move(previous_));
}
