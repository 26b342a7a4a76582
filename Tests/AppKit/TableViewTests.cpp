/*
 * Checks an NSTableView's selection, clicks, keys, type select, row geometry, view reuse,
 * scrolling, styles and keyboard focus. Most cases use the TableViewTest fixture, which puts a
 * one-column table without a header in a scroll view filling a 200 by 200 window and records the
 * clicked row of every action. Rows serves as both data source and delegate and logs what the
 * table asks and reports: rows asked about, selection changes and how many cell views it newly
 * made. Cases needing other answers derive from Rows and override one method, and some build a
 * bare table without a scroll view.
 */
#include <set>

#include "AppKitTestSupport.h"

namespace {

// A list of names; rows listed in `refused` cannot be selected by the user.
class Rows : public NSTableViewDataSource, public NSTableViewDelegate {
public:
    explicit Rows(std::vector<std::string> names) : names(std::move(names)) {}

    int numberOfRows(NSTableView& in) override {
        (void)in;
        return static_cast<int>(names.size());
    }
    std::shared_ptr<NSView> viewFor(NSTableView& tableView, NSTableColumn* column, int row) override {
        (void)column;
        // A label comes from makeView when one with identifier 'cell' is free for reuse; made
        // counts only labels built here, which is how reuse of scrolled-out views shows.
        auto view = std::dynamic_pointer_cast<NSTextField>(tableView.makeView("cell", this));
        if (!view) {
            view = NSTextField::labelWithString("");
            view->setIdentifier("cell");
            ++made;
        }
        view->setStringValue(names[static_cast<std::size_t>(row)]);
        return view;
    }
    bool shouldSelectRow(NSTableView& tableView, int row) override {
        (void)tableView;
        // Every question is logged, refused or not, so a case can tell whether a selection
        // consulted the delegate.
        asked.push_back(row);
        return !refused.count(row);
    }
    // Records selectedRow at each change, so a key press that leaves the selection in place adds
    // nothing.
    void tableViewSelectionDidChange(NSTableView& tableView) override { changes.push_back(tableView.selectedRow()); }

    std::vector<std::string> names;
    std::set<int> refused;
    std::vector<int> asked;
    std::vector<int> changes;
    int made = 0;
};

class TableViewTest : public AppKitTest {
protected:
    // A 200 x 200 window filled by a scroll view with a one-column table.
    void makeTable(std::vector<std::string> names) {
        window = makeWindow(200, 200);
        scroll = std::make_shared<NSScrollView>(CGRect(0, 0, 200, 200));
        scroll->setHasVerticalScroller(true);
        window->contentView()->addSubview(scroll);
        table = std::make_shared<NSTableView>();
        table->addTableColumn(std::make_shared<NSTableColumn>("name"));
        table->setHeaderView(nullptr);
        rows = std::make_shared<Rows>(std::move(names));
        table->setDataSource(rows);
        table->setDelegate(rows);
        // The action reads clickedRow while it runs, so actions holds the row each click hit, or
        // -1 for a click below the rows.
        table->setAction([this](NSControl*) { actions.push_back(table->clickedRow()); });
        // The table goes into the scroll view before reloadData, and the window is shown and laid
        // out, so the visible rows have views when a case starts.
        scroll->setDocumentView(table);
        table->reloadData();
        window->makeKeyAndOrderFront();
        window->layoutIfNeeded();
    }

    // The middle of a row, in window coordinates.
    CGPoint rowPoint(int row) const {
        const CGRect rect = table->rectOfRow(row);
        return table->convertTo(CGPoint(rect.midX(), rect.midY()), nullptr);
    }
    void clickRow(int row, int clickCount = 1) {
        // Down and up go to the same point with the same click count; a count of 2 makes the pair
        // the second click of a double click.
        NSApplication::shared().sendEvent(NSEvent::mouseDown(rowPoint(row), window, {}, clickCount));
        NSApplication::shared().sendEvent(NSEvent::mouseUp(rowPoint(row), window, {}, clickCount));
    }
    std::string cellText(int row) const {
        auto* field = dynamic_cast<NSTextField*>(table->view(0, row, false));
        return field ? field->stringValue() : "<none>";
    }

