/*
 * An editable text view that keeps its text in an NSTextStorage, laid out by one layout manager
 * into one container; it can also act as a one-line field editor. Edits go through
 * replaceCharacters: recordEdit pushes or merges an undo entry, writeStorage changes the storage
 * in one editing batch, the caret moves, and didChangeText tells the delegate. Multi-line mode
 * takes hit testing, caret and selection boxes from the layout manager's TextLayout. Field editor
 * mode measures one line of caret offsets instead, caches it in fieldLine_ and scrolls it sideways
 * by scrollX_. Grapheme, word and white-space breaks are computed lazily, and both caches are
 * dropped in textStorageDidChange.
 */
#include "NSTextView.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "AppKitInternal.h"
#include "CGContext.h"
#include "FontMetrics.h"
#include "NSEvent.h"
#include "NSPasteboard.h"
#include "NSWindow.h"
#include "NSWorkspace.h"
#include "URL.h"

namespace {

// Drawn and measured once per grapheme cluster in place of the text when showsBullets_ is set.
constexpr const char16_t* kBullet = u"\u2022";

// The bindings of a text editor on this desktop over the responder's
// standard ones: Home and End, Shift to extend the selection, and select
// all, undo and redo with Control or Command. Empty for the standard ones.
Selector editingCommand(const NSEvent& event) {
    // Prefers the key without modifiers, then the typed characters, then an empty string, which
    // matches nothing.
    std::string key = event.charactersIgnoringModifiers().value_or(event.characters().value_or(""));
    const auto flags = event.modifierFlags();
    const bool shift = flags.contains(NSEvent::ModifierFlags::shift);
    struct Move {
        const char* key;
        const char* command;
    };
    static constexpr Move moves[] = {
        {NSEventKey::leftArrow, "moveLeft"},
        {NSEventKey::rightArrow, "moveRight"},
        {NSEventKey::upArrow, "moveUp"},
        {NSEventKey::downArrow, "moveDown"},
        {NSEventKey::home, "moveToBeginningOfLine"},
        {NSEventKey::end, "moveToEndOfLine"},
    };
    for (const Move& move : moves) {
        // Arrows, Home and End match whatever Command or Control is held. Example: Shift+Left
        // gives "moveLeftAndModifySelection:", and Left alone gives "moveLeft:".
        if (key == move.key) return std::string(move.command) + (shift ? "AndModifySelection:" : ":");
    }
    // Without Command or Control no shortcut applies, and the event goes to standard key
    // interpretation.
    if (!flags.contains(NSEvent::ModifierFlags::command) && !flags.contains(NSEvent::ModifierFlags::control)) return {};
    // A single-character key is lowercased so Shift or Caps Lock still match. Example:
    // Command+Shift+Z reads "Z", becomes "z", and gives "redo:".
    if (key.size() == 1) key[0] = char(std::tolower(static_cast<unsigned char>(key[0])));
    if (key == "a") return "selectAll:";
    if (key == "z") return shift ? "redo:" : "undo:";
    if (key == "y") return "redo:";
    return {};
}

}  // namespace

NSTextView::NSTextView() : NSTextView(CGRect()) {}

// Wires the storage to the manager, the manager to the container and the container back to this
// view. The container's width follows the view's frame.
NSTextView::NSTextView(CGRect frame)
    : NSView(frame),
      storage_(std::make_shared<NSTextStorage>()),
      layoutManager_(std::make_shared<NSLayoutManager>()),
      container_(std::make_shared<NSTextContainer>()) {
    container_->setWidthTracksTextView(true);
    container_->textView_ = this;
    layoutManager_->addTextContainer(container_);
    storage_->addLayoutManager(layoutManager_.get());
    linkTextAttributes_ = NSAttributes{{NSAttributedStringKey::foregroundColor, NSColor::linkColor()},
                                       {NSAttributedStringKey::underlineStyle, int(NSUnderlineStyle::single)}};
    // Sizes the container to the frame minus the insets before anything is laid out.
    trackContainerWidth();
}

NSTextView::~NSTextView() {
    // The container keeps a raw back pointer, which is cleared so it no longer refers to this
    // view.
    container_->textView_ = nullptr;
}

// MARK: Text

std::string NSTextView::string() const {
    return storage_->string();
}

NSAttributes NSTextView::typingAttributes() const {
    // Only font and text color come from the view; any other attribute comes from the text itself.
    return NSAttributes{{NSAttributedStringKey::font, font_}, {NSAttributedStringKey::foregroundColor, textColor_}};
}

void NSTextView::setString(std::string_view text) {
    storage_->setAttributedString(NSAttributedString(text, typingAttributes()));
    // Offsets in recorded edits would no longer match the new text, so both stacks are emptied.
    undoStack_.clear();
    redoStack_.clear();
    scrollX_ = 0;
    // Puts the caret at the end without scrolling to it; scrollX_ was reset just before.
    select(storage_->length(), storage_->length(), Scroll::keep);
}

