#include "ShortcutModel.h"

#include <algorithm>

#include "CanonicalText.h"
#include "CodabeHelper.h"
#include "FileManager.h"
#include "Logger.h"
#include "URLExtensions.h"
#include "UnreadableFile.h"

ShortcutModel::ShortcutModel(std::optional<URL> dataDirectory)
    : dataDirectory_(std::move(dataDirectory)), self_(std::make_shared<ShortcutModel*>(this)) {}

ShortcutModel::~ShortcutModel() {
    *self_ = nullptr;
    delayedAction_.cancel();
}

URL ShortcutModel::dataDirectory() const {
    if (dataDirectory_) return *dataDirectory_;
    return FileManager::defaultManager().applicationSupportDirectory();
}

URL ShortcutModel::dataFileURL() const { return dataDirectory().appendingPathComponent(dataFileName); }

void ShortcutModel::update(ShortcutData shortcut) {
    std::erase_if(data.shortcuts,
                  [&](const ShortcutData& existing) { return canonicallyEqual(existing.id, shortcut.id); });
    data.shortcuts.push_back(std::move(shortcut));
    notifyDataUpdated();
}

void ShortcutModel::notifyDataUpdated() {
    std::weak_ptr<ShortcutModel*> weak = self_;
    delayedAction_.perform([weak] {
        auto self = weak.lock();
        if (self && *self) (*self)->deliver();
    });
}

ShortcutModel::ListenerToken ShortcutModel::addListener(std::function<void()> listener) {
    auto token = std::make_shared<char>(0);
    listeners_.push_back({token, std::move(listener)});
    return token;
}

std::size_t ShortcutModel::listenerCount() const {
    return std::size_t(std::count_if(listeners_.begin(), listeners_.end(),
                                     [](const Listener& l) { return !l.guard.expired(); }));
}

void ShortcutModel::deliver() {
    std::erase_if(listeners_, [](const Listener& l) { return l.guard.expired(); });
    // The list as it stands now: listeners added meanwhile wait for the next
    // delivery, and a listener may destroy the model.
    auto snapshot = listeners_;
    auto self = self_;
    for (const auto& listener : snapshot) {
        if (!*self) return;
        if (auto guard = listener.guard.lock()) listener.call();
    }
}

void ShortcutModel::createDataDirectory() const { createDirectoryIfNeeded(dataDirectory()); }

ShortcutModel::LoadResult ShortcutModel::load() {
    unreadableFileInPlace_ = false;
    try {
        createDataDirectory();
    } catch (const FileError& e) {
        CADENSOR_LOG(std::string("Cannot create the data folder: ") + e.what(), true);
    }
    auto& fm = FileManager::defaultManager();
    std::string path = dataFileURL().path();
    if (!fm.fileExists(path)) return LoadResult::missing;

    // Only a regular file is read, never blocking and never without end: a
    // FIFO or a link to a device is as unreadable as a damaged file.
    std::optional<Data> contents;
    try {
        contents = fm.readRegularFile(path);
    } catch (const FileError& e) {
        CADENSOR_LOG(std::string("Cannot read the data file: ") + e.what(), true);
    }
    if (contents && contents->empty()) return LoadResult::missing;
    if (contents) {
        if (auto decoded = JSONHelper::decode<CadensorData>(contents)) {
            data = std::move(*decoded);
            return LoadResult::loaded;
        }
    }
    if (!setUnreadableFileAside(contents)) unreadableFileInPlace_ = true;
    return LoadResult::unreadable;
}

bool ShortcutModel::setUnreadableFileAside(const std::optional<Data>& contents) {
    SetAsideResult aside = ::setUnreadableFileAside(dataFileURL(), contents);
    switch (aside.outcome) {
        case SetAsideResult::Outcome::alreadyKept:
            return true;
        case SetAsideResult::Outcome::copied:
            CADENSOR_LOG("The data file could not be decoded; kept it as " + aside.location.path(), true);
            return true;
        case SetAsideResult::Outcome::moved:
            CADENSOR_LOG("The data file could not be read; moved it to " + aside.location.path(), true);
            return true;
        case SetAsideResult::Outcome::failed:
            break;
    }
    CADENSOR_LOG("Cannot set the unreadable data file aside, it will not be overwritten: " + aside.failure, true);
    return false;
}

bool ShortcutModel::save() {
    auto& fm = FileManager::defaultManager();
    std::string path = dataFileURL().path();
    if (unreadableFileInPlace_) {
        if (fm.fileExists(path) && !setUnreadableFileAside(fm.contents(path))) {
            CADENSOR_LOG("Not saving: the unreadable data file is still in place", true);
            return false;
        }
        unreadableFileInPlace_ = false;
    }
    std::optional<Data> bytes = JSONHelper::encode(data);  // logs its own failure
    if (!bytes) return false;
    if (fm.fileExists(path) && !fm.isWritableFile(path)) {
        CADENSOR_LOG("The data file is read-only; not saving, the changes stay in memory: " + path, true);
        return false;
    }
    try {
        createDataDirectory();
        fm.writeAtomically(*bytes, dataFileURL());
        return true;
    } catch (const FileError& e) {
        CADENSOR_LOG(std::string("Saving the data file failed: ") + e.what(), true);
        return false;
    }
}
