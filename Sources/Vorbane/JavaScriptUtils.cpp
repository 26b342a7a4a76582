/*
 * Implements the script-facing utils object: file operations kept inside the base folder through
 * resolvedPath, Base64 and localization helpers, log formatting of lists and maps, and a blocking
 * HTTP client built on curl. Each file method first resolves its relative path for its use (read,
 * write or remove), and does nothing or returns nothing when that is refused. request checks the
 * method and headers, builds the URL or the JSON body from the parameters, then calls perform once
 * per hop. It follows redirects itself so it can drop headers across origins and switch to GET.
 * exportedFunctions turns script arguments into calls to these methods.
 */
#include "JavaScriptUtils.h"

#include <curl/curl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "FileManager.h"
#include "Logger.h"
#include "MarkdownToHTMLVisitor.h"
#include "Versions.h"

namespace {

constexpr const char* kSourceUnit = "JavaScriptUtils.cpp";
// A response larger than this is a failed transfer, not a text held in memory.
constexpr std::size_t kMaximumResponseSize = 256u * 1024 * 1024;

// Resolves every link and dot component. ::realpath fails, giving absent, when any part of the
// path does not exist, so callers also use this as an existence check.
std::optional<std::string> realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return std::nullopt;
    return std::string(resolved);
}

// True when path is base or lies below it. The separator check stops a sibling with a longer name
// from passing: with base "/a/b", "/a/b/c" is inside but "/a/bc" is not, since the character after
// the prefix is 'c'. A base of "/" contains every path.
bool isInside(const std::string& base, const std::string& path) {
    if (path == base || base == "/") return true;
    return path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/';
}

// A text counts as valid when sanitizedUTF8 leaves it unchanged.
bool isValidUTF8(const std::string& text) { return sanitizedUTF8(text) == text; }

// Integers print as JSON does. Other numbers use std::to_chars, which gives the shortest text that
// reads back to the same double (0.1 prints as "0.1"); if that fails, the JSON form is used.
std::string numberText(const JSONValue& value) {
    if (value.is_number_integer()) return value.dump();
    double d = value.get<double>();
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, d);
    return error == std::errc() ? std::string(buffer, end) : value.dump();
}

// A value's text as a query value: texts as they are, numbers and flags as
// numbers print.
std::string plainDescription(const JSONValue& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_number()) return numberText(value);
    if (value.is_null()) return "<null>";
    // Arrays and objects become compact JSON, with invalid UTF-8 in their texts replaced instead
    // of raising an error.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Only double quotes and backslashes are escaped, so a"b becomes "a\"b". Control characters pass
// through unchanged.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Lists and maps as they print in log lines: "[1, \"a\"]", "[\"k\": 1]", "[:]".
std::string collectionDescription(const JSONValue& value) {
    // Texts are quoted here but not in plainDescription, so nested texts stand apart from numbers
    // in the log line.
    if (value.is_string()) return quoted(value.get<std::string>());
    if (value.is_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i) out += ", ";
            out += collectionDescription(value[i]);
        }
        return out + "]";
    }
    if (value.is_object()) {
        // An empty map prints as "[:]" so it differs from an empty list, which prints "[]".
        if (value.empty()) return "[:]";
        std::string out = "[";
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ", ";
            first = false;
            out += quoted(it.key()) + ": " + collectionDescription(it.value());
        }
        return out + "]";
    }
    return plainDescription(value);
}

// Keeps letters, digits, '-', '.', '_' and '~', and writes every other byte as %XX in upper-case
// hex, one escape per UTF-8 byte: "a b&é" becomes "a%20b%26%C3%A9".
std::string percentEncoded(const std::string& text) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string lowercased(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// True for a non-empty run of HTTP token characters. A space, colon, line break or any other
// separator makes it false, so a method or header name that passes cannot end its line early.
bool isToken(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (!(std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c))) return false;
    }
    return true;
}

