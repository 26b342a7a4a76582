/*
 * Implements a text field that draws its own background, bezel and text when idle and, while
 * editing, lends its text rect to the window's shared field editor, added as a subview. The value
 * lives in NSControl's string plus an optional styled copy in attributedValue_; while editing_ is
 * set the editor's text wins, and it is copied back on every change and when the session ends.
 * Intrinsic size and baselines come from measure(), a cache of computeIntrinsicContentSize keyed
 * on the font metrics provider and the wrap width, cleared through invalidateIntrinsicContentSize.
 * A session runs from beginEditing (via becomeFirstResponder) through the editor's delegate
 * callbacks to endEditing, which tells the delegate and may send the action, or stays silent when
 * aborted.
 */
#include "NSTextField.h"

#include <algorithm>
#include <cmath>

#include "AppKitInternal.h"
#include "AppearanceDrawing.h"
#include "CGContext.h"
#include "FontMetrics.h"
#include "TextBreaks.h"
#include "NSWindow.h"

NSTextField::NSTextField() : NSTextField(CGRect()) {}

// cell() static_casts the cell to NSTextFieldCell, so the default cell is that type and a cell
// passed to the protected constructor is read as one.
NSTextField::NSTextField(CGRect frame) : NSTextField(frame, std::make_unique<NSTextFieldCell>()) {}

NSTextField::NSTextField(CGRect frame, std::unique_ptr<NSCell> cell) : NSControl(frame, std::move(cell)) {}

NSTextField::~NSTextField() {
    // The editor is also held by the window, so it is detached here and stops reporting to this
    // field.
    if (editor_) editor_->setDelegate({});
}

// Keeps the constructor's defaults: editable, selectable and bezeled.
std::shared_ptr<NSTextField> NSTextField::textFieldWithString(std::string text) {
    auto field = std::make_shared<NSTextField>();
    field->setStringValue(std::move(text));
    return field;
}

namespace {
// Turns an input field into a one-line, clipped, non-interactive label; the label factories apply
// it before setting the value.
void makeLabel(NSTextField& field) {
    field.setEditable(false);
    field.setSelectable(false);
    field.setBezeled(false);
    field.setBordered(false);
    field.setDrawsBackground(false);
    field.setTextColor(NSColor::labelColor());
    field.setLineBreakMode(NSLineBreakMode::byClipping);
    field.setMaximumNumberOfLines(1);
}
}  // namespace

std::shared_ptr<NSTextField> NSTextField::labelWithString(std::string text) {
    auto field = std::make_shared<NSTextField>();
    makeLabel(*field);
    field->setStringValue(std::move(text));
    return field;
}

std::shared_ptr<NSTextField> NSTextField::labelWithAttributedString(const NSAttributedString& text) {
    auto field = std::make_shared<NSTextField>();
    makeLabel(*field);
    field->setAttributedStringValue(text);
    return field;
}

// Undoes makeLabel's one-line clipping: 0 lines lets wrapsText() hold (when the cell wraps), and
// low horizontal compression resistance lets Auto Layout narrow the label so it wraps instead of
// widening.
std::shared_ptr<NSTextField> NSTextField::wrappingLabelWithString(std::string text) {
    auto field = std::make_shared<NSTextField>();
    makeLabel(*field);
    field->setSelectable(true);
    field->setLineBreakMode(NSLineBreakMode::byWordWrapping);
    field->setMaximumNumberOfLines(0);
    field->setContentCompressionResistancePriority(NSLayoutConstraint::Priority::defaultLow,
                                                   NSLayoutConstraint::Orientation::horizontal);
    field->setStringValue(std::move(text));
    return field;
}

// MARK: Appearance

void NSTextField::setEditable(bool editable) {
    editable_ = editable;
    // A live session follows the new setting at once; textAttributesChanged follows because only
    // non-editable fields report an intrinsic width.
    if (editing_ && editor_) editor_->setEditable(editable);
    textAttributesChanged();
}

