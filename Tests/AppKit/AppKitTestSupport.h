#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AppKit.h"
#include "FontMetrics.h"
#include "NSScreen.h"
#include "RunLoop.h"
#include "TempDir.h"
#include "UserDefaults.h"

// Every AppKit test runs on the test clock with the fixed font metrics, so
// sizes follow the formulas of FixedFontMetricsProvider: a 13 pt line is
// 13 high with its baseline 10.4 below its top, each character 6.5 wide.
// The standard user defaults (where window frames go) are a file in a
// folder of the test's own.
class AppKitTest : public ::testing::Test {
protected:
    AppKitTest() {
        NSApplication::shared().reset();
        UserDefaults::resetStandard();
    }
    ~AppKitTest() override {
        NSApplication::shared().reset();
        UserDefaults::resetStandard();
    }

    std::shared_ptr<NSWindow> makeWindow(CGFloat width = 400, CGFloat height = 300) {
        return std::make_shared<NSWindow>(CGRect(100, 100, width, height));
    }

    // The view's frame in window coordinates (y up from the content's bottom).
    static CGRect windowFrame(const NSView& view) { return view.convertTo(view.bounds(), nullptr); }
    // Distance from the top of the window's content to the view's top.
    static CGFloat topInWindow(const NSView& view) {
        return view.window()->contentView()->frame().size.height - windowFrame(view).maxY();
    }
    static CGPoint centerInWindow(const NSView& view) {
        const CGRect frame = windowFrame(view);
        return CGPoint(frame.midX(), frame.midY());
    }

    static void click(const std::shared_ptr<NSWindow>& window, CGPoint at) {
        NSApplication::shared().sendEvent(NSEvent::mouseDown(at, window));
        NSApplication::shared().sendEvent(NSEvent::mouseUp(at, window));
    }
    static void click(const std::shared_ptr<NSWindow>& window, const NSView& view) {
        click(window, centerInWindow(view));
    }
    static void press(const std::shared_ptr<NSWindow>& window, const std::string& key,
                      NSEvent::ModifierFlags flags = NSEvent::ModifierFlags{0}) {
        NSApplication::shared().sendEvent(NSEvent::keyDown(key, window, flags));
        NSApplication::shared().sendEvent(NSEvent::keyUp(key, window, flags));
    }
    // One key press per character (ASCII).
    static void type(const std::shared_ptr<NSWindow>& window, const std::string& text) {
        for (char c : text) press(window, std::string(1, c));
    }

    TempDir configHome_;
    ScopedEnv configEnv_{"XDG_CONFIG_HOME", configHome_.path()};
    TestRunLoop loop_;
    ScopedFontMetricsProvider fonts_{std::make_shared<FixedFontMetricsProvider>()};
};

// Shorthand for frame expectations.
#define EXPECT_RECT(rect, ex, ey, ew, eh)        \
    do {                                         \
        const CGRect r_ = (rect);                \
        EXPECT_NEAR(r_.origin.x, (ex), 1e-6);    \
        EXPECT_NEAR(r_.origin.y, (ey), 1e-6);    \
        EXPECT_NEAR(r_.size.width, (ew), 1e-6);  \
        EXPECT_NEAR(r_.size.height, (eh), 1e-6); \
    } while (0)
