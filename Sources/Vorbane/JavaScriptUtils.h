#pragma once

#include <map>
#include <optional>
#include <string>

#include "JavaScriptCore.h"
#include "URL.h"

// The object scripts find as the global "utils": file access inside one
// base folder, Base64, localized texts, logging, Markdown to HTML and a
// blocking HTTP request. No function raises a script exception: failures
// give a neutral result (false, nothing, "", an empty map) and are at most
// logged. Runs on the thread that evaluates the script; `request` blocks it.
//
// File paths are relative to `baseURL` and must stay inside it: an absolute
// path, a path with "..", and a path that leads outside through a symbolic
// link are refused, and the base folder itself is never removed. Requests
// go out over http and https only (redirects included), and header names
// or values with line breaks are refused. A redirect to another scheme,
// host or port gets none of the script's headers; a 303 (and a 301 or 302
// to a POST) continues as a GET without body.
class JavaScriptUtils : public JSExport {
public:
    JavaScriptUtils(std::string appName, URL baseURL, std::map<std::string, std::string> localization);

    const std::string appName;
    const URL baseURL;
    const std::map<std::string, std::string> localization;

    void removeFile(const std::string& path) const;
    bool fileExists(const std::string& path) const;
    void writeToFile(const std::string& path, const std::string& content) const;
    std::optional<std::string> contentsOfFile(const std::string& path) const;
    std::string base64Encode(const std::string& text) const;
    std::string base64Decode(const std::string& text) const;
    std::string localize(const std::string& key) const;
    void log(const JSValue& value) const;
    std::string markdownToHTML(const std::string& text) const;
    // {"statusCode": integer, "result": text}, or {} when no request could
    // be made. `parameters` go into the query for GET and into a JSON body
    // for POST; other methods send none.
    JSONValue request(const std::string& url, const std::string& method,
                      const std::optional<std::map<std::string, std::string>>& headers,
                      const std::optional<JSONValue>& parameters) const;

    // The script names, in the order scripts see them.
    std::vector<std::pair<std::string, JSExportedFunction>> exportedFunctions() override;

private:
    enum class Use { read, write, remove };
    // The path inside the base folder (links resolved), or absent when it
    // is refused or leads outside.
    std::optional<std::string> resolvedPath(const std::string& path, Use use) const;
};
