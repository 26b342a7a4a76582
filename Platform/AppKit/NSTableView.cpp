/*
 * Runs a view-based table. The data source gives the row count, the delegate gives row views and
 * cell views, and only rows in the visible area are realized as subviews (every row when heights
 * are automatic). Row geometry lives in rowTops_, a running sum of heights plus vertical spacing
 * with numberOfRows_ + 1 entries, which rowAtPoint and rowsInRect search by bisection. tile sizes
 * the table inside its clip view and calls updateVisibleRows, which realizes, drops and places
 * rows; dropped views go back to reusable_ by identifier for makeView. The selection is an
 * IndexSet plus an anchor row, changed only through changeSelection.
 */
#include "NSTableView.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "AppKitInternal.h"
#include "CGContext.h"
#include "NSEvent.h"
#include "NSMenu.h"
#include "NSScrollView.h"
#include "NSTextField.h"
#include "NSWindow.h"
#include "RunLoop.h"

namespace {

// Case folding makes type select ignore case, so "Apple" typed as "apple" still matches.
icu::UnicodeString folded(std::string_view text) {
    icu::UnicodeString string = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    string.foldCase();
    return string;
}

// The first text field in a view's subtree, depth first.
NSTextField* firstTextField(NSView* view) {
    // The view itself is checked first, then each subview's subtree in order.
    if (!view) return nullptr;
    if (auto* field = dynamic_cast<NSTextField*>(view)) return field;
    for (const auto& subview : view->subviews()) {
        if (NSTextField* found = firstTextField(subview.get())) return found;
    }
    return nullptr;
}

// A table has no cell of its own to speak of.
class TableCell : public NSCell {
public:
    TableCell() = default;
};

}  // namespace

// MARK: NSTableColumn

NSTableColumn::NSTableColumn(std::string identifier) : identifier_(std::move(identifier)) {}

void NSTableColumn::setWidth(CGFloat width) {
    if (!std::isfinite(width)) return;
    // The upper bound is raised to minWidth so clamp never gets hi below lo. That can happen:
    // after setMaxWidth(40) and then setMinWidth(50), setWidth(30) yields 50.
    width_ = std::clamp(width, minWidth_, std::max(minWidth_, maxWidth_));
    changed();
}

void NSTableColumn::setMinWidth(CGFloat width) {
    if (!std::isfinite(width)) return;
    // A negative minimum becomes 0, and the current width is raised to it if needed; maxWidth is
    // left as is.
    minWidth_ = std::max(CGFloat(0), width);
    width_ = std::max(width_, minWidth_);
    changed();
}

void NSTableColumn::setMaxWidth(CGFloat width) {
    if (!std::isfinite(width)) return;
    // The maximum never drops below the current minimum, and the width is lowered to it if needed.
    maxWidth_ = std::max(minWidth_, width);
    width_ = std::min(width_, maxWidth_);
    changed();
}

void NSTableColumn::setHidden(bool hidden) {
    // Retiles even when the value is unchanged.
    hidden_ = hidden;
    changed();
}

void NSTableColumn::changed() {
    // A column outside any table just stores the change.
    if (tableView_) tableView_->tile();
}

// MARK: Creation

NSTableView::NSTableView() : NSTableView(CGRect()) {}

NSTableView::NSTableView(CGRect frame) : NSControl(frame, std::make_unique<TableCell>()) {}

NSTableView::~NSTableView() {
    // Columns are shared and may outlive the table; clearing their back pointers stops later
    // changes from calling tile on a dead table.
    for (const auto& column : columns_) column->tableView_ = nullptr;
}

// MARK: Columns

void NSTableView::addTableColumn(const std::shared_ptr<NSTableColumn>& column) {
    if (!column) return;
    // A column held by another table is taken from it first. One already here passes this test,
    // and the find below then makes the call a no-op.
    if (column->tableView_ && column->tableView_ != this) column->tableView_->removeTableColumn(column.get());
    if (std::find(columns_.begin(), columns_.end(), column) != columns_.end()) return;
    columns_.push_back(column);
    column->tableView_ = this;
    // Each realized row keeps one cell slot per column, so all rows are dropped and rebuilt with
    // the new column count.
    unrealizeAll();
    tile();
}

void NSTableView::removeTableColumn(const NSTableColumn* column) {
    auto it = std::find_if(columns_.begin(), columns_.end(), [&](const auto& entry) { return entry.get() == column; });
    if (it == columns_.end()) return;
    (*it)->tableView_ = nullptr;
    columns_.erase(it);
    // Dropping every row keeps cell slots aligned with the shifted column indices.
    unrealizeAll();
    tile();
}

int NSTableView::column(const std::string& withIdentifier) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        // The first match wins; -1 when no column has the identifier.
        if (columns_[i]->identifier() == withIdentifier) return static_cast<int>(i);
    }
    return -1;
}

NSTableColumn* NSTableView::tableColumn(const std::string& withIdentifier) const {
    const int index = column(withIdentifier);
    return index < 0 ? nullptr : columns_[static_cast<std::size_t>(index)].get();
}

// MARK: Appearance

void NSTableView::setRowHeight(CGFloat height) {
    // Zero, negative and non-finite heights are logged and ignored.
    if (!std::isfinite(height) || height <= 0) {
        appkit::log("NSTableView setRowHeight with a height that is not positive ignored");
        return;
    }
    rowHeight_ = height;
    // Geometry is recomputed here because tile only does so when the row count changed.
    computeRowGeometry();
    tile();
}

void NSTableView::setUsesAutomaticRowHeights(bool uses) {
    usesAutomaticRowHeights_ = uses;
    // Cached measurements are dropped, so every row is measured again at the next update.
    measuredHeights_.clear();
    computeRowGeometry();
    tile();
}

