#pragma once

#include "Geometry.h"
#include "NSColor.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Bundle;
class CGContext;
struct _cairo_surface;

// Raw values as on the platform.
enum class NSCompositingOperation {
    clear = 0,
    copy = 1,
    sourceOver = 2,
    sourceIn = 3,
    sourceOut = 4,
    sourceAtop = 5,
    destinationOver = 6,
    destinationIn = 7,
    destinationOut = 8,
    destinationAtop = 9,
    xor_ = 10,
    plusDarker = 11,
    plusLighter = 13,
    multiply = 14,
    screen = 15,
};

enum class NSImageInterpolation { default_ = 0, none = 1, low = 2, medium = 4, high = 3 };

// Names of the platform's standard images. NSImage::named() answers them
// with simple drawn templates.
inline constexpr const char* NSImageNameMenuOnStateTemplate = "NSMenuOnStateTemplate";
inline constexpr const char* NSImageNameMenuMixedStateTemplate = "NSMenuMixedStateTemplate";
inline constexpr const char* NSImageNameStopProgressTemplate = "NSStopProgressTemplate";
inline constexpr const char* NSImageNameStopProgressFreestandingTemplate = "NSStopProgressFreestandingTemplate";
inline constexpr const char* NSImageNameLockLockedTemplate = "NSLockLockedTemplate";
inline constexpr const char* NSImageNameLockUnlockedTemplate = "NSLockUnlockedTemplate";
inline constexpr const char* NSImageNameGoBackTemplate = "NSGoBackTemplate";
inline constexpr const char* NSImageNameGoForwardTemplate = "NSGoForwardTemplate";
inline constexpr const char* NSImageNameAddTemplate = "NSAddTemplate";
inline constexpr const char* NSImageNameRemoveTemplate = "NSRemoveTemplate";
inline constexpr const char* NSImageNameActionTemplate = "NSActionTemplate";
inline constexpr const char* NSImageNameRefreshTemplate = "NSRefreshTemplate";
inline constexpr const char* NSImageNameInfo = "NSInfo";
inline constexpr const char* NSImageNameCaution = "NSCaution";
inline constexpr const char* NSImageNameApplicationIcon = "NSApplicationIcon";

// An image: a size in points and either pixels (a bitmap), a drawing
// handler run each time the image is drawn, or nothing (an empty image of
// a size, drawn as nothing). Images are shared and mutable (lockFocus,
// setTemplate), so they are handled through std::shared_ptr.
//
// Main thread only, like the drawing that uses them.
class NSImage : public std::enable_shared_from_this<NSImage> {
public:
    // Draws the image into `dstRect` of the current graphics context;
    // returns whether it drew.
    using DrawingHandler = std::function<bool(CGRect dstRect)>;

    // An empty image of a size (negative or non-finite sizes become 0).
    static std::shared_ptr<NSImage> make(CGSize size);
    // Drawn on demand. `flipped`: the handler draws in y-down coordinates.
    static std::shared_ptr<NSImage> make(CGSize size, bool flipped, DrawingHandler drawingHandler);
    // A PNG file; its size in points is its size in pixels. Null when the
    // file is missing or not a PNG.
    static std::shared_ptr<NSImage> contentsOfFile(const std::string& path);
    // Copies the context's pixels; the point size is the context's size.
    static std::shared_ptr<NSImage> fromContext(const CGContext& context);
    // The platform's NSBundle image(forResource:): "<name>.png" (or
    // "<name>@2x.png") in the bundle's resource folder, named after the
    // resource; a name ending in "Template" gives a template image. Null
    // when the bundle has no such image.
    static std::shared_ptr<NSImage> imageForResource(const Bundle& bundle, std::string_view name);

