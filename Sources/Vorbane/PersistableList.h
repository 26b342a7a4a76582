#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DispatchQueue.h"
#include "FileManager.h"
#include "JSON.h"

// The storage key of an item key: its last two characters (grapheme
// clusters), or the whole key when shorter, upper-cased without locale.
std::string storageKey(const std::string& forKey);
// Item keys that could lead a container outside the storage folder, or
// onto the folder itself, are refused (and logged): empty keys, absolute
// ones, keys containing "/" or "..", NUL or bytes that are not valid UTF-8,
// or whose storage key is hidden (begins with ".").
bool isAcceptableListKey(const std::string& key);

namespace persistable_list_detail {
void logRefusedKey(const std::string& key, const char* operation);
void logRefusedValue(const std::string& key);
void logWriteFailure(const std::string& path, const std::string& reason);
}  // namespace persistable_list_detail

// The items of one storage key, in memory and in one file (a compact JSON
// object). Used only by PersistableList, on its access queue.
template <typename Element>
class PersistableListContainer {
public:
    PersistableListContainer(std::optional<URL> storageURL, const FileManager& fileManager)
        : storageURL(std::move(storageURL)), fileManager(fileManager) {}
    virtual ~PersistableListContainer() = default;

    // Read from the file only while empty: a missing, unreadable or
    // malformed file reads as no items.
    virtual void load() {
        if (!storageURL || !dict.empty()) return;
        auto data = fileManager.contents(storageURL->path());
        if (!data) return;
        try {
            JSONValue root = JSONDecoder::parse(*data);
            if (!root.is_object()) return;
            std::map<std::string, Element> loaded;
            for (auto it = root.begin(); it != root.end(); ++it) loaded.emplace(it.key(), it.value().template get<Element>());
            dict = std::move(loaded);
        } catch (const std::exception&) {
        }
    }
    virtual void clear() {
        if (storageURL) {
            try {
                fileManager.removeItem(*storageURL);
            } catch (const FileError&) {
            }
        }
        dict.clear();
    }
    virtual bool isEmpty() const { return dict.empty(); }
    // False when the file could not be written; the items stay in memory.
    // Written atomically: a crash leaves the old file or the new one.
    virtual bool save() {
        if (!storageURL) return true;
        URL directory = storageURL->deletingLastPathComponent();
        try {
            if (!fileManager.fileExists(directory.path())) fileManager.createDirectory(directory, true);
        } catch (const FileError&) {
        }
        if (dict.empty()) {
            try {
                fileManager.removeItem(*storageURL);
            } catch (const FileError&) {
            }
            return true;
        }
        try {
            JSONValue root = JSONValue::object();
            for (const auto& [key, value] : dict) root[key] = value;
            fileManager.writeAtomically(JSONEncoder().dump(root), *storageURL);
            return true;
        } catch (const std::exception& e) {
            persistable_list_detail::logWriteFailure(storageURL->path(), e.what());
            return false;
        }
    }
    virtual std::vector<std::string> keys(std::optional<std::int64_t> limit) const {
        std::vector<std::string> out;
        for (const auto& entry : dict) {
            if (limit && static_cast<std::int64_t>(out.size()) >= *limit) break;
            out.push_back(entry.first);
        }
        return out;
    }
    virtual std::vector<std::pair<std::string, Element>> entries(std::optional<std::int64_t> limit) const {
        std::vector<std::pair<std::string, Element>> out;
        for (const auto& key : keys(limit)) out.emplace_back(key, dict.at(key));
        return out;
    }
    virtual std::optional<Element> value(const std::string& forKey) const {
        auto found = dict.find(forKey);
        if (found == dict.end()) return std::nullopt;
        return found->second;
    }
    virtual void set(const std::string& key, const Element& value) { dict[key] = value; }
    virtual void removeValue(const std::string& forKey) { dict.erase(forKey); }

    std::map<std::string, Element> dict;
    const std::optional<URL> storageURL;
    const FileManager& fileManager;
};

// A persistent map from text keys to JSON-representable elements, spread
// over small files by the keys' last two characters. Changes stay in
// memory until save(). Every operation runs as barrier work on the store's
// own queue: reads wait for their answer, writes return at once. Safe from
// any thread; the destructor waits for the queued writes. Without a
// storage folder it works in memory only. Reports no errors.
template <typename Element>
class PersistableList {
public:
    using Container = PersistableListContainer<Element>;

    explicit PersistableList(std::optional<URL> storageURL)
        : fileManager(), accessQueue("SynchronizedAccess", DispatchQueue::Attributes::concurrent), storageURL(std::move(storageURL)) {}
    // Queued writes still run before the store goes.
    virtual ~PersistableList() { accessQueue.sync([] {}, DispatchQueue::Flags::barrier); }
    PersistableList(const PersistableList&) = delete;
    PersistableList& operator=(const PersistableList&) = delete;

