#include "ShortcutListViewController.h"

#include <algorithm>
#include <array>
#include <functional>

#include "CanonicalText.h"
#include "NSBezierPath.h"
#include "NSImage.h"
#include "NSLayoutConstraint.h"
#include "NSTextField.h"
#include "NSTrackingArea.h"
#include "NSWindow.h"
#include "ShortcutConfigureForm.h"
#include "ShortcutFilters.h"
#include "StringExtensions.h"
#include "World.h"

namespace {

constexpr const char* cellViewID = "CellView";
constexpr const char* groupCellViewID = "GroupCellView";
constexpr const char* rowViewID = "CellBackgroundView";
// Fixed heights keep the table making views for the visible rows only
// (automatic heights would make and measure every row).
constexpr CGFloat groupRowHeight = 32;
constexpr CGFloat triggerRowHeight = 44;

std::shared_ptr<NSTextField> rowLabel() {
    auto field = NSTextField::labelWithString("");
    field->setEditable(false);
    field->setBezeled(false);
    field->setBordered(false);
    field->setDrawsBackground(false);
    field->setMaximumNumberOfLines(1);
    field->setLineBreakMode(NSLineBreakMode::byTruncatingTail);
    field->setTranslatesAutoresizingMaskIntoConstraints(false);
    return field;
}

// Tells its row when it takes or gives up the keyboard focus: a row keeps
// the button that has it shown.
class RowButton : public NSButton {
public:
    bool becomeFirstResponder() override {
        const bool took = NSButton::becomeFirstResponder();
        if (took && focusChanged) focusChanged();
        return took;
    }
    bool resignFirstResponder() override {
        const bool gave = NSButton::resignFirstResponder();
        resigning_ = gave;
        if (gave && focusChanged) focusChanged();
        resigning_ = false;
        return gave;
    }
    bool hasFocus() const { return !resigning_ && window() && window()->firstResponder() == this; }
    // Tab stops at a shown button of the selected row, or of the row whose
    // button has the focus: the buttons of a row the pointer is on are the
    // pointer's, and Space there would act on a row the keyboard never chose.
    bool canBecomeKeyView() const override { return forKeyboard && NSButton::canBecomeKeyView(); }
    std::function<void()> focusChanged;
    bool forKeyboard = false;

private:
    // The window still names it first responder while it gives up the focus.
    bool resigning_ = false;
};

// An image says little on its own: the tool tip names what the button does.
std::shared_ptr<RowButton> rowButton(const char* symbol, const char* toolTipKey) {
    auto button = std::make_shared<RowButton>();
    button->setTitle("");
    button->setToolTip(localized(toolTipKey));
    button->setImage(NSImage::systemSymbol(symbol));
    button->setImagePosition(NSControl::ImagePosition::imageOnly);
    button->setBordered(false);
    button->setHidden(true);
    button->setContentHuggingPriority(1000, NSLayoutConstraint::Orientation::horizontal);
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    return button;
}

class CellBackgroundView : public NSTableRowView {};

// Views are laid out once owned: a constraint holds its views weakly.
class CellView : public NSView {
public:
    void setUp() {
        for (auto& field : {textField, subtitleField}) {
            field->setContentHuggingPriority(250, NSLayoutConstraint::Orientation::horizontal);
            field->setContentCompressionResistancePriority(250, NSLayoutConstraint::Orientation::horizontal);
            addSubview(field);
        }
        subtitleField->setFont(NSFont::systemFont(NSFont::smallSystemFontSize));
        subtitleField->setTextColor(NSColor::secondaryLabelColor());
        for (auto& button : buttons()) {
            button->focusChanged = [this] { updateButtons(); };
            addSubview(button);
        }
        NSLayoutConstraint::activate({
            textField->topAnchor().constraintEqualTo(topAnchor(), 6),
            textField->leftAnchor().constraintEqualTo(leftAnchor()),
            textField->rightAnchor().constraintEqualTo(playButton->leftAnchor()),
            subtitleField->leftAnchor().constraintEqualTo(leftAnchor()),
            subtitleField->rightAnchor().constraintEqualTo(textField->rightAnchor()),
            subtitleField->topAnchor().constraintEqualTo(textField->bottomAnchor(), 1),
            bottomAnchor().constraintEqualTo(subtitleField->bottomAnchor(), 6),
            playButton->centerYAnchor().constraintEqualTo(centerYAnchor()),
            duplicateButton->centerYAnchor().constraintEqualTo(centerYAnchor()),
            deleteButton->centerYAnchor().constraintEqualTo(centerYAnchor()),
            playButton->rightAnchor().constraintEqualTo(duplicateButton->leftAnchor(), -5),
            duplicateButton->rightAnchor().constraintEqualTo(deleteButton->leftAnchor(), -5),
            deleteButton->rightAnchor().constraintEqualTo(rightAnchor()),
        });
    }

