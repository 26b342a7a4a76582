/*
 * Tests tracking areas and animation groups. `Hover` rebuilds one tracking area over its bounds
 * each time it is asked, counts those requests, and logs each entry, exit and move in its own
 * coordinates. `move` sends a mouse-moved event through the application, and `loop_` drives
 * pending work and virtual time. The tracking tests cover event order, key-window and hidden
 * rules, owners that are gone, scrolled documents, and views that move under a still pointer. The
 * animation tests check that values change at once while completions wait for the group's
 * duration.
 */
#include <functional>
#include <string>
#include <vector>

#include "AppKitTestSupport.h"

namespace {

using Options = NSTrackingArea::Options;

// Records what its tracking area reports, and rebuilds the area over its
// bounds whenever the window asks.
class Hover : public NSView {
public:
    Hover(CGRect frame, Options options) : NSView(frame), options(options) {}
    // The old area is removed before the new one is added, so the view holds one area matching its
    // current bounds.
    void updateTrackingAreas() override {
        ++updates;
        if (area) removeTrackingArea(area);
        area = std::make_shared<NSTrackingArea>(bounds(), options, this);
        addTrackingArea(area);
    }
    void mouseEntered(NSEvent& event) override { log.push_back("entered " + where(event)); }
    void mouseExited(NSEvent& event) override { log.push_back("exited " + where(event)); }
    void mouseMoved(NSEvent& event) override { log.push_back("moved " + where(event)); }
    // The point is in the view's own coordinates, truncated to whole numbers.
    std::string where(NSEvent& event) const {
        const CGPoint p = convertFrom(event.locationInWindow(), nullptr);
        return std::to_string(int(p.x)) + "," + std::to_string(int(p.y));
    }

