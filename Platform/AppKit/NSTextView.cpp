#include "NSTextView.h"

#include <algorithm>
#include <cmath>

#include "AppKitInternal.h"
#include "CGContext.h"
#include "NSEvent.h"
#include "NSPasteboard.h"
#include "NSWindow.h"
#include "NSWorkspace.h"
#include "URL.h"

namespace {

bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}
bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

}  // namespace

NSTextView::NSTextView() : NSTextView(CGRect()) {}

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
    trackContainerWidth();
}

NSTextView::~NSTextView() {
    container_->textView_ = nullptr;
}

// MARK: Text

std::string NSTextView::string() const {
    return storage_->string();
}

NSAttributes NSTextView::typingAttributes() const {
    return NSAttributes{{NSAttributedStringKey::font, font_}, {NSAttributedStringKey::foregroundColor, textColor_}};
}

void NSTextView::setString(std::string_view text) {
    storage_->setAttributedString(NSAttributedString(text, typingAttributes()));
    selectedRange_ = NSRange{storage_->length(), 0};
    setNeedsDisplay(true);
}

void NSTextView::setSelectedRange(NSRange range) {
    const std::size_t size = text().size();
    const std::size_t location = std::min(range.location, size);
    const std::size_t length = std::min(range.length, size - location);
    selectedRange_ = NSRange{location, length};
    setNeedsDisplay(true);
}

void NSTextView::selectAll() {
    setSelectedRange(NSRange{0, text().size()});
}

// MARK: Appearance

void NSTextView::setFont(const NSFont& font) {
    font_ = font;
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
    if (!appkit::isFinite(inset)) return;
    textContainerInset_ = CGSize(std::max(CGFloat(0), inset.width), std::max(CGFloat(0), inset.height));
    trackContainerWidth();
    setNeedsDisplay(true);
}

void NSTextView::setVerticallyResizable(bool resizable) {
    verticallyResizable_ = resizable;
    if (resizable) setNeedsLayout(true);
}

NSAttributedString NSTextView::displayString() const {
    NSMutableAttributedString display(*storage_);
    if (linkTextAttributes_.empty()) return display;
    std::vector<NSRange> links;
    storage_->enumerateAttribute(NSAttributedStringKey::link, NSRange{0, storage_->length()},
                                 [&](const std::optional<NSAttributeValue>& value, NSRange range, bool&) {
                                     if (value) links.push_back(range);
                                 });
    for (const NSRange& range : links) display.addAttributes(linkTextAttributes_, range);
    return display;
}

std::optional<NSTextAlignment> NSTextView::layoutAlignment() const {
    if (alignment_ == NSTextAlignment::natural) return std::nullopt;
    return alignment_;
}

// MARK: Layout

void NSTextView::trackContainerWidth() {
    CGSize size = container_->size();
    if (container_->widthTracksTextView()) size.width = std::max(CGFloat(0), frame().width() - 2 * textContainerInset_.width);
    if (container_->heightTracksTextView()) {
        size.height = std::max(CGFloat(0), frame().height() - 2 * textContainerInset_.height);
    }
    container_->setSize(size);
}

const TextLayout& NSTextView::currentLayout() {
    trackContainerWidth();
    return layoutManager_->layout(*container_);
}

void NSTextView::layoutManagerDidInvalidateLayout() {
    setNeedsDisplay(true);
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
    const CGFloat textHeight = layout.lines().empty() ? layout.emptyLineHeight() : layout.usedRect().maxY();
    CGFloat height = textHeight + 2 * textContainerInset_.height;
    height = std::min(std::max(height, minSize_.height), std::max(minSize_.height, maxSize_.height));
    if (std::fabs(height - frame().height()) > 1e-9) setFrameSize(CGSize(frame().width(), height));
}

std::size_t NSTextView::characterIndexForInsertion(CGPoint at) {
    const CGPoint origin = textContainerOrigin();
    return currentLayout().insertionIndex(CGPoint(at.x - origin.x, at.y - origin.y));
}

std::optional<std::size_t> NSTextView::characterIndex(CGPoint at) {
    const CGPoint origin = textContainerOrigin();
    return currentLayout().characterIndex(CGPoint(at.x - origin.x, at.y - origin.y));
}

// MARK: Editing