    // Shown while the pointer is over the row, while the row is selected
    // (Tab reaches them from the list without the pointer) and while one of
    // them has the keyboard focus (a focused control never hides). Only the
    // last two are the keyboard's.
    void updateButtons() {
        const auto all = buttons();
        const bool focused = std::any_of(all.begin(), all.end(), [](auto& button) { return button->hasFocus(); });
        const bool hidden = !pointerInside && !rowSelected && !focused;
        for (auto& button : all) {
            button->setHidden(hidden);
            button->forKeyboard = rowSelected || focused;
        }
    }
    void setRowSelected(bool selected) {
        rowSelected = selected;
        updateButtons();
    }

    // Active always: the buttons also show while the window is not key.
    void updateTrackingAreas() override {
        if (trackingArea) removeTrackingArea(trackingArea);
        trackingArea = std::make_shared<NSTrackingArea>(
            bounds(), NSTrackingArea::Options::mouseEnteredAndExited | NSTrackingArea::Options::activeAlways, this);
        addTrackingArea(trackingArea);
        NSView::updateTrackingAreas();
    }
    void mouseEntered(NSEvent& event) override {
        NSView::mouseEntered(event);
        pointerInside = true;
        updateButtons();
    }
    void mouseExited(NSEvent& event) override {
        NSView::mouseExited(event);
        pointerInside = false;
        updateButtons();
    }
    // The row moved under a still pointer: a new area, not entered yet, so
    // the window's check after the move tells the row now under the pointer
    // that it entered, whether it is another row or the same one.
    void restartHover() {
        pointerInside = false;
        updateButtons();
        updateTrackingAreas();
    }

    // Left to right.
    std::array<std::shared_ptr<RowButton>, 3> buttons() const { return {playButton, duplicateButton, deleteButton}; }

    std::shared_ptr<NSTextField> textField = rowLabel();
    std::shared_ptr<NSTextField> subtitleField = rowLabel();
    std::shared_ptr<RowButton> deleteButton = rowButton("xmark.circle.fill", "ButtonDeleteShortcut");
    std::shared_ptr<RowButton> duplicateButton = rowButton("doc.fill.badge.plus", "ButtonDuplicateShortcut");
    std::shared_ptr<RowButton> playButton = rowButton("play.circle.fill", "ButtonPlayShortcut");
    std::shared_ptr<NSTrackingArea> trackingArea;
    // Between mouseEntered and mouseExited. The window tells a cell that
    // moves away from the pointer, or under it, as it tells one the pointer
    // leaves or enters.
    bool pointerInside = false;
    bool rowSelected = false;
};

class GroupCellView : public NSView {
public:
    void setUp() {
        textField->setFont(NSFont::boldSystemFont(NSFont::systemFontSize));
        textField->setTextColor(NSColor::secondaryLabelColor());
        textField->setContentHuggingPriority(250, NSLayoutConstraint::Orientation::horizontal);
        addSubview(textField);
        NSLayoutConstraint::activate({
            textField->topAnchor().constraintEqualTo(topAnchor(), 8),
            textField->leftAnchor().constraintEqualTo(leftAnchor()),
            textField->rightAnchor().constraintEqualTo(rightAnchor()),
            bottomAnchor().constraintEqualTo(textField->bottomAnchor(), 8),
        });
    }
    std::shared_ptr<NSTextField> textField = rowLabel();
};

// The bar under the list, with a hairline along its top edge.
class BottomView : public NSView {
public:
    void draw(CGRect dirtyRect) override {
        NSView::draw(dirtyRect);
        NSColor::lightGray().setStroke();
        NSBezierPath line;
        line.setLineWidth(0);
        line.move(CGPoint{0, bounds().size.height});
        line.line(CGPoint{bounds().size.width, bounds().size.height});
        line.stroke();
    }
};

// The trigger rows the table shows, with the views it has for them (none
// is made).
void forEachShownCell(NSTableView& table, const std::function<void(CellView& cell, int row)>& body) {
    const auto range = table.rowsInRect(table.visibleRect());
    for (auto row = range.location; row < range.location + range.length; ++row)
        if (auto cell = dynamic_cast<CellView*>(table.view(0, static_cast<int>(row), false)))
            body(*cell, static_cast<int>(row));
}

// The shown row whose button has the keyboard focus, and which button it
// is (as CellView::buttons() counts); -1 when none has it.
std::pair<int, std::size_t> focusedButton(NSTableView& table) {
    std::pair<int, std::size_t> found{-1, 0};
    forEachShownCell(table, [&](CellView& cell, int row) {
        const auto buttons = cell.buttons();
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i]->hasFocus()) found = {row, i};
    });
    return found;
}

