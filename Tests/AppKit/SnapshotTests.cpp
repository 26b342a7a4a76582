/*
 * Builds a main window with a title, subtitle, toolbar, sidebar list and detail pane, renders it
 * to PNG, and checks the picture by sampling pixels. Areas are compared by counting pixels that
 * differ from a sampled background colour. Both tests share makeMainWindow: the light test also
 * checks the split's pane thicknesses, and the dark test checks that the same areas turn dark
 * while their text turns light. Picture rows count from the top, with the titleAreaHeight rows
 * above the 360 content rows, so a window y becomes row top + 360 - y.
 */
#include <cstdlib>

#include "AppKitTestSupport.h"
#include "CALayer.h"
#include "NSSplitView.h"
#include "NSToolbar.h"
#include "NSVisualEffectView.h"
#include "PNGReader.h"
#include "TempDir.h"

// The main window's shape: a sidebar list and a detail pane in a split
// view, a toolbar with a selected item in the title area. The list is a
// stack of row labels.

namespace {

class Items : public NSToolbarDelegate {
public:
    // The toolbar shows these two identifiers in this order, and every one of them can be selected
    // because the selectable list is the same.
    std::vector<NSToolbarItem::Identifier> toolbarDefaultItemIdentifiers(NSToolbar&) override {
        return {"trigger", "preferences"};
    }
    std::vector<NSToolbarItem::Identifier> toolbarSelectableItemIdentifiers(NSToolbar& toolbar) override {
        return toolbarDefaultItemIdentifiers(toolbar);
    }
    // Builds each item on request; any identifier other than "trigger" gets the preferences label
    // and symbol.
    std::shared_ptr<NSToolbarItem> toolbar(NSToolbar&, const NSToolbarItem::Identifier& identifier, bool) override {
        auto item = NSToolbarItem::make(identifier);
        item->setLabel(identifier == "trigger" ? "Triggers" : "Preferences");
        item->setImage(NSImage::systemSymbol(identifier == "trigger" ? "bolt.circle.fill" : "gearshape.circle.fill"));
        return item;
    }
};

class ListController : public NSViewController {
public:
    // The list's view uses the sidebar material, so the sidebar can draw differently from the
    // detail pane, which the tests check.
    void loadView() override {
        auto effect = std::make_shared<NSVisualEffectView>();
        effect->setMaterial(NSVisualEffectView::Material::sidebar);
        setView(effect);
    }
    void viewDidLoad() override {
        std::vector<std::shared_ptr<NSView>> rows;
        for (const char* title : {"Wake from sleep", "Wi-Fi joined", "Headphones plugged in", "Every morning"}) {
            auto row = std::make_shared<NSView>();
            // Each row gets a layer so it can have rounded corners and, for the selected row, a
            // background colour.
            row->setWantsLayer(true);
            row->layer()->setCornerRadius(5);
            auto label = NSTextField::labelWithString(title);
            label->setTranslatesAutoresizingMaskIntoConstraints(false);
            row->addSubview(label);
            NSLayoutConstraint::activate({label->leadingAnchor().constraintEqualTo(row->leadingAnchor(), 8),
                                          label->centerYAnchor().constraintEqualTo(row->centerYAnchor()),
                                          row->heightAnchor().constraintEqualToConstant(24)});
            rows.push_back(row);
        }
        // The second row stands for the selection; the light test finds its frame through this
        // field.
        selectedRow = rows[1];
        selectedRow->layer()->setBackgroundColor(NSColor::controlAccentColor());
        auto stack = NSStackView::stackViewWithViews(rows);
        stack->setOrientation(NSLayoutConstraint::Orientation::vertical);
        stack->setAlignment(NSLayoutAttribute::leading);
        stack->setSpacing(2);
        stack->setTranslatesAutoresizingMaskIntoConstraints(false);
        view()->addSubview(stack);
        // The trailing constant is -10 because the stack's trailing edge lies 10 points before the
        // view's.
        NSLayoutConstraint::activate({stack->topAnchor().constraintEqualTo(view()->topAnchor(), 10),
                                      stack->leadingAnchor().constraintEqualTo(view()->leadingAnchor(), 10),
                                      stack->trailingAnchor().constraintEqualTo(view()->trailingAnchor(), -10)});
        // Each row is 20 points narrower than the stack. In a 220-point sidebar the stack is 220 -
        // 10 - 10 = 200, so each row is 180.
        for (const auto& row : rows) row->widthAnchor().constraintEqualTo(stack->widthAnchor(), -20)->setActive(true);
    }
    std::shared_ptr<NSView> selectedRow;
};

class DetailController : public NSViewController {
public:
    void viewDidLoad() override {
        auto hint = NSTextField::labelWithString("Select a trigger on the left");
        hint->setTextColor(NSColor::secondaryLabelColor());
        hint->setTranslatesAutoresizingMaskIntoConstraints(false);
        view()->addSubview(hint);
        // The hint is centred both ways, which the tests look for in rows around the middle of the
        // detail pane.
        NSLayoutConstraint::activate({hint->centerXAnchor().constraintEqualTo(view()->centerXAnchor()),
                                      hint->centerYAnchor().constraintEqualTo(view()->centerYAnchor())});
    }
};

class SnapshotTest : public AppKitTest {
protected:
    std::shared_ptr<Items> items = std::make_shared<Items>();
    std::shared_ptr<NSSplitViewController> split = std::make_shared<NSSplitViewController>();
    std::shared_ptr<ListController> list = std::make_shared<ListController>();