void NSTableView::setIntercellSpacing(CGSize spacing) {
    if (!appkit::isFinite(spacing)) return;
    // Negative spacing components become 0.
    intercellSpacing_ = CGSize(std::max(CGFloat(0), spacing.width), std::max(CGFloat(0), spacing.height));
    computeRowGeometry();
    tile();
}

void NSTableView::setStyle(Style style) {
    style_ = style;
    setNeedsDisplay(true);
}

void NSTableView::setSelectionHighlightStyle(SelectionHighlightStyle style) {
    selectionHighlightStyle_ = style;
    // Pushes the new style to every realized row view.
    updateRowStates();
}

void NSTableView::setBackgroundColor(const NSColor& color) {
    backgroundColor_ = color;
    setNeedsDisplay(true);
}

void NSTableView::setColumnAutoresizingStyle(ColumnAutoresizingStyle style) {
    columnAutoresizingStyle_ = style;
    // The style only affects how wide the last visible column's span is.
    tile();
}

// MARK: Data

void NSTableView::reloadData() {
    // Holds the table alive while the data source and delegate run.
    auto keep = sharedView();
    // The rows shown keep their views for the delegate to fill again, so a
    // row whose content is the same draws nothing again.
    giveBackStale();
    // The current rows become stale_, keyed by row, so makeView can hand each row its former views
    // while it is realized again.
    stale_ = std::move(realized_);
    realized_.clear();
    measuredHeights_.clear();
    auto source = dataSource();
    // A missing data source or a negative count gives 0 rows.
    numberOfRows_ = source ? std::max(0, source->numberOfRows(*this)) : 0;
    IndexSet kept;
    // Rows past the new count leave the selection. The anchor stays if it is still selected,
    // otherwise the last remaining row takes over: {2, 8} with anchor 8 and 5 rows becomes {2}
    // with anchor 2.
    for (int row : selectedRows_) {
        if (row < numberOfRows_) kept.insert(row);
    }
    if (kept != selectedRows_) {
        changeSelection(kept, kept.contains(anchorRow_) ? anchorRow_ : kept.last().value_or(-1));
    }
    computeRowGeometry();
    tile();
    // Stale views that no realized row claimed go back to the reuse pool now.
    giveBackStale();
}

void NSTableView::giveBackStale() {
    // stale_ is emptied before anything is given back, so makeView cannot hand out these views
    // meanwhile.
    auto stale = std::exchange(stale_, {});
    for (auto& [row, realized] : stale) {
        for (const auto& cell : realized.cells) giveBack(cell);
        if (!realized.rowView) continue;
        // Slots that makeView already took are null, and giveBack skips them; the row view is
        // deselected so that a reuse starts unselected.
        realized.rowView->setSelected(false);
        giveBack(realized.rowView);
    }
}

void NSTableView::noteNumberOfRowsChanged() {
    auto source = dataSource();
    const int count = source ? std::max(0, source->numberOfRows(*this)) : 0;
    if (count < numberOfRows_) {
        // Only shrinking drops rows here; new rows get realized by tile. The iterator is advanced
        // before unrealize erases its entry.
        for (auto it = realized_.lower_bound(count); it != realized_.end();) {
            const int row = it->first;
            ++it;
            unrealize(row);
        }
    }
    numberOfRows_ = count;
    computeRowGeometry();
    tile();
}

void NSTableView::noteHeightOfRowsWithIndexesChanged(const IndexSet& indexes) {
    // Only heights measured automatically are cached per row; delegate heights are asked again for
    // every row by computeRowGeometry.
    for (int row : indexes) measuredHeights_.erase(row);
    computeRowGeometry();
    tile();
}

// Search order: a view the row being realized had before the reload with this identifier (row view
// first, then cells), then the reuse pool. If neither has one, the result is null and the delegate
// makes a view.
std::shared_ptr<NSView> NSTableView::makeView(const std::string& withIdentifier, const void* owner) {
    (void)owner;
    // The view this row had before the reload, when it is of that kind.
    if (auto before = stale_.find(realizingRow_); before != stale_.end()) {
        auto& realized = before->second;
        if (realized.rowView && realized.rowView->identifier() == withIdentifier) {
            // exchange leaves a null slot, so giveBackStale will not take this view back as well.
            return std::exchange(realized.rowView, nullptr);
        }
        for (auto& cell : realized.cells) {
            if (cell && cell->identifier() == withIdentifier) return std::exchange(cell, nullptr);
        }
    }
    auto it = reusable_.find(withIdentifier);
    if (it == reusable_.end()) return nullptr;
    // The view leaves the pool, so each pooled view is handed out once.
    auto view = it->second;
    reusable_.erase(it);
    return view;
}

NSView* NSTableView::view(int atColumn, int row, bool makeIfNecessary) {
    if (row < 0 || row >= numberOfRows_) return nullptr;
    auto it = realized_.find(row);
    if (it == realized_.end()) {
        if (!makeIfNecessary) return nullptr;
        realize(row);
        it = realized_.find(row);
        // realize may refuse the row, for instance when the delegate reloaded the table meanwhile.
        if (it == realized_.end()) return nullptr;
    }
    const auto& cells = it->second.cells;
    // A group row has a single full-width cell, returned for any column index.
    if (it->second.group) return cells.empty() ? nullptr : cells.front().get();
    if (atColumn < 0 || atColumn >= static_cast<int>(cells.size())) return nullptr;
    return cells[static_cast<std::size_t>(atColumn)].get();
}

