/*
 * Tests PlatformView, the base view that make builds: it runs setupView once and starts flipped
 * and layer-backed. The view has hooks for drawing, layout and mouse events, which reach it only
 * while interaction is enabled. Its redraw and layout flags, when set off the main thread, are
 * posted to the main loop and applied when loop_ runs pending work. Probe records every hook call
 * as a string, so tests compare the exact sequence. The tool tip tests check PlatformToolTip's
 * sizing, line positions and drawing under fixed or replaced font metrics. Gallery draws the
 * shapes into one picture.
 */
#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Drawing.h"
#include "PlatformToolTip.h"
#include "PlatformView.h"
#include "SyncSpinner.h"
#include "TempDir.h"
#include "ViewsTestSupport.h"

namespace {

// Writes down every hook call, points as "x,y".
class Probe : public PlatformView {
public:
    using PlatformView::PlatformView;
    using PlatformView::mouseDown;
    using PlatformView::mouseMoved;
    using PlatformView::rightMouseDown;

    void setupView() override { ++setups; }
    void drawContent(CGContext&) override { ++draws; }
    void layoutContent() override { ++layouts; }
    void mouseDown(CGPoint at) override { seen.push_back("down " + text(at)); }
    void rightMouseDown(CGPoint at) override { seen.push_back("right " + text(at)); }
    void mouseMoved(CGPoint at) override { seen.push_back("moved " + text(at)); }
    void mouseLeft() override { seen.push_back("left"); }

    // to_string gives six decimals. Trailing zeros are cut, and then a bare dot, so 10.000000
    // becomes "10" and 50.400000 becomes "50.4".
    static std::string text(CGPoint p) {
        auto number = [](CGFloat v) {
            std::string s = std::to_string(v);
            s.erase(s.find_last_not_of('0') + 1);
            if (s.back() == '.') s.pop_back();
            return s;
        };
        return number(p.x) + "," + number(p.y);
    }

    // Counters are compared against exact call counts, so tests reset them before the step they
    // check.
    int setups = 0, draws = 0, layouts = 0;
    std::vector<std::string> seen;
};

class PlatformViewTest : public ViewsTest {
protected:
    // The probe is placed at (20, 10), 100 x 50, in a 200 x 100 window. The window is made key and
    // laid out before any test sends events.
    PlatformViewTest() {
        window = makeWindow(200, 100);
        probe = PlatformView::make<Probe>();
        probe->setFrame(CGRect(20, 10, 100, 50));
        window->contentView()->addSubview(probe);
        window->makeKeyAndOrderFront();
        window->layoutIfNeeded();
    }
    // A point of the probe (flipped: y from its top) in window coordinates.
    CGPoint inWindow(CGFloat x, CGFloat y) const { return probe->convertTo(CGPoint(x, y), nullptr); }
    // Dispatches through the shared application's sendEvent, so hit testing and tracking decide
    // which view gets the event.
    void send(NSEvent::EventType type, CGPoint at) {
        NSApplication::shared().sendEvent(NSEvent::mouseEvent(type, at, {}, std::nullopt, window));
    }