    Options options;
    std::shared_ptr<NSTrackingArea> area;
    std::vector<std::string> log;
    int updates = 0;
};

class TrackingTest : public AppKitTest {
protected:
    static void move(const std::shared_ptr<NSWindow>& window, CGPoint to) {
        NSApplication::shared().sendEvent(NSEvent::mouseMoved(to, window));
    }
};

TEST_F(TrackingTest, OwnersHearEnteringMovingAndLeaving) {
    auto window = makeWindow(200, 200);
    window->makeKeyAndOrderFront();
    auto hover = std::make_shared<Hover>(CGRect(50, 50, 100, 100),
                                         Options::mouseEnteredAndExited | Options::mouseMoved | Options::activeAlways);
    auto quiet = std::make_shared<Hover>(CGRect(0, 0, 40, 40), Options::mouseEnteredAndExited | Options::activeAlways);
    window->contentView()->addSubview(hover);
    window->contentView()->addSubview(quiet);
    move(window, CGPoint(10, 180));
    move(window, CGPoint(60, 60));
    move(window, CGPoint(70, 60));
    move(window, CGPoint(170, 60));
    move(window, CGPoint(10, 10));
    // Hover spans (50, 50) to (150, 150). (10, 180) is outside it. (60, 60) enters at local 10,10
    // and also reports a move there. (70, 60) moves to 20,10, and (170, 60) exits at 120,10.
    EXPECT_EQ(hover->log, (std::vector<std::string>{"entered 10,10", "moved 10,10", "moved 20,10", "exited 120,10"}));
    // Without the mouseMoved option only the edges are reported.
    EXPECT_EQ(quiet->log, std::vector<std::string>{"entered 10,10"});
}

TEST_F(TrackingTest, AreasFollowTheViewAfterItMoves) {
    auto window = makeWindow(200, 200);
    window->makeKeyAndOrderFront();
    auto hover = std::make_shared<Hover>(CGRect(0, 0, 50, 50), Options::mouseEnteredAndExited | Options::activeAlways);
    window->contentView()->addSubview(hover);
    // (150, 150) is outside the 50 × 50 view, so nothing is logged yet.
    move(window, CGPoint(150, 150));
    const int updates = hover->updates;
    EXPECT_GE(updates, 1);
    move(window, CGPoint(160, 150));
    EXPECT_EQ(hover->updates, updates);  // nothing moved, nothing asked
    hover->setFrame(CGRect(140, 140, 50, 50));
    move(window, CGPoint(150, 150));
    // The new frame brings one more request; the point (150, 150) then lies at local 10,10 inside
    // it.
    EXPECT_EQ(hover->updates, updates + 1);
    EXPECT_EQ(hover->log, std::vector<std::string>{"entered 10,10"});
}

TEST_F(TrackingTest, ActivityFollowsTheOptions) {
    auto window = makeWindow(200, 200);
    auto keyOnly = std::make_shared<Hover>(CGRect(0, 0, 200, 200),
                                           Options::mouseEnteredAndExited | Options::activeInKeyWindow);
    window->contentView()->addSubview(keyOnly);
    // The window is not key, so an area active only in the key window reports nothing.
    move(window, CGPoint(20, 20));
    EXPECT_TRUE(keyOnly->log.empty());
    window->makeKey();
    move(window, CGPoint(30, 20));
    EXPECT_EQ(keyOnly->log, std::vector<std::string>{"entered 30,20"});

    // Hidden views are not tracked; showing them again reports the entry.
    keyOnly->setHidden(true);
    move(window, CGPoint(40, 20));
    keyOnly->setHidden(false);
    move(window, CGPoint(50, 20));
    // Hiding logs no exit, and showing the view again logs a fresh entry.
    EXPECT_EQ(keyOnly->log, (std::vector<std::string>{"entered 30,20", "entered 50,20"}));
}

TEST_F(TrackingTest, AnAreaWhoseOwnerIsGoneStaysQuiet) {
    auto window = makeWindow(200, 200);
    auto view = std::make_shared<NSView>(CGRect(0, 0, 200, 200));
    window->contentView()->addSubview(view);
    // The owner has an empty frame and sits in no view; it is passed as a plain pointer to an area
    // held by another view.
    auto owner = std::make_shared<Hover>(CGRect(), Options::mouseEnteredAndExited | Options::activeAlways);
    view->addTrackingArea(std::make_shared<NSTrackingArea>(
        CGRect(0, 0, 200, 200), Options::mouseEnteredAndExited | Options::activeAlways, owner.get()));
    move(window, CGPoint(10, 10));
    EXPECT_EQ(owner->log.size(), 1u);
    owner.reset();
    move(window, CGPoint(300, 300));  // must not crash
    // The area stays on the view after its owner is gone, until removed explicitly.
    EXPECT_EQ(view->trackingAreas().size(), 1u);
    view->removeTrackingArea(view->trackingAreas().front());
    EXPECT_TRUE(view->trackingAreas().empty());
}

TEST_F(TrackingTest, AScrolledAreaIsTrackedWhereItIsSeen) {
    auto window = makeWindow(200, 100);
    auto scroll = std::make_shared<NSScrollView>(CGRect(0, 0, 200, 100));
    window->contentView()->addSubview(scroll);
    auto document = std::make_shared<NSView>(CGRect(0, 0, 200, 300));
    scroll->setDocumentView(document);
    auto hover = std::make_shared<Hover>(CGRect(0, 250, 200, 50),
                                         Options::mouseEnteredAndExited | Options::activeAlways);
    document->addSubview(hover);
    window->layoutIfNeeded();
    // The unflipped document shows its bottom: the hover view is out of sight.
    move(window, CGPoint(10, 75));
    EXPECT_TRUE(hover->log.empty());
    scroll->scroll(CGPoint(0, 200));  // now its top
    move(window, CGPoint(10, 80));
    // After scrolling to 200, window y 80 is document y 280, which is local y 30 in the hover
    // view.
    EXPECT_EQ(hover->log, std::vector<std::string>{"entered 10,30"});
    // Scrolling asks the views for their areas again before the next event.
    const int updates = hover->updates;
    scroll->scroll(CGPoint(0, 100));
    move(window, CGPoint(10, 80));
    EXPECT_EQ(hover->updates, updates + 1);
}

// Views that move, come or go under a pointer at rest are told it entered
// or left them on the next turn, as a move would tell them; nothing moved,
// so nobody hears a move. Not while a button is held, nor once the pointer
// has left the window.
TEST_F(TrackingTest, ViewsThatMoveUnderAStillPointerHearItEnterOrLeave) {
    // `before` sets up a pointer state, and `heard` is the log expected after the two frame
    // changes.
    struct Case {
        const char* what;
        std::function<void(const std::shared_ptr<NSWindow>&)> before;
        std::vector<std::string> heard;
    };
    const std::vector<Case> cases = {
        {"the pointer at rest", [](const auto&) {}, {"entered 10,10", "exited 10,60"}},
        {"a button held (a drag)",
         [](const auto& window) { NSApplication::shared().sendEvent(NSEvent::mouseDown(CGPoint(10, 110), window)); },
         {}},
        {"the pointer gone to another window", [](const auto& window) { window->mouseExitedWindow(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto window = makeWindow(200, 200);
        window->makeKeyAndOrderFront();
        auto hover = std::make_shared<Hover>(CGRect(0, 0, 50, 50),
                                             Options::mouseEnteredAndExited | Options::mouseMoved | Options::activeAlways);
        window->contentView()->addSubview(hover);
        // The pointer rests at (10, 110), above the view's first frame.
        move(window, CGPoint(10, 110));
        c.before(window);
        // The view moves under the pointer (local 10,10), but nothing is reported until the loop
        // turns.
        hover->setFrame(CGRect(0, 100, 50, 50));
        EXPECT_TRUE(hover->log.empty()) << "not before the change is done";
        loop_->runPending();
        // The view now spans y 50–100, so the pointer at 110 is outside, at local 10,60.
        hover->setFrame(CGRect(0, 50, 50, 50));
        loop_->runPending();
        EXPECT_EQ(hover->log, c.heard);
    }
}

// MARK: Animation

class AnimationTest : public AppKitTest {};

TEST_F(AnimationTest, ChangesTakeTheirFinalValuesAtOnceAndCompletionWaitsForTheDuration) {
    auto view = std::make_shared<NSView>(CGRect(0, 0, 100, 100));
    int completions = 0;
    NSAnimationContext::runAnimationGroup(
        [&](NSAnimationContext& context) {
            context.setDuration(0.3);
            context.setTimingFunction(NSAnimationContext::TimingFunction::easeOut);
            view->animator().setAlphaValue(0);
            view->animator().setFrameOrigin(CGPoint(0, 20));
        },
        [&] { ++completions; });
    EXPECT_EQ(view->alphaValue(), 0);
    EXPECT_EQ(view->frame().origin, CGPoint(0, 20));
    // After 0.29 of the 0.3 seconds the completion has not run; the next 0.01 runs it, and only
    // once.
    loop_->advance(0.29);
    EXPECT_EQ(completions, 0);
    loop_->advance(0.01);
    EXPECT_EQ(completions, 1);
    loop_->advance(5);
    EXPECT_EQ(completions, 1);
}

TEST_F(AnimationTest, GroupsNestAndKeepTheirOwnDurations) {
    std::vector<std::string> done;
    NSAnimationContext::beginGrouping();
    EXPECT_EQ(NSAnimationContext::current().duration(), NSAnimationContext::defaultDuration);
    NSAnimationContext::current().setDuration(1);
    NSAnimationContext::current().setCompletionHandler([&] { done.push_back("outer"); });
    NSAnimationContext::runAnimationGroup([&](NSAnimationContext& inner) {
        // The inner group inherits the outer 1 second, then shortens to 0.2.
        EXPECT_EQ(inner.duration(), 1);  // a nested group starts from its parent
        inner.setDuration(0.2);
    }, [&] { done.push_back("inner"); });
    NSAnimationContext::endGrouping();
    NSAnimationContext::endGrouping();  // one too many: harmless
    loop_->advance(0.5);
    // After 0.5 the 0.2-second inner group is done, and the 1-second outer group only after
    // another 0.5.
    EXPECT_EQ(done, std::vector<std::string>{"inner"});
    loop_->advance(0.5);
    EXPECT_EQ(done, (std::vector<std::string>{"inner", "outer"}));
}

TEST_F(AnimationTest, ACompletionThatOutlivesItsViewFindsItGone) {
    std::weak_ptr<NSView> weak;
    bool ran = false;
    {
        auto view = std::make_shared<NSView>(CGRect(0, 0, 10, 10));
        weak = view;
        NSAnimationContext::runAnimationGroup([&](NSAnimationContext&) { view->animator().setHidden(true); },
                                              [weak, &ran] { ran = weak.expired(); });
        // The animator applies hidden at once, before the block destroys the view.
        EXPECT_TRUE(view->isHidden());
    }
    loop_->advance(1);
    EXPECT_TRUE(ran);
    // An animator of a view that is gone does nothing.
    auto view = std::make_shared<NSView>();
    NSViewAnimator animator = view->animator();
    view.reset();
    // The animator outlives its view, and this call must do nothing.
    animator.setAlphaValue(0.5);
}

TEST_F(AnimationTest, ABoundsOriginChangeScrollsAClipView) {
    auto window = makeWindow(100, 100);
    auto scroll = std::make_shared<NSScrollView>(CGRect(0, 0, 100, 100));
    window->contentView()->addSubview(scroll);
    auto document = std::make_shared<NSView>(CGRect(0, 0, 100, 400));
    scroll->setDocumentView(document);
    window->layoutIfNeeded();
    NSAnimationContext::runAnimationGroup(
        [&](NSAnimationContext&) { scroll->contentView()->animator().setBoundsOrigin(CGPoint(0, 120)); });
    EXPECT_EQ(scroll->documentVisibleRect().origin.y, 120);
}

}  // namespace
