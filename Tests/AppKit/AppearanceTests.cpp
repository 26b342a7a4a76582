/*
 * Checks the light and dark appearances on top of the AppKitTest fixture. AppearanceTest installs
 * a SimulatedAppearance as the desktop backend, so calling setDark on it plays the desktop
 * switching scheme. The colour tests resolve dynamic system colours against the two fixed
 * appearances, or set NSAppearance::setCurrent and put it back to nullopt so later code reads
 * colours with no drawing appearance. The window tests render through PNGWindowPresenter::picture
 * and read pixels, and DisplayRecorder replaces the presenter to log which window titles ask to be
 * drawn.
 */
#include "AppKitTestSupport.h"
#include "Contrast.h"
#include "Appearance.h"

// The light and dark appearances: system colours resolve under the
// appearance that draws, a window follows the desktop's scheme and draws
// again when it changes, and controls stay readable in both.

namespace {

// The two appearances every test here resolves against and compares effectiveAppearance with.
const NSAppearance aqua(NSAppearanceNameAqua);
const NSAppearance darkAqua(NSAppearanceNameDarkAqua);

// Relative luminance of `color` painted over the opaque `background`.
CGFloat luminanceOver(const NSColor& color, const NSColor& background) {
    // Composites each channel over the background, then weights the gamma-encoded values without
    // linearising them as relativeLuminance does; it only compares pixels with each other, so a
    // rough measure is enough. Example: white at alpha 0.5 over black mixes to 0.5 in each
    // channel, giving 0.5.
    const CGFloat a = color.alphaComponent();
    auto mix = [a](CGFloat fg, CGFloat bg) { return a * fg + (1 - a) * bg; };
    return 0.2126 * mix(color.redComponent(), background.redComponent()) +
           0.7152 * mix(color.greenComponent(), background.greenComponent()) +
           0.0722 * mix(color.blueComponent(), background.blueComponent());
}

class AppearanceTest : public AppKitTest {
protected:
    // Declared before backend because members are built in declaration order, and backend is
    // constructed from this pointer.
    std::shared_ptr<SimulatedAppearance> desktop = std::make_shared<SimulatedAppearance>();
    ScopedAppearanceBackend backend{desktop};

