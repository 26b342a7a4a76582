#pragma once

#include "CadensorData.h"
#include "NSMenu.h"
#include "NSStatusBar.h"
#include "NSToolbar.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The main window's two screens; the raw values are also the toolbar item
// identifiers.
enum class CadenyScreen { trigger, preferences };
std::optional<CadenyScreen> cadenyScreen(const std::string& rawValue);
const char* rawValue(CadenyScreen screen);

// What the status menu needs of the application.
class StatusMenuHost {
public:
    virtual ~StatusMenuHost() = default;
    virtual CadensorData data() const = 0;
    virtual void showMainWindow() = 0;
    virtual void run(const ShortcutData& shortcut) = 0;
    virtual void terminate() = 0;
};

// The enabled triggers, newest run first (never-run ones last, ties in list
// order), at most 30.
std::vector<ShortcutData> recentTriggersForMenu(const CadensorData& data);

// How long ago a run was: "just now" within the last minute, else the
// relative time ("2 min ago").
std::string lastRunText(Date lastRun);

// The entry text of a trigger: its name cut to 30 characters and the time
// of its last run.
std::string menuTitleForTrigger(const ShortcutData& shortcut);

enum StatusMenuTag : long { showTag = 0, runTag = 1, quitTag = 2 };

// The status item and its menu, rebuilt when the menu is about to open and
// what it lists has changed.
class StatusMenuController : public NSMenuDelegate, public std::enable_shared_from_this<StatusMenuController> {
public:
    explicit StatusMenuController(StatusMenuHost& host) : host_(host) {}
    ~StatusMenuController() override;

    // Shows, rebuilds or removes the status item by `showMenuBar`.
    void updateStatusItem();
    // Acts by the item's tag; a trigger entry runs the trigger stored now
    // under the entry's id, nothing when it is gone.
    void menuItemClicked(NSMenuItem* item);

    const std::shared_ptr<NSStatusItem>& statusItem() const { return statusItem_; }

    void menuNeedsUpdate(NSMenu& menu) override;

private:
    // A trigger's entry: its id and title.
    struct Entry {
        std::string id;
        std::string title;
        bool operator==(const Entry&) const = default;
    };
    std::shared_ptr<NSMenu> makeMenu(const std::vector<Entry>& entries);

    StatusMenuHost& host_;
    std::shared_ptr<NSStatusItem> statusItem_;
    // What the current menu lists.
    std::vector<Entry> shownEntries_;
};

// What the toolbar needs of the main window.
class MainWindowScreens {
public:
    virtual ~MainWindowScreens() = default;
    virtual void showPreferences(bool preferences) = 0;
};

// The main window's toolbar items: one per screen.
class MainToolbarController : public NSToolbarDelegate, public std::enable_shared_from_this<MainToolbarController> {
public:
    // `screens` may be null: the toolbar then does nothing.
    explicit MainToolbarController(std::weak_ptr<MainWindowScreens> screens) : screens_(std::move(screens)) {}

    std::vector<NSToolbarItem::Identifier> toolbarDefaultItemIdentifiers(NSToolbar& toolbar) override;
    std::vector<NSToolbarItem::Identifier> toolbarSelectableItemIdentifiers(NSToolbar& toolbar) override;
    std::shared_ptr<NSToolbarItem> toolbar(NSToolbar& toolbar, const NSToolbarItem::Identifier& itemForItemIdentifier,
                                           bool willBeInsertedIntoToolbar) override;
    void toolbarItemClicked(NSToolbarItem* item);
    // The window switched screens: its toolbar marks that item.
    static void screenSwitched(NSToolbar& toolbar, CadenyScreen screen);

private:
    std::weak_ptr<MainWindowScreens> screens_;
};
