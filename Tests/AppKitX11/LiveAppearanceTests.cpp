/*
 * Shows a two-element form in a live X window, switches a simulated desktop appearance to dark and
 * back, and checks through screenshots that the window draws again after each change. For the
 * test's lifetime the fixture installs Pango font metrics and a SimulatedAppearance as the
 * appearance backend, and setDark on that object is the change the application must notice.
 * Brightness thresholds decide whether the switch happened, and waitUntilShown then compares the
 * screen with the window's own drawing.
 */
#include "Appearance.h"
#include "FontMetrics.h"
#include "Form.h"
#include "FormCheckBox.h"
#include "FormTextInput.h"
#include "FormViewFactory.h"
#include "FormViewRenderer.h"
#include "LiveWindowSupport.h"
#include "TempDir.h"

// A form on the X server while the desktop switches to dark and back: the
// shown window draws again in the new appearance, with real fonts.

namespace {

class LiveAppearanceTest : public LiveWindowTest {
protected:
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    std::shared_ptr<SimulatedAppearance> desktop = std::make_shared<SimulatedAppearance>();
    // Members are built in declaration order, so desktop exists before backend is built from it.
    ScopedAppearanceBackend backend{desktop};

    // Mean brightness (0...255) of the window's pixels on the screen.
    double screenBrightness(NSWindow& window) {
        int width = 0, height = 0;
        const auto pixels = screenshot(presenter->xWindow(window), width, height);
        // -1 is outside the 0...255 range and marks a capture that returned no pixels.
        if (pixels.empty()) return -1;
        double sum = 0;
        for (std::uint32_t p : pixels)
            sum += 0.2126 * ((p >> 16) & 0xFF) + 0.7152 * ((p >> 8) & 0xFF) + 0.0722 * (p & 0xFF);
        return sum / double(pixels.size());
    }
};

TEST_F(LiveAppearanceTest, AShownFormDrawsAgainWhenTheDesktopTurnsDark) {
    auto window = std::make_shared<NSWindow>(CGRect(100, 400, 420, 140));
    window->setTitle("Appearance");
    auto form = std::make_shared<Form>("Appearance", 420, 0.6, FormViewFactory::shared());
    auto name = FormBase::make<FormTextInput>();
    name->setLabel("Name");
    name->setValue("Morning routine");
    form->add(name);
    auto check = FormBase::make<FormCheckBox>();
    check->setTitle("Run when the screen is locked");
    check->setValue(true);
    form->add(check);
    FormViewRenderer renderer(window->contentView(), FormViewRenderer::RenderMode::stickyHeaders, false);
    renderer.render(*form);
    window->layoutIfNeeded();
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";
    const double light = screenBrightness(*window);
    EXPECT_GT(light, 180);

    desktop->setDark(true);
    // The redraw follows setDark asynchronously, so the brightness is polled. Below 90 means most
    // of the window has turned dark, and the later waitUntilShown confirms the screen matches the
    // new drawing.
    ASSERT_TRUE(waitFor([&] { return screenBrightness(*window) < 90; })) << screenBrightness(*window);
    EXPECT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";
    writeScreenshot(*window, testOutputFolder() + "dark-live-dark.png");

    desktop->setDark(false);
    ASSERT_TRUE(waitFor([&] { return screenBrightness(*window) > 180; })) << screenBrightness(*window);
    writeScreenshot(*window, testOutputFolder() + "dark-live-light.png");
}

}  // namespace