NSTableRowView* NSTableView::rowView(int atRow, bool makeIfNecessary) {
    if (atRow < 0 || atRow >= numberOfRows_) return nullptr;
    auto it = realized_.find(atRow);
    if (it == realized_.end()) {
        if (!makeIfNecessary) return nullptr;
        realize(atRow);
        it = realized_.find(atRow);
        if (it == realized_.end()) return nullptr;
    }
    return it->second.rowView.get();
}

// Walks up from the view to its ancestor directly inside the table, which must be a realized row
// view. A view inside some other subview of the table yields -1.
int NSTableView::row(const NSView* forView) const {
    for (const NSView* view = forView; view; view = view->superview()) {
        if (view->superview() != this) continue;
        for (const auto& [row, realized] : realized_) {
            if (realized.rowView.get() == view) return row;
        }
        return -1;
    }
    return -1;
}

// MARK: Geometry

std::vector<int> NSTableView::visibleColumns() const {
    std::vector<int> result;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (!columns_[i]->isHidden()) result.push_back(static_cast<int>(i));
    }
    return result;
}

CGFloat NSTableView::columnsWidth() const {
    CGFloat width = 0;
    // Hidden columns and intercell spacing are not counted.
    for (int index : visibleColumns()) width += columns_[static_cast<std::size_t>(index)]->width();
    return width;
}

std::vector<std::pair<CGFloat, CGFloat>> NSTableView::columnSpans() const {
    // Hidden columns keep {0, 0}. The last visible column stretches to the table's width unless
    // autoresizing is off: widths 100 and 80 in a 300-point table give {0, 100} and {100, 200}.
    std::vector<std::pair<CGFloat, CGFloat>> spans(columns_.size(), {0, 0});
    const auto visible = visibleColumns();
    CGFloat x = 0;
    for (std::size_t i = 0; i < visible.size(); ++i) {
        CGFloat width = columns_[static_cast<std::size_t>(visible[i])]->width();
        const bool last = i + 1 == visible.size();
        if (last && columnAutoresizingStyle_ != ColumnAutoresizingStyle::noColumnAutoresizing) {
            width = std::max(width, bounds().width() - x);
        }
        spans[static_cast<std::size_t>(visible[i])] = {x, width};
        x += width;
    }
    return spans;
}

CGFloat NSTableView::heightOfRowNow(int row) {
    // With automatic heights the delegate is never asked; an unmeasured row uses rowHeight_ until
    // measured.
    if (usesAutomaticRowHeights_) {
        auto it = measuredHeights_.find(row);
        return it != measuredHeights_.end() ? it->second : rowHeight_;
    }
    if (auto d = delegate()) {
        // A missing, non-finite or non-positive delegate height falls back to rowHeight_.
        if (auto height = d->heightOfRow(*this, row); height && std::isfinite(*height) && *height > 0) return *height;
    }
    return rowHeight_;
}

void NSTableView::computeRowGeometry() {
    // rowTops_[0] is 0, and each row adds its height plus the vertical spacing: three rows of 20
    // with spacing 2 give 0, 22, 44, 66.
    rowTops_.assign(static_cast<std::size_t>(numberOfRows_) + 1, 0);
    for (int row = 0; row < numberOfRows_; ++row) {
        const auto i = static_cast<std::size_t>(row);
        rowTops_[i + 1] = rowTops_[i] + heightOfRowNow(row) + intercellSpacing_.height;
    }
}

CGRect NSTableView::rectOfRow(int row) const {
    // Also guards against rowTops_ not yet matching the row count.
    if (row < 0 || row >= numberOfRows_ || rowTops_.size() <= static_cast<std::size_t>(row) + 1) return CGRect();
    const auto i = static_cast<std::size_t>(row);
    // The row spans the table's full width, whatever the columns cover.
    return CGRect(0, rowTops_[i], bounds().width(), rowTops_[i + 1] - rowTops_[i]);
}

CGRect NSTableView::rectOfColumn(int column) const {
    // Out-of-range and hidden columns give an empty rect.
    if (column < 0 || column >= numberOfColumns() || columns_[static_cast<std::size_t>(column)]->isHidden()) {
        return CGRect();
    }
    const auto span = columnSpans()[static_cast<std::size_t>(column)];
    return CGRect(span.first, 0, span.second, bounds().height());
}

CGFloat NSTableView::edgeInset() const {
    // The inset and source-list styles keep the rows' content off the
    // table's edges, inside their rounded selection.
    return style_ == Style::inset || style_ == Style::sourceList ? 10 : 0;
}

CGRect NSTableView::frameOfCell(int atColumn, int row) const {
    const CGRect rowRect = rectOfRow(row);
    const CGRect columnRect = rectOfColumn(atColumn);
    if (rowRect.isEmpty() || columnRect.isEmpty()) return CGRect();
    const CGSize spacing = intercellSpacing_;
    CGFloat minX = columnRect.minX() + spacing.width / 2;
    CGFloat maxX = columnRect.maxX() - spacing.width / 2;
    // The style inset applies only at the table's outer edges. With spacing 3, an inset style and
    // a first column 0 to 100 in a 300-point table, the cell spans x 11.5 to 98.5; a 22-point row
    // with height spacing 2 gets a 20-point cell starting 1 point down.
    if (columnRect.minX() <= 0) minX += edgeInset();
    if (columnRect.maxX() >= bounds().width()) maxX -= edgeInset();
    return CGRect(minX, rowRect.minY() + spacing.height / 2, std::max(CGFloat(0), maxX - minX),
                  std::max(CGFloat(0), rowRect.height() - spacing.height));
}

