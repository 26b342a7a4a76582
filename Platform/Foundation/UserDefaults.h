#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "FileManager.h"
#include "URL.h"

// Settings kept in a JSON file ($XDG_CONFIG_HOME/Cadensor/defaults.json for
// the standard defaults), written atomically on every change. A file that
// cannot be parsed (also: a key named twice, a link loop, one larger than
// FileManager::maximumReadSize) is kept beside it
// ("defaults.json.unreadable-…") and reported (NSLog) before a change may
// replace it; one that cannot be kept aside is never replaced. A link to
// a file holding no settings (an empty one too, unless it is the file read
// or written through the link before) is itself moved aside: the file it
// leads to is never written or tightened through it. One that cannot be
// read now (descriptors used up, an I/O error) is left alone, reported,
// and read again at the next use. The file and its folder are the owner's
// only.
class UserDefaults {
public:
    explicit UserDefaults(URL file);

    // The standard defaults, created on first use from the current
    // environment. resetStandard() makes the next use read it again.
    static UserDefaults& standard();
    static void resetStandard();

    // Missing or not a Boolean gives false; numbers count as true when non-zero.
    bool boolForKey(const std::string& key);
    double doubleForKey(const std::string& key);
    std::optional<std::string> stringForKey(const std::string& key);
    std::optional<nlohmann::json> objectForKey(const std::string& key);

    void set(bool value, const std::string& key);
    void set(double value, const std::string& key);
    void set(const std::string& value, const std::string& key);
    void set(const char* value, const std::string& key) { set(std::string(value), key); }
    void set(const nlohmann::json& value, const std::string& key);
    void removeObjectForKey(const std::string& key);

    // Values used when a key has no stored value; never written to the file.
    void registerDefaults(const nlohmann::json& defaults);

    const URL& fileURL() const { return file_; }
    // False while the settings stand in for a file that could not be read:
    // what it held is unknown, not absent. True again once a change has
    // been written. A missing file is readable (it holds no settings).
    bool isFileReadable();

private:
    // notReadNow: reading failed (descriptors used up, an I/O error), which
    // says nothing about the file.
    enum class FileState { missing, readable, unreadable, notReadNow };
    struct FileContents {
        FileState state = FileState::missing;
        std::optional<Data> bytes{};  // what could be read of it
        FileIdentity identity{};      // of the file read, links followed
        nlohmann::json values{};      // when readable
        std::string problem{};        // when unreadable
    };
    FileContents readFile() const;
    // Keeps an unreadable file aside and says so; false when it could not
    // be kept, so it must not be replaced.
    bool setAside(const FileContents& read, bool reportAlreadyKept);
    void loadIfNeeded();
    void reportNotRead(const FileContents& read);
    void save();
    const nlohmann::json* lookup(const std::string& key);

    std::mutex mutex_;
    URL file_;
    bool loaded_ = false;
    bool fileReadable_ = true;
    bool notReadReported_ = false;
    // The file last read as settings or written (at a link's end, the
    // file it leads to): emptied, it is still the settings file.
    std::optional<FileIdentity> known_;
    nlohmann::json values_ = nlohmann::json::object();
    nlohmann::json registered_ = nlohmann::json::object();
    // Set (or removed, when empty) while the file could not be read.
    std::map<std::string, std::optional<nlohmann::json>> unsavedChanges_;
};
