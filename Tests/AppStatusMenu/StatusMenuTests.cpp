/*
 * Drives StatusMenuController against a RecordingHost that serves stored CadensorData and logs
 * show, run and quit calls as strings. The controller builds the status item's menu from the
 * host's data on updateStatusItem and on menuNeedsUpdate. shown() turns that menu back into text
 * through item tags, so cases compare plain vectors. The tests cover which triggers are listed and
 * in what order, titles, keys and images, cut names, age wording, what an entry runs, when an
 * opening rebuilds, and how showMenuBar keeps or drops the item. The last test covers the main
 * toolbar controller on its own.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AppKit.h"
#include "DateSupport.h"
#include "RunLoop.h"
#include "StatusMenu.h"
#include "StringExtensions.h"

namespace {

// Builds an enabled daily timed trigger whose shortcutID is "s-" plus id; with ranSecondsAgo
// empty, lastRun stays unset, which the menu treats as never ran.
ShortcutData trigger(std::string id, std::string name, std::optional<double> ranSecondsAgo, bool enabled = true) {
    ShortcutData shortcut{.id = id, .name = std::move(name), .shortcutID = "s-" + id, .enabled = enabled,
                          .type = ShortcutData::Timed{.fireDate = Date(0), .type = ShortcutData::Timed::RepeatType::day}};
    // One "now" for all, so that equal ages are equal times.
    static const double now = Date::now().timeIntervalSinceReferenceDate();
    // With that now N, an age of 60 gives Date(N - 60); a negative age would place the run after
    // now.
    if (ranSecondsAgo) shortcut.lastRun = Date(now - *ranSecondsAgo);
    return shortcut;
}

class RecordingHost : public StatusMenuHost {
public:
    // Returns stored by value on each call, so edits made to stored after a build are what the
    // next call sees, as the rename test relies on.
    CadensorData data() const override { return stored; }
    void showMainWindow() override { calls.push_back("show"); }
    // Records both id and name, so a test can tell which version of a renamed trigger was run.
    void run(const ShortcutData& shortcut) override { calls.push_back("run " + shortcut.id + " " + shortcut.name); }
    void terminate() override { calls.push_back("quit"); }

    CadensorData stored;
    std::vector<std::string> calls;
};

class StatusMenuTest : public ::testing::Test {
protected:
    // NSStatusBar::system() outlives each test; resetting it keeps one test's status item out of
    // the next.
    void TearDown() override { NSStatusBar::system().reset(); }

    // The menu as text: separators "---", trigger entries by their id.
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        for (const auto& item : controller->statusItem()->menu()->items()) {
            // An item that is neither a separator nor a run entry is read by tag: showTag gives
            // show and any other tag gives quit.
            if (item->isSeparatorItem()) out.push_back("---");
            else if (item->tag() == runTag) out.push_back(std::any_cast<std::string>(item->representedObject()));
            else out.push_back(item->tag() == showTag ? "show" : "quit");
        }
        return out;
    }

    RecordingHost host;
    // Declared after host, so host is already constructed when it is passed to the controller.
    std::shared_ptr<StatusMenuController> controller = std::make_shared<StatusMenuController>(host);
};

struct MenuCase {
    const char* what;
    std::vector<ShortcutData> shortcuts;
    std::vector<std::string> expected;
};

TEST_F(StatusMenuTest, TheMenuListsRecentEnabledTriggersNewestFirst) {
    std::vector<ShortcutData> many;
    // Expected rows for 35 runs: only t34 down to t5 appear, since t0 to t4 are the five oldest
    // and fall past the limit of 30.
    std::vector<std::string> newest30 = {"show", "---"};
    // Trigger ti ran 1000 - i seconds ago, so a higher i is newer: t34 at 966 s is the newest, t0
    // at 1000 s the oldest.
    for (int i = 0; i < 35; ++i) many.push_back(trigger("t" + std::to_string(i), "T", 1000 - i));
    for (int i = 34; i >= 5; --i) newest30.push_back("t" + std::to_string(i));
    newest30.insert(newest30.end(), {"---", "quit"});
    // The cases share one controller and are rebuilt in turn, so each expected list holds only
    // that case's entries.
    const MenuCase cases[] = {
        {"nothing ran", {trigger("a", "A", {}), trigger("b", "B", {})}, {"show", "---", "quit"}},
        {"one of two never ran", {trigger("a", "A", {}), trigger("b", "B", 60)}, {"show", "---", "b", "---", "quit"}},
        {"disabled is left out however recent",
         {trigger("a", "A", 1, false), trigger("b", "B", 600)},
         {"show", "---", "b", "---", "quit"}},
        {"newest first, ties in list order",
         {trigger("a", "A", 600), trigger("b", "B", 5), trigger("c", "C", 600)},
         {"show", "---", "b", "a", "c", "---", "quit"}},
        {"35 ran: the 30 most recent", many, newest30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.stored.shortcuts = c.shortcuts;
        controller->updateStatusItem();
        EXPECT_EQ(shown(), c.expected);
    }
}

TEST_F(StatusMenuTest, ItemsCarryTheirTitlesKeysAndImages) {
    host.stored.shortcuts = {trigger("a", "Backup", 60)};
    controller->updateStatusItem();
    const auto& menu = controller->statusItem()->menu();
    EXPECT_EQ(menu->title(), localized("MenuBarTitle"));
    EXPECT_EQ(menu->delegate(), controller);
    // Five items for one trigger that ran: show, separator, the entry, separator, quit; indices 0,
    // 2 and 4 below are show, the entry and quit.
    ASSERT_EQ(menu->numberOfItems(), 5);
    EXPECT_EQ(menu->item(0)->title(), localized("MenuBarShow"));
    EXPECT_EQ(menu->item(0)->keyEquivalent(), "s");
    EXPECT_EQ(menu->item(4)->title(), localized("MenuBarQuit"));
    EXPECT_EQ(menu->item(4)->keyEquivalent(), "q");
    EXPECT_EQ(menu->item(2)->keyEquivalent(), "");
    for (int i : {0, 2, 4}) EXPECT_TRUE(menu->item(i)->image()) << i;
    // The entry's title holds the name but may carry more, such as the age of the last run.
    EXPECT_NE(menu->item(2)->title().find("Backup"), std::string::npos) << menu->item(2)->title();
}

TEST_F(StatusMenuTest, NamesAreCutAt30CharactersAndMadeValidUTF8) {
    const std::string thirty(30, 'x');
    // Up to 30 characters pass unchanged, and a 31st cuts the name to 30 plus an ellipsis. The é
    // case shows characters are counted, not bytes: 29 x plus a two-byte é is 31 bytes yet stays
    // whole. An invalid byte is replaced to give valid UTF-8.
    const struct {
        std::string name;
        std::string listed;
    } cases[] = {
        {thirty, thirty},
        {thirty + "y", thirty + "…"},
        {std::string(29, 'x') + "é", std::string(29, 'x') + "é"},
        {"bad \xff name", "bad \xEF\xBF\xBD name"},
    };
    for (const auto& c : cases) {
        auto title = menuTitleForTrigger(trigger("a", c.name, 5));
        EXPECT_NE(title.find(c.listed), std::string::npos) << title;
        // Where the listing differs, the raw name must not appear at all, so it was really cut or
        // replaced and not shown alongside.
        if (c.listed != c.name) {
            EXPECT_EQ(title.find(c.name), std::string::npos) << title;
        }
    }
}

// A last run is in the past: under a minute ago reads "just now", never as
// something still to come; so does one the clock has since been set back
// before.
TEST_F(StatusMenuTest, ALastRunReadsAsPast) {
    TestRunLoop loop;
    // Fixes time zone and locale so the age wording does not depend on the machine's settings.
    ScopedCalendarSettings settings{"Europe/Berlin", "en_US"};
    const Date now = Date::now();
    // 59.9 s still reads just now and 90 s reads 1 min, so minutes round down; -30 is a run after
    // now, from a clock set back, and reads just now too; 3 h 1 min reads 3 h.
    const struct {
        double secondsAgo;
        const char* shown;
    } cases[] = {
        {0, "Backup (just now)"},      {40, "Backup (just now)"},    {59.9, "Backup (just now)"},
        {-30, "Backup (just now)"},    {90, "Backup (1 min ago)"},   {120, "Backup (2 min ago)"},
        {3 * 3600 + 60, "Backup (3 h ago)"}, {8 * 86400, "Backup (8 d ago)"},
    };
    for (const auto& c : cases) {
        ShortcutData shortcut = trigger("a", "Backup", std::nullopt);
        // Sets lastRun from the one fixed now, so each case's age is exact rather than measured
        // again.
        shortcut.lastRun = now.addingTimeInterval(-c.secondsAgo);
        EXPECT_EQ(menuTitleForTrigger(shortcut), c.shown) << c.secondsAgo;
    }
}

TEST_F(StatusMenuTest, AnEntryRunsTheTriggerStoredNowByIdAndNothingWhenItIsGone) {
    host.stored.shortcuts = {trigger("a", "Old name", 60), trigger("b", "B", 30)};
    controller->updateStatusItem();
    auto menu = controller->statusItem()->menu();
    // Renamed after the menu was built: the stored trigger is what runs.
    host.stored.shortcuts[0].name = "New name";
    // Index 3 is a's entry: b ran 30 s ago and a 60 s ago, so the menu is show, separator, b, a,
    // separator, quit.
    menu->performActionForItem(3);
    EXPECT_EQ(host.calls, std::vector<std::string>{"run a New name"});
    host.stored.shortcuts.erase(host.stored.shortcuts.begin());
    // a is gone from the store, so its entry must run nothing rather than the copy the menu was
    // built from.
    menu->performActionForItem(3);
    EXPECT_EQ(host.calls, std::vector<std::string>{"run a New name"});
    menu->performActionForItem(0);
    // In this six-item menu index 0 is show and index 5 is quit.
    menu->performActionForItem(5);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"run a New name", "show", "quit"}));
    // A run tag whose represented object is an int, not a string id, and then an unknown tag must
    // both be ignored without any call.
    NSMenuItem stray("x");
    stray.setTag(runTag);
    stray.setRepresentedObject(42);
    controller->menuItemClicked(&stray);
    stray.setTag(7);
    controller->menuItemClicked(&stray);
    EXPECT_EQ(host.calls.size(), 3u);
}

// The tray asks before every opening; a flood of openings with nothing new
// keeps the menu (and the tray's copy of it) as it is.
TEST_F(StatusMenuTest, OpeningTheMenuRebuildsItOnlyWhenWhatItListsChanged) {
    host.stored.shortcuts = {trigger("a", "A", 60), trigger("b", "B", 120)};
    controller->updateStatusItem();
    const std::shared_ptr<NSMenu> first = controller->statusItem()->menu();
    // A thousand openings with unchanged data must leave the very same menu object, compared by
    // pointer.
    for (int i = 0; i < 1000; ++i) controller->menuNeedsUpdate(*controller->statusItem()->menu());
    EXPECT_EQ(controller->statusItem()->menu(), first) << "nothing changed, yet the menu was built anew";

    struct Change {
        const char* what;
        std::function<void(std::vector<ShortcutData>&)> apply;
        std::vector<std::string> expected;
    };
    // Applied in turn to one list: b running now moves it above a; renaming a keeps the order but
    // changes its title; disabling b leaves only a.
    const Change changes[] = {
        {"a trigger ran", [](auto& list) { list[1].lastRun = Date::now(); }, {"show", "---", "b", "a", "---", "quit"}},
        {"a name changed", [](auto& list) { list[0].name = "A2"; }, {"show", "---", "b", "a", "---", "quit"}},
        {"a trigger was switched off", [](auto& list) { list[1].enabled = false; }, {"show", "---", "a", "---", "quit"}},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        const std::shared_ptr<NSMenu> before = controller->statusItem()->menu();
        c.apply(host.stored.shortcuts);
        controller->menuNeedsUpdate(*before);
        // A new menu object is the sign that this opening rebuilt the menu.
        EXPECT_NE(controller->statusItem()->menu(), before);
        EXPECT_EQ(shown(), c.expected);
    }
    // The rebuilt menu holds a's new title from A2, so a rename reaches the entry's text, not only
    // its place.
    EXPECT_NE(controller->statusItem()->menu()->itemWithTitle(menuTitleForTrigger(host.stored.shortcuts[0])), nullptr);
}

TEST_F(StatusMenuTest, TheSettingShowsKeepsAndRemovesTheItem) {
    // With the host's data as default-constructed, the controller still makes an item, as asserted
    // below.
    controller->updateStatusItem();
    auto item = controller->statusItem();
    ASSERT_TRUE(item);
    auto firstMenu = item->menu();
    host.stored.showMenuBar = true;
    // Something new to list, so the opening menu is built anew.
    host.stored.shortcuts = {trigger("a", "A", 60)};
    // menuNeedsUpdate keeps the same status item and swaps only its menu.
    controller->menuNeedsUpdate(*firstMenu);
    EXPECT_EQ(controller->statusItem(), item);
    EXPECT_NE(item->menu(), firstMenu);
    host.stored.showMenuBar = false;
    // Switched off, updateStatusItem drops the controller's item and takes it out of the system
    // status bar.
    controller->updateStatusItem();
    EXPECT_FALSE(controller->statusItem());
    EXPECT_TRUE(NSStatusBar::system().items().empty());
}

class RecordingScreens : public MainWindowScreens {
public:
    void showPreferences(bool preferences) override { shown.push_back(preferences); }
    std::vector<bool> shown;
};

// Without a window: checks the delegate's identifier lists, that an unknown identifier makes no
// item, and that cadenyScreen gives nothing for "Trigger" with a capital.
TEST(MainToolbar, ItemsAndTheirActions) {
    auto screens = std::make_shared<RecordingScreens>();
    auto controller = std::make_shared<MainToolbarController>(screens);
    auto toolbar = std::make_shared<NSToolbar>("main");
    EXPECT_EQ(controller->toolbarDefaultItemIdentifiers(*toolbar), (std::vector<std::string>{"trigger", "preferences"}));
    EXPECT_EQ(controller->toolbarSelectableItemIdentifiers(*toolbar), controller->toolbarDefaultItemIdentifiers(*toolbar));
    EXPECT_EQ(controller->toolbarAllowedItemIdentifiers(*toolbar), controller->toolbarDefaultItemIdentifiers(*toolbar));
    EXPECT_FALSE(controller->toolbar(*toolbar, "other", true));
    EXPECT_FALSE(cadenyScreen("Trigger"));

    toolbar->setDelegate(controller);
    // setDelegate alone fills the toolbar with the two default items.
    ASSERT_EQ(toolbar->items().size(), 2u);
    const struct {
        const char* key;
        bool preferences;
    } expected[] = {{"ToolbarItemTrigger", false}, {"ToolbarItemPreferences", true}};
    for (std::size_t i = 0; i < 2; ++i) {
        auto& item = *toolbar->items()[i];
        EXPECT_EQ(item.label(), localized(expected[i].key));
        EXPECT_EQ(item.toolTip(), localized(expected[i].key));
        EXPECT_TRUE(item.image());
        // sendAction on item i must reach showPreferences, with false for trigger and true for
        // preferences.
        EXPECT_TRUE(item.sendAction());
        EXPECT_EQ(screens->shown.back(), expected[i].preferences);
    }
    // screenSwitched is static and marks the matching item selected without any click.
    MainToolbarController::screenSwitched(*toolbar, CadenyScreen::preferences);
    EXPECT_EQ(toolbar->selectedItemIdentifier(), std::optional<std::string>("preferences"));

    // Without a main window the items do nothing.
    screens.reset();
    EXPECT_TRUE(toolbar->items()[0]->sendAction());
}

} // namespace