int NSTableView::rowAtPoint(CGPoint point) const {
    if (numberOfRows_ == 0 || point.x < 0 || point.x >= bounds().width() || point.y < 0) return -1;
    // upper_bound finds the first top greater than y. With tops 0, 22, 44, 66: y = 22 gives row 1,
    // and y = 66 lands on end, giving -1.
    auto it = std::upper_bound(rowTops_.begin(), rowTops_.end(), point.y);
    if (it == rowTops_.begin() || it == rowTops_.end()) return -1;
    return static_cast<int>(it - rowTops_.begin()) - 1;
}

int NSTableView::columnAtPoint(CGPoint point) const {
    const auto spans = columnSpans();
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (columns_[i]->isHidden()) continue;
        // Spans are half-open, so a point on a boundary belongs to the column on its right.
        if (point.x >= spans[i].first && point.x < spans[i].first + spans[i].second) return static_cast<int>(i);
    }
    return -1;
}

NSRange NSTableView::rowsInRect(CGRect rect) const {
    // An empty, null or zero-height rect gives an empty range at 0.
    if (numberOfRows_ == 0 || rect.isNull() || rect.height() <= 0) return NSRange{0, 0};
    auto first = std::upper_bound(rowTops_.begin(), rowTops_.end(), rect.minY());
    auto last = std::lower_bound(rowTops_.begin(), rowTops_.end(), rect.maxY());
    // With tops 0, 22, 44, 66, a rect from y 10 to 44 gives rows 0 and 1; row 2, which starts
    // exactly at 44, is left out.
    const int from = std::max(0, static_cast<int>(first - rowTops_.begin()) - 1);
    const int to = std::min(numberOfRows_, static_cast<int>(last - rowTops_.begin()));
    if (to <= from) return NSRange{static_cast<std::size_t>(from), 0};
    return NSRange{static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)};
}

void NSTableView::scrollRowToVisible(int row) {
    const CGRect rect = rectOfRow(row);
    if (rect.isEmpty()) return;
    auto* clip = dynamic_cast<NSClipView*>(superview());
    // Scrolls only when the table is the document view of a clip view.
    if (!clip || clip->documentView().get() != this) return;
    const CGRect visible = clip->bounds();
    CGFloat y = visible.minY();
    // Moves the least distance: a row above the visible area is aligned to its top, one below is
    // aligned to its bottom, and a fully shown row causes no scroll.
    if (rect.minY() < visible.minY()) {
        y = rect.minY();
    } else if (rect.maxY() > visible.maxY()) {
        y = rect.maxY() - visible.height();
    }
    if (y != visible.minY()) clip->scroll(CGPoint(visible.minX(), y));
}

CGRect NSTableView::visibleRowArea() const {
    auto* clip = dynamic_cast<NSClipView*>(superview());
    // Outside a clip view, the whole table counts as visible.
    if (clip && clip->documentView().get() == this) return clip->documentVisibleRect();
    return bounds();
}

void NSTableView::tile() {
    auto keep = sharedView();
    // Recomputed only when the row count changed; code that changes heights recomputes first
    // itself.
    if (rowTops_.size() != static_cast<std::size_t>(numberOfRows_) + 1) computeRowGeometry();
    auto* clip = dynamic_cast<NSClipView*>(superview());
    if (clip && clip->documentView().get() == this) {
        const CGSize clipSize = clip->bounds().size;
        // The table at least fills the clip view, so its background and clicks cover the empty
        // space below the last row.
        const CGSize size(std::max(columnsWidth(), clipSize.width), std::max(rowTops_.back(), clipSize.height));
        if (size != frame().size) setFrameSize(size);
    } else {
        // Outside a clip view, the size comes from intrinsicContentSize instead.
        invalidateIntrinsicContentSize();
    }
    updateVisibleRows();
}

CGSize NSTableView::intrinsicContentSize() const {
    const CGFloat height = rowTops_.empty() ? 0 : rowTops_.back();
    // Only the height is intrinsic: the total of all rows, or 0 before any geometry exists.
    return CGSize(noIntrinsicMetric, height);
}

void NSTableView::layout() {
    tile();
}

// MARK: Rows

void NSTableView::updateVisibleRows() {
    // A nested call, for instance from the clip view's bounds observer while rows are realized or
    // resized, returns at once.
    if (updatingRows_) return;
    auto keep = sharedView();
    // Before any view goes: the selection it makes may make and place rows.
    keepFocusInSight();
    updatingRows_ = true;
    if (usesAutomaticRowHeights_) measureAutomaticHeights();
    // With automatic heights every row is wanted, so all rows are realized; otherwise only the
    // rows meeting the visible area are.
    std::vector<bool> wanted(static_cast<std::size_t>(numberOfRows_), usesAutomaticRowHeights_);
    if (!usesAutomaticRowHeights_) {
        const NSRange rows = rowsInRect(visibleRowArea());
        for (std::size_t row = rows.location; row < rows.max(); ++row) wanted[row] = true;
    }
    for (auto it = realized_.begin(); it != realized_.end();) {
        const int row = it->first;
        ++it;
        // The iterator moves on before unrealize erases the entry.
        if (row >= numberOfRows_ || !wanted[static_cast<std::size_t>(row)]) unrealize(row);
    }
    for (int row = 0; row < numberOfRows_; ++row) {
        if (wanted[static_cast<std::size_t>(row)] && !realized_.count(row)) realize(row);
    }
    // Every realized row is placed again, since heights, spacing or selection may have changed.
    for (auto& [row, realized] : realized_) placeRow(row, realized);
    updatingRows_ = false;
}

