#pragma once

#include "NSAttributedString.h"
#include "NSColor.h"
#include "NSFont.h"
#include "NSLayoutManager.h"
#include "NSTextContainer.h"
#include "NSTextStorage.h"
#include "NSView.h"
#include "TextBreaks.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    // The platform's textView(_:clickedOnLink:at:): true when the delegate
    // handled the click; otherwise the text view opens the link.
    virtual bool clickedOnLink(NSTextView& textView, const std::string& link, std::size_t at) {
        (void)textView;
        (void)link;
        (void)at;
        return false;
    }
};

// Editable text with a selection, held in a text storage that a layout
// manager lays out in a text container (set in from the view's edges by
// textContainerInset). Typing replaces the selection. The keys are those of
// a text editor on this desktop: arrows, Home and End move the caret, with
// Shift they extend the selection from its anchor; Backspace and Delete
// remove a grapheme cluster (a flag or a family emoji goes whole), arrows
// step over whole clusters; Control (or Command) with A selects all, with
// C, X, V copies, cuts and pastes through the general pasteboard, with Z
// undoes and with Shift+Z or Y redoes (with allowsUndo; runs of typing or
// deleting undo together). A click places the caret, a drag selects, a
// double click selects a word. Selection ranges count UTF-16 code units.
//
// As the field editor of text fields it shows one line, clipped to its
// bounds and scrolled sideways to keep the caret in view, and ends editing
// on Return, Tab, Shift-Tab and when it resigns first responder, reporting
// the movement to its delegate. Where the caret goes in its line comes from
// one shaping of the text, kept until the text changes, so a click in a
// long line is a search. Otherwise the text wraps in the container, Return
// inserts a line break and Up / Down move between lines.
//
// A click on a character with a link attribute (while the view is
// selectable) asks the delegate's clickedOnLink and, unless it handled the
// click, opens the link through NSWorkspace; links are drawn with
// linkTextAttributes.
class NSTextView : public NSView {
public:
    NSTextView();
    explicit NSTextView(CGRect frame);
    ~NSTextView() override;

    // MARK: Text

    std::string string() const;
    // Replaces the text (in the typing attributes) without telling the
    // delegate; the selection moves to the end.
    void setString(std::string_view text);
    NSTextStorage* textStorage() const { return storage_.get(); }
    NSLayoutManager* layoutManager() const { return layoutManager_.get(); }
    NSTextContainer* textContainer() const { return container_.get(); }
    // A copy of the text with its attributes.
    NSAttributedString attributedString() const { return NSAttributedString(*storage_); }
    NSRange selectedRange() const { return selectedRange_; }
    // Clipped to the text.
    void setSelectedRange(NSRange range);
    void selectAll();

    // MARK: Behaviour

    bool isFieldEditor() const { return fieldEditor_; }
    void setFieldEditor(bool fieldEditor) { fieldEditor_ = fieldEditor; }
    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { editable_ = editable; }
    bool isSelectable() const { return selectable_ || editable_; }
    void setSelectable(bool selectable) { selectable_ = selectable; }
    // Kept for callers: the text view edits plain and attributed text alike.
    bool isRichText() const { return richText_; }
    void setRichText(bool richText) { richText_ = richText; }
    bool allowsUndo() const { return allowsUndo_; }
    void setAllowsUndo(bool allows) { allowsUndo_ = allows; }
    bool isContinuousSpellCheckingEnabled() const { return continuousSpellChecking_; }
    void setContinuousSpellCheckingEnabled(bool enabled) { continuousSpellChecking_ = enabled; }
    // A secure field's editor: one bullet for each grapheme cluster is
    // shown, and nothing is copied or cut.
    bool showsBullets() const { return showsBullets_; }
    void setShowsBullets(bool showsBullets);

    // MARK: Appearance

    // The typing font; setting it gives the whole text this font.
    const NSFont& font() const { return font_; }
    void setFont(const NSFont& font);
    // Setting it colours the whole text.
    const NSColor& textColor() const { return textColor_; }
    void setTextColor(const NSColor& color);
    NSTextAlignment alignment() const { return alignment_; }
    void setAlignment(NSTextAlignment alignment);
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool draws) { drawsBackground_ = draws; }
    const NSColor& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const NSColor& color) { backgroundColor_ = color; }
    // Drawn over link runs: the link colour, underlined, unless set.
    const NSAttributes& linkTextAttributes() const { return linkTextAttributes_; }
    void setLinkTextAttributes(NSAttributes attributes);
    // Space between the view's edges and the text container.
    CGSize textContainerInset() const { return textContainerInset_; }
    void setTextContainerInset(CGSize inset);
    // Where the container's top-left corner lies in the view.
    CGPoint textContainerOrigin() const { return CGPoint(textContainerInset_.width, textContainerInset_.height); }

    // MARK: Size

    // With verticallyResizable the view's height follows its text (between
    // minSize and maxSize) at each layout. Off unless set.
    bool isVerticallyResizable() const { return verticallyResizable_; }
    void setVerticallyResizable(bool resizable);
    bool isHorizontallyResizable() const { return horizontallyResizable_; }
    void setHorizontallyResizable(bool resizable) { horizontallyResizable_ = resizable; }
    CGSize minSize() const { return minSize_; }
    void setMinSize(CGSize size) { minSize_ = size; }
    CGSize maxSize() const { return maxSize_; }
    void setMaxSize(CGSize size) { maxSize_ = size; }

    // MARK: Hit testing

    // The insertion point nearest to a point in the view's coordinates.
    std::size_t characterIndexForInsertion(CGPoint at);
    // The character under a point in the view's coordinates; none between
    // or beside lines.
    std::optional<std::size_t> characterIndex(CGPoint at);
    // Where the characters of the range are shown on their first line, in
    // the view's coordinates (the platform answers in screen coordinates);
    // a caret-wide rectangle for an empty range.
    CGRect firstRectForCharacterRange(NSRange range);

    // MARK: Delegate and events

    std::shared_ptr<NSTextViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<NSTextViewDelegate>& delegate) { delegate_ = delegate; }

    // Asks the delegate; opens the link through the workspace when it did
    // not handle it (a link that is no URL is logged and ignored).
    virtual void clickedOnLink(const std::string& link, std::size_t at);

    // Replaces the selection with `text` as the user's edit (the delegate
    // hears of it); nothing when not editable.
    void insertText(std::string_view text) override;
    // Asks the delegate first; then performs it here or further up.
    void doCommand(const Selector& selector) override;
    bool performCommand(const Selector& selector) override;
    void keyDown(NSEvent& event) override;
    void mouseDown(NSEvent& event) override;
    void mouseDragged(NSEvent& event) override;

    bool acceptsFirstResponder() const override { return isSelectable(); }
    // Text to read (a hint) takes clicks for selecting but is no stop of Tab.
    bool canBecomeKeyView() const override { return isEditable() && NSView::canBecomeKeyView(); }
    bool resignFirstResponder() override;
    bool isFlipped() const override { return true; }
    void setFrameSize(CGSize size) override;
    void layout() override;
    void draw(CGRect dirtyRect) override;

    // Starts a new editing session: the next change tells the delegate
    // textDidBeginEditing first.
    void beginEditingSession() { sessionBegan_ = false; }