    std::shared_ptr<NSWindow> window;
    std::shared_ptr<NSScrollView> scroll;
    std::shared_ptr<NSTableView> table;
    std::shared_ptr<Rows> rows;
    std::vector<int> actions;
};

// 'blueberry' is lower case and shares its first letter with 'Banana', so type select must ignore
// case and use a second letter to reach it.
std::vector<std::string> fruits() {
    return {"Apple", "Banana", "blueberry", "Cherry", "Date", "Elderberry"};
}

TEST_F(TableViewTest, AClickAsksShouldSelectThenSelectsThenSendsTheAction) {
    makeTable(fruits());
    rows->refused = {3};
    // Row 2 is asked about, selected, reported as a change and then sent the action, and the table
    // takes the keyboard focus.
    clickRow(2);
    EXPECT_EQ(table->selectedRow(), 2);
    EXPECT_EQ(rows->asked, std::vector<int>{2});
    EXPECT_EQ(rows->changes, std::vector<int>{2});
    EXPECT_EQ(actions, std::vector<int>{2});
    EXPECT_EQ(window->firstResponder(), table.get());

    // A refused row keeps the selection, but the click is still reported.
    clickRow(3);
    EXPECT_EQ(table->selectedRow(), 2);
    EXPECT_EQ(rows->asked, (std::vector<int>{2, 3}));
    EXPECT_EQ(actions, (std::vector<int>{2, 3}));
    // clickedRow is set only while the action runs and is -1 again afterwards.
    EXPECT_EQ(table->clickedRow(), -1);
    EXPECT_TRUE(table->rowView(2, false)->isSelected());
    EXPECT_FALSE(table->rowView(3, false)->isSelected());

    // Below the last row: the selection empties, the action still runs.
    click(window, table->convertTo(CGPoint(50, 190), nullptr));
    // Six rows of 19 points end at 114, so y 190 is below the last row.
    EXPECT_EQ(table->selectedRow(), -1);
    EXPECT_EQ(actions.back(), -1);
}

TEST_F(TableViewTest, TheSecondClickOfADoubleClickSendsTheDoubleAction) {
    makeTable(fruits());
    std::vector<int> doubles;
    table->setDoubleAction([&](NSControl*) { doubles.push_back(table->clickedRow()); });
    clickRow(1, 1);
    clickRow(1, 2);
    // The first click sends the action for row 1; the second, with a click count of 2, sends only
    // the double action, so each list holds one entry.
    EXPECT_EQ(actions, std::vector<int>{1});
    EXPECT_EQ(doubles, std::vector<int>{1});
}

TEST_F(TableViewTest, ArrowKeysSkipRowsTheDelegateRefuses) {
    makeTable(fruits());
    rows->refused = {2, 3};
    clickRow(1);
    press(window, NSEventKey::downArrow);
    // From row 1 the down arrow passes over the refused rows 2 and 3 and lands on 4.
    EXPECT_EQ(table->selectedRow(), 4);
    press(window, NSEventKey::downArrow);
    press(window, NSEventKey::downArrow);
    EXPECT_EQ(table->selectedRow(), 5);  // the last row stays
    press(window, NSEventKey::upArrow);
    press(window, NSEventKey::upArrow);
    // Up from 5 goes to 4, then past 3 and 2 to 1. Staying on 5 added no change, hence five
    // entries.
    EXPECT_EQ(table->selectedRow(), 1);
    EXPECT_EQ(rows->changes, (std::vector<int>{1, 4, 5, 4, 1}));
}

TEST_F(TableViewTest, TypeSelectMatchesPrefixesIgnoringCaseAndExtendsWithinASecond) {
    makeTable(fruits());
    window->makeFirstResponder(table.get());
    type(window, "b");
    // 'b' first matches 'Banana'; 'l' typed at once extends the search to 'bl', which only
    // 'blueberry' begins with.
    EXPECT_EQ(table->selectedRow(), 1);
    type(window, "l");  // "bl"
    EXPECT_EQ(table->selectedRow(), 2);
    // Advancing the loop by 2 lets the typed prefix lapse, so 'C' starts a new search and matches
    // 'Cherry' in spite of the case.
    loop_->advance(2);
    type(window, "C");
    EXPECT_EQ(table->selectedRow(), 3);
    loop_->advance(2);
    // A fresh letter searches after the selection and wraps around.
    type(window, "a");
    // After row 3, neither 'Date' nor 'Elderberry' begins with 'a', so the search wraps to 'Apple'
    // at 0.
    EXPECT_EQ(table->selectedRow(), 0);
    // Refused rows are passed over.
    rows->refused = {1};
    loop_->advance(2);
    type(window, "b");
    // From row 0 the search meets 'Banana', which is refused, and goes on to 'blueberry'.
    EXPECT_EQ(table->selectedRow(), 2);
}

TEST_F(TableViewTest, TypeSelectUsesTheDelegatesStringWhenItGivesOne) {
    struct Coded : Rows {
        using Rows::Rows;
        // The delegate's string replaces the row's title for type select, so 'code4' reaches row 4
        // although no name begins with 'code'.
        std::optional<std::string> typeSelectStringFor(NSTableView&, NSTableColumn*, int row) override {
            return "code" + std::to_string(row);
        }
    };
    window = makeWindow(200, 200);
    table = std::make_shared<NSTableView>(CGRect(0, 0, 200, 200));
    table->addTableColumn(std::make_shared<NSTableColumn>("name"));
    auto coded = std::make_shared<Coded>(fruits());
    table->setDataSource(coded);
    table->setDelegate(coded);
    window->contentView()->addSubview(table);
    table->reloadData();
    window->makeFirstResponder(table.get());
    type(window, "code4");
    EXPECT_EQ(table->selectedRow(), 4);
}

TEST_F(TableViewTest, ProgrammaticSelectionAsksNobody) {
    makeTable(fruits());
    rows->refused = {3};
    // selectRowIndexes selects the refused row 3 without calling shouldSelectRow, yet still
    // reports a selection change.
    table->selectRowIndexes(IndexSet(3), false);
    EXPECT_EQ(table->selectedRow(), 3);
    EXPECT_TRUE(rows->asked.empty());
    EXPECT_EQ(rows->changes, std::vector<int>{3});
    // Without multiple selection extending replaces.
    table->selectRowIndexes(IndexSet(1), true);
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet(1));
    // An index past the six rows leaves nothing selected.
    table->selectRowIndexes(IndexSet(40), false);  // past the end
    EXPECT_EQ(table->selectedRow(), -1);
    table->setAllowsMultipleSelection(true);
    table->selectRowIndexes(IndexSet{1, 4}, false);
    table->selectRowIndexes(IndexSet(5), true);
    EXPECT_EQ(table->selectedRowIndexes(), (IndexSet{1, 4, 5}));
    // With multiple selection on, extending adds 5 to 1 and 4, and selectedRow reports the last
    // row added.
    EXPECT_EQ(table->selectedRow(), 5);
    table->deselectAll();
    EXPECT_EQ(table->numberOfSelectedRows(), 0);
}