void NSTextField::setSelectable(bool selectable) {
    selectable_ = selectable;
    // isSelectable() still answers true for an editable field, so this only ends editing when the
    // field is neither editable nor selectable.
    if (!isSelectable()) resignFirstResponderInside();
    setNeedsDisplay(true);
}

void NSTextField::setBordered(bool bordered) {
    bordered_ = bordered;
    textAttributesChanged();
}

void NSTextField::setBezeled(bool bezeled) {
    bezeled_ = bezeled;
    textAttributesChanged();
}

void NSTextField::setBezelStyle(BezelStyle style) {
    bezelStyle_ = style;
    setNeedsDisplay(true);
}

void NSTextField::setDrawsBackground(bool draws) {
    drawsBackground_ = draws;
    setNeedsDisplay(true);
}

void NSTextField::setBackgroundColor(const NSColor& color) {
    backgroundColor_ = color;
    setNeedsDisplay(true);
}

void NSTextField::setTextColor(const NSColor& color) {
    textColor_ = color;
    if (editing_ && editor_) editor_->setTextColor(color);
    setNeedsDisplay(true);
}

void NSTextField::setPlaceholderString(std::optional<std::string> placeholder) {
    placeholderString_ = std::move(placeholder);
    textAttributesChanged();
}

void NSTextField::setMaximumNumberOfLines(int lines) {
    // Negative counts become 0, which means no limit.
    maximumNumberOfLines_ = std::max(0, lines);
    textAttributesChanged();
}

void NSTextField::setPreferredMaxLayoutWidth(CGFloat width) {
    // NaN or infinity leaves the old width; negatives become 0, which wraps to the current frame
    // width instead.
    if (!std::isfinite(width)) return;
    preferredMaxLayoutWidth_ = std::max(CGFloat(0), width);
    textAttributesChanged();
}

void NSTextField::textAttributesChanged() {
    // The editor shows the field's font and alignment while a session runs, so changes are pushed
    // to it before the base class invalidates size and display.
    if (editing_ && editor_) {
        editor_->setFont(effectiveFont());
        editor_->setAlignment(alignment());
    }
    NSControl::textAttributesChanged();
}

// MARK: Value

void NSTextField::validateEditing() {
    // Commits the typed text without ending the session; the editor keeps its selection and
    // attributedValue_ is left alone.
    if (!editing_ || !editor_) return;
    NSControl::setStringValue(editor_->string());
}

std::string NSTextField::stringValue() const {
    if (editing_ && editor_) return editor_->string();
    return NSControl::stringValue();
}

void NSTextField::setStringValue(std::string value) {
    // Dropping the styled value changes what is measured and drawn, so size and display are
    // invalidated even when the letters are unchanged.
    if (attributedValue_) {
        // The plain text replaces the styled one even when the letters match.
        attributedValue_.reset();
        invalidateIntrinsicContentSize();
        setNeedsDisplay(true);
    }
    if (editing_ && editor_) editor_->setString(value);
    NSControl::setStringValue(std::move(value));
}

NSAttributedString NSTextField::attributedStringValue() const {
    // During editing the styled copy may be stale, so displayString() builds plain text from the
    // editor's string instead.
    if (attributedValue_ && !editing_) return *attributedValue_;
    return NSTextField::displayString();
}

void NSTextField::setAttributedStringValue(const NSAttributedString& value) {
    // The same letters in other styles are drawn again too.
    const bool restyled = !attributedValue_ || !(*attributedValue_ == value);
    if (editing_ && editor_) editor_->setString(value.string());
    NSControl::setStringValue(value.string());
    attributedValue_ = value;
    // An identical styled value changes nothing that is measured or drawn, so size and display
    // stay valid.
    if (!restyled) return;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

NSAttributedString NSTextField::displayString() const {
    if (attributedValue_ && !editing_) return *attributedValue_;
    return NSAttributedString(stringValue(), NSAttributes{{NSAttributedStringKey::font, effectiveFont()},
                                                          {NSAttributedStringKey::foregroundColor, textColor_}});
}

NSAttributedString NSTextField::shownString() const {
    NSAttributedString text = displayString();
    // A wrapping field lays out line breaks itself; only a one-line field flattens them.
    if (wrapsText()) return text;
    const std::u16string& units = text.utf16String();
    // Most strings hold no such character, so the copy below is skipped.
    if (std::none_of(units.begin(), units.end(), [](char16_t c) { return showsAsSpaceOnOneLine(c); })) return text;
    NSMutableAttributedString shown(text);
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Each replacement is one UTF-16 unit for one, so indices into units stay aligned; for
        // example "a\tb" is shown as "a b".
        if (showsAsSpaceOnOneLine(units[i])) shown.replaceCharacters(NSRange{i, 1}, std::u16string(u" "));
    }
    return shown;
}

