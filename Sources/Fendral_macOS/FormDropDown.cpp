/*
 * Keeps a vector of entries and an optional selected index, and shows the selected entry's name as
 * the only item of a pop-up button that never opens itself. A transparent button laid over the
 * pop-up takes the clicks and opens a DropdownView inside an NSMenu. The list's selection handler
 * copies the chosen entry and posts applyChoice to the main queue. applyChoice closes the menu,
 * finds the entry again, then selects, marks and reports it. Setters by value find entries by
 * their value string, and integer values pass through a strict decimal parse.
 */
#include "FormDropDown.h"

#include <charconv>

#include "CALayer.h"
#include "DispatchQueue.h"
#include "DropdownView.h"
#include "NSApplication.h"
#include "NSMenuItem.h"

namespace {

// An optional sign and digits only, within 64 bits.
std::optional<long long> decimalInteger(const std::string& text) {
    std::size_t start = 0;
    bool negative = false;
    // from_chars takes no leading '+', so the sign is taken off here and only a minus is put back
    // before parsing.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        start = 1;
    }
    // Empty text or a lone sign has no digits and gives nullopt.
    if (start == text.size()) return std::nullopt;
    for (std::size_t i = start; i < text.size(); ++i) {
        // Only ASCII digits pass, so " 7", "1,5" or "2.0" give nullopt.
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    // Parse with the sign so that the smallest value fits.
    std::string digits = (negative ? "-" : "") + text.substr(start);
    long long value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Values beyond 64 bits, such as twenty nines, fail with an out-of-range error and also give
    // nullopt.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

FormDropDown::FormDropDown()
    : container_(std::make_shared<CustomContainer>()),
      overlayButton_(std::make_shared<NSButton>()),
      popupButton_(std::make_shared<NonEnabledPopUpButton>()) {
    container_->setWantsLayer(true);
    // Without masking, anything drawn past the container's bounds stays visible.
    container_->layer()->setMasksToBounds(false);
    overlayButton_->setTitle("");
    overlayButton_->setButtonType(NSButtonTypeMomentaryPushIn);
    overlayButton_->setBezelStyle(NSBezelStyleRounded);
    // A transparent button draws nothing but still tracks clicks, so the pop-up below shows
    // through.
    overlayButton_->setTransparent(true);
    // A low resistance lets layout narrow the pop-up below its title's width instead of widening
    // the row.
    popupButton_->setContentCompressionResistancePriority(250, NSLayoutConstraint::Orientation::horizontal);
}

FormDropDown::~FormDropDown() {
    // Its views may live on in the window; the list must not.
    if (auto menu = openMenu_.lock()) menu->cancelTracking();
}

void FormDropDown::setup() {
    container_->setTranslatesAutoresizingMaskIntoConstraints(false);
    container_->popupButton = popupButton_;
    popupButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
    container_->addSubview(popupButton_);
    overlayButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
    container_->addSubview(overlayButton_);
    // The container is as tall as the pop-up, and the overlay covers the whole container, so every
    // click on the visible control lands on the overlay.
    NSLayoutConstraint::activate({
        popupButton_->topAnchor().constraintEqualTo(container_->topAnchor()),
        popupButton_->leftAnchor().constraintEqualTo(container_->leftAnchor()),
        popupButton_->rightAnchor().constraintEqualTo(container_->rightAnchor()),
        container_->heightAnchor().constraintEqualTo(popupButton_->heightAnchor()),
        overlayButton_->topAnchor().constraintEqualTo(container_->topAnchor()),
        overlayButton_->leftAnchor().constraintEqualTo(container_->leftAnchor()),
        overlayButton_->rightAnchor().constraintEqualTo(container_->rightAnchor()),
        overlayButton_->bottomAnchor().constraintEqualTo(container_->bottomAnchor()),
    });
    overlayButton_->setAction(sharedSelf<FormDropDown>(), &FormDropDown::overlayButtonClicked);
}

std::optional<FormItem> FormDropDown::item(long at) const {
    if (at < 0 || at >= itemCount()) return std::nullopt;
    return items_[at];
}

std::optional<long> FormDropDown::index(const FormItem& of) const {
    // Uses FormItem's equality; with duplicates, the first equal entry wins.
    auto found = std::find(items_.begin(), items_.end(), of);
    if (found == items_.end()) return std::nullopt;
    return static_cast<long>(found - items_.begin());
}

// A separator is a default entry in the same vector, so it counts in itemCount and in indexes.
void FormDropDown::addSeparator() { items_.push_back(FormItem()); }

void FormDropDown::add(const FormItem& item) { items_.push_back(item); }

void FormDropDown::insertFirst(const FormItem& item) { items_.insert(items_.begin(), item); }

void FormDropDown::removeAllItems() { items_.clear(); }

const FormItem* FormDropDown::selectedItem() const {
    // An index left out of range, for example after removeAllItems, reads as no selection;
    // selectedIndex_ itself keeps its number.
    if (!selectedIndex_ || *selectedIndex_ < 0 || *selectedIndex_ >= itemCount()) return nullptr;
    return &items_[*selectedIndex_];
}

void FormDropDown::setSelectedIndex(std::optional<long> selectedIndex) {
    selectedIndex_ = selectedIndex;
    updateTitle();
}

std::optional<std::string> FormDropDown::selectedName() const {
    const FormItem* selected = selectedItem();
    if (!selected) return std::nullopt;
    return selected->name();
}

std::optional<std::string> FormDropDown::selectedValue() const {
    const FormItem* selected = selectedItem();
    if (!selected) return std::nullopt;
    return selected->value();
}

void FormDropDown::setSelectedValue(const std::optional<std::string>& selectedValue) {
    std::optional<long> found;
    if (selectedValue) {
        // The first entry with that exact value is chosen; no match or nullopt clears the
        // selection.
        auto it = std::find_if(items_.begin(), items_.end(),
                               [&](const FormItem& item) { return item.value() == *selectedValue; });
        if (it != items_.end()) found = static_cast<long>(it - items_.begin());
    }
    setSelectedIndex(found);
}

std::optional<long long> FormDropDown::selectedIntValue() const {
    const FormItem* selected = selectedItem();
    if (!selected) return std::nullopt;
    // Values that are not plain decimal integers, such as "12.0" or an empty value, give nullopt.
    return decimalInteger(selected->value());
}

void FormDropDown::setSelectedIntValue(std::optional<long long> selectedIntValue) {
    if (!selectedIntValue) {
        setSelectedIndex(std::nullopt);
        return;
    }
    // Matched as text: 5 looks for the value "5", so an entry stored as "05" or "+5" is not found
    // and the selection clears.
    setSelectedValue(std::to_string(*selectedIntValue));
}

void FormDropDown::updateTitle() {
    // The pop-up always holds exactly one item, the selected name or an empty title, and that item
    // stays selected so it is what the button shows.
    popupButton_->removeAllItems();
    const FormItem* selected = selectedItem();
    popupButton_->addItem(selected ? selected->name() : "");
    popupButton_->selectItem(0);
}

std::vector<std::shared_ptr<NSView>> FormDropDown::keyViews() {
    if (NSApplication::shared().isFullKeyboardAccessEnabled()) return {overlayButton_};
    return {};
}

void FormDropDown::setEnabled(bool enabled) {
    FormBase::setEnabled(enabled);
    popupButton_->setEnabled(enabled);
    overlayButton_->setEnabled(enabled);
}

void FormDropDown::overlayButtonClicked(NSButton* sender) {
    // A null sender opens nothing.
    if (sender) showDropdown(*sender);
}

void FormDropDown::showDropdown(NSView& sender) {
    auto menu = std::make_shared<NSMenu>();
    auto list = DropdownView::make(items_, selectedIndex_, sender.frame().width());
    // All captures are weak, so the handler keeps neither the element, the menu nor the list
    // alive; whatever is gone when a choice runs is skipped.
    std::weak_ptr<FormDropDown> weakSelf = sharedSelf<FormDropDown>();
    std::weak_ptr<NSMenu> weakMenu = menu;
    std::weak_ptr<DropdownView> weakList = list;
    list->setSelectionChangedHandler([weakSelf, weakMenu, weakList](long index) {
        auto open = weakList.lock();
        // An index outside the list's own entries is ignored.
        if (!open || index < 0 || index >= static_cast<long>(open->formItems().size())) return;
        // The entry, not its index: the element's list may change before
        // the choice is applied.
        FormItem entry = open->formItems()[index];
        // Runs on a later turn of the main queue, after this callback has returned, so the menu is
        // cancelled and this handler is cleared outside the list's own call.
        DispatchQueue::main().async([weakSelf, weakMenu, weakList, entry] {
            if (auto self = weakSelf.lock()) self->applyChoice(entry, weakMenu, weakList);
        });
    });
    auto menuItem = std::make_shared<NSMenuItem>();
    menuItem->setView(list);
    menu->addItem(menuItem);
    openList_ = list;
    // Both are held weakly, so openList() and the destructor reach them only while something else
    // still holds them.
    openMenu_ = menu;
    // The point is in sender's coordinates; x is 0 and y is the pop-up's height.
    menu->popUp(nullptr, CGPoint(0, popupButton_->frame().height()), &sender);
}

void FormDropDown::applyChoice(const FormItem& entry, const std::weak_ptr<NSMenu>& menu,
                               const std::weak_ptr<DropdownView>& list) {
    if (auto open = menu.lock()) open->cancelTracking();
    // Clearing the handler means a second selection from the same list applies nothing.
    if (auto open = list.lock()) open->setSelectionChangedHandler(nullptr);
    // An entry that left the list meanwhile selects nothing new.
    auto now = index(entry);
    // Looked up by equality in the current items, so the index is right even if entries were
    // inserted meanwhile.
    if (!now) return;
    setSelectedIndex(now);
    // Set and reported even when the entry was already selected; the handler receives the element
    // itself.
    setHasChanges(true);
    if (auto handler = valueChanged()) handler(*this);
}