// A carriage return, a line feed or a NUL byte anywhere in the text counts.
bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n", 0) != std::string::npos || text.find('\0') != std::string::npos; }

// Header fields in the order set; setting a name again replaces it, names
// compared without case.
class HeaderFields {
public:
    // A matching name keeps its first spelling and position and only takes the new value: setting
    // "Accept" and then "accept" leaves one "Accept" line.
    void set(const std::string& name, const std::string& value) {
        for (auto& field : fields_) {
            if (lowercased(field.first) == lowercased(name)) {
                field.second = value;
                return;
            }
        }
        fields_.emplace_back(name, value);
    }
    // Removes every field whose name matches, whatever its case.
    void remove(const std::string& name) {
        std::erase_if(fields_, [&](const auto& field) { return lowercased(field.first) == lowercased(name); });
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        // "Name;" is how curl sends a header with an empty value.
        for (auto& [name, value] : fields_) out.push_back(value.empty() ? name + ";" : name + ": " + value);
        return out;
    }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

struct Transfer {
    std::string body;
};

// curl's write callback. Returning a count other than length makes curl end the transfer with a
// write error, so a body over kMaximumResponseSize fails the request instead of growing without
// bound.
size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t length = size * count;
    if (transfer->body.size() + length > kMaximumResponseSize) return 0;
    transfer->body.append(data, length);
    return length;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using URLHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

constexpr std::chrono::seconds kRequestTimeout{60};
constexpr long kMaximumRedirects = 16;

// Scheme, host and port (the scheme's default when none is given), or
// absent when curl cannot read the URL.
std::optional<std::string> originOf(const std::string& url) {
    // A throwaway curl URL handle parses the text and is freed on every return.
    URLHandle handle(curl_url(), curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    std::string origin;
    for (auto part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
        char* text = nullptr;
        if (curl_url_get(handle.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
        origin += lowercased(text) + "|";
        curl_free(text);
    }
    return origin;
}

// One request and its answer; `location` is where a redirect leads,
// `error` is set when no answer came.
struct Answer {
    long status = 0;
    std::string body;
    std::string location;
    std::string error;
};

// Makes exactly one request and does not follow redirects, so a 3xx answer comes back with its
// status and location. An HTTP error status is an answer here, not an error.
Answer perform(const std::string& url, const std::string& method, const std::optional<std::string>& body,
               const std::vector<std::string>& headerLines, long timeoutMilliseconds) {
    Answer answer;
    Easy easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) {
        answer.error = "cannot start a transfer";
        return answer;
    }
    HeaderList list(nullptr, curl_slist_free_all);
    // curl_slist_append returns the list head, which after the first line is the pointer list
    // already owns. Releasing before reset keeps that list from being freed. On failure the old
    // list stays owned and is freed on return.
    for (auto& line : headerLines) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) {
            answer.error = "out of memory";
            return answer;
        }
        list.release();
        list.reset(next);
    }
    Transfer transfer;
    char errorText[CURL_ERROR_SIZE] = "";
    CURL* c = easy.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMilliseconds);
    // Keeps curl's timeouts from using signals, which matters when requests run on threads other
    // than the main one.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    // HEAD asks for headers only. Any other method except GET is sent as the method text stands.
    if (method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (body) {
        // The size is set before COPYPOSTFIELDS so curl copies exactly that many bytes, embedded
        // NULs included, and its copy outlives `body`.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body->size()));
        curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body->c_str());
    }
    CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        // Uses the error buffer when curl wrote a detailed message into it; otherwise the generic
        // text for the code.
        answer.error = *errorText ? std::string(errorText) : std::string(curl_easy_strerror(code));
        return answer;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    char* location = nullptr;
    // Because curl follows no redirect here, this reports the URL a redirect would go to, if any.
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) answer.location = location;
    answer.body = std::move(transfer.body);
    return answer;
}

void logRequestFailure(const std::string& message) {
    Logger::log(message, kSourceUnit, "request(_:_:_:_:)", 175, true);
}