// MARK: Size

NSEdgeInsets NSTextField::textInsets() const {
    // A bezel or border takes 3 above and below and 4 at the sides; a plain field keeps only 2 at
    // each side.
    if (bezeled_ || bordered_) return NSEdgeInsets{3, 4, 3, 4};
    return NSEdgeInsets{0, 2, 0, 2};
}

// For example 100 by 22 bounds with a bezel give a text rect at (4, 3) of 92 by 16; sizes never go
// negative.
CGRect NSTextField::textRect() const {
    const NSEdgeInsets insets = textInsets();
    const CGRect box = bounds();
    return CGRect(box.minX() + insets.left, box.minY() + insets.top,
                  std::max(CGFloat(0), box.width() - insets.left - insets.right),
                  std::max(CGFloat(0), box.height() - insets.top - insets.bottom));
}

bool NSTextField::wrapsText() const {
    // A wrapping field needs a line limit other than 1, a wrapping cell, and no single-line mode.
    return maximumNumberOfLines_ != 1 && cell()->wraps() && !cell()->usesSingleLineMode();
}

CGFloat NSTextField::wrapWidth() const {
    // A preferred width wins; otherwise the frame width less side insets, for example 200 less 2
    // and 2 gives 196 for a plain label, and 0 when the frame is narrower than its insets.
    if (preferredMaxLayoutWidth_ > 0) return preferredMaxLayoutWidth_;
    const NSEdgeInsets insets = textInsets();
    const CGFloat width = frame().size.width - insets.left - insets.right;
    return width > 0 ? width : 0;
}

TextLayout NSTextField::makeLayout(const NSAttributedString& text, std::optional<CGFloat> width) const {
    TextLayout::Options options;
    options.width = width;
    options.maximumNumberOfLines = wrapsText() ? maximumNumberOfLines_ : 1;
    options.truncatesLastVisibleLine = cell()->truncatesLastVisibleLine();
    NSLineBreakMode mode = lineBreakMode();
    // Single-line mode keeps wrapping modes from breaking lines by clipping instead; truncating
    // modes stay as set.
    if (cell()->usesSingleLineMode() &&
        (mode == NSLineBreakMode::byWordWrapping || mode == NSLineBreakMode::byCharWrapping)) {
        mode = NSLineBreakMode::byClipping;
    }
    options.lineBreakMode = mode;
    // Natural alignment is left to the layout's own default.
    if (alignment() != NSTextAlignment::natural) options.alignment = alignment();
    return TextLayout(text, options);
}

CGSize NSTextField::intrinsicContentSize() const {
    return measure().size;
}

void NSTextField::invalidateIntrinsicContentSize() {
    measure_.valid = false;
    NSControl::invalidateIntrinsicContentSize();
}

