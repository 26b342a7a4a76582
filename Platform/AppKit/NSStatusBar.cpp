/*
 * Connects status items to a tray backend. NSStatusBar creates each NSStatusItem, keeps it in its
 * list and hands it to the backend current at that moment, which holds it as a StatusItemHost.
 * Changes to the button, the visibility or the menu go out through announce as appearance or menu
 * changes. The backend then pulls a StatusItemContent snapshot through content(), in which every
 * menu item carries an integer id. Clicks, submenu openings and choices come back by those ids
 * through clicked, menuWillOpen and choose, which map them to live menu items through the items_
 * and ids_ maps that content() prunes.
 */
#include "NSStatusBar.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "AppKitInternal.h"

namespace {

// Deeper submenus than this are not shown (a guard, not a limit anyone meets).
constexpr int kMaxMenuDepth = 16;

// The key of a key equivalent as trays name keys (X keysym names).
std::string trayKeyName(const std::string& key) {
    // Lookup is exact on the whole string, and any key not listed passes through unchanged, so a
    // letter or digit stays as typed; both "\x7f" and "\b" map to the same name.
    static const std::map<std::string, std::string> names{
        {"\r", "Return"},      {"\x1b", "Escape"},      {"\t", "Tab"},         {"\x7f", "BackSpace"},
        {"\b", "BackSpace"},   {" ", "space"},           {",", "comma"},         {".", "period"},
        {";", "semicolon"},    {"/", "slash"},           {"-", "minus"},         {"=", "equal"},
        {"[", "bracketleft"},  {"]", "bracketright"},    {"\\", "backslash"},   {"'", "apostrophe"},
        {"`", "grave"},
    };
    auto it = names.find(key);
    return it == names.end() ? key : it->second;
}

// The key equivalent as trays show it: modifiers, then the key. An upper
// case letter means Shift, as on the platform.
std::vector<std::string> trayShortcut(const NSMenuItem& item) {
    std::vector<std::string> keys;
    std::string key = item.keyEquivalent();
    // An item without a key equivalent yields an empty list, whatever its modifier mask says.
    if (key.empty()) return keys;
    using Flags = NSEvent::ModifierFlags;
    const auto mask = item.keyEquivalentModifierMask();
    bool shift = mask.contains(Flags::shift);
    // An upper case letter is lowered and forces Shift. For example, "K" with the command flag
    // gives {"Shift", "Super", "k"}; modifiers always come in the order Control, Alt, Shift,
    // Super, followed by the key.
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') {
        shift = true;
        key[0] = static_cast<char>(key[0] - 'A' + 'a');
    }
    if (mask.contains(Flags::control)) keys.emplace_back("Control");
    if (mask.contains(Flags::option)) keys.emplace_back("Alt");
    if (shift) keys.emplace_back("Shift");
    // Command is the Super key here, as in the windows' key events.
    if (mask.contains(Flags::command)) keys.emplace_back("Super");
    keys.push_back(trayKeyName(key));
    return keys;
}

}  // namespace

// MARK: NSStatusBarButton

NSStatusBarButton::NSStatusBarButton() {
    setTitle("");
    setBordered(false);
}

void NSStatusBarButton::setToolTip(std::optional<std::string> toolTip) {
    NSView::setToolTip(std::move(toolTip));
    // item_ is weak: once the status item is gone, or before NSStatusBar::statusItem links it, tip
    // changes reach no one.
    if (auto item = item_.lock()) item->announce(StatusItemBackend::Change::appearance);
}

void NSStatusBarButton::textAttributesChanged() {
    NSButton::textAttributesChanged();
    // Any change of text attributes is announced as an appearance change, the same way the tool
    // tip is.
    if (auto item = item_.lock()) item->announce(StatusItemBackend::Change::appearance);
}

// MARK: NSStatusItem

NSStatusItem::NSStatusItem(Private, NSStatusBar& bar, CGFloat length)
    : statusBar_(&bar), length_(length), button_(std::make_shared<NSStatusBarButton>()) {}

NSStatusItem::~NSStatusItem() {
    // The menu may outlive the item, so its handler is cleared first; that way later menu edits
    // stop calling into this object.
    if (menu_) menu_->changeHandler_ = nullptr;
    detach();
}

