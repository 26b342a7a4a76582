#pragma once

#include "IndexSet.h"
#include "NSAttributedString.h"
#include "NSControl.h"
#include "NSEvent.h"
#include "NSTableColumn.h"
#include "NSTableRowView.h"
#include "NotificationCenter.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSTableView;

// How many rows the table has. Held weakly.
class NSTableViewDataSource {
public:
    virtual ~NSTableViewDataSource() = default;
    virtual int numberOfRows(NSTableView& in) {
        (void)in;
        return 0;
    }
};

// Supplies the table's views and answers its questions. Held weakly.
class NSTableViewDelegate {
public:
    virtual ~NSTableViewDelegate() = default;
    // The cell view of a row in a column (the column is null for a group
    // row, whose one cell spans the row). Reuse views with
    // NSTableView::makeView and give new ones an identifier.
    virtual std::shared_ptr<NSView> viewFor(NSTableView& tableView, NSTableColumn* column, int row) {
        (void)tableView;
        (void)column;
        (void)row;
        return nullptr;
    }
    // Null: a plain NSTableRowView.
    virtual std::shared_ptr<NSTableRowView> rowViewForRow(NSTableView& tableView, int row) {
        (void)tableView;
        (void)row;
        return nullptr;
    }
    // None: the table's rowHeight.
    virtual std::optional<CGFloat> heightOfRow(NSTableView& tableView, int row) {
        (void)tableView;
        (void)row;
        return std::nullopt;
    }
    // Asked before a click, a key or the keyboard focus leaving one of the
    // row's views for the table selects a row; never for selectRowIndexes.
    // For the focus it is asked while the row's view still has it; for a
    // click or a key the table has it.
    virtual bool shouldSelectRow(NSTableView& tableView, int row) {
        (void)tableView;
        (void)row;
        return true;
    }
    // What type select matches typed text against (case-insensitive prefix).
    // None: the text of the first text field in the row's cell view.
    virtual std::optional<std::string> typeSelectStringFor(NSTableView& tableView, NSTableColumn* column, int row) {
        (void)tableView;
        (void)column;
        (void)row;
        return std::nullopt;
    }
    virtual bool isGroupRow(NSTableView& tableView, int row) {
        (void)tableView;
        (void)row;
        return false;
    }
    // After every change of the selection, by the user or the program.
    virtual void tableViewSelectionDidChange(NSTableView& tableView) { (void)tableView; }
};

// A view-based table: rows of cell views that the delegate makes, stacked
// from the top (the table is flipped), with selection by click, arrow keys
// and type select.
//
// Rows are made for the visible part only (the document view's visible
// rectangle in a scroll view, the bounds otherwise) and are made again as
// the clip view scrolls or resizes; views of rows that go out of sight wait
// for makeView(withIdentifier:) under their identifier. With
// usesAutomaticRowHeights every row is made, and measured by its cell
// views' fitting heights.
//
// A click selects the row when the delegate's shouldSelectRow agrees and
// then, on mouse up, sends the action (clickedRow is the row clicked
// while it runs); the second click of a double click sends the double
// action instead. Up and Down move the selection to the next selectable
// row; typed letters select the next row whose type-select text starts
// with them (typing again within a second extends the text).
// selectRowIndexes asks nobody.
//
// The keyboard focus never leaves the window with a row's views: a view
// holding it that scrolls wholly out of sight hands it to the table, which
// selects its row (when the delegate agrees); one whose row goes away
// hands it to the table too. The focus stays shown and Tab goes on from
// the table, not from the window's first control.
//
// Owned through std::shared_ptr (it observes its clip view). Main thread
// only.
class NSTableView : public NSControl {
public:
    enum class Style { automatic = 0, fullWidth = 1, inset = 2, sourceList = 3, plain = 4 };
    using SelectionHighlightStyle = NSTableViewSelectionHighlightStyle;
    enum class ColumnAutoresizingStyle {
        noColumnAutoresizing = 0,
        uniform = 1,
        sequential = 2,
        reverseSequential = 3,
        lastColumnOnly = 4,
        firstColumnOnly = 5,
    };

    static constexpr CGFloat defaultRowHeight = 17;
    // How long typed letters keep adding to one type-select text.
    static constexpr double typeSelectInterval = 1.0;

    NSTableView();
    explicit NSTableView(CGRect frame);
    ~NSTableView() override;

