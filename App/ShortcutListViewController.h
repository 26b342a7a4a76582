#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Date.h"
#include "DateFormatter.h"
#include "EmptyStateViews.h"
#include "NSButton.h"
#include "NSScrollView.h"
#include "NSTableView.h"
#include "NSViewController.h"
#include "NotificationCenter.h"
#include "ShortcutData.h"
#include "ShortcutModel.h"

class CadensorData;

// The sidebar of the main window: every trigger of the model under a header
// row per kind, an add button below. It decides nothing about triggers: each
// gesture goes to one of the handlers its owner installs. Rebuilt whenever
// the model notifies.
//
// Made through make() (the table and the model listener hold it weakly).
// Main thread only.
class ShortcutListViewController : public NSViewController,
                                   public NSTableViewDataSource,
                                   public NSTableViewDelegate {
public:
    struct CellData {
        std::string id;
        std::string name;
        std::optional<Date> lastRun;
        bool isGroup = false;
        bool isEnabled = true;
    };
    using Handler = std::function<void()>;
    using IDHandler = std::function<void(const std::string& id)>;

    // The model of World::shared() unless one is given.
    static std::shared_ptr<ShortcutListViewController> make(std::shared_ptr<ShortcutModel> model = nullptr);

    Handler newShortcutClickedHandler;
    IDHandler editShortcutClickedHandler;
    IDHandler deleteShortcutClickedHandler;
    IDHandler duplicateShortcutClickedHandler;
    IDHandler playShortcutClickedHandler;
    // Whether the detail pane holds edits not yet saved. Then only a click or
    // a key selects another row (and so replaces the form): the keyboard
    // focus leaving a row's button out of sight, by the wheel or a reload,
    // leaves the selection. Unset: no edits.
    std::function<bool()> hasUnsavedEditsHandler;

    const std::vector<CellData>& tableData() const { return tableData_; }
    const std::shared_ptr<NSTableView>& tableView() const { return tableView_; }
    const std::shared_ptr<NSScrollView>& scrollView() const { return scrollView_; }
    const std::shared_ptr<NSButton>& addButton() const { return addButton_; }
    const std::shared_ptr<EmptyTriggersView>& emptyTriggersView() const { return emptyTriggersView_; }

    // The selection follows its trigger to the row's new place, and goes
    // when the trigger is gone; no handler hears of that. A row button with
    // the keyboard focus keeps it while its trigger's row is shown (on the
    // row's new place); when the trigger is gone or out of sight the list
    // takes the focus, with its row selected, or the row of the trigger
    // after it (before it when none follows) when it is gone; the selection
    // stays when that would drop unsaved edits.
    void reloadList();
    // For when the detail pane goes back to its intro text: the row can then
    // be opened again by selecting it. Calls no handler.
    void clearSelection();

    void addButtonClicked(NSButton* sender);
    // The sender's tag is the row; a tag outside the list or on a header row,
    // or a trigger no longer in the model, is ignored. A delete reloads the
    // list at once.
    void cellDeleteButtonClicked(NSButton* sender);
    void cellDuplicateButtonClicked(NSButton* sender);
    void cellPlayButtonClicked(NSButton* sender);
    void scrollViewBoundsDidChange();

    void loadView() override;
    void viewDidLoad() override;
    // The empty list's hint as things are now: the copy the start named may
    // be gone since, or named only after a start's read that had to wait.
    void viewWillAppear() override;

    int numberOfRows(NSTableView& in) override;
    std::shared_ptr<NSView> viewFor(NSTableView& tableView, NSTableColumn* column, int row) override;
    std::shared_ptr<NSTableRowView> rowViewForRow(NSTableView& tableView, int row) override;
    std::optional<CGFloat> heightOfRow(NSTableView& tableView, int row) override;
    bool shouldSelectRow(NSTableView& tableView, int row) override;
    bool isGroupRow(NSTableView& tableView, int row) override;
    void tableViewSelectionDidChange(NSTableView& tableView) override;

    // One kind's header row and its triggers, enabled first, each part by
    // name (code points of the composed text); ties keep the model's order.
    static void appendGroup(std::vector<CellData>& into, const std::string& title,
                            const std::vector<ShortcutData>& triggers);
    static std::vector<CellData> rows(const CadensorData& data);

private:
    explicit ShortcutListViewController(std::shared_ptr<ShortcutModel> model);
    const CellData* triggerRow(long tag) const;
    bool isStored(const std::string& id) const;
    // The first trigger row with that id; -1 when none.
    int rowOf(const std::string& id) const;
    // The id of the first trigger row after `row` (before it when none
    // follows) that is not of its trigger; empty when none.
    std::string neighbourOf(int row) const;
    // After a reload: the focus back to the button of that index on the
    // trigger's row, or to the list (see reloadList).
    void followFocus(const std::string& id, std::size_t buttonIndex, const std::string& neighbour);
    // Selecting the row would replace a form with unsaved edits.
    bool selectingDropsEdits(int row) const;
    // The hint in place of rows while there are none: where the data is
    // while the store names the copy the last save kept it in.
    void updateEmptyHint();
    void pass(const IDHandler& handler, NSButton* sender) const;

    std::shared_ptr<ShortcutModel> model_;
    std::shared_ptr<NSScrollView> scrollView_ = std::make_shared<NSScrollView>();
    std::shared_ptr<NSTableView> tableView_ = std::make_shared<NSTableView>();
    std::shared_ptr<NSView> bottomView_;
    std::shared_ptr<NSButton> addButton_;
    std::shared_ptr<EmptyTriggersView> emptyTriggersView_ = std::make_shared<EmptyTriggersView>();
    DateFormatter dateFormatter_;
    std::vector<CellData> tableData_;
    // While a reload puts the selection on its trigger's new row.
    bool followingSelection_ = false;
    NotificationCenter::ObserverToken scrollObserver_;
};
