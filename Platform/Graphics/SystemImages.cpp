/*
 * Turns dotted symbol names such as "xmark.circle.fill" into drawn placeholder images. parse
 * splits a name into a SymbolSpec (a glyph closure from glyph, an optional container, a fill flag
 * and a plus badge), rejecting any name whose parts are not all used. symbolImage wraps a spec in
 * an NSImage whose handler scales the 16-unit box to the image size and calls drawSymbol.
 * drawSymbol paints container, glyph and badge in that order, erasing with the clear blend mode
 * where shapes are cut out. makeSystemSymbol and makeStandardImage are the entry points, and
 * systemSymbolNames returns a fixed list.
 */
#include "SystemImages.h"

#include "CGContext.h"
#include "NSBezierPath.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>

// Symbols are drawn in a 16 x 16 box, y down: a glyph (check mark, cross,
// ...) alone or inside a container (circle, square, octagon, triangle),
// outlined or filled with the glyph cut out, optionally with a plus badge.
// They are recognisable placeholders, not copies of any artwork.

namespace {

// Every coordinate below lies in this box; symbolImage scales it to the image size.
constexpr CGFloat box = 16;
constexpr CGFloat strokeWidth = 1.6;

using Draw = std::function<void(CGContext&)>;

// The path is taken by value, so setting width, caps and joins leaves the caller's path unchanged.
void strokePath(CGContext& ctx, NSBezierPath path, CGFloat width = strokeWidth) {
    path.setLineWidth(width);
    path.setLineCapStyle(NSLineCapStyle::round);
    path.setLineJoinStyle(NSLineJoinStyle::round);
    path.stroke(ctx);
}

// The first point starts the path and each later one adds a line; closed joins the last point back
// to the first.
NSBezierPath polyline(std::initializer_list<CGPoint> points, bool closed = false) {
    NSBezierPath p;
    bool first = true;
    for (CGPoint pt : points) {
        if (first) p.move(pt);
        else p.line(pt);
        first = false;
    }
    if (closed) p.close();
    return p;
}

// Puts `sides` vertices on a circle of radius r, 360 / sides degrees apart, starting at
// rotationDegrees. For the octagon container (r 7.4, 22.5 degrees) the first vertex is about
// (14.84, 10.83), which gives flat edges facing up, down, left and right.
NSBezierPath regularPolygon(CGPoint c, CGFloat r, int sides, CGFloat rotationDegrees) {
    NSBezierPath p;
    for (int i = 0; i < sides; ++i) {
        CGFloat a = (rotationDegrees + 360.0 * i / sides) * M_PI / 180;
        CGPoint pt{c.x + r * std::cos(a), c.y + r * std::sin(a)};
        if (i == 0) p.move(pt);
        else p.line(pt);
    }
    p.close();
    return p;
}

// Glyphs, drawn with the context's fill and stroke colours.
std::optional<Draw> glyph(const std::string& name, const std::string& detail) {
    // Each known name returns a closure that draws with the context's current colours; an unknown
    // name, or a detail its branch does not accept, gives nullopt.
    if (name == "checkmark") return Draw([](CGContext& c) { strokePath(c, polyline({{3, 8.5}, {6.5, 12}, {13, 4.5}})); });
    if (name == "xmark")
        return Draw([](CGContext& c) {
            strokePath(c, polyline({{4, 4}, {12, 12}}));
            strokePath(c, polyline({{12, 4}, {4, 12}}));
        });
    if (name == "plus")
        return Draw([](CGContext& c) {
            strokePath(c, polyline({{8, 3}, {8, 13}}));
            strokePath(c, polyline({{3, 8}, {13, 8}}));
        });
    if (name == "minus") return Draw([](CGContext& c) { strokePath(c, polyline({{3, 8}, {13, 8}})); });
    if (name == "questionmark")
        return Draw([](CGContext& c) {
            NSBezierPath p;
            // A 270-degree arc of radius 3 around (8, 6) forms the hook, then a line runs to (8,
            // 10.5), above the dot at y 12.
            p.appendArc({8, 6}, 3, 180, 450);
            p.line({8, 10.5});
            strokePath(c, p);
            NSBezierPath::ovalIn({7, 12, 2, 2}).fill(c);
        });
    if (name == "info")
        return Draw([](CGContext& c) {
            NSBezierPath::ovalIn({7, 2.5, 2, 2}).fill(c);
            NSBezierPath::rect({7, 6, 2, 7.5}).fill(c);
        });
    if (name == "exclamationmark")
        return Draw([](CGContext& c) {
            NSBezierPath::roundedRect({7, 2.5, 2, 8}, 1, 1).fill(c);
            NSBezierPath::ovalIn({7, 11.5, 2, 2}).fill(c);
        });
    if (name == "play") return Draw([](CGContext& c) { polyline({{5, 3}, {13, 8}, {5, 13}}, true).fill(c); });
    if (name == "pause")
        return Draw([](CGContext& c) {
            NSBezierPath::rect({4, 3, 3, 10}).fill(c);
            NSBezierPath::rect({9, 3, 3, 10}).fill(c);
        });
    if (name == "stop") return Draw([](CGContext& c) { NSBezierPath::rect({4, 4, 8, 8}).fill(c); });
    if (name == "bolt")
        return Draw([](CGContext& c) {
            polyline({{9.5, 1}, {3, 9}, {7.5, 9}, {6, 15}, {13, 6.5}, {8.5, 6.5}}, true).fill(c);
        });
    if (name == "gearshape")
        return Draw([](CGContext& c) {
            NSBezierPath gear;
            for (int i = 0; i < 16; ++i) {
                // Sixteen vertices 22.5 degrees apart alternate between radius 7 and 5.2 to form
                // eight teeth; the appended oval under the even-odd rule cuts a hole of radius 2.5
                // in the centre.
                CGFloat r = (i % 2 == 0) ? 7 : 5.2;
                CGFloat a = i * M_PI / 8;
                CGPoint pt{8 + r * std::cos(a), 8 + r * std::sin(a)};
                if (i == 0) gear.move(pt);
                else gear.line(pt);
            }
            gear.close();
            gear.appendOval({5.5, 5.5, 5, 5});
            gear.setWindingRule(NSWindingRule::evenOdd);
            gear.fill(c);
        });
    if (name == "chevron") {
        static const std::map<std::string, std::vector<CGPoint>> shapes{
            {"backward", {{10, 3}, {5, 8}, {10, 13}}}, {"left", {{10, 3}, {5, 8}, {10, 13}}},
            {"forward", {{6, 3}, {11, 8}, {6, 13}}},   {"right", {{6, 3}, {11, 8}, {6, 13}}},
            {"up", {{3, 10}, {8, 5}, {13, 10}}},       {"down", {{3, 6}, {8, 11}, {13, 6}}},
        };
        auto it = shapes.find(detail);
        if (it == shapes.end()) return std::nullopt;
        // The closure owns its own copy of the three points.
        std::vector<CGPoint> pts = it->second;
        return Draw([pts](CGContext& c) { strokePath(c, polyline({pts[0], pts[1], pts[2]})); });
    }
    if (name == "arrow") {
        if (detail != "clockwise" && detail != "counterclockwise") return std::nullopt;
        bool cw = detail == "clockwise";
        return Draw([cw](CGContext& c) {
            NSBezierPath p;
            // Both directions sweep 300 degrees and leave a gap from 240 to 300 degrees, the top
            // in y-down coordinates. The clockwise arc starts at (8 + 5 cos 300, 8 + 5 sin 300) =
            // (10.5, 3.67), where the head's tip sits; d mirrors the head for counterclockwise.
            p.appendArc({8, 8}, 5, cw ? 300 : 240, cw ? 600 : -60, !cw);
            strokePath(c, p);
            CGPoint tip = cw ? CGPoint{10.5, 3.7} : CGPoint{5.5, 3.7};
            CGFloat d = cw ? 1 : -1;
            polyline({{tip.x - d * 3, tip.y - 2}, {tip.x + d * 1, tip.y}, {tip.x - d * 2.5, tip.y + 3}}, true).fill(c);
        });
    }
    if (name == "lock") {
        // Only an empty detail or "open" is accepted. Open moves the shackle right to centre x
        // 10.5 and starts its left leg at y 4.5, so it stops short of the body's top at y 7.
        bool open = detail == "open";
        if (!detail.empty() && !open) return std::nullopt;
        return Draw([open](CGContext& c) {
            NSBezierPath::roundedRect({3, 7, 10, 8}, 1.5, 1.5).fill(c);
            NSBezierPath shackle;
            CGFloat cx = open ? 10.5 : 8;
            shackle.move({cx - 3.5, open ? 4.5 : 7});
            shackle.appendArc({cx, 4.5}, 3.5, 180, 360);
            shackle.line({cx + 3.5, 7});
            strokePath(c, shackle);
        });
    }
    if (name == "doc") {
        // Any detail other than "fill" draws the outlined page.
        bool filled = detail == "fill";
        return Draw([filled](CGContext& c) {
            NSBezierPath page = polyline({{3.5, 1.5}, {9.5, 1.5}, {12.5, 4.5}, {12.5, 14.5}, {3.5, 14.5}}, true);
            if (filled) page.fill(c);
            else strokePath(c, page, 1.2);
        });
    }
    if (name == "trash")
        return Draw([](CGContext& c) {
            strokePath(c, polyline({{2.5, 4}, {13.5, 4}}));
            strokePath(c, polyline({{6, 4}, {6.5, 2}, {9.5, 2}, {10, 4}}), 1.2);
            strokePath(c, polyline({{4, 5}, {5, 14.5}, {11, 14.5}, {12, 5}}), 1.2);
        });
    if (name == "star")
        return Draw([](CGContext& c) {
            NSBezierPath star;
            for (int i = 0; i < 10; ++i) {
                // Ten vertices 36 degrees apart alternate between radius 7 and 3, starting at -90
                // degrees, so the first point is the top tip at (8, 1.5).
                CGFloat r = (i % 2 == 0) ? 7 : 3;
                CGFloat a = (-90 + i * 36) * M_PI / 180;
                CGPoint pt{8 + r * std::cos(a), 8.5 + r * std::sin(a)};
                if (i == 0) star.move(pt);
                else star.line(pt);
            }
            star.close();
            star.fill(c);
        });
    if (name == "magnifyingglass")
        return Draw([](CGContext& c) {
            strokePath(c, NSBezierPath::ovalIn({2, 2, 8.5, 8.5}));
            strokePath(c, polyline({{9.5, 9.5}, {14, 14}}), 2);
        });
    if (name == "ellipsis")
        return Draw([](CGContext& c) {
            for (CGFloat x : {2.5, 7.0, 11.5}) NSBezierPath::ovalIn({x, 7, 2, 2}).fill(c);
        });
    if (name == "clock")
        return Draw([](CGContext& c) {
            strokePath(c, NSBezierPath::ovalIn({1.5, 1.5, 13, 13}), 1.2);
            strokePath(c, polyline({{8, 4}, {8, 8}, {11, 10}}));
        });
    if (name == "person")
        return Draw([](CGContext& c) {
            NSBezierPath::ovalIn({5, 1.5, 6, 6}).fill(c);
            NSBezierPath body;
            body.move({2, 15});
            body.curve({14, 15}, {2, 8}, {14, 8});
            body.close();
            body.fill(c);
        });
    if (name == "folder")
        return Draw([](CGContext& c) {
            strokePath(c, polyline({{1.5, 3}, {6, 3}, {7.5, 4.5}, {14.5, 4.5}, {14.5, 13.5}, {1.5, 13.5}}, true), 1.2);
        });
    if (name == "gear") return glyph("gearshape", "");
    return std::nullopt;
}

// The glyph names that take a second name part.
bool takesDetail(const std::string& name) { return name == "chevron" || name == "arrow"; }

// An unset glyph means a container alone, as in "circle.fill".
struct SymbolSpec {
    std::optional<Draw> glyph;
    std::string container;  // "", circle, square, octagon, triangle
    bool fill = false;
    bool badgePlus = false;
};

// Splits on dots and rejects any empty part, so leading, trailing or doubled dots fail. The
// accepted order is a container, or a glyph with its detail and an optional container; then fill;
// then badge.plus. "xmark.circle.fill" reads as glyph xmark, container circle and fill, ending
// with i at 3, the part count.
std::optional<SymbolSpec> parse(std::string_view full) {
    std::vector<std::string> parts;
    std::string current;
    for (char ch : full) {
        if (ch == '.') {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(ch);
        }
    }
    parts.push_back(current);
    for (const auto& p : parts)
        if (p.empty()) return std::nullopt;

    SymbolSpec spec;
    std::size_t i = 0;
    static const std::vector<std::string> containers{"circle", "square", "octagon", "triangle"};
    auto isContainer = [&](const std::string& s) {
        return std::find(containers.begin(), containers.end(), s) != containers.end();
    };
    if (isContainer(parts[0])) {
        spec.container = parts[0];
        i = 1;
    } else {
        std::string name = parts[0];
        std::string detail;
        i = 1;
        // lock reads a detail only when the next part is "open", so "lock.fill" leaves fill for
        // the step below; chevron and arrow always need one, so "chevron" alone fails.
        if (takesDetail(name) || (name == "lock" && parts.size() > 1 && parts[1] == "open")) {
            if (parts.size() < 2) return std::nullopt;
            detail = parts[1];
            i = 2;
        }
        spec.glyph = glyph(name, detail);
        if (!spec.glyph) return std::nullopt;
        if (i < parts.size() && isContainer(parts[i])) spec.container = parts[i++];
    }
    if (i < parts.size() && parts[i] == "fill") {
        // Without a container, fill changes nothing drawn except for doc, so "lock.fill" draws
        // like "lock".
        spec.fill = true;
        // Without a container the glyph itself is the filled shape.
        if (spec.container.empty() && parts[0] == "doc") spec.glyph = glyph("doc", "fill");
        ++i;
    }
    // badge counts only when plus follows it.
    if (i + 1 < parts.size() && parts[i] == "badge" && parts[i + 1] == "plus") {
        spec.badgePlus = true;
        i += 2;
    }
    // Any part left over, as in "checkmark.bogus", rejects the whole name.
    if (i != parts.size()) return std::nullopt;
    return spec;
}

// Any name other than the first three gets the triangle; parse only lets the four container names
// through.
NSBezierPath containerPath(const std::string& container) {
    if (container == "circle") return NSBezierPath::ovalIn({1, 1, 14, 14});
    if (container == "square") return NSBezierPath::roundedRect({1.5, 1.5, 13, 13}, 3, 3);
    if (container == "octagon") return regularPolygon({8, 8}, 7.4, 8, 22.5);
    return polyline({{8, 1.5}, {15, 14.5}, {1, 14.5}}, true);
}

// Sets both fill and stroke colour first, since glyphs use either. A filled container is painted
// solid, an unfilled one outlined at width 1.2.
void drawSymbol(CGContext& ctx, const SymbolSpec& spec, const NSColor& color) {
    ctx.setFillColor(color);
    ctx.setStrokeColor(color);
    if (!spec.container.empty()) {
        NSBezierPath outline = containerPath(spec.container);
        if (spec.fill) {
            outline.fill(ctx);
        } else {
            outline.setLineWidth(1.2);
            outline.stroke(ctx);
        }
    }
    if (spec.glyph) {
        ctx.saveGState();
        if (!spec.container.empty()) {
            // Glyphs sit smaller inside a container; a triangle's centre is low.
            CGFloat cy = spec.container == "triangle" ? 9.5 : 8;
            // Scales about the box centre: (8, 8) lands on (8, cy) and the 16-unit glyph shrinks
            // to 8.8 units; for a triangle, (8, 8) goes to (8, 9.5).
            ctx.translateBy(8, cy);
            ctx.scaleBy(0.55, 0.55);
            ctx.translateBy(-8, -8);
        }
        // In a filled container the glyph is cut out of the fill.
        if (spec.fill && !spec.container.empty()) ctx.setBlendMode(CGBlendMode::clear);
        (*spec.glyph)(ctx);
        // Restoring drops the transform and the clear mode before the badge is drawn.
        ctx.restoreGState();
    }
    if (spec.badgePlus) {
        ctx.saveGState();
        // Erases a disc of diameter 9 at the lower right, reaching past the box, then fills a disc
        // of diameter 7 inside it, leaving a one-unit clear ring between badge and symbol; the
        // plus is then erased out of the badge.
        ctx.setBlendMode(CGBlendMode::clear);
        NSBezierPath::ovalIn({7.5, 7.5, 9, 9}).fill(ctx);
        ctx.restoreGState();
        NSBezierPath::ovalIn({8.5, 8.5, 7, 7}).fill(ctx);
        ctx.saveGState();
        ctx.setBlendMode(CGBlendMode::clear);
        strokePath(ctx, polyline({{12, 10}, {12, 14}}), 1.2);
        strokePath(ctx, polyline({{10, 12}, {14, 12}}), 1.2);
        ctx.restoreGState();
    }
}

// The handler ignores the rectangle it is given and draws into the current graphics context,
// returning false when there is none. It scales the box by size / box, so a 32 x 32 image draws at
// twice the box; flipped true matches the y-down coordinates. spec, size and color are captured by
// value.
std::shared_ptr<NSImage> symbolImage(const SymbolSpec& spec, CGSize size, const NSColor& color, bool isTemplate) {
    auto image = NSImage::make(size, true, [spec, size, color](CGRect) {
        auto* current = NSGraphicsContext::current();
        if (!current) return false;
        CGContext& ctx = current->cgContext();
        ctx.scaleBy(size.width / box, size.height / box);
        drawSymbol(ctx, spec, color);
        return true;
    });
    image->setTemplate(isTemplate);
    return image;
}

}  // namespace

