/*
 * Implements the cell setters that reach back to the owning control, and the search field cell's
 * keeping of its two button cells. Line break, truncation and single-line changes go through
 * controlChanged, which asks the control to re-measure and redraw; a background style change only
 * redraws. The search field cell keeps both button cells pointing at its own control view, so
 * setControlView, the setters and the resets each hand that view on.
 */
#include "NSCell.h"

#include "NSButton.h"
#include "NSControl.h"

// The dynamic_cast yields null when no view is set or the view is not a control, and then nothing
// happens.
void NSCell::controlChanged() {
    if (auto* control = dynamic_cast<NSControl*>(controlView_)) control->textAttributesChanged();
}

void NSCell::setLineBreakMode(NSLineBreakMode mode) {
    lineBreakMode_ = mode;
    controlChanged();
}

void NSCell::setTruncatesLastVisibleLine(bool value) {
    truncatesLastVisibleLine_ = value;
    controlChanged();
}

void NSCell::setUsesSingleLineMode(bool value) {
    usesSingleLineMode_ = value;
    controlChanged();
}

// Null unless the control view is an NSButton; the search and cancel cells take the search field
// cell's view.
NSButton* NSButtonCell::button() const {
    return dynamic_cast<NSButton*>(controlView());
}

NSSearchFieldCell::NSSearchFieldCell() {
    searchButtonCell_ = std::make_unique<NSButtonCell>();
    cancelButtonCell_ = std::make_unique<NSButtonCell>();
}

void NSSearchFieldCell::setControlView(NSView* view) {
    // The base goes first so controlView() already returns the new view; the null checks cover a
    // button cell removed through a setter.
    NSTextFieldCell::setControlView(view);
    if (searchButtonCell_) searchButtonCell_->setControlView(view);
    if (cancelButtonCell_) cancelButtonCell_->setControlView(view);
}

NSSearchFieldCell::~NSSearchFieldCell() = default;

void NSSearchFieldCell::setSearchButtonCell(std::unique_ptr<NSButtonCell> cell) {
    searchButtonCell_ = std::move(cell);
    // The new cell takes the current view before the control re-measures; a null cell leaves no
    // button.
    if (searchButtonCell_) searchButtonCell_->setControlView(controlView());
    controlChanged();
}

void NSSearchFieldCell::setCancelButtonCell(std::unique_ptr<NSButtonCell> cell) {
    cancelButtonCell_ = std::move(cell);
    if (cancelButtonCell_) cancelButtonCell_->setControlView(controlView());
    controlChanged();
}

void NSSearchFieldCell::resetSearchButtonCell() {
    // A fresh default cell puts back a button that a null setter removed.
    searchButtonCell_ = std::make_unique<NSButtonCell>();
    searchButtonCell_->setControlView(controlView());
    controlChanged();
}

void NSSearchFieldCell::resetCancelButtonCell() {
    cancelButtonCell_ = std::make_unique<NSButtonCell>();
    cancelButtonCell_->setControlView(controlView());
    controlChanged();
}

void NSCell::setBackgroundStyle(NSBackgroundStyle style) {
    // No redraw when the style is unchanged; the text's size does not depend on it, so this skips
    // controlChanged.
    if (backgroundStyle_ == style) return;
    backgroundStyle_ = style;
    if (controlView_) controlView_->setNeedsDisplay(true);
}