// Absent for a missing, undefined or null argument. Anything else is passed on as toString gives
// it.
std::optional<std::string> textArgument(const std::vector<JSValue>& arguments, std::size_t index) {
    if (index >= arguments.size() || arguments[index].isUndefined() || arguments[index].isNull()) return std::nullopt;
    return arguments[index].toString();
}

}  // namespace

JavaScriptUtils::JavaScriptUtils(std::string appName, URL baseURL, std::map<std::string, std::string> localization)
    : appName(std::move(appName)), baseURL(std::move(baseURL)), localization(std::move(localization)) {}

// Refuses any path that contains "..", even inside a name such as "a..b", and any path with a NUL
// byte or a leading slash. The base folder must exist.
std::optional<std::string> JavaScriptUtils::resolvedPath(const std::string& path, Use use) const {
    if (path.find("..") != std::string::npos || path.find('\0') != std::string::npos) return std::nullopt;
    if (!path.empty() && path[0] == '/') return std::nullopt;
    auto base = realPath(baseURL.path());
    if (!base) return std::nullopt;

    // Splits on '/' and drops empty and "." parts: "a//./b/" gives ["a", "b"], and "" gives no
    // parts, which names the base itself.
    std::vector<std::string> components;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") components.push_back(part);
        start = end + 1;
    }
    std::string joined = *base;
    for (auto& part : components) joined += (joined == "/" ? "" : "/") + part;

    // Reading needs the whole path to exist. Its links are resolved and the result must stay
    // inside the base. The base itself counts as inside, so fileExists("") is true.
    if (use == Use::read) {
        auto resolved = realPath(joined);
        if (!resolved || !isInside(*base, *resolved)) return std::nullopt;
        return resolved;
    }
    // Writing and removing name an entry of a folder; never the base itself.
    if (components.empty()) return std::nullopt;
    // Only the parent folder must exist and resolve inside the base. The last name is appended to
    // the resolved parent, so "logs/new.txt" under base "/srv/b" gives "/srv/b/logs/new.txt" after
    // logs is checked through any links.
    std::string name = components.back();
    components.pop_back();
    std::string parent = *base;
    for (auto& part : components) parent += (parent == "/" ? "" : "/") + part;
    auto parentResolved = realPath(parent);
    if (!parentResolved || !isInside(*base, *parentResolved)) return std::nullopt;
    std::string entry = *parentResolved + (*parentResolved == "/" ? "" : "/") + name;

    struct stat st{};
    bool exists = ::lstat(entry.c_str(), &st) == 0;
    // A missing entry may be created by a write but cannot be removed.
    if (!exists) return use == Use::write ? std::optional<std::string>(entry) : std::nullopt;
    // A link is followed (a write goes through it, a removal checks where it
    // leads); a dangling one or one that leads outside is refused.
    auto resolved = realPath(entry);
    if (!resolved || !isInside(*base, *resolved) || *resolved == *base) return std::nullopt;
    // A write returns the link's target, so it replaces that file. A removal returns the entry
    // itself, so the link is removed and its target is not.
    return use == Use::write ? *resolved : entry;
}

void JavaScriptUtils::removeFile(const std::string& path) const {
    // fileExists resolves the whole path, so a dangling link counts as absent and stays in place.
    if (!fileExists(path)) return;
    auto entry = resolvedPath(path, Use::remove);
    if (!entry) return;
    // Errors from the file manager are swallowed, so the script cannot tell a removal that worked
    // from one that failed.
    try {
        FileManager::defaultManager().removeItem(URL::fileURLWithPath(*entry));
    } catch (const std::exception&) {
    }
}

bool JavaScriptUtils::fileExists(const std::string& path) const { return resolvedPath(path, Use::read).has_value(); }

