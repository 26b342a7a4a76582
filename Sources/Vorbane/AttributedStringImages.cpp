/*
 * Builds inline tinted image attachments sized to a font and joins them with a text, images on one
 * side and a single space between. addingImages calls imageAttachment for each named image that
 * loads.
 */
#include "AttributedStringImages.h"

#include <cmath>

#include "NSBezierPath.h"

NSTextAttachment imageAttachment(const std::shared_ptr<NSImage>& image, const NSColor& color, const NSFont& font) {
    CGSize source = image ? image->size() : CGSize{0, 0};
    // With a cap height of 10, the image is 14 points tall, and a 20 by 10 source becomes 28 wide.
    CGFloat h = std::round(font.capHeight() * 1.4);
    // An image without height has no aspect ratio: it takes no width.
    CGFloat w = source.height > 0 ? source.width / source.height * h : 0;
    auto tinted = NSImage::make(source, false, [image, color, source](CGRect dstRect) {
        if (image) image->draw(dstRect, CGRect::zero, NSCompositingOperation::sourceOver, 1.0);
        color.set();
        // sourceAtop paints only where the drawn image left pixels, so the shape keeps its alpha
        // and takes the colour.
        NSRectFillUsingOperation(CGRect{{0, 0}, source}, NSCompositingOperation::sourceAtop);
        return true;
    });
    NSTextAttachment attachment;
    attachment.image = tinted;
    // The negative y moves the image down by half its extra height, so its middle lines up with
    // the cap height's middle: cap 10 and height 14 give y = -2.
    attachment.bounds = CGRect{{0, (font.capHeight() - h) * 0.5}, {w, h}};
    return attachment;
}

NSMutableAttributedString addingImages(const NSAttributedString& text, const std::vector<std::string>& named,
                                       const NSColor& color, const NSFont& font, bool imagesFirst) {
    NSMutableAttributedString images;
    for (const auto& name : named) {
        auto image = NSImage::named(name);
        if (!image) continue;
        NSTextAttachment attachment = imageAttachment(image, color, font);
        if (images.length() > 0) images.append(NSAttributedString(std::string_view(" ")));
        images.append(NSAttributedString(attachment));
    }
    NSMutableAttributedString result;
    const NSAttributedString space(std::string_view(" "));
    if (imagesFirst) {
        result.append(images);
        result.append(space);
        result.append(text);
    } else {
        result.append(text);
        result.append(space);
        result.append(images);
    }
    NSMutableParagraphStyle style;
    style.lineBreakMode = NSLineBreakMode::byTruncatingTail;
    style.alignment = imagesFirst ? NSTextAlignment::right : NSTextAlignment::left;
    result.addAttribute(NSAttributedStringKey::paragraphStyle, style, {0, result.length()});
    return result;
}