// Each unmeasured row is realized and measured by its cells' fittingSize: cells of 30 and 44 give
// 44, while no cells or a zero fit give rowHeight_. Measurements stay until reloadData, a
// height-change note or setUsesAutomaticRowHeights clears them.
void NSTableView::measureAutomaticHeights() {
    bool changed = false;
    for (int row = 0; row < numberOfRows_; ++row) {
        if (measuredHeights_.count(row)) continue;
        if (!realized_.count(row)) realize(row);
        auto it = realized_.find(row);
        CGFloat height = 0;
        if (it != realized_.end()) {
            for (const auto& cell : it->second.cells) {
                if (cell) height = std::max(height, cell->fittingSize().height);
            }
        }
        measuredHeights_[row] = height > 0 ? height : rowHeight_;
        changed = true;
    }
    // The same resize as in tile, without calling updateVisibleRows, which is already running.
    if (changed) {
        computeRowGeometry();
        auto* clip = dynamic_cast<NSClipView*>(superview());
        if (clip && clip->documentView().get() == this) {
            const CGSize clipSize = clip->bounds().size;
            const CGSize size(std::max(columnsWidth(), clipSize.width), std::max(rowTops_.back(), clipSize.height));
            if (size != frame().size) setFrameSize(size);
        } else {
            invalidateIntrinsicContentSize();
        }
    }
}

void NSTableView::realize(int row) {
    // Out-of-range and already-realized rows are ignored.
    if (row < 0 || row >= numberOfRows_ || realized_.count(row)) return;
    auto keep = sharedView();
    auto d = delegate();
    RealizedRow realized;
    // realizingRow_ tells makeView which row's stale views to offer; the previous value comes back
    // afterward for nested realizes.
    const int outer = std::exchange(realizingRow_, row);
    if (d) realized.rowView = d->rowViewForRow(*this, row);
    if (!realized.rowView) realized.rowView = std::make_shared<NSTableRowView>();
    realized.group = d && d->isGroupRow(*this, row);
    if (d && realized.group) {
        // A group row asks for one cell with a null column.
        realized.cells.push_back(d->viewFor(*this, nullptr, row));
    } else {
        for (const auto& column : columns_) {
            // Hidden columns keep a null slot, so slot index equals column index.
            realized.cells.push_back(d && !column->isHidden() ? d->viewFor(*this, column.get(), row) : nullptr);
        }
    }
    realizingRow_ = outer;
    // The delegate may have reloaded the table meanwhile.
    if (row >= numberOfRows_ || realized_.count(row)) {
        // Views this row took back from before a reload would stay drawn.
        for (const auto& cell : realized.cells) giveBack(cell);
        if (realized.rowView->superview() == this) giveBack(realized.rowView);
        return;
    }
    auto& rowView = realized.rowView;
    // A row view the delegate took from somewhere else is moved into this table.
    if (rowView->superview() && rowView->superview() != this) rowView->removeFromSuperview();
    rowView->setGroupRowStyle(realized.group);
    if (rowView->superview() != this) addSubview(rowView);
    for (const auto& cell : realized.cells) {
        if (!cell) continue;
        if (cell->superview() != rowView.get()) rowView->addSubview(cell);
    }
    // A reference into the map stays valid, since map nodes never move.
    auto& stored = realized_[row] = std::move(realized);
    placeRow(row, stored);
}

void NSTableView::placeRow(int row, RealizedRow& realized) {
    const CGRect rowRect = rectOfRow(row);
    // The row view is framed in table coordinates; its cells, below, in row coordinates.
    realized.rowView->setFrame(rowRect);
    realized.rowView->setSelectionHighlightStyle(selectionHighlightStyle_);
    realized.rowView->setSelected(selectedRows_.contains(row));
    realized.rowView->setEmphasized(isEmphasizedNow());
    applyBackgroundStyle(realized);
    const CGSize spacing = intercellSpacing_;
    if (realized.group) {
        if (!realized.cells.empty() && realized.cells.front()) {
            // The group cell spans the row minus half the spacing and the style inset at each
            // side: spacing 4 and inset 10 in a 300-point row give a cell at x 12, 276 points
            // wide.
            const CGFloat inset = spacing.width / 2 + edgeInset();
            realized.cells.front()->setFrame(CGRect(inset, spacing.height / 2,
                                                    std::max(CGFloat(0), rowRect.width() - 2 * inset),
                                                    std::max(CGFloat(0), rowRect.height() - spacing.height)));
        }
        return;
    }
    for (std::size_t column = 0; column < realized.cells.size(); ++column) {
        const auto& cell = realized.cells[column];
        if (!cell) continue;
        const CGRect cellRect = frameOfCell(static_cast<int>(column), row);
        // The cell's frame is shifted up by the row's top, making it relative to the row view.
        cell->setFrame(CGRect(cellRect.minX(), cellRect.minY() - rowRect.minY(), cellRect.width(), cellRect.height()));
    }
}

void NSTableView::keepFocusInSight() {
    NSWindow* w = window();
    auto* focused = w ? dynamic_cast<NSView*>(w->firstResponder()) : nullptr;
    // Only focus held inside a row counts; the table itself having the focus does nothing here.
    const int focusedRow = focused && focused != this ? row(focused) : -1;
    if (focusedRow < 0) return;
    const CGRect shown = visibleRowArea();
    const CGRect at = focused->convertTo(focused->bounds(), this);
    // A view partly shown keeps it: its focus ring shows.
    if (at.maxX() > shown.minX() && at.minX() < shown.maxX() && at.maxY() > shown.minY() && at.minY() < shown.maxY()) {
        return;
    }
    // Asked while the row's view has the focus: the delegate can tell this
    // from a click or a key, which come to the table with the focus.
    const bool select = shouldSelect(focusedRow);
    // w is non-null here, since the focused view came from it. If the window refuses to move the
    // focus, the selection is left alone.
    if (!w->makeFirstResponder(this)) return;
    if (select) changeSelection(IndexSet(focusedRow), focusedRow);
}

