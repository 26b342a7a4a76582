#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "URL.h"

// Settings kept in a JSON file ($XDG_CONFIG_HOME/Cadensor/defaults.json for
// the standard defaults), written atomically on every change.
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

private:
    void loadIfNeeded();
    void save();
    const nlohmann::json* lookup(const std::string& key);

    std::mutex mutex_;
    URL file_;
    bool loaded_ = false;
    nlohmann::json values_ = nlohmann::json::object();
    nlohmann::json registered_ = nlohmann::json::object();
};