// A name parse accepts gives a 16 x 16 black template image; anything else gives null.
std::shared_ptr<NSImage> makeSystemSymbol(std::string_view name) {
    auto spec = parse(name);
    if (!spec) return nullptr;
    return symbolImage(*spec, CGSize(box, box), NSColor::black(), true);
}

std::shared_ptr<NSImage> makeStandardImage(std::string_view name) {
    // std::less<> lets find take the string_view without building a std::string.
    static const std::map<std::string, std::string, std::less<>> templates{
        {NSImageNameMenuOnStateTemplate, "checkmark"},
        {NSImageNameMenuMixedStateTemplate, "minus"},
        {NSImageNameStopProgressTemplate, "xmark"},
        {NSImageNameStopProgressFreestandingTemplate, "xmark.circle.fill"},
        {NSImageNameLockLockedTemplate, "lock"},
        {NSImageNameLockUnlockedTemplate, "lock.open"},
        {NSImageNameGoBackTemplate, "chevron.backward"},
        {NSImageNameGoForwardTemplate, "chevron.forward"},
        {NSImageNameAddTemplate, "plus"},
        {NSImageNameRemoveTemplate, "minus"},
        {NSImageNameActionTemplate, "gearshape"},
        {NSImageNameRefreshTemplate, "arrow.clockwise"},
    };
    // Template names go through makeSystemSymbol, so they are 16 x 16 black templates.
    if (auto it = templates.find(name); it != templates.end()) return makeSystemSymbol(it->second);
    // Info, caution and the application icon are coloured and not templates, at 32 or 64 points;
    // their fixed names all parse, so the dereference has a value.
    if (name == NSImageNameInfo)
        return symbolImage(*parse("info.circle.fill"), CGSize(32, 32), NSColor::systemBlue(), false);
    if (name == NSImageNameCaution)
        return symbolImage(*parse("exclamationmark.triangle.fill"), CGSize(32, 32), NSColor::systemYellow(), false);
    if (name == NSImageNameApplicationIcon)
        return symbolImage(*parse("square.fill"), CGSize(64, 64), NSColor::systemBlue(), false);
    return nullptr;
}