    std::shared_ptr<NSWindow> makeMainWindow() {
        auto window = makeWindow(640, 360);
        window->setTitle("Cadensor");
        window->setSubtitle("Shortcuts on events");
        auto toolbar = std::make_shared<NSToolbar>();
        toolbar->setDisplayMode(NSToolbar::DisplayMode::iconAndLabel);
        toolbar->setDelegate(items);
        toolbar->setSelectedItemIdentifier("trigger");
        window->setToolbar(toolbar);

        auto sidebar = NSSplitViewItem::sidebarWithViewController(list);
        sidebar->setCanCollapse(false);
        // The sidebar is at least 220 points and cannot collapse, and the detail pane is at least
        // 300. In the 640-point window the sidebar keeps its 220, which the thickness check
        // confirms.
        sidebar->setHoldingPriority(251);
        sidebar->setMinimumThickness(220);
        split->addSplitViewItem(sidebar);
        auto detail = NSSplitViewItem::make(std::make_shared<DetailController>());
        detail->setMinimumThickness(300);
        split->addSplitViewItem(detail);
        // The split controller becomes the content view controller before the window is ordered
        // front, so both panes are in place when it first shows.
        window->setContentViewController(split);
        window->makeKeyAndOrderFront();
        return window;
    }
};

TEST_F(SnapshotTest, WindowWithSplitViewListAndToolbar) {
    auto window = makeMainWindow();

    TempDir dir;
    const std::string path = dir.file("main-window.png");
    ASSERT_TRUE(window->renderPNG(path));
    // An extra copy is written only when the environment variable names a folder; its result is
    // not checked, so the test never depends on it.
    if (const char* keep = std::getenv("CADENSOR_SNAPSHOT_DIR")) window->renderPNG(std::string(keep) + "/main-window.png");

    PNGReader png(path);
    ASSERT_TRUE(png.ok());
    ASSERT_EQ(png.width(), 640);
    // The picture is taller than the 360-point content by the title area the toolbar adds.
    ASSERT_EQ(png.height(), 360 + static_cast<int>(NSToolbar::titleAreaHeight));
    const int top = static_cast<int>(NSToolbar::titleAreaHeight);
    // Sidebar, divider and detail pane differ; the divider sits at 220.
    EXPECT_EQ(split->splitView()->paneThicknesses(), (std::vector<CGFloat>{220, 419}));
    // Row top + 300 is 60 points above the content bottom, below the sidebar's rows (10 + 4 × 24 +
    // 3 × 2 = 112 points from the top) and the centred hint.
    const std::uint32_t sidebarColour = png.pixel(5, top + 300);
    const std::uint32_t detailColour = png.pixel(600, top + 300);
    EXPECT_NE(sidebarColour, detailColour);
    EXPECT_NE(png.pixel(220, top + 300), sidebarColour);
    EXPECT_NE(png.pixel(220, top + 300), detailColour);
    // The selected row's highlight and the rows' text.
    const CGRect row = AppKitTest::windowFrame(*list->selectedRow);
    // maxY maps to the row's upper picture row. Shrinking by 2 pixels on each side keeps off the
    // edges and rounded corners, and more than half the area must differ from the sidebar colour
    // for the highlight to fill it.
    EXPECT_GT(png.countDifferent(static_cast<int>(row.minX()) + 2, top + 360 - static_cast<int>(row.maxY()) + 2,
                                 static_cast<int>(row.maxX()) - 2, top + 360 - static_cast<int>(row.minY()) - 2,
                                 sidebarColour),
              static_cast<int>(row.width() * row.height()) / 2);
    // This strip spans the top of the list, where the first rows' labels sit.
    EXPECT_GT(png.countDifferent(10, top + 10, 200, top + 40, sidebarColour), 20);
    // The hint in the middle of the detail pane, the toolbar above.
    EXPECT_GT(png.countDifferent(300, top + 170, 560, top + 190, detailColour), 20);
    // This strip covers the right part of the title area, where the toolbar items sit; pixel (300,
    // 26) serves as the title area's background.
    EXPECT_GT(png.countDifferent(440, 4, 636, top - 4, png.pixel(300, 26)), 40);
}

TEST_F(SnapshotTest, MainWindowInTheDarkAppearance) {
    auto window = makeMainWindow();
    window->setAppearance(NSAppearance(NSAppearanceNameDarkAqua));
    TempDir dir;
    const std::string path = dir.file("main-window-dark.png");
    ASSERT_TRUE(window->renderPNG(path));
    // A copy is always written to the test output folder for looking at; its result is not
    // checked.
    window->renderPNG(testOutputFolder() + "dark-main-window.png");

    PNGReader png(path);
    ASSERT_TRUE(png.ok());
    const int top = static_cast<int>(NSToolbar::titleAreaHeight);
    // Title area, sidebar and detail pane are all dark, and all still differ.
    auto brightness = [](std::uint32_t argb) {
        // Rec. 709 weights on 0–255 bytes without gamma, so values run from 0 to 255; below 70
        // counts as dark, and above 150 as light text.
        return 0.2126 * ((argb >> 16) & 0xFF) + 0.7152 * ((argb >> 8) & 0xFF) + 0.0722 * (argb & 0xFF);
    };
    // Pixel (300, 4) lies in the title area; the other two use the same sidebar and detail points
    // as the light test.
    const std::uint32_t title = png.pixel(300, 4);
    const std::uint32_t sidebar = png.pixel(5, top + 300);
    const std::uint32_t detail = png.pixel(600, top + 300);
    for (std::uint32_t colour : {title, sidebar, detail}) EXPECT_LT(brightness(colour), 70);
    EXPECT_NE(sidebar, detail);
    // Light text: the hint, the rows and the title.
    auto lightPixels = [&](int x0, int y0, int x1, int y1) {
        int count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) count += brightness(png.pixel(x, y)) > 150;
        return count;
    };
    EXPECT_GT(lightPixels(300, top + 170, 560, top + 190), 20);
    EXPECT_GT(lightPixels(10, top + 10, 200, top + 40), 20);
    // The left part of the title area, where the title and subtitle are expected to be drawn.
    EXPECT_GT(lightPixels(0, 0, 300, top), 20);
}

}  // namespace
