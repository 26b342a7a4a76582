#include "ServiceManagement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FileManager.h"
#include "JSON.h"
#include "NSLog.h"
#include "URL.h"

namespace {

// Characters after which an Exec argument must be quoted.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// Characters escaped with a backslash inside the quotes.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

void fail(const std::string& what) { NSLog("cadensor: login item: " + what); }

// A string value as a desktop entry holds it: backslash and the control
// characters it has escapes for.
std::string escapeString(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// Each missing folder of `path` is made private to the user.
bool makeFolders(const std::string& path, std::string& problem) {
    std::string partial;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        partial = path.substr(0, slash);
        start = slash + 1;
        if (partial.empty()) continue;
        struct stat st{};
        if (::stat(partial.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            problem = partial + " is not a folder";
            return false;
        }
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            problem = "cannot create " + partial + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// The entry's text; absent when there is none or it cannot be read. Entries
// are small: a larger file is not one of ours.
std::optional<std::string> readEntryText(const std::string& path) {
    constexpr std::size_t kLimit = 64 * 1024;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || std::size_t(st.st_size) > kLimit) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > kLimit) return std::nullopt;
    return text;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The key of a "key=value" line; empty for a group header, comment or blank line.
std::string keyOf(const std::string& line) {
    if (line.empty() || line.front() == '#' || line.front() == '[') return {};
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) return {};
    std::string key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    return key;
}

// The keys of the [Desktop Entry] group.
std::map<std::string, std::string> entryKeys(const std::string& text) {
    std::map<std::string, std::string> keys;
    bool inGroup = false;
    for (const std::string& line : linesOf(text)) {
        if (!line.empty() && line.front() == '[') {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const std::string key = keyOf(line);
        if (!inGroup || key.empty()) continue;
        std::string value = line.substr(line.find('=') + 1);
        value.erase(0, std::min(value.size(), value.find_first_not_of(' ')));
        keys.emplace(key, std::move(value));
    }
    return keys;
}

std::map<std::string, std::string> readEntry(const std::string& path) {
    auto text = readEntryText(path);
    return text ? entryKeys(*text) : std::map<std::string, std::string>{};
}

// The desktop's session settings switch an entry off with one of these.
bool switchedOff(const std::map<std::string, std::string>& keys) {
    auto value = [&](const char* key) {
        auto it = keys.find(key);
        return it == keys.end() ? std::string() : it->second;
    };
    return value("Hidden") == "true" || value("X-GNOME-Autostart-enabled") == "false";
}

}  // namespace

XDGAutostartLoginItems::XDGAutostartLoginItems(std::string launcherPath, std::string displayName)
    : launcherPath_(std::move(launcherPath)), displayName_(std::move(displayName)) {}

std::string XDGAutostartLoginItems::autostartDirectory() {
    return FileManager::defaultManager().configDirectory().appendingPathComponent("autostart", true).path();
}

std::string XDGAutostartLoginItems::entryPath(const std::string& identifier) {
    return autostartDirectory() + "/" + identifier + ".desktop";
}

std::string XDGAutostartLoginItems::execProblem(const std::string& program) {
    if (program.empty() || program.front() != '/') return "its path is not absolute";
    for (unsigned char c : program) {
        if (c < 0x20 || c == 0x7f) return "its path holds a control character";
    }
    if (sanitizedUTF8(program) != program) return "its path is not UTF-8";
    if (program.find('%') != std::string::npos) return "its path holds a %";
    return {};
}

std::string XDGAutostartLoginItems::execValue(const std::string& program) {
    if (!execProblem(program).empty()) return {};
    std::string quoted;
    if (program.find_first_of(kReserved) == std::string::npos) {
        quoted = program;
    } else {
        quoted = "\"";
        for (char c : program) {
            if (kEscapedInQuotes.find(c) != std::string_view::npos) quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    }
    // The string escaping comes on top of the quoting (a reader undoes it
    // first).
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

std::string XDGAutostartLoginItems::entryContents(const std::string& existing) const {
    const std::string name = escapeString(displayName_);
    // Ours, in this order in a new entry. The switch is only ours to set in
    // a new entry: the desktop's session settings turn it off there.
    const std::vector<std::pair<std::string, std::string>> ours = {
        {"Type", "Application"},
        {"Name", name},
        {"Comment", "Starts " + name + " when you log in"},
        {"Exec", execValue(launcherPath_)},
        {"X-GNOME-Autostart-enabled", "true"},
        {"NoDisplay", "true"},
    };
    auto isOurs = [&](const std::string& key) {
        return std::any_of(ours.begin(), ours.end(), [&](const auto& pair) { return pair.first == key; });
    };
    std::vector<std::string> lines = linesOf(existing);
    auto group = std::find(lines.begin(), lines.end(), "[Desktop Entry]");
    // Not an entry the session would read: ours alone.
    if (group == lines.end()) {
        lines = {"[Desktop Entry]"};
        group = lines.begin();
    }
    std::size_t begin = std::size_t(group - lines.begin()) + 1;
    std::size_t end = begin;
    while (end < lines.size() && (lines[end].empty() || lines[end].front() != '[')) ++end;

    std::vector<std::string> result(lines.begin(), lines.begin() + std::ptrdiff_t(begin));
    std::set<std::string> present;
    std::size_t lastKey = result.size();
    for (std::size_t i = begin; i < end; ++i) {
        const std::string key = keyOf(lines[i]);
        if (isOurs(key)) {
            // A key given twice is ours once.
            if (!present.insert(key).second) continue;
            if (key != "X-GNOME-Autostart-enabled") {
                auto value = std::find_if(ours.begin(), ours.end(), [&](const auto& pair) { return pair.first == key; });
                result.push_back(key + "=" + value->second);
                lastKey = result.size();
                continue;
            }
        }
        result.push_back(lines[i]);
        if (!key.empty()) lastKey = result.size();
    }
    std::vector<std::string> missing;
    for (const auto& [key, value] : ours) {
        if (!present.count(key)) missing.push_back(key + "=" + value);
    }
    result.insert(result.begin() + std::ptrdiff_t(lastKey), missing.begin(), missing.end());
    result.insert(result.end(), lines.begin() + std::ptrdiff_t(end), lines.end());

    std::string text;
    for (const std::string& line : result) text += line + "\n";
    return text;
}

bool XDGAutostartLoginItems::setEnabled(const std::string& identifier, bool enabled) {
    const std::string path = entryPath(identifier);
    try {
        if (!enabled) {
            if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
            fail("cannot remove " + path + ": " + std::strerror(errno));
            return false;
        }
        if (const std::string problem = execProblem(launcherPath_); !problem.empty()) {
            fail("the launcher \"" + sanitizedUTF8(launcherPath_) + "\" cannot be started from a desktop entry: " +
                 problem);
            return false;
        }
        std::string problem;
        if (!makeFolders(autostartDirectory(), problem)) {
            fail(problem);
            return false;
        }
        // Every start registers again: keys the session settings or the
        // user added stay, and an entry already right is not written.
        const std::optional<std::string> existing = readEntryText(path);
        const std::string contents = entryContents(existing.value_or(""));
        if (existing == contents) return true;
        // A link (to a file kept elsewhere) is replaced, not written through.
        FileManager::defaultManager().writeAtomically(dataFromString(contents), URL::fileURLWithPath(path),
                                                      FileManager::Protection::keepMode, FileManager::Links::replace);
        return true;
    } catch (const std::exception& e) {
        fail(std::string("cannot write ") + path + ": " + e.what());
        return false;
    }
}

bool XDGAutostartLoginItems::isEnabled(const std::string& identifier) {
    try {
        const auto keys = readEntry(entryPath(identifier));
        auto value = [&](const char* key) {
            auto it = keys.find(key);
            return it == keys.end() ? std::string() : it->second;
        };
        const std::string exec = execValue(launcherPath_);
        return !exec.empty() && value("Exec") == exec && !switchedOff(keys);
    } catch (const std::exception& e) {
        fail(std::string("cannot read the entry of ") + identifier + ": " + e.what());
        return false;
    }
}

bool XDGAutostartLoginItems::isSwitchedOffBySession(const std::string& identifier) {
    try {
        return switchedOff(readEntry(entryPath(identifier)));
    } catch (const std::exception& e) {
        fail(std::string("cannot read the entry of ") + identifier + ": " + e.what());
        return false;
    }
}