std::vector<std::string> systemSymbolNames() {
    // A fixed list, not derived from glyph; changing the glyph branches does not update it.
    return {"checkmark",          "checkmark.circle",      "checkmark.circle.fill", "xmark",
            "xmark.circle",       "xmark.circle.fill",     "xmark.octagon.fill",    "plus",
            "plus.circle",        "plus.circle.fill",      "minus",                 "minus.circle",
            "questionmark",       "questionmark.circle",   "questionmark.circle.fill",
            "info.circle",        "info.circle.fill",      "exclamationmark.triangle",
            "exclamationmark.triangle.fill",               "play.fill",             "play.circle",
            "play.circle.fill",   "pause.fill",            "stop.fill",             "bolt.fill",
            "bolt.circle",        "bolt.circle.fill",      "gearshape",             "gearshape.fill",
            "gearshape.circle.fill",                       "chevron.backward",      "chevron.forward",
            "chevron.left",       "chevron.right",         "chevron.up",            "chevron.down",
            "arrow.clockwise",    "arrow.counterclockwise", "lock",                 "lock.fill",
            "lock.open",          "doc",                   "doc.fill",              "doc.fill.badge.plus",
            "trash",              "star",                  "star.fill",             "magnifyingglass",
            "ellipsis",           "ellipsis.circle",       "clock",                 "person",
            "person.circle",      "folder",                "circle",                "circle.fill",
            "square",             "square.fill"};
}
