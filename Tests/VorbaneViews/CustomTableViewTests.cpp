/*
 * Tests CustomTableView's key, click and context-menu handling and its selection and scrolling
 * helpers. The fixture builds a window whose scroll view holds a headerless one-column table of 40
 * rows fed by Rows. The table reports keys to Reports, counts its action, and is made first
 * responder. Tests send real events through NSApplication at a row's centre, then check reports,
 * action count, selection, the open menu and the menu row. The menu row is cleared after a delay,
 * which tests step through with loop_.
 */
#include <string>
#include <utility>
#include <vector>

#include "CustomTableView.h"
#include "ViewsTestSupport.h"

namespace {

class Rows : public NSTableViewDataSource, public NSTableViewDelegate {
public:
    explicit Rows(int count) : count(count) {}
    int numberOfRows(NSTableView& in) override {
        (void)in;
        return count;
    }
    // Reuses a view made under "cell" when there is one, otherwise creates a label with that
    // identifier. Row 7 alone starts with z.
    std::shared_ptr<NSView> viewFor(NSTableView& tableView, NSTableColumn* column, int row) override {
        (void)column;
        auto view = std::dynamic_pointer_cast<NSTextField>(tableView.makeView("cell", this));
        if (!view) {
            view = NSTextField::labelWithString("");
            view->setIdentifier("cell");
        }
        // "row 0", "row 1", ...: type select finds a row by its first letters.
        view->setStringValue(row == 7 ? "zulu" : "row " + std::to_string(row));
        return view;
    }
    int count;
};

// Every report as "kind row".
class Reports : public CustomTableViewKeyDelegate {
public:
    void enterPressed(CustomTableView&, int row) override { seen.push_back("enter " + std::to_string(row)); }
    void spacePressed(CustomTableView&, int row) override { seen.push_back("space " + std::to_string(row)); }
    void moveLeft(CustomTableView&, int row) override { seen.push_back("left " + std::to_string(row)); }
    void moveRight(CustomTableView&, int row) override { seen.push_back("right " + std::to_string(row)); }
    void doubleClicked(CustomTableView&, int row) override { seen.push_back("double " + std::to_string(row)); }
    // Kept in arrival order; tests compare the whole vector, so any extra report fails them.
    std::vector<std::string> seen;
};

// Records the selected row as the menu opens. The table is held weakly, and nothing is recorded
// once it is gone.
class SelectionAtOpen : public NSMenuDelegate {
public:
    explicit SelectionAtOpen(std::weak_ptr<CustomTableView> table) : table(std::move(table)) {}
    void menuWillOpen(NSMenu&) override {
        if (auto t = table.lock()) rows.push_back(t->selectedRow());
    }
    std::weak_ptr<CustomTableView> table;
    std::vector<int> rows;
};

class CustomTableViewTest : public ViewsTest {
protected:
    CustomTableViewTest() {
        window = makeWindow(200, 200);
        scroll = std::make_shared<NSScrollView>(CGRect(0, 0, 200, 200));
        window->contentView()->addSubview(scroll);
        table = std::make_shared<CustomTableView>();
        table->addTableColumn(std::make_shared<NSTableColumn>("name"));
        table->setHeaderView(nullptr);
        table->setDataSource(rows);
        table->setDelegate(rows);
        table->setKeyDelegate(reports);
        table->setAction([this](NSControl*) { ++actions; });
        scroll->setDocumentView(table);
        table->reloadData();
        window->makeKeyAndOrderFront();
        window->makeFirstResponder(table.get());
        window->layoutIfNeeded();
    }
    // openMenu is shared, so a menu a test leaves open is cancelled here rather than carried into
    // the next test.
    ~CustomTableViewTest() override { NSMenu::openMenu() ? NSMenu::openMenu()->cancelTracking() : void(); }

