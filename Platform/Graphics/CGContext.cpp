/*
 * Draws through Cairo behind a platform-style API: CGContext owns a cairo_t and its surface, and
 * keeps the settings Cairo does not hold (colours, line width, cap and dash, alpha, blend mode,
 * shadow, compositing) in state_, saved on states_ beside every cairo_save. A path is built on the
 * Cairo context. Each drawing call may first add a CGDrawingRecord in default-space coordinates
 * while recording is on, then runs its painting through paintWithEffects, which sets the blend
 * operator and, for alpha below one or a shadow, paints into a group layer kept to the drawing's
 * device box before compositing it. Text is laid out as TextLayout runs and shown with Pango,
 * using one font map per thread. Thread-local lists track the current NSGraphicsContext, the ones
 * saved and the ones scopes put back, and a CGContext being destroyed clears its own entries from
 * them.
 */
#include "CGContext.h"

#include "CairoSupport.h"
#include "FontMetrics.h"
#include "PangoSupport.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <optional>

// ---- the thread's current context ----

namespace {

// The context current on this thread; each thread starts with none, and a CGContext being
// destroyed clears this when it points at its own nsContext_.
thread_local NSGraphicsContext* tlsCurrent = nullptr;
// Contexts saved by saveGraphicsState, and the ones scopes put back.
thread_local std::vector<NSGraphicsContext*> tlsSaved;
// Each NSGraphicsContextScope pushes the context that was current and remembers its own index, so
// its destructor can cut the list back to that point.
thread_local std::vector<NSGraphicsContext*> tlsScopes;

// Upper bound on each side of a surface created here, in pixels.
constexpr int maxPixels = 16384;

// Rounds points × scale up to whole pixels, from 1 to maxPixels. The 1e-9 keeps a product that
// lands just above a whole number through rounding error from gaining a pixel: 100.3 points at
// scale 2 give 200.6, so 201; NaN, infinity or anything under 1 gives 1, so a zero-sized context
// still gets a 1×1 surface.
int pixelCount(CGFloat points, CGFloat scale) {
    CGFloat px = std::ceil(points * scale - 1e-9);
    if (!std::isfinite(px) || px < 1) return 1;
    return static_cast<int>(std::min<CGFloat>(px, maxPixels));
}

// Replaces NaN and infinities with the fallback so that no non-finite coordinate reaches Cairo.
CGFloat sane(CGFloat v, CGFloat fallback = 0) { return std::isfinite(v) ? v : fallback; }

// Cairo's xx, yx, xy, yy, x0, y0 are the a, b, c, d, tx, ty of the affine transform, in that
// order; toCairo maps them back the same way.
CGAffineTransform fromCairo(const cairo_matrix_t& m) { return {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0}; }

cairo_matrix_t toCairo(const CGAffineTransform& t) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    return m;
}

// Rejects near-singular matrices as well as singular ones: scaling both axes by 1e-7 gives a
// determinant of 1e-14, below the 1e-12 bound.
bool invertible(const cairo_matrix_t& m) {
    double det = m.xx * m.yy - m.yx * m.xy;
    return std::isfinite(det) && std::fabs(det) > 1e-12;
}

// plusDarker uses the same Cairo operator as multiply, and plusLighter uses ADD.
cairo_operator_t blendOperator(CGBlendMode mode) {
    switch (mode) {
        case CGBlendMode::normal: return CAIRO_OPERATOR_OVER;
        case CGBlendMode::multiply: return CAIRO_OPERATOR_MULTIPLY;
        case CGBlendMode::screen: return CAIRO_OPERATOR_SCREEN;
        case CGBlendMode::overlay: return CAIRO_OPERATOR_OVERLAY;
        case CGBlendMode::darken: return CAIRO_OPERATOR_DARKEN;
        case CGBlendMode::lighten: return CAIRO_OPERATOR_LIGHTEN;
        case CGBlendMode::clear: return CAIRO_OPERATOR_CLEAR;
        case CGBlendMode::copy: return CAIRO_OPERATOR_SOURCE;
        case CGBlendMode::sourceIn: return CAIRO_OPERATOR_IN;
        case CGBlendMode::sourceOut: return CAIRO_OPERATOR_OUT;
        case CGBlendMode::sourceAtop: return CAIRO_OPERATOR_ATOP;
        case CGBlendMode::destinationOver: return CAIRO_OPERATOR_DEST_OVER;
        case CGBlendMode::destinationIn: return CAIRO_OPERATOR_DEST_IN;
        case CGBlendMode::destinationOut: return CAIRO_OPERATOR_DEST_OUT;
        case CGBlendMode::destinationAtop: return CAIRO_OPERATOR_DEST_ATOP;
        case CGBlendMode::xor_: return CAIRO_OPERATOR_XOR;
        case CGBlendMode::plusDarker: return CAIRO_OPERATOR_MULTIPLY;
        case CGBlendMode::plusLighter: return CAIRO_OPERATOR_ADD;
    }
    // Reached only for a value outside the enumerators listed.
    return CAIRO_OPERATOR_OVER;
}

}  // namespace

// Has external linkage, unlike the helpers in the anonymous namespace; the mapping follows
// blendOperator's for the operations both share.
cairo_operator_t compositingOperator(NSCompositingOperation op) {
    switch (op) {
        case NSCompositingOperation::clear: return CAIRO_OPERATOR_CLEAR;
        case NSCompositingOperation::copy: return CAIRO_OPERATOR_SOURCE;
        case NSCompositingOperation::sourceOver: return CAIRO_OPERATOR_OVER;
        case NSCompositingOperation::sourceIn: return CAIRO_OPERATOR_IN;
        case NSCompositingOperation::sourceOut: return CAIRO_OPERATOR_OUT;
        case NSCompositingOperation::sourceAtop: return CAIRO_OPERATOR_ATOP;
        case NSCompositingOperation::destinationOver: return CAIRO_OPERATOR_DEST_OVER;
        case NSCompositingOperation::destinationIn: return CAIRO_OPERATOR_DEST_IN;
        case NSCompositingOperation::destinationOut: return CAIRO_OPERATOR_DEST_OUT;
        case NSCompositingOperation::destinationAtop: return CAIRO_OPERATOR_DEST_ATOP;
        case NSCompositingOperation::xor_: return CAIRO_OPERATOR_XOR;
        case NSCompositingOperation::plusDarker: return CAIRO_OPERATOR_MULTIPLY;
        case NSCompositingOperation::plusLighter: return CAIRO_OPERATOR_ADD;
        case NSCompositingOperation::multiply: return CAIRO_OPERATOR_MULTIPLY;
        case NSCompositingOperation::screen: return CAIRO_OPERATOR_SCREEN;
    }
    return CAIRO_OPERATOR_OVER;
}

