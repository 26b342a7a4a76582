#pragma once

#include "Geometry.h"
#include "NSAttributedString.h"

class NSLayoutManager;
class NSTextView;

// The region a text is laid out in: a width to wrap at (and a height), with
// padding at both ends of each line. A text view's container follows the
// view's width (less its container inset) while widthTracksTextView is set.
//
// Owned through std::shared_ptr by its layout manager.
class NSTextContainer {
public:
    // Wider than any line: no wrapping.
    static constexpr CGFloat unlimited = 1e7;

    explicit NSTextContainer(CGSize size = CGSize(unlimited, unlimited));

    CGSize size() const { return size_; }
    void setSize(CGSize size);
    // 5 unless set.
    CGFloat lineFragmentPadding() const { return lineFragmentPadding_; }
    void setLineFragmentPadding(CGFloat padding);
    bool widthTracksTextView() const { return widthTracksTextView_; }
    void setWidthTracksTextView(bool tracks) { widthTracksTextView_ = tracks; }
    bool heightTracksTextView() const { return heightTracksTextView_; }
    void setHeightTracksTextView(bool tracks) { heightTracksTextView_ = tracks; }
    // 0: any number of lines.
    int maximumNumberOfLines() const { return maximumNumberOfLines_; }
    void setMaximumNumberOfLines(int lines);
    NSLineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(NSLineBreakMode mode);

    NSLayoutManager* layoutManager() const { return layoutManager_; }
    NSTextView* textView() const { return textView_; }

private:
    friend class NSLayoutManager;
    friend class NSTextView;
    void changed();

    CGSize size_;
    CGFloat lineFragmentPadding_ = 5;
    bool widthTracksTextView_ = false;
    bool heightTracksTextView_ = false;
    int maximumNumberOfLines_ = 0;
    NSLineBreakMode lineBreakMode_ = NSLineBreakMode::byWordWrapping;
    NSLayoutManager* layoutManager_ = nullptr;
    NSTextView* textView_ = nullptr;
};