struct Group {
    const char* title;
    ShortcutType::Kind kind;
};
constexpr Group groups[] = {
    {"ShortcutTypeApp", ShortcutType::Kind::app},
    {"ShortcutTypeTime", ShortcutType::Kind::timed},
    {"ShortcutTypeWorkspace", ShortcutType::Kind::workspace},
    {"ShortcutTypeLogin", ShortcutType::Kind::loginState},
    {"ShortcutTypeHotkey", ShortcutType::Kind::hotkey},
    {"ShortcutTypeAppearance", ShortcutType::Kind::appearance},
    {"ShortcutTypePower", ShortcutType::Kind::power},
    {"ShortcutTypeFocus", ShortcutType::Kind::focus},
    {"ShortcutTypeScreenLock", ShortcutType::Kind::screenLock},
    {"ShortcutTypeDeviceConnection", ShortcutType::Kind::device},
    {"ShortcutTypeMonitor", ShortcutType::Kind::monitor},
    {"ShortcutTypeWiFi", ShortcutType::Kind::wifi},
    {"ShortcutTypeSun", ShortcutType::Kind::sun},
    {"ShortcutTypeFolder", ShortcutType::Kind::folder},
    {"ShortcutTypeCalendar", ShortcutType::Kind::calendar},
    {"ShortcutTypeCamera", ShortcutType::Kind::camera},
};

}  // namespace

std::shared_ptr<ShortcutListViewController> ShortcutListViewController::make(std::shared_ptr<ShortcutModel> model) {
    if (!model) model = World::shared().model();
    return std::shared_ptr<ShortcutListViewController>(new ShortcutListViewController(std::move(model)));
}

ShortcutListViewController::ShortcutListViewController(std::shared_ptr<ShortcutModel> model)
    : model_(std::move(model)) {
    dateFormatter_.setDateStyle(DateFormatter::Style::shortStyle);
    dateFormatter_.setTimeStyle(DateFormatter::Style::shortStyle);
    bottomView_ = std::make_shared<BottomView>();
    addButton_ = std::make_shared<NSButton>();
    addButton_->setImage(NSImage::systemSymbol("plus.circle.fill"));
    addButton_->setTitle(localized("ButtonAddShortcut"));
    addButton_->setImagePosition(NSControl::ImagePosition::imageLeading);
    addButton_->setButtonType(NSButton::ButtonType::momentaryPushIn);
    addButton_->setBezelStyle(NSButton::BezelStyle::rounded);
}

void ShortcutListViewController::loadView() { setView(std::make_shared<NSView>()); }