const NSTextField::Measure& NSTextField::measure() const {
    const void* provider = &currentFontMetricsProvider();
    // The key is -1 when the size does not depend on the frame (no wrapping, or a preferred
    // width), so resizing such a field keeps the cache.
    const CGFloat wrap = wrapsText() && preferredMaxLayoutWidth_ <= 0 ? wrapWidth() : -1;
    if (measure_.valid && measure_.provider == provider && measure_.wrapWidth == wrap) return measure_;
    SizingLayout sized;
    measure_.size = computeIntrinsicContentSize(&sized);
    // The baseline where drawing puts it: the laid-out first line's. Sizing
    // usually set the same text at the same width already.
    const std::optional<CGFloat> width = wrap > 0 ? std::optional<CGFloat>(wrap) : std::nullopt;
    // The sizing layout's first baseline is reused only when it was built at the same width;
    // otherwise the text is laid out again, and an empty field falls back to the font's ascender.
    if (sized.built && sized.width == width) {
        measure_.ascender = sized.firstBaseline;
    } else if (const NSAttributedString text = shownString(); text.length() > 0) {
        measure_.ascender = makeLayout(text, width).firstBaselineOffset();
    } else {
        measure_.ascender = effectiveFont().ascender();
    }
    measure_.provider = provider;
    measure_.wrapWidth = wrap;
    measure_.valid = true;
    return measure_;
}

CGSize NSTextField::computeIntrinsicContentSize(SizingLayout* sized) const {
    const NSEdgeInsets insets = textInsets();
    NSAttributedString text = shownString();
    // Only a layout of the displayed text (not the placeholder) tells its baseline.
    if (text.length() == 0) sized = nullptr;
    const auto layOut = [&](std::optional<CGFloat> width) {
        TextLayout layout = makeLayout(text, width);
        if (sized) *sized = SizingLayout{true, width, layout.firstBaselineOffset()};
        return layout.usedRect().height();
    };
    if (text.length() == 0 && placeholderString_ && !placeholderString_->empty()) {
        text = NSAttributedString(*placeholderString_, NSAttributes{{NSAttributedStringKey::font, effectiveFont()}});
    }
    const CGFloat lineHeight = effectiveFont().defaultLineHeight();
    // The text's unwrapped size, laid out only when something below needs it
    // (an editable single-line field needs neither its width nor its height).
    std::optional<CGSize> measured;
    const auto naturalSize = [&] {
        if (!measured) measured = text.length() > 0 ? text.size() : CGSize(0, lineHeight);
        return *measured;
    };
    CGFloat width = NSView::noIntrinsicMetric;
    CGFloat textHeight = lineHeight;
    // A non-wrapping one-line field lays the text out for its height; a non-wrapping field with a
    // line limit other than 1 uses the unwrapped size; either falls back to one line of the font.
    if (!wrapsText()) {
        if (maximumNumberOfLines_ == 1) textHeight = text.length() > 0 ? layOut(std::nullopt) : lineHeight;
        else textHeight = std::max(naturalSize().height, lineHeight);
        if (textHeight <= 0) textHeight = lineHeight;
        // Editable fields report no intrinsic width and take their width from constraints or the
        // frame.
        if (!editable_) width = std::ceil(naturalSize().width) + insets.left + insets.right;
    } else {
        const CGSize natural = naturalSize();
        textHeight = std::max(natural.height, lineHeight);
        const CGFloat naturalWidth = std::ceil(natural.width);
        if (!editable_) {
            // Width is the natural width capped by the preferred width: natural 300 and preferred
            // 180 with side insets 2 and 2 give 184.
            width = (preferredMaxLayoutWidth_ > 0 ? std::min(naturalWidth, std::ceil(preferredMaxLayoutWidth_))
                                                  : naturalWidth) +
                    insets.left + insets.right;
        }
        // With no wrap width the text is laid out at its natural width, i.e. without forced
        // breaks.
        const CGFloat wrap = wrapWidth() > 0 ? wrapWidth() : natural.width;
        if (text.length() > 0) {
            const CGFloat used = layOut(wrap > 0 ? std::optional<CGFloat>(wrap) : std::nullopt);
            textHeight = used > 0 ? used : lineHeight;
        }
    }
    // Heights are rounded up before insets: 16.4 of text in a bezeled field gives 17 plus 6, so
    // 23.
    return CGSize(width, std::ceil(textHeight) + insets.top + insets.bottom);
}

CGFloat NSTextField::firstBaselineOffsetFromTop() const {
    // The cached ascender is the first line's baseline below the text rect's top.
    return textInsets().top + measure().ascender;
}

