#include "UserDefaults.h"

#include <cmath>
#include <filesystem>
#include <utility>

#include "FileManager.h"
#include "JSON.h"
#include "NSLog.h"
#include "UnreadableFile.h"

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

UserDefaults::FileContents UserDefaults::readFile() const {
    auto& fm = FileManager::defaultManager();
    const std::string path = file_.path();
    if (fm.isAbsent(path)) return {};
    FileContents read{.state = FileState::unreadable};
    try {
        read.bytes = fm.readRegularFile(path, FileManager::maximumReadSize, &read.identity);
    } catch (const FileError& e) {
        read.problem = e.what();
        // Nothing is known of the file then: it is neither set aside nor
        // replaced, and the next use tries again.
        if (e.isFailureToRead()) read.state = FileState::notReadNow;
        return read;
    }
    if (read.bytes->empty()) {
        // At the end of a link, an empty file is the settings file emptied
        // only where it is the file last read or written through it; any
        // other (notes, a dotfiles tool's slip) is not known to hold
        // settings and is never written or tightened through the link.
        std::error_code ignored;
        const bool link = std::filesystem::is_symlink(std::filesystem::symlink_status(path, ignored));
        if (!link || (known_ && known_->sameFile(read.identity))) return {};
        read.problem = "an empty file at the end of a link, not known to be a settings file";
        return read;
    }
    // Parsed with the decoder's depth limit: writing back or handing out a
    // value nested thousands deep would exhaust the stack. A key named
    // twice leaves no telling which value the user meant.
    try {
        auto parsed = JSONDecoder::parse<nlohmann::json>(*read.bytes, JSONDecoder::DuplicateKeys::refused);
        if (!parsed.is_object()) {
            read.problem = "it holds no settings object";
            return read;
        }
        read.values = std::move(parsed);
        read.state = FileState::readable;
    } catch (const DecodingError& e) {
        read.problem = e.what();
    }
    return read;
}

bool UserDefaults::setAside(const FileContents& read, bool reportAlreadyKept) {
    SetAsideResult aside = setUnreadableFileAside(file_, read.bytes);
    const std::string what = "cadensor: cannot read the settings file " + file_.path() + " (" + read.problem + ")";
    switch (aside.outcome) {
        case SetAsideResult::Outcome::alreadyKept:
            if (!reportAlreadyKept) return true;
            [[fallthrough]];
        case SetAsideResult::Outcome::copied:
            NSLog(what + "; a copy is kept as " + aside.location.path() + ", the defaults apply until it is repaired");
            return true;
        case SetAsideResult::Outcome::moved:
            if (!aside.linkTarget.empty()) {
                NSLog(what + "; it is a link to " + aside.linkTarget +
                      ", which is left as it is: the link is moved to " + aside.location.path() +
                      ", the defaults apply");
            } else {
                NSLog(what + "; moved it to " + aside.location.path() + ", the defaults apply");
            }
            return true;
        case SetAsideResult::Outcome::failed:
            break;
    }
    NSLog(what + "; cannot keep it aside (" + aside.failure + "), so changed settings are not written over it");
    return false;
}

void UserDefaults::loadIfNeeded() {
    if (loaded_) return;
    FileContents read = readFile();
    if (read.state == FileState::notReadNow) {
        reportNotRead(read);
        fileReadable_ = false;
        return;  // tried again at the next use
    }
    loaded_ = true;
    notReadReported_ = false;
    fileReadable_ = read.state != FileState::unreadable;
    // An unreadable file leaves the defaults empty; its bytes are kept
    // beside it before a change may replace it.
    if (read.state == FileState::unreadable) setAside(read, true);
    if (read.state == FileState::readable) {
        values_ = std::move(read.values);
        known_ = read.identity;
    }
    // Changes made while the file could not be read go over what it held.
    for (auto& [key, value] : unsavedChanges_) {
        if (value) {
            values_[key] = std::move(*value);
        } else {
            values_.erase(key);
        }
    }
    if (!unsavedChanges_.empty()) {
        unsavedChanges_.clear();
        save();
    }
}

void UserDefaults::reportNotRead(const FileContents& read) {
    // Once until it is read: every lookup tries again.
    if (std::exchange(notReadReported_, true)) return;
    NSLog("cadensor: cannot read the settings file " + file_.path() + " now (" + read.problem +
          "); it is left as it is and read again later");
}

void UserDefaults::save() {
    // Settings of a file not read yet would replace what it holds.
    if (!loaded_) return;
    // The file may have been broken since it was read (an edit half done):
    // it is kept before it is replaced, or not replaced at all.
    FileContents onDisk = readFile();
    if (onDisk.state == FileState::notReadNow) {
        reportNotRead(onDisk);
        return;
    }
    if (onDisk.state == FileState::unreadable && !setAside(onDisk, false)) return;
    try {
        auto& fm = FileManager::defaultManager();
        fm.createPrivateDirectory(file_.deletingLastPathComponent());
        fm.writeAtomically(dataFromString(values_.dump(2) + "\n"), file_, FileManager::Protection::ownerOnly);
        known_ = fm.identityOfItem(file_.path());
        fileReadable_ = true;
    } catch (const FileError&) {
        // Settings stay in memory for this run.
    }
}

bool UserDefaults::isFileReadable() {
    std::lock_guard lock(mutex_);
    loadIfNeeded();
    return fileReadable_;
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
    if (!loaded_) unsavedChanges_[key] = value;
    save();
}

void UserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    loadIfNeeded();
    if (!loaded_) unsavedChanges_[key] = std::nullopt;
    if (values_.erase(key)) save();
}

void UserDefaults::registerDefaults(const nlohmann::json& defaults) {
    std::lock_guard lock(mutex_);
    if (defaults.is_object()) registered_.update(defaults);
}