TEST_F(TableViewTest, ReloadDataKeepsOnlySelectedRowsThatStillExist) {
    makeTable(fruits());
    table->selectRowIndexes(IndexSet(5), false);
    rows->names.resize(3);
    // Shrinking to three names removes row 5; the reload drops the selection because its only row
    // is gone.
    table->reloadData();
    EXPECT_EQ(table->numberOfRows(), 3);
    EXPECT_EQ(table->selectedRow(), -1);
    EXPECT_EQ(cellText(2), "blueberry");
    // Even when asked to make one, the table gives no view for a row past the end.
    EXPECT_EQ(table->view(0, 3, true), nullptr);
}

TEST_F(TableViewTest, RowGeometryFollowsHeightsAndSpacing) {
    struct Tall : Rows {
        using Rows::Rows;
        std::optional<CGFloat> heightOfRow(NSTableView&, int row) override {
            return row == 1 ? std::optional<CGFloat>(40) : std::nullopt;
        }
    };
    window = makeWindow(200, 200);
    table = std::make_shared<NSTableView>(CGRect(0, 0, 200, 200));
    table->addTableColumn(std::make_shared<NSTableColumn>("name"));
    table->setIntercellSpacing(CGSize(0, 6));
    table->setRowHeight(16);
    auto tall = std::make_shared<Tall>(fruits());
    table->setDataSource(tall);
    table->setDelegate(tall);
    window->contentView()->addSubview(table);
    table->reloadData();
    // Each row is its height plus the intercell spacing: 16 + 6 = 22, and row 1's 40 + 6 = 46, so
    // row 2 starts at 22 + 46 = 68.
    EXPECT_RECT(table->rectOfRow(0), 0, 0, 200, 22);
    EXPECT_RECT(table->rectOfRow(1), 0, 22, 200, 46);
    EXPECT_RECT(table->rectOfRow(2), 0, 68, 200, 22);
    // The cell sits half the spacing, 3 points, below its row's top: 22 + 3 = 25, with the
    // delegate's 40 as its height.
    EXPECT_RECT(table->frameOfCell(0, 1), 0, 25, 200, 40);
    // A row owns its top edge but not its bottom, so 21.9 is row 0 and 22 is row 1; a point past
    // the rows or left of the table gives -1.
    EXPECT_EQ(table->rowAtPoint(CGPoint(10, 21.9)), 0);
    EXPECT_EQ(table->rowAtPoint(CGPoint(10, 22)), 1);
    EXPECT_EQ(table->rowAtPoint(CGPoint(10, 67)), 1);
    EXPECT_EQ(table->rowAtPoint(CGPoint(10, 500)), -1);
    EXPECT_EQ(table->rowAtPoint(CGPoint(-1, 5)), -1);
    // Five rows of 22 and one of 46 make 156.
    EXPECT_EQ(table->intrinsicContentSize().height, 22 * 5 + 46);
    EXPECT_RECT(table->rowView(1, false)->frame(), 0, 22, 200, 46);
    // The cell view's frame is in its row view's coordinates, hence y 3 rather than 25.
    EXPECT_RECT(table->view(0, 1, false)->frame(), 0, 3, 200, 40);
}

