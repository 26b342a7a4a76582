#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NotificationCenter.h"

// Where the notifications of a distributed center go out and come in.
class DistributedNotificationBackend : public std::enable_shared_from_this<DistributedNotificationBackend> {
public:
    // Takes each notification that arrives, on the main loop.
    using Receiver = std::function<void(const std::string& name, const std::optional<std::string>& object)>;

    virtual ~DistributedNotificationBackend() = default;

    // Sends to every process that listens, this one included; arrivals
    // come back through the receiver on the main loop, never during post().
    virtual void post(const std::string& name, const std::optional<std::string>& object) = 0;

    // Main thread. The center sets it when it takes the backend and clears it
    // when it lets go; a backend serves one center at a time.
    void setReceiver(Receiver receiver) { receiver_ = std::move(receiver); }

protected:
    // Main thread. Hands an arrival to the center, if any.
    void receive(const std::string& name, const std::optional<std::string>& object) const {
        if (receiver_) receiver_(name, object);
    }
    // Thread-safe. Receives on a later turn of the main loop, unless the
    // backend is gone by then.
    void receiveLater(const std::string& name, const std::optional<std::string>& object);

private:
    Receiver receiver_;
};

// Notifications that never leave the process: what tests drive, and what
// the application falls back to without a session bus. Every post is
// recorded and delivered in process; deliver() plays one that another
// process sent.
class SimulatedDistributedNotifications : public DistributedNotificationBackend {
public:
    struct Posted {
        std::string name;
        std::optional<std::string> object;
        bool operator==(const Posted&) const = default;
    };

    void post(const std::string& name, const std::optional<std::string>& object) override;
    // Delivered on the main loop, as if from another process; not recorded.
    void deliver(const std::string& name, const std::optional<std::string>& object = std::nullopt);

    std::vector<Posted> posted() const;

private:
    mutable std::mutex mutex_;
    std::vector<Posted> posted_;
};

// Notifications between processes. Blocks run on the main loop, in
// registration order; the notification's object is its text (a std::string
// in Notification::object), or empty when it was posted without one.
class DistributedNotificationCenter {
public:
    using Block = NotificationCenter::Block;
    using ObserverToken = NotificationCenter::ObserverToken;

    explicit DistributedNotificationCenter(std::shared_ptr<DistributedNotificationBackend> backend);
    ~DistributedNotificationCenter();
    DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
    DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

    // The process's center. Until a backend is installed it keeps its
    // notifications in process (a SimulatedDistributedNotifications).
    static DistributedNotificationCenter& defaultCenter();

    // The session bus when there is one. Without it, in-process delivery,
    // said once on stderr.
    static std::shared_ptr<DistributedNotificationBackend> makeSystemBackend();

    std::shared_ptr<DistributedNotificationBackend> backend() const;
    // Main thread. Returns the backend it replaces; registrations stay.
    std::shared_ptr<DistributedNotificationBackend> setBackend(std::shared_ptr<DistributedNotificationBackend> backend);

    // An empty name observes every notification; an object, when given, must
    // equal the notification's. The registration ends when the token is
    // removed or its last copy goes.
    [[nodiscard]] ObserverToken addObserver(const std::string& name, Block block);
    [[nodiscard]] ObserverToken addObserver(const std::string& name, const std::optional<std::string>& object,
                                            Block block);
    // A registration owned by `observer`; removeObserver(observer) ends it.
    void addObserver(const void* observer, const std::string& name, const std::optional<std::string>& object,
                     Block block);
    // Removing twice, or a token of another center, is harmless.
    void removeObserver(const ObserverToken& token);
    void removeObserver(const void* observer);

    // Every notification goes out at once; `deliverImmediately` only keeps
    // the callers' shape (there is no suspended delivery here).
    void postNotificationName(const std::string& name, const std::optional<std::string>& object = std::nullopt,
                              bool deliverImmediately = false);
    void post(const std::string& name, const std::optional<std::string>& object = std::nullopt);

    // Thread-safe. Delivers on the main loop to this process's observers
    // only: the system's own notifications (screen lock) arrive this way.
    void postLocally(const std::string& name, const std::optional<std::string>& object = std::nullopt);

    std::size_t observerCount() const;

private:
    void attach(DistributedNotificationBackend& backend);

    std::shared_ptr<NotificationCenter> observers_ = std::make_shared<NotificationCenter>();
    mutable std::mutex mutex_;
    std::shared_ptr<DistributedNotificationBackend> backend_;
};

// Installs a backend in the default center for its lifetime.
class ScopedDistributedNotificationBackend {
public:
    explicit ScopedDistributedNotificationBackend(std::shared_ptr<DistributedNotificationBackend> backend);
    ~ScopedDistributedNotificationBackend();
    ScopedDistributedNotificationBackend(const ScopedDistributedNotificationBackend&) = delete;
    ScopedDistributedNotificationBackend& operator=(const ScopedDistributedNotificationBackend&) = delete;

private:
    std::shared_ptr<DistributedNotificationBackend> previous_;
};
