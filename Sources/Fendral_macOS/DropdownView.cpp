/*
 * Builds the list a drop-down shows in its menu: row views for entries and separators, and a
 * table-backed view that sizes itself to its entries and its screen. The full entry list in
 * formItems_ never changes. The table shows dataList_, which starts as a copy of that list and is
 * replaced only by delivered filter results. Typing bumps a shared generation counter and
 * schedules a delayed filter run on a concurrent queue, and results come back on the main queue
 * only if their generation is still current. A chosen row is mapped back to its index in the full
 * list before the selection handler is called.
 */
#include "DropdownView.h"

#include <algorithm>
#include <cmath>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "AttributedStringImages.h"
#include "FormResource.h"
#include "NSApplication.h"
#include "NSBox.h"
#include "NSEvent.h"
#include "NSScreen.h"
#include "NSWindow.h"
#include "NSTableColumn.h"

namespace {

using enum NSLayoutConstraint::Orientation;

// Reuse identifiers for makeView: each row or cell view is tagged with one when it is made, so the
// table can hand it back later instead of a new one being built.
const std::string kRowViewIdentifier = "EmphasizedRowView";
const std::string kSeparatorIdentifier = "DropdownSeparatorCell";
const std::string kCellIdentifier = "DropdownCellView";

// Unicode lower case, so names with accents or umlauts match typed text.
std::string lowercased(const std::string& text) {
    // ICU with the root locale, so folding does not depend on the user's language; for example
    // "ÄPFEL" becomes "äpfel".
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

// Only the entry's name is lowercased here, so `text` must already be lower case, as
// searchTextChanged makes it. The match is a substring search on the UTF-8 bytes.
bool nameContains(const FormItem& item, const std::string& text) {
    return lowercased(item.name()).find(text) != std::string::npos;
}

}  // namespace

// MARK: DropdownCellView

DropdownCellView::DropdownCellView() : NSView(CGRect()), textField_(std::make_shared<NSTextField>()) {
    // Falls back to an empty 0×0 image when the named template is missing, so setupViews always
    // finds an image, and its ratio guard then sees height 0.
    auto image = NSImage::named(NSImageNameMenuOnStateTemplate);
    checkedImage_ = std::make_shared<NSImageView>();
    checkedImage_->setImage(image ? image : std::make_shared<NSImage>(CGSize(0, 0)));
    checkedImage_->setImageAlignment(NSImageView::Alignment::center);
    checkedImage_->setImageScaling(NSImageView::Scaling::scaleProportionallyDown);
    // The check mark stays hidden until setSelected(true).
    checkedImage_->setHidden(true);
}

// Subviews and constraints are added only by setupViews, so a cell made with the constructor alone
// is empty.
std::shared_ptr<DropdownCellView> DropdownCellView::make() {
    auto cell = std::make_shared<DropdownCellView>();
    cell->setupViews();
    return cell;
}

void DropdownCellView::setupViews() {
    // The menu's font size with equal-width digits, so numbers in names line up from row to row.
    NSFont font = NSFont::monospacedDigitSystemFont(NSFont::menuFont(0).pointSize(), NSFont::Weight::regular);
    checkedImage_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(checkedImage_);
    textField_->setFont(font);
    textField_->setDrawsBackground(false);
    textField_->setEditable(false);
    textField_->setSelectable(false);
    textField_->setAlignment(NSTextAlignment::left);
    textField_->setBezeled(false);
    textField_->cell()->setUsesSingleLineMode(true);
    textField_->setLineBreakMode(NSLineBreakByTruncatingTail);
    // Below the default resistance, so the text gives way and truncates at the tail instead of
    // pushing the cell wider.
    textField_->setContentCompressionResistancePriority(249, horizontal);
    textField_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(textField_);
    // The check mark's width follows the image's aspect ratio: a 10×14 image gives about 0.71, and
    // a zero-height image gives 0, which makes a zero-width column.
    CGSize imageSize = checkedImage_->image() ? checkedImage_->image()->size() : CGSize(0, 0);
    CGFloat ratio = imageSize.height > 0 ? imageSize.width / imageSize.height : 0;
    NSLayoutConstraint::activate({
        checkedImage_->widthAnchor().constraintEqualToMultiplier(checkedImage_->heightAnchor(), ratio),
        checkedImage_->leftAnchor().constraintEqualTo(leftAnchor(), 5),
        checkedImage_->centerYAnchor().constraintEqualTo(centerYAnchor()),
        textField_->centerYAnchor().constraintEqualTo(centerYAnchor()),
        textField_->leftAnchor().constraintEqualTo(checkedImage_->rightAnchor(), 5),
        textField_->rightAnchor().constraintEqualTo(rightAnchor()),
    });
}

void DropdownCellView::setSelected(bool isSelected) {
    isSelected_ = isSelected;
    checkedImage_->setHidden(!isSelected);
}

void DropdownCellView::setFormItem(std::optional<FormItem> formItem) {
    formItem_ = std::move(formItem);
    // Clearing the item leaves the field showing the text it had before.
    if (!formItem_) return;
    const FormItem& item = *formItem_;
    // Disabled entries, separators included, are drawn at half opacity.
    textField_->setAlphaValue(item.isEnabled() ? 1.0 : 0.5);
    NSMutableAttributedString text("");
    // Three spaces per level, so an entry at level 2 starts with six spaces.
    for (long level = 0; level < item.indentationLevel(); ++level) text.append(NSAttributedString("   "));
    if (item.color()) {
        // A dot in the entry's colour, then a space, before the name.
        text.append(NSAttributedString("\u25CF ", {{NSAttributedStringKey::foregroundColor, *item.color()}}));
    }
    std::string name = item.name();
    // Newlines are removed so the name stays on the single line; "A\nB" shows as "AB".
    std::erase(name, '\n');
    text.append(NSAttributedString(name));
    NSParagraphStyle paragraph;
    paragraph.alignment = NSTextAlignment::left;
    paragraph.lineBreakMode = NSLineBreakByTruncatingTail;
    // The tail-truncating paragraph style is applied to the indentation, dot and name before any
    // image is appended.
    text.addAttribute(NSAttributedStringKey::paragraphStyle, paragraph, NSRange(0, text.length()));
    if (item.image) {
        // Library images are looked up by the application's image name, system ones by symbol
        // name.
        std::shared_ptr<NSImage> image = item.image->kind == FormItem::ImageType::Kind::library
                                             ? NSImage::named(item.image->name)
                                             : NSImage::systemSymbol(item.image->name);
        // The attachment is sized from the field's font; without an image or a font the entry
        // shows no image.
        if (image && textField_->font()) {
            text.append(NSAttributedString(" "));
            text.append(NSAttributedString(imageAttachment(image, NSColor::textColor(), *textField_->font())));
        }
    }
    textField_->setAttributedStringValue(text);
}

// MARK: DropdownSeparatorCell

std::shared_ptr<DropdownSeparatorCell> DropdownSeparatorCell::make() {
    auto cell = std::make_shared<DropdownSeparatorCell>();
    cell->setupViews();
    return cell;
}

// A separator box spanning the full width, centred vertically in the row.
void DropdownSeparatorCell::setupViews() {
    auto box = std::make_shared<NSBox>();
    box->setBoxType(NSBox::BoxType::separator);
    box->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(box);
    NSLayoutConstraint::activate({
        box->leftAnchor().constraintEqualTo(leftAnchor()),
        box->rightAnchor().constraintEqualTo(rightAnchor()),
        box->centerYAnchor().constraintEqualTo(centerYAnchor()),
    });
}

// MARK: DropdownView

DropdownView::DropdownView(std::vector<FormItem> formItems, std::optional<long> selectedIndex, CGFloat minWidth)
    : NSView(CGRect(0, 0, minWidth, 16 * 5)),
      prototypeCellView_(DropdownCellView::make()),
      formItems_(std::make_shared<const std::vector<FormItem>>(std::move(formItems))),
      selectedIndex_(selectedIndex),
      showsSearch_(formItems_->size() > searchThreshold),
      minWidth_(minWidth),
      searchField_(std::make_shared<NSSearchField>()),
      loadingSpinner_(std::make_shared<NSProgressIndicator>()),
      scrollView_(std::make_shared<NSScrollView>()),
      tableView_(std::make_shared<CustomTableView>()) {}

DropdownView::~DropdownView() {
    // A pending run must not start for a list that is gone; a running one
    // sees the new generation and stops.
    if (delayedReloadWorker_) delayedReloadWorker_->cancel();
    searchGeneration_->fetch_add(1);
}

std::shared_ptr<DropdownView> DropdownView::make(std::vector<FormItem> formItems, std::optional<long> selectedIndex,
                                                 CGFloat minWidth) {
    // setupViews calls shared_from_this, which works only once a shared_ptr owns the view, so it
    // cannot run inside the constructor.
    auto view = std::make_shared<DropdownView>(std::move(formItems), selectedIndex, minWidth);
    view->setupViews();
    return view;
}

void DropdownView::setupViews() {
    auto self = std::static_pointer_cast<DropdownView>(shared_from_this());
    std::vector<NSLayoutConstraintPtr> constraints;
    // The search field and spinner exist only for lists over searchThreshold: 21 entries show
    // them, 20 do not.
    if (showsSearch_) {
        searchField_->setDelegate(std::static_pointer_cast<NSTextFieldDelegate>(self));
        searchField_->setBezelStyle(NSTextField::BezelStyle::roundedBezel);
        searchField_->cell()->setUsesSingleLineMode(true);
        searchField_->setPlaceholderString(FormResource::localizedString("FormSearchField"));
        searchField_->setTranslatesAutoresizingMaskIntoConstraints(false);
        // Maximum vertical hugging keeps the field at its natural height, so the scroll view takes
        // the rest.
        searchField_->setContentHuggingPriority(1000, vertical);
        addSubview(searchField_);
        loadingSpinner_->setControlSize(NSControl::ControlSize::small);
        loadingSpinner_->setStyle(NSProgressIndicator::Style::spinning);
        loadingSpinner_->setIndeterminate(true);
        loadingSpinner_->setTranslatesAutoresizingMaskIntoConstraints(false);
        // The spinner sits inside the field at its right edge; showSpinner removes the cancel
        // button while the spinner shows.
        searchField_->addSubview(loadingSpinner_);
        loadingSpinner_->rightAnchor().constraintEqualTo(searchField_->rightAnchor(), -5)->setActive(true);
        loadingSpinner_->centerYAnchor().constraintEqualTo(searchField_->centerYAnchor())->setActive(true);
        loadingSpinner_->setHidden(true);
    }

    scrollView_->setBorderType(NSScrollView::BorderType::noBorder);
    scrollView_->setAutohidesScrollers(true);
    scrollView_->setHasHorizontalScroller(false);
    scrollView_->setHasVerticalScroller(true);
    scrollView_->setBackgroundColor(NSColor::clear());
    scrollView_->setDrawsBackground(false);
    scrollView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(scrollView_);

    // No double action: a single click reports a choice through tableViewClicked. Empty selection
    // is allowed because the chosen entry may be disabled or there may be none.
    tableView_->setDoubleAction(nullptr);
    tableView_->setAllowsTypeSelect(true);
    tableView_->setAllowsEmptySelection(true);
    tableView_->setAllowsMultipleSelection(false);
    // Rows take the fixed height from heightOfRow (16), plus the 6-point gap set below.
    tableView_->setUsesAutomaticRowHeights(false);
    tableView_->setBackgroundColor(NSColor::clear());
    tableView_->setStyle(NSTableView::Style::sourceList);
    tableView_->setSelectionHighlightStyle(NSTableViewSelectionHighlightStyle::sourceList);
    tableView_->setIntercellSpacing(CGSize(0, 6));
    // One column; its title is never seen because the header view is removed.
    auto column = std::make_shared<NSTableColumn>("1");
    column->setTitle("1");
    tableView_->addTableColumn(column);
    tableView_->setHeaderView(nullptr);
    scrollView_->setDocumentView(tableView_);
    // The view serves as delegate, data source, key delegate and click target all at once.
    tableView_->setDelegate(std::static_pointer_cast<NSTableViewDelegate>(self));
    tableView_->setDataSource(std::static_pointer_cast<NSTableViewDataSource>(self));
    tableView_->setKeyDelegate(std::static_pointer_cast<CustomTableViewKeyDelegate>(self));
    tableView_->setAction(self, &DropdownView::tableViewClicked);

    // With search, the field sits at the top with padding and the scroll view below it; without
    // search, the scroll view fills the whole view.
    if (showsSearch_) {
        constraints.push_back(searchField_->topAnchor().constraintEqualTo(topAnchor(), topPadding_));
        constraints.push_back(searchField_->leftAnchor().constraintEqualTo(leftAnchor(), 8));
        constraints.push_back(searchField_->rightAnchor().constraintEqualTo(rightAnchor(), -8));
        constraints.push_back(scrollView_->topAnchor().constraintEqualTo(searchField_->bottomAnchor()));
    } else {
        constraints.push_back(scrollView_->topAnchor().constraintEqualTo(topAnchor()));
    }
    constraints.push_back(scrollView_->leftAnchor().constraintEqualTo(leftAnchor()));
    constraints.push_back(scrollView_->rightAnchor().constraintEqualTo(rightAnchor()));
    constraints.push_back(scrollView_->bottomAnchor().constraintEqualTo(bottomAnchor()));
    NSLayoutConstraint::activate(constraints);

    // Every entry is shown at first; only deliver replaces this list later.
    dataList_ = *formItems_;
    tableView_->reloadData();
}

void DropdownView::viewWillMoveToWindow(NSWindow* newWindow) {
    NSView::viewWillMoveToWindow(newWindow);
    // The list is sized once it is in the window; it is not seen before.
    if (newWindow) newWindow->setAlphaValue(0);
}

void DropdownView::viewDidMoveToWindow() {
    NSView::viewDidMoveToWindow();
    if (!window()) return;
    // Weak, so a closed menu does not keep the view alive through the queued work.
    std::weak_ptr<DropdownView> weak = std::static_pointer_cast<DropdownView>(shared_from_this());
    // One main-queue turn later, once the view is in place: size the view, give focus to the
    // search field or the table so typed keys go there, then reveal the window hidden in
    // viewWillMoveToWindow.
    DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self || !self->window()) return;
        self->updateSize();
        auto* window = self->window();
        if (self->showsSearch_) {
            window->makeFirstResponder(self->searchField_.get());
        } else {
            window->makeFirstResponder(self->tableView_.get());
        }
        window->setAlphaValue(1);
        // Another turn, so the table reloads at its new size before it selects and scrolls.
        // selectedIndex_ indexes formItems_ and is applied to dataList_, which matches it while no
        // filter result has been shown. A disabled chosen entry is scrolled to but not selected,
        // and an out-of-range index does nothing.
        DispatchQueue::main().async([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->tableView_->reloadData();
            if (!self->selectedIndex_) return;
            long index = *self->selectedIndex_;
            if (index < 0 || index >= static_cast<long>(self->dataList_.size())) return;
            if (self->dataList_[index].isEnabled()) self->tableView_->selectRow(static_cast<int>(index), false);
            self->tableView_->scrollRowToVisible(static_cast<int>(index));
        });
    });
}

