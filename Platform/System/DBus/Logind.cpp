/*
 * Asks logind for an inhibitor lock: the call is built and checked here, and on the loop its reply
 * is turned into an owned descriptor for the caller's handler.
 */
#include "Logind.h"

namespace dbus::login1 {

PendingCall inhibit(Bus& bus, const std::string& logindName, const std::string& what, const std::string& who,
                    const std::string& why, const std::string& mode, InhibitHandler handler, std::string* error) {
    Message request = bus.newMethodCall(logindName, managerPath, managerInterface, "Inhibit", error);
    if (!request) return PendingCall();
    if (!request.appendAll(what, who, why, mode)) {
        if (error) *error = "the inhibitor's texts are not valid UTF-8";
        return PendingCall();
    }
    return bus.callAsync(
        request,
        [handler = std::move(handler)](std::optional<Message> reply, const std::string& replyError) {
            // A reply that carries no descriptor is reported as a failure, never as a lock; the
            // one read is a duplicate that the handler owns.
            UnixFd fd;
            if (!reply) {
                handler(std::nullopt, replyError);
            } else if (!reply->read(fd)) {
                handler(std::nullopt, "logind answered Inhibit without a descriptor");
            } else {
                handler(std::move(fd), "");
            }
        },
        Bus::defaultTimeout, error);
}

}  // namespace dbus::login1
