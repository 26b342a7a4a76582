#include "URL.h"

#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

URL URL::fileURLWithPath(std::string path, bool isDirectory) {
    URL url;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
        isDirectory = true;
    }
    url.path_ = std::move(path);
    url.isDirectory_ = isDirectory;
    return url;
}

std::string URL::lastPathComponent() const {
    if (path_ == "/") return "/";
    auto slash = path_.rfind('/');
    return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

std::string URL::pathExtension() const {
    std::string last = lastPathComponent();
    auto dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return last.substr(dot + 1);
}

URL URL::appendingPathComponent(const std::string& component, bool isDirectory) const {
    std::string base = path_;
    if (!base.empty() && base.back() != '/') base += '/';
    return fileURLWithPath(base + component, isDirectory);
}

URL URL::deletingLastPathComponent() const {
    auto slash = path_.rfind('/');
    if (slash == std::string::npos) return fileURLWithPath(".", true);
    if (slash == 0) return fileURLWithPath("/", true);
    return fileURLWithPath(path_.substr(0, slash), true);
}

URL URL::deletingPathExtension() const {
    std::string ext = pathExtension();
    if (ext.empty()) return *this;
    return fileURLWithPath(path_.substr(0, path_.size() - ext.size() - 1), isDirectory_);
}

URL URL::appendingPathExtension(const std::string& ext) const { return fileURLWithPath(path_ + "." + ext, isDirectory_); }

URL URL::standardized() const {
    return fileURLWithPath(fs::path(path_).lexically_normal().string(), isDirectory_);
}

namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            result += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
        result += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    return result;
}

}  // namespace

std::optional<URL> URL::URLWithString(std::string_view string) {
    if (string.empty()) return std::nullopt;
    for (char c : string) {
        const auto byte = static_cast<unsigned char>(c);
        // What a URL never holds unescaped (RFC 3986), as the platform refuses it.
        if (byte <= 0x20 || byte >= 0x7f) return std::nullopt;
        if (std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos) return std::nullopt;
    }
    URL url;
    url.scheme_.clear();
    std::string_view rest = string;
    const auto colon = string.find(':');
    const auto firstDelimiter = string.find_first_of("/?#");
    if (colon != std::string_view::npos && (firstDelimiter == std::string_view::npos || colon < firstDelimiter)) {
        const std::string_view scheme = string.substr(0, colon);
        if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
        for (char c : scheme) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
        }
        for (char c : scheme) url.scheme_ += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        rest = string.substr(colon + 1);
    }
    // The path: after an authority ("//host"), up to a query or fragment.
    std::string_view path = rest;
    if (path.substr(0, 2) == "//") {
        const auto slash = path.find('/', 2);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    path = path.substr(0, path.find_first_of("?#"));
    // Every escape of the text must be whole, not only the path's.
    if (!percentDecoded(string)) return std::nullopt;
    auto decoded = percentDecoded(path);
    if (!decoded) return std::nullopt;
    url.path_ = *decoded;
    if (url.isFileURL()) {
        url.isDirectory_ = url.path_.size() > 1 && url.path_.back() == '/';
        while (url.path_.size() > 1 && url.path_.back() == '/') url.path_.pop_back();
    } else {
        url.string_ = std::string(string);
    }
    return url;
}

std::string URL::absoluteString() const {
    if (!isFileURL()) return string_;
    static const char* digits = "0123456789ABCDEF";
    std::string result = "file://";
    for (char c : path_) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || std::string_view("/-._~!$&'()*+,;=:@").find(c) != std::string_view::npos) {
            result += c;
        } else {
            result += '%';
            result += digits[byte >> 4];
            result += digits[byte & 15];
        }
    }
    if (isDirectory_ && (result.empty() || result.back() != '/')) result += '/';
    return result;
}
