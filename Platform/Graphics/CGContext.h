#pragma once

#include "Geometry.h"
#include "NSAttributedString.h"
#include "NSBezierPath.h"
#include "NSColor.h"
#include "NSFont.h"
#include "NSImage.h"
#include "TextLayout.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _cairo;
struct _cairo_surface;
class CGContext;

enum class CGLineCap { butt = 0, round = 1, square = 2 };
enum class CGLineJoin { miter = 0, round = 1, bevel = 2 };
enum class CGPathFillRule { winding = 0, evenOdd = 1 };
enum class CGInterpolationQuality { default_ = 0, none = 1, low = 2, medium = 4, high = 3 };
enum class CGBlendMode {
    normal,
    multiply,
    screen,
    overlay,
    darken,
    lighten,
    clear,
    copy,
    sourceIn,
    sourceOut,
    sourceAtop,
    destinationOver,
    destinationIn,
    destinationOut,
    destinationAtop,
    xor_,
    plusDarker,
    plusLighter,
};

// The graphics context as AppKit sees it: the current one per thread and
// its compositing settings. Each CGContext owns one.
class NSGraphicsContext {
public:
    // The thread's current context; null when nothing draws.
    static NSGraphicsContext* current();
    // Makes `context` current (null: none), without saving the previous.
    static void setCurrent(NSGraphicsContext* context);
    // Saves the current context's state and which context is current;
    // restoreGraphicsState puts both back. Unbalanced restores do nothing.
    static void saveGraphicsState();
    static void restoreGraphicsState();

    CGContext& cgContext() const { return context_; }
    // Whether y grows downwards in the current coordinate system.
    bool isFlipped() const;
    // Used by NSRectFill and image drawing that does not name one.
    NSCompositingOperation compositingOperation() const;
    void setCompositingOperation(NSCompositingOperation operation);
    NSImageInterpolation imageInterpolation() const { return interpolation_; }
    void setImageInterpolation(NSImageInterpolation value) { interpolation_ = value; }
    void flushGraphics();

private:
    friend class CGContext;
    explicit NSGraphicsContext(CGContext& context) : context_(context) {}

    CGContext& context_;
    NSImageInterpolation interpolation_ = NSImageInterpolation::default_;
};

// Makes a context current for its lifetime and puts back the previous one.
class NSGraphicsContextScope {
public:
    explicit NSGraphicsContextScope(CGContext& context);
    ~NSGraphicsContextScope();
    NSGraphicsContextScope(const NSGraphicsContextScope&) = delete;
    NSGraphicsContextScope& operator=(const NSGraphicsContextScope&) = delete;

private:
    std::size_t depth_;
};

// One drawing operation, kept when recording is on (tests read what was
// drawn without probing pixels). Geometry is in the context's default
// (unscaled) coordinate space, the state's colours and widths at the time.
struct CGDrawingRecord {
    enum class Kind { fillPath, strokePath, fillRect, strokeRect, clearRect, text, image };
    Kind kind;
    // Path bounds, the rectangle, the text's or image's rectangle.
    CGRect rect;
    NSColor color;  // fill or stroke colour; text: foreground of the first run
    CGFloat lineWidth = 0;
    std::vector<CGFloat> lineDash;
    std::string text;                      // text drawing only
    std::shared_ptr<const NSImage> image;  // image drawing only
};

// A 2-D drawing context over a Cairo image surface.
//
// Coordinates: points. `flipped` contexts start with the origin at the
// top-left and y growing downwards; unflipped ones (the default, as a
// bitmap context on the platform) at the bottom-left with y growing up.
// Text and images are always drawn upright, whatever the current transform.
//
// Main thread only (or the one thread that owns it).
class CGContext {
public:
    // A transparent image of `size` points at `scale` pixels per point.
    // Sizes are rounded up to whole pixels; empty or non-finite sizes give a
    // 1 x 1 pixel surface, a non-positive scale means 1.
    explicit CGContext(CGSize size, CGFloat scale = 1, bool flipped = false);
    // Draws into a surface owned by someone else (a window); `size` in
    // points, the surface's pixels are size * scale.
    CGContext(_cairo_surface* surface, CGSize size, CGFloat scale, bool flipped);
    ~CGContext();
    CGContext(const CGContext&) = delete;
    CGContext& operator=(const CGContext&) = delete;

    CGSize size() const { return size_; }
    CGFloat scale() const { return scale_; }
    int pixelsWide() const;
    int pixelsHigh() const;
    // Whether y grows downwards in the current coordinate system.
    bool isFlipped() const;
    NSGraphicsContext& graphicsContext() { return nsContext_; }

    // Graphics state: transform, clip, colours, line settings, shadow, alpha,
    // blend mode. Unbalanced restores do nothing.
    void saveGState();
    void restoreGState();
    int gStateDepth() const { return static_cast<int>(states_.size()); }

    void translateBy(CGFloat x, CGFloat y);
    void scaleBy(CGFloat x, CGFloat y);
    void rotate(CGFloat byRadians);
    void concatenate(const CGAffineTransform& transform);
    // User space to the default space of the context (points, origin as
    // created).
    CGAffineTransform ctm() const;
    CGPoint convertToDefaultSpace(CGPoint point) const;
    CGRect convertToDefaultSpace(CGRect rect) const;