void DropdownView::updateSize() {
    // The screen of the control the list opened from, where its menu is.
    auto screen = window() ? NSScreen::screenShowing(window()->frame()) : NSScreen::mainScreen();
    // Half the screen's visible height; with a visible height of 900 the list is at most 450 tall.
    // With no screen this is 0, and so is the height.
    CGFloat maxHeight = screen ? screen->visibleFrame().height() / 2 : 0;
    CGFloat height = tableView_->fittingSize().height;
    // The search field and its top padding add to the table's own fitting height.
    if (showsSearch_) height += searchField_->fittingSize().height + topPadding_;
    CGFloat width = 0;
    // The widest entry, measured with the prototype cell plus 26. The loop stops at maximumWidth
    // (500), since a wider entry could not change the result.
    for (const auto& item : *formItems_) {
        prototypeCellView_->setFormItem(item);
        width = std::max(width, prototypeCellView_->fittingSize().width + 26);
        if (width >= maximumWidth) break;
    }
    // Clamped, then rounded: with minWidth_ 220, a widest entry of 180 gives 220 and one of 640
    // gives 500. If minWidth_ is above 500, minWidth_ wins.
    CGFloat finalWidth = std::round(std::max(minWidth_, std::min(width, maximumWidth)));
    CGFloat finalHeight = std::round(std::min(height, maxHeight));
    setFrameSize(CGSize(finalWidth, finalHeight));
}