void NSStatusItem::setLength(CGFloat length) {
    // The two negative sentinels are the only negative values kept. For example, 0 and 24 are
    // stored, while -3, NaN and infinity are logged and leave the old length.
    if (length == variableLength || length == squareLength || (std::isfinite(length) && length >= 0)) {
        length_ = length;
    } else {
        appkit::log("NSStatusItem setLength: not a length, ignored");
    }
}

void NSStatusItem::setMenu(std::shared_ptr<NSMenu> menu) {
    // Setting the same menu again is a no-op and announces nothing.
    if (menu == menu_) return;
    if (menu_) menu_->changeHandler_ = nullptr;
    menu_ = std::move(menu);
    if (menu_) {
        // The handler captures a weak pointer because the item owns the menu; a strong capture
        // would form a cycle that keeps both alive.
        std::weak_ptr<NSStatusItem> weak = weak_from_this();
        menu_->changeHandler_ = [weak] {
            if (auto self = weak.lock()) self->announce(StatusItemBackend::Change::menu);
        };
    }
    // Announced even when the menu becomes null, so the tray drops the menu it showed.
    announce(StatusItemBackend::Change::menu);
}

void NSStatusItem::setVisible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    announce(StatusItemBackend::Change::appearance);
}

void NSStatusItem::announce(StatusItemBackend::Change change) {
    // backend_ is null before NSStatusBar::statusItem installs one and after detach, so changes at
    // those times go nowhere.
    if (backend_) backend_->changed(*this, change);
}

void NSStatusItem::detach() {
    // Moving backend_ out nulls it before remove runs. Any announce during remove is then silent,
    // and a second detach (from the destructor after removeStatusItem) does nothing.
    if (auto backend = std::move(backend_)) backend->remove(*this);
    statusBar_ = nullptr;
}

// A live item keeps the id it first got across snapshots. A raw address alone is not trusted: the
// stored weak pointer must still lock to this very item.
std::int32_t NSStatusItem::idOf(const std::shared_ptr<NSMenuItem>& item) {
    auto it = ids_.find(item.get());
    if (it != ids_.end()) {
        auto known = items_.find(it->second);
        // The address may belong to a new item once the old one is gone.
        if (known != items_.end() && known->second.lock() == item) return it->second;
    }
    std::int32_t id = nextId_;
    // Ids wrap from INT32_MAX back to 1, never to 0, because content() gives id 0 to the root
    // menu.
    nextId_ = nextId_ == INT32_MAX ? 1 : nextId_ + 1;
    ids_[item.get()] = id;
    items_[id] = item;
    return id;
}

// Recurses into submenus. Top-level items start at depth 1, so an item at depth kMaxMenuDepth is
// sent with hasSubmenu false and no children.
StatusMenuEntry NSStatusItem::entryOf(const std::shared_ptr<NSMenuItem>& item, int depth) {
    StatusMenuEntry entry;
    entry.id = idOf(item);
    entry.title = item->title();
    entry.isSeparator = item->isSeparatorItem();
    entry.enabled = item->isEnabled();
    entry.visible = !item->isHidden();
    entry.state = static_cast<int>(item->state());
    entry.image = item->image();
    entry.shortcut = trayShortcut(*item);
    if (const auto& submenu = item->submenu(); submenu && depth < kMaxMenuDepth) {
        entry.hasSubmenu = true;
        for (const auto& child : submenu->items()) entry.children.push_back(entryOf(child, depth + 1));
    }
    return entry;
}

StatusItemContent NSStatusItem::content() {
    StatusItemContent content;
    if (button_) {
        content.title = button_->title();
        content.toolTip = button_->toolTip().value_or("");
        content.image = button_->image();
    }
    content.isVisible = visible_;
    if (menu_) {
        StatusMenuEntry root;
        // Id 0 is what menuWillOpen reads as this item's own menu.
        root.id = 0;
        root.title = menu_->title();
        root.hasSubmenu = true;
        for (const auto& item : menu_->items()) root.children.push_back(entryOf(item, 1));
        content.menu = std::move(root);
    }
    // Ids of items no longer in the menu are forgotten.
    std::set<std::int32_t> shown;
    if (content.menu) {
        // Iterative depth-first walk that collects every id present in this snapshot, root
        // included.
        std::vector<const StatusMenuEntry*> pending{&*content.menu};
        while (!pending.empty()) {
            const StatusMenuEntry* entry = pending.back();
            pending.pop_back();
            shown.insert(entry->id);
            for (const auto& child : entry->children) pending.push_back(&child);
        }
    }
    // Ids missing from the snapshot, or whose item has died, are dropped. ids_ is then trimmed to
    // match, so itemWithId only resolves ids from the latest snapshot.
    std::erase_if(items_, [&](const auto& pair) { return !shown.count(pair.first) || pair.second.expired(); });
    std::erase_if(ids_, [&](const auto& pair) { return !items_.count(pair.second); });
    return content;
}

