#include <gtest/gtest.h>

#include "CGContext.h"
#include "NSImage.h"

// An image drawn by a handler is drawn once, into its own picture: the
// alpha and blend mode of the context it is drawn into apply once, to the
// whole image, not again to every fill inside it.

namespace {

TEST(ImageInContext, AHandlerImageTakesTheContextsAlphaOnce) {
    auto square = NSImage::make(CGSize(10, 10), false, [](CGRect rect) {
        NSColor::black().setFill();
        NSGraphicsContext::current()->cgContext().fill(rect);
        return true;
    });
    // Nested, as a template made from another image is.
    auto nested = NSImage::make(CGSize(10, 10), false, [square](CGRect rect) {
        square->draw(rect);
        return true;
    });
    for (const auto& image : {square, nested}) {
        CGContext context(CGSize(20, 20), 1, false);
        context.setAlpha(0.5);
        image->draw(context, CGRect(5, 5, 10, 10), CGRect::zero, NSCompositingOperation::sourceOver, 1);
        EXPECT_NEAR(context.colorAt(CGPoint(10, 10))->alphaComponent(), 0.5, 0.01);
    }
}

}  // namespace