private:
    friend class NSLayoutManager;

    // Runs of typing or deleting make one undo step.
    enum class EditKind { typing, deletingBackward, deletingForward, other };
    struct Edit {
        std::size_t location = 0;
        std::u16string removed;
        std::u16string inserted;
        NSRange selectionBefore;
        EditKind kind = EditKind::other;
    };
    // The field editor's line: the caret's x before each UTF-16 offset.
    struct FieldLine {
        bool valid = false;
        const void* provider = nullptr;
        std::vector<CGFloat> offsets;
        bool ascending = true;  // left to right only: offsets can be searched
    };
    enum class Scroll { toCaret, keep };

    const std::u16string& text() const { return storage_->utf16String(); }
    NSAttributes typingAttributes() const;
    const TextBreaks& breaks();
    std::size_t previousBoundary(std::size_t index);
    std::size_t nextBoundary(std::size_t index);
    NSRange wordRange(std::size_t index);
    // The end of the selection that moves; the other one is the anchor.
    std::size_t selectionHead() const;
    void select(std::size_t anchor, std::size_t head, Scroll scroll = Scroll::toCaret);
    bool performMove(const Selector& selector);
    std::optional<std::size_t> moveTarget(std::string_view motion, std::size_t from);
    std::size_t lineBoundary(std::size_t from, bool end);
    std::size_t verticalTarget(std::size_t from, bool down);
    std::size_t characterUnder(CGPoint at);
    void replaceCharacters(NSRange range, const std::u16string& text, EditKind kind);
    void replaceSelection(const std::u16string& text, EditKind kind = EditKind::typing);
    void recordEdit(NSRange range, const std::u16string& inserted, EditKind kind);
    void writeStorage(NSRange range, const std::u16string& text);
    bool undoOrRedo(bool redo);
    void textStorageDidChange();
    const FieldLine& fieldLine();
    std::u16string fieldText(std::size_t from, std::size_t to);
    CGFloat fieldLineOrigin();
    std::size_t fieldIndexAt(CGFloat x);
    void scrollCaretIntoView();
    void clampScroll();
    void didChangeText();
    void endEditing(NSTextMovement movement);
    // The text as laid out: with the link attributes over its links.
    NSAttributedString displayString() const;
    std::optional<NSTextAlignment> layoutAlignment() const;
    const TextLayout& currentLayout();
    void layoutManagerDidInvalidateLayout();
    void trackContainerWidth();
    void sizeToText();
    void drawFieldEditor(CGContext& context);
    void drawText(CGContext& context);

    std::shared_ptr<NSTextStorage> storage_;
    std::shared_ptr<NSLayoutManager> layoutManager_;
    std::shared_ptr<NSTextContainer> container_;
    NSRange selectedRange_;
    bool fieldEditor_ = false;
    bool editable_ = true;
    bool selectable_ = true;
    bool richText_ = true;
    bool allowsUndo_ = false;
    bool continuousSpellChecking_ = false;
    NSFont font_;
    NSColor textColor_ = NSColor::textColor();
    NSTextAlignment alignment_ = NSTextAlignment::natural;
    bool drawsBackground_ = false;
    NSColor backgroundColor_ = NSColor::textBackgroundColor();
    NSAttributes linkTextAttributes_;
    CGSize textContainerInset_;
    bool verticallyResizable_ = false;
    bool horizontallyResizable_ = false;
    CGSize minSize_;
    CGSize maxSize_{NSTextContainer::unlimited, NSTextContainer::unlimited};
    std::weak_ptr<NSTextViewDelegate> delegate_;
    bool sessionBegan_ = false;
    bool showsBullets_ = false;
    std::size_t anchor_ = 0;
    std::optional<TextBreaks> breaks_;
    FieldLine fieldLine_;
    CGFloat scrollX_ = 0;  // how far the field editor's line is scrolled left
    std::vector<Edit> undoStack_;
    std::vector<Edit> redoStack_;
    bool coalesces_ = false;  // the next edit of the same kind joins the last
};