void NSTextView::setSelectedRange(NSRange range) {
    const std::size_t size = text().size();
    const std::size_t location = std::min(range.location, size);
    // Clamped into the text. Example: size 5 and range {3, 10} give {3, 2}.
    const std::size_t length = std::min(range.length, size - location);
    select(location, location + length);
}

void NSTextView::selectAll() {
    // All of it is selected wherever the line is scrolled to.
    select(0, text().size(), Scroll::keep);
}

std::size_t NSTextView::selectionHead() const {
    // The head is the end opposite the anchor. Example: range {3, 4} with anchor 7 gives head 3,
    // and with anchor 3 gives head 7. An empty range gives its location.
    return selectedRange_.location == anchor_ ? selectedRange_.max() : selectedRange_.location;
}

void NSTextView::select(std::size_t anchor, std::size_t head, Scroll scroll) {
    const std::size_t size = text().size();
    anchor = std::min(anchor, size);
    head = std::min(head, size);
    // Both ends are clamped first, so the stored range always lies inside the text whichever end
    // is larger.
    selectedRange_ = NSRange{std::min(anchor, head), anchor > head ? anchor - head : head - anchor};
    anchor_ = anchor;
    // Any selection change ends coalescing, so typing after a click or caret move starts a new
    // undo entry.
    coalesces_ = false;
    if (scroll == Scroll::toCaret) scrollCaretIntoView();
    setNeedsDisplay(true);
}

// MARK: Grapheme clusters and words

const TextBreaks& NSTextView::breaks() {
    // Computed on first use and kept until textStorageDidChange drops it.
    if (!breaks_) breaks_ = TextBreaks::analyze(text());
    return *breaks_;
}

// Steps back to the start of the previous grapheme cluster, with index 0 always a stop. Example:
// for "e", combining mark, "x", previousBoundary(2) moves to 1, finds no start there, and returns
// 0.
std::size_t NSTextView::previousBoundary(std::size_t index) {
    const auto& starts = breaks().grapheme;
    index = std::min(index, text().size());
    if (index == 0) return 0;
    --index;
    while (index > 0 && !starts[index]) --index;
    return index;
}

std::size_t NSTextView::nextBoundary(std::size_t index) {
    const auto& starts = breaks().grapheme;
    const std::size_t size = text().size();
    // At or past the end the result is the text's size, so repeated calls stop there.
    if (index >= size) return size;
    ++index;
    while (index < size && !starts[index]) ++index;
    return index;
}

NSRange NSTextView::wordRange(std::size_t index) {
    const std::size_t size = text().size();
    if (size == 0) return NSRange{0, 0};
    const auto& words = breaks().word;
    // An index at or past the end is pulled back onto the last character, so the caret after the
    // final word still selects that word.
    std::size_t start = std::min(index, size - 1);
    std::size_t end = start + 1;
    while (start > 0 && !words[start]) --start;
    while (end < size && !words[end]) ++end;
    // Expands to the word boundaries on both sides. Example: boundaries at 0 and 4 in a size-7
    // text, index 5, gives {4, 3}.
    return NSRange{start, end - start};
}

void NSTextView::textStorageDidChange() {
    // Both caches are derived from the text, so any storage change drops them.
    breaks_.reset();
    fieldLine_.valid = false;
}

void NSTextView::setShowsBullets(bool showsBullets) {
    showsBullets_ = showsBullets;
    fieldLine_.valid = false;
    setNeedsDisplay(true);
}

// MARK: Appearance

void NSTextView::setFont(const NSFont& font) {
    font_ = font;
    fieldLine_.valid = false;
    // The new font overrides every run's font across the whole text. On empty text only font_
    // changes, which later typing picks up.
    if (storage_->length() > 0) storage_->addAttribute(NSAttributedStringKey::font, font, NSRange{0, storage_->length()});
    setNeedsDisplay(true);
}

void NSTextView::setTextColor(const NSColor& color) {
    textColor_ = color;
    if (storage_->length() > 0) {
        storage_->addAttribute(NSAttributedStringKey::foregroundColor, color, NSRange{0, storage_->length()});
    }
    setNeedsDisplay(true);
}

void NSTextView::setAlignment(NSTextAlignment alignment) {
    alignment_ = alignment;
    layoutManager_->invalidateLayout();
}

void NSTextView::setLinkTextAttributes(NSAttributes attributes) {
    linkTextAttributes_ = std::move(attributes);
    layoutManager_->invalidateLayout();
}

void NSTextView::setTextContainerInset(CGSize inset) {
    // Non-finite insets are ignored, and negative ones become zero.
    if (!appkit::isFinite(inset)) return;
    textContainerInset_ = CGSize(std::max(CGFloat(0), inset.width), std::max(CGFloat(0), inset.height));
    trackContainerWidth();
    setNeedsDisplay(true);
}

void NSTextView::setVerticallyResizable(bool resizable) {
    verticallyResizable_ = resizable;
    // Turning resizing off leaves the current frame as it is.
    if (resizable) setNeedsLayout(true);
}