CGFloat NSTextField::lastBaselineOffsetFromBottom() const {
    const NSEdgeInsets insets = textInsets();
    // The frame height is used once set; before that the intrinsic height stands in.
    const CGFloat height = frame().size.height > 0 ? frame().size.height : intrinsicContentSize().height;
    // One line: the last baseline is the first one, measured from the bottom instead.
    if (!wrapsText()) return height - firstBaselineOffsetFromTop();
    const NSAttributedString text = shownString();
    if (text.length() == 0) return height - firstBaselineOffsetFromTop();
    const CGFloat wrap = wrapWidth();
    // Wrapped text is laid out again at the wrap width to find where its last line sits.
    const TextLayout layout = makeLayout(text, wrap > 0 ? std::optional<CGFloat>(wrap) : std::nullopt);
    return height - insets.top - layout.lastBaselineOffset();
}

void NSTextField::setFrameSize(CGSize size) {
    const CGFloat oldWidth = frame().size.width;
    NSControl::setFrameSize(size);
    // Only a wrapping field tracking its own width changes intrinsic height with width, so other
    // resizes keep the cache.
    if (frame().size.width != oldWidth && wrapsText() && preferredMaxLayoutWidth_ <= 0) {
        invalidateIntrinsicContentSize();
    }
    if (editing_ && editor_) setNeedsLayout(true);
}

void NSTextField::layout() {
    // Keeps the editor over the text rect after any resize.
    if (editing_ && editor_) editor_->setFrame(textRect());
}

// MARK: Editing

bool NSTextField::acceptsFirstResponder() const {
    // Editable or selectable and enabled, unless the field refuses first responder.
    return isEnabled() && isSelectable() && !refusesFirstResponder();
}

bool NSTextField::canBecomeKeyView() const {
    return editable_ && NSControl::canBecomeKeyView();
}

bool NSTextField::becomeFirstResponder() {
    // Returns true once there is a window even when beginEditing declines to start a session.
    if (!window()) return false;
    beginEditing();
    return true;
}

void NSTextField::beginEditing() {
    NSWindow* w = window();
    if (!w || editing_) return;
    // The editor's delegate is a weak_ptr to this field, so it needs the shared owner.
    auto self = std::static_pointer_cast<NSTextField>(sharedView());
    if (!self) {
        appkit::log("a text field must be owned by a std::shared_ptr to be edited");
        return;
    }
    w->fieldEditor(true, this);
    std::shared_ptr<NSTextView> editor = w->fieldEditor_;
    // Another field still holding the editor is told to end its session, which normally removes
    // the editor; any leftover superview is detached here.
    if (editor->superview() && editor->superview() != this) {
        // Another field still holds the editor: it ends its session first.
        if (auto delegate = editor->delegate()) delegate->textDidEndEditing(*editor, NSTextMovement::other);
        if (editor->superview()) editor->removeFromSuperview();
    }
    editor->setDelegate(std::weak_ptr<NSTextViewDelegate>(std::static_pointer_cast<NSTextViewDelegate>(self)));
    // The editor starts from the plain value and the field's own styling; selectAll below leaves
    // the whole text selected.
    editor->setString(NSControl::stringValue());
    editor->setFont(effectiveFont());
    editor->setTextColor(textColor_);
    editor->setAlignment(alignment());
    editor->setEditable(editable_);
    editor->setSelectable(isSelectable());
    editor->setDrawsBackground(false);
    editor->setShowsBullets(editsSecurely());
    editor->setAllowsUndo(true);
    editor->selectAll();
    editor->beginEditingSession();
    // State is set before the editor is added and focused, so callbacks during those calls already
    // see a running session.
    editorStrong_ = editor;
    editor_ = editor.get();
    editing_ = true;
    if (editor->superview() != this) addSubview(editor);
    editor->setAutoresizingMask(NSView::AutoresizingMask::width | NSView::AutoresizingMask::height);
    editor->setFrame(textRect());
    // The editor, not the field, becomes first responder and receives the keys.
    w->setFirstResponderDirectly(editor.get());
    setNeedsDisplay(true);
}

