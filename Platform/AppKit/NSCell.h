#pragma once

#include <memory>

#include "NSAttributedString.h"

class NSView;
class NSButton;

// What a cell is drawn on (raw values as on the platform): emphasized in a
// selected row of a focused table, where label text turns white.
enum class NSBackgroundStyle { normal = 0, emphasized = 1, raised = 2, lowered = 3 };

// The part of a control that the callers reach through `cell`: its text
// settings. Each control owns exactly one cell for its lifetime.
class NSCell {
public:
    virtual ~NSCell() = default;
    NSCell(const NSCell&) = delete;
    NSCell& operator=(const NSCell&) = delete;

    // The control that owns the cell.
    NSView* controlView() const { return controlView_; }

    NSLineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(NSLineBreakMode mode);
    bool truncatesLastVisibleLine() const { return truncatesLastVisibleLine_; }
    void setTruncatesLastVisibleLine(bool value);
    bool wraps() const {
        return lineBreakMode_ == NSLineBreakMode::byWordWrapping || lineBreakMode_ == NSLineBreakMode::byCharWrapping;
    }
    // One line whatever the line break mode.
    bool usesSingleLineMode() const { return usesSingleLineMode_; }
    void setUsesSingleLineMode(bool value);
    NSBackgroundStyle backgroundStyle() const { return backgroundStyle_; }
    void setBackgroundStyle(NSBackgroundStyle style);

    // Set by the control that takes the cell.
    virtual void setControlView(NSView* view) { controlView_ = view; }

protected:
    NSCell() = default;
    void controlChanged();

private:
    friend class NSControl;
    NSView* controlView_ = nullptr;
    NSLineBreakMode lineBreakMode_ = NSLineBreakMode::byClipping;
    bool truncatesLastVisibleLine_ = false;
    bool usesSingleLineMode_ = false;
    NSBackgroundStyle backgroundStyle_ = NSBackgroundStyle::normal;
};

class NSButtonCell : public NSCell {
public:
    NSButtonCell() = default;
    NSButton* button() const;
};

class NSTextFieldCell : public NSCell {
public:
    NSTextFieldCell() = default;
    // Whether the field sends its action whenever editing ends, not only
    // on Return.
    bool sendsActionOnEndEditing() const { return sendsActionOnEndEditing_; }
    void setSendsActionOnEndEditing(bool value) { sendsActionOnEndEditing_ = value; }

private:
    bool sendsActionOnEndEditing_ = false;
};

// The search field's cell: its search (magnifier) and cancel (clear)
// buttons, each of which can be removed and put back.
class NSSearchFieldCell : public NSTextFieldCell {
public:
    NSSearchFieldCell();
    ~NSSearchFieldCell() override;

    NSButtonCell* searchButtonCell() const { return searchButtonCell_.get(); }
    void setSearchButtonCell(std::unique_ptr<NSButtonCell> cell);
    NSButtonCell* cancelButtonCell() const { return cancelButtonCell_.get(); }
    // Null removes the cancel button.
    void setCancelButtonCell(std::unique_ptr<NSButtonCell> cell);
    void resetSearchButtonCell();
    void resetCancelButtonCell();

    void setControlView(NSView* view) override;

private:
    std::unique_ptr<NSButtonCell> searchButtonCell_;
    std::unique_ptr<NSButtonCell> cancelButtonCell_;
};
