/*
 * Routes log lines to one replaceable handler or, without one, to standard error as a single
 * escaped line. The handler is held by shared pointer, so a call that copied it under the mutex
 * keeps running it safely even if another thread replaces it meanwhile.
 */
#include "NSLog.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "LogText.h"

namespace {

std::mutex gMutex;
std::shared_ptr<const NSLogHandler> gHandler;

}  // namespace

void NSLog(std::string_view message) {
    std::shared_ptr<const NSLogHandler> handler;
    {
        std::lock_guard lock(gMutex);
        handler = gHandler;
    }
    // Called outside the lock: a handler may log again.
    if (handler) {
        (*handler)(message);
    } else {
        std::fprintf(stderr, "%s\n", oneLogLine(std::string(message)).c_str());
    }
}

NSLogHandler NSLogSetHandler(NSLogHandler handler) {
    auto replacement = handler ? std::make_shared<const NSLogHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(gMutex);
    std::shared_ptr<const NSLogHandler> previous = std::exchange(gHandler, std::move(replacement));
    return previous ? *previous : NSLogHandler();
}