// Builds a copy of the text with linkTextAttributes_ laid over every range carrying a link; the
// storage itself keeps no link styling.
NSAttributedString NSTextView::displayString() const {
    NSMutableAttributedString display(*storage_);
    if (linkTextAttributes_.empty()) return display;
    std::vector<NSRange> links;
    // Link ranges are collected first and applied to the copy afterwards.
    storage_->enumerateAttribute(NSAttributedStringKey::link, NSRange{0, storage_->length()},
                                 [&](const std::optional<NSAttributeValue>& value, NSRange range, bool&) {
                                     if (value) links.push_back(range);
                                 });
    for (const NSRange& range : links) display.addAttributes(linkTextAttributes_, range);
    return display;
}

std::optional<NSTextAlignment> NSTextView::layoutAlignment() const {
    // Natural alignment becomes no override, so the layout uses its own default.
    if (alignment_ == NSTextAlignment::natural) return std::nullopt;
    return alignment_;
}

// MARK: Layout

void NSTextView::trackContainerWidth() {
    CGSize size = container_->size();
    // Example: a 200-wide frame with a 5-point inset gives a 190-wide container; too small a frame
    // gives zero, not a negative width.
    if (container_->widthTracksTextView()) size.width = std::max(CGFloat(0), frame().width() - 2 * textContainerInset_.width);
    if (container_->heightTracksTextView()) {
        size.height = std::max(CGFloat(0), frame().height() - 2 * textContainerInset_.height);
    }
    container_->setSize(size);
}

const TextLayout& NSTextView::currentLayout() {
    // The container is resized before every layout request so results match the current frame.
    trackContainerWidth();
    return layoutManager_->layout(*container_);
}

void NSTextView::layoutManagerDidInvalidateLayout() {
    setNeedsDisplay(true);
    // A field editor keeps its frame; only multi-line views that grow with their text ask for
    // layout.
    if (verticallyResizable_ && !fieldEditor_) setNeedsLayout(true);
}

void NSTextView::setFrameSize(CGSize size) {
    NSView::setFrameSize(size);
    trackContainerWidth();
}

void NSTextView::layout() {
    trackContainerWidth();
    if (verticallyResizable_ && !fieldEditor_) sizeToText();
}

void NSTextView::sizeToText() {
    const TextLayout& layout = currentLayout();
    // An empty layout still counts one line's height, so an empty view is not zero tall.
    const CGFloat textHeight = layout.lines().empty() ? layout.emptyLineHeight() : layout.usedRect().maxY();
    CGFloat height = textHeight + 2 * textContainerInset_.height;
    // The upper bound is never below the lower one. Example: min 20, max 10 and text 50 give 20.
    height = std::min(std::max(height, minSize_.height), std::max(minSize_.height, maxSize_.height));
    // The tolerance avoids setting an unchanged frame, which would call trackContainerWidth again
    // for nothing.
    if (std::fabs(height - frame().height()) > 1e-9) setFrameSize(CGSize(frame().width(), height));
}

std::size_t NSTextView::characterIndexForInsertion(CGPoint at) {
    if (fieldEditor_) return fieldIndexAt(at.x);
    const CGPoint origin = textContainerOrigin();
    // View points are shifted into container coordinates by the text container's origin.
    return currentLayout().insertionIndex(CGPoint(at.x - origin.x, at.y - origin.y));
}

std::optional<std::size_t> NSTextView::characterIndex(CGPoint at) {
    const CGPoint origin = textContainerOrigin();
    return currentLayout().characterIndex(CGPoint(at.x - origin.x, at.y - origin.y));
}

std::size_t NSTextView::characterUnder(CGPoint at) {
    // Without a field editor, a miss on every character falls back to the nearest insertion point.
    if (!fieldEditor_) return characterIndex(at).value_or(characterIndexForInsertion(at));
    const std::size_t index = fieldIndexAt(at.x);
    const CGFloat x = at.x - fieldLineOrigin();
    // The nearest boundary may lie right of the point, so the cluster before it is the one under
    // the point. Example: offsets 0, 10, 20 and x 16 give nearest 2, which is past 16, so 1.
    return index > 0 && fieldLine().offsets[index] > x ? previousBoundary(index) : index;
}