// Parent folders must already exist; none are created on the way. Write errors are ignored, as
// removal errors are.
void JavaScriptUtils::writeToFile(const std::string& path, const std::string& content) const {
    auto target = resolvedPath(path, Use::write);
    if (!target) return;
    try {
        FileManager::defaultManager().writeAtomically(dataFromString(content), URL::fileURLWithPath(*target));
    } catch (const std::exception&) {
    }
}

std::optional<std::string> JavaScriptUtils::contentsOfFile(const std::string& path) const {
    auto target = resolvedPath(path, Use::read);
    if (!target) return std::nullopt;
    auto bytes = FileManager::defaultManager().contents(*target);
    if (!bytes) return std::nullopt;
    std::string text = stringFromData(*bytes);
    // A file whose bytes are not valid UTF-8 reads as absent, not as damaged text.
    if (!isValidUTF8(text)) return std::nullopt;
    return text;
}

std::string JavaScriptUtils::base64Encode(const std::string& text) const {
    return base64EncodedString(dataFromString(text));
}

// Gives "" both for input that is not Base64 and for bytes that are not valid UTF-8, so "" does
// not tell a failure from an empty text.
std::string JavaScriptUtils::base64Decode(const std::string& text) const {
    auto bytes = dataFromBase64(text);
    if (!bytes) return "";
    std::string decoded = stringFromData(*bytes);
    return isValidUTF8(decoded) ? decoded : "";
}

// An unknown key stands for itself.
std::string JavaScriptUtils::localize(const std::string& key) const {
    auto it = localization.find(key);
    return it == localization.end() ? key : it->second;
}

// Lists and maps that convert are printed by collectionDescription. Any other value, or one that
// fails to convert, is logged through toString.
void JavaScriptUtils::log(const JSValue& value) const {
    if (value.isArray()) {
        if (auto list = value.toArray()) {
            Logger::log(collectionDescription(*list), kSourceUnit, "log(_:)", 103, true);
            return;
        }
    }
    if (value.isObject()) {
        if (auto map = value.toDictionary()) {
            Logger::log(collectionDescription(*map), kSourceUnit, "log(_:)", 105, true);
            return;
        }
    }
    Logger::log(value.toString().value_or("<value without a text form>"), kSourceUnit, "log(_:)", 107, true);
}

std::string JavaScriptUtils::markdownToHTML(const std::string& text) const { return ::markdownToHTML(text); }

