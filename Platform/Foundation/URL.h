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

    // Bookmarks: data that finds a file or folder again later and tells
    // when it is no longer the item it was made for.
    //
    // The data is this platform's own record, in this order:
    //   "CDBK"               4 bytes, the record's mark
    //   version              1 byte, 1
    //   options              1 byte: bit 0 security scope, bit 1 read-only access
    //   device               8 bytes, little-endian: st_dev of the item when made
    //   inode                8 bytes, little-endian: st_ino of the item when made
    //   path length n        4 bytes, little-endian, 1 to 4096
    //   path                 n bytes: the item's absolute path, symbolic links
    //                        resolved, no NUL
    // and nothing after it. A bookmark made on another platform is no such
    // record and does not decode.
    enum class BookmarkCreationOptions : unsigned {
        none = 0,
        withSecurityScope = 1u << 11,
        securityScopeAllowOnlyReadAccess = 1u << 12,
    };
    enum class BookmarkResolutionOptions : unsigned {
        none = 0,
        withSecurityScope = 1u << 10,
    };
    // Throws FileError when the item cannot be examined.
    Data bookmarkData(BookmarkCreationOptions options = BookmarkCreationOptions::none) const;
    // The item the bookmark names, found at its path. `bookmarkDataIsStale`
    // becomes true when the item there now is another one than the
    // bookmark was made for (another device or inode: the folder was
    // replaced, the volume mounted anew); make a new bookmark then. Throws
    // FileError: code EINVAL when the data is no bookmark record, the code
    // of stat() when nothing is at the path.
    static URL resolvingBookmarkData(const Data& data, BookmarkResolutionOptions options, bool& bookmarkDataIsStale);
    // The path a bookmark record names, without looking at the file system:
    // two bookmarks of one folder made at different times (the folder
    // replaced in between) name the same path. Absent for data that is no
    // bookmark record.
    static std::optional<std::string> bookmarkedPath(const Data& data);

    // Access to a bookmarked item is the process's own permission on Linux:
    // true when the item exists and may be read (a folder also searched).
    // Each true must be matched by one stop.
    bool startAccessingSecurityScopedResource() const;
    void stopAccessingSecurityScopedResource() const;
    // Accesses started and not yet stopped for this path.
    int securityScopedAccessCount() const;

private:
    std::string scheme_ = "file";
    std::string path_;
    // The text of a URL that is not a file URL.
    std::string string_;
    bool isDirectory_ = false;
};