CGRect NSTextView::firstRectForCharacterRange(NSRange range) {
    const std::size_t size = text().size();
    const std::size_t start = std::min(range.location, size);
    const std::size_t end = std::min(range.max(), size);
    if (fieldEditor_) {
        const std::vector<CGFloat>& offsets = fieldLine().offsets;
        const CGFloat origin = fieldLineOrigin();
        // min and fabs because right-to-left text can place the end offset left of the start.
        const CGFloat left = std::min(offsets[start], offsets[end]);
        // At least one point wide, so an empty range still gives a caret-sized rectangle.
        const CGFloat width = std::max(CGFloat(1), std::fabs(offsets[end] - offsets[start]));
        return CGRect(origin + left, 0, width, font_.defaultLineHeight());
    }
    const TextLayout& layout = currentLayout();
    const CGPoint origin = textContainerOrigin();
    // An empty layout has no lines, so the caret box sits at the line fragment padding with one
    // line's height.
    CGRect box = layout.lines().empty() ? CGRect(container_->lineFragmentPadding(), 0, 0, font_.defaultLineHeight())
                                        : layout.caretRect(start);
    if (end > start) {
        // Only the first line that meets the range counts, so a range over several lines reports
        // just its first line's part.
        for (const auto& line : layout.lines()) {
            const NSRange part = NSIntersectionRange(line.range, NSRange{start, end - start});
            if (part.length == 0) continue;
            const CGRect bounds = layout.boundingRect(part);
            box = CGRect(bounds.minX(), line.y, bounds.width(), line.height);
            break;
        }
    }
    return CGRect(origin.x + box.minX(), origin.y + box.minY(), std::max(CGFloat(1), box.width()), box.height());
}

// MARK: The field editor's line

std::u16string NSTextView::fieldText(std::size_t from, std::size_t to) {
    const std::u16string& chars = text();
    to = std::min(to, chars.size());
    from = std::min(from, to);
    std::u16string shown;
    if (showsBullets_) {
        const auto& starts = breaks().grapheme;
        // One bullet per cluster start, not per UTF-16 code unit, so a surrogate pair or combining
        // sequence shows one bullet.
        for (std::size_t i = from; i < to; ++i) {
            if (starts[i]) shown += kBullet;
        }
        return shown;
    }
    // One line: line breaks, tabs and the other control characters show as
    // spaces, measured as they are drawn.
    return onOneLine(chars.substr(from, to - from));
}

const NSTextView::FieldLine& NSTextView::fieldLine() {
    const FontMetricsProvider& provider = currentFontMetricsProvider();
    // The cache also depends on the metrics provider, so a different provider rebuilds it even
    // when valid is set.
    if (fieldLine_.valid && fieldLine_.provider == &provider) return fieldLine_;
    const std::size_t size = text().size();
    FieldLine line;
    line.valid = true;
    line.provider = &provider;
    if (showsBullets_) {
        const CGFloat bullet = provider.width(utf8FromUTF16(kBullet), font_);
        const auto& starts = breaks().grapheme;
        // One offset per code unit plus one for the end, with code units inside a cluster sharing
        // the previous offset. Example: two one-unit clusters and bullet width 6 give 0, 6, 12.
        line.offsets.assign(size + 1, 0);
        CGFloat x = 0;
        for (std::size_t i = 1; i <= size; ++i) {
            if (starts[i]) x += bullet;
            line.offsets[i] = starts[i] ? x : line.offsets[i - 1];
        }
    } else {
        line.offsets = provider.caretOffsets(utf8FromUTF16(fieldText(0, size)), font_);
        // Padded or trimmed to size + 1 entries with the last offset, so every index from 0 to
        // size can be looked up.
        line.offsets.resize(size + 1, line.offsets.empty() ? 0 : line.offsets.back());
    }
    // Mixed-direction text can make offsets fall, and then binary searches over them are not used.
    line.ascending = std::is_sorted(line.offsets.begin(), line.offsets.end());
    fieldLine_ = std::move(line);
    return fieldLine_;
}

CGFloat NSTextView::fieldLineOrigin() {
    const CGFloat total = fieldLine().offsets.back();
    const CGFloat room = bounds().width() - total - 1;
    if (room < 0) return -scrollX_;
    if (alignment_ == NSTextAlignment::right) return room;
    if (alignment_ == NSTextAlignment::center) return room / 2;
    return 0;
}

std::size_t NSTextView::fieldIndexAt(CGFloat x) {
    const FieldLine& line = fieldLine();
    const std::vector<CGFloat>& offsets = line.offsets;
    const std::size_t size = text().size();
    const CGFloat at = x - fieldLineOrigin();
    const auto distance = [&](std::size_t index) { return std::fabs(offsets[index] - at); };
    if (!line.ascending) {
        // Mixed directions: look at every cluster boundary.
        std::size_t best = 0;
        // Keeps the first closest boundary. The loop stops at size because nextBoundary(size)
        // keeps returning size.
        for (std::size_t i = nextBoundary(0); i <= size; i = nextBoundary(i)) {
            if (distance(i) < distance(best)) best = i;
            if (i == size) break;
        }
        return best;
    }
    // Finds the first offset at or right of the point, moves it onto a cluster boundary, and
    // compares it with the boundary before; ties go left. Example: offsets 0, 8, 16 and point 11
    // give after 2, before 1, distances 3 and 5, so 1.
    std::size_t after = std::size_t(std::lower_bound(offsets.begin(), offsets.end(), at) - offsets.begin());
    after = std::min(after, size);
    if (after < size && !breaks().grapheme[after]) after = nextBoundary(after);
    const std::size_t before = previousBoundary(after);
    return distance(before) <= distance(after) ? before : after;
}