void NSTableView::giveBack(const std::shared_ptr<NSView>& view) {
    if (!view) return;
    // Not to the window: Tab would start over at its first control.
    if (NSWindow* w = window()) {
        auto* focused = dynamic_cast<NSView*>(w->firstResponder());
        if (focused && focused->isDescendantOf(view.get())) w->makeFirstResponder(this);
    }
    if (view->superview()) view->removeFromSuperview();
    // Only views with an identifier enter the pool; the others are just removed.
    if (!view->identifier().empty()) reusable_.emplace(view->identifier(), view);
}

void NSTableView::unrealize(int row) {
    auto it = realized_.find(row);
    if (it == realized_.end()) return;
    RealizedRow realized = std::move(it->second);
    realized_.erase(it);
    for (const auto& cell : realized.cells) giveBack(cell);
    // Deselecting before restyling gives the cells the normal background style, so a reuse starts
    // clean.
    realized.rowView->setSelected(false);
    applyBackgroundStyle(realized);
    giveBack(realized.rowView);
}

// One row at a time, because unrealize erases the entry it is given.
void NSTableView::unrealizeAll() {
    while (!realized_.empty()) unrealize(realized_.begin()->first);
}

void NSTableView::updateRowStates() {
    // Emphasis is computed once for all rows.
    const bool emphasized = isEmphasizedNow();
    for (auto& [row, realized] : realized_) {
        realized.rowView->setSelectionHighlightStyle(selectionHighlightStyle_);
        realized.rowView->setSelected(selectedRows_.contains(row));
        realized.rowView->setEmphasized(emphasized);
        applyBackgroundStyle(realized);
    }
}

namespace {

void setBackgroundStyle(NSView& view, NSBackgroundStyle style) {
    // Every control in the subtree is reached, including controls nested inside other controls.
    if (auto* control = dynamic_cast<NSControl*>(&view)) control->cell()->setBackgroundStyle(style);
    for (const auto& subview : view.subviews()) setBackgroundStyle(*subview, style);
}

}  // namespace

void NSTableView::applyBackgroundStyle(RealizedRow& realized) {
    // Selected rows show the emphasized style only while the table holds focus in the key window
    // and the highlight style isn't none.
    const bool emphasized = realized.rowView->isSelected() && realized.rowView->isEmphasized() &&
                            selectionHighlightStyle_ != SelectionHighlightStyle::none;
    const NSBackgroundStyle style = emphasized ? NSBackgroundStyle::emphasized : NSBackgroundStyle::normal;
    for (const auto& cell : realized.cells) {
        if (cell) setBackgroundStyle(*cell, style);
    }
}

bool NSTableView::isEmphasizedNow() const {
    NSWindow* w = window();
    // Only the table itself counts; a focused text field inside a row leaves the rows
    // unemphasized.
    return w && w->isKeyWindow() && w->firstResponder() == this;
}

// MARK: Selection

int NSTableView::selectedRow() const {
    // The anchor if it is still selected, otherwise the last selected row: {1, 4, 7} with anchor 4
    // gives 4, and with anchor -1 gives 7.
    if (selectedRows_.contains(anchorRow_)) return anchorRow_;
    return selectedRows_.last().value_or(-1);
}

void NSTableView::changeSelection(IndexSet indexes, int anchor) {
    // The same set only moves the anchor, and the delegate is not told.
    if (indexes == selectedRows_) {
        if (indexes.contains(anchor)) anchorRow_ = anchor;
        return;
    }
    auto keep = sharedView();
    selectedRows_ = std::move(indexes);
    anchorRow_ = selectedRows_.contains(anchor) ? anchor : selectedRows_.last().value_or(-1);
    updateRowStates();
    setNeedsDisplay(true);
    // The delegate hears only after the rows have been restyled.
    if (auto d = delegate()) d->tableViewSelectionDidChange(*this);
}

void NSTableView::selectRowIndexes(const IndexSet& indexes, bool byExtendingSelection) {
    IndexSet valid;
    int anchor = -1;
    for (int row : indexes) {
        // Rows at or past the count are skipped, and the anchor is the last valid row the loop
        // reaches.
        if (row >= numberOfRows_) continue;
        valid.insert(row);
        anchor = row;
    }
    // With single selection, only the anchor row is kept. Extending with nothing valid changes
    // nothing; replacing with nothing valid clears the selection.
    if (!allowsMultipleSelection_) {
        if (valid.isEmpty() && byExtendingSelection) return;
        changeSelection(valid.isEmpty() ? IndexSet() : IndexSet(anchor), anchor);
        return;
    }
    changeSelection(byExtendingSelection ? selectedRows_.unionWith(valid) : valid, anchor);
}

void NSTableView::deselectRow(int row) {
    if (!selectedRows_.contains(row)) return;
    IndexSet rows = selectedRows_;
    rows.remove(row);
    // The anchor survives if still selected; otherwise changeSelection falls back to the last row.
    changeSelection(rows, anchorRow_);
}

void NSTableView::deselectAll(NSResponder* sender) {
    (void)sender;
    changeSelection(IndexSet(), -1);
}

void NSTableView::selectAll(NSResponder* sender) {
    (void)sender;
    if (!allowsMultipleSelection_) return;
    // No shouldSelect checks here, unlike for clicks and keys.
    changeSelection(IndexSet::integersIn(0, numberOfRows_), anchorRow_);
}

