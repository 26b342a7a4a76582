/*
 * Images backed by an ARGB32 Cairo surface or by a drawing handler, plus a process-wide name
 * registry. Images come from PNG files, bundle resources, rendered contexts or handlers; named
 * lookups go through a mutex-guarded cache that searches configured directories and then the
 * standard images. Drawing goes through renderInto, which maps a source rectangle of image points
 * onto a destination, paints the bitmap or runs the handler into a Cairo group, and composites
 * that group with a fraction and optional tint. lockFocus turns a handler image into a bitmap on
 * first use and keeps a pushed context current until the matching unlockFocus.
 */
#include "NSImage.h"

#include "Bundle.h"

#include "CGContext.h"
#include "CairoSupport.h"
#include "SystemImages.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

// One lockFocus stack entry: the context drawing into the bitmap and the scope making it current.
struct NSImage::Focus {
    std::unique_ptr<CGContext> context;
    // Destroyed first: puts back the context that was current.
    std::unique_ptr<NSGraphicsContextScope> scope;
};

namespace {

// Non-positive and non-finite extents become 0, which isValid and renderInto treat as an empty
// image.
CGSize saneSize(CGSize s) {
    auto fix = [](CGFloat v) { return std::isfinite(v) && v > 0 ? v : 0.0; };
    return {fix(s.width), fix(s.height)};
}

// Pixels per point for bitmaps made by lockFocus and for pattern tiles.
constexpr CGFloat focusScale = 2;
constexpr int maxImagePixels = 16384;

int pixels(CGFloat points, CGFloat scale) {
    // The epsilon keeps an exact product from gaining a pixel through float noise: 10.5 points at
    // scale 2 gives 21; 0 or NaN gives 1, and anything over 16384 is capped.
    CGFloat px = std::ceil(points * scale - 1e-9);
    if (!std::isfinite(px) || px < 1) return 1;
    return static_cast<int>(std::min<CGFloat>(px, maxImagePixels));
}

// A copy of a surface as a new ARGB32 image surface.
cairo_surface_t* copyToARGB(cairo_surface_t* source, int width, int height) {
    // The SOURCE operator replaces rather than blends, so transparent pixels copy exactly; the
    // caller owns the returned surface.
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(out);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(out);
    return out;
}

struct Registry {
    std::mutex mutex;
    // The transparent comparator lets lookups by string_view run without building a string.
    std::map<std::string, std::shared_ptr<NSImage>, std::less<>> images;
    std::vector<std::string> directories;
};

Registry& registry() {
    static Registry r;
    return r;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// ---- shared Cairo helpers ----

cairo_surface_t* patternTile(const NSImage& image) {
    // Returns a reference the caller must release: to the bitmap when there is one, otherwise to a
    // fresh context's surface with the handler rendered at focusScale; null for an invalid image.
    if (image.cairoSurface()) return cairo_surface_reference(image.cairoSurface());
    if (!image.isValid()) return nullptr;
    CGContext ctx(image.size(), focusScale, false);
    image.draw(ctx, CGRect(CGPoint{}, image.size()));
    cairo_surface_flush(ctx.surface());
    return cairo_surface_reference(ctx.surface());
}

// Reads the pixel at the floor of (x, y), y down, and undoes Cairo's premultiplied alpha: alpha
// 128 with stored red 64 gives red 64*255/128/255 = 0.5 and alpha about 0.502. Channels are capped
// at 1, and RGB24 pixels count as opaque.
std::optional<NSColor> pixelColor(cairo_surface_t* surface, CGFloat x, CGFloat y) {
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return std::nullopt;
    if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32 &&
        cairo_image_surface_get_format(surface) != CAIRO_FORMAT_RGB24)
        return std::nullopt;
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    CGFloat fx = std::floor(x), fy = std::floor(y);
    if (fx < 0 || fy < 0 || fx >= w || fy >= h) return std::nullopt;
    // Pending drawing must reach memory before the bytes are read.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    if (!data) return std::nullopt;
    int stride = cairo_image_surface_get_stride(surface);
    std::uint32_t p;
    // ARGB32 stores each pixel as one native 32-bit word with alpha in the top byte; memcpy avoids
    // assuming alignment.
    std::memcpy(&p, data + static_cast<std::ptrdiff_t>(fy) * stride + static_cast<std::ptrdiff_t>(fx) * 4, 4);
    bool opaque = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
    CGFloat a = opaque ? 255 : (p >> 24) & 0xFF;
    // A fully transparent pixel carries no recoverable colour.
    if (a == 0) return NSColor(0, 0, 0, 0);
    auto channel = [&](int shift) { return std::min(255.0, ((p >> shift) & 0xFF) * 255.0 / a) / 255.0; };
    return NSColor(channel(16), channel(8), channel(0), a / 255.0);
}

// ---- creation ----

NSImage::NSImage(CGSize size) : size_(saneSize(size)) {}

NSImage::~NSImage() {
    while (!focusStack_.empty()) focusStack_.pop_back();
    if (bitmap_) cairo_surface_destroy(bitmap_);
}

std::shared_ptr<NSImage> NSImage::make(CGSize size) { return std::make_shared<NSImage>(size); }

std::shared_ptr<NSImage> NSImage::make(CGSize size, bool flipped, DrawingHandler drawingHandler) {
    auto image = std::make_shared<NSImage>(size);
    image->handler_ = std::move(drawingHandler);
    image->handlerFlipped_ = flipped;
    return image;
}

std::shared_ptr<NSImage> NSImage::contentsOfFile(const std::string& path) {
    cairo_surface_t* loaded = cairo_image_surface_create_from_png(path.c_str());
    // Cairo reports a failed load through the status of a returned surface, which still has to be
    // destroyed.
    if (cairo_surface_status(loaded) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(loaded);
        return nullptr;
    }
    int w = cairo_image_surface_get_width(loaded), h = cairo_image_surface_get_height(loaded);
    if (w <= 0 || h <= 0) {
        cairo_surface_destroy(loaded);
        return nullptr;
    }
    auto image = std::make_shared<NSImage>(CGSize(w, h));
    // Other formats are copied to ARGB32 so pixel reads and copies can assume that format; the
    // size starts at one point per pixel.
    if (cairo_image_surface_get_format(loaded) == CAIRO_FORMAT_ARGB32) {
        image->bitmap_ = loaded;
    } else {
        image->bitmap_ = copyToARGB(loaded, w, h);
        cairo_surface_destroy(loaded);
    }
    // "name@2x.png" holds two pixels per point.
    std::string_view stem(path);
    if (endsWith(stem, ".png")) stem.remove_suffix(4);
    if (endsWith(stem, "@2x")) image->size_ = CGSize(w / 2.0, h / 2.0);
    return image;
}

std::shared_ptr<NSImage> NSImage::fromContext(const CGContext& context) {
    auto image = std::make_shared<NSImage>(context.size());
    cairo_surface_flush(context.surface());
    // The size is in points and the pixels keep the context's resolution, so bitmapScale matches
    // the context's scale.
    image->bitmap_ = copyToARGB(context.surface(), context.pixelsWide(), context.pixelsHigh());
    return image;
}

std::shared_ptr<NSImage> NSImage::imageForResource(const Bundle& bundle, std::string_view name) {
    // A name with a path in it would read outside the bundle.
    if (name.empty() || name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos) {
        return nullptr;
    }
    const std::string resource(name);
    // The plain name is tried before "@2x", and the first file that loads wins.
    for (const std::string& file : {resource, resource + "@2x"}) {
        auto url = bundle.urlForResource(file, "png");
        if (!url) continue;
        auto image = contentsOfFile(url->path());
        if (!image) continue;
        image->name_ = resource;
        image->isTemplate_ = endsWith(resource, "Template");
        return image;
    }
    return nullptr;
}

std::shared_ptr<NSImage> NSImage::named(std::string_view name) {
    if (name.empty()) return nullptr;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // A cache hit returns the same shared instance to every caller.
    if (auto it = r.images.find(name); it != r.images.end()) return it->second;

    std::shared_ptr<NSImage> found;
    for (const std::string& dir : r.directories) {
        std::string base = dir + "/" + std::string(name);
        // The double-density file first: scaled down it stays sharp, and
        // trays draw their icons larger than a point each.
        for (const std::string& candidate : {base + "@2x.png", base + ".png", base}) {
            if (!endsWith(candidate, ".png")) continue;
            if ((found = contentsOfFile(candidate))) break;
        }
        if (found) break;
    }
    // Misses are not cached, so a later change of directories or registrations can still supply
    // the name.
    if (!found) found = makeStandardImage(name);
    if (!found) return nullptr;
    found->name_ = std::string(name);
    r.images.emplace(std::string(name), found);
    return found;
}

void NSImage::registerNamed(std::string_view name, std::shared_ptr<NSImage> image) {
    // An empty name is ignored; a null image removes the entry, otherwise the name replaces any
    // earlier image and is written into this one.
    if (name.empty()) return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (!image) {
        r.images.erase(std::string(name));
        return;
    }
    image->name_ = std::string(name);
    r.images.insert_or_assign(std::string(name), std::move(image));
}

void NSImage::setSearchDirectories(std::vector<std::string> directories) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Images already cached stay cached.
    r.directories = std::move(directories);
}