void ShortcutListViewController::viewDidLoad() {
    NSViewController::viewDidLoad();
    auto root = view();

    bottomView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(bottomView_);
    addButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
    bottomView_->addSubview(addButton_);

    scrollView_->setBorderType(NSScrollView::BorderType::noBorder);
    scrollView_->setHasHorizontalScroller(false);
    scrollView_->setHasVerticalScroller(true);
    scrollView_->setDrawsBackground(false);
    scrollView_->setDocumentView(tableView_);
    scrollView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(scrollView_);

    emptyTriggersView_->setHidden(true);
    emptyTriggersView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(emptyTriggersView_);

    NSLayoutConstraint::activate({
        bottomView_->leftAnchor().constraintEqualTo(root->leftAnchor()),
        bottomView_->rightAnchor().constraintEqualTo(root->rightAnchor()),
        bottomView_->bottomAnchor().constraintEqualTo(root->bottomAnchor()),
        bottomView_->heightAnchor().constraintEqualToConstant(50),
        addButton_->leftAnchor().constraintEqualTo(bottomView_->leftAnchor(), 16),
        addButton_->rightAnchor().constraintEqualTo(bottomView_->rightAnchor(), -16),
        addButton_->centerYAnchor().constraintEqualTo(bottomView_->centerYAnchor()),
        scrollView_->leftAnchor().constraintEqualTo(root->leftAnchor()),
        scrollView_->rightAnchor().constraintEqualTo(root->rightAnchor()),
        scrollView_->topAnchor().constraintEqualTo(root->topAnchor()),
        scrollView_->bottomAnchor().constraintEqualTo(bottomView_->topAnchor()),
        emptyTriggersView_->centerXAnchor().constraintEqualTo(root->centerXAnchor()),
        emptyTriggersView_->topAnchor().constraintEqualTo(root->topAnchor(), 30),
        emptyTriggersView_->widthAnchor().constraintEqualToMultiplier(root->widthAnchor(), 0.8),
    });

    tableView_->setFloatsGroupRows(false);
    tableView_->setStyle(NSTableView::Style::sourceList);
    tableView_->setBackgroundColor(NSColor::clear());
    tableView_->addTableColumn(std::make_shared<NSTableColumn>("1"));
    tableView_->setHeaderView(nullptr);
    auto self = std::static_pointer_cast<ShortcutListViewController>(shared_from_this());
    tableView_->setDataSource(std::static_pointer_cast<NSTableViewDataSource>(self));
    tableView_->setDelegate(std::static_pointer_cast<NSTableViewDelegate>(self));

    addButton_->setAction(self, &ShortcutListViewController::addButtonClicked);
    model_->addListener<ShortcutListViewController>(self, [](ShortcutListViewController& list) { list.reloadList(); });

    auto clipView = scrollView_->contentView();
    clipView->setPostsBoundsChangedNotifications(true);
    std::weak_ptr<ShortcutListViewController> weak = self;
    NSView* clipAsView = clipView.get();
    scrollObserver_ = NotificationCenter::defaultCenter().addObserver(
        NSViewBoundsDidChangeNotification, [weak, clip = clipAsView](const Notification& notification) {
            const auto* object = std::any_cast<NSView*>(&notification.object);
            auto strong = weak.lock();
            if (strong && object && *object == clip) strong->scrollViewBoundsDidChange();
        });

    reloadList();
}

void ShortcutListViewController::appendGroup(std::vector<CellData>& into, const std::string& title,
                                             const std::vector<ShortcutData>& triggers) {
    if (triggers.empty()) return;
    into.push_back(CellData{.id = "", .name = title, .lastRun = std::nullopt, .isGroup = true, .isEnabled = true});
    std::vector<std::pair<std::string, const ShortcutData*>> sorted;
    for (auto& trigger : triggers) sorted.emplace_back(canonicalForm(trigger.name), &trigger);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        if (a.second->enabled != b.second->enabled) return a.second->enabled;
        return a.first < b.first;
    });
    for (auto& [_, trigger] : sorted)
        into.push_back(CellData{.id = trigger->id,
                                .name = trigger->name,
                                .lastRun = trigger->lastRun,
                                .isGroup = false,
                                .isEnabled = trigger->enabled});
}

std::vector<ShortcutListViewController::CellData> ShortcutListViewController::rows(const CadensorData& data) {
    std::vector<CellData> result;
    for (auto& group : groups) appendGroup(result, localized(group.title), triggers(data, group.kind));
    return result;
}

void ShortcutListViewController::reloadList() {
    auto clipView = scrollView_->documentView() == tableView_ ? scrollView_->contentView() : nullptr;
    CGPoint offset = clipView ? clipView->bounds().origin : CGPoint{0, 0};
    const auto [focusedRow, focusedButtonIndex] = focusedButton(*tableView_);
    const std::string focusedID = focusedRow < 0 ? "" : tableData_[static_cast<std::size_t>(focusedRow)].id;
    const std::string neighbour = focusedRow < 0 ? "" : neighbourOf(focusedRow);
    const int selectedRow = tableView_->selectedRow();
    const std::string selectedID = selectedRow < 0 || selectedRow >= static_cast<int>(tableData_.size())
                                       ? ""
                                       : tableData_[static_cast<std::size_t>(selectedRow)].id;
    tableData_ = rows(model_->data);
    // The selected row is the form's trigger: the selection moves with it,
    // and goes with it; the form stays as it is.
    followingSelection_ = true;
    tableView_->reloadData();
    const int selected = rowOf(selectedID);
    if (selected >= 0) {
        tableView_->selectRowIndexes(IndexSet(selected), false);
    } else {
        tableView_->deselectAll();
    }
    followingSelection_ = false;
    if (clipView) clipView->setBoundsOrigin(offset);
    updateEmptyHint();
    if (focusedRow >= 0) followFocus(focusedID, focusedButtonIndex, neighbour);
}