std::optional<FormItem> DropdownView::parentItem(const FormItem& of) const {
    const auto& items = *formItems_;
    // Matching uses FormItem equality (name and value), so with duplicates the walk starts from
    // the first match. Example: for levels 0, 1, 2 the level-2 entry's parent is the level-1
    // entry.
    auto found = std::find(items.begin(), items.end(), of);
    if (found == items.end()) return std::nullopt;
    for (auto it = found; it != items.begin();) {
        --it;
        if (it->indentationLevel() < of.indentationLevel()) return *it;
    }
    return std::nullopt;
}

std::vector<FormItem> DropdownView::filterItems(const std::vector<FormItem>& items, const std::string& searchText,
                                                const std::function<bool()>& cancelled) {
    std::vector<FormItem> result;
    // Empty search text returns the whole list unchanged.
    if (searchText.empty()) return items;
    // The same upward walk as parentItem, but over the given list, since this function is static
    // and runs off the main thread.
    auto parentOf = [&items](const FormItem& of) -> std::optional<FormItem> {
        auto found = std::find(items.begin(), items.end(), of);
        if (found == items.end()) return std::nullopt;
        for (auto it = found; it != items.begin();) {
            --it;
            if (it->indentationLevel() < of.indentationLevel()) return *it;
        }
        return std::nullopt;
    };
    // A linear search that keeps an ancestor shared by several matches from being added twice.
    auto contains = [&result](const FormItem& item) {
        return std::find(result.begin(), result.end(), item) != result.end();
    };
    // Example: Fruit(0), Apple(1), Pear(1). Searching "app" gives Fruit, Apple, since Apple
    // matches and Fruit is its ancestor. Searching "fruit" gives Fruit, Apple, Pear, since every
    // child of a matching parent matches.
    for (const auto& entry : items) {
        // Checked once per entry. A cancelled run's partial result is later dropped by deliver,
        // because the generation has moved on.
        if (cancelled()) return result;
        bool match = nameContains(entry, searchText);
        std::vector<FormItem> ancestors;
        for (auto parent = parentOf(entry); parent; parent = parentOf(*parent)) {
            if (!match) match = nameContains(*parent, searchText);
            ancestors.push_back(*parent);
        }
        if (!match) continue;
        // Reversed so the topmost ancestor comes first, ahead of its descendants.
        for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
            if (!contains(*it)) result.push_back(*it);
        }
        if (!contains(entry)) result.push_back(entry);
    }
    return result;
}