void NSTextView::replaceSelection(const std::u16string& inserted) {
    setSelectedRange(selectedRange_);
    const std::size_t location = selectedRange_.location;
    storage_->beginEditing();
    storage_->replaceCharacters(selectedRange_, inserted);
    // Text typed into an empty view (or after text without a font) takes
    // the typing attributes.
    if (!inserted.empty() && !storage_->font(location)) {
        storage_->addAttributes(typingAttributes(), NSRange{location, inserted.size()});
    }
    storage_->endEditing();
    selectedRange_ = NSRange{location + inserted.size(), 0};
}

void NSTextView::didChangeText() {
    setNeedsDisplay(true);
    auto keep = sharedView();
    auto delegate = delegate_.lock();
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
        if (delegate->textView(*this, selector)) return;
    }
    NSView::doCommand(selector);
}

bool NSTextView::performCommand(const Selector& selector) {
    const std::size_t size = text().size();
    const std::u16string& chars = text();
    NSRange& sel = selectedRange_;
    if (selector == "deleteBackward:" || selector == "deleteForward:") {
        if (!editable_) return true;
        if (sel.length == 0) {
            if (selector == "deleteBackward:") {
                if (sel.location == 0) return true;
                std::size_t start = sel.location - 1;
                if (start > 0 && isLowSurrogate(chars[start]) && isHighSurrogate(chars[start - 1])) --start;
                sel = NSRange{start, sel.location - start};
            } else {
                if (sel.location >= size) return true;
                std::size_t end = sel.location + 1;
                if (end < size && isHighSurrogate(chars[sel.location]) && isLowSurrogate(chars[end])) ++end;
                sel = NSRange{sel.location, end - sel.location};
            }
        }
        replaceSelection(u"");
        didChangeText();
        return true;
    }
    if (selector == "moveLeft:") {
        if (sel.length > 0) {
            sel.length = 0;
        } else if (sel.location > 0) {
            --sel.location;
            if (sel.location > 0 && isLowSurrogate(chars[sel.location]) && isHighSurrogate(chars[sel.location - 1])) {
                --sel.location;
            }
        }
        setNeedsDisplay(true);
        return true;
    }
    if (selector == "moveRight:") {
        if (sel.length > 0) {
            sel = NSRange{sel.max(), 0};
        } else if (sel.location < size) {
            ++sel.location;
            if (sel.location < size && isLowSurrogate(chars[sel.location])) ++sel.location;
        }
        setNeedsDisplay(true);
        return true;
    }
    if ((selector == "moveUp:" || selector == "moveDown:") && !fieldEditor_) {
        moveVertically(selector == "moveDown:");
        return true;
    }
    if (selector == "moveUp:" || selector == "moveToBeginningOfDocument:") {
        sel = NSRange{0, 0};
        setNeedsDisplay(true);
        return true;
    }
    if (selector == "moveDown:" || selector == "moveToEndOfDocument:") {
        sel = NSRange{size, 0};
        setNeedsDisplay(true);
        return true;
    }
    if (selector == "selectAll:") {
        selectAll();
        return true;
    }
    if (selector == "insertNewline:") {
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
        if (!fieldEditor_) return false;
        endEditing(NSTextMovement::backtab);
        return true;
    }
    if (selector == "copy:" || selector == "cut:") {
        if (sel.length == 0) return true;
        const std::string selected = utf8FromUTF16(std::u16string_view(chars).substr(sel.location, sel.length));
        auto& pasteboard = NSPasteboard::general();
        pasteboard.clearContents();
        pasteboard.setString(selected, NSPasteboardTypeString);
        if (selector == "cut:" && editable_) {
            replaceSelection(u"");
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
        insertText(*text);
        return true;
    }
    if (selector == "noop:") return true;
    return false;
}

void NSTextView::keyDown(NSEvent& event) {
    auto keep = sharedView();
    interpretKeyEvents({&event});
}

void NSTextView::mouseDown(NSEvent& event) {
    if (!isSelectable()) {
        NSView::mouseDown(event);
        return;
    }
    auto keep = sharedView();
    const CGPoint point = convertFrom(event.locationInWindow(), nullptr);
    if (fieldEditor_) {
        // One line: the caret goes to the character boundary nearest to the click.
        const std::u16string& chars = text();
        std::size_t best = 0;
        CGFloat bestDistance = std::fabs(point.x);
        for (std::size_t i = 1; i <= chars.size(); ++i) {
            if (i < chars.size() && isLowSurrogate(chars[i])) continue;
            const CGFloat x = font_.widthOfString(utf8FromUTF16(std::u16string_view(chars).substr(0, i)));
            const CGFloat distance = std::fabs(point.x - x);
            if (distance < bestDistance) {
                best = i;
                bestDistance = distance;
            }
        }
        selectedRange_ = NSRange{best, 0};
        setNeedsDisplay(true);
        return;
    }
    if (auto index = characterIndex(point)) {
        if (auto link = storage_->link(*index)) {
            clickedOnLink(*link, *index);
            return;
        }
    }
    selectedRange_ = NSRange{characterIndexForInsertion(point), 0};
    setNeedsDisplay(true);
}

void NSTextView::clickedOnLink(const std::string& link, std::size_t at) {
    auto keep = sharedView();
    if (auto d = delegate(); d && d->clickedOnLink(*this, link, at)) return;
    auto url = URL::URLWithString(link);
    if (!url || url->scheme().empty()) {
        appkit::log("a link that is no URL was not opened");
        return;
    }
    if (!NSWorkspace::shared().open(*url)) appkit::log("the workspace did not open a link");
}

void NSTextView::moveVertically(bool down) {
    const TextLayout& layout = currentLayout();
    const std::size_t from = down ? selectedRange_.max() : selectedRange_.location;
    if (layout.lines().empty()) return;
    const CGRect caret = layout.caretRect(from);
    const CGFloat y = down ? caret.maxY() + 0.5 : caret.minY() - 0.5;
    std::size_t index;
    if (y < 0) {
        index = 0;
    } else if (y >= layout.usedRect().maxY()) {
        index = text().size();
    } else {
        index = layout.insertionIndex(CGPoint(caret.minX(), y));
    }
    selectedRange_ = NSRange{index, 0};
    setNeedsDisplay(true);
}

bool NSTextView::resignFirstResponder() {
    if (fieldEditor_) endEditing(NSTextMovement::other);
    return true;
}

void NSTextView::draw(CGRect dirtyRect) {
    (void)dirtyRect;
    CGContext* context = appkit::currentContext();
    if (!context) return;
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
            if (box.isNull() || box.isEmpty()) continue;
            context.fill(CGRect(origin.x + box.minX(), origin.y + line.y, box.width(), line.height));
        }
    }
    context.draw(layout, origin);
    if (focused && selectedRange_.length == 0 && editable_) {
        CGRect caret = layout.lines().empty()
                           ? CGRect(container_->lineFragmentPadding(), 0, 1, font_.defaultLineHeight())
                           : layout.caretRect(selectedRange_.location);
        context.setFillColor(NSColor::textColor());
        context.fill(CGRect(origin.x + caret.minX(), origin.y + caret.minY(), 1, caret.height()));
    }
}

