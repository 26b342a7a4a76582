#include "LogindShutdown.h"

#include <cstdio>

std::shared_ptr<LogindShutdown> LogindShutdown::connect(std::shared_ptr<dbus::Bus> bus,
                                                        const std::string& logindName, std::string* error) {
    if (!bus) {
        if (error) *error = "no bus";
        return nullptr;
    }
    std::shared_ptr<LogindShutdown> shutdown(new LogindShutdown(bus, logindName));
    // Not waited for: a system bus without logind (a container) announces
    // no shutdown, which is logged; the signal rule waits for a logind that
    // starts later.
    shutdown->logindCheck_ =
        bus->nameOwnerAsync(logindName, [](std::optional<std::string> owner, const std::string& failure) {
            if (!owner) std::fprintf(stderr, "cadensor: no shutdown from logind: %s\n", failure.c_str());
        });
    std::weak_ptr<LogindShutdown> weak = shutdown;
    shutdown->match_ = bus->addSignalMatch(
        dbus::SignalRule{logindName, dbus::login1::managerPath, dbus::login1::managerInterface, "PrepareForShutdown"},
        [weak](dbus::Message& message) {
            bool shuttingDown = false;
            if (!message.read(shuttingDown)) return;
            if (auto self = weak.lock()) self->prepareForShutdown(shuttingDown);
        },
        error);
    if (!shutdown->match_) return nullptr;
    return shutdown;
}

void LogindShutdown::prepareForShutdown(bool shuttingDown) {
    // A cancelled shutdown leaves nothing to do: the lock, if any, stays
    // for the next one.
    if (shuttingDown) requestTermination(kAEShutDown);
}

void LogindShutdown::suddenTerminationDisabledChanged(bool disabled) {
    wanted_ = disabled;
    if (disabled) {
        takeDelay();
        return;
    }
    // A pending answer still needs logind to wait for it.
    if (!LoginSession::shared().isReplyPending()) letGo();
}

void LogindShutdown::takeDelay() {
    if (delay_ || asking_) return;
    std::weak_ptr<LogindShutdown> weak = weak_from_this();
    asking_ = dbus::login1::inhibit(*bus_, logindName_, "shutdown", inhibitorWho, inhibitorWhy, "delay",
                                    [weak](std::optional<dbus::UnixFd> fd, const std::string& error) {
                                        auto self = weak.lock();
                                        if (!self) return;
                                        if (!fd) {
                                            std::fprintf(stderr, "cadensor: no shutdown delay from logind: %s\n",
                                                         error.c_str());
                                            return;
                                        }
                                        self->delay_ = std::move(*fd);
                                    });
}

void LogindShutdown::letGo() {
    asking_.reset();
    delay_.reset();
}

void LogindShutdown::terminationReplied(bool terminating) {
    if (terminating || !wanted_) letGo();
}