TEST_F(TableViewTest, OnlyVisibleRowsAreMadeAndScrolledOutViewsAreReused) {
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) names.push_back("Row " + std::to_string(i));
    makeTable(names);
    // 200 points show rows of 19: rows 0 to 10.
    EXPECT_EQ(table->frame().size.height, 1900);
    EXPECT_EQ(cellText(10), "Row 10");
    EXPECT_EQ(table->view(0, 11, false), nullptr);
    const int madeAtFirst = rows->made;
    EXPECT_EQ(madeAtFirst, 11);

    table->scrollRowToVisible(50);
    // To show row 50 the clip scrolls until its bottom, 19 * 51 = 969, meets the bottom edge: 969
    // - 200 = 769.
    EXPECT_EQ(scroll->contentView()->bounds().origin.y, 19 * 51 - 200);
    EXPECT_EQ(cellText(50), "Row 50");
    EXPECT_EQ(table->view(0, 0, false), nullptr);
    // The views of rows that went out of sight came back for the new ones.
    EXPECT_EQ(rows->made, madeAtFirst);

    // A visible row does not scroll; one above the visible part scrolls to
    // its top.
    table->scrollRowToVisible(45);
    // Row 45 spans 855 to 874, inside 769 to 969, so nothing moves; row 30 starts at 570, above
    // that, so the origin becomes 570.
    EXPECT_EQ(scroll->contentView()->bounds().origin.y, 19 * 51 - 200);
    table->scrollRowToVisible(30);
    EXPECT_EQ(scroll->contentView()->bounds().origin.y, 19 * 30);
    EXPECT_EQ(cellText(30), "Row 30");
}

TEST_F(TableViewTest, KeysScrollTheSelectionIntoView) {
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) names.push_back("Row " + std::to_string(i));
    makeTable(names);
    table->selectRowIndexes(IndexSet(10), false);
    window->makeFirstResponder(table.get());
    press(window, NSEventKey::downArrow);
    EXPECT_EQ(table->selectedRow(), 11);
    // Row 11 ends at 19 * 12 = 228, below the 200 points shown, so the key scrolls the clip by 28.
    EXPECT_EQ(scroll->contentView()->bounds().origin.y, 19 * 12 - 200);
    EXPECT_TRUE(table->rowView(11, false)->isSelected());
    // The selected row and its label are emphasized while the table is first responder.
    EXPECT_TRUE(table->rowView(11, false)->isEmphasized());
    auto* label = static_cast<NSTextField*>(table->view(0, 11, false));
    EXPECT_EQ(label->cell()->backgroundStyle(), NSBackgroundStyle::emphasized);
    // Without the focus the selection turns grey and its labels dark again.
    window->makeFirstResponder(nullptr);
    // The label checked here is the same object as before, so its style changes in place when the
    // focus leaves.
    EXPECT_FALSE(table->rowView(11, false)->isEmphasized());
    EXPECT_EQ(label->cell()->backgroundStyle(), NSBackgroundStyle::normal);
}

