/*
 * Reports, once per purpose, that a thread could not be started, and lets tests make starts fail.
 * told() records a purpose and sends its message to the installed handler, or to stderr when none
 * is set. Later tells for that purpose stay silent until started() clears it. The handler and the
 * told set share one mutex, while an atomic count lets started() skip locking when nothing is
 * outstanding.
 */
#include "ThreadStart.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

namespace {

std::mutex gMutex;
std::shared_ptr<const ThreadRefusalHandler> gHandler;
// The purposes whose refusal was told and whose threads have not started
// since; counted apart, so a start looks at the set only after a refusal.
std::set<std::string, std::less<>> gTold;
std::atomic<std::size_t> gToldCount{0};
std::atomic<int> gRefusals{0};

}  // namespace

bool threadstart::refusedForTests() {
    return gRefusals.load(std::memory_order_relaxed) > 0;
}

void threadstart::throwIfRefusedForTests() {
    if (refusedForTests()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

void threadstart::told(std::string_view purpose, const std::system_error& error) {
    if (purpose.empty()) return;
    std::shared_ptr<const ThreadRefusalHandler> handler;
    {
        std::lock_guard lock(gMutex);
        // A purpose already told returns here, so repeated failures give one message.
        if (!gTold.emplace(purpose).second) return;
        gToldCount = gTold.size();
        handler = gHandler;
    }
    const std::string message =
        "cadensor: cannot start a thread for " + std::string(purpose) + " now: " + error.code().message();
    // Outside the lock: the handler may start threads itself.
    if (handler) {
        (*handler)(message);
    } else {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
}

void threadstart::started(std::string_view purpose) {
    if (gToldCount.load() == 0 || purpose.empty()) return;
    std::lock_guard lock(gMutex);
    if (auto found = gTold.find(purpose); found != gTold.end()) gTold.erase(found);
    gToldCount = gTold.size();
}

ThreadRefusalHandler setThreadRefusalHandler(ThreadRefusalHandler handler) {
    auto replacement = handler ? std::make_shared<const ThreadRefusalHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(gMutex);
    // told() copies the shared pointer under the lock, so a call in progress keeps the old handler
    // alive while it is replaced.
    std::shared_ptr<const ThreadRefusalHandler> previous = std::exchange(gHandler, std::move(replacement));
    return previous ? *previous : ThreadRefusalHandler();
}

ScopedStartRefusal::ScopedStartRefusal() {
    ++gRefusals;
}

// Nested scopes keep refusing until the outermost one ends.
ScopedStartRefusal::~ScopedStartRefusal() {
    --gRefusals;
}
