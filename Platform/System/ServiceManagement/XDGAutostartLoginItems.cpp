#include "ServiceManagement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>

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

// The keys of the [Desktop Entry] group; empty when the file cannot be
// read. Entries are small: a larger file is not one of ours.
std::map<std::string, std::string> readEntry(const std::string& path) {
    constexpr std::size_t kLimit = 64 * 1024;
    std::map<std::string, std::string> keys;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || std::size_t(st.st_size) > kLimit) return keys;
    std::ifstream in(path);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inGroup || equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        value.erase(0, std::min(value.size(), value.find_first_not_of(' ')));
        keys.emplace(std::move(key), std::move(value));
    }
    return keys;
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

std::string XDGAutostartLoginItems::entryContents() const {
    const std::string name = escapeString(displayName_);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + name + "\n"
           "Comment=Starts " + name + " when you log in\n"
           "Exec=" + execValue(launcherPath_) + "\n"
           "X-GNOME-Autostart-enabled=true\n"
           "NoDisplay=true\n";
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
        FileManager::defaultManager().writeAtomically(dataFromString(entryContents()), URL::fileURLWithPath(path));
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
        return !exec.empty() && value("Exec") == exec && value("Hidden") != "true" &&
               value("X-GNOME-Autostart-enabled") != "false";
    } catch (const std::exception& e) {
        fail(std::string("cannot read the entry of ") + identifier + ": " + e.what());
        return false;
    }
}