void NSTextField::endEditing(NSTextMovement movement, bool notify) {
    if (!editing_ || !editor_) return;
    // Both strong copies keep the field and editor alive through the delegate calls and action
    // below, which may remove either.
    auto keep = sharedView();
    auto editor = editorStrong_;
    const std::string text = editor->string();
    const bool changed = text != NSControl::stringValue();
    // The session is torn down before any callback, so reentrant calls see no editing in progress.
    editing_ = false;
    editor_ = nullptr;
    editorStrong_.reset();
    editor->setDelegate({});
    // Unchanged text keeps its styled value; edited text drops it.
    if (changed) attributedValue_.reset();
    // The editor's text is committed even when notify is false.
    NSControl::setStringValue(text);
    // Focus is cleared only while the editor still holds it, leaving any responder that took it in
    // place.
    if (NSWindow* w = window(); w && w->firstResponder() == editor.get()) w->setFirstResponderDirectly(nullptr);
    if (editor->superview() == this) editor->removeFromSuperview();
    setNeedsDisplay(true);
    if (!notify) return;
    if (auto d = delegate()) {
        NSControlTextNotification note{NSControlTextDidEndEditingNotification, this, editor.get(), movement};
        d->controlTextDidEndEditing(note);
    }
    // Return always sends the action; other movements send it only when the cell asks and the text
    // changed.
    if (movement == NSTextMovement::return_ || (cell()->sendsActionOnEndEditing() && changed)) sendAction();
}

void NSTextField::selectText(NSResponder* sender) {
    (void)sender;
    if (editing_ && editor_) {
        editor_->selectAll();
        return;
    }
    // Outside a session this goes through makeFirstResponder, which calls becomeFirstResponder and
    // so beginEditing.
    if (NSWindow* w = window()) w->makeFirstResponder(this);
}

bool NSTextField::abortEditing() {
    if (!editing_) return false;
    // Ends with the cancel movement but no delegate call or action; the typed text is still
    // committed by endEditing.
    endEditing(NSTextMovement::cancel, false);
    return true;
}

void NSTextField::mouseDown(NSEvent& event) {
    if (editing_ && editor_) {
        // A strong copy keeps the editor alive while it handles the click.
        auto editor = editorStrong_;
        editor->mouseDown(event);
        return;
    }
    NSControl::mouseDown(event);
}

void NSTextField::mouseDragged(NSEvent& event) {
    // A drag that began on the field's edge selects in its editor.
    if (editing_ && editor_) {
        auto editor = editorStrong_;
        editor->mouseDragged(event);
        return;
    }
    NSControl::mouseDragged(event);
}

NSControlTextNotification NSTextField::notification(const char* name, NSTextMovement movement) {
    // editor_ is null outside a session, so the notification then carries no field editor.
    return NSControlTextNotification{name, this, editor_, movement};
}

void NSTextField::textDidBeginEditing(NSTextView& textView) {
    (void)textView;
    if (auto d = delegate()) d->controlTextDidBeginEditing(notification(NSControlTextDidBeginEditingNotification));
}

void NSTextField::textDidChange(NSTextView& textView) {
    // Each edit drops the styled value and copies the text, so stringValue() and the delegate see
    // the new text.
    attributedValue_.reset();
    NSControl::setStringValue(textView.string());
    if (auto d = delegate()) d->controlTextDidChange(notification(NSControlTextDidChangeNotification));
    if (isContinuous()) sendAction();
}

void NSTextField::textDidEndEditing(NSTextView& textView, NSTextMovement movement) {
    (void)textView;
    // The window is captured before endEditing, whose callbacks may move the field; any change of
    // window stops the key-view moves below.
    auto keep = sharedView();
    NSWindow* w = window();
    endEditing(movement, true);
    if (!w || window() != w) return;
    switch (movement) {
        case NSTextMovement::return_:
            // The field keeps the focus with its text selected.
            if (w->firstResponder() == w) w->makeFirstResponder(this);
            w->performDefaultButton();
            break;
        case NSTextMovement::tab:
            w->selectKeyViewFollowingView(this);
            break;
        case NSTextMovement::backtab:
            w->selectKeyViewPrecedingView(this);
            break;
        default:
            break;
    }
}

