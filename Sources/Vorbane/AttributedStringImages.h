#pragma once

#include <memory>
#include <string>
#include <vector>

#include "NSAttributedString.h"
#include "NSImage.h"

// Inline images that sit on the text's cap height, 1.4 times as tall, and
// take the text colour. Main thread.

// A tinted copy of the image drawn on demand: every opaque pixel takes the
// colour, the shape stays.
NSTextAttachment imageAttachment(const std::shared_ptr<NSImage>& image, const NSColor& color, const NSFont& font);

// The text with the named images (missing ones skipped, one space between
// them) before it (right-aligned) or after it (left-aligned); one space
// always stands between text and images. Truncates at the tail.
NSMutableAttributedString addingImages(const NSAttributedString& text, const std::vector<std::string>& named,
                                       const NSColor& color, const NSFont& font, bool imagesFirst);