void ShortcutListViewController::updateEmptyHint() {
    emptyTriggersView_->setKeptCopy(tableData_.empty() ? model_->namedLastCopy() : std::nullopt);
    emptyTriggersView_->setHidden(!tableData_.empty());
}

void ShortcutListViewController::viewWillAppear() {
    NSViewController::viewWillAppear();
    updateEmptyHint();
}

int ShortcutListViewController::rowOf(const std::string& id) const {
    if (id.empty()) return -1;
    auto found = std::find_if(tableData_.begin(), tableData_.end(), [&](const CellData& row) {
        return !row.isGroup && canonicallyEqual(row.id, id);
    });
    return found == tableData_.end() ? -1 : static_cast<int>(found - tableData_.begin());
}

std::string ShortcutListViewController::neighbourOf(int row) const {
    const std::string& id = tableData_[static_cast<std::size_t>(row)].id;
    auto other = [&](int candidate) {
        auto& data = tableData_[static_cast<std::size_t>(candidate)];
        return !data.isGroup && !canonicallyEqual(data.id, id);
    };
    for (int after = row + 1; after < static_cast<int>(tableData_.size()); ++after)
        if (other(after)) return tableData_[static_cast<std::size_t>(after)].id;
    for (int before = row - 1; before >= 0; --before)
        if (other(before)) return tableData_[static_cast<std::size_t>(before)].id;
    return "";
}

void ShortcutListViewController::followFocus(const std::string& id, std::size_t buttonIndex,
                                             const std::string& neighbour) {
    NSWindow* window = tableView_->window();
    if (!window) return;
    // The row's view is the table's to give to whatever row takes its
    // place: the focus follows the trigger, not the view.
    const int row = rowOf(id);
    if (auto cell = dynamic_cast<CellView*>(row < 0 ? nullptr : tableView_->view(0, row, false))) {
        const auto button = cell->buttons()[buttonIndex];
        if (button->hasFocus() || window->makeFirstResponder(button.get())) return;
    }
    // Gone, or out of sight: the list, on the trigger or on the one that
    // took its place. Never another trigger's button, where a key would act
    // on a trigger it was not meant for.
    window->makeFirstResponder(tableView_.get());
    const int selected = row >= 0 ? row : rowOf(neighbour);
    if (selected < 0 || selectingDropsEdits(selected)) return;
    tableView_->selectRowIndexes(IndexSet(selected), false);
    tableView_->scrollRowToVisible(selected);
}

bool ShortcutListViewController::selectingDropsEdits(int row) const {
    // The selected row's form stays as it is.
    if (row == tableView_->selectedRow()) return false;
    return hasUnsavedEditsHandler && hasUnsavedEditsHandler();
}

void ShortcutListViewController::clearSelection() { tableView_->deselectAll(); }

void ShortcutListViewController::addButtonClicked(NSButton*) {
    if (newShortcutClickedHandler) newShortcutClickedHandler();
}

const ShortcutListViewController::CellData* ShortcutListViewController::triggerRow(long tag) const {
    if (tag < 0 || tag >= static_cast<long>(tableData_.size())) return nullptr;
    auto& row = tableData_[static_cast<std::size_t>(tag)];
    return row.isGroup ? nullptr : &row;
}

void ShortcutListViewController::pass(const IDHandler& handler, NSButton* sender) const {
    auto row = sender ? triggerRow(sender->tag()) : nullptr;
    if (!row || !handler) return;
    // The list reloads half a second after a change: a trigger removed
    // meanwhile still has its row, but nothing to act on.
    if (!isStored(row->id)) return;
    handler(row->id);
}

bool ShortcutListViewController::isStored(const std::string& id) const {
    const auto& stored = model_->data.shortcuts;
    return std::any_of(stored.begin(), stored.end(),
                       [&](const ShortcutData& trigger) { return canonicallyEqual(trigger.id, id); });
}

void ShortcutListViewController::cellDeleteButtonClicked(NSButton* sender) {
    const CellData* row = sender ? triggerRow(sender->tag()) : nullptr;
    if (!row) return;
    const std::string id = row->id;
    pass(deleteShortcutClickedHandler, sender);
    // At once: the row's view, with a focused Delete, must not wait half a
    // second showing a trigger that is gone.
    if (!isStored(id)) reloadList();
}
void ShortcutListViewController::cellDuplicateButtonClicked(NSButton* sender) {
    pass(duplicateShortcutClickedHandler, sender);
}
void ShortcutListViewController::cellPlayButtonClicked(NSButton* sender) { pass(playShortcutClickedHandler, sender); }

