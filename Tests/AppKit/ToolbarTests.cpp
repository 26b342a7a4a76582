/*
 * Tests a toolbar whose delegate offers two items, "trigger" and "preferences". Both are default
 * and selectable, and each item's action appends its identifier to `clicked`. The fixture attaches
 * the toolbar to a 400 × 300 window in icon-and-label mode. `clickItem` turns an item's rectangle
 * into a window click. The rendering tests compare PNG output and cairo surfaces against the item
 * rectangles and a fresh full picture.
 */
#include <cairo.h>

#include <cstring>

#include "AppKitTestSupport.h"
#include "NSToolbar.h"
#include "PNGReader.h"
#include "TempDir.h"

namespace {

class Screens : public NSToolbarDelegate {
public:
    std::vector<NSToolbarItem::Identifier> toolbarDefaultItemIdentifiers(NSToolbar&) override {
        return {"trigger", "preferences"};
    }
    std::vector<NSToolbarItem::Identifier> toolbarSelectableItemIdentifiers(NSToolbar& toolbar) override {
        return toolbarDefaultItemIdentifiers(toolbar);
    }
    // Identifiers other than the two known ones yield no item. The final flag is ignored.
    std::shared_ptr<NSToolbarItem> toolbar(NSToolbar&, const NSToolbarItem::Identifier& identifier, bool) override {
        if (identifier != "trigger" && identifier != "preferences") return nullptr;
        auto item = NSToolbarItem::make(identifier);
        item->setLabel(identifier == "trigger" ? "Triggers" : "Preferences");
        item->setToolTip(item->label());
        item->setImage(NSImage::systemSymbol(identifier == "trigger" ? "bolt.circle.fill" : "gearshape.circle.fill"));
        // The action records the sender's identifier in this delegate's `clicked`.
        item->setAction([this](NSToolbarItem* sender) { clicked.push_back(sender->itemIdentifier()); });
        return item;
    }
    std::vector<std::string> clicked;
};

class ToolbarTest : public AppKitTest {
protected:
    ToolbarTest() {
        toolbar->setDisplayMode(NSToolbar::DisplayMode::iconAndLabel);
        toolbar->setDelegate(screens);
        window->setTitle("Cadensor");
        window->setToolbar(toolbar);
    }
    // A click on an item, in base coordinates (the title area lies above
    // the content).
    void clickItem(std::size_t index) {
        // The rectangles are laid out for a 400-point width and measured from the top of the title
        // area. Base coordinates count up from the bottom of the 300 + title-area height, hence
        // the subtraction.
        const CGRect rect = toolbar->itemRects(400)[index];
        click(window, CGPoint(rect.midX(), 300 + NSToolbar::titleAreaHeight - rect.midY()));
    }

