/*
 * Exercises a view controller's loading and appearance callbacks, and a split view controller
 * holding a sidebar and a detail pane. The fixture's build puts both panes in a window and lays it
 * out once. widths lays out again before reading the pane thicknesses, and resize sets the content
 * size and then lays out, so each expectation sees settled geometry. The cases cover how
 * appearance reaches the panes, how widths divide under resizes, constraints and divider moves,
 * and what collapsing and replacing panes do.
 */
#include "AppKitTestSupport.h"
#include "NSLog.h"
#include "NSSplitView.h"
#include "NSViewController.h"

namespace {

// Counts viewDidLoad calls and records the four appearance callbacks in call order, each word
// followed by a space, so one string comparison checks both the order and that nothing repeats.
class CountingController : public NSViewController {
public:
    void viewDidLoad() override { ++didLoad; }
    void viewWillAppear() override { events += "willAppear "; }
    void viewDidAppear() override { events += "didAppear "; }
    void viewWillDisappear() override { events += "willDisappear "; }
    void viewDidDisappear() override { events += "didDisappear "; }
    int didLoad = 0;
    std::string events;
};

class SplitViewTest : public AppKitTest {
protected:
    // Sidebar (minimum 250, holding 251) and detail (minimum 300, holding
    // 250) in a window of the given content width.
    void build(CGFloat width) {
        window = makeWindow(width, 300);
        controller = std::make_shared<NSSplitViewController>();
        sidebar = NSSplitViewItem::sidebarWithViewController(std::make_shared<CountingController>());
        // Collapsing stays refused until CollapseAndRemoveItems turns it on.
        sidebar->setCanCollapse(false);
        // The sidebar's holding priority of 251 is above the detail's 250, so when the window
        // shrinks the detail pane gives way first.
        sidebar->setHoldingPriority(251);
        sidebar->setMinimumThickness(250);
        controller->addSplitViewItem(sidebar);
        detail = NSSplitViewItem::make(std::make_shared<CountingController>());
        detail->setHoldingPriority(250);
        detail->setMinimumThickness(300);
        controller->addSplitViewItem(detail);
        window->setContentViewController(controller);
        // Laying out here gives the panes their widths before any case reads them: at 800 that is
        // 250 for the sidebar, 1 for the divider and 549 for the detail.
        window->layoutIfNeeded();
    }
    // Lays out first, so a change made just before, such as setPosition, already shows in the
    // thicknesses, which are listed sidebar first.
    std::vector<CGFloat> widths() {
        window->layoutIfNeeded();
        return controller->splitView()->paneThicknesses();
    }
    void resize(CGFloat width) {
        window->setContentSize(CGSize(width, 300));
        window->layoutIfNeeded();
    }