std::shared_ptr<NSMenuItem> NSStatusItem::itemWithId(std::int32_t id) const {
    auto it = items_.find(id);
    if (it == items_.end()) return nullptr;
    auto item = it->second.lock();
    // The item must still hang under menu_: the walk goes up the supermenu chain from its menu, so
    // an item moved to another menu since the snapshot is refused.
    if (!item) return nullptr;
    // Only items that are in the item's menu now, directly or in a submenu.
    for (const NSMenu* menu = item->menu(); menu; menu = menu->supermenu()) {
        if (menu == menu_.get()) return item;
    }
    return nullptr;
}

void NSStatusItem::clicked() {
    // With a menu, a click opens the menu instead.
    if (menu_ || !button_) return;
    // Holds the item alive while the button's action runs, even if the action removes it from the
    // bar.
    auto keep = shared_from_this();
    button_->performClick(nullptr);
}

// Id 0 names the root menu; any other id must resolve to a live item with a submenu, otherwise the
// call returns false. The delegate gets menuNeedsUpdate before the tray shows the menu.
bool NSStatusItem::menuWillOpen(std::int32_t id) {
    std::shared_ptr<NSMenu> menu;
    if (id == 0) {
        menu = menu_;
    } else if (auto item = itemWithId(id)) {
        menu = item->submenu();
    }
    if (!menu) return false;
    auto keep = shared_from_this();
    if (auto delegate = menu->delegate()) delegate->menuNeedsUpdate(*menu);
    return true;
}

// Refuses stale ids, items no longer in a menu, and items that are disabled, hidden, separators or
// submenu holders.
bool NSStatusItem::choose(std::int32_t id) {
    auto item = itemWithId(id);
    if (!item || !item->menu()) return false;
    if (!item->isEnabled() || item->isHidden() || item->isSeparatorItem() || item->hasSubmenu()) return false;
    auto keepSelf = shared_from_this();
    // item->menu() is a raw pointer, so the menu is pinned for the duration of an action that
    // might discard it.
    auto keepMenu = item->menu()->weak_from_this().lock();
    NSMenu* menu = item->menu();
    menu->performActionForItem(menu->indexOfItem(item.get()));
    return true;
}

// MARK: NSStatusBar

NSStatusBar& NSStatusBar::system() {
    // Function-local static, built on the first call; the constructor is private, so this is the
    // only bar.
    static NSStatusBar bar;
    return bar;
}

std::shared_ptr<NSStatusItem> NSStatusBar::statusItem(CGFloat withLength) {
    // The item is built with variableLength and then given withLength through setLength, so an
    // invalid width is logged and variableLength stays.
    auto item = std::make_shared<NSStatusItem>(NSStatusItem::Private{}, *this, NSStatusItem::variableLength);
    item->setLength(withLength);
    // The back link is set before the backend sees the item, so button changes are announced from
    // the start.
    item->button_->item_ = item;
    items_.push_back(item);
    // The backend current now serves the item for its whole life; if none is installed, the item
    // is never shown.
    item->backend_ = currentStatusItemBackend();
    if (item->backend_) item->backend_->add(item);
    return item;
}

void NSStatusBar::removeStatusItem(const std::shared_ptr<NSStatusItem>& item) {
    if (!item) return;
    auto it = std::find(items_.begin(), items_.end(), item);
    if (it == items_.end()) return;
    // keep holds the item past erase, so detach runs on a live object even when the bar held the
    // last reference.
    auto keep = *it;
    items_.erase(it);
    keep->detach();
}

void NSStatusBar::reset() {
    // The list is moved out first, so the bar is already empty while each item detaches.
    auto items = std::move(items_);
    items_.clear();
    for (const auto& item : items) item->detach();
}