    std::shared_ptr<NSTableViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::weak_ptr<NSTableViewDataSource>& dataSource) { dataSource_ = dataSource; }
    std::shared_ptr<NSTableViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<NSTableViewDelegate>& delegate) { delegate_ = delegate; }

    // MARK: Columns

    const std::vector<std::shared_ptr<NSTableColumn>>& tableColumns() const { return columns_; }
    int numberOfColumns() const { return static_cast<int>(columns_.size()); }
    void addTableColumn(const std::shared_ptr<NSTableColumn>& column);
    void removeTableColumn(const NSTableColumn* column);
    // -1 when none has the identifier.
    int column(const std::string& withIdentifier) const;
    NSTableColumn* tableColumn(const std::string& withIdentifier) const;
    // Kept for callers; the table draws no header.
    const std::shared_ptr<NSView>& headerView() const { return headerView_; }
    void setHeaderView(std::shared_ptr<NSView> headerView) { headerView_ = std::move(headerView); }

    // MARK: Appearance

    CGFloat rowHeight() const { return rowHeight_; }
    void setRowHeight(CGFloat height);
    bool usesAutomaticRowHeights() const { return usesAutomaticRowHeights_; }
    void setUsesAutomaticRowHeights(bool uses);
    // Space between cells: the width between columns, the height between
    // rows (rectOfRow includes it).
    CGSize intercellSpacing() const { return intercellSpacing_; }
    void setIntercellSpacing(CGSize spacing);
    Style style() const { return style_; }
    void setStyle(Style style);
    SelectionHighlightStyle selectionHighlightStyle() const { return selectionHighlightStyle_; }
    void setSelectionHighlightStyle(SelectionHighlightStyle style);
    const NSColor& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const NSColor& color);
    bool floatsGroupRows() const { return floatsGroupRows_; }
    void setFloatsGroupRows(bool floats) { floatsGroupRows_ = floats; }
    ColumnAutoresizingStyle columnAutoresizingStyle() const { return columnAutoresizingStyle_; }
    void setColumnAutoresizingStyle(ColumnAutoresizingStyle style);
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool allows) { allowsMultipleSelection_ = allows; }
    bool allowsEmptySelection() const { return allowsEmptySelection_; }
    void setAllowsEmptySelection(bool allows) { allowsEmptySelection_ = allows; }
    bool allowsTypeSelect() const { return allowsTypeSelect_; }
    void setAllowsTypeSelect(bool allows) { allowsTypeSelect_ = allows; }

    // The second click of a double click sends it (instead of the action).
    const Action& doubleAction() const { return doubleAction_; }
    void setDoubleAction(Action action) { doubleAction_ = std::move(action); }
    template <class T, class Owner, class Sender>
    void setDoubleAction(const std::shared_ptr<T>& target, void (Owner::*method)(Sender*)) {
        static_assert(std::is_base_of_v<Owner, T>, "the method must belong to the target's class");
        std::weak_ptr<T> weakTarget = target;
        doubleAction_ = [weakTarget, method](NSControl* sender) {
            auto strong = weakTarget.lock();
            auto* typedSender = dynamic_cast<Sender*>(sender);
            if (strong && typedSender) ((*strong).*method)(typedSender);
        };
    }

    // MARK: Data

    // Asks the data source for the number of rows, gives every row's views
    // back for reuse and makes the visible rows again. The selection loses
    // rows past the end.
    void reloadData();
    void noteNumberOfRowsChanged();
    void noteHeightOfRowsWithIndexesChanged(const IndexSet& indexes);
    int numberOfRows() const { return numberOfRows_; }
    // A view given back under the identifier, or null: the delegate then
    // makes a new one and sets its identifier.
    std::shared_ptr<NSView> makeView(const std::string& withIdentifier, const void* owner = nullptr);
    // The cell view of a row (for a group row any column gives its one
    // cell); null when the row has not been made and `makeIfNecessary` is
    // false.
    NSView* view(int atColumn, int row, bool makeIfNecessary);
    NSTableRowView* rowView(int atRow, bool makeIfNecessary);
    // The row whose row view holds the view; -1 when none.
    int row(const NSView* forView) const;

    // MARK: Geometry (in the table's flipped coordinates)

    CGRect rectOfRow(int row) const;
    CGRect rectOfColumn(int column) const;
    CGRect frameOfCell(int atColumn, int row) const;
    // -1 outside every row / column.
    int rowAtPoint(CGPoint point) const;
    int columnAtPoint(CGPoint point) const;
    // The rows the rectangle touches.
    NSRange rowsInRect(CGRect rect) const;
    // Scrolls the enclosing clip view as little as needed to show the row.
    void scrollRowToVisible(int row);
    // Sizes the table to its rows and columns (at least the clip view's
    // size in a scroll view) and places the visible rows.
    void tile();

    // MARK: Selection

    // The most recently selected row still selected, else the last
    // selected; -1 without a selection.
    int selectedRow() const;
    const IndexSet& selectedRowIndexes() const { return selectedRows_; }
    int numberOfSelectedRows() const { return static_cast<int>(selectedRows_.count()); }
    bool isRowSelected(int row) const { return selectedRows_.contains(row); }
    // Rows past the end are left out; without multiple selection only the
    // last given row is kept.
    void selectRowIndexes(const IndexSet& indexes, bool byExtendingSelection);
    void deselectRow(int row);
    void deselectAll(NSResponder* sender = nullptr);
    void selectAll(NSResponder* sender = nullptr);
    // The row (and column) of the click or context menu being handled; -1
    // otherwise.
    int clickedRow() const { return clickedRow_; }
    int clickedColumn() const { return clickedColumn_; }

    // MARK: NSView

    void mouseDown(NSEvent& event) override;
    void mouseUp(NSEvent& event) override;
    void keyDown(NSEvent& event) override;
    void insertText(std::string_view text) override;
    bool performCommand(const Selector& selector) override;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    std::shared_ptr<NSMenu> menuForEvent(NSEvent& event) override;
    void didCloseMenu(NSMenu& menu, NSEvent* event) override;
    CGSize intrinsicContentSize() const override;
    void layout() override;
    void draw(CGRect dirtyRect) override;
    // The focus ring around the part shown.
    void drawOverSubviews(CGRect dirtyRect) override;
    void viewDidMoveToSuperview() override;
    void viewDidMoveToWindow() override;

