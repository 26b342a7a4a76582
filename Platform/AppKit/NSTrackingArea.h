#pragma once

#include "Geometry.h"

#include <any>
#include <memory>

class NSResponder;
class NSView;
class NSWindow;

// A rectangle of a view whose owner hears when the pointer enters or leaves
// it and, with the mouseMoved option, when it moves inside. The window
// checks its areas on every mouse event (NSWindow::sendEvent).
//
// Owned through std::shared_ptr by the view it was added to; the owner is
// held weakly and is usually that view. Main thread only.
class NSTrackingArea {
public:
    // Raw values as on the platform.
    struct Options {
        unsigned rawValue = 0;

        static const Options mouseEnteredAndExited, mouseMoved, cursorUpdate, activeWhenFirstResponder,
            activeInKeyWindow, activeInActiveApp, activeAlways, assumeInside, inVisibleRect, enabledDuringMouseDrag;

        constexpr bool contains(Options other) const { return (rawValue & other.rawValue) == other.rawValue; }
        constexpr Options operator|(Options other) const { return {rawValue | other.rawValue}; }
        constexpr bool operator==(const Options&) const = default;
    };

    // `rect` is in the view's coordinates (ignored with inVisibleRect,
    // which follows the view's visible rectangle).
    NSTrackingArea(CGRect rect, Options options, const std::weak_ptr<NSResponder>& owner, std::any userInfo = {});
    // The owner as the platform passes it; it must be owned by a shared_ptr.
    NSTrackingArea(CGRect rect, Options options, NSResponder* owner, std::any userInfo = {});

    CGRect rect() const { return rect_; }
    Options options() const { return options_; }
    // Null once the owner is gone.
    NSResponder* owner() const;
    const std::any& userInfo() const { return userInfo_; }
    // The view the area was added to; null when none.
    NSView* view() const { return view_; }

private:
    friend class NSView;
    friend class NSWindow;

    CGRect rect_;
    Options options_;
    std::weak_ptr<NSResponder> owner_;
    std::any userInfo_;
    NSView* view_ = nullptr;
    bool inside_ = false;
};

inline constexpr NSTrackingArea::Options NSTrackingArea::Options::mouseEnteredAndExited{0x01};
inline constexpr NSTrackingArea::Options NSTrackingArea::Options::mouseMoved{0x02};
inline constexpr NSTrackingArea::Options NSTrackingArea::Options::cursorUpdate{0x04};
inline constexpr NSTrackingArea::Options NSTrackingArea::Options::activeWhenFirstResponder{0x10};
inline constexpr NSTrackingArea::Options NSTrackingArea::Options::activeInKeyWindow{0x20};
inline constexpr NSTrackingArea::Options NSTrackingArea::Options::activeInActiveApp{0x40};
inline constexpr NSTrackingArea::Options NSTrackingArea::Options::activeAlways{0x80};
inline constexpr NSTrackingArea::Options NSTrackingArea::Options::assumeInside{0x100};
inline constexpr NSTrackingArea::Options NSTrackingArea::Options::inVisibleRect{0x200};
inline constexpr NSTrackingArea::Options NSTrackingArea::Options::enabledDuringMouseDrag{0x400};

using NSTrackingAreaOptions = NSTrackingArea::Options;
