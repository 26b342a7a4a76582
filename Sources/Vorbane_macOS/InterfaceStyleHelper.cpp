/*
 * Appearance and image helpers: isDarkMode asks the application's effective appearance for its
 * best match between dark and light Aqua. tinted draws a colour over a copy of an image, resized
 * draws an image lazily at a new size, and makeLabel configures a wrapping text field.
 */
#include "InterfaceStyleHelper.h"

#include "Appearance.h"
#include "CGContext.h"
#include "DispatchQueue.h"
#include "NSBezierPath.h"
#include "RunLoop.h"

namespace {

bool isDarkModeOnMain() {
    auto match = ApplicationAppearance::shared().effectiveAppearance().bestMatchFromAppearancesWithNames(
        {NSAppearanceNameDarkAqua, NSAppearanceNameAqua});
    // No match counts as light.
    return match && *match == NSAppearanceNameDarkAqua;
}

}  // namespace

bool InterfaceStyleHelper::isDarkMode() {
    if (RunLoop::isMainThread()) return isDarkModeOnMain();
    bool dark = false;
    // sync blocks the caller until the main queue answers. Called from the main thread this would
    // wait on itself, which is why the check above runs it directly.
    DispatchQueue::main().sync([&dark] { dark = isDarkModeOnMain(); });
    return dark;
}

std::shared_ptr<NSImage> tinted(const std::shared_ptr<NSImage>& image, const NSColor& with) {
    if (!image) return image;
    // Semantic colours resolve in the current appearance, so draw in the
    // application's and put the caller's back afterwards.
    const std::optional<NSAppearance> remembered = NSAppearance::currentIfSet();
    NSAppearance::setCurrent(ApplicationAppearance::shared().effectiveAppearance());
    auto copy = image->copy();
    // Tinting is the colour: the copy is no template any more.
    copy->setTemplate(false);
    copy->lockFocus();
    with.set();
    // sourceAtop paints only where the copy already has pixels, so transparent areas stay
    // transparent and partly covered pixels keep their coverage.
    NSRectFillUsingOperation(CGRect({0, 0}, copy->size()), NSCompositingOperation::sourceAtop);
    copy->unlockFocus();
    // This also restores "no current appearance" when none was set before.
    NSAppearance::setCurrent(remembered);
    return copy;
}

std::shared_ptr<NSImage> resized(const std::shared_ptr<NSImage>& image, CGSize to) {
    // The drawing block captures `image`, so the resized image keeps it alive. The block returns
    // true on every draw.
    return NSImage::make(to, false, [image, to](CGRect) {
        if (auto* context = NSGraphicsContext::current())
            context->setImageInterpolation(NSImageInterpolation::high);
        // A null image gives an empty image of size `to`.
        if (image)
            image->draw(CGRect({0, 0}, to), CGRect({0, 0}, image->size()), NSCompositingOperation::copy, 1);
        return true;
    });
}

std::shared_ptr<NSTextField> makeLabel() {
    auto label = std::make_shared<NSTextField>(CGRect::zero);
    label->setDrawsBackground(false);
    label->setEditable(false);
    label->setAlignment(NSTextAlignment::left);
    label->setBezeled(false);
    label->setMaximumNumberOfLines(0);
    label->setLineBreakMode(NSLineBreakByWordWrapping);
    return label;
}