JSONValue JavaScriptUtils::request(const std::string& urlText, const std::string& methodText,
                                   const std::optional<std::map<std::string, std::string>>& headers,
                                   const std::optional<JSONValue>& parameters) const {
    // These stay 0 and "" in every failure returned after the input checks below, so such failures
    // have the status shape rather than an empty map.
    int statusCode = 0;
    std::string result;

    auto url = URL::URLWithString(urlText);
    // An unreadable URL, a bad method or a bad header gives the empty map instead of the status
    // shape.
    if (!url) return JSONValue::object();
    const std::string method = methodText.empty() ? "GET" : methodText;
    const std::string lowerMethod = lowercased(method);
    // The method and the script's headers go into the request as they stand;
    // a line break there would smuggle in fields or a second request.
    if (!isToken(method)) {
        logRequestFailure("request refused: the method is no single word");
        return JSONValue::object();
    }
    if (headers) {
        for (auto& [name, value] : *headers) {
            if (!isToken(name) || hasLineBreak(value)) {
                logRequestFailure("request refused: header \"" + sanitizedUTF8(name) + "\" is malformed");
                return JSONValue::object();
            }
        }
    }

    std::string target = urlText;
    if (lowerMethod == "get") {
        // Query items replace whatever query the text carried.
        std::size_t fragment = target.find('#');
        std::string tail = fragment == std::string::npos ? "" : target.substr(fragment);
        target = target.substr(0, std::min(target.find('?'), fragment));
        std::string query;
        if (parameters && parameters->is_object()) {
            for (auto it = parameters->begin(); it != parameters->end(); ++it) {
                if (!query.empty()) query += '&';
                query += percentEncoded(it.key()) + "=" + percentEncoded(plainDescription(it.value()));
            }
        }
        target += (query.empty() ? "" : "?" + query) + tail;
    }

    std::optional<std::string> body;
    // POST sends the parameters as compact JSON. Other methods send no body even when parameters
    // are given.
    if (lowerMethod == "post" && parameters) body = parameters->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Redirects on another origin get none of the script's headers; a
    // request that became a GET gets no content fields.
    auto headerLines = [&](bool withScriptHeaders, bool withContentFields) {
        HeaderFields fields;
        // Defaults come first so that a script header with the same name replaces them. User-Agent
        // and Expect are set after the script's headers, so a script cannot change them.
        fields.set("Content-Type", "application/json; charset=utf-8");
        fields.set("Accept", "application/json");
        if (headers && withScriptHeaders) {
            for (auto& [name, value] : *headers) fields.set(name, value);
        }
        fields.set("User-Agent", appName + "/" + appVersionString() + " JSPlugin/1.1");
        // No "Expect: 100-continue" round trip before a body.
        fields.set("Expect", "");
        // Once a hop has turned into a GET without body, Content-Type and Content-Length are
        // removed, including any the script set.
        if (!withContentFields) {
            fields.remove("Content-Type");
            fields.remove("Content-Length");
        }
        return fields.lines();
    };

    // curl_global_init runs once per process, the first time any call gets this far, even when
    // several threads get here together.
    static std::once_flag curlInit;
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    const std::string scheme = url->scheme();
    // Other schemes give the status shape with statusCode 0, not the empty map.
    if (scheme != "http" && scheme != "https") {
        logRequestFailure("unsupported URL: only http and https are requested");
        return JSONValue{{"statusCode", statusCode}, {"result", result}};
    }

    // Redirects are followed here, not by curl: curl hands the script's
    // headers to every host a redirect names, and keeps a custom method
    // (and so a POST) after a 303.
    const auto firstOrigin = originOf(target);
    // One deadline covers every hop. Each perform gets only the milliseconds left, so a chain of
    // redirects still ends within kRequestTimeout.
    const auto deadline = std::chrono::steady_clock::now() + kRequestTimeout;
    std::string hopMethod = method;
    bool withContentFields = true;
    for (long redirects = 0;; ++redirects) {
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) {
            logRequestFailure("the request timed out");
            return JSONValue{{"statusCode", statusCode}, {"result", result}};
        }
        // The first hop always carries the script's headers. A later hop carries them only when
        // its origin equals the first: a redirect from https to http on the same host differs in
        // scheme and port, so it gets none. When the first origin could not be read, no later hop
        // gets them.
        bool sameOrigin = redirects == 0 || (firstOrigin && originOf(target) == firstOrigin);
        auto answer = perform(target, hopMethod, body, headerLines(sameOrigin, withContentFields), remaining.count());
        if (!answer.error.empty()) {
            logRequestFailure(answer.error);
            return JSONValue{{"statusCode", statusCode}, {"result", result}};
        }
        if (!answer.location.empty()) {
            // redirects counts the locations already followed. So kMaximumRedirects of them are
            // followed, and the next one fails the request.
            if (redirects == kMaximumRedirects) {
                logRequestFailure("Maximum (" + std::to_string(kMaximumRedirects) + ") redirects followed");
                return JSONValue{{"statusCode", statusCode}, {"result", result}};
            }
            const std::string lowerHop = lowercased(hopMethod);
            // A 303 after any method but GET or HEAD, or a 301 or 302 after POST, continues as a
            // GET without body or content fields. A 307 or 308 keeps the method and the body.
            bool seeOther = answer.status == 303 && lowerHop != "get" && lowerHop != "head";
            bool movedPost = (answer.status == 301 || answer.status == 302) && lowerHop == "post";
            if (seeOther || movedPost) {
                hopMethod = "GET";
                body.reset();
                withContentFields = false;
            }
            target = answer.location;
            continue;
        }
        statusCode = int(answer.status);
        // The status is whatever the final server sent, 404 included. A body that is not valid
        // UTF-8 gives an empty result with that status.
        result = isValidUTF8(answer.body) ? answer.body : "";
        break;
    }
    return JSONValue{{"statusCode", statusCode}, {"result", result}};
}

