#pragma once

#include <memory>
#include <optional>

#include "NSTableView.h"
#include "RunLoop.h"

class CustomTableView;

// Hears the keys and clicks a CustomTableView hands on, each with the
// table's selectedRow (-1 without a selection). Held weakly by the table.
class CustomTableViewKeyDelegate {
public:
    virtual ~CustomTableViewKeyDelegate() = default;
    virtual void enterPressed(CustomTableView& in, int row) = 0;
    virtual void spacePressed(CustomTableView& in, int row) = 0;
    virtual void moveLeft(CustomTableView& in, int row) = 0;
    virtual void moveRight(CustomTableView& in, int row) = 0;
    virtual void doubleClicked(CustomTableView& in, int row) = 0;
};

// A table driven from the keyboard and by context menus: Return/Enter,
// space, the left and right move commands and double clicks go to the key
// delegate; it remembers the row a context menu was opened on until 0.2 s
// after the menu closed, and opens its menu on a control-click.
//
// Owned through std::shared_ptr like any table; the delayed clearing holds
// it weakly and is cancelled when the table goes. Main thread only.
class CustomTableView : public NSTableView {
public:
    // Delay between a context menu's closing and forgetting its row.
    static constexpr double menuRowLifetime = 0.2;

    // A zero frame; double clicks call doubleClicked(sender:).
    CustomTableView();
    ~CustomTableView() override;

    std::shared_ptr<CustomTableViewKeyDelegate> keyDelegate() const { return keyDelegate_.lock(); }
    void setKeyDelegate(const std::weak_ptr<CustomTableViewKeyDelegate>& delegate) { keyDelegate_ = delegate; }
    const std::optional<int>& rowForLastMenu() const { return rowForLastMenu_; }
    void setRowForLastMenu(std::optional<int> row) { rowForLastMenu_ = row; }

    // The row of the open (or just closed) context menu, else selectedRow.
    virtual int menuRow() const;
    virtual void doubleClicked(NSControl* sender);
    // Extends the selection only when asked and the table allows multiple
    // selection; otherwise the row becomes the only selected one.
    virtual void selectRow(int row, bool extendingSelection);
    // Scrolls the clip view (animated, ease-out) so that the row's top edge
    // is the visible top.
    virtual void scrollRowToTop(int row);

    std::shared_ptr<NSMenu> menuForEvent(NSEvent& event) override;
    void willOpenMenu(NSMenu& menu, NSEvent& event) override;
    void didCloseMenu(NSMenu& menu, NSEvent* event) override;
    void mouseDown(NSEvent& event) override;
    void keyDown(NSEvent& event) override;
    bool performCommand(const Selector& selector) override;

private:
    int rowAtEvent(const NSEvent& event) const;
    // A menu opened again must not lose its row to the last one's clearing.
    void cancelPendingClear();

    std::weak_ptr<CustomTableViewKeyDelegate> keyDelegate_;
    std::optional<int> rowForLastMenu_;
    RunLoop::TimerID pendingClear_ = 0;
};
