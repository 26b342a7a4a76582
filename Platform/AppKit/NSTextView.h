#pragma once

#include "NSAttributedString.h"
#include "NSColor.h"
#include "NSFont.h"
#include "NSView.h"

#include <memory>
#include <string>

class NSTextView;

// Why editing ended (the platform's NSTextMovement raw values).
enum class NSTextMovement {
    other = 0,
    return_ = 0x10,
    tab = 0x11,
    backtab = 0x12,
    left = 0x13,
    right = 0x14,
    up = 0x15,
    down = 0x16,
    cancel = 0x17,
};

// Hears of edits in a text view. Held weakly.
class NSTextViewDelegate {
public:
    virtual ~NSTextViewDelegate() = default;
    // Before the first change of an editing session.
    virtual void textDidBeginEditing(NSTextView& textView) { (void)textView; }
    virtual void textDidChange(NSTextView& textView) { (void)textView; }
    virtual void textDidEndEditing(NSTextView& textView, NSTextMovement movement) {
        (void)textView;
        (void)movement;
    }
    // True when the delegate performed the command itself.
    virtual bool textView(NSTextView& textView, const Selector& doCommandBy) {
        (void)textView;
        (void)doCommandBy;
        return false;
    }
};

// Editable plain text with a selection: the field editor of text fields.
// Typing inserts at the selection; Delete, arrows and select-all edit and
// move it. A field editor ends editing on Return, Tab, Shift-Tab and when it
// resigns first responder, reporting the movement to its delegate.
// Selection ranges count UTF-16 code units.
class NSTextView : public NSView {
public:
    NSTextView();
    explicit NSTextView(CGRect frame);

    std::string string() const;
    // Replaces the text without telling the delegate; the selection moves
    // to the end.
    void setString(std::string_view text);
    NSRange selectedRange() const { return selectedRange_; }
    // Clipped to the text.
    void setSelectedRange(NSRange range);
    void selectAll();

    bool isFieldEditor() const { return fieldEditor_; }
    void setFieldEditor(bool fieldEditor) { fieldEditor_ = fieldEditor; }
    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { editable_ = editable; }
    bool isSelectable() const { return selectable_ || editable_; }
    void setSelectable(bool selectable) { selectable_ = selectable; }
    const NSFont& font() const { return font_; }
    void setFont(const NSFont& font);
    const NSColor& textColor() const { return textColor_; }
    void setTextColor(const NSColor& color);
    NSTextAlignment alignment() const { return alignment_; }
    void setAlignment(NSTextAlignment alignment) { alignment_ = alignment; }
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool draws) { drawsBackground_ = draws; }
    const NSColor& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const NSColor& color) { backgroundColor_ = color; }

    std::shared_ptr<NSTextViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<NSTextViewDelegate>& delegate) { delegate_ = delegate; }

    // Replaces the selection with `text` as the user's edit (the delegate
    // hears of it); nothing when not editable.
    void insertText(std::string_view text) override;
    // Asks the delegate first; then performs it here or further up.
    void doCommand(const Selector& selector) override;
    bool performCommand(const Selector& selector) override;
    void keyDown(NSEvent& event) override;
    void mouseDown(NSEvent& event) override;

    bool acceptsFirstResponder() const override { return isSelectable(); }
    bool resignFirstResponder() override;
    bool isFlipped() const override { return true; }
    void draw(CGRect dirtyRect) override;

    // Starts a new editing session: the next change tells the delegate
    // textDidBeginEditing first.
    void beginEditingSession() { sessionBegan_ = false; }

private:
    void replaceSelection(const std::u16string& text);
    void didChangeText();
    void endEditing(NSTextMovement movement);

    std::u16string text_;
    NSRange selectedRange_;
    bool fieldEditor_ = false;
    bool editable_ = true;
    bool selectable_ = true;
    NSFont font_;
    NSColor textColor_ = NSColor::textColor();
    NSTextAlignment alignment_ = NSTextAlignment::natural;
    bool drawsBackground_ = false;
    NSColor backgroundColor_ = NSColor::textBackgroundColor();
    std::weak_ptr<NSTextViewDelegate> delegate_;
    bool sessionBegan_ = false;
};
