/*
 * Builds the tray's status menu of recently run triggers and the main window's two-item toolbar.
 * On each menu opening, StatusMenuController reads the host's data, turns it into id/title
 * entries, and rebuilds the menu only when those entries differ from shownEntries_. Clicks reach
 * menuItemClicked through a weakly captured action and are dispatched by item tag.
 * MainToolbarController maps toolbar identifiers to screens through cadenyScreen and rawValue, and
 * passes clicks to screens_ while it is still alive.
 */
#include "StatusMenu.h"

#include "DateExtensions.h"
#include "NSImage.h"
#include "StringExtensions.h"

#include <algorithm>

namespace {

constexpr std::size_t menuTriggerLimit = 30;
constexpr std::size_t menuNameLimit = 30;

// The tag is what menuItemClicked switches on, so every item made here must carry one of the
// StatusMenuTag values.
std::shared_ptr<NSMenuItem> addItem(NSMenu& menu, const std::string& key, long tag, const char* symbol,
                                    const std::string& keyEquivalent, NSMenuItem::Action action) {
    auto item = menu.addItem(key, std::move(action), keyEquivalent);
    item->setTag(tag);
    item->setImage(NSImage::systemSymbol(symbol));
    return item;
}

} // namespace

// Any other string gives nullopt: the toolbar then makes no item for it and ignores its clicks.
std::optional<CadenyScreen> cadenyScreen(const std::string& raw) {
    if (raw == "trigger") return CadenyScreen::trigger;
    if (raw == "preferences") return CadenyScreen::preferences;
    return std::nullopt;
}

const char* rawValue(CadenyScreen screen) {
    return screen == CadenyScreen::preferences ? "preferences" : "trigger";
}

std::vector<ShortcutData> recentTriggersForMenu(const CadensorData& data) {
    std::vector<ShortcutData> recent;
    for (const auto& shortcut : data.shortcuts)
        if (shortcut.enabled) recent.push_back(shortcut);
    // Triggers never run count as distantPast, so they sort last; stable_sort keeps list order
    // among ties. Example: runs at 9:00, never, 10:00 come out as 10:00, 9:00, never.
    std::stable_sort(recent.begin(), recent.end(), [](const ShortcutData& a, const ShortcutData& b) {
        return a.lastRun.value_or(Date::distantPast()).timeIntervalSinceReferenceDate() >
               b.lastRun.value_or(Date::distantPast()).timeIntervalSinceReferenceDate();
    });
    // With 45 enabled triggers, only the 30 newest are kept.
    if (recent.size() > menuTriggerLimit) recent.erase(recent.begin() + menuTriggerLimit, recent.end());
    return recent;
}

std::string lastRunText(Date lastRun) {
    // A run is past: under a minute ago (or after the clock was set back)
    // it is "just now", never the relative text's "in 0 min".
    if (lastRun.timeIntervalSinceNow() > -60) return localized("MenuBarJustNow");
    return relativeTimeText(lastRun);
}

std::string menuTitleForTrigger(const ShortcutData& shortcut) {
    // Names come from the data file: the tray only takes valid UTF-8.
    std::string name = truncated(truncatedToBytes(shortcut.name, shortcut.name.size() * 3), menuNameLimit, "…");
    // A trigger never run gets an empty time text; updateStatusItem never lists such triggers.
    std::string when = shortcut.lastRun ? lastRunText(*shortcut.lastRun) : std::string();
    return formatted(localized("MenuBarLastRun"), {name, when});
}

StatusMenuController::~StatusMenuController() {
    // Removes the item only while it is still attached to a bar.
    if (statusItem_ && statusItem_->statusBar()) statusItem_->statusBar()->removeStatusItem(statusItem_);
}

void StatusMenuController::updateStatusItem() {
    // shownEntries_ is left as it was, but with statusItem_ reset the equality check below cannot
    // match, so showing the item again always builds a fresh menu.
    if (host_.data().showMenuBar == false) {
        if (statusItem_ && statusItem_->statusBar()) statusItem_->statusBar()->removeStatusItem(statusItem_);
        statusItem_.reset();
        return;
    }
    // The tray asks before every opening: a menu that would come out the
    // same is kept, so that opening it costs the tray nothing.
    std::vector<Entry> entries;
    for (const auto& shortcut : recentTriggersForMenu(host_.data())) {
        // Never-run triggers are dropped here, so the menu can list fewer than 30 entries.
        if (shortcut.lastRun) entries.push_back({shortcut.id, menuTitleForTrigger(shortcut)});
    }
    if (statusItem_ && statusItem_->menu() && entries == shownEntries_) return;
    if (!statusItem_) {
        statusItem_ = NSStatusBar::system().statusItem(NSStatusItem::variableLength);
        if (const auto& button = statusItem_->button()) {
            button->setImage(NSImage::named("IconMenubar"));
            // The panel names the item by it (its title) and shows it on hover.
            button->setToolTip(localized("AppTitle"));
        }
    }
    // The menu is set before shownEntries_ is updated, so the stored entries always describe the
    // menu actually installed.
    statusItem_->setMenu(makeMenu(entries));
    shownEntries_ = std::move(entries);
}