TEST_F(TableViewTest, AClipViewResizeWidensTheTableAndItsCells) {
    makeTable(fruits());
    EXPECT_EQ(table->frame().size.width, 200);
    // The window and the scroll view are both resized before layout. The table follows the clip
    // view to 300 wide and, having only 114 points of rows, to the clip's 250 in height.
    window->setContentSize(CGSize(300, 250));
    scroll->setFrame(CGRect(0, 0, 300, 250));
    window->layoutIfNeeded();
    EXPECT_EQ(table->frame().size.width, 300);
    EXPECT_EQ(table->frame().size.height, 250);
    // The cell is inset by half of a 3-point intercell width on each side, 300 - 3 = 297 wide, and
    // sits a point below its row's top, 17 of the row's 19 points high.
    EXPECT_RECT(table->view(0, 0, false)->frame(), 1.5, 1, 297, 17);
}

TEST_F(TableViewTest, ARightClickShowsTheMenuWithTheClickedRow) {
    makeTable(fruits());
    auto menu = std::make_shared<NSMenu>();
    // -2 is neither a row nor the -1 of no row, so a run that never happens stays visible.
    int seenRow = -2;
    auto item = menu->addItem("Inspect", [&](NSMenuItem*) { seenRow = table->clickedRow(); }, "");
    (void)item;
    table->setMenu(menu);
    // A right mouse down on row 4 opens the table's menu, which keeps tracking until cancelled.
    const auto down = NSEvent::mouseEvent(NSEvent::EventType::rightMouseDown, rowPoint(4), {}, std::nullopt, window);
    NSApplication::shared().sendEvent(down);
    ASSERT_TRUE(menu->isTracking());
    EXPECT_EQ(table->clickedRow(), 4);
    EXPECT_EQ(table->selectedRow(), -1);  // a context click selects nothing by itself
    // The item's action runs during tracking and still sees row 4; cancelling resets the clicked
    // row to -1.
    menu->performActionForItem(0);
    EXPECT_EQ(seenRow, 4);
    menu->cancelTracking();
    EXPECT_EQ(table->clickedRow(), -1);
}

TEST_F(TableViewTest, GroupRowsGetOneCellAcrossTheRow) {
    struct Grouped : Rows {
        using Rows::Rows;
        bool isGroupRow(NSTableView&, int row) override { return row == 0; }
        std::shared_ptr<NSView> viewFor(NSTableView& tableView, NSTableColumn* column, int row) override {
            // Logs the column each view is asked for, or 'none' for a null column.
            columns.push_back(column ? column->identifier() : "none");
            return Rows::viewFor(tableView, column, row);
        }
        std::vector<std::string> columns;
    };
    window = makeWindow(200, 100);
    table = std::make_shared<NSTableView>(CGRect(0, 0, 200, 100));
    table->addTableColumn(std::make_shared<NSTableColumn>("a"));
    table->addTableColumn(std::make_shared<NSTableColumn>("b"));
    auto grouped = std::make_shared<Grouped>(std::vector<std::string>{"Group", "x"});
    table->setDataSource(grouped);
    table->setDelegate(grouped);
    window->contentView()->addSubview(table);
    table->reloadData();
    // Group row 0 is asked once with no column, and row 1 once per column.
    EXPECT_EQ(grouped->columns, (std::vector<std::string>{"none", "a", "b"}));
    EXPECT_TRUE(table->rowView(0, false)->isGroupRowStyle());
    // Asked for any column, the group row gives its single view, 197 wide: the full 200 less a
    // 3-point intercell width.
    EXPECT_EQ(table->view(1, 0, false)->frame().size.width, 197);
    // The last column takes the width the first leaves.
    EXPECT_RECT(table->rectOfColumn(1), 100, 0, 100, 100);
}

