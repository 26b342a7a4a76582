#include "ServiceManagement.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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

// An entry is kept in memory whole; one larger than this is left alone.
constexpr std::size_t kEntryLimit = 1024 * 1024;
constexpr const char* kGroup = "Desktop Entry";

// The entry as the desktop's session reads it: with GLib's key-file reader,
// whose first group must be the desktop entry's.
struct EntryFile {
    enum class State { absent, unreadable, notAnEntry, entry };
    State state = State::absent;
    std::string text;
    // Why it cannot be read.
    std::string problem;
    // As written (escapes and all), so it compares with execValue.
    std::string exec;
    // Hidden, or the session's own switch off.
    bool switchedOff = false;
};

void readKeys(const std::string& text, EntryFile& entry) {
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    if (!g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, &error)) {
        entry.state = EntryFile::State::unreadable;
        entry.problem = std::string("the desktop's reader refuses it: ") + (error ? error->message : "");
        g_clear_error(&error);
        g_key_file_free(file);
        return;
    }
    gchar* start = g_key_file_get_start_group(file);
    entry.state = start && std::strcmp(start, kGroup) == 0 ? EntryFile::State::entry : EntryFile::State::notAnEntry;
    g_free(start);
    if (entry.state == EntryFile::State::entry) {
        if (gchar* exec = g_key_file_get_value(file, kGroup, "Exec", nullptr)) {
            entry.exec = exec;
            g_free(exec);
        }
        // A value its reader does not take as a boolean leaves the entry
        // shown; the session's switch present but not true keeps it off.
        const bool hidden = g_key_file_get_boolean(file, kGroup, "Hidden", nullptr);
        const bool sessionOff = g_key_file_has_key(file, kGroup, "X-GNOME-Autostart-enabled", nullptr) &&
                                !g_key_file_get_boolean(file, kGroup, "X-GNOME-Autostart-enabled", nullptr);
        entry.switchedOff = hidden || sessionOff;
    }
    g_key_file_free(file);
}

EntryFile readEntryFile(const std::string& path) {
    EntryFile entry;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return entry;
        entry.state = EntryFile::State::unreadable;
        entry.problem = std::strerror(errno);
        return entry;
    }
    entry.state = EntryFile::State::unreadable;
    if (!S_ISREG(st.st_mode)) {
        entry.problem = "it is not a file";
        return entry;
    }
    if (std::size_t(st.st_size) > kEntryLimit) {
        entry.problem = "it is larger than 1 MiB";
        return entry;
    }
    std::ifstream in(path, std::ios::binary);
    if (in) entry.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        entry.problem = "it cannot be read";
        return entry;
    }
    if (entry.text.size() > kEntryLimit) {
        entry.problem = "it is larger than 1 MiB";
        return entry;
    }
    readKeys(entry.text, entry);
    return entry;
}

// Lines without their ends; `crlf` tells whether the text's first line
// ends in CRLF, which the reader takes as well as LF.
std::vector<std::string> linesOf(const std::string& text, bool& crlf) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    crlf = false;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        const bool endsInCR = end < text.size() && !line.empty() && line.back() == '\r';
        if (endsInCR) line.pop_back();
        if (lines.empty()) crlf = endsInCR;
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// A line as the reader takes it: after any leading blanks.
std::string_view content(const std::string& line) {
    std::string_view view(line);
    while (!view.empty() && std::isspace(static_cast<unsigned char>(view.front()))) view.remove_prefix(1);
    return view;
}

bool isGroupHeader(const std::string& line) { return content(line).starts_with('['); }

// The group a header line opens: up to its last ']'.
std::string_view groupOf(const std::string& line) {
    std::string_view view = content(line);
    const std::size_t close = view.rfind(']');
    return close == std::string_view::npos || close == 0 ? std::string_view() : view.substr(1, close - 1);
}

// The key of a "key=value" line; empty for a group header, comment or blank line.
std::string keyOf(const std::string& line) {
    const std::string_view view = content(line);
    if (view.empty() || view.front() == '#' || view.front() == '[') return {};
    const std::size_t equals = view.find('=');
    if (equals == std::string_view::npos) return {};
    std::string key(view.substr(0, equals));
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
    return key;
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
    // Ours, in this order in a new entry. The switch is only ours to set
    // where the session has not switched the entry off.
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
    EntryFile reading;
    if (!existing.empty()) readKeys(existing, reading);
    bool crlf = false;
    std::vector<std::string> lines = linesOf(existing, crlf);
    // Not an entry the session would read: ours alone.
    if (reading.state != EntryFile::State::entry) {
        lines = {"[Desktop Entry]"};
        crlf = false;
    }
    // The reader takes a group given twice as one: our keys are set in
    // each part, the missing ones added to the first.
    std::vector<std::string> result;
    std::set<std::string> present;
    std::optional<std::size_t> insertAt;
    bool inGroup = false;
    for (const std::string& line : lines) {
        if (isGroupHeader(line)) {
            if (inGroup && !insertAt) insertAt = result.size();
            inGroup = groupOf(line) == kGroup;
            result.push_back(line);
            continue;
        }
        const std::string key = inGroup ? keyOf(line) : std::string();
        if (isOurs(key)) {
            // A key given twice is ours once.
            if (!present.insert(key).second) continue;
            if (key != "X-GNOME-Autostart-enabled") {
                auto value = std::find_if(ours.begin(), ours.end(), [&](const auto& pair) { return pair.first == key; });
                result.push_back(key + "=" + value->second);
                continue;
            }
        }
        result.push_back(line);
    }
    if (inGroup && !insertAt) insertAt = result.size();
    // After the group's last key, before the blank lines and comments that
    // lead to the next group.
    std::size_t at = insertAt.value_or(result.size());
    while (at > 0 && !isGroupHeader(result[at - 1]) && keyOf(result[at - 1]).empty()) --at;
    std::vector<std::string> missing;
    for (const auto& [key, value] : ours) {
        if (key == "X-GNOME-Autostart-enabled" && reading.switchedOff) continue;
        if (!present.count(key)) missing.push_back(key + "=" + value);
    }
    result.insert(result.begin() + std::ptrdiff_t(at), missing.begin(), missing.end());

    std::string text;
    for (const std::string& line : result) text += line + (crlf ? "\r\n" : "\n");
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
        // user added stay, and an entry already right is not written. One
        // it cannot read as the desktop would may hold the user's switch:
        // it stays as it is.
        const EntryFile existing = readEntryFile(path);
        if (existing.state == EntryFile::State::unreadable) {
            fail("cannot read " + path + " (" + existing.problem + "); it is left as it is");
            return false;
        }
        const std::string contents = entryContents(existing.text);
        if (existing.state != EntryFile::State::absent && existing.text == contents) return true;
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
        const EntryFile entry = readEntryFile(entryPath(identifier));
        const std::string exec = execValue(launcherPath_);
        return entry.state == EntryFile::State::entry && !exec.empty() && entry.exec == exec && !entry.switchedOff;
    } catch (const std::exception& e) {
        fail(std::string("cannot read the entry of ") + identifier + ": " + e.what());
        return false;
    }
}

bool XDGAutostartLoginItems::isSwitchedOffBySession(const std::string& identifier) {
    try {
        const EntryFile entry = readEntryFile(entryPath(identifier));
        return entry.state == EntryFile::State::entry && entry.switchedOff;
    } catch (const std::exception& e) {
        fail(std::string("cannot read the entry of ") + identifier + ": " + e.what());
        return false;
    }
}