    std::shared_ptr<NSWindow> window;
    std::shared_ptr<NSSplitViewController> controller;
    std::shared_ptr<NSSplitViewItem> sidebar, detail;
};

TEST_F(SplitViewTest, ViewLoadsOnceAndHearsAppearance) {
    auto controller = std::make_shared<CountingController>();
    EXPECT_FALSE(controller->isViewLoaded());
    auto view = controller->view();
    // The second call finds the view loaded, so didLoad stays at 1; the second
    // makeKeyAndOrderFront below likewise adds no second appearance pair.
    controller->view();
    EXPECT_EQ(controller->didLoad, 1);
    auto window = makeWindow();
    window->setContentViewController(controller);
    EXPECT_EQ(window->contentView(), view);
    // Installing the controller as content view controller chains the responders: view, then
    // controller, then window.
    EXPECT_EQ(view->nextResponder(), controller.get());
    EXPECT_EQ(controller->nextResponder(), window.get());
    window->makeKeyAndOrderFront();
    window->makeKeyAndOrderFront();
    EXPECT_EQ(controller->events, "willAppear didAppear ");
}

// The panes hear what their split view hears, and a pane put in or taken
// out while the window shows appears or disappears then.
TEST_F(SplitViewTest, PanesHearAppearanceWithTheirSplitView) {
    build(800);
    // Returns a reference to a pane's recorded events; the static cast holds only because every
    // item passed to it here wraps a CountingController.
    auto events = [](const std::shared_ptr<NSSplitViewItem>& item) -> std::string& {
        return std::static_pointer_cast<CountingController>(item->viewController())->events;
    };
    EXPECT_EQ(events(sidebar), "");
    window->makeKeyAndOrderFront();
    EXPECT_EQ(events(sidebar), "willAppear didAppear ");
    EXPECT_EQ(events(detail), "willAppear didAppear ");

    auto replacement = NSSplitViewItem::make(std::make_shared<CountingController>());
    controller->removeSplitViewItem(detail);
    controller->addSplitViewItem(replacement);
    // Removing the pane while the window shows sends it the disappear pair after its earlier
    // appear pair, and the pane added in its place appears at once.
    EXPECT_EQ(events(detail), "willAppear didAppear willDisappear didDisappear ");
    EXPECT_EQ(events(replacement), "willAppear didAppear ");

    // Ordering the window out makes each pane still in the split view disappear; the removed
    // detail hears nothing more.
    window->orderOut();
    EXPECT_EQ(events(sidebar), "willAppear didAppear willDisappear didDisappear ");
    EXPECT_EQ(events(replacement), "willAppear didAppear willDisappear didDisappear ");
    // Hidden, a pane comes and goes unheard.
    controller->removeSplitViewItem(replacement);
    controller->addSplitViewItem(detail);
    EXPECT_EQ(events(replacement), "willAppear didAppear willDisappear didDisappear ");
    EXPECT_EQ(events(detail), "willAppear didAppear willDisappear didDisappear ");
}

TEST_F(SplitViewTest, SidebarKeepsItsWidthAndMinimumsHoldUnderResize) {
    build(800);
    // 250 + 1 + 549 = 800, the window's content width.
    EXPECT_EQ(widths(), (std::vector<CGFloat>{250, 549}));  // thin divider of 1
    struct Case {
        CGFloat windowWidth;
        CGFloat contentWidth;
        std::vector<CGFloat> panes;
    };
    // In each case the panes and the divider add up to the content width, with the sidebar held at
    // 250: 1000 gives 250 + 1 + 749. At 400 the minimums 250 + 1 + 300 = 551 are wider than asked,
    // so the content stays 551.
    const Case cases[] = {
        {1000, 1000, {250, 749}},
        {600, 600, {250, 349}},
        {551, 551, {250, 300}},
        // Narrower than both minimums: the content keeps the minimum.
        {400, 551, {250, 300}},
        {900, 900, {250, 649}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windowWidth);
        resize(c.windowWidth);
        EXPECT_NEAR(window->contentView()->frame().size.width, c.contentWidth, 1e-6);
        EXPECT_EQ(widths(), c.panes);
    }
}

TEST_F(SplitViewTest, APanesOwnRequiredWidthConstraintIsItsMinimumToo) {
    build(800);
    auto content = detail->viewController()->view();
    // This required constraint raises the detail's minimum from the item's 300 to 460.
    content->widthAnchor().constraintGreaterThanOrEqualToConstant(460)->setActive(true);
    auto wish = content->widthAnchor().constraintGreaterThanOrEqualToConstant(700);
    wish->setPriority(NSLayoutConstraint::Priority::defaultHigh);  // not required: no limit
    wish->setActive(true);
    struct Case {
        CGFloat windowWidth;
        CGFloat contentWidth;
        std::vector<CGFloat> panes;
    };
    // At 600 the content cannot go under 250 + 1 + 460 = 711; at 800 and 1000 the detail takes
    // whatever the sidebar and divider leave.
    const Case cases[] = {
        {800, 800, {250, 549}},
        {600, 711, {250, 460}},
        {1000, 1000, {250, 749}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windowWidth);
        resize(c.windowWidth);
        EXPECT_NEAR(window->contentView()->frame().size.width, c.contentWidth, 1e-6);
        EXPECT_EQ(widths(), c.panes);
    }
    // The divider stops there as well.
    controller->splitView()->setPosition(900, 0);
    // After the 1000 case, asking for the divider at 900 stops it where the detail keeps 460: 1000
    // - 1 - 460 = 539.
    EXPECT_EQ(widths(), (std::vector<CGFloat>{539, 460}));

    // A pane put in later is laid out without breaking its constraint.
    std::vector<std::string> logged;
    // Collects every logged line so the last check shows that laying out the new pane logged
    // nothing; the previous handler is put back before the assertions.
    auto previous = NSLogSetHandler([&](std::string_view line) { logged.emplace_back(line); });
    controller->removeSplitViewItem(detail);
    detail = NSSplitViewItem::make(std::make_shared<NSViewController>());
    detail->viewController()->view()->widthAnchor().constraintGreaterThanOrEqualToConstant(460)->setActive(true);
    controller->addSplitViewItem(detail);
    resize(600);
    NSLogSetHandler(previous);
    EXPECT_EQ(widths(), (std::vector<CGFloat>{250, 460}));
    EXPECT_EQ(logged, std::vector<std::string>{});
}

TEST_F(SplitViewTest, DraggedDividerStaysWithinMinimumsAndDetailGivesFirst) {
    build(1000);
    auto split = controller->splitView();
    // The divider's rectangle is read after build has laid out, and the mouse goes down in its
    // middle so the drag starts on the divider.
    const CGRect divider = *split->dividerRect(0);
    const CGFloat y = 150;
    NSApplication::shared().sendEvent(NSEvent::mouseDown(CGPoint(divider.midX(), y), window));
    NSApplication::shared().sendEvent(NSEvent::mouseEvent(NSEvent::EventType::leftMouseDragged, CGPoint(400, y),
                                                         NSEvent::ModifierFlags{0}, std::nullopt, window));
    NSApplication::shared().sendEvent(NSEvent::mouseUp(CGPoint(400, y), window));
    // Dragging to x 400 leaves 1000 - 400 - 1 = 599 to the detail.
    EXPECT_EQ(widths(), (std::vector<CGFloat>{400, 599}));
    split->setPosition(900, 0);  // the detail pane cannot go under 300
    // 1000 - 1 - 300 = 699 for the sidebar.
    EXPECT_EQ(widths(), (std::vector<CGFloat>{699, 300}));
    split->setPosition(400, 0);
    resize(800);  // the detail pane shrinks first ...
    // All 200 points come off the detail: 800 - 400 - 1 = 399.
    EXPECT_EQ(widths(), (std::vector<CGFloat>{400, 399}));
    resize(650);  // ... then the sidebar down to its minimum
    // With the detail at its 300 minimum, the sidebar gives the rest: 650 - 1 - 300 = 349.
    EXPECT_EQ(widths(), (std::vector<CGFloat>{349, 300}));
}

TEST_F(SplitViewTest, CollapseAndRemoveItems) {
    build(800);
    sidebar->setCollapsed(true);  // cannot collapse: refused
    EXPECT_FALSE(sidebar->isCollapsed());
    sidebar->setCanCollapse(true);
    sidebar->setCollapsed(true);
    // Collapsed, the sidebar and the divider take no width, and the detail fills all 800 points.
    EXPECT_EQ(widths(), (std::vector<CGFloat>{0, 800}));
    EXPECT_TRUE(sidebar->viewController()->view()->isHidden());
    sidebar->setCollapsed(false);
    // Expanding brings back 250 + 1 + 549.
    EXPECT_EQ(widths(), (std::vector<CGFloat>{250, 549}));

    std::weak_ptr<NSViewController> oldDetail = detail->viewController();
    controller->removeSplitViewItem(detail);
    detail.reset();
    // The old view controller expires once the test's own item is reset, so after removal the
    // split view controller keeps no reference to it.
    EXPECT_TRUE(oldDetail.expired());
    auto replacement = NSSplitViewItem::make(std::make_shared<NSViewController>());
    replacement->setMinimumThickness(300);
    controller->addSplitViewItem(replacement);
    // The replacement takes the detail slot with the same widths, and the controller's children
    // stay at two, without the removed pane's controller.
    EXPECT_EQ(widths(), (std::vector<CGFloat>{250, 549}));
    EXPECT_EQ(controller->children().size(), 2u);
}

}  // namespace