void ShortcutListViewController::scrollViewBoundsDidChange() {
    forEachShownCell(*tableView_, [](CellView& cell, int) { cell.restartHover(); });
}

int ShortcutListViewController::numberOfRows(NSTableView&) { return static_cast<int>(tableData_.size()); }

bool ShortcutListViewController::isGroupRow(NSTableView&, int row) {
    return row >= 0 && row < static_cast<int>(tableData_.size()) && tableData_[static_cast<std::size_t>(row)].isGroup;
}

bool ShortcutListViewController::shouldSelectRow(NSTableView& table, int row) {
    if (isGroupRow(table, row)) return false;
    // Asked with the focus still in the row's views: the focus is leaving
    // them out of sight (the wheel), which must not drop what the user typed
    // in the form. A click or a key replaces the form as asked.
    NSWindow* window = table.window();
    auto* focused = window ? dynamic_cast<NSView*>(window->firstResponder()) : nullptr;
    if (focused && focused != &table && table.row(focused) == row) return !selectingDropsEdits(row);
    return true;
}

std::optional<CGFloat> ShortcutListViewController::heightOfRow(NSTableView& table, int row) {
    return isGroupRow(table, row) ? groupRowHeight : triggerRowHeight;
}

std::shared_ptr<NSTableRowView> ShortcutListViewController::rowViewForRow(NSTableView& table, int) {
    if (auto reused = std::dynamic_pointer_cast<NSTableRowView>(table.makeView(rowViewID, this))) return reused;
    auto rowView = std::make_shared<CellBackgroundView>();
    rowView->setIdentifier(rowViewID);
    return rowView;
}

std::shared_ptr<NSView> ShortcutListViewController::viewFor(NSTableView& table, NSTableColumn*, int row) {
    if (row < 0 || row >= static_cast<int>(tableData_.size())) return nullptr;
    auto& data = tableData_[static_cast<std::size_t>(row)];
    if (data.isGroup) {
        auto group = std::dynamic_pointer_cast<GroupCellView>(table.makeView(groupCellViewID, this));
        if (!group) {
            group = std::make_shared<GroupCellView>();
            group->setUp();
            group->setIdentifier(groupCellViewID);
        }
        group->textField->setStringValue(labelText(data.name));
        return group;
    }
    auto cell = std::dynamic_pointer_cast<CellView>(table.makeView(cellViewID, this));
    if (!cell) {
        cell = std::make_shared<CellView>();
        cell->setUp();
        cell->setIdentifier(cellViewID);
        auto self = std::static_pointer_cast<ShortcutListViewController>(shared_from_this());
        cell->deleteButton->setAction(self, &ShortcutListViewController::cellDeleteButtonClicked);
        cell->duplicateButton->setAction(self, &ShortcutListViewController::cellDuplicateButtonClicked);
        cell->playButton->setAction(self, &ShortcutListViewController::cellPlayButtonClicked);
    }
    cell->textField->setStringValue(labelText(data.name));
    for (auto& button : cell->buttons()) button->setTag(row);
    // A reload fills the rows again under a still pointer: the row it is
    // over keeps its buttons, ready for the next click; the selected row
    // shows them too.
    cell->setRowSelected(table.isRowSelected(row));
    cell->playButton->setEnabled(data.isEnabled);
    cell->subtitleField->setStringValue(data.lastRun
                                            ? formatted(localized("LastRunDate"), {dateFormatter_.string(*data.lastRun)})
                                            : localized("LastRunNever"));
    CGFloat alpha = data.isEnabled ? 1.0 : 0.5;
    cell->textField->setAlphaValue(alpha);
    cell->subtitleField->setAlphaValue(alpha);
    return cell;
}

void ShortcutListViewController::tableViewSelectionDidChange(NSTableView& table) {
    forEachShownCell(table, [&](CellView& cell, int shown) { cell.setRowSelected(table.isRowSelected(shown)); });
    auto row = table.selectedRow();
    if (followingSelection_ || row < 0 || row >= static_cast<int>(tableData_.size())) return;
    if (editShortcutClickedHandler) editShortcutClickedHandler(tableData_[static_cast<std::size_t>(row)].id);
}
