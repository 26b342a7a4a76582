/*
 * Reads the applications' desktop files into a map from desktop-file id to name and window class,
 * and answers lookups from that map. reload walks each folder recursively in order and skips ids
 * already met, and parse reads only the [Desktop Entry] group. Watch holds one inotify descriptor
 * on every folder and subfolder read, so refresh can tell cheaply whether a reload is due; the
 * events are never inspected.
 */
#include "DesktopEntries.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>

#include "JSON.h"

namespace fs = std::filesystem;

namespace {

// Desktop files are small; anything larger is not one.
constexpr std::uintmax_t kMaxFileSize = 256 * 1024;
// Paths at depth 8 below a folder are still read, but no deeper folder is entered or watched.
constexpr int kMaxDepth = 8;

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) {
    auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// The escapes a desktop entry's string values may hold.
std::string unescaped(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A trailing lone backslash is kept as is. Example: "a\sb" gives "a b", while an unknown
        // "\q" keeps both characters.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                out += '\\';
                out += value[i];
        }
    }
    return out;
}

struct Parsed {
    std::string name;
    std::string startupWMClass;
    std::string type;
    bool hidden = false;
};

std::optional<Parsed> parse(const fs::path& file) {
    std::error_code error;
    // A size that cannot be read sets error, so the file is skipped either way.
    if (fs::file_size(file, error) > kMaxFileSize || error) return std::nullopt;
    std::ifstream in(file);
    if (!in) return std::nullopt;
    Parsed parsed;
    bool inMainGroup = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Only the exact group header counts; keys of any other group are ignored.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        // Keys are compared whole, so localized forms like Name[de] are ignored. A key repeated in
        // the group keeps its last value.
        std::string key = trimmed(line.substr(0, equals));
        std::string value = sanitizedUTF8(unescaped(trimmed(line.substr(equals + 1))));
        if (key == "Name") {
            parsed.name = value;
        } else if (key == "StartupWMClass") {
            parsed.startupWMClass = value;
        } else if (key == "Type") {
            parsed.type = value;
        } else if (key == "Hidden") {
            parsed.hidden = value == "true";
        }
    }
    return parsed;
}

// Whatever changes what the folders hold: entries added, removed, renamed
// or rewritten, and the folders themselves going.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                        IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

struct DesktopEntries::Watch {
    // On failure fd stays -1, every call becomes a no-op, and refresh never reloads.
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ~Watch() {
        if (fd >= 0) ::close(fd);
    }
    // A folder that is not there yet is seen appearing in its nearest
    // ancestor that is.
    void add(fs::path folder) {
        if (fd < 0) return;
        // On ENOENT the watch moves up one parent at a time until one exists or no relative part
        // is left; other errors stop it at once. Example: a missing ~/.local/share/applications is
        // watched through ~/.local/share.
        while (::inotify_add_watch(fd, folder.c_str(), kFolderEvents) < 0 && errno == ENOENT &&
               folder.has_relative_path()) {
            folder = folder.parent_path();
        }
    }
    // True when events came since the last call; takes them all.
    bool changed() {
        if (fd < 0) return false;
        alignas(inotify_event) char buffer[16 * 1024];
        bool any = false;
        while (::read(fd, buffer, sizeof buffer) > 0) any = true;
        return any;
    }
};

DesktopEntries::DesktopEntries(std::vector<std::string> applicationFolders)
    : folders_(std::move(applicationFolders)), watch_(std::make_shared<Watch>()) {
    reload();
}

bool DesktopEntries::refresh() {
    if (!watch_ || !watch_->changed()) return false;
    reload();
    return true;
}

std::vector<std::string> DesktopEntries::defaultFolders() {
    std::vector<std::string> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome && *dataHome == '/') {
        folders.push_back(std::string(dataHome) + "/applications");
    } else if (home && *home == '/') {
        folders.push_back(std::string(home) + "/.local/share/applications");
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    // Using <= handles a trailing colon: "/opt/share:" yields /opt/share/applications, and the
    // empty piece after it is skipped.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        // Relative entries are not allowed there.
        if (!dir.empty() && dir[0] == '/') folders.push_back(dir + "/applications");
        start = end + 1;
    }
    return folders;
}

void DesktopEntries::reload() {
    ++readCount_;
    // Pointers handed out by entry and matching point into this map, so they last only until this
    // clear.
    entries_.clear();
    // Ids met so far, hidden or not: an earlier folder wins.
    std::set<std::string> seen;
    for (const auto& folder : folders_) {
        // Watched before it is read, so no change falls in between; adding
        // a watch held already only renews it.
        if (watch_) watch_->add(folder);
        std::error_code error;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
        if (error) continue;
        for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (error) break;
            if (it.depth() >= kMaxDepth) it.disable_recursion_pending();
            const fs::path& path = it->path();
            if (watch_ && it.depth() < kMaxDepth && it->is_directory(error)) watch_->add(path);
            if (path.extension() != ".desktop" || !it->is_regular_file(error)) continue;
            std::string relative = path.lexically_relative(folder).string();
            // Example: kde/org.foo.desktop below the folder gives the id kde-org.foo.
            std::string id = relative.substr(0, relative.size() - std::string(".desktop").size());
            std::replace(id.begin(), id.end(), '/', '-');
            id = sanitizedUTF8(id);
            // The id is claimed before parsing, so an earlier file that is hidden, unreadable, too
            // large or not an Application still hides later ones. Within one folder, the
            // iterator's order decides between a-b.desktop and a/b.desktop.
            if (!seen.insert(id).second) continue;
            auto parsed = parse(path);
            if (!parsed || parsed->hidden || parsed->type != "Application") continue;
            entries_[id] = Entry{id, parsed->name, parsed->startupWMClass};
        }
    }
}

const DesktopEntries::Entry* DesktopEntries::entry(const std::string& id) const {
    auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : &found->second;
}

const DesktopEntries::Entry* DesktopEntries::matching(const std::string& instance,
                                                      const std::string& windowClass) const {
    // The class is tried before the instance, and StartupWMClass is compared case-sensitively.
    // Among entries with the same StartupWMClass, the smallest id wins because the map is ordered.
    for (const std::string& wanted : {windowClass, instance}) {
        if (wanted.empty()) continue;
        for (const auto& [id, entry] : entries_) {
            if (entry.startupWMClass == wanted) return &entry;
        }
    }
    // Example: instance gimp, class Gimp, and an entry with id gimp and no StartupWMClass. The
    // first pass finds nothing, and this pass matches gimp.
    for (const std::string& wanted : {windowClass, instance}) {
        if (wanted.empty()) continue;
        std::string lower = lowercased(wanted);
        for (const auto& [id, entry] : entries_) {
            if (lowercased(id) == lower) return &entry;
        }
    }
    return nullptr;
}
