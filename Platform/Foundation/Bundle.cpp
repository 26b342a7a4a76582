/*
 * Finds resource folders and reads localized text from ".strings" tables. Bundle::main locates the
 * executable's folder through /proc/self/exe and picks a resource folder beside it.
 * localizedString walks the preferred languages, then "en" and "Base", asking tableFor for each
 * table. tableFor loads "<lang>.lproj/<table>.strings" once, parses it with parseStringsTable and
 * caches the result under mutex_. preferredLanguages reads the environment unless
 * setPreferredLanguages stored an override, which gLanguagesMutex guards.
 */
#include "Bundle.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "FileManager.h"

namespace fs = std::filesystem;

namespace {

// Guards gLanguages, which preferredLanguages reads and setPreferredLanguages writes from any
// thread.
std::mutex gLanguagesMutex;
// The test override: while it holds a value, even an empty list, the environment is not read, so
// an empty list leaves only "en" and "Base" to try.
std::optional<std::vector<std::string>> gLanguages;

// Encodes one code point as UTF-8 in one to four bytes. For example 0xE9 takes the two-byte
// branch: 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void appendUTF8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// A cursor `i` over the text `s`, which is held by reference and must outlive the parser.
struct StringsParser {
    const std::string& s;
    std::size_t i = 0;

    void skipSpaceAndComments() {
        for (;;) {
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
            if (s.compare(i, 2, "/*") == 0) {
                auto end = s.find("*/", i + 2);
                i = end == std::string::npos ? s.size() : end + 2;
            } else if (s.compare(i, 2, "//") == 0) {
                auto end = s.find('\n', i);
                i = end == std::string::npos ? s.size() : end + 1;
            } else {
                return;
            }
        }
    }

    // Reads one quoted string starting at `i`. Gives nothing when `i` is not at a quote, when the
    // closing quote is missing or when the text ends right after a backslash.
    std::optional<std::string> quoted() {
        if (i >= s.size() || s[i] != '"') return std::nullopt;
        ++i;
        std::string out;
        while (i < s.size()) {
            char c = s[i++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i >= s.size()) return std::nullopt;
            char e = s[i++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'U':
                case 'u': {
                    std::uint32_t cp = 0;
                    int digits = 0;
                    while (digits < 4 && i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) {
                        cp = cp * 16 + std::uint32_t(std::stoi(std::string(1, s[i]), nullptr, 16));
                        ++i;
                        ++digits;
                    }
                    if (digits == 0) return std::nullopt;
                    appendUTF8(out, cp);
                    break;
                }
                default: out += e; break;  // \" \\ \' and anything else stands for itself
            }
        }
        return std::nullopt;
    }
};

// Keeps the language part of a locale name: "de_DE.UTF-8" gives "de" and "pt-BR" gives "pt". "C",
// "POSIX" and an empty name give "", which callers skip.
std::string languageFromLocaleName(std::string name) {
    auto cut = name.find_first_of("_.@-");
    if (cut != std::string::npos) name = name.substr(0, cut);
    if (name == "C" || name == "POSIX") return "";
    return name;
}

}  // namespace

// Each entry is key, '=', value, ';', with spaces and comments allowed between them. The first
// entry that breaks this ends the table, and the entries read before it are kept. A key that
// repeats takes its last value.
std::map<std::string, std::string> parseStringsTable(const std::string& text) {
    std::map<std::string, std::string> table;
    StringsParser p{text};
    for (;;) {
        p.skipSpaceAndComments();
        if (p.i >= text.size()) break;
        auto key = p.quoted();
        if (!key) break;
        p.skipSpaceAndComments();
        if (p.i >= text.size() || text[p.i] != '=') break;
        ++p.i;
        p.skipSpaceAndComments();
        auto value = p.quoted();
        if (!value) break;
        p.skipSpaceAndComments();
        if (p.i >= text.size() || text[p.i] != ';') break;
        ++p.i;
        table[*key] = *value;
    }
    return table;
}

// When the link cannot be read, the root folder "/" is used.
URL executableDirectory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return URL::fileURLWithPath("/", true);
    return URL::fileURLWithPath(exe.parent_path().string(), true);
}

Bundle::Bundle(URL bundleURL, std::optional<URL> resourceURL)
    : bundleURL_(std::move(bundleURL)), resourceURL_(std::move(resourceURL)) {}