bool NSTableView::shouldSelect(int row) {
    if (row < 0 || row >= numberOfRows_) return false;
    auto d = delegate();
    // Without a delegate, every row in range is selectable.
    return !d || d->shouldSelectRow(*this, row);
}

void NSTableView::selectByUser(int row, NSEvent::ModifierFlags flags) {
    using Flags = NSEvent::ModifierFlags;
    if (row < 0) {
        // A click below the rows clears the selection only when empty selection is allowed and
        // neither command nor shift is held.
        if (allowsEmptySelection_ && !flags.contains(Flags::command) && !flags.contains(Flags::shift)) {
            changeSelection(IndexSet(), -1);
        }
        return;
    }
    if (allowsMultipleSelection_ && flags.contains(Flags::command)) {
        if (selectedRows_.contains(row)) {
            // The last selected row cannot be command-deselected unless empty selection is
            // allowed.
            if (selectedRows_.count() > 1 || allowsEmptySelection_) deselectRow(row);
            return;
        }
        if (!shouldSelect(row)) return;
        IndexSet rows = selectedRows_;
        rows.insert(row);
        changeSelection(rows, row);
        return;
    }
    if (!shouldSelect(row)) return;
    if (allowsMultipleSelection_ && flags.contains(Flags::shift) && anchorRow_ >= 0) {
        IndexSet rows;
        // Shift selects from the anchor to the clicked row, keeping the rows the delegate accepts:
        // anchor 2 and a shift-click on 5 give 2 to 5 minus refused rows, and the anchor stays 2.
        for (int r = std::min(anchorRow_, row); r <= std::max(anchorRow_, row); ++r) {
            if (r == row || shouldSelect(r)) rows.insert(r);
        }
        changeSelection(rows, anchorRow_);
        return;
    }
    changeSelection(IndexSet(row), row);
}

void NSTableView::moveSelection(bool down) {
    if (numberOfRows_ == 0) return;
    const int current = selectedRow();
    // With nothing selected, down starts at row 0 and up at the last row; rows the delegate
    // refuses are skipped, and reaching the end changes nothing.
    int row = current < 0 ? (down ? 0 : numberOfRows_ - 1) : current + (down ? 1 : -1);
    for (; row >= 0 && row < numberOfRows_; row += down ? 1 : -1) {
        if (!shouldSelect(row)) continue;
        changeSelection(IndexSet(row), row);
        scrollRowToVisible(row);
        return;
    }
}

std::optional<std::string> NSTableView::typeSelectString(int row) {
    auto d = delegate();
    const auto visible = visibleColumns();
    NSTableColumn* column = visible.empty() ? nullptr : columns_[static_cast<std::size_t>(visible.front())].get();
    if (d) {
        // The delegate's string for the first visible column wins; failing that, the text of the
        // row's first text field is used.
        if (auto text = d->typeSelectStringFor(*this, column, row)) return text;
    }
    // makeIfNecessary is false, so a row out of sight is not realized here.
    NSView* cell = view(visible.empty() ? 0 : visible.front(), row, false);
    if (!cell && d) {
        // A row out of sight: its cell view is asked for its text and given back.
        const bool group = d->isGroupRow(*this, row);
        auto made = d->viewFor(*this, group ? nullptr : column, row);
        NSTextField* field = firstTextField(made.get());
        std::optional<std::string> text;
        if (field) text = field->stringValue();
        // The temporary view goes to the reuse pool rather than into a row.
        giveBack(made);
        return text;
    }
    if (NSTextField* field = firstTextField(cell)) return field->stringValue();
    return std::nullopt;
}

void NSTableView::typeSelect(std::string_view text) {
    if (numberOfRows_ == 0) return;
    const double now = RunLoop::main().uptimeNow();
    // Keystrokes within typeSelectInterval of the previous one extend the search text; a longer
    // pause starts over.
    const bool continuing = now - lastTypeSelect_ <= typeSelectInterval;
    lastTypeSelect_ = now;
    typeSelectText_ = continuing ? typeSelectText_ + std::string(text) : std::string(text);
    const icu::UnicodeString wanted = folded(typeSelectText_);
    // A new search starts after the selected row, a longer text at it.
    const int current = selectedRow();
    // A continued search starts at the selected row, so a row that still matches "ca" after "c"
    // stays selected. A fresh search starts after it, so typing "c" repeatedly cycles through the
    // rows starting with c.
    const int start = current < 0 ? 0 : (continuing ? current : current + 1);
    for (int offset = 0; offset < numberOfRows_; ++offset) {
        // Wraps around, so every row is tried once.
        const int row = (start + offset) % numberOfRows_;
        auto candidate = typeSelectString(row);
        // Matching is a case-folded prefix test.
        if (!candidate || !folded(*candidate).startsWith(wanted)) continue;
        if (!shouldSelect(row)) continue;
        changeSelection(IndexSet(row), row);
        scrollRowToVisible(row);
        return;
    }
}

// MARK: Events

void NSTableView::mouseDown(NSEvent& event) {
    auto keep = sharedView();
    if (!isEnabled()) return;
    // A click takes the keyboard focus for the table when it accepts it.
    if (NSWindow* w = window(); w && w->firstResponder() != this && acceptsFirstResponder()) {
        w->makeFirstResponder(this);
    }
    const CGPoint point = convertFrom(event.locationInWindow(), nullptr);
    // clickedRow_ and clickedColumn_ stay set until mouseUp, for the action to read.
    clickedRow_ = rowAtPoint(point);
    clickedColumn_ = clickedRow_ >= 0 ? columnAtPoint(point) : -1;
    clickCount_ = event.clickCount();
    selectByUser(clickedRow_, event.modifierFlags());
}

