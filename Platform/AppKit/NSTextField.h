#pragma once

#include "NSColor.h"
#include "NSControl.h"
#include "NSTextView.h"
#include "TextLayout.h"

#include <memory>
#include <optional>
#include <string>

// What a text field's delegate is told (the platform's control text
// notifications): the field, its field editor and, when editing ends, why.
struct NSControlTextNotification {
    std::string name;
    NSControl* object = nullptr;
    NSTextView* fieldEditor = nullptr;
    NSTextMovement textMovement = NSTextMovement::other;
};

inline constexpr const char* NSControlTextDidBeginEditingNotification = "NSControlTextDidBeginEditingNotification";
inline constexpr const char* NSControlTextDidChangeNotification = "NSControlTextDidChangeNotification";
inline constexpr const char* NSControlTextDidEndEditingNotification = "NSControlTextDidEndEditingNotification";

// Held weakly by the text field.
class NSTextFieldDelegate {
public:
    virtual ~NSTextFieldDelegate() = default;
    // At the first change of an editing session.
    virtual void controlTextDidBeginEditing(const NSControlTextNotification& obj) { (void)obj; }
    // After every change the user makes.
    virtual void controlTextDidChange(const NSControlTextNotification& obj) { (void)obj; }
    // When editing ends: Return, Tab, Shift-Tab or losing first responder.
    virtual void controlTextDidEndEditing(const NSControlTextNotification& obj) { (void)obj; }
    // Command keys while editing ("insertNewline:", "cancelOperation:",
    // "moveUp:", "moveDown:", "insertTab:", ...): true consumes the key.
    virtual bool control(NSControl& control, NSTextView& textView, const Selector& doCommandBy) {
        (void)control;
        (void)textView;
        (void)doCommandBy;
        return false;
    }
};

// Text: an editable, bezelled input by default, or a label
// (labelWithString, wrappingLabelWithString).
//
// Clicking or tabbing into an editable (or selectable) field puts the
// window's field editor over it and makes the editor first responder
// (currentEditor()). Typing is reported to the delegate; editing ends on
// Return (which also sends the action and keeps the field focused), Tab and
// Shift-Tab (focus moves along the key-view loop) and when the editor
// resigns.
//
// Sizes come from the font metrics provider: one line of the font plus the
// bezel's insets; wrapping labels wrap to preferredMaxLayoutWidth, or to
// their current width when that is 0.
class NSTextField : public NSControl, public NSTextViewDelegate {
public:
    enum class BezelStyle { squareBezel = 0, roundedBezel = 1 };

    NSTextField();
    explicit NSTextField(CGRect frame);
    ~NSTextField() override;

    // An editable field holding the text.
    static std::shared_ptr<NSTextField> textFieldWithString(std::string text);
    // One line, not editable or selectable, no bezel or background.
    static std::shared_ptr<NSTextField> labelWithString(std::string text);
    static std::shared_ptr<NSTextField> labelWithAttributedString(const NSAttributedString& text);
    // A selectable label that wraps words and gives way horizontally
    // (compression resistance 250).
    static std::shared_ptr<NSTextField> wrappingLabelWithString(std::string text);