    // An image by name: one registered under the name, else
    // "<name>@2x.png" (double density) or else "<name>.png" in the search
    // folders, else a standard image (NSImageName...). Null when
    // none of those has it.
    static std::shared_ptr<NSImage> named(std::string_view name);
    static void registerNamed(std::string_view name, std::shared_ptr<NSImage> image);
    static void setSearchDirectories(std::vector<std::string> directories);
    // Forgets registered images, loaded files and search folders.
    static void resetNamedImages();
    // A system symbol ("checkmark", "lock", "xmark.circle.fill", ...) as a
    // drawn template placeholder; null for a symbol this system does not
    // know. The description is only kept.
    static std::shared_ptr<NSImage> systemSymbol(std::string_view systemSymbolName,
                                                 std::optional<std::string> accessibilityDescription = std::nullopt);
    static std::vector<std::string> knownSystemSymbols();

    explicit NSImage(CGSize size);
    ~NSImage();
    NSImage(const NSImage&) = delete;
    NSImage& operator=(const NSImage&) = delete;

    CGSize size() const { return size_; }
    // Changes the point size; pixels are kept and drawn scaled.
    void setSize(CGSize size);
    // A template image is a shape: only its alpha counts, and whoever shows
    // it tints it (see draw(..., tint)).
    bool isTemplate() const { return isTemplate_; }
    void setTemplate(bool isTemplate) { isTemplate_ = isTemplate; }
    const std::string& name() const { return name_; }
    const std::optional<std::string>& accessibilityDescription() const { return accessibilityDescription_; }
    // Has pixels or a drawing handler and a non-empty size.
    bool isValid() const;
    bool hasBitmap() const { return bitmap_ != nullptr; }
    // Pixel dimensions of the bitmap; 0 without one.
    int pixelsWide() const;
    int pixelsHigh() const;

    // A new image with the same size, flags and content (pixels copied, the
    // handler shared).
    std::shared_ptr<NSImage> copy() const;

    // Makes an image context over the image's pixels current until
    // unlockFocus (y-up, origin bottom-left, size in points). Without
    // pixels the image first gets a bitmap at twice its size, holding what
    // it drew before. Calls nest; unlockFocus without lockFocus does nothing.
    void lockFocus();
    void unlockFocus();
    // The image context while focus is locked; null otherwise.
    CGContext* focusContext() const;

    // Draws `from` (the whole image when empty) into `in` of a context,
    // upright whatever the context's orientation. With `tint`, only the
    // image's alpha counts and the colour fills it (template drawing).
    void draw(CGContext& context, CGRect in, CGRect from = CGRect::zero,
              NSCompositingOperation operation = NSCompositingOperation::sourceOver, CGFloat fraction = 1,
              const std::optional<NSColor>& tint = std::nullopt) const;
    // The same into the current graphics context; nothing without one.
    void draw(CGRect in, CGRect from = CGRect::zero,
              NSCompositingOperation operation = NSCompositingOperation::sourceOver, CGFloat fraction = 1) const;
    void draw(CGPoint at, CGRect from = CGRect::zero,
              NSCompositingOperation operation = NSCompositingOperation::sourceOver, CGFloat fraction = 1) const;

    // Colour of the pixel under a point (y-up, origin bottom-left, in
    // points), unpremultiplied; none outside or without pixels.
    std::optional<NSColor> colorAt(CGPoint point) const;
    // The image rendered to a PNG file at `scale` pixels per point (the
    // bitmap's own density when 0). False when it cannot be written.
    bool writePNG(const std::string& path, CGFloat scale = 0) const;

    // The bitmap surface (ARGB32, premultiplied); null without pixels.
    _cairo_surface* cairoSurface() const { return bitmap_; }

private:
    friend class CGContext;

    void renderInto(CGContext& context, CGRect in, CGRect from, NSCompositingOperation operation, CGFloat fraction,
                    const std::optional<NSColor>& tint) const;
    // Pixel density of the bitmap (pixels per point).
    CGFloat bitmapScale() const;

    CGSize size_;
    bool isTemplate_ = false;
    std::string name_;
    std::optional<std::string> accessibilityDescription_;
    _cairo_surface* bitmap_ = nullptr;
    DrawingHandler handler_;
    bool handlerFlipped_ = false;
    struct Focus;
    std::vector<Focus> focusStack_;
};

using NSImagePtr = std::shared_ptr<NSImage>;
