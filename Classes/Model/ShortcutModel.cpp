#include "ShortcutModel.h"

#include <algorithm>
#include <utility>

#include "CanonicalText.h"
#include "FileManager.h"

ShortcutModel::ShortcutModel(std::optional<URL> dataDirectory)
    : dataDirectory_(std::move(dataDirectory)),
      self_(std::make_shared<ShortcutModel*>(this)),
      store_([this] { return this->dataDirectory(); }, data,
             DataFileStore::Calls{.dataReplaced = [this] { notifyDataUpdated(); },
                                  .saveLater = [this] { scheduleSave(); }}) {}

ShortcutModel::~ShortcutModel() {
    *self_ = nullptr;
    delayedAction_.cancel();
    saveAction_.cancel();
}

URL ShortcutModel::dataDirectory() const {
    if (dataDirectory_) return *dataDirectory_;
    return FileManager::defaultManager().applicationSupportDirectory();
}

URL ShortcutModel::dataFileURL() const { return store_.dataFileURL(); }

void ShortcutModel::update(ShortcutData shortcut) {
    std::erase_if(data.shortcuts,
                  [&](const ShortcutData& existing) { return canonicallyEqual(existing.id, shortcut.id); });
    data.shortcuts.push_back(std::move(shortcut));
    notifyDataUpdated();
}

void ShortcutModel::notifyDataUpdated() {
    scheduleSave();
    // Gathered, not pushed back: a trigger firing more often than the delay
    // (each run asks again) would otherwise hold every other change from
    // the listeners for as long as it fires.
    std::weak_ptr<ShortcutModel*> weak = self_;
    delayedAction_.perform([weak] {
        auto self = weak.lock();
        if (self && *self) (*self)->deliver();
    });
}

void ShortcutModel::scheduleSave() {
    // Gathered, not pushed back by later changes: under a storm of runs the
    // file is still written once a second.
    std::weak_ptr<ShortcutModel*> weak = self_;
    saveAction_.perform([weak] {
        auto self = weak.lock();
        if (self && *self) (*self)->save(Moment::afterChange);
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

ShortcutModel::LoadResult ShortcutModel::load() { return store_.load(); }

std::optional<ShortcutModel::NamedCopy> ShortcutModel::namedLastCopy() const {
    const auto& named = store_.namedCopy();
    if (!named) return std::nullopt;
    // The user may have put the copy back or cleared it away meanwhile.
    auto& fm = FileManager::defaultManager();
    if (!fm.fileExists(named->note) || !fm.fileExists(named->copy)) return std::nullopt;
    return named;
}

bool ShortcutModel::save(Moment moment) {
    saveAction_.cancel();
    return store_.save(moment);
}

bool ShortcutModel::watchDataFile() { return store_.watch(); }

void ShortcutModel::dataFileMayHaveChanged() { store_.fileMayHaveChanged(); }

std::size_t ShortcutModel::removeAbandonedTemporaryFiles(const URL& dataDirectory) {
    return DataFileStore::removeAbandonedTemporaryFiles(dataDirectory);
}
