#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Raw bytes.
using Data = std::vector<std::uint8_t>;

inline Data dataFromString(const std::string& s) { return Data(s.begin(), s.end()); }
inline std::string stringFromData(const Data& d) { return std::string(d.begin(), d.end()); }

// A file URL (an absolute or as given path in the file system), or a URL
// of any scheme made from its text.
class URL {
public:
    URL() = default;
    static URL fileURLWithPath(std::string path, bool isDirectory = false);
    // The platform's URL(string:): none for text that is no URL (empty,
    // white space, control or non-ASCII characters, characters URLs never
    // hold unescaped, a malformed scheme or escape). Text without a scheme
    // is a relative URL. "file:" URLs become file URLs of their decoded path.
    static std::optional<URL> URLWithString(std::string_view string);

    // File URLs: the path; others: the decoded path part of the text.
    const std::string& path() const { return path_; }
    bool isFileURL() const { return scheme_ == "file"; }
    // Lower-case; empty for a relative URL.
    const std::string& scheme() const { return scheme_; }
    // The URL as text (file URLs with their path escaped).
    std::string absoluteString() const;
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

    bool operator==(const URL& other) const {
        return scheme_ == other.scheme_ && (isFileURL() ? path_ == other.path_ : string_ == other.string_);
    }

private:
    std::string scheme_ = "file";
    std::string path_;
    // The text of a URL that is not a file URL.
    std::string string_;
    bool isDirectory_ = false;
};