// Makes `color` the source of cr. A plain colour gets its components and alpha clamped to [0, 1]
// (NaN becomes 0), with alpha multiplied by extraAlpha: alpha 0.5 and extraAlpha 0.4 give 0.2.
void setCairoSource(cairo_t* cr, const NSColor& color, CGFloat extraAlpha) {
    auto clamp01 = [](CGFloat v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    // One reading: a dynamic colour resolves under the drawing appearance.
    CGFloat red = 0, green = 0, blue = 0, alpha = 0;
    color.getRed(&red, &green, &blue, &alpha);
    alpha = clamp01(alpha) * clamp01(extraAlpha);
    // A pattern colour tiles its image: the pattern matrix maps user space to tile pixels, so an
    // image 10 points wide whose tile is 20 pixels wide gets sx = 2, and one user point covers two
    // tile pixels.
    if (color.isPattern()) {
        const auto& image = color.patternImage();
        cairo_surface_t* tile = image ? patternTile(*image) : nullptr;
        if (tile) {
            // The pattern takes its own reference to the tile and cr takes one to the pattern, so
            // both local references are dropped once the source is set.
            cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tile);
            cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
            // Pattern space: image pixels; tile in points of the user space.
            CGFloat sx = image->size().width > 0 ? cairo_image_surface_get_width(tile) / image->size().width : 1;
            CGFloat sy = image->size().height > 0 ? cairo_image_surface_get_height(tile) / image->size().height : 1;
            cairo_matrix_t m;
            cairo_matrix_init_scale(&m, sx, sy);
            cairo_pattern_set_matrix(pattern, &m);
            cairo_set_source(cr, pattern);
            cairo_pattern_destroy(pattern);
            cairo_surface_destroy(tile);
            return;
        }
        // A pattern colour with no image or no tile paints fully transparent black.
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        return;
    }
    cairo_set_source_rgba(cr, clamp01(red), clamp01(green), clamp01(blue), alpha);
}

NSGraphicsContext* NSGraphicsContext::current() { return tlsCurrent; }

void NSGraphicsContext::setCurrent(NSGraphicsContext* context) { tlsCurrent = context; }

// Pushes the current context even when it is null, so every restore pops exactly what its save
// pushed; only a non-null context also saves its CGContext state.
void NSGraphicsContext::saveGraphicsState() {
    tlsSaved.push_back(tlsCurrent);
    if (tlsCurrent) tlsCurrent->cgContext().saveGState();
}

// An unbalanced restore is ignored. The saved context becomes current again, and its CGContext
// state is restored; an entry nulled by a destroyed CGContext leaves no current context.
void NSGraphicsContext::restoreGraphicsState() {
    if (tlsSaved.empty()) return;
    NSGraphicsContext* saved = tlsSaved.back();
    tlsSaved.pop_back();
    if (saved) saved->cgContext().restoreGState();
    tlsCurrent = saved;
}

// Follows the CGContext's current matrix, not the flag it was created with.
bool NSGraphicsContext::isFlipped() const { return context_.isFlipped(); }

// The operation lives in the CGContext's state_, so saveGState and restoreGState keep and put it
// back with the rest.
NSCompositingOperation NSGraphicsContext::compositingOperation() const { return context_.state_.compositing; }

void NSGraphicsContext::setCompositingOperation(NSCompositingOperation operation) {
    context_.state_.compositing = operation;
}

// Finishes pending drawing on the surface so its pixels can be read directly.
void NSGraphicsContext::flushGraphics() { cairo_surface_flush(context_.surface_); }

// depth_ is the index of this scope's own entry in tlsScopes.
NSGraphicsContextScope::NSGraphicsContextScope(CGContext& context) : depth_(tlsScopes.size()) {
    tlsScopes.push_back(tlsCurrent);
    tlsCurrent = &context.graphicsContext();
}

// Puts back the context that was current at construction and drops every entry from depth_ on,
// including any left by inner scopes. When an outer scope has already cut the list below depth_,
// nothing happens.
NSGraphicsContextScope::~NSGraphicsContextScope() {
    if (depth_ < tlsScopes.size()) {
        tlsCurrent = tlsScopes[depth_];
        tlsScopes.resize(depth_);
    }
}

// ---- CGContext ----

CGContext::CGContext(CGSize size, CGFloat scale, bool flipped)
    : size_(std::max(0.0, sane(size.width)), std::max(0.0, sane(size.height))),
      scale_(std::isfinite(scale) && scale > 0 ? scale : 1) {
    // A 100×50-point context at scale 2 gets a 200×100-pixel ARGB surface; negative or non-finite
    // sizes became 0 and a bad scale 1 above.
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelCount(size_.width, scale_),
                                          pixelCount(size_.height, scale_));
    init(flipped);
}

CGContext::CGContext(cairo_surface_t* surface, CGSize size, CGFloat scale, bool flipped)
    : size_(std::max(0.0, sane(size.width)), std::max(0.0, sane(size.height))),
      scale_(std::isfinite(scale) && scale > 0 ? scale : 1) {
    // A given surface gets a reference of its own, released by the destructor; without one, a 1×1
    // image surface is drawn on.
    surface_ = surface ? cairo_surface_reference(surface) : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    init(flipped);
}

// User space is in points with its origin at the top-left when flipped. Otherwise the origin moves
// to the bottom and y is mirrored: with height 50 and scale 2, user (0, 0) lands on device (0,
// 100) and (0, 50) on (0, 0).
void CGContext::init(bool flipped) {
    cr_ = cairo_create(surface_);
    flippedBase_ = flipped;
    cairo_scale(cr_, scale_, scale_);
    if (!flipped) {
        cairo_translate(cr_, 0, size_.height);
        cairo_scale(cr_, 1, -1);
    }
    // Lines are one point wide until the state says otherwise.
    cairo_set_line_width(cr_, 1);
}

