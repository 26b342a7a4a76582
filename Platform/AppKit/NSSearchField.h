#pragma once

#include "NSTextField.h"

#include <cstdint>

// A rounded text field with a search button at its left and a cancel
// button at its right (shown while there is text; a click on it empties the
// field and sends the action).
//
// The action follows the typing: at once with sendsSearchStringImmediately,
// only on Return with sendsWholeSearchString, otherwise searchDelay seconds
// (on the main run loop's uptime clock) after the last change.
class NSSearchField : public NSTextField {
public:
    static constexpr double searchDelay = 0.25;

    NSSearchField();
    explicit NSSearchField(CGRect frame);
    ~NSSearchField() override;

    bool sendsSearchStringImmediately() const { return sendsImmediately_; }
    void setSendsSearchStringImmediately(bool value) { sendsImmediately_ = value; }
    bool sendsWholeSearchString() const { return sendsWholeString_; }
    void setSendsWholeSearchString(bool value) { sendsWholeString_ = value; }
    NSSearchFieldCell* cell() const { return static_cast<NSSearchFieldCell*>(NSControl::cell()); }

    // In the field's coordinates; zero when the cell has no such button.
    CGRect searchButtonBounds() const;
    CGRect cancelButtonBounds() const;
    bool isCancelButtonVisible() const;

    void mouseDown(NSEvent& event) override;
    void textDidChange(NSTextView& textView) override;
    void textDidEndEditing(NSTextView& textView, NSTextMovement movement) override;
    void setStringValue(std::string value) override;
    void draw(CGRect dirtyRect) override;

protected:
    NSEdgeInsets textInsets() const override;

private:
    void searchTextChanged();
    void cancelPendingSearch();

    bool sendsImmediately_ = false;
    bool sendsWholeString_ = false;
    std::uint64_t pendingSearch_ = 0;
};
