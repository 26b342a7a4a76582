#pragma once

#include "Geometry.h"
#include "NSTextContainer.h"
#include "TextLayout.h"

#include <memory>
#include <optional>
#include <vector>

class NSTextStorage;

// Lays its text storage out in its text container (the first one; a text
// view has exactly one) and keeps the result until the text or the
// container changes. Link runs take the text view's link attributes.
//
// Owned through std::shared_ptr by its text view; knows its storage and
// containers by plain pointers that they clear. Main thread only.
class NSLayoutManager {
public:
    NSLayoutManager();
    ~NSLayoutManager();
    NSLayoutManager(const NSLayoutManager&) = delete;
    NSLayoutManager& operator=(const NSLayoutManager&) = delete;

    NSTextStorage* textStorage() const { return textStorage_; }
    const std::vector<std::shared_ptr<NSTextContainer>>& textContainers() const { return containers_; }
    void addTextContainer(const std::shared_ptr<NSTextContainer>& container);

    // Lays the whole text out now (nothing when it is up to date).
    void ensureLayout(const NSTextContainer& forContainer);
    // The part of the container the text takes, padding included, in the
    // container's coordinates (y down from its top).
    CGRect usedRect(const NSTextContainer& forContainer);
    // The laid-out text of the container.
    const TextLayout& layout(const NSTextContainer& forContainer);
    // The height of a line of text in the font.
    static CGFloat defaultLineHeight(const NSFont& font);

    // The layout is stale; the text view redraws.
    void invalidateLayout();

private:
    friend class NSTextStorage;
    friend class NSTextView;
    void textStorageChanged();

    NSTextStorage* textStorage_ = nullptr;
    std::vector<std::shared_ptr<NSTextContainer>> containers_;
    std::optional<TextLayout> layout_;
};