std::vector<std::pair<std::string, JSExportedFunction>> JavaScriptUtils::exportedFunctions() {
    // text wraps a string as a script value through JSONValue, and undefined gives the script's
    // undefined.
    auto text = [](JSContext& context, std::string value) { return JSValue::valueWithObject(JSONValue(std::move(value)), context); };
    auto undefined = [](JSContext& context) { return JSValue::undefinedInContext(context); };
    // A missing path is refused like a bad one; a missing text counts as "".
    return {
        {"removeFile",
         [this, undefined](JSContext& context, const std::vector<JSValue>& args) {
             if (auto path = textArgument(args, 0)) removeFile(*path);
             return undefined(context);
         }},
        {"fileExists",
         [this](JSContext& context, const std::vector<JSValue>& args) {
             auto path = textArgument(args, 0);
             // A missing path gives false.
             return JSValue::valueWithObject(JSONValue(path && fileExists(*path)), context);
         }},
        {"writeToFile",
         [this, undefined](JSContext& context, const std::vector<JSValue>& args) {
             auto path = textArgument(args, 0);
             if (path) writeToFile(*path, textArgument(args, 1).value_or(""));
             return undefined(context);
         }},
        {"contentsOfFile",
         [this, text, undefined](JSContext& context, const std::vector<JSValue>& args) {
             auto path = textArgument(args, 0);
             auto contents = path ? contentsOfFile(*path) : std::nullopt;
             // A refused path, an unreadable file or a text that is not UTF-8 gives undefined.
             return contents ? text(context, *contents) : undefined(context);
         }},
        {"base64Encode",
         [this, text](JSContext& context, const std::vector<JSValue>& args) {
             return text(context, base64Encode(textArgument(args, 0).value_or("")));
         }},
        {"base64Decode",
         [this, text](JSContext& context, const std::vector<JSValue>& args) {
             return text(context, base64Decode(textArgument(args, 0).value_or("")));
         }},
        {"localize",
         [this, text](JSContext& context, const std::vector<JSValue>& args) {
             return text(context, localize(textArgument(args, 0).value_or("")));
         }},
        {"log",
         [this, undefined](JSContext& context, const std::vector<JSValue>& args) {
             // With no argument, undefined is logged through its text form.
             log(args.empty() ? undefined(context) : args[0]);
             return undefined(context);
         }},
        {"markdownToHTML",
         [this, text](JSContext& context, const std::vector<JSValue>& args) {
             return text(context, markdownToHTML(textArgument(args, 0).value_or("")));
         }},
        {"request",
         [this](JSContext& context, const std::vector<JSValue>& args) {
             auto url = textArgument(args, 0);
             if (!url) return JSValue::valueWithObject(JSONValue::object(), context);
             std::optional<std::map<std::string, std::string>> headers;
             // Headers are the third argument and parameters the fourth. The second, the method,
             // may be missing, and request then uses GET.
             if (args.size() > 2) {
                 if (auto map = args[2].toDictionary()) {
                     headers.emplace();
                     for (auto it = map->begin(); it != map->end(); ++it) {
                         // Header values are texts; other values are not sent.
                         if (it.value().is_string()) (*headers)[it.key()] = it.value().get<std::string>();
                     }
                 }
             }
             std::optional<JSONValue> parameters;
             // A fourth argument that does not convert to a map leaves parameters absent.
             if (args.size() > 3) parameters = args[3].toDictionary();
             return JSValue::valueWithObject(request(*url, textArgument(args, 1).value_or(""), headers, parameters),
                                             context);
         }},
    };
}
