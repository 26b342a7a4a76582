#pragma once

#include <functional>

#include "NSTextView.h"
#include "URL.h"

// A text view that sizes itself to its laid-out text and reports clicks on
// links. Its intrinsic size is the used rectangle of its text container,
// measured again on every layout pass, so the height follows the width the
// layout gives it. Main thread only.
class ResizeTextView : public NSTextView {
public:
    using LinkClicked = std::function<void(const URL& url)>;

    ResizeTextView();

    // While set, a mouse-down on a character whose link is a URL calls it
    // (and is consumed); any other mouse-down goes to the text view.
    const LinkClicked& linkClicked() const { return linkClicked_; }
    void setLinkClicked(LinkClicked linkClicked) { linkClicked_ = std::move(linkClicked); }

    // The standard look: no padding or inset, the small system font, no
    // background, read-only, left-aligned, giving way horizontally and
    // hugging its text vertically.
    virtual void setupView();

    void layout() override;
    CGSize intrinsicContentSize() const override;
    void mouseDown(NSEvent& event) override;
    // Cap height plus half the x-height of the font.
    CGFloat firstBaselineOffsetFromTop() const override;

private:
    LinkClicked linkClicked_;
};