std::shared_ptr<NSMenu> StatusMenuController::makeMenu(const std::vector<Entry>& entries) {
    auto menu = std::make_shared<NSMenu>(localized("MenuBarTitle"));
    // Held weakly, so the menu does not keep the controller alive. If the controller is not owned
    // by a shared_ptr, the weak pointer is empty and clicks do nothing.
    menu->setDelegate(weak_from_this());
    std::weak_ptr<StatusMenuController> weak = weak_from_this();
    NSMenuItem::Action action = [weak](NSMenuItem* item) {
        if (auto self = weak.lock()) self->menuItemClicked(item);
    };
    addItem(*menu, localized("MenuBarShow"), showTag, "bolt.circle.fill", "s", action);
    menu->addItem(NSMenuItem::separatorItem());
    for (const auto& entry : entries) {
        auto item = addItem(*menu, entry.title, runTag, "play.circle.fill", "", action);
        // The id is read back by any_cast when the entry is clicked.
        item->setRepresentedObject(entry.id);
    }
    // Without entries the separator above already parts Show from Quit.
    if (!entries.empty()) menu->addItem(NSMenuItem::separatorItem());
    addItem(*menu, localized("MenuBarQuit"), quitTag, "xmark.octagon.fill", "q", action);
    return menu;
}

void StatusMenuController::menuItemClicked(NSMenuItem* item) {
    if (!item) return;
    switch (item->tag()) {
    case showTag:
        host_.showMainWindow();
        return;
    case runTag: {
        // The entry may be older than the last change: run what is stored now.
        const auto* id = std::any_cast<std::string>(&item->representedObject());
        if (!id) return;
        for (const auto& shortcut : host_.data().shortcuts)
            if (shortcut.id == *id) return host_.run(shortcut);
        return;
    }
    case quitTag:
        host_.terminate();
        return;
    default:
        return;
    }
}

// Called before each opening, so every opening refreshes the relative times, and an unchanged
// result keeps the existing menu.
void StatusMenuController::menuNeedsUpdate(NSMenu&) { updateStatusItem(); }

std::vector<NSToolbarItem::Identifier> MainToolbarController::toolbarDefaultItemIdentifiers(NSToolbar&) {
    return {rawValue(CadenyScreen::trigger), rawValue(CadenyScreen::preferences)};
}

std::vector<NSToolbarItem::Identifier> MainToolbarController::toolbarSelectableItemIdentifiers(NSToolbar& toolbar) {
    return toolbarDefaultItemIdentifiers(toolbar);
}

std::shared_ptr<NSToolbarItem> MainToolbarController::toolbar(NSToolbar&, const NSToolbarItem::Identifier& identifier, bool) {
    auto screen = cadenyScreen(identifier);
    // Unknown identifiers get no item.
    if (!screen) return nullptr;
    bool preferences = *screen == CadenyScreen::preferences;
    auto item = NSToolbarItem::make(identifier);
    std::string label = localized(preferences ? "ToolbarItemPreferences" : "ToolbarItemTrigger");
    item->setLabel(label);
    item->setToolTip(label);
    item->setImage(NSImage::systemSymbol(preferences ? "gearshape.circle.fill" : "bolt.circle.fill"));
    // Captured weakly, so a toolbar item that outlives this controller does nothing when clicked.
    std::weak_ptr<MainToolbarController> weak = weak_from_this();
    item->setTarget(weak);
    item->setAction([weak](NSToolbarItem* sender) {
        if (auto self = weak.lock()) self->toolbarItemClicked(sender);
    });
    return item;
}

void MainToolbarController::toolbarItemClicked(NSToolbarItem* item) {
    if (!item) return;
    auto screen = cadenyScreen(item->itemIdentifier());
    if (!screen) return;
    // If the window's screens are gone, the click does nothing.
    if (auto screens = screens_.lock()) screens->showPreferences(*screen == CadenyScreen::preferences);
}

void MainToolbarController::screenSwitched(NSToolbar& toolbar, CadenyScreen screen) {
    // Needed because rawValue's identifiers are also the identifiers of the items built above.
    toolbar.setSelectedItemIdentifier(std::string(rawValue(screen)));
}