void DropdownView::searchTextChanged() {
    std::string text = lowercased(searchField_->stringValue());
    // fetch_add returns the old count, so adding 1 gives the number now stored. Every run or
    // delivery for earlier text no longer matches it.
    const std::uint64_t generation = searchGeneration_->fetch_add(1) + 1;
    // A run still waiting out its delay is dropped; one already filtering stops through the
    // cancelled check.
    if (delayedReloadWorker_) delayedReloadWorker_->cancel();
    std::weak_ptr<DropdownView> weak = std::static_pointer_cast<DropdownView>(shared_from_this());
    // Runs capture the shared list, the counter and a weak reference, never the view itself.
    auto items = formItems_;
    auto counter = searchGeneration_;
    DispatchQueue* queue = &accessQueue_;
    // The delay runs on the main queue's clock; the filtering itself on the
    // access queue, with nothing of the view but a weak reference that is
    // only followed back on the main queue.
    delayedReloadWorker_ = std::make_shared<DispatchWorkItem>([weak, items, counter, generation, text, queue] {
        if (weak.expired()) return;
        queue->async([weak, items, counter, generation, text] {
            auto cancelled = [counter, generation] { return counter->load() != generation; };
            // The spinner is asked for only when there is text and entries to filter, and it is
            // shown only if the run is still current when the main queue gets to it.
            if (!text.empty() && !items->empty()) {
                DispatchQueue::main().async([weak, counter, generation] {
                    auto self = weak.lock();
                    if (self && counter->load() == generation) self->showSpinner();
                });
            }
            auto result = filterItems(*items, text, cancelled);
            DispatchQueue::main().async([weak, generation, result = std::move(result)]() mutable {
                if (auto self = weak.lock()) self->deliver(generation, std::move(result));
            });
        });
    });
    // After searchDelay (0.2 s); each keystroke within that time replaces the pending item.
    DispatchQueue::main().asyncAfter(searchDelay, delayedReloadWorker_);
}

