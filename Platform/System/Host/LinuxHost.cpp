/*
 * Reads the host's name and its Ethernet interfaces from files below a root folder, so a test can
 * point it at a tree of its own. localizedName prefers an unquoted PRETTY_HOSTNAME from
 * machine-info and falls back to the kernel host name. ethernetInterfaces walks sys/class/net,
 * keeps hardware Ethernet entries, parses each address, and orders the entries by ifindex so the
 * first one becomes primary. A missing or unreadable file gives an absent value rather than an
 * error.
 */
#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Host.h"

namespace {

namespace fs = std::filesystem;

// Absent when the file cannot be opened or has no line. Trailing whitespace such as a '\r' or
// spaces is stripped, so "eth0 \r" becomes "eth0".
std::optional<std::string> firstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) return std::nullopt;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

// The value of an environment-style assignment: quotes removed, and in
// double quotes the backslash escapes.
std::string unquoted(const std::string& value) {
    // Fewer than two characters cannot hold a pair of quotes, so the value is returned as it is.
    if (value.size() < 2) return value;
    const char quote = value.front();
    if ((quote != '"' && quote != '\'') || value.back() != quote) return value;
    std::string inner = value.substr(1, value.size() - 2);
    // Inside single quotes the content is literal, with no escapes.
    if (quote == '\'') return inner;
    std::string text;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        // A backslash is dropped and the next character kept, so "a\"b" gives a"b; a lone
        // backslash at the end is kept, because i + 1 is not below the size.
        if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
        text += inner[i];
    }
    return text;
}

// "aa:bb:cc:dd:ee:ff" as bytes; absent when it is not that shape.
std::optional<std::vector<std::uint8_t>> parseAddress(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        // Each byte needs two hex digits, so "a:bb" fails at once.
        if (i + 2 > text.size() || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
        // Tracing "aa:bb": after "aa", i is 2; the ':' moves i to 3; "bb" moves it to 5, which
        // equals the size, so the loop stops with {0xaa, 0xbb}.
        if (i == text.size()) break;
        if (text[i] != ':') return std::nullopt;
        ++i;
    }
    // Empty text gives no bytes and so is absent.
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

}  // namespace

// `relative` must not start with '/', or fs::path would drop root_ when joining.
std::string LinuxHost::path(const std::string& relative) const { return (fs::path(root_) / relative).string(); }

std::optional<std::string> LinuxHost::localizedName() {
    std::ifstream info(path("etc/machine-info"));
    std::string line;
    while (info && std::getline(info, line)) {
        static const std::string key = "PRETTY_HOSTNAME=";
        // rfind at position 0 is a prefix test. An empty value is skipped, so the first non-empty
        // PRETTY_HOSTNAME wins.
        if (line.rfind(key, 0) != 0) continue;
        std::string value = unquoted(line.substr(key.size()));
        if (!value.empty()) return value;
    }
    auto hostname = firstLine(path("proc/sys/kernel/hostname"));
    // An empty kernel host name counts as no name.
    if (hostname && !hostname->empty()) return hostname;
    return std::nullopt;
}

std::optional<std::vector<IOEthernetInterface>> LinuxHost::ethernetInterfaces() {
    std::error_code error;
    fs::directory_iterator entries(path("sys/class/net"), error);
    // A missing sys/class/net means the interfaces cannot be read, which is absent rather than an
    // empty list.
    if (error) return std::nullopt;
    struct Found {
        long index;
        IOEthernetInterface interface;
    };
    std::vector<Found> found;
    for (const auto& entry : entries) {
        const fs::path folder = entry.path();
        // ARPHRD_ETHER; Wi-Fi reports it too, as on the platform.
        if (firstLine((folder / "type").string()) != "1") continue;
        // Only interfaces on hardware: bridges, tunnels and virtual pairs
        // have no device.
        if (!fs::exists(folder / "device", error)) continue;
        // Here the entry has type 1 and a device link; every other entry was skipped above.
        IOEthernetInterface interface;
        interface.bsdName = folder.filename().string();
        // A missing address file or a malformed address leaves macAddress absent.
        if (auto address = firstLine((folder / "address").string())) interface.macAddress = parseAddress(*address);
        // A missing or unparsable ifindex sorts after every real index.
        long index = LONG_MAX;
        if (auto text = firstLine((folder / "ifindex").string())) {
            try {
                index = std::stol(*text);
            } catch (...) {
            }
        }
        found.push_back({index, std::move(interface)});
    }
    // Ties are broken by name, so the order is fixed. For example, eth1 with index 3 and eno1 with
    // index 2 gives eno1 first, and eno1 is then primary.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.index != b.index ? a.index < b.index : a.interface.bsdName < b.interface.bsdName;
    });
    std::vector<IOEthernetInterface> list;
    for (auto& item : found) list.push_back(std::move(item.interface));
    // Only the lowest entry is primary; an empty list has no primary.
    if (!list.empty()) list.front().primary = true;
    return list;
}
