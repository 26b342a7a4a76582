#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "JSON.h"

class JSValue;

// Script contexts over the JavaScriptCore C API, shaped like the platform's
// JSVirtualMachine / JSContext / JSValue. A context and everything made in
// it belong to the thread that uses it; contexts on different virtual
// machines share nothing.

class JSContext;
class JSValue;

// A native function a script can call. It gets the calling context and the
// arguments; what it returns is the call's result. A C++ exception that
// escapes it becomes `undefined`, never a script exception.
using JSExportedFunction = std::function<JSValue(JSContext& context, const std::vector<JSValue>& arguments)>;

// An object whose functions scripts may call by name. The object is kept
// alive by the script value that exposes it.
class JSExport {
public:
    virtual ~JSExport() = default;
    virtual std::vector<std::pair<std::string, JSExportedFunction>> exportedFunctions() = 0;
};

// What the object bridging converts into script values: plain data (texts,
// numbers, lists, maps), a function, or an exported object.
using JSObjectValue = std::variant<JSONValue, JSExportedFunction, std::shared_ptr<JSExport>>;

// Asked on the script's thread when a script has run past the time limit;
// true stops it with an exception no script can catch, false lets it run on.
using JSShouldTerminateCallback = std::function<bool()>;

// A group of contexts (a JSContextGroupRef).
class JSVirtualMachine {
public:
    // Absent when the engine cannot make one.
    static std::shared_ptr<JSVirtualMachine> create();
    ~JSVirtualMachine();
    JSVirtualMachine(const JSVirtualMachine&) = delete;
    JSVirtualMachine& operator=(const JSVirtualMachine&) = delete;

    const void* group() const { return group_; }

    // The group's execution time limit, in seconds of elapsed time per
    // evaluation (infinity: none). Without a callback the script is stopped.
    void setExecutionTimeLimit(double limit, JSShouldTerminateCallback callback);
    void clearExecutionTimeLimit();

private:
    explicit JSVirtualMachine(const void* group) : group_(group) {}
    const void* group_;
    JSShouldTerminateCallback shouldTerminate_;
};

class JSContext : public std::enable_shared_from_this<JSContext> {
public:
    using ExceptionHandler = std::function<void(JSContext& context, const JSValue& exception)>;

    // Absent when the engine cannot make the context.
    static std::shared_ptr<JSContext> initWithVirtualMachine(std::shared_ptr<JSVirtualMachine> virtualMachine);
    ~JSContext();
    JSContext(const JSContext&) = delete;
    JSContext& operator=(const JSContext&) = delete;

    // Sets the global `key` to the object, converted.
    void setObject(const JSObjectValue& object, const std::string& key);
    JSValue objectForKeyedSubscript(const std::string& key);
    // Called with every exception a script evaluation ends with. Without a
    // handler the exception is kept in `exception()`.
    void setExceptionHandler(ExceptionHandler handler) { exceptionHandler_ = std::move(handler); }
    std::optional<JSValue> exception() const;
    // The evaluation's value; `undefined` when the script threw.
    JSValue evaluateScript(const std::string& script);

    const void* contextRef() const { return ctx_; }

private:
    JSContext(std::shared_ptr<JSVirtualMachine> vm, const void* ctx) : vm_(std::move(vm)), ctx_(ctx) {}

    std::shared_ptr<JSVirtualMachine> vm_;
    const void* ctx_;
    ExceptionHandler exceptionHandler_;
    // Protected while held; a JSValue here would keep this context alive.
    const void* exception_ = nullptr;
};

// One script value, protected from collection while this object lives; it
// keeps its context alive.
class JSValue {
public:
    JSValue(std::shared_ptr<JSContext> context, const void* value);
    JSValue(const JSValue& other);
    JSValue& operator=(const JSValue& other);
    ~JSValue();

    static JSValue valueWithObject(const JSObjectValue& object, JSContext& context);
    static JSValue undefinedInContext(JSContext& context);
    static JSValue nullInContext(JSContext& context);

    bool isUndefined() const;
    bool isNull() const;
    bool isBoolean() const;
    bool isNumber() const;
    bool isString() const;
    bool isObject() const;
    bool isArray() const;

    // The script's String(value); absent when the conversion throws (an
    // object without a text form).
    std::optional<std::string> toString() const;
    double toNumber() const;
    bool toBool() const;
    // The value as plain data (what JSON.stringify keeps); absent when it
    // has none (undefined, a function, a cycle).
    std::optional<JSONValue> toObject() const;
    // A list, for script arrays only.
    std::optional<JSONValue> toArray() const;
    // A map, for script objects that are not arrays.
    std::optional<JSONValue> toDictionary() const;

    JSContext& context() const { return *context_; }
    const void* valueRef() const { return value_; }

private:
    std::shared_ptr<JSContext> context_;
    const void* value_;
};
