#pragma once

#include <functional>
#include <string_view>

// Log lines of the platform layer. They go to standard error until the
// program installs a handler (the agent hands them to its logger); a test
// installs one to see them.
using NSLogHandler = std::function<void(std::string_view message)>;

// Thread-safe. The handler runs on the calling thread.
void NSLog(std::string_view message);

// Thread-safe. Returns the handler it replaces; null restores standard error.
NSLogHandler NSLogSetHandler(NSLogHandler handler);