void DropdownView::showSpinner() {
    loadingSpinner_->setHidden(false);
    loadingSpinner_->startAnimation();
    // The cancel button is taken away while the spinner shows; deliver puts it back.
    searchField_->cell()->setCancelButtonCell(nullptr);
}

void DropdownView::deliver(std::uint64_t generation, std::vector<FormItem> result) {
    // The spinner is hidden and the cancel button restored for every delivery, stale ones
    // included, before the generation check.
    loadingSpinner_->setHidden(true);
    loadingSpinner_->stopAnimation();
    searchField_->cell()->resetCancelButtonCell();
    // A result for older search text is never shown.
    if (searchGeneration_->load() != generation) return;
    dataList_ = std::move(result);
    tableView_->reloadData();
    updateSize();
}

std::optional<long> DropdownView::indexInFormItems(const FormItem& entry) const {
    // The first entry equal by name and value, so duplicate entries all report the index of the
    // first.
    auto found = std::find(formItems_->begin(), formItems_->end(), entry);
    if (found == formItems_->end()) return std::nullopt;
    return static_cast<long>(found - formItems_->begin());
}

void DropdownView::choose(int row) {
    // Out-of-range rows, disabled entries and separators are ignored. The shown row is mapped back
    // to its index in the full list, and an empty handler is skipped.
    if (row < 0 || row >= static_cast<int>(dataList_.size())) return;
    const FormItem& entry = dataList_[row];
    if (!entry.isEnabled()) return;
    auto index = indexInFormItems(entry);
    if (!index) return;
    if (auto handler = selectionChangedHandler_) handler(*index);
}

