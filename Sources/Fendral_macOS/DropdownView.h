#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "CustomTableView.h"
#include "DispatchQueue.h"
#include "FormItem.h"
#include "NSImageView.h"
#include "NSProgressIndicator.h"
#include "NSScrollView.h"
#include "NSSearchField.h"
#include "NSTableRowView.h"
#include "NSTextField.h"
#include "NSTrackingArea.h"
#include "NSView.h"

// The row of one entry: a check mark, indentation, an optional colour dot,
// the name and an optional image.
class DropdownCellView : public NSView {
public:
    DropdownCellView();
    static std::shared_ptr<DropdownCellView> make();

    const std::shared_ptr<NSTextField>& textField() const { return textField_; }
    const std::shared_ptr<NSImageView>& checkedImage() const { return checkedImage_; }
    bool isSelected() const { return isSelected_; }
    void setSelected(bool isSelected);
    const std::optional<FormItem>& formItem() const { return formItem_; }
    // Rebuilds the text at once.
    void setFormItem(std::optional<FormItem> formItem);

    virtual void setupViews();

private:
    const std::shared_ptr<NSTextField> textField_;
    std::shared_ptr<NSImageView> checkedImage_;
    bool isSelected_ = false;
    std::optional<FormItem> formItem_;
};

// The row of a separator: a horizontal line.
class DropdownSeparatorCell : public NSView {
public:
    static std::shared_ptr<DropdownSeparatorCell> make();
    virtual void setupViews();
};

// Draws the selected row in the accent colour although the menu's window
// is never the key window.
class EmphasizedRowView : public NSTableRowView {
public:
    bool isEmphasized() const override { return true; }
    void setEmphasized(bool) override {}
};

// The list a drop-down opens in its menu: one column of entries with a
// check mark on the element's choice, separators, dimmed disabled entries,
// indentation, colour dots and images. More than 20 entries bring a search
// field that filters on the "SynchronizedAccess" queue. Hovering highlights
// like a menu; a click or Return reports the chosen entry's index in the
// full list through selectionChangedHandler.
//
// Owned through std::shared_ptr (by the menu item that shows it; make it
// with make()). Filter runs hold only the entries and the run's generation,
// never the view; a result reaches the view on the main queue, weakly, and
// is shown only while no newer search text has arrived. Main thread except
// the filtering.
class DropdownView : public NSView,
                     public CustomTableViewKeyDelegate,
                     public NSTableViewDataSource,
                     public NSTableViewDelegate,
                     public NSTextFieldDelegate {
public:
    using SelectionChanged = std::function<void(long index)>;

    static constexpr std::size_t searchThreshold = 20;
    static constexpr double searchDelay = 0.2;
    static constexpr CGFloat maximumWidth = 500;

    static std::shared_ptr<DropdownView> make(std::vector<FormItem> formItems, std::optional<long> selectedIndex,
                                              CGFloat minWidth);
    DropdownView(std::vector<FormItem> formItems, std::optional<long> selectedIndex, CGFloat minWidth);
    ~DropdownView() override;

    const SelectionChanged& selectionChangedHandler() const { return selectionChangedHandler_; }
    void setSelectionChangedHandler(SelectionChanged handler) { selectionChangedHandler_ = std::move(handler); }

    const std::vector<FormItem>& formItems() const { return *formItems_; }
    const std::optional<long>& selectedIndex() const { return selectedIndex_; }
    bool showsSearch() const { return showsSearch_; }
    CGFloat minWidth() const { return minWidth_; }
    const std::shared_ptr<NSSearchField>& searchField() const { return searchField_; }
    const std::shared_ptr<NSProgressIndicator>& loadingSpinner() const { return loadingSpinner_; }
    const std::shared_ptr<NSScrollView>& scrollView() const { return scrollView_; }
    const std::shared_ptr<CustomTableView>& tableView() const { return tableView_; }
    const std::vector<FormItem>& dataList() const { return dataList_; }
    CGFloat topPadding() const { return topPadding_; }
    CGFloat cellHeight() const { return cellHeight_; }

    virtual void updateSize();
    virtual void setupViews();
    // The nearest entry above the given one that is indented less; none for
    // an entry at the top level or not in the list.
    std::optional<FormItem> parentItem(const FormItem& of) const;
    // Starts a filter run for the search field's text 0.2 s from now,
    // replacing a pending one and stopping a running one.
    virtual void searchTextChanged();
    // The entries whose name, or an ancestor's name, contains `searchText`
    // (lower case), each after its ancestors. Stops early, with what it has,
    // once `cancelled` answers true. Any thread.
    static std::vector<FormItem> filterItems(const std::vector<FormItem>& items, const std::string& searchText,
                                             const std::function<bool()>& cancelled);
    void tableViewClicked(NSControl* sender);

    // CustomTableViewKeyDelegate
    void enterPressed(CustomTableView& in, int row) override;
    void spacePressed(CustomTableView&, int) override {}
    void moveLeft(CustomTableView&, int) override {}
    void moveRight(CustomTableView&, int) override {}
    void doubleClicked(CustomTableView&, int) override {}

    // NSTableViewDataSource, NSTableViewDelegate
    int numberOfRows(NSTableView& in) override;
    std::shared_ptr<NSView> viewFor(NSTableView& tableView, NSTableColumn* column, int row) override;
    std::shared_ptr<NSTableRowView> rowViewForRow(NSTableView& tableView, int row) override;
    std::optional<CGFloat> heightOfRow(NSTableView& tableView, int row) override;
    bool shouldSelectRow(NSTableView& tableView, int row) override;
    std::optional<std::string> typeSelectStringFor(NSTableView& tableView, NSTableColumn* column, int row) override;

    // NSTextFieldDelegate
    void controlTextDidChange(const NSControlTextNotification& obj) override;
    bool control(NSControl& control, NSTextView& textView, const Selector& doCommandBy) override;

    // NSView
    void updateTrackingAreas() override;
    void mouseMoved(NSEvent& event) override;
    bool acceptsFirstMouse(NSEvent*) const { return true; }
    void viewWillMoveToWindow(NSWindow* newWindow) override;
    void viewDidMoveToWindow() override;

private:
    void choose(int row);
    void showSpinner();
    void deliver(std::uint64_t generation, std::vector<FormItem> result);
    std::optional<long> indexInFormItems(const FormItem& entry) const;

    DispatchQueue accessQueue_{"SynchronizedAccess", DispatchQueue::Attributes::concurrent};
    // Counts search texts; a run or a delivery whose number is not the
    // current one is stale. Shared with the runs, which never hold the view.
    std::shared_ptr<std::atomic<std::uint64_t>> searchGeneration_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    const std::shared_ptr<DropdownCellView> prototypeCellView_;
    // Never changed after creation; runs on the queue read it.
    const std::shared_ptr<const std::vector<FormItem>> formItems_;
    const std::optional<long> selectedIndex_;
    const bool showsSearch_;
    const CGFloat minWidth_;
    const std::shared_ptr<NSSearchField> searchField_;
    const std::shared_ptr<NSProgressIndicator> loadingSpinner_;
    const std::shared_ptr<NSScrollView> scrollView_;
    const std::shared_ptr<CustomTableView> tableView_;
    std::shared_ptr<NSTrackingArea> trackingArea_;
    const CGFloat topPadding_ = 5;
    const CGFloat cellHeight_ = 16;
    SelectionChanged selectionChangedHandler_;
    std::shared_ptr<DispatchWorkItem> delayedReloadWorker_;
    std::vector<FormItem> dataList_;
};
