/*
 * Wraps the JavaScriptCore C API in reference-counted C++ objects. A JSVirtualMachine owns a
 * context group, each JSContext owns a global context in that group and holds the machine so the
 * group outlives it, and each JSValue keeps its engine value protected from collection and holds
 * its context. Native functions become objects of one shared class whose private data carries the
 * std::function, a weak reference to the context and an optional object to keep alive. Plain data
 * crosses in both directions as JSON text. An evaluation's exception goes to the handler when one
 * is set and is otherwise kept, protected, in exception_.
 */
#include "JavaScriptCore.h"

#include <JavaScriptCore/JavaScript.h>

#include <memory>

// The time limit is part of the engine's private API: the library exports
// it but does not install its header.
extern "C" {
typedef bool (*JSShouldTerminateFunction)(JSContextRef ctx, void* context);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateFunction callback, void* context);
JS_EXPORT void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);
}

namespace {

using StringRef = std::unique_ptr<OpaqueJSString, decltype(&JSStringRelease)>;

// The returned owner releases the engine string when it goes out of scope; callers pass
// makeString(...).get() straight into a call, where the temporary lives until the end of that full
// expression.
StringRef makeString(const std::string& text) {
    // The C API reads NUL-terminated UTF-8; a NUL inside cuts the text there.
    return StringRef(JSStringCreateWithUTF8CString(text.c_str()), JSStringRelease);
}

// The buffer is sized for the worst case, and the API reports bytes written including the NUL, so
// resizing to written - 1 drops both the terminator and the unused tail: "abc" writes 4 bytes and
// leaves 3. A result of 0 leaves an empty text.
std::string toUTF8(JSStringRef string) {
    std::size_t capacity = JSStringGetMaximumUTF8CStringSize(string);
    std::string out(capacity, '\0');
    std::size_t written = JSStringGetUTF8CString(string, out.data(), capacity);
    out.resize(written > 0 ? written - 1 : 0);
    return out;
}

// The wrappers store engine pointers as const void*; these casts turn them back into engine types
// for each C call.
JSContextRef raw(const JSContext& context) { return static_cast<JSContextRef>(context.contextRef()); }
JSValueRef raw(const JSValue& value) { return static_cast<JSValueRef>(value.valueRef()); }

// Private data of a native function object.
struct NativeFunction {
    JSExportedFunction function;
    // Weak because the function object lives inside the context, so a strong reference would keep
    // the context from ever being released; a call made after the context is gone returns
    // undefined.
    std::weak_ptr<JSContext> context;
    // Holds the exported object for functions made from a JSExport so it lives as long as any of
    // its functions; it is null for plain functions.
    std::shared_ptr<void> keepAlive;
};

// Runs when the engine collects the function object; deleting the private data frees the
// std::function and drops keepAlive.
void finalizeFunction(JSObjectRef object) { delete static_cast<NativeFunction*>(JSObjectGetPrivate(object)); }

// Each argument is wrapped in a JSValue, which protects it for the duration of the call. The
// exception out-parameter is never set, so a C++ failure derived from std::exception reaches the
// script as undefined and not as a thrown value.
JSValueRef callFunction(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t count, const JSValueRef arguments[],
                        JSValueRef*) {
    auto* native = static_cast<NativeFunction*>(JSObjectGetPrivate(function));
    std::shared_ptr<JSContext> context = native ? native->context.lock() : nullptr;
    if (!context) return JSValueMakeUndefined(ctx);
    try {
        std::vector<JSValue> values;
        values.reserve(count);
        for (size_t i = 0; i < count; ++i) values.emplace_back(context, arguments[i]);
        JSValue result = native->function(*context, values);
        return raw(result);
    } catch (const std::exception&) {
        return JSValueMakeUndefined(ctx);
    }
}

JSClassRef functionClass() {
    // Built once, on the first call, and never released; every native function object shares this
    // class.
    static JSClassRef cls = [] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = "NativeFunction";
        definition.finalize = finalizeFunction;
        definition.callAsFunction = callFunction;
        return JSClassCreate(&definition);
    }();
    return cls;
}

JSValueRef makeFunction(JSContext& context, JSExportedFunction function, std::shared_ptr<void> keepAlive) {
    // The object owns this allocation from here on; finalizeFunction deletes it.
    auto* native = new NativeFunction{std::move(function), context.weak_from_this(), std::move(keepAlive)};
    return JSObjectMake(raw(context), functionClass(), native);
}

JSValueRef makeData(JSContext& context, const JSONValue& data) {
    std::string text;
    try {
        // Compact output (indent -1), with invalid UTF-8 replaced so the dump does not throw on
        // it; any other dump failure yields undefined.
        text = data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        return JSValueMakeUndefined(raw(context));
    }
    // The engine parses the text as JSON and returns null when it cannot, which becomes undefined.
    JSValueRef value = JSValueMakeFromJSONString(raw(context), makeString(text).get());
    return value ? value : JSValueMakeUndefined(raw(context));
}

}  // namespace

