#include "Logind.h"

#include <unistd.h>

#include <cstdlib>

namespace dbus::login1 {

std::optional<UnixFd> inhibit(Bus& bus, const std::string& logindName, const std::string& what,
                              const std::string& who, const std::string& why, const std::string& mode,
                              std::string* error) {
    Message request = bus.newMethodCall(logindName, managerPath, managerInterface, "Inhibit", error);
    if (!request) return std::nullopt;
    if (!request.appendAll(what, who, why, mode)) {
        if (error) *error = "the inhibitor's texts are not valid UTF-8";
        return std::nullopt;
    }
    auto reply = bus.call(request, Bus::defaultTimeout, error);
    if (!reply) return std::nullopt;
    UnixFd fd;
    if (!reply->read(fd)) {
        if (error) *error = "logind answered Inhibit without a descriptor";
        return std::nullopt;
    }
    return fd;
}

std::optional<std::string> currentSessionPath(Bus& bus, const std::string& logindName, std::string* error) {
    // By process first; a process started outside the session (a user
    // service) falls back to the user's display session.
    Message request = bus.newMethodCall(logindName, managerPath, managerInterface, "GetSessionByPID", error);
    if (request && request.append(std::uint32_t(getpid()))) {
        if (auto reply = bus.call(request, Bus::defaultTimeout, error)) {
            std::string path;
            if (reply->read(path) && !path.empty()) return path;
        }
    }
    auto id = bus.getProperty(logindName, autoSessionPath, sessionInterface, "Id", error);
    const std::string* text = id ? std::get_if<std::string>(&*id) : nullptr;
    if (!text || text->empty()) return std::nullopt;
    char* path = nullptr;
    if (sd_bus_path_encode(sessionPathPrefix, text->c_str(), &path) < 0 || !path) {
        if (error) *error = "cannot make a session path for id " + *text;
        return std::nullopt;
    }
    std::string result = path;
    std::free(path);
    return result;
}

}  // namespace dbus::login1