// Only this thread's lists are cleared, so a context current, saved or scoped on another thread
// keeps its entry there.
CGContext::~CGContext() {
    NSGraphicsContext* mine = &nsContext_;
    if (tlsCurrent == mine) tlsCurrent = nullptr;
    for (auto* list : {&tlsSaved, &tlsScopes})
        for (auto& entry : *list)
            if (entry == mine) entry = nullptr;
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

// An image surface reports its real width; for other surfaces the width is worked out from size
// and scale like the constructor's.
int CGContext::pixelsWide() const {
    return cairo_surface_get_type(surface_) == CAIRO_SURFACE_TYPE_IMAGE ? cairo_image_surface_get_width(surface_)
                                                                        : pixelCount(size_.width, scale_);
}

int CGContext::pixelsHigh() const {
    return cairo_surface_get_type(surface_) == CAIRO_SURFACE_TYPE_IMAGE ? cairo_image_surface_get_height(surface_)
                                                                        : pixelCount(size_.height, scale_);
}

// Also changes after translateBy or scaleBy: the unflipped base has yy = −scale and reports false,
// and a following scaleBy(1, −1) makes it true. When yy is zero, as after a quarter turn, the sign
// of xy decides.
bool CGContext::isFlipped() const {
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    // Device space grows downwards; so does user space when +y maps down.
    return m.yy > 0 || (m.yy == 0 && m.xy > 0);
}

// Cairo's save keeps the matrix, clip, line join, miter limit and antialiasing; states_ keeps a
// copy of state_ for the rest.
void CGContext::saveGState() {
    cairo_save(cr_);
    states_.push_back(state_);
}

// Ignoring unbalanced calls also keeps cairo_restore from running without a matching cairo_save,
// which Cairo treats as an error.
void CGContext::restoreGState() {
    if (states_.empty()) return;
    cairo_restore(cr_);
    state_ = std::move(states_.back());
    states_.pop_back();
}

// A non-finite component translates by 0 on that axis.
void CGContext::translateBy(CGFloat x, CGFloat y) { cairo_translate(cr_, sane(x), sane(y)); }

void CGContext::scaleBy(CGFloat x, CGFloat y) {
    // A singular transform would put Cairo into an error state for good.
    if (!std::isfinite(x) || !std::isfinite(y) || x == 0 || y == 0) return;
    cairo_scale(cr_, x, y);
}

// A non-finite angle rotates by 0.
void CGContext::rotate(CGFloat byRadians) { cairo_rotate(cr_, sane(byRadians)); }

// Transforms that are near-singular or have a non-finite translation are skipped whole, for the
// same reason as in scaleBy.
void CGContext::concatenate(const CGAffineTransform& transform) {
    cairo_matrix_t m = toCairo(transform);
    if (!invertible(m) || !std::isfinite(m.x0) || !std::isfinite(m.y0)) return;
    cairo_transform(cr_, &m);
}

// Gives user space to default space: the Cairo matrix (user to device pixels) followed by the
// inverse of base (default space to device pixels). With nothing applied since creation the Cairo
// matrix equals base, so this is the identity; after translateBy(10, 0) it maps (0, 0) to (10, 0).
CGAffineTransform CGContext::ctm() const {
    cairo_matrix_t user;
    cairo_get_matrix(cr_, &user);
    // Base: default space to device pixels.
    CGAffineTransform base = CGAffineTransform::scale(scale_, scale_);
    // The unflipped base mirrors y about the height first (y′ = height − y), then scales, as init
    // does.
    if (!flippedBase_) base = CGAffineTransform{1, 0, 0, -1, 0, size_.height}.concatenating(base);
    return fromCairo(user).concatenating(base.inverted());
}

CGPoint CGContext::convertToDefaultSpace(CGPoint point) const { return ctm().apply(point); }

CGRect CGContext::convertToDefaultSpace(CGRect rect) const { return ctm().apply(rect); }

// Colours are only stored here; each drawing call passes them to setCairoSource when it paints.
void CGContext::setFillColor(const NSColor& color) { state_.fill = color; }
void CGContext::setStrokeColor(const NSColor& color) { state_.stroke = color; }
const NSColor& CGContext::fillColor() const { return state_.fill; }
const NSColor& CGContext::strokeColor() const { return state_.stroke; }

// Negative and non-finite widths are ignored; 0 is accepted.
void CGContext::setLineWidth(CGFloat width) {
    if (std::isfinite(width) && width >= 0) state_.lineWidth = width;
}
CGFloat CGContext::lineWidth() const { return state_.lineWidth; }
void CGContext::setLineCap(CGLineCap cap) { state_.cap = cap; }
CGLineCap CGContext::lineCap() const { return state_.cap; }

// Join goes straight to the Cairo state, unlike the cap, which state_ keeps and strokePath applies
// while stroking.
void CGContext::setLineJoin(CGLineJoin join) {
    cairo_set_line_join(cr_, join == CGLineJoin::round   ? CAIRO_LINE_JOIN_ROUND
                             : join == CGLineJoin::bevel ? CAIRO_LINE_JOIN_BEVEL
                                                         : CAIRO_LINE_JOIN_MITER);
}

// Non-finite and non-positive limits are ignored.
void CGContext::setMiterLimit(CGFloat limit) {
    if (std::isfinite(limit) && limit > 0) cairo_set_miter_limit(cr_, limit);
}

// Any negative or non-finite length drops the whole pattern, so lines become solid; a non-finite
// phase becomes 0.
void CGContext::setLineDash(CGFloat phase, const std::vector<CGFloat>& lengths) {
    state_.dashPhase = sane(phase);
    state_.dash.clear();
    bool positive = false;
    for (CGFloat l : lengths) {
        if (!std::isfinite(l) || l < 0) {
            state_.dash.clear();
            return;
        }
        positive = positive || l > 0;
        state_.dash.push_back(l);
    }
    // All-zero dashes draw nothing in Cairo; treat them as solid.
    if (!positive) state_.dash.clear();
}

const std::vector<CGFloat>& CGContext::lineDashLengths() const { return state_.dash; }
CGFloat CGContext::lineDashPhase() const { return state_.dashPhase; }

// NaN or infinity gives 1, fully opaque, unlike setCairoSource, which turns a NaN alpha into 0.
void CGContext::setAlpha(CGFloat alpha) { state_.alpha = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1; }
CGFloat CGContext::alpha() const { return state_.alpha; }
void CGContext::setBlendMode(CGBlendMode mode) { state_.blend = mode; }
CGBlendMode CGContext::blendMode() const { return state_.blend; }

// Set on the Cairo state, so cairo_save and cairo_restore keep and restore it.
void CGContext::setShouldAntialias(bool antialias) {
    cairo_set_antialias(cr_, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

void CGContext::setInterpolationQuality(CGInterpolationQuality quality) { state_.interpolation = quality; }
CGInterpolationQuality CGContext::interpolationQuality() const { return state_.interpolation; }

// No colour removes the shadow. Non-finite offsets become 0, and the blur is never negative.
void CGContext::setShadow(CGSize offset, CGFloat blur, const std::optional<NSColor>& color) {
    if (!color) {
        state_.shadow.reset();
        return;
    }
    state_.shadow = Shadow{CGSize{sane(offset.width), sane(offset.height)}, std::max(0.0, sane(blur)), *color};
}

const std::optional<CGContext::Shadow>& CGContext::shadow() const { return state_.shadow; }

// ---- paths ----

void CGContext::beginPath() { cairo_new_path(cr_); }

void CGContext::move(CGPoint to) { cairo_move_to(cr_, sane(to.x), sane(to.y)); }

// With no current point the line's end starts a new subpath instead, so a path may begin with
// addLine.
void CGContext::addLine(CGPoint to) {
    if (!cairo_has_current_point(cr_)) return move(to);
    cairo_line_to(cr_, sane(to.x), sane(to.y));
}

// With no current point, the first control point serves as the start.
void CGContext::addCurve(CGPoint to, CGPoint c1, CGPoint c2) {
    if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, sane(c1.x), sane(c1.y));
    cairo_curve_to(cr_, sane(c1.x), sane(c1.y), sane(c2.x), sane(c2.y), sane(to.x), sane(to.y));
}

// Negative or non-finite radii and non-finite angles add nothing; clockwise arcs run with
// decreasing angle.
void CGContext::addArc(CGPoint center, CGFloat radius, CGFloat startAngle, CGFloat endAngle, bool clockwise) {
    if (!std::isfinite(radius) || radius < 0 || !std::isfinite(startAngle) || !std::isfinite(endAngle)) return;
    // Increasing angles run from +x towards +y, in Cairo as on the platform.
    if (clockwise) cairo_arc_negative(cr_, sane(center.x), sane(center.y), radius, startAngle, endAngle);
    else cairo_arc(cr_, sane(center.x), sane(center.y), radius, startAngle, endAngle);
}

// Standardizing makes the size non-negative: origin (10, 10) with size (−4, 6) becomes origin (6,
// 10) with size (4, 6).
void CGContext::addRect(CGRect rect) {
    if (rect.isNull()) return;
    CGRect r = rect.standardized();
    cairo_rectangle(cr_, sane(r.origin.x), sane(r.origin.y), sane(r.size.width), sane(r.size.height));
}

// A rectangle with no width or height adds nothing. The new subpath keeps the ellipse from being
// joined to the previous point, and the unit circle is drawn under a scale to half the width and
// height about the centre; restoring the matrix leaves the path already placed in device space.
void CGContext::addEllipse(CGRect in) {
    if (in.isEmpty()) return;
    CGRect r = in.standardized();
    cairo_new_sub_path(cr_);
    cairo_save(cr_);
    cairo_translate(cr_, r.midX(), r.midY());
    cairo_scale(cr_, r.width() / 2, r.height() / 2);
    cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
    cairo_close_path(cr_);
    cairo_restore(cr_);
}

// A curve element holds its two control points first and its end third, while addCurve takes the
// end first.
void CGContext::addPath(const NSBezierPath& path) {
    for (const auto& e : path.elements()) {
        switch (e.type) {
            case NSBezierPath::ElementType::moveTo: move(e.points[0]); break;
            case NSBezierPath::ElementType::lineTo: addLine(e.points[0]); break;
            case NSBezierPath::ElementType::curveTo: addCurve(e.points[2], e.points[0], e.points[1]); break;
            case NSBezierPath::ElementType::closePath: closePath(); break;
        }
    }
}

// Closing with no current point is ignored.
void CGContext::closePath() {
    if (cairo_has_current_point(cr_)) cairo_close_path(cr_);
}

// The path is copied only to count its elements; a lone move_to already makes it non-empty.
bool CGContext::isPathEmpty() const {
    cairo_path_t* path = cairo_copy_path(cr_);
    bool empty = path->num_data == 0;
    cairo_path_destroy(path);
    return empty;
}

// Null for an empty path; otherwise the extents of the path's points in user space.
CGRect CGContext::boundingBoxOfPath() const {
    if (isPathEmpty()) return CGRect::null;
    double x0, y0, x1, y1;
    cairo_path_extents(cr_, &x0, &y0, &x1, &y1);
    return CGRect(x0, y0, x1 - x0, y1 - y0);
}

// Callers also test recording_ so they build no record, and convert no bounds, while recording is
// off.
void CGContext::record(CGDrawingRecord r) {
    if (recording_) records_.push_back(std::move(r));
}

void CGContext::setRecording(bool on) { recording_ = on; }

namespace {

// Bounds of the current path in the default space.
CGRect pathBoundsInDefaultSpace(const CGContext& ctx) {
    CGRect user = ctx.boundingBoxOfPath();
    // An empty path is recorded with a zero rectangle rather than a null one.
    if (user.isNull()) return CGRect::zero;
    return ctx.convertToDefaultSpace(user);
}

}  // namespace

namespace {

// The device-pixel box around a rectangle of `cr`'s current user space; null
// when it is not finite.
CGRect deviceBoxIn(cairo_t* cr, double x1, double y1, double x2, double y2) {
    // All four corners are transformed because a rotation or shear can move the extreme from any
    // of them: a square turned by 45° has its widest points at two corners rather than the edges.
    double xs[] = {x1, x2, x1, x2}, ys[] = {y1, y1, y2, y2};
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (int i = 0; i < 4; ++i) {
        cairo_user_to_device(cr, &xs[i], &ys[i]);
        minX = std::min(minX, xs[i]);
        maxX = std::max(maxX, xs[i]);
        minY = std::min(minY, ys[i]);
        maxY = std::max(maxY, ys[i]);
    }
    // A non-finite corner, as from a non-finite coordinate, gives null, which paintWithEffects
    // treats as no extent.
    if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) || !std::isfinite(maxY)) {
        return CGRect::null;
    }
    return CGRect(minX, minY, maxX - minX, maxY - minY);
}

}  // namespace

