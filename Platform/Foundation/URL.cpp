#include "URL.h"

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
