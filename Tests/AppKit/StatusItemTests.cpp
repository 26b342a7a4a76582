/*
 * Drives status items through a simulated tray that each test installs as the status item backend.
 * An item made by the system status bar shows up in the tray, which reports the item's content as
 * a tree of entries with ids and titles. The tray lets a case choose an entry by a title path or
 * by id, or click the button, and it counts announced changes by kind. The cases cover choosing,
 * entries that cannot be chosen, change announcements, a delegate rebuilding the menu on opening,
 * button clicks, removal and the rules for submenu ownership.
 */
#include "AppKitTestSupport.h"
#include "StatusItem.h"

#include <functional>
#include <set>

namespace {

// Rebuilds the item's menu each time it is about to open, as an
// application does that lists what changed since.
class Rebuilder : public NSMenuDelegate, public std::enable_shared_from_this<Rebuilder> {
public:
    // Each opening makes a new menu with one entry named after the current build count. The build
    // number is captured by value, so an entry reports the build it came from, not the latest one.
    // The new menu gets this object as its delegate again, so the next opening rebuilds once more.
    void menuNeedsUpdate(NSMenu&) override {
        ++builds;
        auto menu = std::make_shared<NSMenu>("Menu");
        const int build = builds;
        menu->addItem("Build " + std::to_string(build), [this, build](NSMenuItem*) { chosen.push_back(build); }, "");
        menu->setDelegate(weak_from_this());
        item->setMenu(menu);
    }
    std::shared_ptr<NSStatusItem> item;
    int builds = 0;
    std::vector<int> chosen;
};

class StatusItemTest : public AppKitTest {
protected:
    // Resets the system status bar in the destructor body, which runs before the members are
    // destroyed, so the items leave while the simulated backend is still installed and none is
    // carried into the next test.
    ~StatusItemTest() override { NSStatusBar::system().reset(); }

    // The menu of the application's status item: show, recent runs, quit.
    std::shared_ptr<NSMenu> makeMenu() {
        auto menu = std::make_shared<NSMenu>("Cadensor");
        // Joins title and tag with '#', so a choice records which entry ran, for example 'Quit#2'.
        auto record = [this](NSMenuItem* sender) { chosen.push_back(sender->title() + "#" + std::to_string(sender->tag())); };
        menu->addItem("Show", record, "s")->setTag(0);
        menu->addItem(NSMenuItem::separatorItem());
        menu->addItem("Backup ran 2 min ago", record, "")->setTag(1);
        menu->addItem("Lights ran 1 h ago", record, "")->setTag(1);
        menu->addItem(NSMenuItem::separatorItem());
        menu->addItem("Quit", record, "q")->setTag(2);
        return menu;
    }

    // Flattens one level of an entry's children into titles, writing '---' for separators, so the
    // tray's menu compares with a plain list.
    static std::vector<std::string> titles(const StatusMenuEntry& entry) {
        std::vector<std::string> result;
        for (const auto& child : entry.children) result.push_back(child.isSeparator ? "---" : child.title);
        return result;
    }