void NSTextView::clampScroll() {
    const CGFloat room = fieldLine().offsets.back() + 1 - bounds().width();
    // Scrolls between 0 and the line width plus the caret point minus the view width; a line that
    // fits always has scroll 0.
    scrollX_ = std::clamp(scrollX_, CGFloat(0), std::max(CGFloat(0), room));
}

void NSTextView::scrollCaretIntoView() {
    if (!fieldEditor_) return;
    const CGFloat width = bounds().width();
    // The caret is the selection's head, so an extended selection keeps its moving end in view.
    const CGFloat caret = fieldLine().offsets[std::min(selectionHead(), text().size())];
    if (caret < scrollX_) scrollX_ = caret;
    // Scrolls just enough. Example: width 100, scroll 0 and caret 150 give scroll 51.
    if (caret + 1 > scrollX_ + width) scrollX_ = caret + 1 - width;
    clampScroll();
}

// MARK: Editing

void NSTextView::writeStorage(NSRange range, const std::u16string& inserted) {
    // Batched so the replacement and the attribute fill reach the layout managers as one change.
    storage_->beginEditing();
    storage_->replaceCharacters(range, inserted);
    // Text typed into an empty view (or after text without a font) takes
    // the typing attributes.
    if (!inserted.empty() && !storage_->font(range.location)) {
        storage_->addAttributes(typingAttributes(), NSRange{range.location, inserted.size()});
    }
    storage_->endEditing();
}

void NSTextView::recordEdit(NSRange range, const std::u16string& inserted, EditKind kind) {
    if (!allowsUndo_) return;
    // Read from the text before the edit; replaceCharacters calls this before writeStorage for
    // that reason.
    const std::u16string removed = text().substr(range.location, range.length);
    // A new edit makes the redo history unreachable.
    redoStack_.clear();
    if (coalesces_ && !undoStack_.empty() && undoStack_.back().kind == kind) {
        Edit& last = undoStack_.back();
        // Typing merges only when it continues the previous insertion. Example: "ab" typed at 4,
        // then "c" at 6, gives one entry inserting "abc".
        if (kind == EditKind::typing && range.length == 0 && last.location + last.inserted.size() == range.location) {
            last.inserted += inserted;
            return;
        }
        // Backspacing merges when the deleted range ends where the last one began; the text is
        // prepended and the location moves back.
        if (kind == EditKind::deletingBackward && range.max() == last.location) {
            last.removed.insert(0, removed);
            last.location = range.location;
            return;
        }
        // Forward deleting stays at one location, so the newly removed text is appended.
        if (kind == EditKind::deletingForward && range.location == last.location) {
            last.removed += removed;
            return;
        }
    }
    // The selection before the edit is stored so undo can restore it.
    undoStack_.push_back(Edit{range.location, removed, inserted, selectedRange_, kind});
}

void NSTextView::replaceCharacters(NSRange range, const std::u16string& inserted, EditKind kind) {
    recordEdit(range, inserted, kind);
    writeStorage(range, inserted);
    select(range.location + inserted.size(), range.location + inserted.size());
    // Set after select, which clears it; edits of kind other never start a merge.
    coalesces_ = kind != EditKind::other;
}

void NSTextView::replaceSelection(const std::u16string& inserted, EditKind kind) {
    const std::size_t size = text().size();
    const std::size_t location = std::min(selectedRange_.location, size);
    // The selection is clamped to the text before it is replaced.
    replaceCharacters(NSRange{location, std::min(selectedRange_.length, size - location)}, inserted, kind);
}

bool NSTextView::undoOrRedo(bool redo) {
    // False lets undo and redo fall through to other handlers. Every other path reports the
    // command as handled, even when nothing changes.
    if (!allowsUndo_) return false;
    if (!editable_) return true;
    std::vector<Edit>& from = redo ? redoStack_ : undoStack_;
    std::vector<Edit>& to = redo ? undoStack_ : redoStack_;
    if (from.empty()) return true;
    Edit edit = std::move(from.back());
    from.pop_back();
    // Undo writes the removed text over the inserted one, and redo the reverse. Example: an edit
    // at 4 that removed "xy" and inserted "abc" is undone by replacing {4, 3} with "xy" and redone
    // by replacing {4, 2} with "abc".
    const std::u16string& put = redo ? edit.inserted : edit.removed;
    const std::size_t replaced = redo ? edit.removed.size() : edit.inserted.size();
    writeStorage(NSRange{edit.location, replaced}, put);
    if (redo) {
        select(edit.location + put.size(), edit.location + put.size());
    } else {
        // Undo restores the selection from before the edit, and redo puts the caret after the
        // reinserted text.
        select(edit.selectionBefore.location, edit.selectionBefore.max());
    }
    to.push_back(std::move(edit));
    didChangeText();
    return true;
}

