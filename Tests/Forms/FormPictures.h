#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Appearance.h"
#include "FontMetrics.h"
#include "NSWindow.h"
#include "PictureChecks.h"
#include "TempDir.h"

// Pictures of a hosted form to be looked at: real fonts (make one before
// the form is laid out) and the desktop's appearance switched between
// light and dark, each written to the tests' output folder as wip-fpower-<name>-<light|dark>.png.
class FormPictures {
public:
    void write(NSWindow& window, const std::string& name) {
        for (bool dark : {false, true}) {
            desktop_->setDark(dark);
            window.layoutIfNeeded();
            const std::string path = testOutputFolder() + "wip-fpower-" + name + (dark ? "-dark" : "-light") + ".png";
            ASSERT_TRUE(window.renderPNG(path)) << path;
            expectPictureShows(path, dark, {CGRect(CGPoint(0, 0), window.contentView()->frame().size)});
        }
        desktop_->setDark(false);
    }

private:
    ScopedFontMetricsProvider realFonts_{std::make_shared<PangoFontMetricsProvider>()};
    std::shared_ptr<SimulatedAppearance> desktop_ = std::make_shared<SimulatedAppearance>();
    ScopedAppearanceBackend backend_{desktop_};
};