void NSImage::resetNamedImages() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.images.clear();
    r.directories.clear();
}

std::shared_ptr<NSImage> NSImage::systemSymbol(std::string_view systemSymbolName,
                                               std::optional<std::string> accessibilityDescription) {
    auto image = makeSystemSymbol(systemSymbolName);
    // The description is attached only when the symbol exists.
    if (image) image->accessibilityDescription_ = std::move(accessibilityDescription);
    return image;
}

std::vector<std::string> NSImage::knownSystemSymbols() { return systemSymbolNames(); }

// ---- properties ----

void NSImage::setSize(CGSize size) { size_ = saneSize(size); }

// An image from make(size) alone is invalid until lockFocus gives it a bitmap.
bool NSImage::isValid() const { return size_.width > 0 && size_.height > 0 && (bitmap_ || handler_); }

int NSImage::pixelsWide() const { return bitmap_ ? cairo_image_surface_get_width(bitmap_) : 0; }

int NSImage::pixelsHigh() const { return bitmap_ ? cairo_image_surface_get_height(bitmap_) : 0; }

CGFloat NSImage::bitmapScale() const {
    if (!bitmap_ || size_.width <= 0) return 1;
    // Pixels per point from the width alone: a 64-pixel bitmap at 32 points gives 2.
    return cairo_image_surface_get_width(bitmap_) / size_.width;
}