private:
    struct RealizedRow {
        std::shared_ptr<NSTableRowView> rowView;
        // One per column; a group row has its one cell first.
        std::vector<std::shared_ptr<NSView>> cells;
        bool group = false;
    };

    // The views of the rows before a reload that no row took again.
    void giveBackStale();

    std::vector<int> visibleColumns() const;
    CGFloat columnsWidth() const;
    // x and width of each column, the last visible one filling the table.
    std::vector<std::pair<CGFloat, CGFloat>> columnSpans() const;
    void computeRowGeometry();
    CGFloat heightOfRowNow(int row);
    CGRect visibleRowArea() const;
    void updateVisibleRows();
    void realize(int row);
    void unrealize(int row);
    void unrealizeAll();
    void placeRow(int row, RealizedRow& realized);
    // A row's view with the focus that is wholly out of sight: the table
    // takes the focus and selects the row.
    void keepFocusInSight();
    void giveBack(const std::shared_ptr<NSView>& view);
    void measureAutomaticHeights();
    void updateRowStates();
    // Cells of a selected, emphasized row draw their labels in white.
    void applyBackgroundStyle(RealizedRow& realized);
    // Horizontal room between the table's edges and its rows' cells.
    CGFloat edgeInset() const;
    bool isEmphasizedNow() const;
    void changeSelection(IndexSet indexes, int anchor);
    bool shouldSelect(int row);
    void selectByUser(int row, NSEvent::ModifierFlags flags);
    void moveSelection(bool down);
    void typeSelect(std::string_view text);
    std::optional<std::string> typeSelectString(int row);
    void observeClipView();

    std::weak_ptr<NSTableViewDataSource> dataSource_;
    std::weak_ptr<NSTableViewDelegate> delegate_;
    std::vector<std::shared_ptr<NSTableColumn>> columns_;
    std::shared_ptr<NSView> headerView_;

    CGFloat rowHeight_ = defaultRowHeight;
    bool usesAutomaticRowHeights_ = false;
    CGSize intercellSpacing_{3, 2};
    Style style_ = Style::automatic;
    SelectionHighlightStyle selectionHighlightStyle_ = SelectionHighlightStyle::regular;
    NSColor backgroundColor_ = NSColor::controlBackgroundColor();
    bool floatsGroupRows_ = true;
    ColumnAutoresizingStyle columnAutoresizingStyle_ = ColumnAutoresizingStyle::lastColumnOnly;
    bool allowsMultipleSelection_ = false;
    bool allowsEmptySelection_ = true;
    bool allowsTypeSelect_ = true;
    Action doubleAction_;

    int numberOfRows_ = 0;
    // Row i spans rowTops_[i] ..< rowTops_[i + 1] (intercell height included).
    std::vector<CGFloat> rowTops_;
    std::map<int, CGFloat> measuredHeights_;
    std::map<int, RealizedRow> realized_;
    // During a reload: the rows' views before it, and the row being filled.
    std::map<int, RealizedRow> stale_;
    int realizingRow_ = -1;
    std::multimap<std::string, std::shared_ptr<NSView>> reusable_;
    bool updatingRows_ = false;

    IndexSet selectedRows_;
    int anchorRow_ = -1;
    int clickedRow_ = -1;
    int clickedColumn_ = -1;
    int clickCount_ = 0;
    std::string typeSelectText_;
    double lastTypeSelect_ = -1e9;

    NotificationCenter::ObserverToken boundsObserver_;
    NotificationCenter::ObserverToken frameObserver_;
};

using NSTableViewStyle = NSTableView::Style;