void NSTextView::didChangeText() {
    setNeedsDisplay(true);
    // Holds a shared reference to the view while delegate callbacks run.
    auto keep = sharedView();
    auto delegate = delegate_.lock();
    // The first change of a session reaches textDidBeginEditing before textDidChange; the flag is
    // set even when there is no delegate.
    const bool first = !sessionBegan_;
    sessionBegan_ = true;
    if (!delegate) return;
    if (first) delegate->textDidBeginEditing(*this);
    delegate->textDidChange(*this);
}

void NSTextView::endEditing(NSTextMovement movement) {
    auto keep = sharedView();
    if (auto delegate = delegate_.lock()) delegate->textDidEndEditing(*this, movement);
}

void NSTextView::insertText(std::string_view text) {
    if (!editable_) return;
    replaceSelection(utf16FromUTF8(text));
    didChangeText();
}

void NSTextView::doCommand(const Selector& selector) {
    auto keep = sharedView();
    if (auto delegate = delegate_.lock()) {
        // A delegate that returns true has handled the command, and nothing else runs.
        if (delegate->textView(*this, selector)) return;
    }
    NSView::doCommand(selector);
}

std::size_t NSTextView::lineBoundary(std::size_t from, bool end) {
    const std::u16string& chars = text();
    const std::size_t size = chars.size();
    // A field editor's line boundaries are the ends of the whole text.
    if (fieldEditor_) return end ? size : 0;
    // After a final line break: the empty last line.
    if (from >= size && size > 0 && isParagraphSeparator(chars[size - 1])) return size;
    const TextLayout& layout = currentLayout();
    for (const auto& line : layout.lines()) {
        const bool last = &line == &layout.lines().back();
        // Finds the line holding the index, and the last line catches an index past every line.
        if (from >= line.range.max() && !last) continue;
        if (!end) return line.range.location;
        std::size_t stop = line.range.max();
        // A line's paragraph separator is left out, and a CR LF pair is left out as a whole.
        if (stop > line.range.location && isParagraphSeparator(chars[stop - 1])) {
            --stop;
            if (stop > line.range.location && chars[stop] == u'\n' && chars[stop - 1] == u'\r') --stop;
        } else if (!last) {
            // A wrapped line ends before its hanging spaces, so the caret stays on it.
            while (stop > line.range.location && breaks().white[stop - 1]) --stop;
        }
        return stop;
    }
    return end ? size : 0;
}

std::size_t NSTextView::verticalTarget(std::size_t from, bool down) {
    if (fieldEditor_) return down ? text().size() : 0;
    const TextLayout& layout = currentLayout();
    if (layout.lines().empty()) return from;
    const CGRect caret = layout.caretRect(from);
    // Probes half a point beyond the caret's top or bottom at the caret's x.
    const CGFloat y = down ? caret.maxY() + 0.5 : caret.minY() - 0.5;
    if (y < 0) return 0;
    // Above the first line goes to 0, and below the last goes to the end of the text.
    if (y >= layout.usedRect().maxY()) return text().size();
    return layout.insertionIndex(CGPoint(caret.minX(), y));
}

std::optional<std::size_t> NSTextView::moveTarget(std::string_view motion, std::size_t from) {
    if (motion == "moveLeft") return previousBoundary(from);
    if (motion == "moveRight") return nextBoundary(from);
    if (motion == "moveUp") return verticalTarget(from, false);
    if (motion == "moveDown") return verticalTarget(from, true);
    if (motion == "moveToBeginningOfLine") return lineBoundary(from, false);
    if (motion == "moveToEndOfLine") return lineBoundary(from, true);
    if (motion == "moveToBeginningOfDocument") return 0;
    if (motion == "moveToEndOfDocument") return text().size();
    // An unknown motion gives no target, so performMove reports the selector as not handled.
    return std::nullopt;
}

bool NSTextView::performMove(const Selector& selector) {
    static constexpr std::string_view extending = "AndModifySelection:";
    std::string_view motion = selector;
    // Strips "AndModifySelection:" or a lone ":" to get the bare motion name.
    const bool extends = motion.ends_with(extending);
    if (extends) {
        motion.remove_suffix(extending.size());
    } else if (motion.ends_with(":")) {
        motion.remove_suffix(1);
    }
    const std::size_t head = selectionHead();
    if (extends) {
        const auto target = moveTarget(motion, head);
        if (!target) return false;
        // Extending keeps the anchor and moves only the head.
        select(anchor_, *target);
        return true;
    }
    // A selection collapses to the side the caret moves to.
    const bool backwards = motion == "moveLeft" || motion == "moveUp";
    const bool forwards = motion == "moveRight" || motion == "moveDown";
    // Left or right with a selection only collapses it to that side. Example: selection {3, 4}
    // becomes caret 3 on left and caret 7 on right.
    if (selectedRange_.length > 0 && (motion == "moveLeft" || motion == "moveRight")) {
        if (!moveTarget(motion, head)) return false;
        const std::size_t edge = backwards ? selectedRange_.location : selectedRange_.max();
        select(edge, edge);
        return true;
    }
    // Up and down start from the selection's edge in their direction, and other moves start from
    // the head.
    const std::size_t from = backwards ? selectedRange_.location : forwards ? selectedRange_.max() : head;
    const auto target = moveTarget(motion, from);
    if (!target) return false;
    select(*target, *target);
    return true;
}