std::shared_ptr<JSVirtualMachine> JSVirtualMachine::create() {
    JSContextGroupRef group = JSContextGroupCreate();
    if (!group) return nullptr;
    // The constructor is private, so a machine exists only through create and always owns a group,
    // which the destructor releases.
    return std::shared_ptr<JSVirtualMachine>(new JSVirtualMachine(group));
}

JSVirtualMachine::~JSVirtualMachine() { JSContextGroupRelease(static_cast<JSContextGroupRef>(group_)); }

void JSVirtualMachine::setExecutionTimeLimit(double limit, JSShouldTerminateCallback callback) {
    // Stored before the limit is installed because the engine calls `ask` with `this` and reads
    // the callback from the machine each time; a second call replaces both limit and callback.
    shouldTerminate_ = std::move(callback);
    auto ask = [](JSContextRef, void* context) {
        auto& callback = static_cast<JSVirtualMachine*>(context)->shouldTerminate_;
        // Returning true stops the script, so without a callback the script is always stopped.
        return !callback || callback();
    };
    JSContextGroupSetExecutionTimeLimit(static_cast<JSContextGroupRef>(group_), limit, ask, this);
}

void JSVirtualMachine::clearExecutionTimeLimit() {
    // The engine stops asking before the callback is dropped; `ask` would in any case stop the
    // script if it found none.
    JSContextGroupClearExecutionTimeLimit(static_cast<JSContextGroupRef>(group_));
    shouldTerminate_ = nullptr;
}

std::shared_ptr<JSContext> JSContext::initWithVirtualMachine(std::shared_ptr<JSVirtualMachine> virtualMachine) {
    if (!virtualMachine) return nullptr;
    JSGlobalContextRef ctx =
        JSGlobalContextCreateInGroup(static_cast<JSContextGroupRef>(virtualMachine->group()), nullptr);
    if (!ctx) return nullptr;
    // The context keeps the machine, so the group stays alive as long as any context in it.
    return std::shared_ptr<JSContext>(new JSContext(std::move(virtualMachine), ctx));
}

JSContext::~JSContext() {
    auto ctx = static_cast<JSGlobalContextRef>(const_cast<void*>(ctx_));
    // Unprotecting needs the context, so it has to happen before the context is released.
    if (exception_) JSValueUnprotect(ctx, static_cast<JSValueRef>(exception_));
    JSGlobalContextRelease(ctx);
}

void JSContext::setObject(const JSObjectValue& object, const std::string& key) {
    JSValue value = JSValue::valueWithObject(object, *this);
    // The converted value stays protected until the property is set; a failure to set is ignored
    // because no exception slot is passed.
    JSObjectSetProperty(raw(*this), JSContextGetGlobalObject(raw(*this)), makeString(key).get(), raw(value),
                        kJSPropertyAttributeNone, nullptr);
}

JSValue JSContext::objectForKeyedSubscript(const std::string& key) {
    JSValueRef value =
        JSObjectGetProperty(raw(*this), JSContextGetGlobalObject(raw(*this)), makeString(key).get(), nullptr);
    // The engine gives undefined for a missing property and null only on failure, which also
    // becomes undefined.
    return JSValue(shared_from_this(), value ? value : JSValueMakeUndefined(raw(*this)));
}

std::optional<JSValue> JSContext::exception() const {
    if (!exception_) return std::nullopt;
    // shared_from_this is const here, so the pointer is cast back to the non-const context a
    // JSValue holds; each call returns a new protected wrapper.
    return JSValue(std::const_pointer_cast<JSContext>(shared_from_this()), exception_);
}

JSValue JSContext::evaluateScript(const std::string& script) {
    JSValueRef exception = nullptr;
    JSValueRef result = JSEvaluateScript(raw(*this), makeString(script).get(), nullptr, nullptr, 1, &exception);
    // With a handler the handler gets the exception and exception_ is left untouched; without one
    // the previous stored exception is unprotected and replaced by this one.
    if (exception) {
        JSValue value(shared_from_this(), exception);
        if (exceptionHandler_) {
            // A copy: the handler may replace itself.
            ExceptionHandler handler = exceptionHandler_;
            handler(*this, value);
        } else {
            if (exception_) JSValueUnprotect(raw(*this), static_cast<JSValueRef>(exception_));
            JSValueProtect(raw(*this), exception);
            exception_ = exception;
        }
        return JSValue::undefinedInContext(*this);
    }
    return JSValue(shared_from_this(), result ? result : JSValueMakeUndefined(raw(*this)));
}