TEST_F(TableViewTest, AutomaticRowHeightsMeasureTheCells) {
    struct Sized : Rows {
        using Rows::Rows;
        std::shared_ptr<NSView> viewFor(NSTableView&, NSTableColumn*, int row) override {
            auto cell = std::make_shared<NSView>();
            auto label = NSTextField::labelWithString(names[static_cast<std::size_t>(row)]);
            label->setTranslatesAutoresizingMaskIntoConstraints(false);
            cell->addSubview(label);
            // The label is pinned 6 points from the cell's top and bottom, so the label decides
            // the cell's height.
            NSLayoutConstraint::activate({label->topAnchor().constraintEqualTo(cell->topAnchor(), 6),
                                          cell->bottomAnchor().constraintEqualTo(label->bottomAnchor(), 6),
                                          label->leadingAnchor().constraintEqualTo(cell->leadingAnchor())});
            return cell;
        }
    };
    window = makeWindow(200, 200);
    table = std::make_shared<NSTableView>(CGRect(0, 0, 200, 200));
    table->addTableColumn(std::make_shared<NSTableColumn>("name"));
    table->setUsesAutomaticRowHeights(true);
    auto sized = std::make_shared<Sized>(fruits());
    table->setDataSource(sized);
    table->setDelegate(sized);
    window->contentView()->addSubview(table);
    table->reloadData();
    const CGFloat labelHeight = NSTextField::labelWithString("x")->intrinsicContentSize().height;
    // Row height = label height + 6 + 6 + the 2 points of vertical intercell spacing.
    EXPECT_NEAR(table->rectOfRow(0).height(), labelHeight + 12 + 2, 1e-6);
}

}  // namespace

namespace {

TEST_F(TableViewTest, InputsThatMakeNoSenseAreRefusedWithoutHarm) {
    struct Odd : Rows {
        using Rows::Rows;
        int numberOfRows(NSTableView&) override { return count; }
        std::optional<CGFloat> heightOfRow(NSTableView&, int row) override {
            return row == 0 ? std::optional<CGFloat>(std::nan("")) : std::optional<CGFloat>(-5);
        }
        // The count starts negative, and the heights are NaN for row 0 and -5 for every other row.
        int count = -3;
    };
    window = makeWindow(200, 200);
    table = std::make_shared<NSTableView>(CGRect(0, 0, 200, 200));
    table->addTableColumn(std::make_shared<NSTableColumn>("name"));
    auto odd = std::make_shared<Odd>(fruits());
    table->setDataSource(odd);
    table->setDelegate(odd);
    window->contentView()->addSubview(table);
    table->reloadData();
    // A negative row count is taken as no rows.
    EXPECT_EQ(table->numberOfRows(), 0);
    EXPECT_EQ(table->rowAtPoint(CGPoint(10, 10)), -1);
    // A rectangle with a NaN origin covers no rows.
    EXPECT_EQ(table->rowsInRect(CGRect(0, std::nan(""), 10, 10)).length, 0u);
    odd->count = 2;
    table->reloadData();
    // Heights that are no heights fall back to the row height.
    EXPECT_RECT(table->rectOfRow(0), 0, 0, 200, 19);
    // Both heights are rejected and 19 is used instead, so row 1 starts at 19.
    EXPECT_RECT(table->rectOfRow(1), 0, 19, 200, 19);
    table->setRowHeight(-1);
    table->setRowHeight(std::nan(""));
    // Neither -1 nor NaN is accepted as a row height, so the default stays.
    EXPECT_EQ(table->rowHeight(), NSTableView::defaultRowHeight);
    table->selectRowIndexes(IndexSet{-4, 7}, false);
    // With two rows, -4 and 7 are both out of range, so nothing is selected.
    EXPECT_EQ(table->selectedRow(), -1);
    EXPECT_EQ(table->view(0, -1, true), nullptr);
    // Column 5 does not exist in a one-column table.
    EXPECT_EQ(table->view(5, 0, true), nullptr);
    table->scrollRowToVisible(99);
    // A menu that no shared_ptr owns, or a location that is no place, does not open.
    NSMenu loose;
    EXPECT_FALSE(loose.popUp(nullptr, CGPoint(), nullptr));
    auto menu = std::make_shared<NSMenu>();
    EXPECT_FALSE(menu->popUp(nullptr, CGPoint(std::nan(""), 0), table.get()));
    // A NaN x in the location makes popUp return false and leaves the menu not tracking.
    EXPECT_FALSE(menu->isTracking());
}

}  // namespace