    CGPoint rowPoint(int row) const {
        const CGRect rect = table->rectOfRow(row);
        // nullptr converts to window coordinates, which the mouse events carry.
        return table->convertTo(CGPoint(rect.midX(), rect.midY()), nullptr);
    }
    void send(NSEvent::EventType type, int row, NSEvent::ModifierFlags flags = {}, int clickCount = 1) {
        NSApplication::shared().sendEvent(NSEvent::mouseEvent(type, rowPoint(row), flags, std::nullopt, window, clickCount));
    }
    void click(int row, NSEvent::ModifierFlags flags = {}, int clickCount = 1) {
        send(NSEvent::EventType::leftMouseDown, row, flags, clickCount);
        send(NSEvent::EventType::leftMouseUp, row, flags, clickCount);
    }
    void rightClick(int row) {
        send(NSEvent::EventType::rightMouseDown, row);
        send(NSEvent::EventType::rightMouseUp, row);
    }
    void press(const std::string& key) {
        NSApplication::shared().sendEvent(NSEvent::keyDown(key, window));
        NSApplication::shared().sendEvent(NSEvent::keyUp(key, window));
    }
    // Without a menu, control-clicks and right-clicks are plain clicks.
    std::shared_ptr<NSMenu> giveMenu() {
        auto menu = std::make_shared<NSMenu>("context");
        menu->addItem("Open", nullptr, "");
        table->setMenu(menu);
        return menu;
    }

