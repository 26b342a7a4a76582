#include "UserDefaults.h"

#include <cmath>

#include "FileManager.h"
#include "JSON.h"

namespace {
std::mutex gStandardMutex;
std::unique_ptr<UserDefaults> gStandard;
}  // namespace

UserDefaults::UserDefaults(URL file) : file_(std::move(file)) {}

UserDefaults& UserDefaults::standard() {
    std::lock_guard lock(gStandardMutex);
    if (!gStandard) {
        URL dir = FileManager::defaultManager().configDirectory().appendingPathComponent("Cadensor", true);
        gStandard = std::make_unique<UserDefaults>(dir.appendingPathComponent("defaults.json"));
    }
    return *gStandard;
}

void UserDefaults::resetStandard() {
    std::lock_guard lock(gStandardMutex);
    gStandard.reset();
}

void UserDefaults::loadIfNeeded() {
    if (loaded_) return;
    loaded_ = true;
    auto data = FileManager::defaultManager().contents(file_.path());
    if (!data) return;
    // An unreadable file leaves the defaults empty; it is replaced at the next
    // change. Parsed with the decoder's depth limit: writing back or handing
    // out a value nested thousands deep would exhaust the stack.
    try {
        auto parsed = JSONDecoder::parse<nlohmann::json>(*data);
        if (parsed.is_object()) values_ = std::move(parsed);
    } catch (const DecodingError&) {
    }
}

void UserDefaults::save() {
    try {
        auto& fm = FileManager::defaultManager();
        fm.createDirectory(file_.deletingLastPathComponent(), true);
        fm.writeAtomically(dataFromString(values_.dump(2) + "\n"), file_);
    } catch (const FileError&) {
        // Settings stay in memory for this run.
    }
}

const nlohmann::json* UserDefaults::lookup(const std::string& key) {
    loadIfNeeded();
    if (auto it = values_.find(key); it != values_.end()) return &*it;
    if (auto it = registered_.find(key); it != registered_.end()) return &*it;
    return nullptr;
}

bool UserDefaults::boolForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto* v = lookup(key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string()) {
        auto s = v->get<std::string>();
        return s == "YES" || s == "true" || s == "1";
    }
    return false;
}

double UserDefaults::doubleForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto* v = lookup(key);
    if (v && v->is_number()) return v->get<double>();
    if (v && v->is_boolean()) return v->get<bool>() ? 1 : 0;
    return 0;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto* v = lookup(key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

std::optional<nlohmann::json> UserDefaults::objectForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto* v = lookup(key);
    if (v) return *v;
    return std::nullopt;
}

void UserDefaults::set(bool value, const std::string& key) { set(nlohmann::json(value), key); }

void UserDefaults::set(double value, const std::string& key) {
    if (!std::isfinite(value)) return;  // JSON cannot hold it
    set(nlohmann::json(value), key);
}

void UserDefaults::set(const std::string& value, const std::string& key) { set(nlohmann::json(value), key); }

void UserDefaults::set(const nlohmann::json& value, const std::string& key) {
    std::lock_guard lock(mutex_);
    loadIfNeeded();
    values_[key] = value;
    save();
}

void UserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    loadIfNeeded();
    if (values_.erase(key)) save();
}

void UserDefaults::registerDefaults(const nlohmann::json& defaults) {
    std::lock_guard lock(mutex_);
    if (defaults.is_object()) registered_.update(defaults);
}