// clickedRow is -1 for a click outside any row, and choose ignores it.
void DropdownView::tableViewClicked(NSControl*) { choose(tableView_->clickedRow()); }

void DropdownView::enterPressed(CustomTableView&, int row) { choose(row); }

int DropdownView::numberOfRows(NSTableView&) { return static_cast<int>(dataList_.size()); }

std::shared_ptr<NSTableRowView> DropdownView::rowViewForRow(NSTableView& tableView, int) {
    if (auto reused = std::dynamic_pointer_cast<NSTableRowView>(tableView.makeView(kRowViewIdentifier))) {
        return reused;
    }
    auto rowView = std::make_shared<EmphasizedRowView>();
    rowView->setIdentifier(kRowViewIdentifier);
    return rowView;
}

std::shared_ptr<NSView> DropdownView::viewFor(NSTableView& tableView, NSTableColumn*, int row) {
    if (row < 0 || row >= static_cast<int>(dataList_.size())) return nullptr;
    const FormItem& entry = dataList_[row];
    auto index = indexInFormItems(entry);
    // Separators get their own cell type under their own reuse identifier.
    if (entry.isSeparator()) {
        if (auto reused = tableView.makeView(kSeparatorIdentifier)) return reused;
        auto cell = DropdownSeparatorCell::make();
        cell->setIdentifier(kSeparatorIdentifier);
        return cell;
    }
    auto cell = std::dynamic_pointer_cast<DropdownCellView>(tableView.makeView(kCellIdentifier));
    if (!cell) {
        cell = DropdownCellView::make();
        cell->setIdentifier(kCellIdentifier);
    }
    cell->setFormItem(entry);
    // The check mark goes only on the row whose full-list index equals selectedIndex_, so it stays
    // right in a filtered list.
    cell->setSelected(selectedIndex_ && index && *selectedIndex_ == *index);
    return cell;
}