bool NSTextField::textView(NSTextView& textView, const Selector& doCommandBy) {
    auto keep = sharedView();
    // True from the delegate consumes the command; false lets the editor carry it out.
    if (auto d = delegate()) return d->control(*this, textView, doCommandBy);
    return false;
}

// MARK: Drawing

void NSTextField::draw(CGRect dirtyRect) {
    (void)dirtyRect;
    CGContext* context = appkit::currentContext();
    if (!context) return;
    const CGRect box = bounds();
    // A one-line field is a capsule; a taller one keeps the capsule's corners
    // instead of turning into an oval.
    const CGFloat radius = bezelStyle_ == BezelStyle::roundedBezel ? std::min(box.height() / 2, CGFloat(11)) : 0;
    if (drawsBackground_) appkit::fillRoundedRect(*context, box, radius, backgroundColor_);
    if (bezeled_) {
        appkit::strokeRoundedRect(*context, box, radius, appkit::inkColor(0.25, 0.2), 1);
    } else if (bordered_) {
        // A plain border is square even for the rounded style.
        appkit::strokeRoundedRect(*context, box, 0, appkit::inkColor(1, 0.6), 1);
    }
    if (editing_) {
        // The field editor draws the text; editable fields show the focus.
        if (editable_) appkit::strokeRoundedRect(*context, box, radius, NSColor::keyboardFocusIndicatorColor(), 2);
        return;
    }
    NSAttributedString text = shownString();
    // Label text on an emphasized selection turns white, as on the platform.
    const bool onSelection =
        cell()->backgroundStyle() == NSBackgroundStyle::emphasized &&
        (textColor_ == NSColor::labelColor() || textColor_ == NSColor::controlTextColor() ||
         textColor_ == NSColor::secondaryLabelColor() || textColor_ == NSColor::textColor());
    const NSColor shownColor = onSelection ? NSColor::alternateSelectedControlTextColor() : textColor_;
    // A plain value is rebuilt in the shown colour; a styled value keeps its runs and only fills
    // those without a colour.
    if (!attributedValue_ && onSelection) {
        text = NSAttributedString(text.utf16String(), NSAttributes{{NSAttributedStringKey::font, effectiveFont()},
                                                                   {NSAttributedStringKey::foregroundColor, shownColor}});
    } else if (attributedValue_ && !editing_) {
        // Runs that bring no colour of their own are the field's text, not
        // black: black would vanish on a dark window or a selection.
        NSMutableAttributedString coloured(text);
        text.enumerateAttribute(NSAttributedStringKey::foregroundColor, NSRange(0, text.length()),
                                [&](const std::optional<NSAttributeValue>& value, NSRange range, bool&) {
                                    if (!value) coloured.addAttribute(NSAttributedStringKey::foregroundColor, shownColor, range);
                                });
        text = coloured;
    }
    // The placeholder is drawn only while the shown text is empty.
    if (text.length() == 0) {
        if (!placeholderString_ || placeholderString_->empty()) return;
        text =
            NSAttributedString(*placeholderString_,
                               NSAttributes{{NSAttributedStringKey::font, effectiveFont()},
                                            {NSAttributedStringKey::foregroundColor, NSColor::placeholderTextColor()}});
    }
    const CGRect area = textRect();
    if (area.isEmpty()) return;
    context->saveGState();
    // Text longer than the field stops at its inner edges, short of the bezel.
    context->clip(CGRect(area.minX(), box.minY(), area.width(), box.height()));
    // Disabled fields draw at half the current alpha.
    if (!isEnabled()) context->setAlpha(context->alpha() * 0.5);
    const TextLayout layout = makeLayout(text, area.width());
    // Either way the origin is the text rect's top-left corner, whichever way the context's y axis
    // runs.
    const CGPoint origin = context->isFlipped() ? area.origin : CGPoint(area.minX(), area.maxY());
    context->draw(layout, origin);
    context->restoreGState();
}
