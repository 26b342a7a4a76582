#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct Notification {
    std::string name;
    // The sender's object, if any (a text for distributed notifications).
    std::any object;
    std::map<std::string, std::any> userInfo;
};

// In-process notifications, delivered synchronously on the posting thread
// in registration order.
class NotificationCenter {
public:
    using Block = std::function<void(const Notification&)>;

    // A block registration. It ends when removed, or when the last copy of
    // its token goes away, so a destroyed owner is never called back.
    class Registration;
    using ObserverToken = std::shared_ptr<Registration>;

    NotificationCenter() = default;
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // An empty name observes every notification.
    [[nodiscard]] ObserverToken addObserver(const std::string& name, Block block);
    // A registration owned by `observer`; removeObserver(observer) ends it.
    void addObserver(const void* observer, const std::string& name, Block block);

    // Removing twice, or a token of another center, is harmless.
    void removeObserver(const ObserverToken& token);
    void removeObserver(const void* observer);
    void removeObserver(const void* observer, const std::string& name);

    void post(const Notification& notification);
    void post(const std::string& name, std::any object = {});

    std::size_t observerCount() const;

private:
    struct Entry {
        std::uint64_t id;
        std::string name;
        const void* owner;
        std::shared_ptr<Block> block;
    };
    void remove(std::uint64_t id);

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t nextID_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    friend class Registration;
};

class NotificationCenter::Registration {
public:
    Registration(NotificationCenter* center, std::uint64_t id, std::weak_ptr<bool> alive)
        : center_(center), id_(id), alive_(std::move(alive)) {}
    ~Registration() { remove(); }
    void remove();

private:
    NotificationCenter* center_;
    std::uint64_t id_;
    std::weak_ptr<bool> alive_;
};
