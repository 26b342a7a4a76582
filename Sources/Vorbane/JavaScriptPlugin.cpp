#include "JavaScriptPlugin.h"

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

    for (auto& [name, value] : parameters) context->setObject(value, name);

    // The handler taken now serves the whole run, whatever the caller sets later.
    auto handler = exceptionHandler;
    context->setExceptionHandler([handler](JSContext&, const JSValue& exception) {
        std::string text = exception.toString().value_or("<exception without a text form>");
        Logger::log(text, "JavaScriptPlugin.cpp", "execute(script:parameters:helpers:)", 42, true);
        if (handler) handler(exception);
    });

    context->setObject(std::make_shared<JavaScriptUtils>("Jorn", baseURL, localization), "utils");

    for (auto& [name, value] : helpers) context->setObject(value, name);

    return context->evaluateScript(script);
}
