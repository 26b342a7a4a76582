/*
 * Implements the self-sizing text view. setupView gives it its standard look. Each layout pass
 * first marks the intrinsic size stale, so the used rectangle is measured again at the new width.
 * A mouse-down goes to the link handler only when it lands on a character whose link parses as a
 * URL.
 */
#include "ResizeTextView.h"

#include "NSEvent.h"
#include "NSLayoutManager.h"

ResizeTextView::ResizeTextView() = default;

void ResizeTextView::setupView() {
    textContainer()->setLineFragmentPadding(0);
    setTextContainerInset(CGSize(0, 0));
    setFont(NSFont::systemFont(NSFont::smallSystemFontSize));
    setDrawsBackground(false);
    setEditable(false);
    setAlignment(NSTextAlignment::left);
    setContentCompressionResistancePriority(250, NSLayoutConstraint::Orientation::horizontal);
    setContentHuggingPriority(750, NSLayoutConstraint::Orientation::vertical);
}

void ResizeTextView::layout() {
    // Invalidating before the superclass lays out makes Auto Layout ask intrinsicContentSize
    // again, so a narrower width yields a taller height.
    invalidateIntrinsicContentSize();
    NSTextView::layout();
}

CGSize ResizeTextView::intrinsicContentSize() const {
    auto* manager = layoutManager();
    auto* container = textContainer();
    if (!manager || !container) return CGSize(0, 0);
    // Forces layout of the whole container first, so usedRect covers all of the text.
    manager->ensureLayout(*container);
    return manager->usedRect(*container).size;
}

void ResizeTextView::mouseDown(NSEvent& event) {
    if (!linkClicked_) {
        NSTextView::mouseDown(event);
        return;
    }
    CGPoint point = convertFrom(event.locationInWindow(), nullptr);
    std::size_t index = characterIndexForInsertion(point);
    NSAttributedString text = attributedString();
    // An index at or past the end, as from a click after the last character, has no attributes to
    // read, so the click falls through to the text view.
    if (index < text.length()) {
        if (auto link = text.link(index)) {
            if (auto url = URL::URLWithString(*link)) {
                // The handler may replace itself.
                auto handler = linkClicked_;
                handler(*url);
                return;
            }
        }
    }
    NSTextView::mouseDown(event);
}

CGFloat ResizeTextView::firstBaselineOffsetFromTop() const {
    return font().capHeight() + font().xHeight() / 2;
}