void NSTableView::mouseUp(NSEvent& event) {
    (void)event;
    auto keep = sharedView();
    if (!isEnabled()) return;
    // A double click without doubleAction_ sends the plain action instead.
    if (clickCount_ >= 2 && doubleAction_) {
        // A copy is called, so the action may replace doubleAction_ while it runs.
        auto action = doubleAction_;
        action(this);
    } else {
        sendAction();
    }
    clickedRow_ = -1;
    clickedColumn_ = -1;
}

void NSTableView::keyDown(NSEvent& event) {
    auto keep = sharedView();
    // Keys go through key binding: commands arrive at performCommand and typed text at insertText.
    interpretKeyEvents({&event});
}

void NSTableView::insertText(std::string_view text) {
    // With type select off or empty text, the control's own handling applies.
    if (!allowsTypeSelect_ || text.empty()) {
        NSControl::insertText(text);
        return;
    }
    typeSelect(text);
}

bool NSTableView::performCommand(const Selector& selector) {
    if (selector == "moveDown:" || selector == "moveUp:") {
        // Arrow commands are consumed even with no rows.
        moveSelection(selector == "moveDown:");
        return true;
    }
    // Without multiple selection, select-all passes to the control.
    if (selector == "selectAll:" && allowsMultipleSelection_) {
        selectAll(this);
        return true;
    }
    return NSControl::performCommand(selector);
}

bool NSTableView::becomeFirstResponder() {
    // Rows are restyled only once the base class accepts the focus.
    if (!NSControl::becomeFirstResponder()) return false;
    // The window names its new first responder before asking it.
    updateRowStates();
    return true;
}

bool NSTableView::resignFirstResponder() {
    for (auto& [row, realized] : realized_) {
        // The table is still first responder at this point, so isEmphasizedNow would report true;
        // emphasis is cleared directly instead.
        realized.rowView->setEmphasized(false);
        applyBackgroundStyle(realized);
    }
    return NSControl::resignFirstResponder();
}

std::shared_ptr<NSMenu> NSTableView::menuForEvent(NSEvent& event) {
    const CGPoint point = convertFrom(event.locationInWindow(), nullptr);
    // The clicked row and column are set for the menu's targets and cleared again in didCloseMenu.
    clickedRow_ = rowAtPoint(point);
    clickedColumn_ = clickedRow_ >= 0 ? columnAtPoint(point) : -1;
    return menu();
}

void NSTableView::didCloseMenu(NSMenu& menu, NSEvent* event) {
    NSControl::didCloseMenu(menu, event);
    clickedRow_ = -1;
    clickedColumn_ = -1;
}

void NSTableView::draw(CGRect dirtyRect) {
    CGContext* context = appkit::currentContext();
    // Only the background is drawn here; rows and cells draw themselves as subviews.
    if (!context || backgroundColor_.alphaComponent() <= 0) return;
    context->setFillColor(backgroundColor_);
    context->fill(dirtyRect);
}

void NSTableView::drawOverSubviews(CGRect dirtyRect) {
    NSControl::drawOverSubviews(dirtyRect);
    CGContext* context = appkit::currentContext();
    // The focus ring goes around the visible part only while the table has keyboard focus.
    if (!context || !appkit::hasKeyboardFocus(*this)) return;
    appkit::drawFocusRing(*context, visibleRect(), 3);
}

// MARK: The clip view

void NSTableView::viewDidMoveToSuperview() {
    NSControl::viewDidMoveToSuperview();
    // Observation moves to the new clip view, then tile sizes the table for it.
    observeClipView();
    tile();
}

void NSTableView::viewDidMoveToWindow() {
    NSControl::viewDidMoveToWindow();
    // Emphasis depends on the window, so rows are restyled for the new one.
    updateRowStates();
}

void NSTableView::observeClipView() {
    // Old observers go first, so a previous clip view no longer drives this table.
    boundsObserver_.reset();
    frameObserver_.reset();
    auto* clip = dynamic_cast<NSClipView*>(superview());
    if (!clip) return;
    // Both kinds of notification are turned on, so the clip view posts them.
    clip->setPostsBoundsChangedNotifications(true);
    clip->setPostsFrameChangedNotifications(true);
    // The observers hold the table weakly. A table not owned through a shared_ptr gets no
    // observers.
    auto weak = std::weak_ptr<NSView>(sharedView());
    if (weak.expired()) return;
    // Used only for pointer comparison, to pick out this clip view's notifications.
    NSView* clipView = clip;
    auto& center = NotificationCenter::defaultCenter();
    // Scrolling shows other rows at once.
    boundsObserver_ = center.addObserver(NSViewBoundsDidChangeNotification, [weak, clipView](const Notification& n) {
        const auto* object = std::any_cast<NSView*>(&n.object);
        // Notifications from other views are ignored.
        if (!object || *object != clipView) return;
        if (auto table = std::static_pointer_cast<NSTableView>(weak.lock())) {
            // Acts only while the table still sits in this clip view.
            if (table->superview() == clipView) table->updateVisibleRows();
        }
    });
    // A new clip size resizes the table at the next layout.
    frameObserver_ = center.addObserver(NSViewFrameDidChangeNotification, [weak, clipView](const Notification& n) {
        const auto* object = std::any_cast<NSView*>(&n.object);
        if (!object || *object != clipView) return;
        // Only marks layout; layout calls tile, which resizes the table.
        if (auto table = weak.lock(); table && table->superview() == clipView) table->setNeedsLayout(true);
    });
}