JSValue::JSValue(std::shared_ptr<JSContext> context, const void* value) : context_(std::move(context)), value_(value) {
    // Each JSValue protects once here and unprotects once in its destructor; the engine counts
    // protections, so copies of one value each hold their own.
    JSValueProtect(raw(*context_), static_cast<JSValueRef>(value_));
}

JSValue::JSValue(const JSValue& other) : JSValue(other.context_, other.value_) {}

JSValue& JSValue::operator=(const JSValue& other) {
    if (this != &other) {
        // Copy and swap: the copy protects the new value, and its destructor unprotects the value
        // this object held before.
        JSValue copy(other);
        std::swap(context_, copy.context_);
        std::swap(value_, copy.value_);
    }
    return *this;
}

JSValue::~JSValue() { JSValueUnprotect(raw(*context_), static_cast<JSValueRef>(value_)); }

JSValue JSValue::valueWithObject(const JSObjectValue& object, JSContext& context) {
    JSValueRef value = nullptr;
    if (const auto* data = std::get_if<JSONValue>(&object)) {
        value = makeData(context, *data);
    } else if (const auto* function = std::get_if<JSExportedFunction>(&object)) {
        // An empty std::function becomes undefined instead of a function object that could not be
        // called.
        value = *function ? makeFunction(context, *function, nullptr) : JSValueMakeUndefined(raw(context));
    } else if (const auto& exported = std::get<std::shared_ptr<JSExport>>(object)) {
        // A plain object gets one native function property per exported name, and each function
        // keeps `exported` alive through keepAlive.
        JSObjectRef result = JSObjectMake(raw(context), nullptr, nullptr);
        for (auto& [name, function] : exported->exportedFunctions()) {
            JSObjectSetProperty(raw(context), result, makeString(name).get(),
                                makeFunction(context, std::move(function), exported), kJSPropertyAttributeNone,
                                nullptr);
        }
        value = result;
    } else {
        value = JSValueMakeUndefined(raw(context));
    }
    return JSValue(context.shared_from_this(), value);
}

JSValue JSValue::undefinedInContext(JSContext& context) {
    return JSValue(context.shared_from_this(), JSValueMakeUndefined(raw(context)));
}

JSValue JSValue::nullInContext(JSContext& context) {
    return JSValue(context.shared_from_this(), JSValueMakeNull(raw(context)));
}

bool JSValue::isUndefined() const { return JSValueIsUndefined(raw(*context_), raw(*this)); }
bool JSValue::isNull() const { return JSValueIsNull(raw(*context_), raw(*this)); }
bool JSValue::isBoolean() const { return JSValueIsBoolean(raw(*context_), raw(*this)); }
bool JSValue::isNumber() const { return JSValueIsNumber(raw(*context_), raw(*this)); }
bool JSValue::isString() const { return JSValueIsString(raw(*context_), raw(*this)); }
bool JSValue::isObject() const { return JSValueIsObject(raw(*context_), raw(*this)); }
bool JSValue::isArray() const { return JSValueIsArray(raw(*context_), raw(*this)); }

std::optional<std::string> JSValue::toString() const {
    JSValueRef exception = nullptr;
    JSStringRef string = JSValueToStringCopy(raw(*context_), raw(*this), &exception);
    // A failed or throwing conversion gives none, releasing any string the engine returned.
    if (!string || exception) {
        if (string) JSStringRelease(string);
        return std::nullopt;
    }
    StringRef owned(string, JSStringRelease);
    return toUTF8(owned.get());
}

double JSValue::toNumber() const { return JSValueToNumber(raw(*context_), raw(*this), nullptr); }

bool JSValue::toBool() const { return JSValueToBoolean(raw(*context_), raw(*this)); }

std::optional<JSONValue> JSValue::toObject() const {
    JSValueRef exception = nullptr;
    // The engine's JSON.stringify with no indentation; a null result (such as for undefined or a
    // function) or an exception gives none.
    JSStringRef json = JSValueCreateJSONString(raw(*context_), raw(*this), 0, &exception);
    if (!json || exception) {
        if (json) JSStringRelease(json);
        return std::nullopt;
    }
    StringRef owned(json, JSStringRelease);
    std::string text = toUTF8(owned.get());
    try {
        // The text is parsed again on the C++ side; a parse failure also gives none.
        return JSONDecoder::parse<JSONValue>(dataFromString(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<JSONValue> JSValue::toArray() const {
    // Checked before serializing so only script arrays qualify, and the parsed result must itself
    // be a list.
    if (!isArray()) return std::nullopt;
    auto value = toObject();
    if (!value || !value->is_array()) return std::nullopt;
    return value;
}

std::optional<JSONValue> JSValue::toDictionary() const {
    // Arrays are objects to the engine, so they are excluded here explicitly.
    if (!isObject() || isArray()) return std::nullopt;
    auto value = toObject();
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}
