#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "URL.h"

// A folder of resources: localized string tables in "<lang>.lproj/<table>.strings"
// and other files. The main bundle is the executable's own folder.
class Bundle {
public:
    // Opens the bundle at `url`; absent when no folder is there.
    static std::shared_ptr<Bundle> open(const URL& url);

    // The executable's folder (found from /proc/self/exe, never from the
    // working directory). Its resource folder is "<exe dir>/../share/cadensor"
    // or "<exe dir>/Resources", whichever exists.
    static Bundle& main();

    // Language codes tried in order before "en" and "Base"; from LANGUAGE,
    // LC_ALL, LC_MESSAGES or LANG unless set for tests.
    static std::vector<std::string> preferredLanguages();
    static void setPreferredLanguages(std::optional<std::vector<std::string>> languages);

    const URL& bundleURL() const { return bundleURL_; }
    const std::optional<URL>& resourceURL() const { return resourceURL_; }

    // The text of `key` in `table` ("Localizable" when empty). A missing key
    // yields `value` when that is not empty, else the key itself.
    std::string localizedString(const std::string& key, const std::string& value = "",
                                const std::string& table = "") const;
    // A resource file by name and extension, looked for in the resource folder.
    std::optional<URL> urlForResource(const std::string& name, const std::string& extension) const;

private:
    Bundle(URL bundleURL, std::optional<URL> resourceURL);
    const std::map<std::string, std::string>* tableFor(const std::string& language, const std::string& table) const;

    URL bundleURL_;
    std::optional<URL> resourceURL_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::optional<std::map<std::string, std::string>>> tables_;
};

// Parses the text of a ".strings" table: `"Key" = "Text";` entries with C
// escapes, /* */ and // comments. Malformed input ends the table there.
std::map<std::string, std::string> parseStringsTable(const std::string& text);

// The folder holding the running executable.
URL executableDirectory();
