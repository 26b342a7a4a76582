#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DBus.h"
#include "StatusItem.h"

// Shows each status item in the desktop's tray as a StatusNotifierItem
// (org.kde.StatusNotifierItem) with its menu as a com.canonical.dbusmenu
// object, on a session bus connection of its own under the name
// "org.kde.StatusNotifierItem-<pid>-<n>", registered with the
// StatusNotifierWatcher now and whenever a watcher (re)appears. Only
// callers running as our own user are answered, on a bus that lets others
// in too; group calls with more ids or events than a menu has are refused.
// A template picture goes to the tray as a symbolic icon it may recolour
// (IconName in an icon folder of ours, IconThemePath), with pixmaps drawn
// dark on a light desktop and light on a dark one, drawn again (NewIcon)
// when it switches.
//
// Owned through std::shared_ptr. Main thread: bus calls arrive on the main
// loop; a click on an entry runs its action on a later turn of that loop.
// Dropping the backend or removing an item gives back its connection and
// objects, and the tray drops the icon. The icon folder goes with the
// backend or when the process ends (processWillExit).
class StatusNotifierItems : public StatusItemBackend, public std::enable_shared_from_this<StatusNotifierItems> {
public:
    // A new connection for each item; null, with the reason, when there is none.
    using BusOpener = std::function<std::shared_ptr<dbus::Bus>(std::string* error)>;

    static constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
    static constexpr const char* watcherPath = "/StatusNotifierWatcher";
    static constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
    static constexpr const char* itemPath = "/StatusNotifierItem";
    static constexpr const char* menuInterface = "com.canonical.dbusmenu";
    static constexpr const char* menuPath = "/MenuBar";
    // Edge lengths of the icon pixmaps handed to the tray.
    static constexpr int iconSizes[] = {16, 22, 32, 48};
    // The edge of a menu entry's icon, in pixels.
    static constexpr int menuIconSize = 16;
    // The answer to a caller running as another user.
    static constexpr const char* refusalText = "only the user running the application can use its status item";

    // `id` names the application to the tray (the program's name when empty).
    static std::shared_ptr<StatusNotifierItems> make(BusOpener openBus, std::string id = {});
    ~StatusNotifierItems() override;
    StatusNotifierItems(const StatusNotifierItems&) = delete;
    StatusNotifierItems& operator=(const StatusNotifierItems&) = delete;

    void add(const std::shared_ptr<StatusItemHost>& host) override;
    void remove(const StatusItemHost& host) override;
    void changed(const StatusItemHost& host, Change change) override;
    // Removes the icon folder, which the items do not use any more.
    void processWillExit() override;

    // Removes the icon folders of the application `id` (the program's name
    // when empty) that no running process holds: those of a process that
    // was killed. The program does it once at start.
    static void removeAbandonedIconFolders(const std::string& id = {});

    // The bus name the item of `host` is shown under; empty when it is not
    // on the bus (no connection, or no such item).
    std::string busName(const StatusItemHost& host) const;

    class Item;
    class SymbolicIconTheme;

private:
    StatusNotifierItems(BusOpener openBus, std::string id);

    BusOpener openBus_;
    std::string id_;
    // Where template pictures go as symbolic icons; shared with the items.
    std::shared_ptr<SymbolicIconTheme> icons_;
    int nextNumber_ = 1;
    std::vector<std::shared_ptr<Item>> items_;
};