    virtual bool isEmpty() {
        return read<bool>([this] { return storedStorageKeys().size() + storageKeyToContainer.size() == 0; });
    }
    virtual std::optional<Element> value(const std::string& forKey) {
        if (!isAcceptableListKey(forKey)) {
            persistable_list_detail::logRefusedKey(forKey, "read");
            return std::nullopt;
        }
        return read<std::optional<Element>>([this, forKey] { return container(forKey)->value(forKey); });
    }
    virtual std::vector<std::string> allKeys() { return keys(std::numeric_limits<std::int64_t>::max()); }
    virtual std::vector<std::pair<std::string, Element>> entries(std::int64_t limit) {
        return read<std::vector<std::pair<std::string, Element>>>([this, limit] {
            return listing<std::pair<std::string, Element>>(limit, [](Container& c, std::int64_t budget) {
                return c.entries(budget);
            });
        });
    }
    virtual std::vector<std::string> keys(std::int64_t limit) {
        return read<std::vector<std::string>>([this, limit] {
            return listing<std::string>(limit, [](Container& c, std::int64_t budget) { return c.keys(budget); });
        });
    }
    virtual void set(const std::string& key, const Element& value) {
        if (!isAcceptableListKey(key)) {
            persistable_list_detail::logRefusedKey(key, "set");
            return;
        }
        // What JSON cannot hold (a non-finite number) never reaches a file.
        try {
            (void)JSONEncoder().dump(JSONValue(value));
        } catch (const std::exception&) {
            persistable_list_detail::logRefusedValue(key);
            return;
        }
        write([this, key, value] { container(key)->set(key, value); });
    }
    virtual void removeValue(const std::string& forKey) {
        if (!isAcceptableListKey(forKey)) {
            persistable_list_detail::logRefusedKey(forKey, "remove");
            return;
        }
        write([this, forKey] {
            auto c = container(forKey);
            c->removeValue(forKey);
            if (!c->isEmpty()) return;
            c->clear();
            storageKeyToContainer.erase(storageKey(forKey));
        });
    }
    // Writes every loaded container, then forgets them; one whose file
    // could not be written stays loaded, so nothing is lost.
    virtual void save() {
        write([this] {
            if (!storageURL) return;
            for (auto it = storageKeyToContainer.begin(); it != storageKeyToContainer.end();)
                it = it->second->save() ? storageKeyToContainer.erase(it) : std::next(it);
        });
    }
    virtual void removeAll() {
        write([this] {
            for (const auto& key : storedStorageKeys()) loadContainer(key);
            for (auto& entry : storageKeyToContainer) entry.second->clear();
            storageKeyToContainer.clear();
            if (storageURL && fileManager.fileExists(storageURL->path())) {
                try {
                    fileManager.removeItem(*storageURL);
                } catch (const FileError&) {
                }
            }
        });
    }

protected:
    // On the access queue only.
    virtual void loadContainer(const std::string& key) {
        auto& slot = storageKeyToContainer[key];
        if (!slot) {
            std::optional<URL> url;
            if (storageURL) url = storageURL->appendingPathComponent(key);
            slot = std::make_shared<Container>(url, fileManager);
        }
        slot->load();
    }
    virtual std::set<std::string> storedStorageKeys() const {
        std::set<std::string> keys;
        if (!storageURL) return keys;
        try {
            for (const auto& url : fileManager.enumerator(*storageURL, true)) keys.insert(url.lastPathComponent());
        } catch (const FileError&) {
        }
        return keys;
    }
    virtual std::shared_ptr<Container> container(const std::string& forKey) {
        std::string key = storageKey(forKey);
        loadContainer(key);
        return storageKeyToContainer[key];
    }

    const FileManager fileManager{};
    DispatchQueue accessQueue;
    std::map<std::string, std::shared_ptr<Container>> storageKeyToContainer;
    const std::optional<URL> storageURL;

private:
    template <typename Result, typename Work>
    Result read(Work work) {
        std::optional<Result> result;
        accessQueue.sync([&] { result = work(); }, DispatchQueue::Flags::barrier);
        return std::move(*result);
    }
    template <typename Work>
    void write(Work work) {
        accessQueue.async(std::move(work), DispatchQueue::Flags::barrier);
    }
    template <typename Item, typename Take>
    std::vector<Item> listing(std::int64_t limit, Take take) {
        std::set<std::string> candidates = storedStorageKeys();
        for (const auto& entry : storageKeyToContainer) candidates.insert(entry.first);
        std::vector<Item> result;
        // The absolute value, without overflow for the smallest integer.
        std::uint64_t magnitude = limit < 0 ? 0 - static_cast<std::uint64_t>(limit) : static_cast<std::uint64_t>(limit);
        for (const auto& key : candidates) {
            if (!isAcceptableStorageKey(key)) continue;
            loadContainer(key);
            auto found = storageKeyToContainer.find(key);
            if (found == storageKeyToContainer.end()) continue;
            std::uint64_t budget = magnitude > result.size() ? magnitude - result.size() : 0;
            auto budget64 = static_cast<std::int64_t>(std::min<std::uint64_t>(budget, std::numeric_limits<std::int64_t>::max()));
            for (auto& item : take(*found->second, budget64)) result.push_back(std::move(item));
            if (static_cast<std::int64_t>(result.size()) >= limit) break;
        }
        return result;
    }
    static bool isAcceptableStorageKey(const std::string& key) { return !key.empty() && key[0] != '.'; }
};
