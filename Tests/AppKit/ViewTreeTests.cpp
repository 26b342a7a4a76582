/*
 * Tests of the NSView tree under the AppKitTest fixture: subview order, shared ancestors, refused
 * cycles, ownership between parents and children, point and rectangle conversion between flipped
 * and unflipped views, hit testing, a view's window, tag lookup and rejected geometry. Each test
 * builds its own views with make_shared, and the parent's subviews array is what keeps children
 * alive. Flipped gives a view whose y axis runs downward, and order() snapshots a subviews array
 * so that whole orderings can be compared at once.
 */
#include <vector>

#include "AppKitTestSupport.h"
#include "NSLog.h"

namespace {

class ViewTreeTest : public AppKitTest {};

struct Flipped : NSView {
    using NSView::NSView;
    bool isFlipped() const override { return true; }
};

// Returns the subviews' raw pointers in array order; as the first test shows, index 0 is the
// backmost view, and new or re-added subviews go to the end, the front.
std::vector<NSView*> order(const NSView& view) {
    std::vector<NSView*> result;
    for (const auto& subview : view.subviews()) result.push_back(subview.get());
    return result;
}

TEST_F(ViewTreeTest, SubviewsKeepZOrder) {
    auto root = std::make_shared<NSView>();
    auto a = std::make_shared<NSView>();
    auto b = std::make_shared<NSView>();
    auto c = std::make_shared<NSView>();
    auto d = std::make_shared<NSView>();
    root->addSubview(a);
    root->addSubview(b);
    // Placing c below b puts it just before b in the array, giving a, c, b.
    root->addSubview(c, NSWindowOrderingMode::below, b.get());
    // Below a null relative view puts d behind every sibling, at index 0, giving d, a, c, b.
    root->addSubview(d, NSWindowOrderingMode::below, nullptr);
    EXPECT_EQ(order(*root), (std::vector<NSView*>{d.get(), a.get(), c.get(), b.get()}));

    // Adding a subview again moves it to the front.
    root->addSubview(d);
    EXPECT_EQ(order(*root), (std::vector<NSView*>{a.get(), c.get(), b.get(), d.get()}));

    auto e = std::make_shared<NSView>();
    // The replacement takes c's slot, and c is detached with its superview cleared.
    root->replaceSubview(c.get(), e);
    EXPECT_EQ(order(*root), (std::vector<NSView*>{a.get(), e.get(), b.get(), d.get()}));
    EXPECT_EQ(c->superview(), nullptr);
    EXPECT_EQ(e->superview(), root.get());

    // Moving a view to another superview takes it out of the first.
    a->addSubview(b);
    // b's old slot closes up and the other subviews keep their relative order.
    EXPECT_EQ(order(*root), (std::vector<NSView*>{a.get(), e.get(), d.get()}));
    EXPECT_EQ(b->superview(), a.get());
}

TEST_F(ViewTreeTest, SharedAncestorIsTheNearestCommonOne) {
    auto root = std::make_shared<NSView>();
    auto left = std::make_shared<NSView>();
    auto right = std::make_shared<NSView>();
    auto deep = std::make_shared<NSView>();
    auto stranger = std::make_shared<NSView>();
    root->addSubview(left);
    root->addSubview(right);
    left->addSubview(deep);
    // root is the nearest view on both superview chains, whichever of the two views asks.
    EXPECT_EQ(deep->ancestorSharedWithView(right.get()), root.get());
    EXPECT_EQ(right->ancestorSharedWithView(deep.get()), root.get());
    // A view counts as its own ancestor: left is deep's superview and so is the answer, and a view
    // shared with itself is itself.
    EXPECT_EQ(deep->ancestorSharedWithView(left.get()), left.get());
    EXPECT_EQ(left->ancestorSharedWithView(left.get()), left.get());
    // With no common chain, or a null argument, the result is nullptr.
    EXPECT_EQ(deep->ancestorSharedWithView(stranger.get()), nullptr);
    EXPECT_EQ(deep->ancestorSharedWithView(nullptr), nullptr);
}

TEST_F(ViewTreeTest, CyclesInTheTreeAreRefused) {
    auto root = std::make_shared<NSView>();
    auto child = std::make_shared<NSView>();
    root->addSubview(child);
    // Each of these three calls would break the tree: root as its own grandchild, as its own
    // child, or a null subview. All are dropped without effect, so the state after the first
    // addSubview stays.
    child->addSubview(root);
    root->addSubview(root);
    child->addSubview(nullptr);
    EXPECT_EQ(root->superview(), nullptr);
    EXPECT_EQ(child->subviews().size(), 0u);
    EXPECT_EQ(root->subviews().size(), 1u);
}

TEST_F(ViewTreeTest, ParentsOwnChildrenAndChildrenDoNotOwnParents) {
    std::weak_ptr<NSView> parentWatch;
    std::weak_ptr<NSView> childWatch;
    {
        auto parent = std::make_shared<NSView>();
        auto child = std::make_shared<NSView>();
        parent->addSubview(child);
        // The constraints and the next key view point from child to parent, and the expiry checks
        // below show that none of them keeps the parent alive, or the pair would never be freed.
        NSLayoutConstraint::activate({child->widthAnchor().constraintEqualToMultiplier(parent->widthAnchor(), 0.5),
                                      child->leadingAnchor().constraintEqualTo(parent->leadingAnchor())});
        child->setNextKeyView(parent);
        parentWatch = parent;
        childWatch = child;
        child.reset();
        EXPECT_FALSE(childWatch.expired());  // held by its superview
    }
    // Leaving the scope drops the last strong reference to parent, and child goes with it.
    EXPECT_TRUE(parentWatch.expired());
    EXPECT_TRUE(childWatch.expired());

    // A child that outlives its parent simply has no superview.
    auto survivor = std::make_shared<NSView>();
    {
        auto parent = std::make_shared<NSView>();
        parent->addSubview(survivor);
    }
    // The superview link does not own its target, so it reads back as null once the parent is
    // gone.
    EXPECT_EQ(survivor->superview(), nullptr);
}

// Where a point of a child lands in its superview, for each combination of
// orientations, with a scrolled (bounds-origin) child.
TEST_F(ViewTreeTest, ConvertsPointsBetweenFlippedAndUnflippedViews) {
    struct Case {
        bool superFlipped;
        bool childFlipped;
        CGPoint childPoint;
        CGPoint expected;
    };
    // Child frame (10, 20, 100, 50) in a 200 x 200 superview; its bounds
    // origin is (0, 5).
    const Case cases[] = {
        {false, false, CGPoint(0, 5), CGPoint(10, 20)},  // both y-up: origins meet
        {false, false, CGPoint(4, 15), CGPoint(14, 30)},
        {true, true, CGPoint(4, 15), CGPoint(14, 30)},  // both y-down
        {false, true, CGPoint(0, 5), CGPoint(10, 70)},  // child's top-left is the frame's top edge
        {false, true, CGPoint(4, 15), CGPoint(14, 60)},
        {true, false, CGPoint(0, 5), CGPoint(10, 70)},  // child's bottom-left is the frame's bottom edge
        {true, false, CGPoint(4, 45), CGPoint(14, 30)},
    };
    // Worked case with a flipped child in a y-up parent: (4, 15) less the bounds origin is (4,
    // 10), which is 10 below the child's top; that top sits at 20 + 50 = 70 in the parent, so y is
    // 60. With the orientations swapped, (4, 45) becomes (4, 40) above the bottom edge at 70, so y
    // is 30.
    for (const auto& c : cases) {
        std::shared_ptr<NSView> parent =
            c.superFlipped ? std::static_pointer_cast<NSView>(std::make_shared<Flipped>()) : std::make_shared<NSView>();
        parent->setFrame(CGRect(0, 0, 200, 200));
        std::shared_ptr<NSView> child =
            c.childFlipped ? std::static_pointer_cast<NSView>(std::make_shared<Flipped>()) : std::make_shared<NSView>();
        child->setFrame(CGRect(10, 20, 100, 50));
        child->setBoundsOrigin(CGPoint(0, 5));
        parent->addSubview(child);
        const CGPoint inParent = child->convertTo(c.childPoint, parent.get());
        // The streamed values name the failing case.
        EXPECT_EQ(inParent, c.expected) << c.superFlipped << c.childFlipped << " " << c.childPoint.x << ","
                                        << c.childPoint.y;
        // Converting back must return the original point, and asking the parent to convert from
        // the child must agree with the child converting to it.
        EXPECT_EQ(child->convertFrom(inParent, parent.get()), c.childPoint);
        EXPECT_EQ(parent->convertFrom(c.childPoint, child.get()), c.expected);
    }
}

TEST_F(ViewTreeTest, ConvertsBetweenBranchesAndToTheWindow) {
    auto window = makeWindow(300, 200);
    auto left = std::make_shared<Flipped>(CGRect(0, 0, 100, 200));
    auto right = std::make_shared<NSView>(CGRect(150, 50, 100, 100));
    auto deep = std::make_shared<NSView>(CGRect(10, 10, 20, 20));
    window->contentView()->addSubview(left);
    window->contentView()->addSubview(right);
    right->addSubview(deep);
    // left is flipped: its (5, 5) is 5 below the content's top.
    EXPECT_EQ(left->convertTo(CGPoint(5, 5), nullptr), CGPoint(5, 195));
    // To the window (nullptr), deep's origin adds its own (10, 10) and right's (150, 50), giving
    // (160, 60); the content view lies at the window's origin.
    EXPECT_EQ(deep->convertTo(CGPoint(0, 0), nullptr), CGPoint(160, 60));
    // Into flipped left, whose top is at content y 200: 200 - 60 = 140.
    EXPECT_EQ(deep->convertTo(CGPoint(0, 0), left.get()), CGPoint(160, 140));
    EXPECT_EQ(deep->convertFrom(CGPoint(160, 60), nullptr), CGPoint(0, 0));
    // A rectangle in a flipped view takes its top edge as origin: deep spans content y 60 to 80,
    // which in left is 120 to 140, so the origin is (160, 120).
    const CGRect rect = left->convertFrom(deep->bounds(), deep.get());
    EXPECT_EQ(rect, CGRect(160, 120, 20, 20));

    // Views of different trees convert nothing.
    auto stranger = std::make_shared<NSView>(CGRect(50, 50, 10, 10));
    // With no shared ancestor the point comes back unchanged.
    EXPECT_EQ(stranger->convertTo(CGPoint(1, 2), deep.get()), CGPoint(1, 2));
}

TEST_F(ViewTreeTest, HitTestingFindsTheDeepestFrontMostVisibleView) {
    auto window = makeWindow(200, 200);
    auto content = window->contentView();
    auto back = std::make_shared<NSView>(CGRect(0, 0, 100, 100));
    auto front = std::make_shared<NSView>(CGRect(50, 50, 100, 100));
    auto inner = std::make_shared<Flipped>(CGRect(10, 10, 30, 30));
    auto innermost = std::make_shared<NSView>(CGRect(0, 0, 10, 10));  // top-left of inner
    content->addSubview(back);
    content->addSubview(front);
    front->addSubview(inner);
    inner->addSubview(innermost);

    // hitTest takes its point in the receiver's superview's coordinates; content sits at the
    // origin, so these are also content coordinates.
    EXPECT_EQ(content->hitTest(CGPoint(20, 20)), back.get());
    EXPECT_EQ(content->hitTest(CGPoint(95, 95)), front.get());  // overlap: the front one
    // Front-local (15, 15) is inner-local (5, 25) from inner's top, below innermost's 10 by 10, so
    // inner is hit.
    EXPECT_EQ(content->hitTest(CGPoint(65, 65)), inner.get());
    // Front-local (15, 35) is inner-local (5, 5), inside innermost.
    EXPECT_EQ(content->hitTest(CGPoint(65, 85)), innermost.get());
    EXPECT_EQ(content->hitTest(CGPoint(190, 190)), content.get());
    // Outside content's own 200 by 200 frame nothing is hit, not even content.
    EXPECT_EQ(content->hitTest(CGPoint(250, 10)), nullptr);

    // Edges: the left and the visual top edge belong to a view.
    EXPECT_EQ(front->hitTest(CGPoint(50, 150)), front.get());
    // Front spans x 50 to 150 and y 50 to 150: the right edge x = 150 and, with y growing upward,
    // the bottom edge y = 50 fall outside.
    EXPECT_EQ(front->hitTest(CGPoint(150, 100)), nullptr);
    EXPECT_EQ(front->hitTest(CGPoint(100, 50)), nullptr);

    // Hidden views and their subtrees are passed over.
    front->setHidden(true);
    // With front hidden its whole subtree drops out, so back is hit where the two overlapped and
    // content elsewhere.
    EXPECT_EQ(content->hitTest(CGPoint(65, 85)), back.get());
    EXPECT_EQ(content->hitTest(CGPoint(120, 120)), content.get());
    // A hidden ancestor is reported apart from the view's own flag, which stays false.
    EXPECT_TRUE(innermost->isHiddenOrHasHiddenAncestor());
    EXPECT_FALSE(innermost->isHidden());
}

TEST_F(ViewTreeTest, ViewsFollowTheirWindow) {
    // Records window() at each window move and counts superview moves.
    struct Watcher : NSView {
        std::vector<NSWindow*> moves;
        int superviewMoves = 0;
        void viewDidMoveToWindow() override { moves.push_back(window()); }
        void viewDidMoveToSuperview() override { ++superviewMoves; }
    };
    auto window = makeWindow();
    auto parent = std::make_shared<NSView>();
    auto watcher = std::make_shared<Watcher>();
    parent->addSubview(watcher);
    EXPECT_EQ(watcher->window(), nullptr);
    window->contentView()->addSubview(parent);
    EXPECT_EQ(watcher->window(), window.get());
    parent->removeFromSuperview();
    EXPECT_EQ(watcher->window(), nullptr);
    // Moving parent into and out of the window notifies its descendant each time, first with the
    // window and then with null; watcher's own superview changed only once, when it was added to
    // parent.
    EXPECT_EQ(watcher->moves, (std::vector<NSWindow*>{window.get(), nullptr}));
    EXPECT_EQ(watcher->superviewMoves, 1);

    // A window that goes away leaves no dangling pointer behind.
    window->contentView()->addSubview(parent);
    auto content = window->contentView();
    // Destroying the window clears window() on views that are still alive, including the content
    // view kept by the local content.
    window.reset();
    EXPECT_EQ(watcher->window(), nullptr);
    EXPECT_EQ(content->window(), nullptr);
}

TEST_F(ViewTreeTest, ViewWithTagFindsTheFirstInDepthOrder) {
    auto root = std::make_shared<NSView>();
    auto a = std::make_shared<NSView>();
    auto b = std::make_shared<NSView>();
    auto c = std::make_shared<NSView>();
    a->setTag(7);
    c->setTag(7);
    b->addSubview(c);
    root->addSubview(b);
    root->addSubview(a);
    // c, inside b, is found before a, a later sibling with the same tag, because b's subtree is
    // searched before a.
    EXPECT_EQ(root->viewWithTag(7), c.get());
    EXPECT_EQ(root->viewWithTag(8), nullptr);
}

TEST_F(ViewTreeTest, BadGeometryIsRefused) {
    std::vector<std::string> logged;
    // The previous handler is restored before the ASSERT below, so an early return cannot leave a
    // handler writing into logged after that local is destroyed.
    NSLogHandler previous = NSLogSetHandler([&](std::string_view line) { logged.emplace_back(line); });
    auto view = std::make_shared<NSView>(CGRect(1, 2, 3, 4));
    view->setFrame(CGRect(0, 0, std::numeric_limits<double>::quiet_NaN(), 5));
    // The non-finite frame is dropped whole and the earlier frame stays.
    EXPECT_EQ(view->frame(), CGRect(1, 2, 3, 4));
    NSLogSetHandler(previous);
    ASSERT_EQ(logged.size(), 1u);
    // rfind from position 0 checks that the line starts with the message; more text may follow.
    EXPECT_EQ(logged[0].rfind("AppKit: setFrame with a non-finite rectangle ignored", 0), 0u) << logged[0];
    view->setFrameSize(CGSize(-5, 10));
    // A negative width is clamped to 0 and the height kept.
    EXPECT_EQ(view->frame().size, CGSize(0, 10));
    view->setAlphaValue(3);
    // Alpha above 1 is clamped to 1, and infinity is clamped the same way.
    EXPECT_EQ(view->alphaValue(), 1);
    view->setAlphaValue(std::numeric_limits<double>::infinity());
    EXPECT_EQ(view->alphaValue(), 1);
}

}  // namespace