    bool isEditable() const { return editable_; }
    void setEditable(bool editable);
    bool isSelectable() const { return selectable_ || editable_; }
    void setSelectable(bool selectable);
    bool isBordered() const { return bordered_; }
    void setBordered(bool bordered);
    bool isBezeled() const { return bezeled_; }
    void setBezeled(bool bezeled);
    BezelStyle bezelStyle() const { return bezelStyle_; }
    void setBezelStyle(BezelStyle style);
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool draws);
    const NSColor& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const NSColor& color);
    const NSColor& textColor() const { return textColor_; }
    void setTextColor(const NSColor& color);
    const std::optional<std::string>& placeholderString() const { return placeholderString_; }
    void setPlaceholderString(std::optional<std::string> placeholder);

    // While editing: the editor's text.
    std::string stringValue() const override;
    void setStringValue(std::string value) override;
    NSAttributedString attributedStringValue() const override;
    void setAttributedStringValue(const NSAttributedString& value) override;

    // 0: no limit.
    int maximumNumberOfLines() const { return maximumNumberOfLines_; }
    void setMaximumNumberOfLines(int lines);
    CGFloat preferredMaxLayoutWidth() const { return preferredMaxLayoutWidth_; }
    void setPreferredMaxLayoutWidth(CGFloat width);
    NSTextFieldCell* cell() const { return static_cast<NSTextFieldCell*>(NSControl::cell()); }

    std::shared_ptr<NSTextFieldDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<NSTextFieldDelegate>& delegate) { delegate_ = delegate; }

    // The field editor while editing; null otherwise.
    NSTextView* currentEditor() const { return editing_ ? editor_ : nullptr; }
    // Makes the field first responder with its whole text selected.
    void selectText(NSResponder* sender = nullptr);
    // Ends editing without telling the delegate; false when not editing.
    bool abortEditing();
    // Commits the text being typed as the field's value; editing goes on.
    void validateEditing();

    // Editable or selectable, and enabled.
    bool acceptsFirstResponder() const override;
    bool becomeFirstResponder() override;
    // Editable fields only.
    bool canBecomeKeyView() const override;
    void mouseDown(NSEvent& event) override;
    void mouseDragged(NSEvent& event) override;

    CGSize intrinsicContentSize() const override;
    void invalidateIntrinsicContentSize() override;
    CGFloat firstBaselineOffsetFromTop() const override;
    CGFloat lastBaselineOffsetFromBottom() const override;
    void setFrameSize(CGSize size) override;
    void layout() override;
    void draw(CGRect dirtyRect) override;

    // Field editor callbacks.
    void textDidBeginEditing(NSTextView& textView) override;
    void textDidChange(NSTextView& textView) override;
    void textDidEndEditing(NSTextView& textView, NSTextMovement movement) override;
    bool textView(NSTextView& textView, const Selector& doCommandBy) override;

protected:
    NSTextField(CGRect frame, std::unique_ptr<NSCell> cell);
    // Space between the bounds and the text.
    virtual NSEdgeInsets textInsets() const;
    // Where the text goes, in the field's (flipped) coordinates.
    virtual CGRect textRect() const;
    bool wrapsText() const;
    // The text to measure and draw (placeholder not included).
    virtual NSAttributedString displayString() const;
    // displayString() as measured and drawn: where the field shows one
    // line, its control characters (a tab, a line break) as spaces.
    NSAttributedString shownString() const;
    // The field editor shows bullets instead of the text.
    virtual bool editsSecurely() const { return false; }
    NSControlTextNotification notification(const char* name, NSTextMovement movement = NSTextMovement::other);
    void textAttributesChanged() override;
    bool isEditingSession() const { return editing_; }

private:
    void beginEditing();
    void endEditing(NSTextMovement movement, bool notify);
    CGFloat wrapWidth() const;
    TextLayout makeLayout(const NSAttributedString& text, std::optional<CGFloat> width) const;
    // What sizing learnt from laying out the displayed text, for the baseline.
    struct SizingLayout {
        bool built = false;
        std::optional<CGFloat> width;
        CGFloat firstBaseline = 0;
    };
    CGSize computeIntrinsicContentSize(SizingLayout* sized = nullptr) const;

    bool editable_ = true;
    bool selectable_ = true;
    bool bordered_ = false;
    bool bezeled_ = true;
    BezelStyle bezelStyle_ = BezelStyle::squareBezel;
    bool drawsBackground_ = true;
    NSColor backgroundColor_ = NSColor::textBackgroundColor();
    NSColor textColor_ = NSColor::controlTextColor();
    std::optional<std::string> placeholderString_;
    std::optional<NSAttributedString> attributedValue_;
    int maximumNumberOfLines_ = 1;
    CGFloat preferredMaxLayoutWidth_ = 0;
    std::weak_ptr<NSTextFieldDelegate> delegate_;
    bool editing_ = false;
    NSTextView* editor_ = nullptr;
    std::shared_ptr<NSTextView> editorStrong_;
    // Measuring text is the costly part of a layout pass.
    struct Measure {
        bool valid = false;
        const void* provider = nullptr;
        CGFloat wrapWidth = -1;
        CGSize size;
        CGFloat ascender = 0;
    };
    const Measure& measure() const;
    mutable Measure measure_;
};

using NSTextFieldPtr = std::shared_ptr<NSTextField>;
