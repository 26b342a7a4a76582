#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DBus.h"
#include "URL.h"

// Asks the desktop portal's file chooser (org.freedesktop.portal.FileChooser
// OpenFile) for files or folders. The answer arrives as the Response signal
// of the request object, which is subscribed to before the call (its path
// follows from our unique name and the handle_token we choose), so an
// answer cannot come before we listen. Nothing here blocks the loop.
//
// Owned by its user through std::shared_ptr; callbacks hold it weakly.
// Main thread only: the bus's loop.
class PortalFileChooser : public std::enable_shared_from_this<PortalFileChooser> {
public:
    struct Request {
        std::string title;
        bool directory = false;
        bool multiple = false;
        std::optional<std::string> currentFolder;
    };
    enum class Outcome {
        chosen,
        cancelled,
        // No portal answers (none runs, the call failed): ask another way.
        unavailable,
    };
    struct Answer {
        Outcome outcome = Outcome::unavailable;
        std::vector<URL> urls;
    };
    using Completion = std::function<void(Answer answer)>;

    static constexpr const char* serviceName = "org.freedesktop.portal.Desktop";
    static constexpr const char* objectPath = "/org/freedesktop/portal/desktop";

    // A null bus makes every request unavailable.
    explicit PortalFileChooser(std::shared_ptr<dbus::Bus> bus);
    ~PortalFileChooser();
    PortalFileChooser(const PortalFileChooser&) = delete;
    PortalFileChooser& operator=(const PortalFileChooser&) = delete;

    // `completion` runs once, on the loop; also for unavailable, never
    // before open returns.
    void open(const Request& request, Completion completion);
    // Requests still waiting for the user.
    std::size_t pendingCount() const { return requests_.size(); }

    // The local path a portal's URI names, when it is a file: URI (no host
    // but localhost, valid percent-escapes, no NUL) of an existing item, a
    // folder when `directory`.
    static std::optional<URL> urlOfURI(const std::string& uri, bool directory);

private:
    struct Pending;
    void subscribe(std::uint64_t id, Pending& pending, const std::string& path);
    void finish(std::uint64_t id, Answer answer);
    void response(std::uint64_t id, dbus::Message& message);

    std::shared_ptr<dbus::Bus> bus_;
    std::uint64_t nextID_ = 1;
    std::map<std::uint64_t, std::unique_ptr<Pending>> requests_;
};
