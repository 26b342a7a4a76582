#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Raw bytes.
using Data = std::vector<std::uint8_t>;

inline Data dataFromString(const std::string& s) { return Data(s.begin(), s.end()); }
inline std::string stringFromData(const Data& d) { return std::string(d.begin(), d.end()); }

// A file URL: an absolute (or as given) path in the file system.
class URL {
public:
    URL() = default;
    static URL fileURLWithPath(std::string path, bool isDirectory = false);

    const std::string& path() const { return path_; }
    bool isFileURL() const { return true; }
    bool hasDirectoryPath() const { return isDirectory_; }

    std::string lastPathComponent() const;
    // The part after the last "." of the last component; empty when none.
    std::string pathExtension() const;
    URL appendingPathComponent(const std::string& component, bool isDirectory = false) const;
    URL deletingLastPathComponent() const;
    URL deletingPathExtension() const;
    URL appendingPathExtension(const std::string& ext) const;
    // Lexically normalised path ("." and ".." folded).
    URL standardized() const;

    bool operator==(const URL& other) const { return path_ == other.path_; }

private:
    std::string path_;
    bool isDirectory_ = false;
};
