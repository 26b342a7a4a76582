#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "JavaScriptCore.h"
#include "URL.h"

// Runs one script in a fresh context with the caller's parameters, the
// global "utils" (JavaScriptUtils over `baseURL` and `localization`) and the
// caller's helpers, and hands back the script's value. A script exception
// is logged and passed to `exceptionHandler`. A plain value; each call
// makes its own virtual machine and context, so calls on different threads
// share nothing. Runs on the caller's thread and blocks it until the script
// ends (including any HTTP request it makes) or the engine stops it at
// `executionTimeLimit`.
struct JavaScriptPlugin {
    JavaScriptPlugin(URL baseURL, std::map<std::string, std::string> localization);

    const URL baseURL;
    const std::map<std::string, std::string> localization;
    std::function<void(const JSValue& exception)> exceptionHandler;
    // Seconds a run may take before the engine stops it; such a run gives
    // `undefined`, as a script that threw, and logs one line. Not a positive
    // number: the default.
    static constexpr double defaultExecutionTimeLimit = 10;
    double executionTimeLimit = defaultExecutionTimeLimit;

    // Globals are set in this order, later names replacing earlier ones:
    // parameters, "utils", helpers. Absent when no virtual machine or
    // context could be made.
    std::optional<JSValue> execute(const std::string& script, const std::map<std::string, JSObjectValue>& parameters,
                                   const std::map<std::string, JSObjectValue>& helpers) const;
};