    std::shared_ptr<Rows> rows = std::make_shared<Rows>(40);
    std::shared_ptr<Reports> reports = std::make_shared<Reports>();
    std::shared_ptr<NSWindow> window;
    std::shared_ptr<NSScrollView> scroll;
    std::shared_ptr<CustomTableView> table;
    int actions = 0;
};

// Each handled key must give exactly one report naming row 2, and must leave the selection there,
// arrows included.
TEST_F(CustomTableViewTest, KeysReachTheDelegateWithTheSelectedRow) {
    struct Case {
        std::string key;
        std::string report;
    } cases[] = {
        {NSEventKey::carriageReturn, "enter 2"},
        {NSEventKey::enter, "enter 2"},
        {NSEventKey::space, "space 2"},
        {NSEventKey::leftArrow, "left 2"},
        {NSEventKey::rightArrow, "right 2"},
    };
    table->selectRow(2, false);
    for (const auto& c : cases) {
        reports->seen.clear();
        press(c.key);
        EXPECT_EQ(reports->seen, std::vector<std::string>{c.report}) << c.report;
        EXPECT_EQ(table->selectedRow(), 2);
    }
}

TEST_F(CustomTableViewTest, ReturnWithoutASelectionReportsRowMinusOne) {
    press(NSEventKey::carriageReturn);
    EXPECT_EQ(reports->seen, std::vector<std::string>{"enter -1"});
}

// Down arrow moves one row, and z jumps to "zulu" by type select, with no report.
TEST_F(CustomTableViewTest, OtherKeysKeepTheTablesOwnHandling) {
    table->selectRow(2, false);
    press(NSEventKey::downArrow);
    EXPECT_EQ(table->selectedRow(), 3);
    press("z");
    EXPECT_EQ(table->selectedRow(), 7);
    EXPECT_TRUE(reports->seen.empty());
}

TEST_F(CustomTableViewTest, WithoutADelegateTheHandledKeysDoNothingAtAll) {
    table->setKeyDelegate({});
    // Return passed on would reach the window and click its default button.
    int clicks = 0;
    auto button = NSButton::buttonWithTitle("OK");
    button->setAction([&](NSControl*) { ++clicks; });
    window->contentView()->addSubview(button);
    window->setDefaultButtonCell(dynamic_cast<NSButtonCell*>(button->cell()));
    // All five keys are consumed with no delegate: the default button is never clicked and the
    // arrows leave row 4 selected.
    table->selectRow(4, false);
    for (const char* key : {NSEventKey::carriageReturn, NSEventKey::enter, NSEventKey::space, NSEventKey::leftArrow,
                            NSEventKey::rightArrow})
        press(key);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(table->selectedRow(), 4);
}

// The first click selects row 3 and fires the action. The second, with clickCount 2, reports the
// double click without firing it again.
TEST_F(CustomTableViewTest, ADoubleClickReportsTheRowItsFirstClickSelected) {
    click(3, {}, 1);
    click(3, {}, 2);
    EXPECT_EQ(reports->seen, std::vector<std::string>{"double 3"});
    EXPECT_EQ(actions, 1);
}

TEST_F(CustomTableViewTest, AControlClickOpensTheMenuForTheClickedRow) {
    auto menu = giveMenu();
    table->selectRow(5, false);
    // The menu opens for row 3 although row 5 is selected, and no action fires.
    click(3, NSEvent::ModifierFlags::control);
    EXPECT_EQ(NSMenu::openMenu(), menu);
    EXPECT_EQ(table->menuRow(), 3);
    EXPECT_EQ(actions, 0);

    // After the menu closes, its row is kept briefly: still there 0.19 later, and gone by 0.21,
    // when menuRow falls back to the selection.
    menu->cancelTracking();
    EXPECT_EQ(table->menuRow(), 3);
    loop_->advance(0.19);
    EXPECT_EQ(table->menuRow(), 3);
    loop_->advance(0.02);
    EXPECT_EQ(table->rowForLastMenu(), std::nullopt);
    EXPECT_EQ(table->menuRow(), table->selectedRow());
}

TEST_F(CustomTableViewTest, ARightClickSelectsAnUnselectedRowBeforeTheMenuShows) {
    auto menu = giveMenu();
    auto opened = std::make_shared<SelectionAtOpen>(table);
    menu->setDelegate(opened);
    table->selectRow(5, false);
    // An unselected row is selected before menuWillOpen runs, so the delegate sees 8.
    rightClick(8);
    EXPECT_EQ(opened->rows, std::vector<int>{8});
    EXPECT_EQ(table->menuRow(), 8);
    menu->cancelTracking();

    // A row already selected keeps a multiple selection as it is.
    table->setAllowsMultipleSelection(true);
    table->selectRowIndexes(IndexSet{1, 2, 3}, false);
    rightClick(2);
    EXPECT_EQ(table->selectedRowIndexes(), (IndexSet{1, 2, 3}));
    EXPECT_EQ(table->menuRow(), 2);
}

TEST_F(CustomTableViewTest, AControlClickWithoutAMenuIsAnOrdinaryClick) {
    click(3, NSEvent::ModifierFlags::control);
    EXPECT_EQ(NSMenu::openMenu(), nullptr);
    EXPECT_EQ(table->selectedRow(), 3);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(table->rowForLastMenu(), std::nullopt);
}

// The second menu opens 0.1 after the first closes. At 0.25 after that close, past its delay, the
// row is still 6, so the earlier clearing leaves the newer row alone.
TEST_F(CustomTableViewTest, AMenuOpenedSoonAfterTheLastKeepsItsRow) {
    auto menu = giveMenu();
    rightClick(3);
    menu->cancelTracking();
    loop_->advance(0.1);
    rightClick(6);
    loop_->advance(0.15);
    EXPECT_EQ(table->rowForLastMenu(), 6);
    menu->cancelTracking();
    loop_->advance(0.2);
    EXPECT_EQ(table->rowForLastMenu(), std::nullopt);
}

// The table is released while its clearing is still pending. expired shows nothing else owns it,
// and advancing past the delay must not touch it.
TEST_F(CustomTableViewTest, ATableGoneBeforeTheClearingIsNotTouched) {
    auto menu = giveMenu();
    rightClick(3);
    menu->cancelTracking();
    std::weak_ptr<CustomTableView> weak = table;
    scroll->setDocumentView(nullptr);
    table.reset();
    EXPECT_TRUE(weak.expired());
    loop_->advance(1);
}

// Without multiple selection, extending replaces the selection, just as selecting without
// extending does.
TEST_F(CustomTableViewTest, SelectRowExtendsOnlyWhereMultipleSelectionIsAllowed) {
    table->selectRow(1, false);
    table->selectRow(4, true);
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet(4));
    table->setAllowsMultipleSelection(true);
    table->selectRow(6, true);
    EXPECT_EQ(table->selectedRowIndexes(), (IndexSet{4, 6}));
    table->selectRow(2, false);
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet(2));
}

// The clip view's bounds origin moves to the row's top edge, minY in the table's coordinates.
TEST_F(CustomTableViewTest, ScrollRowToTopBringsTheRowsTopEdgeUp) {
    table->scrollRowToTop(10);
    EXPECT_EQ(scroll->contentView()->bounds().origin.y, table->rectOfRow(10).minY());
    table->scrollRowToTop(0);
    EXPECT_EQ(scroll->contentView()->bounds().origin.y, 0);
}

}  // namespace