// The bitmap is deep-copied so drawing into one image leaves the other unchanged; the handler is
// shared, and the name is not carried over.
std::shared_ptr<NSImage> NSImage::copy() const {
    auto image = std::make_shared<NSImage>(size_);
    image->isTemplate_ = isTemplate_;
    image->handler_ = handler_;
    image->handlerFlipped_ = handlerFlipped_;
    image->accessibilityDescription_ = accessibilityDescription_;
    if (bitmap_) image->bitmap_ = copyToARGB(bitmap_, pixelsWide(), pixelsHigh());
    return image;
}

// ---- focus ----

void NSImage::lockFocus() {
    // The first focus rasterizes the handler at focusScale into a new bitmap and drops the
    // handler, so the image stays bitmap-backed from then on; a zero-sized image gets a 1×1
    // surface.
    if (!bitmap_) {
        cairo_surface_t* surface =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels(size_.width, focusScale), pixels(size_.height, focusScale));
        if (handler_ && size_.width > 0 && size_.height > 0) {
            CGContext ctx(surface, size_, focusScale, false);
            renderInto(ctx, CGRect(CGPoint{}, size_), CGRect::zero, NSCompositingOperation::sourceOver, 1, std::nullopt);
            cairo_surface_flush(surface);
        }
        bitmap_ = surface;
        handler_ = nullptr;
    }
    Focus focus;
    // Each nesting pushes another context on the same bitmap, made current by its scope.
    focus.context = std::make_unique<CGContext>(bitmap_, size_, bitmapScale(), false);
    focus.scope = std::make_unique<NSGraphicsContextScope>(*focus.context);
    focusStack_.push_back(std::move(focus));
}