    std::shared_ptr<NSWindow> window = makeWindow(400, 300);
    std::shared_ptr<Screens> screens = std::make_shared<Screens>();
    std::shared_ptr<NSToolbar> toolbar = std::make_shared<NSToolbar>();
};

TEST_F(ToolbarTest, DelegateSuppliesTheDefaultItemsInOrder) {
    ASSERT_EQ(toolbar->items().size(), 2u);
    EXPECT_EQ(toolbar->items()[0]->itemIdentifier(), "trigger");
    EXPECT_EQ(toolbar->items()[1]->label(), "Preferences");
    EXPECT_EQ(toolbar->items()[1]->toolbar(), toolbar.get());
    // "unknown" is not among the delegate's identifiers, so the toolbar stays at two items.
    toolbar->insertItem("unknown", 0);  // not allowed: ignored
    EXPECT_EQ(toolbar->items().size(), 2u);
    const auto rects = toolbar->itemRects(400);
    EXPECT_LT(rects[0].maxX(), rects[1].minX());
    EXPECT_LE(rects[1].maxX(), 400);
}

TEST_F(ToolbarTest, ClickSelectsASelectableItemThenSendsItsAction) {
    toolbar->setSelectedItemIdentifier("trigger");
    clickItem(1);
    EXPECT_EQ(toolbar->selectedItemIdentifier(), "preferences");
    EXPECT_EQ(screens->clicked, std::vector<std::string>{"preferences"});
    // A disabled item neither takes the selection nor runs its action.
    toolbar->items()[0]->setEnabled(false);
    clickItem(0);
    EXPECT_EQ(toolbar->selectedItemIdentifier(), "preferences");
    EXPECT_EQ(screens->clicked.size(), 1u);
    // A click in the content does not reach the toolbar.
    click(window, CGPoint(toolbar->itemRects(400)[1].midX(), 290));
    EXPECT_EQ(screens->clicked.size(), 1u);
}

TEST_F(ToolbarTest, ActionWithAGoneTargetDoesNotRun) {
    auto item = toolbar->items()[0];
    bool ran = false;
    {
        auto target = std::make_shared<int>(0);
        // The target is the only owner of the int, so it is destroyed when this block ends.
        item->setTarget(target);
        item->setAction([&](NSToolbarItem*) { ran = true; });
    }
    // Once the target is gone, `sendAction` reports false and the closure is never called.
    EXPECT_FALSE(item->sendAction());
    EXPECT_FALSE(ran);
}

TEST_F(ToolbarTest, RenderedWindowShowsTheToolbarInTheTitleArea) {
    toolbar->setSelectedItemIdentifier("trigger");
    TempDir dir;
    const std::string path = dir.path() + "/toolbar.png";
    ASSERT_TRUE(window->renderPNG(path));
    PNGReader png(path);
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(png.width(), 400);
    EXPECT_EQ(png.height(), 300 + static_cast<int>(NSToolbar::titleAreaHeight));
    // Pixel (200, 26) is the reference colour; each item must differ from it in more than 20
    // pixels.
    const std::uint32_t background = png.pixel(200, 26);
    for (const CGRect& rect : toolbar->itemRects(400)) {
        SCOPED_TRACE(rect.minX());
        EXPECT_GT(png.countDifferent(static_cast<int>(rect.minX()), static_cast<int>(rect.minY()),
                                     static_cast<int>(rect.maxX()), static_cast<int>(rect.maxY()), background),
                  20);
    }
    EXPECT_GT(png.countDifferent(10, 10, 80, 42, background), 10);  // the title

    toolbar->setVisible(false);
    ASSERT_TRUE(window->renderPNG(path));
    PNGReader plain(path);
    // A hidden toolbar adds no title area, so the image is just the content height.
    EXPECT_EQ(plain.height(), 300);
}

}  // namespace

// A drawing of only what changed in the content shows the title area as it
// is now too: the toolbar tells no one of its selection.
TEST_F(ToolbarTest, AnUpdatedPictureShowsTheSelectedItem) {
    auto label = NSTextField::labelWithString("Triggers");
    label->setFrame(CGRect(20, 20, 200, 20));
    window->contentView()->addSubview(label);
    toolbar->setSelectedItemIdentifier("trigger");
    window->makeKeyAndOrderFront();
    auto picture = PNGWindowPresenter::picture(*window);

    toolbar->setSelectedItemIdentifier("preferences");
    label->setStringValue("Preferences");
    PNGWindowPresenter::update(*window, *picture);
    auto whole = PNGWindowPresenter::picture(*window);
    // The surfaces are flushed before their raw bytes are read. Comparing stride × height bytes
    // covers every row, padding included.
    cairo_surface_flush(picture->surface());
    cairo_surface_flush(whole->surface());
    const int stride = cairo_image_surface_get_stride(whole->surface());
    const int height = cairo_image_surface_get_height(whole->surface());
    ASSERT_EQ(cairo_image_surface_get_height(picture->surface()), height);
    EXPECT_EQ(std::memcmp(cairo_image_surface_get_data(picture->surface()), cairo_image_surface_get_data(whole->surface()),
                          std::size_t(stride) * std::size_t(height)),
              0);
}