    std::shared_ptr<SimulatedStatusItems> tray = std::make_shared<SimulatedStatusItems>();
    // Declared after tray, so tray exists when this is built from it and is destroyed after it,
    // members being destroyed in reverse order.
    ScopedStatusItemBackend installed{tray};
    std::vector<std::string> chosen;
};

TEST_F(StatusItemTest, TheTrayShowsTheMenuAndChoosingAnEntryRunsItsAction) {
    auto item = NSStatusBar::system().statusItem(NSStatusItem::variableLength);
    item->button()->setImage(NSImage::systemSymbol("bolt.circle.fill"));
    item->setMenu(makeMenu());
    ASSERT_EQ(tray->count(), 1u);

    auto content = tray->content(0);
    ASSERT_TRUE(content && content->menu);
    // The tray reflects the item right after setMenu and holds the same image object as the
    // button.
    EXPECT_EQ(content->image, item->button()->image());
    EXPECT_EQ(titles(*content->menu), (std::vector<std::string>{"Show", "---", "Backup ran 2 min ago",
                                                               "Lights ran 1 h ago", "---", "Quit"}));
    // The ids go into a set, so a duplicate would leave fewer than six.
    std::set<std::int32_t> ids;
    for (const auto& entry : content->menu->children) ids.insert(entry.id);
    EXPECT_EQ(ids.size(), 6u);
    EXPECT_EQ(ids.count(0), 0u) << "0 is the menu itself";

    // Choosing by title runs the entry's action, which records 'Lights ran 1 h ago#1' using the
    // entry's tag.
    EXPECT_TRUE(tray->choose(0, {"Lights ran 1 h ago"}));
    EXPECT_TRUE(tray->choose(0, {"Quit"}));
    EXPECT_EQ(chosen, (std::vector<std::string>{"Lights ran 1 h ago#1", "Quit#2"}));
}

TEST_F(StatusItemTest, EntriesThatCannotBeChosenRunNothing) {
    auto item = NSStatusBar::system().statusItem(NSStatusItem::variableLength);
    auto menu = makeMenu();
    menu->itemWithTitle("Show")->setEnabled(false);
    menu->itemWithTitle("Quit")->setHidden(true);
    auto more = std::make_shared<NSMenu>("More");
    more->addItem("Deep", [this](NSMenuItem*) { chosen.push_back("Deep"); }, "");
    auto holder = menu->addItem("More", [this](NSMenuItem*) { chosen.push_back("More"); }, "");
    holder->setSubmenu(more);
    item->setMenu(menu);

    const auto content = *tray->content(0);
    // makeMenu puts a separator second, so children[1] is one.
    const std::int32_t separator = content.menu->children[1].id;
    struct Case {
        const char* what;
        std::function<bool()> choose;
    } cases[] = {
        {"disabled", [&] { return tray->choose(0, {"Show"}); }},
        {"hidden", [&] { return tray->choose(0, {"Quit"}); }},
        {"separator", [&] { return tray->chooseId(0, separator); }},
        {"submenu holder", [&] { return tray->choose(0, {"More"}); }},
        {"unknown id", [&] { return tray->chooseId(0, 9999); }},
        {"the menu itself", [&] { return tray->chooseId(0, 0); }},
        {"missing title", [&] { return tray->choose(0, {"Nothing"}); }},
    };
    // Each case returns false and runs no action, so chosen stays empty.
    for (const auto& c : cases) EXPECT_FALSE(c.choose()) << c.what;
    EXPECT_TRUE(chosen.empty());

    // A title path goes down one submenu per element, 'More' and then 'Deep', and reaches an entry
    // that choosing 'More' alone does not run.
    EXPECT_TRUE(tray->choose(0, {"More", "Deep"}));
    EXPECT_EQ(chosen, std::vector<std::string>{"Deep"});
}

TEST_F(StatusItemTest, ChangesOfTheMenuAndItsSubmenusAndOfTheButtonAreAnnounced) {
    using Change = StatusItemBackend::Change;
    auto item = NSStatusBar::system().statusItem(NSStatusItem::variableLength);
    auto menu = makeMenu();
    auto sub = std::make_shared<NSMenu>("Sub");
    auto leaf = sub->addItem("Leaf", {}, "");
    menu->addItem("Sub", {}, "")->setSubmenu(sub);
    item->setMenu(menu);

    // The count after setMenu is the baseline. expectMenuChange checks that a change raises the
    // count and then takes the new count as the next baseline, so each kind of change is checked
    // on its own, including an edit deep in a submenu.
    int menuChanges = tray->changeCount(0, Change::menu);
    EXPECT_GE(menuChanges, 1);
    auto expectMenuChange = [&](const char* what, const std::function<void()>& change) {
        change();
        EXPECT_GT(tray->changeCount(0, Change::menu), menuChanges) << what;
        menuChanges = tray->changeCount(0, Change::menu);
    };
    expectMenuChange("title", [&] { menu->item(0)->setTitle("Show window"); });
    expectMenuChange("state", [&] { menu->item(2)->setState(NSControl::StateValue::on); });
    expectMenuChange("removal", [&] { menu->removeItem(3); });
    expectMenuChange("submenu entry", [&] { leaf->setEnabled(false); });
    expectMenuChange("new menu", [&] { item->setMenu(makeMenu()); });

    // The old menu is no longer the item's.
    menu->item(0)->setTitle("Gone");
    // Once the menu is replaced, editing the old one raises no count, and the tray's first title
    // is still the new menu's 'Show'.
    EXPECT_EQ(tray->changeCount(0, Change::menu), menuChanges);
    EXPECT_EQ(tray->content(0)->menu->children[0].title, "Show");

    int appearance = tray->changeCount(0, Change::appearance);
    item->button()->setTitle("3");
    item->button()->setImage(NSImage::systemSymbol("bolt.circle.fill"));
    item->button()->setToolTip(std::string("Cadensor"));
    item->setVisible(false);
    // Title, image, tool tip and visibility each announce one change, four in all.
    EXPECT_EQ(tray->changeCount(0, Change::appearance), appearance + 4);
    const auto content = *tray->content(0);
    EXPECT_EQ(content.title, "3");
    EXPECT_EQ(content.toolTip, "Cadensor");
    EXPECT_FALSE(content.isVisible);

    // Through the view it is, too.
    NSView& view = *item->button();
    // Setting the tool tip through an NSView reference rather than the button's own type still
    // announces a change and updates the tray.
    view.setToolTip(std::string("Cadensor: 2 shortcuts"));
    EXPECT_EQ(tray->changeCount(0, Change::appearance), appearance + 5);
    EXPECT_EQ(tray->content(0)->toolTip, "Cadensor: 2 shortcuts");
}

TEST_F(StatusItemTest, OpeningLetsTheDelegateRebuildAndTheChoiceGoesToTheNewMenu) {
    auto item = NSStatusBar::system().statusItem(NSStatusItem::variableLength);
    auto rebuilder = std::make_shared<Rebuilder>();
    rebuilder->item = item;
    // Calling menuNeedsUpdate directly gives the item its first menu, with the Rebuilder as
    // delegate; the menu passed in is not used.
    rebuilder->menuNeedsUpdate(*std::make_shared<NSMenu>());
    ASSERT_EQ(rebuilder->builds, 1);
    const std::int32_t firstId = tray->content(0)->menu->children[0].id;

    // Choosing opens the menu, the delegate builds menu 2, and the title is then looked up in that
    // new menu, so 'Build 2' is found and runs.
    EXPECT_TRUE(tray->choose(0, {"Build 2"}));
    EXPECT_EQ(rebuilder->builds, 2);
    EXPECT_EQ(rebuilder->chosen, std::vector<int>{2});
    // An entry of a menu that was replaced is not there to choose.
    EXPECT_FALSE(tray->chooseId(0, firstId));
    // The failed choice by the first menu's id runs nothing, so only 2 is recorded.
    EXPECT_EQ(rebuilder->chosen, std::vector<int>{2});
}

TEST_F(StatusItemTest, AClickRunsTheButtonsActionOnlyWithoutAMenu) {
    auto item = NSStatusBar::system().statusItem(NSStatusItem::squareLength);
    int clicks = 0;
    item->button()->setAction([&](NSControl*) { ++clicks; });
    // With no menu set, a click runs the button's action.
    EXPECT_TRUE(tray->click(0));
    EXPECT_EQ(clicks, 1);
    item->setMenu(makeMenu());
    EXPECT_TRUE(tray->click(0));
    // Once a menu is set, the click still reports true but the action count stays at 1.
    EXPECT_EQ(clicks, 1);
}

TEST_F(StatusItemTest, RemovedAndDestroyedItemsLeaveTheTray) {
    auto first = NSStatusBar::system().statusItem(NSStatusItem::variableLength);
    auto second = NSStatusBar::system().statusItem(24);
    // A fixed length of 24 is kept as the item's length.
    EXPECT_EQ(second->length(), 24);
    ASSERT_EQ(tray->count(), 2u);
    NSStatusBar::system().removeStatusItem(first);
    EXPECT_EQ(tray->count(), 1u);
    // Removal detaches the item from the bar, which then lists only the second item, and it leaves
    // the tray.
    EXPECT_EQ(first->statusBar(), nullptr);
    EXPECT_EQ(NSStatusBar::system().items().size(), 1u);

    std::weak_ptr<NSStatusItem> weak = second;
    second.reset();
    EXPECT_FALSE(weak.expired()) << "the bar keeps its items";
    NSStatusBar::system().reset();
    // reset drops the bar's items, which releases the last owner of second and empties the tray.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(tray->count(), 0u);
}

TEST_F(StatusItemTest, ASubmenuCannotOpenFromItsOwnItems) {
    auto menu = std::make_shared<NSMenu>("Top");
    auto sub = std::make_shared<NSMenu>("Sub");
    auto holder = menu->addItem("Sub", {}, "");
    holder->setSubmenu(sub);
    // setSubmenu makes the holder's menu the submenu's supermenu.
    EXPECT_EQ(sub->supermenu(), menu.get());

    auto loop = std::make_shared<NSMenuItem>("Loop");
    loop->setSubmenu(menu);
    sub->addItem(loop);
    // Loop would open Top, an ancestor of Sub, so adding it to Sub leaves Sub empty.
    EXPECT_EQ(sub->numberOfItems(), 0) << "an item opening an ancestor is refused";

    auto other = std::make_shared<NSMenuItem>("Other");
    other->setSubmenu(sub);
    EXPECT_EQ(other->submenu(), nullptr) << "a menu opens from one item only";

    holder.reset();
    menu->removeAllItems();
    // With the holder gone from Top, nothing opens Sub, and its supermenu is cleared.
    EXPECT_EQ(sub->supermenu(), nullptr);
}

}  // namespace
