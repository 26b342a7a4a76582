/*
 * Checks the main window's toolbar as the person meets it. A 520 by 200 window gets a toolbar
 * whose delegate is a MainToolbarController, and the controller reports each screen change to a
 * ScreenLog. Clicking the centre of each item's rectangle must mark that item selected and pass a
 * bool to showPreferences: true for preferences, false for trigger. A second test renders the
 * window to PNG in light and dark appearance with real font metrics, then checks the title band's
 * contrast and each item's drawn pixels.
 */
#include <gtest/gtest.h>

#include "AppKitTestSupport.h"
#include "NSToolbar.h"
#include "PictureChecks.h"
#include "StatusMenu.h"
#include "TempDir.h"

namespace {

class ScreenLog : public MainWindowScreens {
public:
    void showPreferences(bool preferences) override { shown.push_back(preferences); }
    std::vector<bool> shown;
};

class MainToolbarWindowTest : public AppKitTest {
protected:
    void SetUp() override {
        window = makeWindow(520, 200);
        window->setTitle("Cadensor");
        // setDelegate is what fills the toolbar with its two items, as ItemsAndTheirActions shows,
        // so the two rectangles asked for below exist.
        toolbar->setDelegate(controller);
        window->setToolbar(toolbar);
    }

    std::shared_ptr<ScreenLog> screens = std::make_shared<ScreenLog>();
    std::shared_ptr<MainToolbarController> controller = std::make_shared<MainToolbarController>(screens);
    std::shared_ptr<NSToolbar> toolbar = std::make_shared<NSToolbar>("main");
    std::shared_ptr<NSWindow> window;
};

TEST_F(MainToolbarWindowTest, ClickingAnItemMarksItAndSwitchesTheScreen) {
    const CGFloat width = window->frame().size.width;
    auto rects = toolbar->itemRects(width);
    ASSERT_EQ(rects.size(), 2u);
    // Preferences is clicked first and trigger second, so screens->shown must end as {true,
    // false}, in click order.
    ASSERT_TRUE(toolbar->clickAt(CGPoint(rects[1].midX(), rects[1].midY()), width));
    EXPECT_EQ(toolbar->selectedItemIdentifier(), std::optional<std::string>("preferences"));
    ASSERT_TRUE(toolbar->clickAt(CGPoint(rects[0].midX(), rects[0].midY()), width));
    EXPECT_EQ(toolbar->selectedItemIdentifier(), std::optional<std::string>("trigger"));
    EXPECT_EQ(screens->shown, (std::vector<bool>{true, false}));
}

// Written to the tests' output folder to be looked at, light and dark.
TEST_F(MainToolbarWindowTest, SnapshotsWithRealFonts) {
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    MainToolbarController::screenSwitched(*toolbar, CadenyScreen::preferences);
    for (const auto& [appearance, suffix] :
         {std::pair{NSAppearanceNameAqua, "light"}, std::pair{NSAppearanceNameDarkAqua, "dark"}}) {
        window->setAppearance(NSAppearance(appearance));
        const std::string path = testOutputFolder() + "wip-omenu-toolbar-" + suffix + ".png";
        ASSERT_TRUE(window->renderPNG(path)) << path;
        // The title and both items' labels are readable in the title area,
        // itself as light or dark as the appearance.
        PNGReader png(path);
        ASSERT_TRUE(png.ok());
        const int bar = int(NSToolbar::titleAreaHeight);
        // drawnContrast looks at the whole band from x 0 to the image width and y 0 to
        // titleAreaHeight, with threshold 4.5; the background it finds must be dark exactly when
        // the appearance is DarkAqua.
        expectBackgroundOf(path, drawnContrast(png, 0, 0, png.width(), bar, 4.5).background,
                           std::string(appearance) == NSAppearanceNameDarkAqua);
        // Each item's own column of the band needs more than 10 pixels reaching the threshold, so
        // a label lost against the background fails here even if the title passes.
        for (const CGRect& item : toolbar->itemRects(window->frame().size.width))
            EXPECT_GT(drawnContrast(png, int(item.minX()), 0, int(item.maxX()), bar, 4.5).pixelsReaching, 10)
                << path << ": item at " << item.minX();
    }
}

} // namespace