// Uses the context's current matrix.
CGRect CGContext::deviceBox(double x1, double y1, double x2, double y2) const {
    return deviceBoxIn(cr_, x1, y1, x2, y2);
}

// `body` paints on cr_ with the blend operator set; `extent` is its device-pixel box. With no
// shadow and full alpha the body paints straight onto the target; otherwise it paints into a group
// layer that is composited afterwards, with its shadow first.
void CGContext::paintWithEffects(const std::function<void()>& body, const std::optional<CGRect>& extent, Cut cut) {
    cairo_save(cr_);
    const cairo_operator_t blend = blendOperator(state_.blend);
    cairo_set_operator(cr_, blend);
    bool group = state_.shadow.has_value() || state_.alpha < 1;
    if (!group) {
        body();
        cairo_restore(cr_);
        return;
    }
    // The user matrix is kept so the body can draw in its own coordinates after the clip work
    // below is done in device pixels.
    cairo_matrix_t user;
    cairo_get_matrix(cr_, &user);
    // Cairo makes the layer as large as the clip: the whole context unless
    // clipped to what is drawn, which made every translucent or shadowed
    // drawing cost as much as the window's area. Operators that change
    // pixels outside the source's shape must reach the whole clip.
    const bool bounded = blend != CAIRO_OPERATOR_CLEAR && blend != CAIRO_OPERATOR_SOURCE &&
                         blend != CAIRO_OPERATOR_IN && blend != CAIRO_OPERATOR_OUT &&
                         blend != CAIRO_OPERATOR_DEST_IN && blend != CAIRO_OPERATOR_DEST_ATOP;
    // How far in device pixels painting may reach beyond what is drawn: one pixel, plus the
    // shadow's offset and half its blur. An offset of (3, −2) points with blur 4 at scale 2 gives
    // a spread of 4, reachX = 1 + 6 + 4 = 11 and reachY = 1 + 4 + 4 = 9.
    CGFloat reachX = 1, reachY = 1;
    if (state_.shadow) {
        const CGFloat spread = std::max(CGFloat(0), state_.shadow->blur) * scale_ / 2;
        reachX += std::fabs(state_.shadow->offset.width * scale_) + spread;
        reachY += std::fabs(state_.shadow->offset.height * scale_) + spread;
    }
    // The clip rectangles below are then in device pixels.
    cairo_identity_matrix(cr_);
    // A clip takes the current path: the drawings put theirs back.
    cairo_new_path(cr_);
    // The shadow of what lies just outside the clip falls inside it (a part
    // of a window drawn again): the layer reaches that far beyond the clip,
    // which holds again for the layer's painting. Asked for, the layer
    // holds all of the extent, whatever the clip.
    const bool whole = cut == Cut::whole && extent && !extent->isNull() && bounded;
    // The clip as it stood, kept to be put back for compositing; copied only when it is widened or
    // dropped.
    cairo_rectangle_list_t* clip = nullptr;
    if (state_.shadow || whole) {
        clip = cairo_copy_clip_rectangle_list(cr_);
        // When Cairo cannot list the clip as rectangles, it is left as it stands, and the layer
        // reaches no further than it.
        if (clip->status == CAIRO_STATUS_SUCCESS) {
            double x1, y1, x2, y2;
            cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
            cairo_reset_clip(cr_);
            // With a shadow the clip widens by the reach on every side; with Cut::whole it is
            // dropped, and the extent alone bounds the layer.
            if (!whole) {
                cairo_rectangle(cr_, x1 - reachX, y1 - reachY, x2 - x1 + 2 * reachX, y2 - y1 + 2 * reachY);
                cairo_clip(cr_);
            }
        } else {
            cairo_rectangle_list_destroy(clip);
            clip = nullptr;
        }
    }
    // In device space.
    auto clipToExtent = [&] {
        if (!extent || extent->isNull() || !bounded) return;
        cairo_rectangle(cr_, std::floor(extent->minX() - reachX), std::floor(extent->minY() - reachY),
                        std::ceil(extent->width() + 2 * reachX) + 1, std::ceil(extent->height() + 2 * reachY) + 1);
        cairo_clip(cr_);
    };
    clipToExtent();
    // The layer starts transparent; inside it the body composes with OVER, and the blend mode
    // applies once, when the layer is composited.
    cairo_set_matrix(cr_, &user);
    cairo_push_group(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    body();
    // The popped pattern's matrix is set against the user space in force when the group was
    // pushed.
    cairo_pattern_t* pattern = cairo_pop_group(cr_);
    cairo_set_operator(cr_, blendOperator(state_.blend));
    // The original clip rectangles replace the widened clip, so the result lands only where the
    // caller's clip allows.
    if (clip) {
        cairo_reset_clip(cr_);
        cairo_identity_matrix(cr_);
        for (int i = 0; i < clip->num_rectangles; ++i) {
            const cairo_rectangle_t& r = clip->rectangles[i];
            cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
        }
        cairo_clip(cr_);
        cairo_rectangle_list_destroy(clip);
        // The shadow's painting too covers no more than it must.
        clipToExtent();
    }

    // Work in device pixels from here: the group's pattern is expressed
    // against the user space it was made in.
    cairo_matrix_t patternMatrix;
    // deviceToPattern maps a device pixel back to user space and on into the layer; a user matrix
    // that cannot be inverted falls back to the identity.
    cairo_pattern_get_matrix(pattern, &patternMatrix);
    cairo_matrix_t userInverse = user;
    if (cairo_matrix_invert(&userInverse) != CAIRO_STATUS_SUCCESS) cairo_matrix_init_identity(&userInverse);
    cairo_matrix_t deviceToPattern;
    cairo_matrix_multiply(&deviceToPattern, &userInverse, &patternMatrix);
    cairo_identity_matrix(cr_);

    // The shadow uses the layer's coverage as a mask painted in the shadow colour at the offset. A
    // blur is approximated by nine taps: the centre at weight 0.4 and eight around a circle of
    // radius spread at 0.075 each, summing to 1; without blur one tap at weight 1.
    if (state_.shadow) {
        const Shadow& s = *state_.shadow;
        // The offset is given with y up, in points.
        CGFloat dx = s.offset.width * scale_, dy = -s.offset.height * scale_;
        CGFloat spread = s.blur * scale_ / 2;
        struct Tap {
            CGFloat x, y, weight;
        };
        std::vector<Tap> taps{{0, 0, spread > 0 ? 0.4 : 1.0}};
        if (spread > 0)
            for (int k = 0; k < 8; ++k)
                taps.push_back({spread * std::cos(k * M_PI / 4), spread * std::sin(k * M_PI / 4), 0.6 / 8});
        for (const Tap& tap : taps) {
            cairo_matrix_t shift, m;
            // The pattern matrix maps destination to layer, so subtracting the offset moves the
            // mask by it: with dx = 6, destination pixel x = 16 samples layer pixel x = 10, and
            // the shadow lands 6 pixels to the right.
            cairo_matrix_init_translate(&shift, -(dx + tap.x), -(dy + tap.y));
            cairo_matrix_multiply(&m, &shift, &deviceToPattern);
            cairo_pattern_set_matrix(pattern, &m);
            // Each tap's alpha is the context alpha times the tap weight, times the shadow
            // colour's own alpha.
            setCairoSource(cr_, s.color, state_.alpha * tap.weight);
            cairo_mask(cr_, pattern);
        }
    }
    // The layer itself goes over its shadow at the context alpha.
    cairo_pattern_set_matrix(pattern, &deviceToPattern);
    cairo_set_source(cr_, pattern);
    cairo_paint_with_alpha(cr_, state_.alpha);
    cairo_pattern_destroy(pattern);
    // Puts back the operator, matrix and clip from before the call.
    cairo_restore(cr_);
}

// The path is copied because paintWithEffects clears it for clipping, and the body rebuilds it
// from the copy. Extents are measured first, under the chosen fill rule, and that rule stays set
// on the Cairo state afterwards. With preserve, the path is put back after filling.
void CGContext::fillCurrentPath(const NSColor& color, bool evenOdd, bool preserve) {
    cairo_set_fill_rule(cr_, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_path_t* path = cairo_copy_path(cr_);
    double x1, y1, x2, y2;
    cairo_fill_extents(cr_, &x1, &y1, &x2, &y2);
    paintWithEffects(
        [&] {
            cairo_new_path(cr_);
            cairo_append_path(cr_, path);
            setCairoSource(cr_, color, 1);
            cairo_fill(cr_);
        },
        deviceBox(x1, y1, x2, y2));
    cairo_new_path(cr_);
    if (preserve) cairo_append_path(cr_, path);
    cairo_path_destroy(path);
}

// The record is made before filling, which consumes the path.
void CGContext::fillPath(CGPathFillRule rule) {
    if (recording_)
        record({CGDrawingRecord::Kind::fillPath, pathBoundsInDefaultSpace(*this), state_.fill, 0, {}, {}, nullptr});
    fillCurrentPath(state_.fill, rule == CGPathFillRule::evenOdd, false);
}

// Cap, width and dash are applied once under a save, only to measure the stroke's extents, and
// again inside the body. Both times the Cairo state is restored afterwards, so they never outlive
// the call, while join and miter limit come from the Cairo state itself.
void CGContext::strokePath() {
    if (recording_)
        record({CGDrawingRecord::Kind::strokePath, pathBoundsInDefaultSpace(*this), state_.stroke, state_.lineWidth,
                state_.dash, {}, nullptr});
    cairo_path_t* path = cairo_copy_path(cr_);
    auto setLine = [&] {
        cairo_set_line_width(cr_, state_.lineWidth);
        cairo_set_line_cap(cr_, state_.cap == CGLineCap::round    ? CAIRO_LINE_CAP_ROUND
                                : state_.cap == CGLineCap::square ? CAIRO_LINE_CAP_SQUARE
                                                                  : CAIRO_LINE_CAP_BUTT);
        // An empty dash list strokes solid.
        cairo_set_dash(cr_, state_.dash.data(), static_cast<int>(state_.dash.size()), state_.dashPhase);
    };
    cairo_save(cr_);
    setLine();
    double x1, y1, x2, y2;
    cairo_stroke_extents(cr_, &x1, &y1, &x2, &y2);
    cairo_restore(cr_);
    paintWithEffects(
        [&] {
            cairo_new_path(cr_);
            cairo_append_path(cr_, path);
            setLine();
            setCairoSource(cr_, state_.stroke, 1);
            cairo_stroke(cr_);
        },
        deviceBox(x1, y1, x2, y2));
    cairo_new_path(cr_);
    cairo_path_destroy(path);
}

// Intersects the clip with the current path and consumes the path.
void CGContext::clip(CGPathFillRule rule) {
    cairo_set_fill_rule(cr_, rule == CGPathFillRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr_);
}

// Replaces any current path with the rectangle, so a path built before the call is lost.
void CGContext::fill(CGRect rect) {
    if (rect.isNull()) return;
    if (recording_)
        record({CGDrawingRecord::Kind::fillRect, convertToDefaultSpace(rect.standardized()), state_.fill, 0, {}, {},
                nullptr});
    cairo_new_path(cr_);
    addRect(rect);
    fillCurrentPath(state_.fill, false, false);
}

// Recording is off while strokePath runs, so one strokeRect record stands for the call, not a
// strokePath record as well.
void CGContext::stroke(CGRect rect) {
    if (rect.isNull()) return;
    bool was = recording_;
    if (recording_)
        record({CGDrawingRecord::Kind::strokeRect, convertToDefaultSpace(rect.standardized()), state_.stroke,
                state_.lineWidth, state_.dash, {}, nullptr});
    recording_ = false;
    cairo_new_path(cr_);
    addRect(rect);
    strokePath();
    recording_ = was;
}

// The width applies only to this stroke; a negative or non-finite width leaves the current one in
// force.
void CGContext::stroke(CGRect rect, CGFloat width) {
    saveGState();
    setLineWidth(width);
    stroke(rect);
    restoreGState();
}

// Erases to transparent whatever the blend mode, alpha or shadow, as it does not pass through
// paintWithEffects; the clip still limits it.
void CGContext::clear(CGRect rect) {
    if (rect.isNull()) return;
    if (recording_)
        record({CGDrawingRecord::Kind::clearRect, convertToDefaultSpace(rect.standardized()), NSColor::clear(), 0, {},
                {}, nullptr});
    cairo_save(cr_);
    cairo_new_path(cr_);
    addRect(rect);
    cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

// Fills through fillPath, so a recording context records the ellipse as a fillPath with its
// bounds.
void CGContext::fillEllipse(CGRect in) {
    cairo_new_path(cr_);
    addEllipse(in);
    fillPath();
}

void CGContext::strokeEllipse(CGRect in) {
    cairo_new_path(cr_);
    addEllipse(in);
    strokePath();
}

void CGContext::strokeLineSegments(const std::vector<CGPoint>& between) {
    cairo_new_path(cr_);
    // Points pair up as segments; an odd last point is ignored, so five points draw the segments
    // 0–1 and 2–3.
    for (std::size_t i = 0; i + 1 < between.size(); i += 2) {
        move(between[i]);
        addLine(between[i + 1]);
    }
    strokePath();
}

void CGContext::clip(CGRect to) {
    cairo_new_path(cr_);
    // A null rectangle clips to nothing, so nothing is drawn until the state is restored.
    if (to.isNull()) {
        cairo_rectangle(cr_, 0, 0, 0, 0);
    } else {
        addRect(to);
    }
    cairo_clip(cr_);
}

// Extents of the clip in the current user space.
CGRect CGContext::clipBoundingBox() const {
    double x0, y0, x1, y1;
    cairo_clip_extents(cr_, &x0, &y0, &x1, &y1);
    return CGRect(x0, y0, x1 - x0, y1 - y0);
}

// ---- images and text ----

void CGContext::draw(const NSImage& image, CGRect in) {
    // Draws with the context's compositing operation at full opacity.
    image.draw(*this, in, CGRect::zero, state_.compositing, 1, std::nullopt);
}

// One line, clipped rather than wrapped. Unflipped, the origin is raised by the layout's height,
// so `at` marks the bottom of the used rectangle: at y 20 with a used maxY of 14 the text's top
// lies at y 34.
void CGContext::drawText(std::string_view text, const NSFont& font, const NSColor& color, CGPoint at) {
    NSAttributedString string(text, NSAttributes{{NSAttributedStringKey::font, font},
                                                 {NSAttributedStringKey::foregroundColor, color}});
    TextLayout::Options options;
    options.lineBreakMode = NSLineBreakMode::byClipping;
    TextLayout layout(string, options);
    CGPoint origin = at;
    if (!isFlipped()) origin.y += layout.usedRect().maxY();
    draw(layout, origin);
}

void CGContext::drawAttributedString(const NSAttributedString& string, CGRect in) {
    if (in.isNull()) return;
    // The text wraps to the rectangle's width and starts at its visual top-left corner: minY when
    // flipped, maxY when y grows upwards.
    CGRect r = in.standardized();
    TextLayout::Options options;
    options.width = r.width();
    TextLayout layout(string, options);
    CGPoint origin{r.minX(), isFlipped() ? r.minY() : r.maxY()};
    // Lines past the rectangle's bottom are left out.
    drawLayout(layout, origin, r.height());
}

void CGContext::draw(const TextLayout& layout, CGPoint origin) {
    // No height limit: every line is drawn.
    drawLayout(layout, origin, std::numeric_limits<CGFloat>::infinity());
}

namespace {

// Fonts for drawing, one set per thread (Pango font maps are not thread
// safe), released when the thread ends so nothing outlives the program.
struct RenderFonts {
    // Font map and context are made in this order by the member initialisers and unreferenced in
    // the reverse order.
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);

    RenderFonts() { configurePangoContext(context); }
    ~RenderFonts() {
        g_object_unref(context);
        g_object_unref(map);
    }
    RenderFonts(const RenderFonts&) = delete;
    RenderFonts& operator=(const RenderFonts&) = delete;
};

// Whole device pixels.
struct PixelBox {
    // Device-space box whose edges lie on whole pixels.
    double x = 0, y = 0, width = 0, height = 0;
};

// The device pixels holding `user` (user space), when the clip cuts it so
// far that Cairo would leave some of its glyphs out; none otherwise.
//
// Cairo drops the glyphs lying more than ten font sizes outside the clip,
// then composites a run through one coverage mask when its glyphs overlap
// and glyph by glyph when they do not. Where two letters share a pixel the
// two ways differ by a few levels, so a run cut short by a clip (a part of a
// window drawn again) could come out otherwise than drawn whole.
std::optional<PixelBox> farCut(cairo_t* cr, CGRect user, CGFloat fontSize) {
    const CGRect device = deviceBoxIn(cr, user.minX(), user.minY(), user.maxX(), user.maxY());
    if (device.isNull()) return std::nullopt;
    const double x1 = device.minX(), y1 = device.minY(), x2 = device.maxX(), y2 = device.maxY();
    cairo_matrix_t matrix;
    cairo_get_matrix(cr, &matrix);
    // A tenth of Cairo's reach: what stays within it is never dropped.
    const double margin = std::fabs(fontSize) * std::max(std::hypot(matrix.xx, matrix.yx), std::hypot(matrix.xy, matrix.yy));
    double cx1, cy1, cx2, cy2;
    // Clip extents are measured in device space, then the user matrix is put back.
    cairo_identity_matrix(cr);
    cairo_clip_extents(cr, &cx1, &cy1, &cx2, &cy2);
    cairo_set_matrix(cr, &matrix);
    // Wholly outside, nothing of it shows either way.
    if (x2 <= cx1 || x1 >= cx2 || y2 <= cy1 || y1 >= cy2) return std::nullopt;
    // A box within the clip widened by the margin keeps all its glyphs, so it is drawn the
    // ordinary way.
    if (x1 >= cx1 - margin && y1 >= cy1 - margin && x2 <= cx2 + margin && y2 <= cy2 + margin) return std::nullopt;
    // Rounded outwards to whole pixels.
    const double left = std::floor(x1), top = std::floor(y1);
    return PixelBox{left, top, std::ceil(x2) - left, std::ceil(y2) - top};
}

// Shows the layout at the current point as if no clip cut it: onto a copy
// of what lies under `box`, clipped to that box alone, so that every glyph
// takes part; the result is copied back under the clip.
void showUncut(cairo_t* cr, PangoLayout* layout, const PixelBox& box) {
    // Copies the pixels under the box into a layer clipped to the box alone, so the glyphs blend
    // with the real backdrop. The layout is drawn there with the caller's source, operator, matrix
    // and current point, and the box is copied back with SOURCE under the caller's clip, which
    // also limits what changes.
    cairo_surface_t* under = cairo_get_group_target(cr);
    cairo_matrix_t user;
    cairo_get_matrix(cr, &user);
    double x = 0, y = 0;
    cairo_get_current_point(cr, &x, &y);
    cairo_pattern_t* source = cairo_pattern_reference(cairo_get_source(cr));
    const cairo_operator_t op = cairo_get_operator(cr);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_reset_clip(cr);
    cairo_rectangle(cr, box.x, box.y, box.width, box.height);
    cairo_clip(cr);
    cairo_push_group(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, under, 0, 0);
    cairo_paint(cr);
    cairo_set_matrix(cr, &user);
    cairo_set_operator(cr, op);
    cairo_set_source(cr, source);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    cairo_identity_matrix(cr);
    cairo_pattern_t* drawn = cairo_pop_group(cr);
    // The clip as it was.
    cairo_restore(cr);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source(cr, drawn);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, box.x, box.y, box.width, box.height);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_pattern_destroy(drawn);
    cairo_pattern_destroy(source);
}

// Updates the thread's Pango context to cr's transform before laying out. When Pango's width
// differs from the run's width by more than 0.01, the glyphs are scaled horizontally to match: 50
// measured against a run of 48 gives a scale of 0.96.
void showRunText(cairo_t* cr, const TextLayoutRun& run, CGFloat baselineY) {
    thread_local RenderFonts fonts;
    pango_cairo_update_context(cr, fonts.context);
    PangoLayout* layout = pango_layout_new(fonts.context);
    setUpSingleLineLayout(layout, run.text, run.font);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    CGFloat drawn = logical.width / double(PANGO_SCALE);
    CGFloat baseline = pango_layout_get_baseline(layout) / double(PANGO_SCALE);
    cairo_save(cr);
    cairo_translate(cr, run.x, baselineY - run.baselineOffset);
    // Glyphs take the width the layout gave them, whatever measured it.
    if (drawn > 0 && run.width > 0 && std::fabs(drawn - run.width) > 0.01) cairo_scale(cr, run.width / drawn, 1);
    // Pango draws a layout from its top-left corner, so starting a baseline's height above 0 puts
    // the baseline at baselineY − baselineOffset.
    cairo_move_to(cr, 0, -baseline);
    // With a font size around the line for glyphs reaching out of it.
    const CGFloat reach = std::fabs(run.font.pointSize());
    // The logical box, in the same coordinates, with its y made relative to the baseline.
    const CGRect line(logical.x / double(PANGO_SCALE), logical.y / double(PANGO_SCALE) - baseline,
                      logical.width / double(PANGO_SCALE), logical.height / double(PANGO_SCALE));
    if (auto box = farCut(cr, line.insetBy(-reach, -reach), run.font.pointSize())) {
        showUncut(cr, layout, *box);
    } else {
        pango_cairo_show_layout(cr, layout);
    }
    cairo_restore(cr);
    // The thread's font context outlives the layout, which is released after every run.
    g_object_unref(layout);
}

}  // namespace

// One text record stands for the whole layout, with its used rectangle and the first run's colour
// (black when the first line has no runs). Recording is off while it is drawn, so that record is
// the only one.
void CGContext::drawLayout(const TextLayout& layout, CGPoint origin, CGFloat maxHeight) {
    if (layout.lines().empty()) return;
    if (recording_) {
        CGRect box = layout.usedRect();
        // The origin is the text's top in both cases; with y growing upwards the box therefore
        // extends below it.
        CGRect userBox(origin.x + box.minX(), isFlipped() ? origin.y : origin.y - box.height(), box.width(),
                       box.height());
        NSColor first = layout.lines().front().runs.empty() ? NSColor::black()
                                                            : layout.lines().front().runs.front().color;
        record({CGDrawingRecord::Kind::text, convertToDefaultSpace(userBox), first, 0, {}, layout.string().string(),
                nullptr});
    }
    bool wasRecording = recording_;
    recording_ = false;
    cairo_save(cr_);
    cairo_translate(cr_, sane(origin.x), sane(origin.y));
    // From here y grows downwards from the text's visual top.
    if (!isFlipped()) cairo_scale(cr_, 1, -1);
    // Where the runs are set, with a font size around them for glyphs
    // reaching out of their boxes (italics, marks, shifted baselines).
    double x1 = INFINITY, y1 = INFINITY, x2 = -INFINITY, y2 = -INFINITY;
    // The extent spans every line, including lines the height limit leaves out.
    for (const TextLayoutLine& line : layout.lines()) {
        for (const TextLayoutRun& run : line.runs) {
            const double reach = std::fabs(run.font.pointSize()) + std::fabs(run.baselineOffset);
            x1 = std::min(x1, run.x - reach);
            x2 = std::max(x2, run.x + run.width + reach);
            y1 = std::min(y1, line.y - reach);
            y2 = std::max(y2, line.y + line.height + reach);
        }
    }
    paintWithEffects([&] {
        bool firstLine = true;
        for (const TextLayoutLine& line : layout.lines()) {
            // The first line is always drawn. Each later line is drawn only while its bottom stays
            // within maxHeight: with a limit of 30 and 14-point lines at y 0, 14 and 28, the third
            // ends at 42 and stops the drawing.
            if (!firstLine && line.y + line.height > maxHeight + 1e-6) break;
            firstLine = false;
            CGFloat baselineY = line.y + line.baseline;
            for (const TextLayoutRun& run : line.runs) {
                // The background covers the run's width and the whole line height, behind its
                // glyphs.
                if (run.backgroundColor) {
                    cairo_rectangle(cr_, run.x, line.y, run.width, line.height);
                    setCairoSource(cr_, *run.backgroundColor, 1);
                    cairo_fill(cr_);
                }
                // An attachment draws its image, if any, in a box from ascent above to descent
                // below the baseline, and no text.
                if (run.attachment) {
                    if (run.attachment->image) {
                        CGFloat h = run.ascent + run.descent;
                        CGRect box(run.x, baselineY - run.ascent, run.width, h);
                        run.attachment->image->renderInto(*this, box, CGRect::zero,
                                                          NSCompositingOperation::sourceOver, 1, std::nullopt);
                    }
                    continue;
                }
                setCairoSource(cr_, run.color, 1);
                showRunText(cr_, run, baselineY);
                CGFloat size = run.font.pointSize();
                // Bars are a fourteenth of the font size, at least one device pixel: 12 points at
                // scale 1 gives 1, and 28 points gives 2.
                CGFloat thickness = std::max(1.0 / scale_, size / 14);
                if (run.underlineStyle != 0) {
                    setCairoSource(cr_, run.underlineColor.value_or(run.color), 1);
                    // The underline sits a tenth of the font size below the baseline, at least a
                    // point; a double underline adds a second bar two thicknesses lower.
                    CGFloat y = baselineY - run.baselineOffset + std::max(1.0, size * 0.1);
                    cairo_rectangle(cr_, run.x, y, run.width, thickness);
                    if (run.underlineStyle == static_cast<int>(NSUnderlineStyle::double_))
                        cairo_rectangle(cr_, run.x, y + 2 * thickness, run.width, thickness);
                    cairo_fill(cr_);
                }
                if (run.strikethroughStyle != 0) {
                    setCairoSource(cr_, run.color, 1);
                    // The strikethrough is drawn three tenths of the font size above the shifted
                    // baseline.
                    CGFloat y = baselineY - run.baselineOffset - run.font.pointSize() * 0.3;
                    cairo_rectangle(cr_, run.x, y, run.width, thickness);
                    cairo_fill(cr_);
                }
            }
        }
    }, x1 <= x2 ? std::optional<CGRect>(deviceBox(x1, y1, x2, y2)) : std::nullopt, Cut::whole);
    cairo_restore(cr_);
    recording_ = wasRecording;
}

// ---- pixels ----

std::optional<NSColor> CGContext::colorAt(CGPoint point) const {
    // Non-image surfaces have no readable pixels.
    if (cairo_surface_get_type(surface_) != CAIRO_SURFACE_TYPE_IMAGE) return std::nullopt;
    // Unflipped, with height 50 and scale 2, y 49.75 gives ceil(0.5) − 1 = 0, the top row, and y 0
    // gives 99, the bottom row.
    if (flippedBase_) return pixelColor(surface_, point.x * scale_, point.y * scale_);
    // y up: the pixel row whose span [y0, y0 + 1) holds the point.
    return pixelColor(surface_, point.x * scale_, std::ceil((size_.height - point.y) * scale_) - 1);
}

bool CGContext::writePNG(const std::string& path) const {
    // Pending drawing is flushed so the file holds it; any Cairo write failure returns false.
    cairo_surface_flush(surface_);
    return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::shared_ptr<NSImage> CGContext::makeImage() const { return NSImage::fromContext(*this); }
