#include "JavaScriptPlugin.h"

#include <atomic>
#include <memory>

#include "JavaScriptUtils.h"
#include "Logger.h"

JavaScriptPlugin::JavaScriptPlugin(URL baseURL, std::map<std::string, std::string> localization)
    : baseURL(std::move(baseURL)), localization(std::move(localization)) {}

std::optional<JSValue> JavaScriptPlugin::execute(const std::string& script,
                                                 const std::map<std::string, JSObjectValue>& parameters,
                                                 const std::map<std::string, JSObjectValue>& helpers) const {
    auto virtualMachine = JSVirtualMachine::create();
    if (!virtualMachine) return std::nullopt;
    auto context = JSContext::initWithVirtualMachine(virtualMachine);
    if (!context) return std::nullopt;

    // A script that never ends would hold the caller for ever. The flag
    // outlives this call with the machine, which the result keeps alive.
    const double limit = executionTimeLimit > 0 ? executionTimeLimit : defaultExecutionTimeLimit;
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    virtualMachine->setExecutionTimeLimit(limit, [stopped] {
        *stopped = true;
        return true;
    });

    for (auto& [name, value] : parameters) context->setObject(value, name);

    // The handler taken now serves the whole run, whatever the caller sets later.
    auto handler = exceptionHandler;
    context->setExceptionHandler([handler, stopped](JSContext&, const JSValue& exception) {
        // The engine's stop is no script exception; it is logged once below.
        if (*stopped) return;
        std::string text = exception.toString().value_or("<exception without a text form>");
        Logger::log(text, "JavaScriptPlugin.cpp", "execute(script:parameters:helpers:)", 42, true);
        if (handler) handler(exception);
    });

    context->setObject(std::make_shared<JavaScriptUtils>("Jorn", baseURL, localization), "utils");

    for (auto& [name, value] : helpers) context->setObject(value, name);

    JSValue value = context->evaluateScript(script);
    if (*stopped) CADENSOR_LOG("script stopped after " + JSONValue(limit).dump() + " s: it ran past its time limit", true);
    return value;
}