void NSImage::unlockFocus() {
    // Unmatched unlocks are ignored; marking the surface dirty after flushing makes Cairo see the
    // pixels drawn while focused.
    if (focusStack_.empty()) return;
    focusStack_.pop_back();
    cairo_surface_flush(bitmap_);
    cairo_surface_mark_dirty(bitmap_);
}

CGContext* NSImage::focusContext() const { return focusStack_.empty() ? nullptr : focusStack_.back().context.get(); }

// ---- drawing ----

void NSImage::renderInto(CGContext& context, CGRect in, CGRect from, NSCompositingOperation operation,
                         CGFloat fraction, const std::optional<NSColor>& tint) const {
    // Nothing is drawn for an empty destination, an empty image or an image without content; an
    // empty `from` means the whole image.
    if (in.isEmpty() || size_.width <= 0 || size_.height <= 0 || (!bitmap_ && !handler_)) return;
    CGRect dst = in.standardized();
    CGRect src = from.isEmpty() ? CGRect(CGPoint{}, size_) : from.standardized();
    if (!std::isfinite(dst.width()) || !std::isfinite(dst.height()) || !std::isfinite(src.width()) ||
        !std::isfinite(src.height()))
        return;
    // The fraction is clamped to 0...1, and NaN or infinity becomes 1.
    CGFloat alpha = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 1;
    cairo_t* cr = context.cairo();
    bool flipped = context.isFlipped();

    cairo_save(cr);
    // Local space: y down from the visual top-left corner of `dst`.
    cairo_translate(cr, dst.minX(), flipped ? dst.minY() : dst.maxY());
    if (!flipped) cairo_scale(cr, 1, -1);
    cairo_rectangle(cr, 0, 0, dst.width(), dst.height());
    cairo_clip(cr);

    // The group collects the finished picture so the fraction, tint and operator apply to it once.
    cairo_push_group(cr);
    // Image points, y down, with `src` filling `dst`.
    cairo_scale(cr, dst.width() / src.width(), dst.height() / src.height());
    // Image points are y up, so the top of `src` lies size.height - maxY below the image's top: in
    // a 100-point image, src y 10...30 starts 70 down.
    cairo_translate(cr, -src.minX(), -(size_.height - src.maxY()));
    if (bitmap_) {
        // From image points down to bitmap pixels.
        cairo_scale(cr, size_.width / pixelsWide(), size_.height / pixelsHigh());
        cairo_set_source_surface(cr, bitmap_, 0, 0);
        cairo_pattern_t* pattern = cairo_get_source(cr);
        // PAD repeats edge pixels, so filtering at the clip border does not fade into
        // transparency.
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        bool nearest = context.graphicsContext().imageInterpolation() == NSImageInterpolation::none ||
                       context.interpolationQuality() == CGInterpolationQuality::none;
        cairo_pattern_set_filter(pattern, nearest ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
        cairo_paint(cr);
    } else {
        // Unless declared flipped, the handler draws y up, so the y-down space is flipped back for
        // it.
        if (!handlerFlipped_) {
            cairo_translate(cr, 0, size_.height);
            cairo_scale(cr, 1, -1);
        }
        int depth = context.gStateDepth();
        context.saveGState();
        // The handler draws the image's own picture: the alpha and blend
        // mode it is drawn with apply once, to the whole group below, not
        // again to every fill the handler makes (a view's alpha of 0.6 left
        // a nested template at a fifth of its strength).
        context.setAlpha(1);
        context.setBlendMode(CGBlendMode::normal);
        {
            NSGraphicsContextScope scope(context);
            handler_(CGRect(CGPoint{}, size_));
        }
        // A handler that leaves states saved must not unbalance the group.
        while (context.gStateDepth() > depth) context.restoreGState();
    }
    cairo_pattern_t* content = cairo_pop_group(cr);
    cairo_set_operator(cr, compositingOperator(operation));
    // With a tint, the group serves only as a mask: the tint colour at the fraction shows wherever
    // the image has coverage, replacing its colours.
    if (tint) {
        setCairoSource(cr, *tint, alpha);
        cairo_mask(cr, content);
    } else {
        cairo_set_source(cr, content);
        cairo_paint_with_alpha(cr, alpha);
    }
    cairo_pattern_destroy(content);
    cairo_restore(cr);
}

void NSImage::draw(CGContext& context, CGRect in, CGRect from, NSCompositingOperation operation, CGFloat fraction,
                   const std::optional<NSColor>& tint) const {
    // The record holds the device-space rectangle, the tint or clear, and the owning shared
    // pointer, which is null when this image is not owned by one.
    if (context.recording_) {
        CGDrawingRecord record{CGDrawingRecord::Kind::image, context.convertToDefaultSpace(in.standardized()),
                               tint.value_or(NSColor::clear()), 0, {}, {}, weak_from_this().lock()};
        context.record(std::move(record));
    }
    const CGRect box = in.standardized();
    context.paintWithEffects([&] { renderInto(context, in, from, operation, fraction, tint); },
                             context.deviceBox(box.minX(), box.minY(), box.maxX(), box.maxY()));
}

// Draws into the current graphics context without a tint; nothing when there is none.
void NSImage::draw(CGRect in, CGRect from, NSCompositingOperation operation, CGFloat fraction) const {
    if (auto* current = NSGraphicsContext::current()) draw(current->cgContext(), in, from, operation, fraction);
}

void NSImage::draw(CGPoint at, CGRect from, NSCompositingOperation operation, CGFloat fraction) const {
    // An empty `from` draws the whole image at its own size.
    CGSize s = from.isEmpty() ? size_ : from.standardized().size;
    draw(CGRect(at, s), from, operation, fraction);
}

std::optional<NSColor> NSImage::colorAt(CGPoint point) const {
    // Only bitmaps have pixels, so a handler image gives none until lockFocus rasterizes it.
    if (!bitmap_ || size_.width <= 0 || size_.height <= 0) return std::nullopt;
    if (point.x < 0 || point.y < 0 || point.x >= size_.width || point.y >= size_.height) return std::nullopt;
    CGFloat sx = pixelsWide() / size_.width, sy = pixelsHigh() / size_.height;
    // y up: the pixel row whose span [y0, y0 + 1) holds the point.
    return pixelColor(bitmap_, point.x * sx, std::ceil((size_.height - point.y) * sy) - 1);
}

bool NSImage::writePNG(const std::string& path, CGFloat scale) const {
    // A scale of 0 or one matching the bitmap writes its pixels unchanged; any other scale
    // re-renders, and an unusable scale uses the bitmap's scale or 1.
    if (bitmap_ && (scale == 0 || std::fabs(scale - bitmapScale()) < 1e-9)) {
        cairo_surface_flush(bitmap_);
        return cairo_surface_write_to_png(bitmap_, path.c_str()) == CAIRO_STATUS_SUCCESS;
    }
    CGFloat s = std::isfinite(scale) && scale > 0 ? scale : (bitmap_ ? bitmapScale() : 1);
    CGContext ctx(size_, s, false);
    draw(ctx, CGRect(CGPoint{}, size_));
    return ctx.writePNG(path);
}
