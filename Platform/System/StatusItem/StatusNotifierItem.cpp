#include "StatusNotifierItem.h"

#include <cairo.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "Appearance.h"
#include "CGContext.h"
#include "JSON.h"
#include "NSImage.h"
#include "NSLog.h"
#include "RunLoop.h"
#include "TextBreaks.h"

namespace {

constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* kNotSupported = "org.freedesktop.DBus.Error.NotSupported";
constexpr const char* kDriverName = "org.freedesktop.DBus";
constexpr const char* kDriverPath = "/org/freedesktop/DBus";

// One property of a menu entry as the menu protocol carries it.
// b, i, s, ay (icon-data) and aas (shortcut).
using MenuProperty = std::variant<bool, std::int32_t, std::string, std::vector<std::uint8_t>,
                                  std::vector<std::vector<std::string>>>;
using MenuProperties = std::map<std::string, MenuProperty>;

// The menu flattened: each entry's properties and its children's ids.
struct FlatMenu {
    std::map<std::int32_t, MenuProperties> properties;
    std::map<std::int32_t, std::vector<std::int32_t>> children;
    bool has(std::int32_t id) const { return properties.count(id) != 0; }
};

// The toolkit has no mnemonics, so every underscore is a literal one. A
// title that is not UTF-8 would make the whole layout message fail. A tray
// shows a label on one line: a tab or a line break in it shows as a space.
std::string escapedLabel(const std::string& title) {
    std::string label;
    label.reserve(title.size());
    for (char c : onOneLine(sanitizedUTF8(title))) {
        if (c == '_') label += '_';
        label += c;
    }
    return label;
}

std::vector<std::uint8_t> menuIconPNG(const std::shared_ptr<NSImage>& image);

std::vector<std::vector<std::string>> shortcutOf(const StatusMenuEntry& entry) {
    if (entry.shortcut.empty()) return {};
    std::vector<std::string> keys;
    for (const auto& key : entry.shortcut) keys.push_back(sanitizedUTF8(key));
    return {keys};
}

MenuProperties propertiesOf(const StatusMenuEntry& entry, bool isRoot) {
    if (isRoot) return {{"children-display", std::string("submenu")}};
    if (entry.isSeparator) return {{"type", std::string("separator")}, {"visible", entry.visible}};
    // Every property is given, defaults too, so a change is always an update
    // and never a removal that a tray might not apply.
    const bool toggles = entry.state != 0;
    return {
        {"type", std::string("standard")},
        {"label", escapedLabel(entry.title)},
        {"enabled", entry.enabled},
        {"visible", entry.visible},
        {"toggle-type", std::string(toggles ? "checkmark" : "")},
        {"toggle-state", std::int32_t(entry.state == 1 ? 1 : entry.state == 0 ? 0 : -1)},
        {"children-display", std::string(entry.hasSubmenu ? "submenu" : "")},
        {"icon-data", menuIconPNG(entry.image)},
        {"shortcut", shortcutOf(entry)},
    };
}

void flatten(const StatusMenuEntry& entry, bool isRoot, FlatMenu& out) {
    if (out.has(entry.id)) return;  // an id seen twice would loop
    out.properties[entry.id] = propertiesOf(entry, isRoot);
    auto& ids = out.children[entry.id];
    for (const auto& child : entry.children) {
        if (out.has(child.id) || child.id == entry.id) continue;
        ids.push_back(child.id);
        flatten(child, false, out);
    }
}

FlatMenu flatten(const std::optional<StatusMenuEntry>& menu) {
    FlatMenu flat;
    if (menu) {
        StatusMenuEntry root = *menu;
        root.id = 0;
        flatten(root, true, flat);
    } else {
        flatten(StatusMenuEntry{}, true, flat);
    }
    return flat;
}

// MARK: Writing messages

int appendProperty(sd_bus_message* m, const MenuProperty& value) {
    if (const auto* flag = std::get_if<bool>(&value)) return sd_bus_message_append(m, "v", "b", int(*flag));
    if (const auto* number = std::get_if<std::int32_t>(&value)) return sd_bus_message_append(m, "v", "i", *number);
    if (const auto* text = std::get_if<std::string>(&value)) return sd_bus_message_append(m, "v", "s", text->c_str());
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value)) {
        int r = sd_bus_message_open_container(m, 'v', "ay");
        if (r >= 0) r = sd_bus_message_append_array(m, 'y', bytes->data(), bytes->size());
        if (r >= 0) r = sd_bus_message_close_container(m);
        return r;
    }
    const auto& combinations = std::get<std::vector<std::vector<std::string>>>(value);
    int r = sd_bus_message_open_container(m, 'v', "aas");
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "as");
    for (auto it = combinations.begin(); r >= 0 && it != combinations.end(); ++it) {
        r = sd_bus_message_open_container(m, 'a', "s");
        for (auto key = it->begin(); r >= 0 && key != it->end(); ++key) r = sd_bus_message_append(m, "s", key->c_str());
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// a{sv} of the properties, only those named when `names` is not empty.
int appendProperties(sd_bus_message* m, const MenuProperties& properties, const std::vector<std::string>& names) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    for (auto it = properties.begin(); r >= 0 && it != properties.end(); ++it) {
        if (!names.empty() && std::find(names.begin(), names.end(), it->first) == names.end()) continue;
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", it->first.c_str());
        if (r >= 0) r = appendProperty(m, it->second);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// (ia{sv}av) of `id` with children down to `depth` levels (-1: all).
int appendLayout(sd_bus_message* m, const FlatMenu& menu, std::int32_t id, int depth,
                 const std::vector<std::string>& names) {
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(m, "i", id);
    if (r >= 0) r = appendProperties(m, menu.properties.at(id), names);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
    if (depth != 0) {
        const auto& children = menu.children.at(id);
        for (auto it = children.begin(); r >= 0 && it != children.end(); ++it) {
            r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
            if (r >= 0) r = appendLayout(m, menu, *it, depth < 0 ? depth : depth - 1, names);
            if (r >= 0) r = sd_bus_message_close_container(m);
        }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// More ids than any menu has entries: a tray never asks for so many.
constexpr std::size_t kMaxGroupIds = 4096;
// An entry has nine properties; a tray asks for some of them by name.
constexpr std::size_t kMaxPropertyNames = 64;
constexpr std::size_t kMaxPropertyNameBytes = 64;

// The property names of a call ("as"); false, with the error set, when they
// cannot be read or are too many or too long.
bool readNames(sd_bus_message* m, std::vector<std::string>& names, sd_bus_error* error) {
    std::string failure;
    if (dbus::Message(m).readBounded(names, kMaxPropertyNames, kMaxPropertyNameBytes, &failure)) return true;
    sd_bus_error_setf(error, kInvalidArgs, "property names: %s", failure.c_str());
    return false;
}

// Reads the ids of a group call, each once, in the order asked; the
// error text when they cannot be read or are too many, else null.
const char* readIds(sd_bus_message* m, std::vector<std::int32_t>& ids) {
    const void* data = nullptr;
    std::size_t size = 0;
    if (sd_bus_message_read_array(m, 'i', &data, &size) < 0) return "cannot read the arguments";
    const std::size_t count = size / sizeof(std::int32_t);
    if (count > kMaxGroupIds) return "too many menu item ids";
    std::vector<std::int32_t> asked(count);
    if (count) std::memcpy(asked.data(), data, count * sizeof(std::int32_t));
    std::set<std::int32_t> seen;
    ids.clear();
    for (std::int32_t id : asked) {
        if (seen.insert(id).second) ids.push_back(id);
    }
    return nullptr;
}

int unknownId(sd_bus_error* error, std::int32_t id) {
    return sd_bus_error_setf(error, kInvalidArgs, "unknown menu item id %d", int(id));
}

// MARK: Icon pixmaps

struct Pixmap {
    int width = 0;
    int height = 0;
    // ARGB32, not premultiplied, in network byte order, rows top down.
    std::vector<std::uint8_t> bytes;
};

// The colour a panel's own text has: the desktop's scheme decides, not an
// appearance the application may force on its windows.
NSColor panelInk() {
    const auto backend = ApplicationAppearance::shared().backend();
    const bool dark = backend && backend->effectiveAppearance().name() == NSAppearanceNameDarkAqua;
    return dark ? NSColor::white() : NSColor::black();
}

// The image drawn to fit a square of `edge` pixels, or null. A template is a
// shape the bar colours; it is drawn in `templateInk`.
cairo_surface_t* renderIcon(const NSImage& image, int edge, const NSColor& templateInk) {
    const CGSize size = image.size();
    if (!image.isValid() || !(size.width > 0) || !(size.height > 0)) return nullptr;
    std::optional<NSColor> tint;
    if (image.isTemplate()) tint = templateInk;
    const CGFloat scale = CGFloat(edge) / std::max(size.width, size.height);
    const int width = std::max(1, int(std::lround(size.width * scale)));
    const int height = std::max(1, int(std::lround(size.height * scale)));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    {
        CGContext context(surface, CGSize(width, height), 1, false);
        image.draw(context, CGRect(0, 0, width, height), CGRect::zero, NSCompositingOperation::sourceOver, 1, tint);
    }
    cairo_surface_flush(surface);
    return surface;
}

// A menu entry's icon as the PNG bytes dbusmenu carries; empty without one.
std::vector<std::uint8_t> menuIconPNG(const std::shared_ptr<NSImage>& image) {
    std::vector<std::uint8_t> png;
    if (!image) return png;
    cairo_surface_t* surface = renderIcon(*image, StatusNotifierItems::menuIconSize, panelInk());
    if (!surface) return png;
    auto append = [](void* closure, const unsigned char* data, unsigned int length) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
        out->insert(out->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    };
    if (cairo_surface_write_to_png_stream(surface, append, &png) != CAIRO_STATUS_SUCCESS) png.clear();
    cairo_surface_destroy(surface);
    return png;
}

std::vector<Pixmap> renderPixmaps(const NSImage& image) {
    std::vector<Pixmap> pixmaps;
    const NSColor ink = panelInk();
    for (int edge : StatusNotifierItems::iconSizes) {
        cairo_surface_t* surface = renderIcon(image, edge, ink);
        if (!surface) continue;
        const int width = cairo_image_surface_get_width(surface);
        const int height = cairo_image_surface_get_height(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        Pixmap pixmap{width, height, {}};
        pixmap.bytes.reserve(std::size_t(width) * std::size_t(height) * 4);
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
            for (int x = 0; x < width; ++x) {
                const std::uint32_t pixel = row[x];
                const unsigned alpha = pixel >> 24;
                auto channel = [&](int shift) -> std::uint8_t {
                    const unsigned value = (pixel >> shift) & 0xFF;
                    if (alpha == 0) return 0;
                    return std::uint8_t(std::min(255u, (value * 255 + alpha / 2) / alpha));
                };
                pixmap.bytes.push_back(std::uint8_t(alpha));
                pixmap.bytes.push_back(channel(16));
                pixmap.bytes.push_back(channel(8));
                pixmap.bytes.push_back(channel(0));
            }
        }
        cairo_surface_destroy(surface);
        pixmaps.push_back(std::move(pixmap));
    }
    return pixmaps;
}

int appendPixmaps(sd_bus_message* m, const std::vector<Pixmap>& pixmaps) {
    int r = sd_bus_message_open_container(m, 'a', "(iiay)");
    for (auto it = pixmaps.begin(); r >= 0 && it != pixmaps.end(); ++it) {
        r = sd_bus_message_open_container(m, 'r', "iiay");
        if (r >= 0) r = sd_bus_message_append(m, "ii", it->width, it->height);
        if (r >= 0) r = sd_bus_message_append_array(m, 'y', it->bytes.data(), it->bytes.size());
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

std::string programName() {
    return program_invocation_short_name && *program_invocation_short_name ? program_invocation_short_name
                                                                            : "application";
}

}  // namespace

// MARK: Symbolic icons

// A folder of ours that a tray adds to its icon search path: template
// pictures are written there as symbolic icons (hicolor/<edge>x<edge>/apps/
// <name>-symbolic.png, in the neutral grey symbolic icons are drawn in), which
// a panel recolours to suit itself. Made when first needed, removed with its
// owner or when the program ends. The process holds a lock on the folder
// for as long as it uses it: a folder of ours nobody holds was left by a
// process that was killed, and the next start removes it. Ours are named
// as mkdtemp names them and hold a mark; the user's folders of a like name
// are never touched. Main thread.
class StatusNotifierItems::SymbolicIconTheme {
public:
    explicit SymbolicIconTheme(const std::string& prefix) : prefix_(folderPrefix(prefix)) {}
    ~SymbolicIconTheme() { discard(); }
    SymbolicIconTheme(const SymbolicIconTheme&) = delete;
    SymbolicIconTheme& operator=(const SymbolicIconTheme&) = delete;

    // Empty until an icon is written.
    const std::string& path() const { return path_; }

    // The icon name the picture is written under, new for every picture so a
    // tray's cache never shows an old one; empty when it cannot be written.
    std::string write(const NSImage& image) {
        if (!makeFolder()) return {};
        const std::string name = prefix_ + "-" + std::to_string(next_++) + "-symbolic";
        for (int edge : StatusNotifierItems::iconSizes) {
            cairo_surface_t* surface = renderIcon(image, edge, NSColor::colorWithRGBHex(0xBEBEBE));
            if (!surface) {
                remove(name);
                return {};
            }
            const std::filesystem::path file = fileOf(name, edge);
            std::error_code error;
            std::filesystem::create_directories(file.parent_path(), error);
            const std::string partial = file.string() + ".part";
            const bool written = !error && cairo_surface_write_to_png(surface, partial.c_str()) == CAIRO_STATUS_SUCCESS &&
                                 std::rename(partial.c_str(), file.c_str()) == 0;
            cairo_surface_destroy(surface);
            if (!written) {
                std::filesystem::remove(partial, error);
                NSLog("status item: cannot write the symbolic icon " + file.string());
                remove(name);
                return {};
            }
        }
        return name;
    }

    void remove(const std::string& name) {
        if (path_.empty() || name.empty()) return;
        std::error_code ignored;
        for (int edge : StatusNotifierItems::iconSizes) std::filesystem::remove(fileOf(name, edge), ignored);
    }

    // Removes the folder and lets go of it.
    void discard() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
        path_.clear();
        if (lock_ >= 0) ::close(lock_);
        lock_ = -1;
    }

    // Removes the folders of `prefix` that no process holds.
    static void removeAbandoned(const std::string& prefix) {
        const std::string safe = folderPrefix(prefix);
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(base(), error)) {
            if (!isNamedAsOurs(entry.path().filename(), safe) || !entry.is_directory(error) ||
                entry.is_symlink(error))
                continue;
            const int fd = lockFolder(entry.path().string());
            if (fd < 0) continue;
            // Only the mark tells ours: a user's folder may hold icons too.
            if (isMarked(entry.path(), safe)) std::filesystem::remove_all(entry.path(), error);
            ::close(fd);
        }
    }

private:
    static constexpr const char* markName = ".icon-folder";
    static std::string markText(const std::string& safePrefix) { return safePrefix + " tray icons\n"; }

    // "<prefix>-icons-" and the six letters or digits mkdtemp puts there.
    static bool isNamedAsOurs(const std::string& name, const std::string& safePrefix) {
        const std::string start = safePrefix + "-icons-";
        if (name.size() != start.size() + 6 || name.compare(0, start.size(), start) != 0) return false;
        return std::all_of(name.begin() + std::ptrdiff_t(start.size()), name.end(),
                           [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    }

    static bool isMarked(const std::filesystem::path& folder, const std::string& safePrefix) {
        const int fd = ::open((folder / markName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        const std::string expected = markText(safePrefix);
        std::string text(expected.size() + 1, '\0');
        const ssize_t length = ::read(fd, text.data(), text.size());
        ::close(fd);
        return length == ssize_t(expected.size()) && text.compare(0, expected.size(), expected) == 0;
    }

    static std::string folderPrefix(const std::string& prefix) {
        std::string safe;
        for (char c : prefix) safe += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
        return safe.empty() ? "application" : safe;
    }

    // The session's private runtime folder, else the temporary one.
    static std::filesystem::path base() {
        std::error_code error;
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        return runtime && *runtime && std::filesystem::is_directory(runtime, error)
                   ? std::filesystem::path(runtime)
                   : std::filesystem::temp_directory_path(error);
    }

    // The folder's descriptor with the lock taken, if it is ours, still
    // there and no other process holds it; else -1.
    static int lockFolder(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat st{};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() ||
            st.st_nlink == 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Says the folder is ours, so a later start may remove it.
    bool writeMark(const std::string& folder) const {
        const std::string text = markText(prefix_);
        const std::string path = folder + "/" + markName;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        return ::close(fd) == 0 && written;
    }

    std::filesystem::path fileOf(const std::string& name, int edge) const {
        const std::string size = std::to_string(edge) + "x" + std::to_string(edge);
        return std::filesystem::path(path_) / "hicolor" / size / "apps" / (name + ".png");
    }

    bool makeFolder() {
        if (!path_.empty()) return true;
        // A start clearing abandoned folders may take a new one before it is
        // locked; that one is gone then, and another is made.
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::string pattern = (base() / (prefix_ + "-icons-XXXXXX")).string();
            if (!::mkdtemp(pattern.data())) {
                if (!failureLogged_) NSLog("status item: no folder for symbolic icons: " + std::string(std::strerror(errno)));
                failureLogged_ = true;
                return false;
            }
            lock_ = lockFolder(pattern);
            if (lock_ >= 0 && writeMark(pattern)) {
                path_ = pattern;
                return true;
            }
            if (lock_ >= 0) ::close(lock_);
            lock_ = -1;
            std::error_code ignored;
            std::filesystem::remove_all(pattern, ignored);
        }
        return false;
    }

    std::string prefix_;
    std::string path_;
    // Held while the folder is in use; closed on exec, so shortcuts do not
    // hold it.
    int lock_ = -1;
    int next_ = 1;
    bool failureLogged_ = false;
};

// MARK: One item on the bus

class StatusNotifierItems::Item : public std::enable_shared_from_this<Item> {
public:
    Item(const std::shared_ptr<StatusItemHost>& host, std::string id, std::shared_ptr<SymbolicIconTheme> icons)
        : host_(host), key_(host.get()), id_(std::move(id)), icons_(std::move(icons)) {}
    ~Item();
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    // Puts the item on its own connection and asks for `name`; false, with
    // the reason, when it cannot. A name the bus refuses later is logged.
    bool start(const BusOpener& openBus, const std::string& name, std::string* error);
    void changed();

    const StatusItemHost* key() const { return key_; }
    // The item no longer speaks for its host: calls still arriving find nothing.
    void detach() { host_.reset(); }
    const std::string& busName() const { return busName_; }

private:
    static const sd_bus_vtable* itemVTable();
    static const sd_bus_vtable* menuVTable();

    // Reads the host's content when it announced a change since the last
    // read, and tells the tray what is different.
    void refresh();
    void publish(StatusItemContent next);
    // The bus's answer to the request for the item's name.
    void nameAnswered(bool owned, const std::string& failure);
    void registerWithWatcher();
    std::string title() const;
    const std::vector<Pixmap>& pixmaps();
    // The symbolic icon of a template picture; empty for other pictures.
    const std::string& iconName();
    // The desktop switched between light and dark: pixmaps of template
    // pictures are drawn again for it.
    void schemeChanged();
    // A signal of the item interface; NewStatus carries the status.
    void emit(const char* member, const std::optional<std::string>& status = std::nullopt);
    void emitMenuChanges(const FlatMenu& next, bool layoutChanged, std::int32_t parent);
    // Runs `work` with the host on a later turn of the main loop.
    void later(std::function<void(StatusItemHost&)> work);

    // org.kde.StatusNotifierItem
    static int activate(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int doNothing(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int getItemProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                               sd_bus_message* reply, void* userdata, sd_bus_error* error);
    // com.canonical.dbusmenu
    static int getLayout(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int getGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int getProperty(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int event(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int eventGroup(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int aboutToShow(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int aboutToShowGroup(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int getMenuProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                               sd_bus_message* reply, void* userdata, sd_bus_error* error);

    // Handles "clicked" of a known id; false for an unknown one.
    bool handleEvent(std::int32_t id, const std::string& eventId);
    // Tells the host a menu opens; absent for an unknown id, else whether
    // the layout changed.
    std::optional<bool> openMenu(std::int32_t id);

    std::weak_ptr<StatusItemHost> host_;
    const StatusItemHost* key_;
    std::string id_;
    std::string busName_;
    std::shared_ptr<dbus::Bus> bus_;
    sd_bus_slot* itemSlot_ = nullptr;
    sd_bus_slot* menuSlot_ = nullptr;
    dbus::Match watcherMatch_;
    dbus::PendingCall nameRequest_;
    bool nameOwned_ = false;
    dbus::PendingCall watcherCheck_;
    dbus::PendingCall registration_;
    bool registrationFailureLogged_ = false;

    bool dirty_ = true;
    bool refreshPosted_ = false;
    StatusItemContent shown_;
    FlatMenu menu_;
    std::uint32_t revision_ = 1;
    std::shared_ptr<NSImage> pixmapImage_;
    std::vector<Pixmap> pixmaps_;
    bool pixmapsRendered_ = false;
    std::shared_ptr<SymbolicIconTheme> icons_;
    std::string iconName_;
    bool iconNameWritten_ = false;
    std::shared_ptr<NSKeyValueObservation> schemeObservation_;
};

StatusNotifierItems::Item::~Item() {
    // The tray sees the name go and drops the icon.
    registration_.reset();
    watcherMatch_.reset();
    sd_bus_slot_unref(itemSlot_);
    sd_bus_slot_unref(menuSlot_);
    if (icons_) icons_->remove(iconName_);
}

const sd_bus_vtable* StatusNotifierItems::Item::itemVTable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Category", "s", &Item::getItemProperty, 0, 0),
        SD_BUS_PROPERTY("Id", "s", &Item::getItemProperty, 0, 0),
        SD_BUS_PROPERTY("Title", "s", &Item::getItemProperty, 0, 0),
        SD_BUS_PROPERTY("Status", "s", &Item::getItemProperty, 0, 0),
        SD_BUS_PROPERTY("WindowId", "i", &Item::getItemProperty, 0, 0),
        SD_BUS_PROPERTY("IconName", "s", &Item::getItemProperty, 0, 0),
        SD_BUS_PROPERTY("IconThemePath", "s", &Item::getItemProperty, 0, 0),
        SD_BUS_PROPERTY("IconPixmap", "a(iiay)", &Item::getItemProperty, 0, 0),
        SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", &Item::getItemProperty, 0, 0),
        SD_BUS_PROPERTY("ItemIsMenu", "b", &Item::getItemProperty, 0, 0),
        SD_BUS_PROPERTY("Menu", "o", &Item::getItemProperty, 0, 0),
        SD_BUS_METHOD("Activate", "ii", "", &Item::activate, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SecondaryActivate", "ii", "", &Item::doNothing, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("ContextMenu", "ii", "", &Item::doNothing, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Scroll", "is", "", &Item::doNothing, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("NewTitle", "", 0),
        SD_BUS_SIGNAL("NewIcon", "", 0),
        SD_BUS_SIGNAL("NewToolTip", "", 0),
        SD_BUS_SIGNAL("NewStatus", "s", 0),
        SD_BUS_VTABLE_END,
    };
    return table;
}

const sd_bus_vtable* StatusNotifierItems::Item::menuVTable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Version", "u", &Item::getMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("TextDirection", "s", &Item::getMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Status", "s", &Item::getMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconThemePath", "as", &Item::getMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", &Item::getLayout, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", &Item::getGroupProperties,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetProperty", "is", "v", &Item::getProperty, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Event", "isvu", "", &Item::event, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", &Item::eventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("AboutToShow", "i", "b", &Item::aboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", &Item::aboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
        SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
        SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
        SD_BUS_VTABLE_END,
    };
    return table;
}

bool StatusNotifierItems::Item::start(const BusOpener& openBus, const std::string& name, std::string* error) {
    auto host = host_.lock();
    if (!host) return false;
    shown_ = host->content();
    menu_ = flatten(shown_.menu);
    dirty_ = false;
    std::weak_ptr<Item> weakSelf = weak_from_this();
    schemeObservation_ = ApplicationAppearance::shared().observeEffectiveAppearance([weakSelf] {
        if (auto self = weakSelf.lock()) self->schemeChanged();
    });

    bus_ = openBus ? openBus(error) : nullptr;
    if (!bus_) return false;
    // A bus may let other users in; the menu runs the user's shortcuts.
    if (!bus_->admitOnlyOurUser(refusalText, error)) return false;
    sd_bus* raw = bus_->native();
    int r = sd_bus_add_object_vtable(raw, &itemSlot_, itemPath, itemInterface, itemVTable(), this);
    if (r >= 0) r = sd_bus_add_object_vtable(raw, &menuSlot_, menuPath, menuInterface, menuVTable(), this);
    if (r < 0) {
        if (error) *error = std::string("cannot export the status item: ") + std::strerror(-r);
        return false;
    }
    // Not waited for: the name is ours once the bus says so, and the
    // watcher hears of the item then, or when a tray starts (or restarts).
    std::weak_ptr<Item> weak = weak_from_this();
    watcherMatch_ = bus_->addSignalMatch(
        dbus::SignalRule{kDriverName, kDriverPath, kDriverName, "NameOwnerChanged", watcherName},
        [weak](dbus::Message& message) {
            std::string changedName, oldOwner, newOwner;
            if (!message.readAll(changedName, oldOwner, newOwner) || changedName != watcherName) return;
            if (newOwner.empty()) return;
            auto self = weak.lock();
            if (self && self->nameOwned_) self->registerWithWatcher();
        },
        error);
    if (!watcherMatch_) return false;
    nameRequest_ = bus_->requestNameAsync(
        name,
        [weak](bool owned, const std::string& failure) {
            if (auto self = weak.lock()) self->nameAnswered(owned, failure);
        },
        error);
    if (!nameRequest_) return false;
    busName_ = name;
    return true;
}

void StatusNotifierItems::Item::nameAnswered(bool owned, const std::string& failure) {
    if (!owned) {
        busName_.clear();
        watcherMatch_.reset();
        NSLog("status item: not shown in the tray: " + failure);
        return;
    }
    nameOwned_ = true;
    std::weak_ptr<Item> weak = weak_from_this();
    watcherCheck_ = bus_->nameOwnerAsync(watcherName, [weak](std::optional<std::string> owner, const std::string&) {
        auto self = weak.lock();
        if (!self) return;
        if (owner) {
            self->registerWithWatcher();
        } else {
            NSLog("status item: no StatusNotifierWatcher on the session bus yet; the icon shows once a tray starts");
        }
    });
}

void StatusNotifierItems::Item::registerWithWatcher() {
    dbus::Message call = bus_->newMethodCall(watcherName, watcherPath, watcherName, "RegisterStatusNotifierItem");
    if (!call || !call.append(busName_)) return;
    std::weak_ptr<Item> weak = weak_from_this();
    std::string error;
    registration_ = bus_->callAsync(
        call,
        [weak](std::optional<dbus::Message> reply, const std::string& failure) {
            auto self = weak.lock();
            if (!self || reply || self->registrationFailureLogged_) return;
            self->registrationFailureLogged_ = true;
            NSLog("status item: the StatusNotifierWatcher refused the item: " + failure);
        },
        dbus::Bus::defaultTimeout, &error);
    if (!registration_ && !registrationFailureLogged_) {
        registrationFailureLogged_ = true;
        NSLog("status item: cannot register with the StatusNotifierWatcher: " + error);
    }
}

void StatusNotifierItems::Item::changed() {
    dirty_ = true;
    if (refreshPosted_) return;
    refreshPosted_ = true;
    // Menus are built an item at a time; the tray hears of the result once.
    std::weak_ptr<Item> weak = weak_from_this();
    RunLoop::main().post([weak] {
        if (auto self = weak.lock()) {
            self->refreshPosted_ = false;
            self->refresh();
        }
    });
}

void StatusNotifierItems::Item::later(std::function<void(StatusItemHost&)> work) {
    std::weak_ptr<StatusItemHost> weak = host_;
    RunLoop::main().post([weak, work = std::move(work)] {
        if (auto host = weak.lock()) work(*host);
    });
}

void StatusNotifierItems::Item::refresh() {
    if (!dirty_) return;
    dirty_ = false;
    auto host = host_.lock();
    if (!host) return;
    publish(host->content());
}

void StatusNotifierItems::Item::publish(StatusItemContent next) {
    // Strings on the bus must be UTF-8, or the message carrying them fails.
    next.title = sanitizedUTF8(next.title);
    next.toolTip = sanitizedUTF8(next.toolTip);
    const std::string oldTitle = title();
    const bool iconChanged = next.image != shown_.image;
    const bool toolTipChanged = next.toolTip != shown_.toolTip;
    const bool statusChanged = next.isVisible != shown_.isVisible;
    FlatMenu nextMenu = flatten(next.menu);

    // Entries whose list of children changed; a tray reloads below them.
    std::set<std::int32_t> parents;
    for (const auto& [id, children] : nextMenu.children) {
        auto it = menu_.children.find(id);
        if (it != menu_.children.end() && it->second != children) parents.insert(id);
    }
    const bool layoutChanged = !parents.empty();
    const std::int32_t parent = parents.size() == 1 ? *parents.begin() : 0;

    shown_ = std::move(next);
    if (iconChanged) {
        pixmapsRendered_ = false;
        pixmaps_.clear();
        iconNameWritten_ = false;
    }
    if (title() != oldTitle) emit("NewTitle");
    if (iconChanged) emit("NewIcon");
    if (toolTipChanged) emit("NewToolTip");
    if (statusChanged) emit("NewStatus", std::string(shown_.isVisible ? "Active" : "Passive"));
    emitMenuChanges(nextMenu, layoutChanged, parent);
}

void StatusNotifierItems::Item::emit(const char* member, const std::optional<std::string>& status) {
    if (!bus_) return;
    dbus::Message signal = bus_->newSignal(itemPath, itemInterface, member);
    if (!signal || (status && !signal.append(*status))) return;
    bus_->send(signal);
}

void StatusNotifierItems::Item::emitMenuChanges(const FlatMenu& next, bool layoutChanged, std::int32_t parent) {
    // Property changes of entries that stay; new entries come with the layout.
    std::vector<std::pair<std::int32_t, MenuProperties>> updated;
    std::vector<std::pair<std::int32_t, std::vector<std::string>>> removed;
    for (const auto& [id, properties] : next.properties) {
        auto it = menu_.properties.find(id);
        if (it == menu_.properties.end()) continue;
        MenuProperties changes;
        for (const auto& [name, value] : properties) {
            auto old = it->second.find(name);
            if (old == it->second.end() || old->second != value) changes[name] = value;
        }
        std::vector<std::string> gone;
        for (const auto& [name, value] : it->second) {
            if (!properties.count(name)) gone.push_back(name);
        }
        if (!changes.empty()) updated.emplace_back(id, std::move(changes));
        if (!gone.empty()) removed.emplace_back(id, std::move(gone));
    }
    menu_ = next;
    if (!bus_) {
        if (layoutChanged) ++revision_;
        return;
    }
    if (layoutChanged) {
        ++revision_;
        dbus::Message signal = bus_->newSignal(menuPath, menuInterface, "LayoutUpdated");
        if (signal && signal.appendAll(revision_, parent)) bus_->send(signal);
    }
    if (updated.empty() && removed.empty()) return;
    dbus::Message signal = bus_->newSignal(menuPath, menuInterface, "ItemsPropertiesUpdated");
    if (!signal) return;
    sd_bus_message* m = signal.get();
    int r = sd_bus_message_open_container(m, 'a', "(ia{sv})");
    for (auto it = updated.begin(); r >= 0 && it != updated.end(); ++it) {
        r = sd_bus_message_open_container(m, 'r', "ia{sv}");
        if (r >= 0) r = sd_bus_message_append(m, "i", it->first);
        if (r >= 0) r = appendProperties(m, it->second, {});
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(ias)");
    for (auto it = removed.begin(); r >= 0 && it != removed.end(); ++it) {
        r = sd_bus_message_open_container(m, 'r', "ias");
        if (r >= 0) r = sd_bus_message_append(m, "i", it->first);
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
        for (auto name = it->second.begin(); r >= 0 && name != it->second.end(); ++name) {
            r = sd_bus_message_append(m, "s", name->c_str());
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) bus_->send(signal);
}

std::string StatusNotifierItems::Item::title() const {
    if (!shown_.title.empty()) return shown_.title;
    if (!shown_.toolTip.empty()) return shown_.toolTip;
    return id_;
}

const std::vector<Pixmap>& StatusNotifierItems::Item::pixmaps() {
    if (!pixmapsRendered_) {
        pixmaps_ = shown_.image ? renderPixmaps(*shown_.image) : std::vector<Pixmap>{};
        pixmapsRendered_ = true;
    }
    return pixmaps_;
}

const std::string& StatusNotifierItems::Item::iconName() {
    if (!iconNameWritten_) {
        iconNameWritten_ = true;
        if (icons_) icons_->remove(iconName_);
        iconName_.clear();
        if (icons_ && shown_.image && shown_.image->isTemplate()) iconName_ = icons_->write(*shown_.image);
    }
    return iconName_;
}

void StatusNotifierItems::Item::schemeChanged() {
    refresh();
    pixmapsRendered_ = false;
    pixmaps_.clear();
    if (shown_.image && shown_.image->isTemplate()) emit("NewIcon");
    // Menu entries' template icons are drawn for the scheme too.
    emitMenuChanges(flatten(shown_.menu), false, 0);
}

// MARK: org.kde.StatusNotifierItem

int StatusNotifierItems::Item::getItemProperty(sd_bus*, const char*, const char*, const char* property,
                                               sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Item*>(userdata);
    auto keep = self->shared_from_this();
    self->refresh();
    const std::string name = property;
    if (name == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
    if (name == "Id") return sd_bus_message_append(reply, "s", self->id_.c_str());
    if (name == "Title") return sd_bus_message_append(reply, "s", self->title().c_str());
    if (name == "Status") return sd_bus_message_append(reply, "s", self->shown_.isVisible ? "Active" : "Passive");
    if (name == "WindowId") return sd_bus_message_append(reply, "i", 0);
    if (name == "IconName") return sd_bus_message_append(reply, "s", self->iconName().c_str());
    if (name == "IconThemePath") {
        const std::string path = self->iconName().empty() ? std::string() : self->icons_->path();
        return sd_bus_message_append(reply, "s", path.c_str());
    }
    if (name == "IconPixmap") return appendPixmaps(reply, self->pixmaps());
    if (name == "ItemIsMenu") return sd_bus_message_append(reply, "b", int(self->shown_.menu.has_value()));
    if (name == "Menu") return sd_bus_message_append(reply, "o", menuPath);
    if (name == "ToolTip") {
        int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
        if (r >= 0) r = sd_bus_message_append(reply, "s", "");
        if (r >= 0) r = appendPixmaps(reply, {});
        if (r >= 0) r = sd_bus_message_append(reply, "ss", self->shown_.toolTip.c_str(), "");
        if (r >= 0) r = sd_bus_message_close_container(reply);
        return r;
    }
    return -ENOENT;
}

int StatusNotifierItems::Item::activate(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Item*>(userdata);
    auto keep = self->shared_from_this();
    self->refresh();
    // An item with a menu opens it on a click; trays show the menu
    // themselves when Activate is refused.
    if (self->shown_.menu) return sd_bus_error_set(error, kNotSupported, "the item opens its menu");
    self->later([](StatusItemHost& host) { host.clicked(); });
    return sd_bus_reply_method_return(m, "");
}

int StatusNotifierItems::Item::doNothing(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
}

// MARK: com.canonical.dbusmenu

int StatusNotifierItems::Item::getMenuProperty(sd_bus*, const char*, const char*, const char* property,
                                               sd_bus_message* reply, void*, sd_bus_error*) {
    const std::string name = property;
    if (name == "Version") return sd_bus_message_append(reply, "u", 3u);
    if (name == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
    if (name == "Status") return sd_bus_message_append(reply, "s", "normal");
    if (name == "IconThemePath") return sd_bus_message_append(reply, "as", 0);
    return -ENOENT;
}

int StatusNotifierItems::Item::getLayout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Item*>(userdata);
    auto keep = self->shared_from_this();
    std::int32_t parent = 0, depth = -1;
    std::vector<std::string> names;
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    if (r < 0) return sd_bus_error_set(error, kInvalidArgs, "cannot read the arguments");
    if (!readNames(m, names, error)) return -EINVAL;
    self->refresh();
    if (!self->menu_.has(parent)) return unknownId(error, parent);
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_append(reply, "u", self->revision_);
    if (r >= 0) r = appendLayout(reply, self->menu_, parent, depth < 0 ? -1 : depth, names);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int StatusNotifierItems::Item::getGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Item*>(userdata);
    auto keep = self->shared_from_this();
    std::vector<std::int32_t> ids;
    std::vector<std::string> names;
    if (const char* failure = readIds(m, ids)) return sd_bus_error_set(error, kInvalidArgs, failure);
    if (!readNames(m, names, error)) return -EINVAL;
    self->refresh();
    // No ids asks for all; ids that are gone are left out, as a tray may
    // ask for entries it saw a moment ago.
    if (ids.empty()) {
        for (const auto& [id, properties] : self->menu_.properties) ids.push_back(id);
    }
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (auto it = ids.begin(); r >= 0 && it != ids.end(); ++it) {
        auto found = self->menu_.properties.find(*it);
        if (found == self->menu_.properties.end()) continue;
        r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
        if (r >= 0) r = sd_bus_message_append(reply, "i", *it);
        if (r >= 0) r = appendProperties(reply, found->second, names);
        if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int StatusNotifierItems::Item::getProperty(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Item*>(userdata);
    auto keep = self->shared_from_this();
    std::int32_t id = 0;
    const char* name = nullptr;
    if (sd_bus_message_read(m, "is", &id, &name) < 0 || !name)
        return sd_bus_error_set(error, kInvalidArgs, "cannot read the arguments");
    self->refresh();
    auto found = self->menu_.properties.find(id);
    if (found == self->menu_.properties.end()) return unknownId(error, id);
    auto property = found->second.find(name);
    if (property == found->second.end()) {
        return sd_bus_error_setf(error, kInvalidArgs, "menu item %d has no property %s", int(id), name);
    }
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = appendProperty(reply, property->second);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

bool StatusNotifierItems::Item::handleEvent(std::int32_t id, const std::string& eventId) {
    if (!menu_.has(id)) return false;
    // Hovering, opening and closing change nothing here; only a click acts.
    if (eventId == "clicked" && id != 0) {
        later([id](StatusItemHost& host) { host.choose(id); });
    }
    return true;
}

int StatusNotifierItems::Item::event(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Item*>(userdata);
    auto keep = self->shared_from_this();
    std::int32_t id = 0;
    const char* eventId = nullptr;
    if (sd_bus_message_read(m, "is", &id, &eventId) < 0 || !eventId)
        return sd_bus_error_set(error, kInvalidArgs, "cannot read the arguments");
    self->refresh();
    if (!self->handleEvent(id, eventId)) return unknownId(error, id);
    return sd_bus_reply_method_return(m, "");
}

int StatusNotifierItems::Item::eventGroup(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Item*>(userdata);
    auto keep = self->shared_from_this();
    self->refresh();
    // Read whole and within bounds before any event acts.
    std::vector<std::pair<std::int32_t, std::string>> events;
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    if (r < 0) return sd_bus_error_set(error, kInvalidArgs, "cannot read the arguments");
    while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
        std::int32_t id = 0;
        const char* eventId = nullptr;
        std::uint32_t timestamp = 0;
        if (sd_bus_message_read(m, "is", &id, &eventId) < 0 || sd_bus_message_skip(m, "v") < 0 ||
            sd_bus_message_read(m, "u", &timestamp) < 0 || sd_bus_message_exit_container(m) < 0)
            return sd_bus_error_set(error, kInvalidArgs, "cannot read the arguments");
        if (events.size() == kMaxGroupIds) return sd_bus_error_set(error, kInvalidArgs, "too many menu events");
        // Only a click acts; other event names need not be kept whole.
        events.emplace_back(id, eventId && std::strcmp(eventId, "clicked") == 0 ? "clicked" : "");
    }
    if (r < 0 || sd_bus_message_exit_container(m) < 0)
        return sd_bus_error_set(error, kInvalidArgs, "cannot read the arguments");
    std::vector<std::int32_t> unknown;
    const std::size_t count = events.size();
    for (const auto& [id, eventId] : events) {
        if (!self->handleEvent(id, eventId)) unknown.push_back(id);
    }
    if (count > 0 && unknown.size() == count) return sd_bus_error_set(error, kInvalidArgs, "no known menu item id");
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(std::int32_t));
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

std::optional<bool> StatusNotifierItems::Item::openMenu(std::int32_t id) {
    if (!menu_.has(id)) return std::nullopt;
    auto host = host_.lock();
    if (!host) return false;
    const std::uint32_t before = revision_;
    // The delegate may rebuild the menu now; the tray reads it right after.
    host->menuWillOpen(id);
    refresh();
    return revision_ != before;
}

int StatusNotifierItems::Item::aboutToShow(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Item*>(userdata);
    auto keep = self->shared_from_this();
    std::int32_t id = 0;
    if (sd_bus_message_read(m, "i", &id) < 0) return sd_bus_error_set(error, kInvalidArgs, "cannot read the arguments");
    self->refresh();
    auto needsUpdate = self->openMenu(id);
    if (!needsUpdate) return unknownId(error, id);
    return sd_bus_reply_method_return(m, "b", int(*needsUpdate));
}

int StatusNotifierItems::Item::aboutToShowGroup(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Item*>(userdata);
    auto keep = self->shared_from_this();
    std::vector<std::int32_t> ids;
    if (const char* failure = readIds(m, ids)) return sd_bus_error_set(error, kInvalidArgs, failure);
    self->refresh();
    std::vector<std::int32_t> updates, unknown;
    for (std::int32_t id : ids) {
        auto needsUpdate = self->openMenu(id);
        if (!needsUpdate) {
            unknown.push_back(id);
        } else if (*needsUpdate) {
            updates.push_back(id);
        }
    }
    if (!ids.empty() && unknown.size() == ids.size())
        return sd_bus_error_set(error, kInvalidArgs, "no known menu item id");
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_append_array(reply, 'i', updates.data(), updates.size() * sizeof(std::int32_t));
    if (r >= 0) r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(std::int32_t));
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// MARK: StatusNotifierItems

StatusNotifierItems::StatusNotifierItems(BusOpener openBus, std::string id)
    : openBus_(std::move(openBus)), id_(id.empty() ? programName() : std::move(id)) {}

std::shared_ptr<StatusNotifierItems> StatusNotifierItems::make(BusOpener openBus, std::string id) {
    return std::shared_ptr<StatusNotifierItems>(new StatusNotifierItems(std::move(openBus), std::move(id)));
}

StatusNotifierItems::~StatusNotifierItems() = default;

void StatusNotifierItems::removeAbandonedIconFolders(const std::string& id) {
    SymbolicIconTheme::removeAbandoned(id.empty() ? programName() : id);
}

void StatusNotifierItems::processWillExit() {
    if (icons_) icons_->discard();
}

void StatusNotifierItems::add(const std::shared_ptr<StatusItemHost>& host) {
    if (!host) return;
    remove(*host);
    if (!icons_) icons_ = std::make_shared<SymbolicIconTheme>(id_);
    auto item = std::make_shared<Item>(host, id_, icons_);
    const std::string name =
        "org.kde.StatusNotifierItem-" + std::to_string(int(::getpid())) + "-" + std::to_string(nextNumber_++);
    std::string error;
    if (!item->start(openBus_, name, &error)) {
        NSLog("status item: not shown in the tray: " + error);
        // Kept, so changes and removal still find it; it is just not on the bus.
    }
    items_.push_back(std::move(item));
}

void StatusNotifierItems::remove(const StatusItemHost& host) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& item) { return item->key() == &host; });
    if (it == items_.end()) return;
    std::shared_ptr<Item> removed = std::move(*it);
    items_.erase(it);
    removed->detach();
    // A removal may come from inside one of the item's own bus calls (a
    // menu delegate that drops the status item); sd-bus must not lose the
    // object while it dispatches to it, so the connection goes a turn later.
    RunLoop::main().post([removed = std::move(removed)]() mutable { removed.reset(); });
}

void StatusNotifierItems::changed(const StatusItemHost& host, Change) {
    for (const auto& item : items_) {
        if (item->key() == &host) item->changed();
    }
}

std::string StatusNotifierItems::busName(const StatusItemHost& host) const {
    for (const auto& item : items_) {
        if (item->key() == &host) return item->busName();
    }
    return {};
}
