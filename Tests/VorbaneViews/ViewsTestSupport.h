#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "AppKit.h"
#include "FontMetrics.h"
#include "RunLoop.h"

// Views of the utility library on the test clock with the fixed font
// metrics: a line of an s-point font is s high and each character 0.5 s wide.
class ViewsTest : public ::testing::Test {
protected:
    ViewsTest() { NSApplication::shared().reset(); }
    ~ViewsTest() override { NSApplication::shared().reset(); }

    std::shared_ptr<NSWindow> makeWindow(CGFloat width = 200, CGFloat height = 100) {
        auto window = std::make_shared<NSWindow>(CGRect(100, 100, width, height));
        window->setBackgroundColor(NSColor::white());
        return window;
    }

    // The window's content drawn now, one pixel per point.
    static std::unique_ptr<CGContext> render(NSWindow& window) {
        window.layoutIfNeeded();
        auto context = std::make_unique<CGContext>(window.contentView()->frame().size);
        window.render(*context);
        return context;
    }

    static bool isDark(const std::optional<NSColor>& color) {
        return color && color->alphaComponent() > 0.5 &&
               color->redComponent() + color->greenComponent() + color->blueComponent() < 1.5;
    }

    TestRunLoop loop_;
    ScopedFontMetricsProvider fonts_{std::make_shared<FixedFontMetricsProvider>()};
};