TEST_F(TableViewTest, InsetAndSourceListStylesKeepTheCellsOffTheEdges) {
    const struct {
        NSTableView::Style style;
        CGFloat inset;
    } cases[] = {
        {NSTableView::Style::plain, 0},
        {NSTableView::Style::fullWidth, 0},
        {NSTableView::Style::inset, 10},
        {NSTableView::Style::sourceList, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.style));
        // Each case rebuilds the whole fixture through makeTable, so no style carries over into
        // the next case.
        makeTable(fruits());
        // The style is set after makeTable's reload, so the table is reloaded and laid out again
        // before measuring.
        table->setStyle(c.style);
        table->reloadData();
        window->layoutIfNeeded();
        const CGRect row = table->rectOfRow(1);
        const CGRect cell = table->frameOfCell(0, 1);
        const CGFloat half = table->intercellSpacing().width / 2;
        // The cell is inset from its row by half the intercell width plus the style's inset: 10
        // for inset and sourceList, 0 for plain and fullWidth.
        EXPECT_EQ(cell.minX(), row.minX() + half + c.inset);
        EXPECT_EQ(cell.maxX(), row.maxX() - half - c.inset);
        // The cell's view is where the table says the cell is.
        auto* view = table->view(0, 1, false);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->frame().minX(), cell.minX());
        EXPECT_EQ(view->frame().width(), cell.width());
    }
}

namespace {

// Rows whose row views are kept for reuse, and which empty the list (and
// reload the table) while the first row is filled, once.
class ReloadingRows : public Rows {
public:
    using Rows::Rows;
    std::shared_ptr<NSTableRowView> rowViewForRow(NSTableView& tableView, int row) override {
        (void)row;
        // Returns a row view with identifier 'row' when makeView has one free, or else makes a new
        // one tagged 'row' so it can be reused later.
        if (auto reused = std::dynamic_pointer_cast<NSTableRowView>(tableView.makeView("row", this))) return reused;
        auto made = std::make_shared<NSTableRowView>();
        made->setIdentifier("row");
        return made;
    }
    std::shared_ptr<NSView> viewFor(NSTableView& tableView, NSTableColumn* column, int row) override {
        auto view = Rows::viewFor(tableView, column, row);
        if (reloadWhileFilling) {
            // The flag is cleared before reloading, so the nested reload's own viewFor calls do
            // not reload again.
            reloadWhileFilling = false;
            // Clearing names makes the nested reload find zero rows while the outer reload is
            // still filling its first row.
            names.clear();
            tableView.reloadData();
        }
        return view;
    }
    bool reloadWhileFilling = false;
};

}  // namespace

// A reload from inside the delegate that empties the list leaves no row of
// before it on screen.
TEST_F(TableViewTest, AReloadWhileFillingARowLeavesNoOldRowShown) {
    makeTable(fruits());
    auto reloading = std::make_shared<ReloadingRows>(fruits());
    rows = reloading;
    table->setDataSource(rows);
    table->setDelegate(rows);
    // The fixture's Rows is replaced by ReloadingRows, and one plain reload fills the table with
    // the six rows.
    table->reloadData();
    window->layoutIfNeeded();
    ASSERT_GT(table->numberOfRows(), 1);

    reloading->reloadWhileFilling = true;
    // This reload empties the list from inside its first viewFor.
    table->reloadData();
    window->layoutIfNeeded();
    EXPECT_EQ(table->numberOfRows(), 0);
    std::vector<std::string> shown;
    // Collects the text of every label in a visible row view; hidden row views are skipped.
    for (const auto& subview : table->subviews()) {
        if (!dynamic_cast<NSTableRowView*>(subview.get()) || subview->isHidden()) continue;
        for (const auto& cell : subview->subviews())
            if (auto* field = dynamic_cast<NSTextField*>(cell.get())) shown.push_back(field->stringValue());
    }
    EXPECT_EQ(shown, std::vector<std::string>{}) << "no row of before the reload is left in the table";
}