    // The colour the window shows at a point of its content (y up).
    static NSColor pixel(NSWindow& window, CGPoint at) {
        // The picture's rows run from the top, content points from the bottom, so the point is
        // flipped: y 70 in an 80-high content reads row 80 - 70 - 1 = 9. A point off the picture
        // reads as clear.
        auto picture = PNGWindowPresenter::picture(window);
        const CGFloat height = window.contentView()->frame().size.height;
        return picture->colorAt(CGPoint(at.x, height - at.y - 1)).value_or(NSColor::clear());
    }
};

TEST_F(AppearanceTest, SystemColoursResolveUnderTheDrawingAppearance) {
    struct Case {
        const char* name;
        NSColor color;
    };
    const Case cases[] = {
        {"labelColor", NSColor::labelColor()},
        {"textColor", NSColor::textColor()},
        {"textBackgroundColor", NSColor::textBackgroundColor()},
        {"controlBackgroundColor", NSColor::controlBackgroundColor()},
        {"controlTextColor", NSColor::controlTextColor()},
        {"windowBackgroundColor", NSColor::windowBackgroundColor()},
        {"secondaryLabelColor", NSColor::secondaryLabelColor()},
        {"separatorColor", NSColor::separatorColor()},
        {"selectedTextBackgroundColor", NSColor::selectedTextBackgroundColor()},
        {"controlAccentColor", NSColor::controlAccentColor()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resolving against a named appearance must give two different colours, and each result is
        // fixed rather than dynamic.
        const NSColor light = c.color.resolvedColor(aqua);
        const NSColor dark = c.color.resolvedColor(darkAqua);
        EXPECT_NE(light, dark);
        EXPECT_FALSE(light.isDynamic());
        // Read while an appearance draws, the colour gives that appearance's value.
        NSAppearance::setCurrent(darkAqua);
        // Setting the current appearance alone changes what converting the dynamic colour yields.
        EXPECT_EQ(c.color.usingColorSpace(NSColorSpace::sRGB), dark.usingColorSpace(NSColorSpace::sRGB));
        NSAppearance::setCurrent(aqua);
        EXPECT_EQ(c.color.usingColorSpace(NSColorSpace::sRGB), light.usingColorSpace(NSColorSpace::sRGB));
        // Reset on every pass so the next case, and the next test, starts with no drawing
        // appearance.
        NSAppearance::setCurrent(std::nullopt);
    }
}

TEST_F(AppearanceTest, TextStaysReadableOnItsBackgroundInBothAppearances) {
    struct Pair {
        const char* name;
        NSColor text, background;
    };
    const Pair pairs[] = {
        {"label on window", NSColor::labelColor(), NSColor::windowBackgroundColor()},
        {"secondary label on window", NSColor::secondaryLabelColor(), NSColor::windowBackgroundColor()},
        {"text on text background", NSColor::textColor(), NSColor::textBackgroundColor()},
        {"control text on control background", NSColor::controlTextColor(), NSColor::controlBackgroundColor()},
        {"selected text on selection", NSColor::selectedTextColor(), NSColor::selectedTextBackgroundColor()},
    };
    for (const auto& appearance : {aqua, darkAqua}) {
        NSAppearance::setCurrent(appearance);
        for (const auto& p : pairs) {
            SCOPED_TRACE(std::string(p.name) + " in " + appearance.name());
            // Readable as the accessibility guidelines ask of body text.
            const NSColor background = *p.background.usingColorSpace(NSColorSpace::sRGB);
            const NSColor text = *p.text.usingColorSpace(NSColorSpace::sRGB);
            // A translucent text colour is seen blended with what lies under it, so the contrast
            // is measured on the composite: black at alpha 0.5 on white shows as 0.5 grey.
            const CGFloat a = text.alphaComponent();
            auto mix = [a](CGFloat fg, CGFloat bg) { return a * fg + (1 - a) * bg; };
            const NSColor shown(mix(text.redComponent(), background.redComponent()),
                                mix(text.greenComponent(), background.greenComponent()),
                                mix(text.blueComponent(), background.blueComponent()));
            EXPECT_GE(contrastRatio(shown, background), 4.5) << hexOf(shown) << " on " << hexOf(background);
        }
    }
    // Left unset so colours read after this test are not tied to the last appearance in the loop.
    NSAppearance::setCurrent(std::nullopt);
}

TEST_F(AppearanceTest, DerivedColoursStayDynamic) {
    // An alpha change on a dynamic colour stays dynamic: it resolves to label's white (red 1) in
    // dark and black (red 0) in light, keeping alpha 0.5 in both.
    const NSColor faded = NSColor::labelColor().withAlphaComponent(0.5);
    EXPECT_EQ(faded.resolvedColor(darkAqua).redComponent(), 1);
    EXPECT_EQ(faded.resolvedColor(darkAqua).alphaComponent(), 0.5);
    EXPECT_EQ(faded.resolvedColor(aqua).redComponent(), 0);
    // blended returns an optional; mixing both resolutions halfway with black keeps the dark one
    // darker.
    const NSColor mixed = *NSColor::windowBackgroundColor().blended(0.5, NSColor::black());
    EXPECT_LT(mixed.resolvedColor(darkAqua).redComponent(), mixed.resolvedColor(aqua).redComponent());
    // A plain colour is the same everywhere.
    EXPECT_EQ(NSColor::white().resolvedColor(darkAqua), NSColor::white());
}

TEST_F(AppearanceTest, AWindowFollowsTheDesktopSchemeAndDrawsAgain) {
    auto window = makeWindow(120, 80);
    auto label = NSTextField::labelWithString("Hello");
    window->contentView()->addSubview(label);
    window->makeKeyAndOrderFront();
    EXPECT_EQ(window->effectiveAppearance(), aqua);
    EXPECT_EQ(label->effectiveAppearance(), aqua);
    // The point (100, 70) lies near the top right of the 120 x 80 content; it must read light in
    // aqua (red above 0.8) and dark after the switch (below 0.3).
    const NSColor light = pixel(*window, CGPoint(100, 70));
    EXPECT_GT(light.redComponent(), 0.8);

    // The change reaches the window and its subviews at once and marks the label for drawing, with
    // no run-loop turn needed.
    desktop->setDark(true);
    EXPECT_EQ(window->effectiveAppearance(), darkAqua);
    EXPECT_EQ(label->effectiveAppearance(), darkAqua);
    EXPECT_TRUE(label->needsDisplay());
    const NSColor dark = pixel(*window, CGPoint(100, 70));
    EXPECT_LT(dark.redComponent(), 0.3);

    // A window with its own appearance keeps it.
    window->setAppearance(aqua);
    EXPECT_GT(pixel(*window, CGPoint(100, 70)).redComponent(), 0.8);
    // Toggling the desktop both ways leaves a window with an appearance of its own on aqua;
    // clearing it returns the window to the desktop's dark.
    desktop->setDark(false);
    desktop->setDark(true);
    EXPECT_EQ(window->effectiveAppearance(), aqua);
    window->setAppearance(std::nullopt);
    EXPECT_EQ(window->effectiveAppearance(), darkAqua);

    // The application's own appearance wins over the desktop's.
    NSApplication::shared().setAppearance(aqua);
    EXPECT_EQ(window->effectiveAppearance(), aqua);
}

// Writes down which windows asked to be drawn.
class DisplayRecorder : public NSWindowPresenter {
public:
    // Only windowNeedsDisplay is recorded; the other callbacks are left empty so showing or moving
    // windows adds nothing.
    void windowDidOrderFront(NSWindow&) override {}
    void windowDidOrderOut(NSWindow&) override {}
    void windowDidChangeFrame(NSWindow&) override {}
    void windowDidChangeTitle(NSWindow&) override {}
    void windowNeedsDisplay(NSWindow& window) override { asked.push_back(window.title()); }
    std::string label() const override { return "windows: recording"; }
    // Titles in the order the windows asked.
    std::vector<std::string> asked;
};

TEST_F(AppearanceTest, ASchemeChangeAsksThePresenterToDrawEveryWindowThatFollowsIt) {
    auto recorder = std::make_shared<DisplayRecorder>();
    ScopedWindowPresenter scope(recorder);
    auto follows = makeWindow();
    follows->setTitle("follows");
    auto own = makeWindow();
    own->setTitle("own");
    own->setAppearance(aqua);
    auto hidden = makeWindow();
    hidden->setTitle("hidden");
    // hidden is never ordered front; the clear drops the requests that showing follows and own
    // caused.
    follows->makeKeyAndOrderFront();
    own->orderFront();
    recorder->asked.clear();

    desktop->setDark(true);
    // Only follows is asked: own keeps its own appearance and hidden is not on screen.
    EXPECT_EQ(recorder->asked, std::vector<std::string>{"follows"});
    recorder->asked.clear();
    // The same scheme again is no change.
    desktop->setDark(true);
    EXPECT_TRUE(recorder->asked.empty());
}

TEST_F(AppearanceTest, ADisabledCheckedBoxOrRadioButtonShowsItsMark) {
    // The mark's pixels: the control drawn checked differs from the control
    // drawn unchecked, enabled or not, in both appearances.
    struct Case {
        const char* name;
        bool radio;
        NSControl::StateValue state;
    };
    const Case cases[] = {{"check box on", false, NSControl::StateValue::on},
                          {"check box mixed", false, NSControl::StateValue::mixed},
                          {"radio button on", true, NSControl::StateValue::on}};
    for (const auto& appearance : {aqua, darkAqua}) {
        for (const auto& c : cases) {
            for (bool enabled : {true, false}) {
                SCOPED_TRACE(appearance.name() + " " + c.name + (enabled ? " enabled" : " disabled"));
                // A new window per case, so one state or appearance never carries into the next
                // picture.
                auto window = makeWindow(60, 40);
                window->setAppearance(appearance);
                auto box = c.radio ? NSButton::radioButtonWithTitle("") : NSButton::checkboxWithTitle("");
                box->setFrame(CGRect(10, 10, 20, 20));
                box->setEnabled(enabled);
                window->contentView()->addSubview(box);
                // Drawn before the state is set, to have an unchecked picture to compare against.
                auto unchecked = PNGWindowPresenter::picture(*window);
                box->setState(c.state);
                auto checked = PNGWindowPresenter::picture(*window);
                int differing = 0;
                // The box sits at y 10 to 30 in a 40-high content; flipped to picture rows that is
                // 40 - 30 = 10 up to 40 - 10 = 30, the same span as its x.
                for (int y = 10; y < 30; ++y) {
                    for (int x = 10; x < 30; ++x) {
                        const NSColor a = *unchecked->colorAt(CGPoint(x, y));
                        const NSColor b = *checked->colorAt(CGPoint(x, y));
                        // Both pixels are composited over black before comparing; the bool from
                        // the comparison adds 1 for each pixel whose luminance moved by more than
                        // 0.15.
                        differing += std::abs(luminanceOver(a, NSColor::black()) -
                                              luminanceOver(b, NSColor::black())) > 0.15;
                    }
                }
                // More than 6 changed pixels, so a visible mark rather than a stray edge pixel.
                EXPECT_GT(differing, 6);
            }
        }
    }
}

}  // namespace