// The folder serves as both bundle and resource URL, so resources are looked up directly inside
// it.
std::shared_ptr<Bundle> Bundle::open(const URL& url) {
    bool isDir = false;
    if (!FileManager::defaultManager().fileExists(url.path(), isDir) || !isDir) return nullptr;
    return std::shared_ptr<Bundle>(new Bundle(url, url));
}

// Built once on the first call and never freed. The share/cadensor folder wins over Resources.
// When neither exists, resourceURL stays empty and lookups use the executable's folder.
Bundle& Bundle::main() {
    static Bundle* bundle = [] {
        URL dir = executableDirectory();
        std::optional<URL> resources;
        auto& fm = FileManager::defaultManager();
        for (URL candidate : {dir.deletingLastPathComponent().appendingPathComponent("share/cadensor", true),
                              dir.appendingPathComponent("Resources", true)}) {
            bool isDir = false;
            if (fm.fileExists(candidate.path(), isDir) && isDir) {
                resources = candidate;
                break;
            }
        }
        return new Bundle(dir, resources);
    }();
    return *bundle;
}

std::vector<std::string> Bundle::preferredLanguages() {
    {
        std::lock_guard lock(gLanguagesMutex);
        // The environment result is not stored here, so each call without an override reads the
        // environment again.
        if (gLanguages) return *gLanguages;
    }
    std::vector<std::string> out;
    // LANGUAGE is a colon list: "fr_CA::de" gives ["fr", "de"], because the empty piece maps to ""
    // and is skipped.
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string s = list;
        std::size_t start = 0;
        while (start <= s.size()) {
            auto colon = s.find(':', start);
            // For the last piece `colon` is npos, and substr clamps the length to the rest of the
            // string.
            std::string lang = languageFromLocaleName(s.substr(start, colon - start));
            if (!lang.empty()) out.push_back(lang);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    // Only the first of these variables that is set and not empty counts, even if it names no
    // language. With LC_ALL=C and LANG=de_DE nothing is added.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* v = std::getenv(var); v && *v) {
            std::string lang = languageFromLocaleName(v);
            if (!lang.empty()) out.push_back(lang);
            break;
        }
    }
    return out;
}

void Bundle::setPreferredLanguages(std::optional<std::vector<std::string>> languages) {
    std::lock_guard lock(gLanguagesMutex);
    gLanguages = std::move(languages);
}

// Callers must hold mutex_. A missing file is cached as empty, so a table added later is not seen
// by this Bundle.
const std::map<std::string, std::string>* Bundle::tableFor(const std::string& language,
                                                            const std::string& table) const {
    std::string cacheKey = language + "/" + table;
    auto it = tables_.find(cacheKey);
    if (it == tables_.end()) {
        URL base = resourceURL_.value_or(bundleURL_);
        URL file = base.appendingPathComponent(language + ".lproj", true).appendingPathComponent(table + ".strings");
        std::optional<std::map<std::string, std::string>> parsed;
        if (auto data = FileManager::defaultManager().contents(file.path())) parsed = parseStringsTable(stringFromData(*data));
        it = tables_.emplace(cacheKey, std::move(parsed)).first;
    }
    return it->second ? &*it->second : nullptr;
}

std::string Bundle::localizedString(const std::string& key, const std::string& value, const std::string& table) const {
    std::string tableName = table.empty() ? "Localizable" : table;
    // Read before mutex_ is taken, so this method never holds both locks at once. A language that
    // appears twice is looked up again, but only in the cache.
    std::vector<std::string> languages = preferredLanguages();
    languages.push_back("en");
    languages.push_back("Base");
    std::lock_guard lock(mutex_);
    for (const auto& lang : languages) {
        if (const auto* t = tableFor(lang, tableName)) {
            if (auto hit = t->find(key); hit != t->end()) return hit->second;
        }
    }
    return value.empty() ? key : value;
}

std::optional<URL> Bundle::urlForResource(const std::string& name, const std::string& extension) const {
    URL base = resourceURL_.value_or(bundleURL_);
    // An empty extension looks for the bare name.
    URL file = base.appendingPathComponent(extension.empty() ? name : name + "." + extension);
    if (FileManager::defaultManager().fileExists(file.path())) return file;
    return std::nullopt;
}