// Every row gets the fixed cellHeight_ of 16 points.
std::optional<CGFloat> DropdownView::heightOfRow(NSTableView&, int) { return cellHeight_; }

bool DropdownView::shouldSelectRow(NSTableView&, int row) {
    // Disabled entries, separators included, can never be selected by click, keys or hover.
    return row >= 0 && row < static_cast<int>(dataList_.size()) && dataList_[row].isEnabled();
}

std::optional<std::string> DropdownView::typeSelectStringFor(NSTableView&, NSTableColumn*, int row) {
    if (row < 0 || row >= static_cast<int>(dataList_.size())) return std::nullopt;
    // Type-to-select matches against entry names.
    return dataList_[row].name();
}

void DropdownView::controlTextDidChange(const NSControlTextNotification&) { searchTextChanged(); }

bool DropdownView::control(NSControl&, NSTextView&, const Selector& doCommandBy) {
    auto event = NSApplication::shared().currentEvent();
    if (!event) return false;
    // Only the down and up arrows and Return are taken from the search field; everything else is
    // left to the field.
    if (doCommandBy != "moveDown:" && doCommandBy != "moveUp:" && doCommandBy != "insertNewline:") return false;
    // A command can reach the field without a key press behind it (a menu,
    // a mouse event): only a key event is handed to the table.
    if (!event->isKeyEvent()) return false;
    tableView_->keyDown(*event);
    tableView_->keyUp(*event);
    return true;
}

void DropdownView::updateTrackingAreas() {
    NSView::updateTrackingAreas();
    // Replaced on every update so the area always covers the current bounds after a resize.
    if (trackingArea_) removeTrackingArea(trackingArea_);
    trackingArea_ = std::make_shared<NSTrackingArea>(
        bounds(), NSTrackingArea::Options{130}, std::weak_ptr<NSResponder>(shared_from_this()));
    addTrackingArea(trackingArea_);
}

void DropdownView::mouseMoved(NSEvent& event) {
    NSView::mouseMoved(event);
    // Converts from window coordinates, since nullptr means the window.
    CGPoint point = tableView_->convertFrom(event.locationInWindow(), nullptr);
    int row = tableView_->rowAtPoint(point);
    if (row < 0 || row >= static_cast<int>(dataList_.size())) return;
    // Disabled rows and the row already selected are skipped, so hovering only changes the
    // selection when it would actually change.
    if (!dataList_[row].isEnabled() || row == tableView_->selectedRow()) return;
    tableView_->selectRow(row, false);
}