    void setFillColor(const NSColor& color);
    void setStrokeColor(const NSColor& color);
    const NSColor& fillColor() const;
    const NSColor& strokeColor() const;
    void setLineWidth(CGFloat width);
    CGFloat lineWidth() const;
    void setLineCap(CGLineCap cap);
    CGLineCap lineCap() const;
    void setLineJoin(CGLineJoin join);
    void setMiterLimit(CGFloat limit);
    // Empty lengths: solid lines.
    void setLineDash(CGFloat phase, const std::vector<CGFloat>& lengths);
    const std::vector<CGFloat>& lineDashLengths() const;
    CGFloat lineDashPhase() const;
    // Overall opacity of what is drawn, 0...1.
    void setAlpha(CGFloat alpha);
    CGFloat alpha() const;
    void setBlendMode(CGBlendMode mode);
    CGBlendMode blendMode() const;
    void setShouldAntialias(bool antialias);
    void setInterpolationQuality(CGInterpolationQuality quality);
    CGInterpolationQuality interpolationQuality() const;
    // A shadow under what is drawn next; the offset is in the default
    // space's units with y up, as on the platform. No colour: no shadow.
    void setShadow(CGSize offset, CGFloat blur, const std::optional<NSColor>& color = std::nullopt);
    struct Shadow {
        CGSize offset;
        CGFloat blur = 0;
        NSColor color;
        bool operator==(const Shadow&) const = default;
    };
    const std::optional<Shadow>& shadow() const;

    // The current path (user space at the time each element is added).
    void beginPath();
    void move(CGPoint to);
    void addLine(CGPoint to);
    void addCurve(CGPoint to, CGPoint control1, CGPoint control2);
    // Angles in radians, from the x axis towards the y axis unless
    // `clockwise` (in y-up space: counter-clockwise unless clockwise).
    void addArc(CGPoint center, CGFloat radius, CGFloat startAngle, CGFloat endAngle, bool clockwise);
    void addRect(CGRect rect);
    void addEllipse(CGRect in);
    void addPath(const NSBezierPath& path);
    void closePath();
    bool isPathEmpty() const;
    // Bounds of the current path in user space; null when empty.
    CGRect boundingBoxOfPath() const;
    // These consume the current path.
    void fillPath(CGPathFillRule using_ = CGPathFillRule::winding);
    void strokePath();
    void clip(CGPathFillRule using_ = CGPathFillRule::winding);

    void fill(CGRect rect);
    void stroke(CGRect rect);
    void stroke(CGRect rect, CGFloat width);
    void clear(CGRect rect);
    void fillEllipse(CGRect in);
    void strokeEllipse(CGRect in);
    void strokeLineSegments(const std::vector<CGPoint>& between);
    void clip(CGRect to);
    // Clip bounds in user space.
    CGRect clipBoundingBox() const;

    // The image in the rectangle, upright.
    void draw(const NSImage& image, CGRect in);
    // One line of text; `at` is the top-left corner of the line in a flipped
    // context, its bottom-left in an unflipped one.
    void drawText(std::string_view text, const NSFont& font, const NSColor& color, CGPoint at);
    // Laid out in the rectangle's width from its top; lines that do not fit
    // in its height are left out (the first line always shows).
    void drawAttributedString(const NSAttributedString& string, CGRect in);
    // A laid-out text with its container's top-left corner at `origin`
    // (the visual top-left, whatever the orientation).
    void draw(const TextLayout& layout, CGPoint origin);

    // Recording of drawing operations, off by default.
    void setRecording(bool on);
    const std::vector<CGDrawingRecord>& records() const { return records_; }
    void clearRecords() { records_.clear(); }

    // Colour of the pixel under a point of the default space, unpremultiplied;
    // none outside.
    std::optional<NSColor> colorAt(CGPoint point) const;
    // Writes the surface as a PNG file; false when that fails.
    bool writePNG(const std::string& path) const;
    // A copy of the pixels as an image of the context's point size.
    std::shared_ptr<NSImage> makeImage() const;

    _cairo* cairo() const { return cr_; }
    _cairo_surface* surface() const { return surface_; }

private:
    friend class NSGraphicsContext;
    friend class NSImage;
    struct State {
        NSColor fill = NSColor::black();
        NSColor stroke = NSColor::black();
        CGFloat lineWidth = 1;
        CGLineCap cap = CGLineCap::butt;
        std::vector<CGFloat> dash;
        CGFloat dashPhase = 0;
        CGFloat alpha = 1;
        CGBlendMode blend = CGBlendMode::normal;
        CGInterpolationQuality interpolation = CGInterpolationQuality::default_;
        std::optional<Shadow> shadow;
        NSCompositingOperation compositing = NSCompositingOperation::sourceOver;
    };

    void init(bool flipped);
    void applyBlend(CGBlendMode mode);
    // Runs `body` with the state's blend mode, alpha and shadow applied to
    // all it draws at once. `extent` (device pixels) holds all it draws:
    // the layer for alpha and shadow covers only that, not the context.
    // What the clip cuts off of it is drawn into the layer too, when asked
    // (text: see showRunText); the painting keeps to the clip.
    enum class Cut { clipped, whole };
    void paintWithEffects(const std::function<void()>& body, const std::optional<CGRect>& extent = std::nullopt,
                          Cut cut = Cut::clipped);
    // The device-pixel box around a rectangle of Cairo's current user space.
    CGRect deviceBox(double x1, double y1, double x2, double y2) const;
    void fillCurrentPath(const NSColor& color, bool evenOdd, bool preserve);
    void drawLayout(const TextLayout& layout, CGPoint origin, CGFloat maxHeight);
    void record(CGDrawingRecord record);

    _cairo_surface* surface_ = nullptr;
    _cairo* cr_ = nullptr;
    CGSize size_;
    CGFloat scale_ = 1;
    bool flippedBase_ = false;
    State state_;
    std::vector<State> states_;
    bool recording_ = false;
    std::vector<CGDrawingRecord> records_;
    NSGraphicsContext nsContext_{*this};
};