bool NSTextView::performCommand(const Selector& selector) {
    const std::size_t size = text().size();
    if (selector == "deleteBackward:" || selector == "deleteForward:") {
        // Non-editable text reports the deletion as handled without changing anything.
        if (!editable_) return true;
        if (selectedRange_.length > 0) {
            replaceSelection(u"", EditKind::other);
        } else if (selector == "deleteBackward:") {
            const std::size_t at = selectedRange_.location;
            if (at == 0) return true;
            // Backspace removes the whole grapheme cluster before the caret, and forward delete
            // the one after it.
            const std::size_t from = previousBoundary(at);
            replaceCharacters(NSRange{from, at - from}, u"", EditKind::deletingBackward);
        } else {
            const std::size_t at = selectedRange_.location;
            if (at >= size) return true;
            replaceCharacters(NSRange{at, nextBoundary(at) - at}, u"", EditKind::deletingForward);
        }
        didChangeText();
        return true;
    }
    // Move selectors are tried before the remaining commands.
    if (performMove(selector)) return true;
    if (selector == "selectAll:") {
        selectAll();
        return true;
    }
    if (selector == "undo:" || selector == "redo:") return undoOrRedo(selector == "redo:");
    if (selector == "insertNewline:") {
        // A field editor ends editing on Return or Tab, and the movement tells the delegate which
        // way to go.
        if (fieldEditor_) {
            endEditing(NSTextMovement::return_);
        } else {
            insertText("\n");
        }
        return true;
    }
    if (selector == "insertTab:") {
        if (fieldEditor_) {
            endEditing(NSTextMovement::tab);
        } else {
            insertText("\t");
        }
        return true;
    }
    if (selector == "insertBacktab:") {
        // Backtab is left unhandled outside a field editor.
        if (!fieldEditor_) return false;
        endEditing(NSTextMovement::backtab);
        return true;
    }
    if (selector == "copy:" || selector == "cut:") {
        // A password stays where it is.
        if (selectedRange_.length == 0 || showsBullets_) return true;
        const std::string selected =
            utf8FromUTF16(std::u16string_view(text()).substr(selectedRange_.location, selectedRange_.length));
        auto& pasteboard = NSPasteboard::general();
        pasteboard.clearContents();
        pasteboard.setString(selected, NSPasteboardTypeString);
        // On non-editable text, cut copies without removing anything.
        if (selector == "cut:" && editable_) {
            replaceSelection(u"", EditKind::other);
            didChangeText();
        }
        return true;
    }
    if (selector == "paste:") {
        if (!editable_) return true;
        auto text = NSPasteboard::general().string(NSPasteboardTypeString);
        if (!text || text->empty()) return true;
        // A field editor holds one line: line breaks become spaces.
        if (fieldEditor_) std::replace_if(text->begin(), text->end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        replaceSelection(utf16FromUTF8(*text), EditKind::other);
        didChangeText();
        return true;
    }
    // Unknown selectors report false.
    if (selector == "noop:") return true;
    return false;
}

void NSTextView::keyDown(NSEvent& event) {
    auto keep = sharedView();
    // Only key-down events are checked against the editor bindings, and everything else goes
    // through standard key interpretation.
    if (event.type() == NSEvent::EventType::keyDown) {
        if (const Selector command = editingCommand(event); !command.empty()) {
            doCommand(command);
            return;
        }
    }
    interpretKeyEvents({&event});
}

void NSTextView::mouseDown(NSEvent& event) {
    // A view that cannot be selected passes the click on to NSView.
    if (!isSelectable()) {
        NSView::mouseDown(event);
        return;
    }
    auto keep = sharedView();
    const CGPoint point = convertFrom(event.locationInWindow(), nullptr);
    // Only multi-line views follow links, and a click on one opens it instead of moving the caret.
    if (!fieldEditor_) {
        if (auto index = characterIndex(point)) {
            if (auto link = storage_->link(*index)) {
                clickedOnLink(*link, *index);
                return;
            }
        }
    }
    // A double click selects the word under the point, and any other click count places the caret
    // there and sets the anchor for dragging.
    if (event.clickCount() == 2) {
        const NSRange word = wordRange(characterUnder(point));
        select(word.location, word.max());
        return;
    }
    const std::size_t index = characterIndexForInsertion(point);
    select(index, index);
}

void NSTextView::mouseDragged(NSEvent& event) {
    if (!isSelectable()) {
        NSView::mouseDragged(event);
        return;
    }
    auto keep = sharedView();
    // Dragging moves the head, while the anchor stays where mouseDown put it.
    select(anchor_, characterIndexForInsertion(convertFrom(event.locationInWindow(), nullptr)));
}

void NSTextView::clickedOnLink(const std::string& link, std::size_t at) {
    auto keep = sharedView();
    // The delegate may handle the link. Otherwise only a URL with a scheme goes to the workspace,
    // and failures are logged.
    if (auto d = delegate(); d && d->clickedOnLink(*this, link, at)) return;
    auto url = URL::URLWithString(link);
    if (!url || url->scheme().empty()) {
        appkit::log("a link that is no URL was not opened");
        return;
    }
    if (!NSWorkspace::shared().open(*url)) appkit::log("the workspace did not open a link");
}

bool NSTextView::resignFirstResponder() {
    // A field editor ends its session on losing focus, and resigning is always accepted.
    if (fieldEditor_) endEditing(NSTextMovement::other);
    return true;
}

void NSTextView::draw(CGRect dirtyRect) {
    (void)dirtyRect;
    CGContext* context = appkit::currentContext();
    if (!context) return;
    // The whole bounds are drawn, whatever the dirty rectangle.
    if (drawsBackground_) {
        context->setFillColor(backgroundColor_);
        context->fill(bounds());
    }
    if (fieldEditor_) {
        drawFieldEditor(*context);
    } else {
        drawText(*context);
    }
}

void NSTextView::drawText(CGContext& context) {
    const TextLayout& layout = currentLayout();
    const CGPoint origin = textContainerOrigin();
    const bool focused = window() && window()->firstResponder() == this;
    if (selectedRange_.length > 0) {
        context.setFillColor(focused ? NSColor::selectedTextBackgroundColor()
                                     : NSColor::unemphasizedSelectedTextBackgroundColor());
        for (const auto& line : layout.lines()) {
            const NSRange part = NSIntersectionRange(line.range, selectedRange_);
            if (part.length == 0) continue;
            const CGRect box = layout.boundingRect(part);
            // Null or empty boxes are skipped, so a selection that only covers invisible
            // characters paints nothing.
            if (box.isNull() || box.isEmpty()) continue;
            context.fill(CGRect(origin.x + box.minX(), origin.y + line.y, box.width(), line.height));
        }
    }
    context.draw(layout, origin);
    // The caret shows only in a focused, editable view with an empty selection.
    if (focused && selectedRange_.length == 0 && editable_) {
        CGRect caret = layout.lines().empty()
                           ? CGRect(container_->lineFragmentPadding(), 0, 1, font_.defaultLineHeight())
                           : layout.caretRect(selectedRange_.location);
        context.setFillColor(NSColor::textColor());
        context.fill(CGRect(origin.x + caret.minX(), origin.y + caret.minY(), 1, caret.height()));
    }
}

void NSTextView::drawFieldEditor(CGContext& context) {
    // The frame or the text may have changed since the last scroll.
    clampScroll();
    const CGRect box = bounds();
    const FieldLine& line = fieldLine();
    const std::vector<CGFloat>& offsets = line.offsets;
    const std::size_t size = text().size();
    const CGFloat x = box.minX() + fieldLineOrigin();
    const CGFloat lineHeight = font_.defaultLineHeight();
    const bool focused = window() && window()->firstResponder() == this;
    context.saveGState();
    context.clip(box);
    if (selectedRange_.length > 0) {
        const CGFloat start = offsets[selectedRange_.location];
        const CGFloat end = offsets[selectedRange_.max()];
        context.setFillColor(focused ? NSColor::selectedTextBackgroundColor()
                                     : NSColor::unemphasizedSelectedTextBackgroundColor());
        // min and fabs because the selection's ends can be out of order in right-to-left text.
        context.fill(CGRect(x + std::min(start, end), box.minY(), std::fabs(end - start), lineHeight));
    }
    // Only the clusters in view (and one more at each side) are drawn, so a
    // long line draws as fast as a short one.
    std::size_t first = 0;
    std::size_t last = size;
    // Mixed-direction offsets cannot be searched, so the whole line is drawn.
    if (line.ascending) {
        // Steps back two cluster boundaries from the first offset past the left edge, so the
        // cluster cut by the edge is drawn too.
        first = std::size_t(std::upper_bound(offsets.begin(), offsets.end(), box.minX() - x) - offsets.begin());
        first = previousBoundary(previousBoundary(first));
        last = std::size_t(std::lower_bound(offsets.begin(), offsets.end(), box.maxX() - x) - offsets.begin());
        last = nextBoundary(std::min(last, size));
    }
    const std::string shown = utf8FromUTF16(fieldText(first, last));
    appkit::drawTextLine(context, *this, shown, font_, textColor_,
                         CGRect(x + offsets[first], box.minY(), 0, box.height()), 0, NSTextAlignment::left);
    if (focused && selectedRange_.length == 0 && editable_) {
        context.setFillColor(NSColor::textColor());
        // The caret is drawn at the selection head's offset.
        context.fill(CGRect(x + offsets[std::min(selectionHead(), size)], box.minY(), 1, lineHeight));
    }
    context.restoreGState();
}