    std::shared_ptr<NSWindow> window;
    std::shared_ptr<Probe> probe;
};

TEST_F(PlatformViewTest, StartsFlippedLayerBackedAndQuietWithItsSetupRunOnce) {
    auto fresh = PlatformView::make<Probe>();
    // make has already called setupView exactly once.
    EXPECT_EQ(fresh->setups, 1);
    EXPECT_EQ(fresh->frame(), CGRect());
    EXPECT_TRUE(fresh->isFlipped());
    EXPECT_TRUE(fresh->wantsLayer());
    EXPECT_TRUE(fresh->layer());
    EXPECT_TRUE(fresh->isAnimated());
    EXPECT_FALSE(fresh->interactionEnabled());
    EXPECT_FALSE(fresh->viewNeedsLayout());
    EXPECT_FALSE(fresh->viewNeedsRedraw());
    EXPECT_FALSE(fresh->trackingArea());
    EXPECT_EQ(&fresh->backingLayer(), fresh->layer().get());
    // With the layer removed, backingLayer installs a new one and returns it.
    fresh->setLayer(nullptr);
    CALayer& installed = fresh->backingLayer();
    EXPECT_EQ(&installed, fresh->layer().get());
}

TEST_F(PlatformViewTest, AViewWithoutSizeNeitherDrawsNorLaysOut) {
    // A zero width must skip both drawContent and layoutContent, even with layout requested.
    probe->setFrame(CGRect(20, 10, 0, 50));
    probe->setNeedsLayout(true);
    probe->draws = probe->layouts = 0;
    render(*window);
    EXPECT_EQ(probe->draws, 0);
    EXPECT_EQ(probe->layouts, 0);

    probe->setFrame(CGRect(20, 10, 100, 50));
    probe->setNeedsLayout(true);
    render(*window);
    EXPECT_EQ(probe->draws, 1);
    EXPECT_GE(probe->layouts, 1);
    // The drawing context is cleared again once rendering is over.
    EXPECT_EQ(probe->currentContext(), nullptr);
}

TEST_F(PlatformViewTest, APressFirstReportsLeavingAndAReleaseReachesNoHook) {
    probe->setInteractionEnabled(true);
    // The first move puts the pointer inside, so the press below starts from an entered state.
    send(NSEvent::EventType::mouseMoved, inWindow(10, 5));
    probe->seen.clear();
    send(NSEvent::EventType::leftMouseDown, inWindow(10, 5));
    send(NSEvent::EventType::leftMouseUp, inWindow(10, 5));
    send(NSEvent::EventType::rightMouseDown, inWindow(10, 5));
    // Each press first reports leaving, then the press itself. The release reaches no hook at all.
    EXPECT_EQ(probe->seen, (std::vector<std::string>{"left", "down 10,5", "left", "right 10,5"}));
}

TEST_F(PlatformViewTest, ThePointerMovingInAndOutReachesTheHooks) {
    probe->setInteractionEnabled(true);
    // x 150 lies outside the 100-wide probe, so the pointer starts outside.
    send(NSEvent::EventType::mouseMoved, inWindow(150, 5));
    probe->seen.clear();
    send(NSEvent::EventType::mouseMoved, inWindow(5, 5));
    send(NSEvent::EventType::mouseMoved, inWindow(6, 7));
    send(NSEvent::EventType::mouseMoved, inWindow(150, 5));
    // Entering with a move reports the point as entered and as moved.
    auto& seen = probe->seen;
    // unique folds adjacent duplicate entries, such as the double report on entering, before the
    // exact comparison.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"moved 5,5", "moved 6,7", "left"}));
}

TEST_F(PlatformViewTest, InteractionTurnedOnUnderThePointerReportsItAtOnce) {
    send(NSEvent::EventType::mouseMoved, inWindow(40, 20));
    // With interaction off, a move reaches no hook.
    EXPECT_TRUE(probe->seen.empty());
    probe->setInteractionEnabled(true);
    // Enabling interaction with the pointer already inside reports a move at once and installs a
    // tracking area over the bounds.
    EXPECT_EQ(probe->seen, std::vector<std::string>{"moved 40,20"});
    ASSERT_TRUE(probe->trackingArea());
    EXPECT_EQ(probe->trackingArea()->options().rawValue, 131u);
    EXPECT_EQ(probe->trackingArea()->rect(), probe->bounds());

    send(NSEvent::EventType::mouseMoved, inWindow(150, 20));
    probe->seen.clear();
    // Enabling again with the pointer now outside reports leaving at once.
    probe->setInteractionEnabled(true);
    EXPECT_EQ(probe->seen, std::vector<std::string>{"left"});
}

TEST_F(PlatformViewTest, WithoutInteractionClicksGoToWhatLiesBelow) {
    auto below = PlatformView::make<Probe>();
    below->setFrame(CGRect(0, 0, 200, 100));
    below->setInteractionEnabled(true);
    window->contentView()->addSubview(below, NSWindowOrderingMode::below, nullptr);
    probe->setInteractionEnabled(true);
    probe->setInteractionEnabled(false);
    // Disabling interaction removes the tracking areas installed a step earlier.
    EXPECT_TRUE(probe->trackingAreas().empty());
    below->seen.clear();
    probe->seen.clear();
    send(NSEvent::EventType::leftMouseDown, inWindow(10, 5));
    EXPECT_TRUE(probe->seen.empty());
    ASSERT_FALSE(below->seen.empty());
    // Probe point (10, 5) is window point (30, 55). In the flipped 100-high view below, that is
    // (30, 100 - 55) = (30, 45).
    EXPECT_EQ(below->seen.back(), "down 30,45");
}

TEST_F(PlatformViewTest, ToolTipsOpenBesideThePoint) {
    auto wide = PlatformView::make<Probe>();
    wide->setFrame(CGRect(0, 0, 300, 100));
    auto tip = PlatformView::make<Probe>();
    tip->setFrameSize(CGSize(100, 30));
    const struct {
        CGPoint at, origin;
    } cases[] = {
        {CGPoint(250, 20), CGPoint(150, 25)},  // no room right nor above
        {CGPoint(10, 50), CGPoint(10, 15)},
        {CGPoint(60, 50), CGPoint(60, 15)},
        {CGPoint(50.4, 40.5), CGPoint(50, 6)},   // halves round away from zero
        {CGPoint(20, 20), CGPoint(20, 25)},
    };
    // With a 100 x 30 tip the origin is normally the point's x and y - 35. (10, 50) gives (10,
    // 15). With no room above, y + 5 is used: (20, 20) gives (20, 25). Past the right edge, x -
    // 100 is used: 250 gives 150. 40.5 - 35 = 5.5 rounds to 6, and 50.4 to 50.
    for (const auto& c : cases) EXPECT_EQ(wide->toolTipOrigin(*tip, c.at), c.origin) << Probe::text(c.at);
    auto narrow = PlatformView::make<Probe>();
    narrow->setFrame(CGRect(0, 0, 80, 100));
    // Past the right edge and no room on the left either.
    EXPECT_EQ(narrow->toolTipOrigin(*tip, CGPoint(50, 50)), CGPoint(1, 15));
}

TEST_F(PlatformViewTest, FlagsSetOnTheMainThreadAskAppKitAtOnce) {
    render(*window);
    EXPECT_FALSE(probe->needsDisplay());
    // On the main thread the view's own flag and AppKit's needsDisplay change together, in both
    // directions.
    probe->setViewNeedsRedraw(true);
    EXPECT_TRUE(probe->viewNeedsRedraw());
    EXPECT_TRUE(probe->needsDisplay());
    render(*window);
    probe->setViewNeedsRedraw(false);
    EXPECT_FALSE(probe->viewNeedsRedraw());
    EXPECT_FALSE(probe->needsDisplay());

    probe->setNeedsLayout(false);
    // needsLayout is cleared first so the test shows setViewNeedsLayout setting it.
    probe->setViewNeedsLayout(true);
    EXPECT_TRUE(probe->viewNeedsLayout());
    EXPECT_TRUE(probe->needsLayout());
}

TEST_F(PlatformViewTest, FlagsSetOnAnotherThreadAreHandedToTheMainLoop) {
    render(*window);
    probe->setNeedsLayout(false);
    std::thread worker([p = probe] {
        p->setViewNeedsRedraw(true);
        p->setViewNeedsLayout(true);
    });
    worker.join();
    // Nothing changes until the main loop runs the posted work, neither the view's flags nor
    // AppKit's.
    EXPECT_FALSE(probe->viewNeedsRedraw());
    EXPECT_FALSE(probe->needsDisplay());
    EXPECT_FALSE(probe->viewNeedsLayout());
    loop_->runPending();
    EXPECT_TRUE(probe->viewNeedsRedraw());
    EXPECT_TRUE(probe->needsDisplay());
    EXPECT_TRUE(probe->viewNeedsLayout());
    EXPECT_TRUE(probe->needsLayout());
}

TEST_F(PlatformViewTest, AViewGoneBeforeTheMainLoopTurnsIsNotTouched) {
    auto gone = PlatformView::make<Probe>();
    std::weak_ptr<Probe> weak = gone;
    std::thread worker([&gone] { gone->setViewNeedsRedraw(true); });
    worker.join();
    gone.reset();
    // The posted work holds no strong reference, so the view is really gone.
    EXPECT_TRUE(weak.expired());
    // Running the pending work after the view is gone must not touch it; the test only needs this
    // to return.
    loop_->runPending();
}

// Every text measures 20.2 x 14.9 points, whatever the font.
class OddMetrics : public FontMetricsProvider {
public:
    // The ascent and descent add up to a 14.9-point line.
    FontMetrics metrics(const NSFont&) const override { return {14.9 * 0.8, -14.9 * 0.2, 10, 7, 0}; }
    // Any non-empty text is 20.2 wide, and an empty one is zero.
    CGFloat width(std::string_view utf8, const NSFont&) const override { return utf8.empty() ? 0 : 20.2; }
};

// Counts the size computations.
class CountingToolTip : public PlatformToolTip {
public:
    using PlatformToolTip::PlatformToolTip;
    void updateSize() override {
        ++sizings;
        // Counts first, then sizes as the base does, so the frame results are unchanged.
        PlatformToolTip::updateSize();
    }
    int sizings = 0;
};

class ToolTipTest : public ViewsTest {
protected:
    std::shared_ptr<CountingToolTip> tip = PlatformView::make<CountingToolTip>();
};

TEST_F(ToolTipTest, ALabelAloneSizesTheBubbleWithThePadding) {
    ScopedFontMetricsProvider odd(std::make_shared<OddMetrics>());
    tip->setFrameOrigin(CGPoint(7, 3));
    tip->setLabel("Locked");
    // The label's 20.2 x 14.9 rounds to 20.5 x 15.0. Adding padding of 9 left, 9 right and 4 top
    // and bottom gives 38.5 x 23, and the width comes out as 39.
    EXPECT_EQ(tip->frame(), CGRect(7, 3, 39, 23));
    EXPECT_EQ(tip->labelPosition(), CGPoint(9, 4));

    // The label is drawn with its top-left corner there.
    CGContext context(CGSize(39, 23), 1, true);
    context.setRecording(true);
    NSGraphicsContextScope current(context);
    tip->drawContent(context);
    ASSERT_EQ(context.records().size(), 2u);
    // The background fill covering the whole bubble is recorded before the text, so the label is
    // drawn on top.
    EXPECT_EQ(context.records()[0].kind, CGDrawingRecord::Kind::fillPath);
    EXPECT_EQ(context.records()[0].rect, CGRect(0, 0, 39, 23));
    EXPECT_EQ(context.records()[0].color, NSColor::controlBackgroundColor());
    EXPECT_EQ(context.records()[1].text, "Locked");
    EXPECT_EQ(context.records()[1].rect.origin, CGPoint(9, 4));
    EXPECT_EQ(context.records()[1].color, NSColor::controlTextColor());
}

TEST_F(ToolTipTest, ThreeLinesStackWithTheirOwnFonts) {
    // Fixed metrics: characters half the point size wide, lines as high.
    tip->setHeadline("Head");         // 20 x 10 -> 20.5 x 10.5
    tip->setLabel("Label text");      // 60 x 12 -> 60.5 x 12.5
    tip->setSublabel("sub");          // 15 x 10 -> 15.5 x 10.5
    // Widest is 60.5 + 18 = 78.5, which becomes 79. The heights 10.5 + 12.5 + 10.5 + 8 = 41.5
    // become 42.
    EXPECT_EQ(tip->frame().size, CGSize(79, 42));
    EXPECT_EQ(tip->headlinePosition(), CGPoint(9, 4));
    // The positions come out whole: 4 + 10.5 gives 15, and 15 + 12.5 gives 28.
    EXPECT_EQ(tip->labelPosition(), CGPoint(9, 15));
    EXPECT_EQ(tip->sublabelPosition(), CGPoint(9, 28));
}

TEST_F(ToolTipTest, LinesAreReadAsMarkdown) {
    tip->setLabel("**Bold** x");  // "Bold x": 6 characters of 6 points
    // The markup is dropped: 6 characters of 6 points is 36, so 36.5 + 18 becomes 55. The 12.5
    // line plus 8 becomes 21.
    EXPECT_EQ(tip->frame().size, CGSize(37 + 18, 13 + 8));
}

TEST_F(ToolTipTest, ASublabelWithoutALabelFollowsTheHeadline) {
    tip->setHeadline("Head");
    tip->setSublabel("sub");
    // With no label the sublabel takes the label's place, 15.
    EXPECT_EQ(tip->sublabelPosition(), CGPoint(9, 15));
    EXPECT_EQ(tip->frame().size, CGSize(21 + 18, 21 + 8));
}

TEST_F(ToolTipTest, OnlyNewTextsAndThePaddingSizeAgain) {
    tip->setLabel("Same");
    EXPECT_EQ(tip->sizings, 1);
    tip->setLabel("Same");
    // Setting an equal label again does not size the bubble again.
    EXPECT_EQ(tip->sizings, 1);
    tip->setLabelFontSize(20);
    tip->setCornerRadius(2);
    tip->setBgColor(NSColor::black());
    tip->setTitleColor(NSColor::white());
    // The font size, corner radius and colours only ask for a redraw.
    EXPECT_EQ(tip->sizings, 1);
    EXPECT_TRUE(tip->viewNeedsRedraw());
    // The new font size shows at the next sizing.
    const CGSize before = tip->frame().size;
    // Changing the padding sizes again and picks up the 20-point label font, so the bubble widens.
    tip->setContentPadding(NSEdgeInsets{4, 9, 4, 9});
    EXPECT_EQ(tip->sizings, 2);
    EXPECT_GT(tip->frame().width(), before.width);
}

TEST_F(ToolTipTest, WithoutTextsTheBubbleIsThePadding) {
    // With no text ever set, no sizing has run and the frame is still zero.
    EXPECT_EQ(tip->frame().size, CGSize(0, 0));
    tip->setContentPadding(NSEdgeInsets{4, 9, 4, 9});
    EXPECT_EQ(tip->frame().size, CGSize(18, 8));
    // A point inside the bubble hits nothing, so the tip does not take clicks there.
    EXPECT_EQ(tip->hitTest(CGPoint(5, 5)), nullptr);
}

// A base view drawing the shapes of the drawing functions, with three
// lines of text, a tool tip and a spinner beside it: one picture to look at.
class Gallery : public PlatformView {
public:
    using PlatformView::PlatformView;
    // Only the picture and one bubble pixel are checked; the shapes give something to look at.
    void drawContent(CGContext& context) override {
        drawRoundedRect(context, NSColor::colorWithWhite(0.95), true, bounds(), 6);
        drawText(context, "Headline", NSFont::boldSystemFont(10), NSTextAlignment::left, TextVerticalAlignment::top,
                 NSColor::darkGray(), false, std::nullopt, CGPoint(10, 8), 200);
        drawText(context, "Label in the middle", NSFont::systemFont(13), NSTextAlignment::left,
                 TextVerticalAlignment::top, NSColor::black(), false, std::nullopt, CGPoint(10, 22), 200);
        drawText(context, "sublabel", NSFont::systemFont(10), NSTextAlignment::left, TextVerticalAlignment::top,
                 NSColor::gray(), false, NSColor::systemBlue(), CGPoint(10, 39), 200);
        drawArc(context, NSColor::systemRed(), false, CGPoint(40, 90), 20, 0, 4.5, 4);
        drawArc(context, NSColor::systemOrange(), true, CGPoint(90, 90), 20, 0, 2, 1);
        drawOval(context, NSColor::systemGreen(), true, CGRect(120, 70, 50, 40));
        drawOval(context, NSColor::black(), false, CGRect(180, 70, 40, 40));
        drawRoundedRect(context, NSColor::systemBlue(), false, CGRect(230, 70, 50, 40), 8);
        drawDashedRoundedRect(context, NSColor::black(), CGRect(290, 70, 50, 40), 6);
        drawLine(context, NSColor::black(), std::nullopt, CGPoint(20, 125), CGPoint(160, 125));
        drawLine(context, NSColor::systemPurple(), 4, CGPoint(20, 135), CGPoint(160, 135));
        drawDashedLine(context, NSColor::black(), 2, CGPoint(20, 145), CGPoint(160, 145), {6, 3});
        stripePatternColor(NSColor::systemTeal()).setFill();
        context.fill(CGRect(180, 120, 160, 40));
        drawText(context, "right, bottom", NSFont::systemFont(11), NSTextAlignment::right,
                 TextVerticalAlignment::bottom, NSColor::black(), false, std::nullopt, CGPoint(340, 60), 200);
    }
};

TEST_F(ViewsTest, GalleryPicture) {
    auto window = makeWindow(460, 180);
    auto gallery = PlatformView::make<Gallery>();
    gallery->setFrame(CGRect(10, 10, 350, 160));
    window->contentView()->addSubview(gallery);
    auto tip = PlatformView::make<PlatformToolTip>();
    tip->setHeadline("Headline");
    tip->setLabel("Tool tip **label**");
    tip->setSublabel("sublabel");
    tip->setBgColor(NSColor::colorWithWhite(0.2));
    tip->setTitleColor(NSColor::white());
    tip->setFrameOrigin(CGPoint(365, 100));
    window->contentView()->addSubview(tip);
    auto spinner = std::make_shared<SyncSpinner>(SyncSpinner::SpinnerType::normal);
    spinner->setFrameOrigin(CGPoint(400, 30));
    window->contentView()->addSubview(spinner);
    spinner->rotateClockwise(1);
    // An eighth of a turn, so the spinner is caught turned.
    loop_->advance(0.125);

    TempDir dir;
    ASSERT_TRUE(window->renderPNG(dir.file("utilviews.png")));
    // When the environment variable names a directory, a copy of the picture is kept there too.
    if (const char* keep = std::getenv("CADENSOR_SNAPSHOT_DIR")) window->renderPNG(std::string(keep) + "/utilviews.png");
    auto picture = render(*window);
    // The tool tip's dark bubble and the gallery's light background.
    const CGRect tipInWindow = tip->convertTo(tip->bounds(), nullptr);
    // Three points inside the bubble's left edge, at mid height, the white-0.2 background shows a
    // red component of about 0.2.
    auto bubble = picture->colorAt(CGPoint(tipInWindow.minX() + 3, tipInWindow.midY()));
    ASSERT_TRUE(bubble);
    EXPECT_NEAR(bubble->redComponent(), 0.2, 0.01);
}

}  // namespace
