/*
 * Keeps a text container's geometry and its layout manager's cached layout in step. Each container
 * setter cleans its input and calls changed(), which asks the attached layout manager to drop its
 * layout; the manager then notifies the text view of each container. layout() rebuilds lazily from
 * the view's display string, or else from the storage, using the asking container's size, padding,
 * line limit and break mode, and ensureLayout and usedRect both go through it. The manager and its
 * containers point at each other by plain pointers, which the manager's destructor clears.
 */
#include "NSLayoutManager.h"

#include <algorithm>
#include <cmath>

#include "NSTextStorage.h"
#include "NSTextView.h"

// MARK: NSTextContainer

NSTextContainer::NSTextContainer(CGSize size) {
    setSize(size);
}

void NSTextContainer::setSize(CGSize size) {
    // NaN and infinities become unlimited and negatives become 0, so a width of -5 is stored as 0
    // and a NaN height as unlimited.
    auto clean = [](CGFloat value) { return std::isfinite(value) ? std::clamp(value, CGFloat(0), unlimited) : unlimited; };
    const CGSize sanitized(clean(size.width), clean(size.height));
    // Only this setter skips the invalidation when nothing changes; the other setters always
    // invalidate.
    if (sanitized == size_) return;
    size_ = sanitized;
    changed();
}

void NSTextContainer::setLineFragmentPadding(CGFloat padding) {
    // A non-finite padding is dropped and the old one stays; a negative one becomes 0.
    if (!std::isfinite(padding)) return;
    lineFragmentPadding_ = std::max(CGFloat(0), padding);
    changed();
}

void NSTextContainer::setMaximumNumberOfLines(int lines) {
    maximumNumberOfLines_ = std::max(0, lines);
    changed();
}

void NSTextContainer::setLineBreakMode(NSLineBreakMode mode) {
    lineBreakMode_ = mode;
    changed();
}

void NSTextContainer::changed() {
    if (layoutManager_) layoutManager_->invalidateLayout();
}

// MARK: NSLayoutManager

NSLayoutManager::NSLayoutManager() = default;

// Containers are shared and can outlive the manager, so their back pointers are cleared here.
NSLayoutManager::~NSLayoutManager() {
    if (textStorage_) textStorage_->removeLayoutManager(this);
    for (const auto& container : containers_) container->layoutManager_ = nullptr;
}

void NSLayoutManager::addTextContainer(const std::shared_ptr<NSTextContainer>& container) {
    // A null or already added container is ignored, so no container appears twice.
    if (!container || std::find(containers_.begin(), containers_.end(), container) != containers_.end()) return;
    containers_.push_back(container);
    container->layoutManager_ = this;
    invalidateLayout();
}

void NSLayoutManager::textStorageChanged() {
    for (const auto& container : containers_) {
        // Views hear about the text change before the layout is dropped, so they can refresh their
        // display string first.
        if (container->textView_) container->textView_->textStorageDidChange();
    }
    invalidateLayout();
}

void NSLayoutManager::invalidateLayout() {
    layout_.reset();
    for (const auto& container : containers_) {
        if (container->textView_) container->textView_->layoutManagerDidInvalidateLayout();
    }
}

const TextLayout& NSLayoutManager::layout(const NSTextContainer& forContainer) {
    // The cached layout is returned as is, whichever container asks; it lasts until
    // invalidateLayout.
    if (layout_) return *layout_;
    NSTextView* view = forContainer.textView();
    NSAttributedString text = view ? view->displayString() : (textStorage_ ? NSAttributedString(*textStorage_)
                                                                           : NSAttributedString());
    TextLayout::Options options;
    // An unlimited width leaves options.width unset, so the lines are not wrapped to a width.
    if (forContainer.size().width < NSTextContainer::unlimited) options.width = forContainer.size().width;
    options.lineFragmentPadding = forContainer.lineFragmentPadding();
    options.maximumNumberOfLines = forContainer.maximumNumberOfLines();
    // Any mode other than word wrapping also truncates the last line that fits within the line
    // limit.
    if (forContainer.lineBreakMode() != NSLineBreakMode::byWordWrapping) {
        options.lineBreakMode = forContainer.lineBreakMode();
        options.truncatesLastVisibleLine = true;
    }
    if (view) options.alignment = view->layoutAlignment();
    layout_.emplace(text, options);
    return *layout_;
}

void NSLayoutManager::ensureLayout(const NSTextContainer& forContainer) {
    (void)layout(forContainer);
}

CGRect NSLayoutManager::usedRect(const NSTextContainer& forContainer) {
    return layout(forContainer).usedRect();
}

CGFloat NSLayoutManager::defaultLineHeight(const NSFont& font) {
    return font.defaultLineHeight();
}
