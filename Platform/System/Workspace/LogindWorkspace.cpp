/*
 * Turns logind's PrepareForSleep signal into the shared workspace's will-sleep and did-wake
 * notifications while holding a delay inhibitor descriptor. On sleep, prepareForSleep numbers the
 * announcement, arms a timer at sleepDelayLimit() and hands out a hold. Whichever of the timer or
 * the last hold comes first calls letSleep, which closes the descriptor only for the current
 * number. On wake, and when logind gets a new owner, the lock is asked for again; callbacks
 * capture the object weakly.
 */
#include "LogindWorkspace.h"

#include <algorithm>
#include <cstdio>
#include <variant>
#include <functional>

std::shared_ptr<LogindWorkspace> LogindWorkspace::connect(std::shared_ptr<dbus::Bus> bus,
                                                          const std::string& logindName, std::string* error) {
    if (!bus) {
        if (error) *error = "no bus";
        return nullptr;
    }
    // The constructor is private, so the object is made with new; it must be owned before
    // weak_from_this or a weak copy is used.
    std::shared_ptr<LogindWorkspace> workspace(new LogindWorkspace(bus, logindName));
    std::weak_ptr<LogindWorkspace> weak = workspace;
    workspace->match_ = bus->addSignalMatch(
        dbus::SignalRule{logindName, dbus::login1::managerPath, dbus::login1::managerInterface, "PrepareForSleep"},
        [weak](dbus::Message& message) {
            bool sleeping = false;
            // A signal whose argument does not read as a boolean is ignored.
            if (!message.read(sleeping)) return;
            if (auto self = weak.lock()) self->prepareForSleep(sleeping);
        },
        error);
    if (!workspace->match_) return nullptr;
    workspace->ownerMatch_ = bus->watchNameOwner(logindName, [weak](const std::string& owner) {
        auto self = weak.lock();
        // An empty owner means logind left the bus; only a new owner calls for a fresh lock.
        if (self && !owner.empty()) self->logindRestarted();
    });
    workspace->readInhibitDelayMax();
    workspace->takeSleepDelay();
    return workspace;
}

double LogindWorkspace::sleepDelayLimit() const {
    // With the default 5 s: 5 - min(1, 1) = 4 s; with 2 s: 2 - min(1, 0.4) = 1.6 s, so a short
    // limit keeps four fifths of itself.
    return inhibitDelayMax_ - std::min(sleepDelayMargin, inhibitDelayMax_ / 5);
}

void LogindWorkspace::readInhibitDelayMax() {
    std::weak_ptr<LogindWorkspace> weak = weak_from_this();
    delayMaxCall_ = bus_->getPropertyAsync(
        logindName_, dbus::login1::managerPath, dbus::login1::managerInterface, "InhibitDelayMaxUSec",
        [weak](std::optional<dbus::Value> value, const std::string&) {
            auto self = weak.lock();
            if (!self || !value) return;
            // Unsigned 64-bit values come as such, smaller ones widened to int64.
            double usec = -1;
            if (auto* u = std::get_if<std::uint64_t>(&*value)) usec = double(*u);
            if (auto* i = std::get_if<std::int64_t>(&*value)) usec = double(*i);
            // Only a positive answer replaces the limit, in seconds: 5000000 µs gives 5.0;
            // otherwise the previous value stays.
            if (usec > 0) self->inhibitDelayMax_ = usec / 1e6;
        });
}

void LogindWorkspace::logindRestarted() {
    // The lock given by the old logind ended with it.
    delay_.reset();
    // Dropping the pending request too lets takeSleepDelay, whose guard skips while one is out,
    // ask the new logind.
    asking_.reset();
    readInhibitDelayMax();
    takeSleepDelay();
}

void LogindWorkspace::takeSleepDelay() {
    if (delay_ || asking_) return;
    std::weak_ptr<LogindWorkspace> weak = weak_from_this();
    asking_ =
        dbus::login1::inhibit(*bus_, logindName_, "sleep", inhibitorWho, inhibitorWhy, "delay",
                              [weak](std::optional<dbus::UnixFd> fd, const std::string& error) {
                                  auto self = weak.lock();
                                  if (!self) return;
                                  if (!fd) {
                                      std::fprintf(stderr, "cadensor: no sleep delay from logind: %s\n", error.c_str());
                                      return;
                                  }
                                  self->delay_ = std::move(*fd);
                              });
}

LogindWorkspace::~LogindWorkspace() {
    if (limit_) RunLoop::main().cancel(limit_);
}

namespace {

// Calls `release` when the last copy goes.
class SleepHold {
public:
    explicit SleepHold(std::function<void()> release) : release_(std::move(release)) {}
    ~SleepHold() { release_(); }
    SleepHold(const SleepHold&) = delete;
    SleepHold& operator=(const SleepHold&) = delete;

private:
    std::function<void()> release_;
};

}  // namespace

std::shared_ptr<void> LogindWorkspace::makeSleepHold(std::uint64_t sleep) {
    std::weak_ptr<LogindWorkspace> weak = weak_from_this();
    // The release runs in SleepHold's destructor, so letSleep happens when the last shared copy is
    // dropped, on the main thread in either branch.
    return std::make_shared<SleepHold>([weak, sleep] {
        auto release = [weak, sleep] {
            if (auto self = weak.lock()) self->letSleep(sleep);
        };
        // Released at once on the main thread, where the delivery drops
        // its own copy before the machine may go.
        if (RunLoop::isMainThread()) {
            release();
        } else {
            RunLoop::main().post(release);
        }
    });
}

void LogindWorkspace::letSleep(std::uint64_t sleep) {
    // A hold or timer from an earlier announcement arrives stale once sleeps_ has moved on, and
    // does nothing.
    if (sleep != sleeps_) return;
    if (limit_) RunLoop::main().cancel(limit_);
    limit_ = 0;
    delay_.reset();  // closing the descriptor lets the sleep go ahead
}

void LogindWorkspace::prepareForSleep(bool sleeping) {
    NSWorkspace& workspace = NSWorkspace::shared();
    // Each announcement, sleep or wake, gets a new number, so the timer and holds of the previous
    // one no longer count.
    std::uint64_t sleep = ++sleeps_;
    if (limit_) RunLoop::main().cancel(limit_);
    limit_ = 0;
    if (sleeping) {
        std::weak_ptr<LogindWorkspace> weak = weak_from_this();
        limit_ = RunLoop::main().postAfter(sleepDelayLimit(), [weak, sleep] {
            if (auto self = weak.lock()) self->letSleep(sleep);
        });
        // The hold is published only while the notification is delivered; observers that copy it
        // keep the descriptor open.
        std::shared_ptr<void> hold = makeSleepHold(sleep);
        workspace.setSleepHold(hold);
        workspace.notificationCenter().post(NSWorkspaceWillSleepNotification, &workspace);
        workspace.setSleepHold(nullptr);
        hold.reset();  // nobody else kept it: the sleep may go ahead now
    } else {
        // letSleep closed the lock before the sleep, so a new one is asked for before the wake
        // observers run.
        takeSleepDelay();
        workspace.notificationCenter().post(NSWorkspaceDidWakeNotification, &workspace);
    }
}