namespace {

// Rows whose cells are buttons, which take the keyboard focus.
class ButtonRows : public Rows {
public:
    using Rows::Rows;
    std::shared_ptr<NSView> viewFor(NSTableView& tableView, NSTableColumn* column, int row) override {
        (void)column;
        auto button = std::dynamic_pointer_cast<NSButton>(tableView.makeView("button", this));
        if (!button) {
            button = std::make_shared<NSButton>();
            button->setIdentifier("button");
        }
        button->setTitle(names[static_cast<std::size_t>(row)]);
        return button;
    }
    bool shouldSelectRow(NSTableView& tableView, int row) override {
        // Records the window's first responder at the moment the delegate is asked, or null when
        // the table has no window.
        focusWhenAsked.push_back(tableView.window() ? tableView.window()->firstResponder() : nullptr);
        return Rows::shouldSelectRow(tableView, row);
    }

    std::vector<NSResponder*> focusWhenAsked;
};

}  // namespace

// A row's view with the keyboard focus never takes it out of the window.
// Partly shown it keeps it; scrolled wholly out of sight it hands it to the
// table, which selects the row when the delegate agrees (asked while the
// view still has the focus, which tells it from a click or a key); gone in
// a reload it hands it to the table too.
TEST_F(TableViewTest, TheFocusOfARowsViewGoesToTheTableWhenTheViewGoesOutOfSight) {
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) names.push_back("Row " + std::to_string(i));
    makeTable(names);
    auto buttons = std::make_shared<ButtonRows>(names);
    rows = buttons;
    table->setDataSource(rows);
    table->setDelegate(rows);
    table->reloadData();
    window->layoutIfNeeded();
    auto clip = scroll->contentView();
    // Makes the row's cell the first responder, expecting the cell to exist and accept the focus,
    // and returns it.
    auto focus = [&](int row) {
        NSView* cell = table->view(0, row, false);
        EXPECT_TRUE(cell && window->makeFirstResponder(cell)) << "row " << row;
        return cell;
    };

    // Rows of 19 points, cells 17 high a point below a row's top.
    NSView* third = focus(3);
    // Row 3 spans 57 to 76 and its cell 58 to 75, so with the origin at 74 the cell's last point
    // is still in sight.
    clip->scroll(CGPoint(0, 19 * 4 - 2));
    EXPECT_EQ(window->firstResponder(), third) << "partly shown";
    // At 75 the whole cell is out of sight, so the table takes the focus and asks about row 3,
    // which is then selected.
    clip->scroll(CGPoint(0, 19 * 4 - 1));
    EXPECT_EQ(window->firstResponder(), table.get());
    EXPECT_EQ(table->selectedRow(), 3);
    EXPECT_EQ(rows->changes, std::vector<int>{3});
    EXPECT_EQ(rows->asked, std::vector<int>{3});
    // The delegate was asked while the button still had the focus.
    EXPECT_EQ(buttons->focusWhenAsked, std::vector<NSResponder*>{third});

    // Below the part shown, and a row the delegate refuses: the table takes
    // the focus, the selection stays.
    rows->refused = {12};
    focus(12);
    // Row 12's cell spans 229 to 246, wholly out of sight with the origin at 248; row 12 is
    // refused, so row 3 stays selected.
    clip->scroll(CGPoint(0, 19 * 13 + 1));
    EXPECT_EQ(window->firstResponder(), table.get());
    EXPECT_EQ(table->selectedRow(), 3);

    // The row goes in a reload.
    clip->scroll(CGPoint(0, 19 * 90));
    // Scrolling near the end brings row 99 into sight, so its cell exists to take the focus.
    focus(99);
    // Cutting the list to 95 names removes row 99 in the reload, and with it the focused view, so
    // the focus passes to the table.
    rows->names.resize(95);
    table->reloadData();
    EXPECT_EQ(window->firstResponder(), table.get());
}