void NSTextView::drawFieldEditor(CGContext& context) {
    const CGRect box = bounds();
    const std::u16string& chars = text();
    const std::string text = string();
    const CGFloat total = font_.widthOfString(text);
    CGFloat x = box.minX();
    if (alignment_ == NSTextAlignment::right) x = box.maxX() - total;
    if (alignment_ == NSTextAlignment::center) x = box.midX() - total / 2;
    auto offsetOf = [&](std::size_t index) {
        return x + font_.widthOfString(utf8FromUTF16(std::u16string_view(chars).substr(0, index)));
    };
    const CGFloat lineHeight = font_.defaultLineHeight();
    const bool focused = window() && window()->firstResponder() == this;
    if (selectedRange_.length > 0) {
        const CGFloat start = offsetOf(selectedRange_.location);
        const CGFloat end = offsetOf(selectedRange_.max());
        context.setFillColor(focused ? NSColor::selectedTextBackgroundColor()
                                     : NSColor::unemphasizedSelectedTextBackgroundColor());
        context.fill(CGRect(start, box.minY(), end - start, lineHeight));
    }
    appkit::drawTextLine(context, *this, text, font_, textColor_, CGRect(x, box.minY(), total, box.height()), 0,
                         NSTextAlignment::left);
    if (focused && selectedRange_.length == 0 && editable_) {
        const CGFloat caret = offsetOf(selectedRange_.location);
        context.setFillColor(NSColor::textColor());
        context.fill(CGRect(caret, box.minY(), 1, lineHeight));
    }
}
