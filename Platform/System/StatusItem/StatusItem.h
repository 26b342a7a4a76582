#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSImage;

// One entry of a status item's menu as a tray shows it. Ids are stable for
// as long as the entry's menu item lives; the menu itself is id 0.
struct StatusMenuEntry {
    std::int32_t id = 0;
    std::string title;
    bool isSeparator = false;
    bool enabled = true;
    bool visible = true;
    // The toolkit's state values: 1 on, 0 off, -1 mixed.
    int state = 0;
    std::shared_ptr<NSImage> image;
    // The key equivalent as trays name it: modifiers ("Control", "Alt",
    // "Shift", "Super") then the key; empty without one.
    std::vector<std::string> shortcut;
    bool hasSubmenu = false;
    std::vector<StatusMenuEntry> children;

    // The entry with `id` here or below; null when there is none.
    const StatusMenuEntry* find(std::int32_t id) const;
    // The entry reached by following titles from here; null when a title
    // is missing on the way.
    const StatusMenuEntry* findByTitles(const std::vector<std::string>& titles) const;
};

// What a tray shows of one status item.
struct StatusItemContent {
    std::string title;
    std::string toolTip;
    std::shared_ptr<NSImage> image;
    bool isVisible = true;
    // Absent when the item has no menu.
    std::optional<StatusMenuEntry> menu;
};

// The toolkit's side of one status item, as a backend sees it. Main thread.
class StatusItemHost {
public:
    virtual ~StatusItemHost() = default;
    // What the item shows now.
    virtual StatusItemContent content() = 0;
    // The user clicked the item itself (an item with a menu opens the menu
    // instead, which the tray does).
    virtual void clicked() = 0;
    // The menu (0) or the submenu of entry `id` is about to open; its
    // delegate may rebuild it. False when there is no such menu.
    virtual bool menuWillOpen(std::int32_t id) = 0;
    // The user chose entry `id`: its action runs as the toolkit runs it.
    // False when there is no such entry or it cannot be chosen.
    virtual bool choose(std::int32_t id) = 0;
};

// Shows status items somewhere (a tray, a test's records). Holds hosts
// weakly and calls them on the main thread only.
class StatusItemBackend {
public:
    enum class Change { appearance, menu };

    virtual ~StatusItemBackend() = default;
    virtual void add(const std::shared_ptr<StatusItemHost>& host) = 0;
    virtual void remove(const StatusItemHost& host) = 0;
    // The host's content changed; a backend may read it later, once.
    virtual void changed(const StatusItemHost& host, Change change) = 0;
    // The process ends without dropping the backend (its items live as long
    // as the application): gives back what would outlive it, such as files.
    // The items are used no more.
    virtual void processWillExit() {}
};

// Records the items and lets a test act as the user on them. Changes are
// counted as they are announced; content is read from the item when asked.
// Main thread.
class SimulatedStatusItems : public StatusItemBackend {
public:
    void add(const std::shared_ptr<StatusItemHost>& host) override;
    void remove(const StatusItemHost& host) override;
    void changed(const StatusItemHost& host, Change change) override;

    // Items shown now, in the order they were added.
    std::size_t count() const;
    // Absent outside the list or when the item is gone.
    std::optional<StatusItemContent> content(std::size_t index) const;
    // Announced changes of one kind since the item was added.
    int changeCount(std::size_t index, Change change) const;

    // The user clicks the item. False outside the list.
    bool click(std::size_t index);
    // The user opens the menu (id 0) or a submenu.
    bool open(std::size_t index, std::int32_t id = 0);
    // The user opens the menu and chooses the entry reached by `titles`
    // (submenus on the way open first). False when it is not there or
    // cannot be chosen.
    bool choose(std::size_t index, const std::vector<std::string>& titles);
    bool chooseId(std::size_t index, std::int32_t id);

private:
    struct Record {
        std::weak_ptr<StatusItemHost> host;
        const StatusItemHost* key;
        int appearanceChanges = 0;
        int menuChanges = 0;
    };
    std::shared_ptr<StatusItemHost> host(std::size_t index) const;
    std::vector<Record> records_;
};

// The process's backend; a SimulatedStatusItems until one is installed.
// New status items go to the backend installed when they are made.
std::shared_ptr<StatusItemBackend> currentStatusItemBackend();
// Returns the backend it replaces.
std::shared_ptr<StatusItemBackend> installStatusItemBackend(std::shared_ptr<StatusItemBackend> backend);
// StatusNotifierItem on the session bus when it is reachable, otherwise a
// simulation nobody sees. `label` says which, for the start-up line. Made
// once at the program's start, it clears what killed runs left behind.
std::shared_ptr<StatusItemBackend> makeSystemStatusItemBackend(std::string* label = nullptr);

// Installs a status item backend for its lifetime.
class ScopedStatusItemBackend {
public:
    explicit ScopedStatusItemBackend(std::shared_ptr<StatusItemBackend> backend)
        : previous_(installStatusItemBackend(std::move(backend))) {}
    ~ScopedStatusItemBackend() { installStatusItemBackend(std::move(previous_)); }
    ScopedStatusItemBackend(const ScopedStatusItemBackend&) = delete;
    ScopedStatusItemBackend& operator=(const ScopedStatusItemBackend&) = delete;

private:
    std::shared_ptr<StatusItemBackend> previous_;
};
