/*
 * Checks RoundedButton: its defaults and measured size, the type presets, corner radius and bezel
 * drawing, disabled and pressed colours, the click zones set by the side images, the dropdown menu
 * and its reporting, the remembered minimum width, attributed and markdown titles, the shadow, a
 * menu choice outliving the button, and a rendered contrast check. The fixture puts a 200 x 40
 * blue button with a black title into a key window and records each clicked-handler call as a
 * (click type, tag) pair in `clicks`. `render` draws the button alone into its own context, so
 * pixel checks do not depend on the window, while `press` goes through the application's event
 * dispatch like a real click.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "AppKitTestSupport.h"
#include "CALayer.h"
#include "CGContext.h"
#include "RoundedButton.h"
#include "TempDir.h"
#include "ColorMatching.h"
#include "PictureChecks.h"

namespace {

using ClickType = RoundedButton::ClickType;

// Reads the foreground colour of the first character; nullopt when the string has no such
// attribute there, and `std::get` throws if the attribute holds something other than a colour.
std::optional<NSColor> colorOf(const NSAttributedString& text) {
    auto value = text.attribute(NSAttributedStringKey::foregroundColor, 0);
    if (!value) return std::nullopt;
    return std::get<NSColor>(*value);
}

// Measures with an unbounded size so nothing wraps or truncates, then rounds each side up to whole
// points, the figure the size expectations add the insets to.
CGSize measured(const NSAttributedString& text) {
    constexpr CGFloat largest = std::numeric_limits<CGFloat>::max();
    const CGRect r = text.boundingRect(CGSize(largest, largest), NSStringDrawingTruncatesLastVisibleLine);
    return CGSize(std::ceil(r.size.width), std::ceil(r.size.height));
}

class RoundedButtonTest : public AppKitTest {
protected:
    RoundedButtonTest() {
        // The window is made key before the button is added so that mouse events are routed to it,
        // and the layout pass gives the side views their frames before any test looks at them.
        window->makeKeyAndOrderFront();
        button->setFrame(CGRect(0, 0, 200, 40));
        button->setButtonColor(NSColor::blue());
        button->setTitleColor(NSColor::black());
        // Captures the fixture, so every click the button reports is appended to `clicks` in
        // order.
        button->setClickedHandler([this](RoundedButton&, ClickType click, long tag) {
            clicks.push_back({click, tag});
        });
        window->contentView()->addSubview(button);
        window->layoutIfNeeded();
    }

    // The button drawn alone into a context of its size.
    std::unique_ptr<CGContext> render() {
        auto context = std::make_unique<CGContext>(button->bounds().size, 1, true);
        // The scope makes the new context current for the duration of `draw`, so the button paints
        // into it rather than into the window.
        NSGraphicsContextScope scope(*context);
        button->draw(button->bounds());
        return context;
    }
    // Window coordinates of a point of the button (x from its left, y from
    // its top).
    CGPoint at(CGFloat x, CGFloat y) const { return button->convertTo(CGPoint(x, y), nullptr); }
    void press(CGFloat x) {
        // Down then up at half the button's height makes one complete click at the given x.
        NSApplication::shared().sendEvent(NSEvent::mouseDown(at(x, 20), window));
        NSApplication::shared().sendEvent(NSEvent::mouseUp(at(x, 20), window));
    }

    struct Click {
        ClickType click;
        long tag;
        bool operator==(const Click&) const = default;
    };

    std::shared_ptr<NSWindow> window = makeWindow(400, 200);
    std::shared_ptr<RoundedButton> button = RoundedButton::make();
    std::vector<Click> clicks;
};

TEST_F(RoundedButtonTest, AFreshButtonIsNormalAndMeasuresItsTitlePlusInsets) {
    // A separate button, so these defaults are seen before the fixture's colours and frame are
    // applied.
    auto fresh = RoundedButton::make();
    EXPECT_EQ(fresh->type(), RoundedButton::RoundedButtonType::normal);
    EXPECT_EQ(fresh->titleInsets(), (NSEdgeInsets{8, 24, 8, 24}));
    EXPECT_EQ(fresh->font(), NSFont::systemFont(12));
    EXPECT_EQ(fresh->title(), "");
    EXPECT_FALSE(fresh->isBordered());
    EXPECT_EQ(fresh->buttonType(), NSButton::ButtonType::momentaryPushIn);
    EXPECT_EQ(fresh->bezel(), RoundedButton::BezelType::filled);
    EXPECT_EQ(fresh->cornerRadius(), -1);
    EXPECT_EQ(fresh->disabledButtonColor(), NSColor::colorWithRGBHex(0x848484));
    EXPECT_TRUE(fresh->menu());
    EXPECT_TRUE(fresh->leftView()->isHidden());
    const CGSize empty = measured(fresh->makeAttributedTitle(false));
    // The width adds 48 (left and right insets of 24 each) and the height adds 16 (top and bottom
    // insets of 8), even when the title is empty.
    EXPECT_EQ(fresh->intrinsicContentSize(), CGSize(empty.width + 48, empty.height + 16));

    fresh->setTitle("Run now");
    const CGSize title = measured(fresh->makeAttributedTitle(false));
    EXPECT_GT(title.width, 0);
    EXPECT_EQ(fresh->intrinsicContentSize(), CGSize(title.width + 48, title.height + 16));
}

TEST_F(RoundedButtonTest, TypesSetInsetsAndFonts) {
    using T = RoundedButton::RoundedButtonType;
    const std::tuple<T, NSEdgeInsets, NSFont> table[] = {
        {T::tiny, {0, 4, 0, 4}, NSFont::systemFont(11)},
        {T::small, {2, 8, 2, 8}, NSFont::systemFont(11)},
        {T::normal, {8, 24, 8, 24}, NSFont::systemFont(12)},
        {T::large, {18, 48, 18, 48}, NSFont::systemFont(17, NSFont::Weight::bold)},
    };
    for (const auto& [type, insets, font] : table) {
        button->setType(type);
        EXPECT_EQ(button->titleInsets(), insets) << int(type);
        EXPECT_EQ(button->font(), font) << int(type);
        // Each type also sets the font of the button's menu, so the dropdown matches the title.
        EXPECT_EQ(button->menu()->font(), font) << int(type);
    }
}

TEST_F(RoundedButtonTest, CornerRadiusMinusOneIsACapsuleAndZeroASharpRectangle) {
    auto capsule = render();
    // With radius -1 the ends are fully rounded, so the pixel at (1, 1) lies outside the face
    // while (20, 20), inside the rounded end, is filled.
    EXPECT_FALSE(near(capsule->colorAt({1, 1}), NSColor::blue()));
    EXPECT_TRUE(near(capsule->colorAt({20, 20}), NSColor::blue()));
    button->setCornerRadius(0);
    auto sharp = render();
    // With radius 0 the fill reaches the very corner pixel.
    EXPECT_TRUE(near(sharp->colorAt({0.5, 0.5}), NSColor::blue()));
}

TEST_F(RoundedButtonTest, MouseOverFillFillsOnlyWhileOverOrOnAndNoneNeverFills) {
    button->setTitle("Go");
    button->setBezel(RoundedButton::BezelType::mouseOverFill);
    // The sample point lies on the face, away from the short title, so it shows whether the face
    // is filled: with this bezel it is empty at rest and filled while on.
    EXPECT_FALSE(near(render()->colorAt({30, 20}), NSColor::blue()));
    button->setIsOn(true);
    EXPECT_TRUE(button->isFilledState());
    EXPECT_TRUE(near(render()->colorAt({30, 20}), NSColor::blue()));
    button->setIsOn(false);
    // The pointer comes in through the tracking area.
    NSApplication::shared().sendEvent(NSEvent::mouseMoved(at(100, 20), window));
    EXPECT_TRUE(button->isMouseOver());
    // The point (300, 150) lies outside the 200 x 40 button at the window origin, so the tracking
    // area reports that the pointer left.
    NSApplication::shared().sendEvent(NSEvent::mouseMoved(CGPoint(300, 150), window));
    EXPECT_FALSE(button->isMouseOver());
    NSApplication::shared().sendEvent(NSEvent::mouseMoved(at(100, 20), window));
    EXPECT_TRUE(near(render()->colorAt({30, 20}), NSColor::blue()));

    // With no bezel the face stays empty even while on, but the title must still be drawn, counted
    // as pixels with alpha above 0.3 in the middle of the button.
    button->setBezel(RoundedButton::BezelType::none);
    button->setIsOn(true);
    auto context = render();
    EXPECT_FALSE(near(context->colorAt({30, 20}), NSColor::blue()));
    int ink = 0;
    // Sampling at half-point offsets reads pixel centres rather than pixel edges.
    for (CGFloat x = 80.5; x < 120; x += 1)
        for (CGFloat y = 10.5; y < 30; y += 1)
            if (auto c = context->colorAt({x, y}); c && c->alphaComponent() > 0.3) ++ink;
    EXPECT_GT(ink, 0) << "the title is drawn";
}

TEST_F(RoundedButtonTest, DisabledAndPressedColours) {
    button->setTitle("Save");
    button->setSubtitle("to disk");
    button->setEnabled(false);
    // The point (100, 2) is on the face near its top edge, clear of the title and subtitle:
    // disabled it shows the disabled colour, and the title and subtitle fade to 0.5 and 0.8 alpha.
    EXPECT_TRUE(near(render()->colorAt({100, 2}), NSColor::colorWithRGBHex(0x848484)));
    EXPECT_DOUBLE_EQ(colorOf(button->makeAttributedTitle(false))->alphaComponent(), 0.5);
    EXPECT_DOUBLE_EQ(colorOf(button->makeAttributedTitle(true))->alphaComponent(), 0.8);

    button->setEnabled(true);
    button->setHighlighted(true);
    // Highlighted, the face is drawn at 0.7 alpha and the title and subtitle both at 0.7.
    EXPECT_TRUE(near(render()->colorAt({100, 2}), NSColor::blue().withAlphaComponent(0.7)));
    EXPECT_DOUBLE_EQ(colorOf(button->makeAttributedTitle(false))->alphaComponent(), 0.7);
    EXPECT_DOUBLE_EQ(colorOf(button->makeAttributedTitle(true))->alphaComponent(), 0.7);
}

TEST_F(RoundedButtonTest, ClicksReportTheirZoneByTheSideImages) {
    button->setLeftImage(NSImage::make(CGSize(16, 16)));
    button->setRightImage(NSImage::make(CGSize(10, 10)));
    window->layoutIfNeeded();
    // The left view sits at the left inset, 24, and is centred vertically: (40 - 16) / 2 = 12.
    EXPECT_EQ(button->leftView()->frame(), CGRect(24, 12, 16, 16));
    // The right view ends at the right inset: 200 - 10 - 24 = 166, and (40 - 10) / 2 = 15
    // vertically.
    EXPECT_EQ(button->rightView()->frame(), CGRect(200 - 10 - 24, 15, 10, 10));
    // The side zones reach 8 points past their views: the left view ends at 40, so 47 is a left
    // click and 48 is already middle; the right view starts at 166, so 158.5 is right and 157.5
    // middle.
    press(47);
    press(48);
    press(158.5);  // right view starts at 166: within 8 points
    press(157.5);
    // Without a menu choice every click carries tag -1.
    EXPECT_EQ(clicks, (std::vector<Click>{{ClickType::left, -1},
                                          {ClickType::middle, -1},
                                          {ClickType::right, -1},
                                          {ClickType::middle, -1}}));
    button->setEnabled(false);
    press(100);
    // A disabled button records nothing.
    EXPECT_EQ(clicks.size(), 4u);
}

TEST_F(RoundedButtonTest, AMiddleClickOpensTheMenuAndIsReportedAfterItCloses) {
    button->addMenuItem("Daily", 1);
    button->addMenuItem("Weekly", 2);
    button->addMenuSeparator();
    button->addMenuItem("Monthly", 3);
    window->layoutIfNeeded();
    // A middle click on a button with menu items opens the menu and reports nothing while it is
    // tracking.
    press(100);
    auto menu = button->menu();
    ASSERT_TRUE(menu->isTracking());
    EXPECT_TRUE(clicks.empty());

    // The user picks the second item.
    auto menuWindow = std::static_pointer_cast<NSWindow>(menu->trackingWindow()->weak_from_this().lock());
    const CGPoint onWeekly = menu->trackingWindow()->contentView()->convertTo(
        CGPoint(20, NSMenu::verticalPadding + NSMenu::itemHeight * 1.5), nullptr);
    NSApplication::shared().sendEvent(NSEvent::mouseDown(onWeekly, menuWindow));
    NSApplication::shared().sendEvent(NSEvent::mouseUp(onWeekly, menuWindow));
    // Running pending work lets the deferred reports run once the menu has closed.
    loop_->runPending();
    // The chosen item is reported first with its tag, then the click itself with -1; the choice
    // also becomes a plain title and clears the mouse-over state.
    EXPECT_EQ(clicks, (std::vector<Click>{{ClickType::middle, 2}, {ClickType::middle, -1}}));
    EXPECT_EQ(button->title(), "Weekly");
    EXPECT_TRUE(button->hasPlainTitle());
    EXPECT_FALSE(button->isMouseOver());

    // Closed without a choice: only the click.
    clicks.clear();
    press(100);
    menu->cancelTracking();
    loop_->runPending();
    // Cancelling reports only the click, with no item tag.
    EXPECT_EQ(clicks, (std::vector<Click>{{ClickType::middle, -1}}));
}

TEST_F(RoundedButtonTest, FullWidthMenuActionOnlyOpensTheMenu) {
    button->addMenuItem("Daily", 1);
    button->setFullWidthMenuAction(true);
    // With the full-width menu action, a click anywhere only opens the menu, and even after it
    // closes no click is reported.
    press(100);
    EXPECT_TRUE(button->menu()->isTracking());
    button->menu()->cancelTracking();
    loop_->runPending();
    EXPECT_TRUE(clicks.empty());
}

TEST_F(RoundedButtonTest, MenuItemsBringTheIndicatorAndSelectingSetsTheTitle) {
    auto own = NSImage::make(CGSize(12, 12));
    button->setRightImage(own);
    button->addMenuItem("Daily", 1);
    // A right image the caller set survives adding menu items.
    EXPECT_EQ(button->rightImage(), own);
    button->removeAllMenuItems();
    // Removing all menu items clears the right image, even one the caller set, and hides the right
    // view.
    EXPECT_FALSE(button->rightImage());
    EXPECT_TRUE(button->rightView()->isHidden());
    EXPECT_EQ(button->menu()->numberOfItems(), 0);

    button->addMenuItem("Daily", 1);
    button->addMenuItem("Weekly", 2);
    ASSERT_TRUE(button->rightImage());
    // Adding items installs the down indicator as the right image.
    EXPECT_EQ(button->rightImage(), NSImage::named("ButtonDownSmall"));
    EXPECT_FALSE(button->rightView()->isHidden());
    button->selectMenuItem(2);
    EXPECT_EQ(button->title(), "Weekly");
    // An unknown tag leaves the title as it was.
    button->selectMenuItem(9);
    EXPECT_EQ(button->title(), "Weekly");

    // Without a menu nothing is added, but the indicator still follows.
    button->removeAllMenuItems();
    // With the menu removed, adding items adds nothing to a menu, but the indicator still appears
    // and disappears with add and remove.
    button->setMenu(nullptr);
    button->addMenuItem("Daily", 1);
    EXPECT_TRUE(button->rightImage());
    button->addMenuSeparator();
    button->removeAllMenuItems();
    EXPECT_FALSE(button->rightImage());
}

TEST_F(RoundedButtonTest, MaintainMinWidthKeepsTheWidestTitleUntilReset) {
    button->setMaintainMinWidth(true);
    button->setTitle("A much longer title");
    const CGFloat wide = button->intrinsicContentSize().width;
    button->setTitle("Short");
    // While the minimum width is kept, a shorter title does not shrink the button until
    // `resetMinWidth`.
    EXPECT_EQ(button->intrinsicContentSize().width, wide);
    button->resetMinWidth();
    EXPECT_LT(button->intrinsicContentSize().width, wide);

    button->setTitle("A much longer title");
    // Called only for its side effect: the widest title seen so far is recorded when the size is
    // computed.
    button->intrinsicContentSize();
    button->setMaintainMinWidth(false);
    button->setTitle("Short");
    EXPECT_LT(button->intrinsicContentSize().width, wide);
    // Turning the setting off lets the button shrink and sets the stored minimum back to 0.
    EXPECT_EQ(button->currentMinTitleWidth(), 0);
}

TEST_F(RoundedButtonTest, AttributedTitlesKeepTheirColoursUntilASubtitleComes) {
    NSAttributedString red("Alert", {{NSAttributedStringKey::foregroundColor, NSColor::red()}});
    button->setAttributedTitle(red);
    EXPECT_FALSE(button->hasPlainTitle());
    button->setEnabled(false);
    button->setIsOn(true);
    // An attributed title keeps its own colour even when disabled and on; only the font is set to
    // the button's 12-point system font.
    auto drawn = button->makeAttributedTitle(false);
    EXPECT_EQ(colorOf(drawn), NSColor::red());
    EXPECT_EQ(std::get<NSFont>(*drawn.attribute(NSAttributedStringKey::font, 0)), NSFont::systemFont(12));

    button->setSubtitle("details");
    // A subtitle turns the title back into a plain one, so the caller's red is replaced.
    EXPECT_TRUE(button->hasPlainTitle());
    EXPECT_NE(colorOf(button->makeAttributedTitle(false)), NSColor::red());
    auto subtitle = button->makeAttributedTitle(true);
    // The subtitle uses 0.8 of the title size, semibold, centred and truncated in the middle.
    EXPECT_EQ(std::get<NSFont>(*subtitle.attribute(NSAttributedStringKey::font, 0)),
              NSFont::systemFont(12 * 0.8, NSFont::Weight::semibold));
    auto paragraph = subtitle.paragraphStyle(0);
    ASSERT_TRUE(paragraph);
    EXPECT_EQ(paragraph->alignment, NSTextAlignment::center);
    EXPECT_EQ(paragraph->lineBreakMode, NSLineBreakMode::byTruncatingMiddle);
}

TEST_F(RoundedButtonTest, MarkdownTitlesAreParsedAndCentred) {
    button->setParseMarkdown(true);
    button->setTitle("Run **now**");
    auto drawn = button->makeAttributedTitle(false);
    // The markdown markers are removed from the drawn string, and the result is centred.
    EXPECT_EQ(drawn.string(), "Run now");
    EXPECT_EQ(drawn.paragraphStyle(0)->alignment, NSTextAlignment::center);
}

TEST_F(RoundedButtonTest, ShadowAndSizeToFit) {
    button->setHasShadow(true);
    ASSERT_TRUE(button->layer());
    EXPECT_FLOAT_EQ(button->layer()->shadowOpacity(), 0.2f);
    EXPECT_EQ(button->layer()->shadowRadius(), 4);
    EXPECT_EQ(button->layer()->shadowOffset(), CGSize(0, 0));
    button->setHasShadow(false);
    // Turning the shadow off sets the layer's opacity to 0.
    EXPECT_FLOAT_EQ(button->layer()->shadowOpacity(), 0);

    button->sizeToFit();
    // `sizeToFit` leaves the fixture's 200 x 40 frame unchanged.
    EXPECT_EQ(button->frame(), CGRect(0, 0, 200, 40));
}

TEST_F(RoundedButtonTest, AMenuChoiceAfterTheButtonWentCallsNothing) {
    button->addMenuItem("Daily", 1);
    auto item = button->menu()->items()[0];
    button->removeFromSuperview();
    button.reset();
    // Once the button is gone, triggering the surviving menu item reports false and records
    // nothing.
    EXPECT_FALSE(item->sendAction());
    EXPECT_TRUE(clicks.empty());
}

TEST_F(RoundedButtonTest, ButtonsRender) {
    // Six buttons of different kinds are laid out in a row, rendered to a PNG, and their titles
    // checked for contrast.
    auto row = std::make_shared<NSView>(CGRect(0, 0, 400, 200));
    window->contentView()->addSubview(row);
    auto add = [&](CGRect frame, auto configure) {
        auto b = RoundedButton::make();
        b->setFrame(frame);
        b->setButtonColor(NSColor::systemBlue());
        configure(*b);
        row->addSubview(b);
        return b;
    };
    add(CGRect(10, 150, 180, 36), [](RoundedButton& b) { b.setTitle("Run shortcut"); });
    add(CGRect(210, 150, 180, 36), [](RoundedButton& b) {
        b.setTitle("Disabled");
        b.setEnabled(false);
    });
    add(CGRect(10, 95, 180, 44), [](RoundedButton& b) {
        b.setTitle("Sync");
        b.setSubtitle("last run 2 min ago");
        b.setCornerRadius(8);
    });
    auto menuButton = add(CGRect(210, 95, 180, 36), [](RoundedButton& b) {
        b.setTitle("Daily");
        b.setLeftImage(NSImage::systemSymbol("clock"));
    });
    menuButton->addMenuItem("Daily", 1);
    menuButton->addMenuItem("Weekly", 2);
    add(CGRect(10, 45, 180, 36), [](RoundedButton& b) {
        b.setTitle("Hover fill");
        b.setBezel(RoundedButton::BezelType::mouseOverFill);
        b.setTitleColor(NSColor::systemBlue());
    });
    add(CGRect(210, 45, 180, 36), [](RoundedButton& b) {
        b.setType(RoundedButton::RoundedButtonType::small);
        b.setTitle("Small **bold**");
        b.setParseMarkdown(true);
        b.setIsOn(true);
        b.setButtonColor(NSColor::systemGreen());
    });
    TempDir dir;
    ASSERT_TRUE(window->renderPNG(dir.file("buttons.png")));
    // Every enabled button in the default blue stands out from its face
    // (3:1, as the coloured title of a button without a face at rest
    // reaches); the green one's colours are the test's own choice.
    std::vector<CGRect> titles;
    // Only the row's subviews count, so the fixture button is left out; skipping the disabled one
    // and the green one leaves four.
    for (const auto& view : row->subviews())
        if (auto* button = dynamic_cast<RoundedButton*>(view.get());
            button && button->isEnabled() && button->title() != "Small **bold**")
            titles.push_back(windowFrame(*button));
    ASSERT_EQ(titles.size(), 4u);
    // Each of the four title areas, in window coordinates, must reach a contrast of 3 to 1 in the
    // rendered picture.
    expectPictureShows(dir.file("buttons.png"), false, titles, 3.0);
    // When the snapshot directory variable is set, a copy is also written there to look at.
    if (const char* keep = std::getenv("CADENSOR_SNAPSHOT_DIR"))
        window->renderPNG(std::string(keep) + "/rounded-buttons.png");
}

}  // namespace
