/*
 * Builds the two empty-state views: a detail pane that centres a disabled hint at 0.6 of its
 * width, and a vertical stack whose one hint switches between the add-a-trigger text and a notice
 * about a kept copy. Both take their hint element from the shared form view factory and only show
 * text, never take input.
 */
#include "EmptyStateViews.h"

#include "FormViewFactory.h"
#include "NSLayoutConstraint.h"
#include "StringExtensions.h"

EmptySelectionViewController::EmptySelectionViewController() : hintElement_(FormViewFactory::shared()->hintText()) {}

void EmptySelectionViewController::loadView() { setView(std::make_shared<NSView>()); }

void EmptySelectionViewController::viewDidLoad() {
    NSViewController::viewDidLoad();
    hintElement_->setValue(localized("IntroText"));
    hintElement_->setEnabled(false);
    auto hint = hintElement_->view();
    auto root = view();
    hint->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(hint);
    NSLayoutConstraint::activate({
        hint->centerXAnchor().constraintEqualTo(root->centerXAnchor()),
        hint->centerYAnchor().constraintEqualTo(root->centerYAnchor()),
        hint->widthAnchor().constraintEqualToMultiplier(root->widthAnchor(), 0.6),
    });
}

EmptyTriggersView::EmptyTriggersView() : NSStackView(CGRect{}), hintText_(FormViewFactory::shared()->hintText()) {
    setAlignment(NSLayoutAttribute::leading);
    setOrientation(NSUserInterfaceLayoutOrientation::vertical);
    hintText_->setValue(localized("NoTriggersHint"));
    hintText_->setEnabled(false);
    hintText_->setParseMarkdown(true);
    addArrangedSubview(hintText_->view());
}

void EmptyTriggersView::setKeptCopy(const std::optional<ShortcutModel::NamedCopy>& kept) {
    const std::optional<std::string> copy = kept ? std::optional<std::string>(kept->copy) : std::nullopt;
    // Only the copy's path is compared, so a repeated call with the same copy, or a second call
    // without one, leaves the text and its Markdown setting untouched.
    if (copy == keptCopy_) return;
    keptCopy_ = copy;
    // Going back to the plain hint turns Markdown parsing on again, since the kept-copy branch
    // below switches it off.
    if (!kept) {
        hintText_->setValue(localized("NoTriggersHint"));
        hintText_->setParseMarkdown(true);
        return;
    }
    // Plain: a path may hold what Markdown takes for marks.
    hintText_->setParseMarkdown(false);
    hintText_->setValue(formatted(localized("NoTriggersKeptCopyHint"), {kept->copy, kept->dataFile}));
}
