#include "NSTextView.h"

#include <algorithm>
#include <cmath>

#include "AppKitInternal.h"
#include "CGContext.h"
#include "NSEvent.h"
#include "NSWindow.h"

namespace {

bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}
bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

}  // namespace

NSTextView::NSTextView() = default;

NSTextView::NSTextView(CGRect frame) : NSView(frame) {}

std::string NSTextView::string() const {
    return utf8FromUTF16(text_);
}

void NSTextView::setString(std::string_view text) {
    text_ = utf16FromUTF8(text);
    selectedRange_ = NSRange{text_.size(), 0};
    setNeedsDisplay(true);
}

void NSTextView::setSelectedRange(NSRange range) {
    const std::size_t size = text_.size();
    const std::size_t location = std::min(range.location, size);
    const std::size_t length = std::min(range.length, size - location);
    selectedRange_ = NSRange{location, length};
    setNeedsDisplay(true);
}

void NSTextView::selectAll() {
    setSelectedRange(NSRange{0, text_.size()});
}

void NSTextView::setFont(const NSFont& font) {
    font_ = font;
    setNeedsDisplay(true);
}

void NSTextView::setTextColor(const NSColor& color) {
    textColor_ = color;
    setNeedsDisplay(true);
}

void NSTextView::replaceSelection(const std::u16string& text) {
    setSelectedRange(selectedRange_);
    text_.replace(selectedRange_.location, selectedRange_.length, text);
    selectedRange_ = NSRange{selectedRange_.location + text.size(), 0};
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
    const std::size_t size = text_.size();
    NSRange& sel = selectedRange_;
    if (selector == "deleteBackward:" || selector == "deleteForward:") {
        if (!editable_) return true;
        if (sel.length == 0) {
            if (selector == "deleteBackward:") {
                if (sel.location == 0) return true;
                std::size_t start = sel.location - 1;
                if (start > 0 && isLowSurrogate(text_[start]) && isHighSurrogate(text_[start - 1])) --start;
                sel = NSRange{start, sel.location - start};
            } else {
                if (sel.location >= size) return true;
                std::size_t end = sel.location + 1;
                if (end < size && isHighSurrogate(text_[sel.location]) && isLowSurrogate(text_[end])) ++end;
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
            if (sel.location > 0 && isLowSurrogate(text_[sel.location]) && isHighSurrogate(text_[sel.location - 1])) {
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
            if (sel.location < size && isLowSurrogate(text_[sel.location])) ++sel.location;
        }
        setNeedsDisplay(true);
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
    // The caret goes to the character boundary nearest to the click.
    const CGPoint point = convertFrom(event.locationInWindow(), nullptr);
    std::size_t best = 0;
    CGFloat bestDistance = std::fabs(point.x);
    for (std::size_t i = 1; i <= text_.size(); ++i) {
        if (i < text_.size() && isLowSurrogate(text_[i])) continue;
        const CGFloat x = font_.widthOfString(utf8FromUTF16(std::u16string_view(text_).substr(0, i)));
        const CGFloat distance = std::fabs(point.x - x);
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    selectedRange_ = NSRange{best, 0};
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
    const CGRect box = bounds();
    if (drawsBackground_) {
        context->setFillColor(backgroundColor_);
        context->fill(box);
    }
    const std::string text = string();
    const CGFloat total = font_.widthOfString(text);
    CGFloat x = box.minX();
    if (alignment_ == NSTextAlignment::right) x = box.maxX() - total;
    if (alignment_ == NSTextAlignment::center) x = box.midX() - total / 2;
    auto offsetOf = [&](std::size_t index) {
        return x + font_.widthOfString(utf8FromUTF16(std::u16string_view(text_).substr(0, index)));
    };
    const CGFloat lineHeight = font_.defaultLineHeight();
    const bool focused = window() && window()->firstResponder() == this;
    if (selectedRange_.length > 0) {
        const CGFloat start = offsetOf(selectedRange_.location);
        const CGFloat end = offsetOf(selectedRange_.max());
        context->setFillColor(focused ? NSColor::selectedTextBackgroundColor()
                                      : NSColor::unemphasizedSelectedTextBackgroundColor());
        context->fill(CGRect(start, box.minY(), end - start, lineHeight));
    }
    appkit::drawTextLine(*context, *this, text, font_, textColor_, CGRect(x, box.minY(), total, box.height()), 0,
                         NSTextAlignment::left);
    if (focused && selectedRange_.length == 0 && editable_) {
        const CGFloat caret = offsetOf(selectedRange_.location);
        context->setFillColor(NSColor::textColor());
        context->fill(CGRect(caret, box.minY(), 1, lineHeight));
    }
}
