/*
 * Exercises the constraint layout engine behind NSView. Anchors make NSLayoutConstraint objects,
 * activate() installs them on the views' common ancestor, and layoutIfNeeded() or
 * layoutSubtreeIfNeeded() solves them and writes the resulting frames, which the tests compare
 * with hand-computed numbers. Frames are in the superview's coordinates with y up, unless the
 * superview is flipped, as the stack views and document views here are. The cases cover baselines,
 * constant changes, deactivation, fitting size, subtree removal, NSStackView distributions and
 * spacing, autoresizing masks, wrapping text, priorities, required conflicts, scroll views,
 * hand-written layout() overrides and the pass limit. WrappingDocumentTest adds a fixture whose
 * rows change height with width, to check that the scroll position stays within the document
 * across resizes.
 */
#include "AppKitTestSupport.h"

namespace {

using Orientation = NSLayoutConstraint::Orientation;
// Passes a layout may take before it gives up.
constexpr int LayoutEngineLimit = 10;

// Has no state of its own; each test makes its windows through AppKitTest's makeWindow.
class LayoutTest : public AppKitTest {};

// A label and an input on one row, the way a form lays out its rows: the
// input takes a share of the container, the label sits left of it on the
// same first baseline.
TEST_F(LayoutTest, LabelledRowSharesTheFirstBaselineAndTheWidthRatio) {
    auto window = makeWindow(500, 200);
    auto container = window->contentView();
    auto label = NSTextField::labelWithString("Name");
    auto input = NSTextField::textFieldWithString("");
    for (auto view : {std::static_pointer_cast<NSView>(label), std::static_pointer_cast<NSView>(input)}) {
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        container->addSubview(view);
    }
    // The container places only the input horizontally; the label's width comes from the gap to
    // the input. The input's x is 500 - 20 - 300 = 180, so the label spans 20 to 170 and is 150
    // wide. Vertically the label is tied to the input only through the shared baseline.
    ASSERT_TRUE(NSLayoutConstraint::activate({
        input->topAnchor().constraintEqualTo(container->topAnchor(), 20),
        input->trailingAnchor().constraintEqualTo(container->trailingAnchor(), -20),
        input->widthAnchor().constraintEqualToMultiplier(container->widthAnchor(), 0.6),
        label->leadingAnchor().constraintEqualTo(container->leadingAnchor(), 20),
        label->trailingAnchor().constraintEqualTo(input->leadingAnchor(), -10),
        label->firstBaselineAnchor().constraintEqualTo(input->firstBaselineAnchor()),
    }));
    // Nothing is placed until this solve runs; before it the frames are whatever the views were
    // created with.
    container->layoutSubtreeIfNeeded();

    // Input: 300 wide (0.6 * 500), 20 from the right and the top; 19 high
    // (13 pt line + 3 + 3 of bezel).
    EXPECT_RECT(input->frame(), 180, 200 - 20 - 19, 300, 19);
    // Label: 20 from the left up to 10 before the input; one 13 pt line.
    EXPECT_RECT(label->frame(), 20, label->frame().origin.y, 150, 13);
    // Baselines are compared as distances from the window's top, because the two views differ in
    // height and their frames' y values would not match. The expected 10.4 is 0.8 of the 13-point
    // line, the same ascent ratio the 26-point case below uses.
    const CGFloat labelBaseline = topInWindow(*label) + label->firstBaselineOffsetFromTop();
    const CGFloat inputBaseline = topInWindow(*input) + input->firstBaselineOffsetFromTop();
    EXPECT_NEAR(labelBaseline, inputBaseline, 1e-6);
    EXPECT_NEAR(inputBaseline, 20 + 3 + 10.4, 1e-6);
    EXPECT_TRUE(window->lastLayoutConverged());
}

TEST_F(LayoutTest, ChangingAConstantRelaysOut) {
    auto window = makeWindow(400, 300);
    auto box = std::make_shared<NSView>();
    box->setTranslatesAutoresizingMaskIntoConstraints(false);
    window->contentView()->addSubview(box);
    auto left = box->leadingAnchor().constraintEqualTo(window->contentView()->leadingAnchor(), 10);
    NSLayoutConstraint::activate({left, box->topAnchor().constraintEqualTo(window->contentView()->topAnchor(), 5),
                                  box->widthAnchor().constraintEqualToConstant(50),
                                  box->heightAnchor().constraintEqualToConstant(40)});
    box->layoutSubtreeIfNeeded();
    EXPECT_RECT(box->frame(), 10, 300 - 5 - 40, 50, 40);

    // Changing the constant of an active constraint marks layout as needed, so the next pass moves
    // the box without reactivating anything: x becomes 70, and y stays at 300 - 5 - 40 = 255.
    left->setConstant(70);
    box->layoutSubtreeIfNeeded();
    EXPECT_RECT(box->frame(), 70, 255, 50, 40);
}

// Positions and sizes the constraints fix need no stay in the solver; once
// the constraints let go, the view keeps the frame they gave it.
TEST_F(LayoutTest, AViewLetGoByItsConstraintsStaysWhereTheyPutIt) {
    auto window = makeWindow(400, 300);
    auto content = window->contentView();
    auto box = std::make_shared<NSView>();
    box->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(box);
    auto left = box->leadingAnchor().constraintEqualTo(content->leadingAnchor(), 40);
    auto top = box->topAnchor().constraintEqualTo(content->topAnchor(), 30);
    auto width = box->widthAnchor().constraintEqualToConstant(100);
    auto height = box->heightAnchor().constraintEqualToConstant(20);
    NSLayoutConstraint::activate({left, top, width, height});
    window->layoutIfNeeded();
    EXPECT_RECT(box->frame(), 40, 300 - 30 - 20, 100, 20);

    // With the position constraints gone, the frame stays where the last solve put it instead of
    // falling back to zero.
    NSLayoutConstraint::deactivate({left, top});
    window->layoutIfNeeded();
    EXPECT_RECT(box->frame(), 40, 250, 100, 20);

    // Even with no constraints left at all, the size stays 100 by 20.
    NSLayoutConstraint::deactivate({width, height});
    window->layoutIfNeeded();
    EXPECT_RECT(box->frame(), 40, 250, 100, 20);

    // And it still moves when asked.
    NSLayoutConstraint::activate({box->leadingAnchor().constraintEqualTo(content->leadingAnchor(), 70)});
    // Only x is constrained again, so only x changes; the kept y and size still hold.
    window->layoutIfNeeded();
    EXPECT_RECT(box->frame(), 70, 250, 100, 20);
}

TEST_F(LayoutTest, AnUnderConstrainedViewKeepsTheFrameItWasGiven) {
    auto window = makeWindow(400, 300);
    auto box = std::make_shared<NSView>(CGRect(15, 25, 60, 30));
    box->setTranslatesAutoresizingMaskIntoConstraints(false);
    window->contentView()->addSubview(box);
    // Only the width is constrained, so x, y and height come from the frame passed to the
    // constructor.
    NSLayoutConstraint::activate({box->widthAnchor().constraintEqualToConstant(80)});
    window->layoutIfNeeded();
    EXPECT_RECT(box->frame(), 15, 25, 80, 30);
}

TEST_F(LayoutTest, FittingSizeOfAViewInNoWindow) {
    auto panel = std::make_shared<NSView>();
    auto title = NSTextField::labelWithString("Hello");  // 5 * 6.5 + 4 = 36.5 -> 37 wide, 13 high
    auto button = NSButton::buttonWithTitle("OK");       // 2 * 6.5 + 24 = 37 wide, 21 high
    for (auto view : {std::static_pointer_cast<NSView>(title), std::static_pointer_cast<NSView>(button)}) {
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        panel->addSubview(view);
    }
    NSLayoutConstraint::activate({
        title->topAnchor().constraintEqualTo(panel->topAnchor(), 12),
        title->leadingAnchor().constraintEqualTo(panel->leadingAnchor(), 12),
        button->leadingAnchor().constraintEqualTo(title->trailingAnchor(), 8),
        button->trailingAnchor().constraintEqualTo(panel->trailingAnchor(), -12),
        button->topAnchor().constraintEqualTo(title->bottomAnchor(), 6),
        button->bottomAnchor().constraintEqualTo(panel->bottomAnchor(), -12),
    });
    // The panel is in no window and has no frame. fittingSize solves for the smallest size the
    // chain allows: 12 + 37 + 8 + 37 + 12 = 106 wide and 12 + 13 + 6 + 21 + 12 = 64 high.
    const CGSize fitting = panel->fittingSize();
    EXPECT_DOUBLE_EQ(fitting.width, 12 + 37 + 8 + 37 + 12);
    EXPECT_DOUBLE_EQ(fitting.height, 12 + 13 + 6 + 21 + 12);
    // Measuring moves nothing.
    EXPECT_EQ(panel->frame(), CGRect());
    // Measured alone, the label reports its intrinsic size, with its width rounded up to whole
    // points.
    EXPECT_EQ(title->fittingSize(), CGSize(37, 13));
}

TEST_F(LayoutTest, RemovingASubviewDropsOnlyTheConstraintsThatCrossItsSubtree) {
    auto root = std::make_shared<NSView>(CGRect(0, 0, 200, 200));
    auto group = std::make_shared<NSView>();
    auto inner = std::make_shared<NSView>();
    auto sibling = std::make_shared<NSView>();
    root->addSubview(group);
    root->addSubview(sibling);
    group->addSubview(inner);
    // inner and sibling meet only at root, so root holds crossing; group holds internal and also
    // its own constant height.
    auto crossing = inner->leadingAnchor().constraintEqualTo(sibling->trailingAnchor());
    auto toRoot = group->topAnchor().constraintEqualTo(root->topAnchor());
    auto internal = inner->widthAnchor().constraintEqualToMultiplier(group->widthAnchor(), 0.5);
    auto own = group->heightAnchor().constraintEqualToConstant(30);
    ASSERT_TRUE(NSLayoutConstraint::activate({crossing, toRoot, internal, own}));
    EXPECT_EQ(crossing->holder(), root.get());
    EXPECT_EQ(internal->holder(), group.get());
    EXPECT_EQ(own->holder(), group.get());

    // Removing group deactivates each constraint that reaches outside its subtree (crossing and
    // toRoot) and keeps those held within it, which leaves root with none.
    group->removeFromSuperview();
    EXPECT_FALSE(crossing->isActive());
    EXPECT_FALSE(toRoot->isActive());
    EXPECT_TRUE(internal->isActive());
    EXPECT_TRUE(own->isActive());
    EXPECT_TRUE(root->constraints().empty());
}

TEST_F(LayoutTest, ConstraintsWithoutACommonAncestorAreRefused) {
    auto a = std::make_shared<NSView>();
    auto b = std::make_shared<NSView>();
    auto constraint = a->leadingAnchor().constraintEqualTo(b->leadingAnchor());
    // a and b share no ancestor, so activation is refused both one at a time and in a batch, and
    // the constraint stays inactive.
    EXPECT_FALSE(constraint->setActive(true));
    EXPECT_FALSE(constraint->isActive());
    EXPECT_FALSE(NSLayoutConstraint::activate({constraint}));
    // Mixing axes never makes a valid constraint.
    auto root = std::make_shared<NSView>();
    root->addSubview(a);
    // Refused even though a now sits under root, because it ties a top to a width.
    auto mixed = NSLayoutConstraint::make(a, NSLayoutAttribute::top, NSLayoutRelation::equal, root,
                                          NSLayoutAttribute::width, 1, 0);
    EXPECT_FALSE(mixed->isValid());
    EXPECT_FALSE(mixed->setActive(true));
}

// A column of three labels; the middle one hidden takes no room and its
// spacing is not counted twice.
TEST_F(LayoutTest, HiddenStackMemberTakesNoSpace) {
    auto window = makeWindow(300, 200);
    auto stack = std::make_shared<NSStackView>();
    stack->setOrientation(Orientation::vertical);
    stack->setAlignment(NSLayoutAttribute::leading);
    stack->setSpacing(10);
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    window->contentView()->addSubview(stack);
    auto a = NSTextField::labelWithString("A");
    auto b = NSTextField::labelWithString("B");
    auto c = NSTextField::labelWithString("C");
    stack->addArrangedSubview(a);
    stack->addArrangedSubview(b);
    stack->addArrangedSubview(c);
    NSLayoutConstraint::activate({stack->topAnchor().constraintEqualTo(window->contentView()->topAnchor()),
                                  stack->leadingAnchor().constraintEqualTo(window->contentView()->leadingAnchor())});
    window->layoutIfNeeded();
    // Three 13-point labels and two gaps of 10 make 59. The stack is flipped, so c's y counts from
    // the top: two labels and two gaps, 46.
    EXPECT_DOUBLE_EQ(stack->frame().size.height, 3 * 13 + 2 * 10);
    EXPECT_DOUBLE_EQ(c->frame().origin.y, 2 * (13 + 10));  // the stack is flipped

    // Detaching is on here, since it is only switched off below, so b and one gap drop out: 2 * 13
    // + 10 = 36, and c moves up to 23.
    b->setHidden(true);
    window->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(stack->frame().size.height, 2 * 13 + 10);
    EXPECT_DOUBLE_EQ(c->frame().origin.y, 13 + 10);
    EXPECT_EQ(stack->visibleArrangedSubviews().size(), 2u);

    // Without detaching, the hidden view keeps its place.
    stack->setDetachesHiddenViews(false);
    // With detaching off, the hidden b keeps its slot and its spacing, so the height returns to
    // 59.
    window->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(stack->frame().size.height, 3 * 13 + 2 * 10);
}

// A view with a natural size, like a control.
struct Block : NSView {
    // A plain field so a test can change it; a change must be followed by
    // invalidateIntrinsicContentSize for layout to see it.
    CGSize natural;
    // Turns off autoresizing-mask translation, so the block is sized only by constraints and its
    // natural size.
    explicit Block(CGSize size) : natural(size) { setTranslatesAutoresizingMaskIntoConstraints(false); }
    CGSize intrinsicContentSize() const override { return natural; }
};

// Three blocks 10, 20 and 30 wide in a 300-wide row with spacing 10.
TEST_F(LayoutTest, StackDistributionsPlaceTheirViews) {
    using D = NSStackView::Distribution;
    struct Case {
        D distribution;
        NSLayoutAttribute alignment;
        double x[3];
        double width[3];
    };
    // The blocks want 60 and the two gaps take 20, which leaves 220 to share. fillEqually gives
    // each block (300 - 20) / 3. fillProportionally splits 280 as 10:20:30, that is 280/6, 280/3
    // and 280/2. equalSpacing keeps the natural widths and makes both gaps 120, putting the blocks
    // at 0, 130 and 270. equalCentering places the centres at 5, 145 and 285, so the middle block
    // starts at 135.
    const double third = (300.0 - 20) / 3;
    // With gravity areas the blocks keep their natural widths and stay packed. A trailing
    // alignment moves the group to 300 - 80 = 220, and centerX moves it halfway, to 110.
    const Case cases[] = {
        {D::fill, NSLayoutAttribute::centerY, {0, 20, 50}, {10, 20, 250}},
        {D::fillEqually, NSLayoutAttribute::centerY, {0, third + 10, 2 * third + 20}, {third, third, third}},
        {D::fillProportionally,
         NSLayoutAttribute::centerY,
         {0, 280.0 / 6 + 10, 280.0 / 2 + 20},
         {280.0 / 6, 280.0 / 3, 280.0 / 2}},
        {D::equalSpacing, NSLayoutAttribute::centerY, {0, 130, 270}, {10, 20, 30}},
        {D::equalCentering, NSLayoutAttribute::centerY, {0, 135, 270}, {10, 20, 30}},
        {D::gravityAreas, NSLayoutAttribute::centerY, {0, 20, 50}, {10, 20, 30}},
        {D::gravityAreas, NSLayoutAttribute::trailing, {220, 240, 270}, {10, 20, 30}},
        {D::gravityAreas, NSLayoutAttribute::centerX, {110, 130, 160}, {10, 20, 30}},
    };
    for (const auto& c : cases) {
        auto window = makeWindow(300, 100);
        auto stack = std::make_shared<NSStackView>();
        stack->setTranslatesAutoresizingMaskIntoConstraints(false);
        stack->setSpacing(10);
        stack->setDistribution(c.distribution);
        stack->setAlignment(c.alignment);
        window->contentView()->addSubview(stack);
        std::vector<std::shared_ptr<Block>> blocks;
        for (double width : {10.0, 20.0, 30.0}) {
            blocks.push_back(std::make_shared<Block>(CGSize(width, 20)));
            stack->addArrangedSubview(blocks.back());
        }
        // Under fill, one view must take the extra room. Lowering the last block's hugging
        // priority makes it that view: 30 + 220 = 250 wide, at x 50.
        if (c.distribution == D::fill) blocks[2]->setContentHuggingPriority(249, Orientation::horizontal);
        auto content = window->contentView();
        NSLayoutConstraint::activate({stack->leadingAnchor().constraintEqualTo(content->leadingAnchor()),
                                      stack->trailingAnchor().constraintEqualTo(content->trailingAnchor()),
                                      stack->topAnchor().constraintEqualTo(content->topAnchor())});
        window->layoutIfNeeded();
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(blocks[i]->frame().origin.x, c.x[i], 1e-6) << static_cast<int>(c.distribution) << " #" << i;
            EXPECT_NEAR(blocks[i]->frame().size.width, c.width[i], 1e-6)
                << static_cast<int>(c.distribution) << " #" << i;
        }
        // The height comes from the tallest block, 20, in every case.
        EXPECT_DOUBLE_EQ(stack->frame().size.height, 20);
    }
}

// A row too narrow for its views: they give up room in proportion to their
// natural widths, and the same width gives the same layout whichever size
// the row had before, also after a view's natural width changed. (Equal
// centering ties the widths to the gaps on its own.)
TEST_F(LayoutTest, StackTooNarrowSharesTheShortfallWhateverCameBefore) {
    using D = NSStackView::Distribution;
    for (D distribution : {D::gravityAreas, D::fill, D::equalSpacing}) {
        SCOPED_TRACE(static_cast<int>(distribution));
        auto window = makeWindow(600, 100);
        auto stack = std::make_shared<NSStackView>();
        stack->setTranslatesAutoresizingMaskIntoConstraints(false);
        stack->setSpacing(10);
        stack->setDistribution(distribution);
        window->contentView()->addSubview(stack);
        std::vector<std::shared_ptr<Block>> blocks;
        for (double width : {10.0, 20.0, 30.0}) {
            blocks.push_back(std::make_shared<Block>(CGSize(width, 20)));
            stack->addArrangedSubview(blocks.back());
        }
        auto content = window->contentView();
        // The width constraint is kept in a variable so its constant can be moved away and back.
        auto width = stack->widthAnchor().constraintEqualToConstant(50);
        NSLayoutConstraint::activate({stack->leadingAnchor().constraintEqualTo(content->leadingAnchor()),
                                      stack->topAnchor().constraintEqualTo(content->topAnchor()), width});
        auto expectWidths = [&](const char* when, std::vector<double> widths) {
            window->layoutIfNeeded();
            for (std::size_t i = 0; i < widths.size(); ++i) {
                EXPECT_NEAR(blocks[i]->frame().size.width, widths[i], 1e-6) << when << " #" << i;
            }
        };
        // 50 less two gaps of 10 leaves 30 of the 60 asked for.
        expectWidths("fresh", {5, 10, 15});
        // Each detour to another width and back must end in the same split, so the result depends
        // only on the current width and not on the previous solution.
        for (CGFloat other : {300.0, 20.0, 500.0}) {
            width->setConstant(other);
            window->layoutIfNeeded();
            width->setConstant(50);
            expectWidths("back from another width", {5, 10, 15});
        }
        // Raising the first natural width to 40 makes 90 wanted against the same 30 of room.
        blocks[0]->natural.width = 40;
        blocks[0]->invalidateIntrinsicContentSize();
        // 30 of 90: a third of each.
        expectWidths("after a natural width changed", {40.0 / 3, 20.0 / 3, 10});
    }
}

TEST_F(LayoutTest, StackSpacingCanBeCustomOrNegative) {
    auto stack = std::make_shared<NSStackView>();
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    stack->setSpacing(-8);
    auto a = std::make_shared<Block>(CGSize(30, 10));
    auto b = std::make_shared<Block>(CGSize(30, 20));
    auto c = std::make_shared<Block>(CGSize(30, 10));
    for (auto view : {a, b, c}) stack->addArrangedSubview(view);
    stack->setCustomSpacing(12, b.get());
    // NSEdgeInsets reads top, left, bottom, right here: 1, 2, 3, 4, as the expected origins and
    // size below show.
    stack->setEdgeInsets(NSEdgeInsets{1, 2, 3, 4});
    EXPECT_EQ(stack->customSpacing(b.get()), 12);
    // A view with no custom spacing reports the useDefaultSpacing sentinel.
    EXPECT_EQ(stack->customSpacing(a.get()), NSStackView::useDefaultSpacing);
    stack->layoutSubtreeIfNeeded();
    EXPECT_DOUBLE_EQ(a->frame().origin.x, 2);
    // The spacing after a is the negative default, so b overlaps a by 8; after b the custom 12
    // applies. That puts a at 2, b at 24 and c at 66, and makes the stack 66 + 30 + 4 = 100 wide
    // and 1 + 20 + 3 = 24 high.
    EXPECT_DOUBLE_EQ(b->frame().origin.x, 2 + 30 - 8);
    EXPECT_DOUBLE_EQ(c->frame().origin.x, 2 + 30 - 8 + 30 + 12);
    EXPECT_EQ(stack->frame().size, CGSize(2 + 30 - 8 + 30 + 12 + 30 + 4, 1 + 20 + 3));
    // Centred across: the 10-high blocks sit 5 below the 20-high one's top.
    EXPECT_DOUBLE_EQ(a->frame().origin.y, 1 + 5);

    // Setting the sentinel removes b's custom spacing, so both gaps are -8 again and c sits at 46.
    stack->setCustomSpacing(NSStackView::useDefaultSpacing, b.get());
    stack->layoutSubtreeIfNeeded();
    EXPECT_DOUBLE_EQ(c->frame().origin.x, 2 + 30 - 8 + 30 - 8);
}

TEST_F(LayoutTest, StackAlignsFirstBaselines) {
    auto stack = std::make_shared<NSStackView>();
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    stack->setAlignment(NSLayoutAttribute::firstBaseline);
    auto label = NSTextField::labelWithString("Name");
    auto field = NSTextField::textFieldWithString("");
    auto big = NSTextField::labelWithString("Big");
    big->setFont(NSFont::systemFont(26));
    NSLayoutConstraint::activate({field->widthAnchor().constraintEqualToConstant(100)});
    for (auto view : {label, field, big}) stack->addArrangedSubview(view);
    stack->layoutSubtreeIfNeeded();
    // In the flipped stack, each view's baseline is its y plus its own baseline offset from the
    // top; all three must agree.
    const CGFloat baseline = label->frame().origin.y + label->firstBaselineOffsetFromTop();
    EXPECT_NEAR(field->frame().origin.y + field->firstBaselineOffsetFromTop(), baseline, 1e-6);
    EXPECT_NEAR(big->frame().origin.y + big->firstBaselineOffsetFromTop(), baseline, 1e-6);
    // The tallest ascent reaches the stack's top (26 * 0.8 above the
    // baseline), the deepest descent its bottom (the field's: 19 - 13.4).
    EXPECT_NEAR(baseline, 26 * 0.8, 1e-6);
    EXPECT_NEAR(stack->frame().size.height, 26 * 0.8 + 19 - 13.4, 1e-6);
}

TEST_F(LayoutTest, AutoresizingMaskFollowsTheWindowSize) {
    auto window = makeWindow(200, 100);
    auto stretchy = std::make_shared<NSView>(CGRect(10, 10, 180, 30));
    // A flexible width and a flexible top margin: the view grows with the window and keeps its
    // bottom margin of 10.
    stretchy->setAutoresizingMask(NSView::AutoresizingMask::width | NSView::AutoresizingMask::maxYMargin);
    auto pinned = std::make_shared<NSView>(CGRect(150, 60, 40, 30));
    // Flexible left and bottom margins keep the view a fixed distance from the right and top
    // edges.
    pinned->setAutoresizingMask(NSView::AutoresizingMask::minXMargin | NSView::AutoresizingMask::minYMargin);
    // With no mask, neither its size nor its origin changes.
    auto fixed = std::make_shared<NSView>(CGRect(10, 60, 40, 30));
    for (auto view : {stretchy, pinned, fixed}) window->contentView()->addSubview(view);
    window->layoutIfNeeded();
    EXPECT_EQ(stretchy->frame(), CGRect(10, 10, 180, 30));

    // The content grows 100 wider and 50 higher; pinned moves by both amounts, to 250 and 110.
    window->setContentSize(CGSize(300, 150));
    window->layoutIfNeeded();
    EXPECT_RECT(stretchy->frame(), 10, 10, 280, 30);  // margins kept, width grows
    EXPECT_RECT(pinned->frame(), 250, 110, 40, 30);   // stays at the top-right corner
    EXPECT_RECT(fixed->frame(), 10, 60, 40, 30);      // keeps its bottom-left origin
}

TEST_F(LayoutTest, WrappingLabelsGetTallerWhenNarrower) {
    auto window = makeWindow(200, 100);
    auto label = NSTextField::wrappingLabelWithString("one two three four five six seven");
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    auto content = window->contentView();
    content->addSubview(label);
    NSLayoutConstraint::activate({label->leadingAnchor().constraintEqualTo(content->leadingAnchor(), 20),
                                  label->trailingAnchor().constraintEqualTo(content->trailingAnchor(), -20),
                                  label->topAnchor().constraintEqualTo(content->topAnchor(), 10)});
    window->layoutIfNeeded();
    // 156 points of text room: "one two three four five" fits (23 * 6.5), "six seven" wraps.
    EXPECT_DOUBLE_EQ(label->frame().size.width, 160);
    // Two 13-point lines.
    EXPECT_DOUBLE_EQ(label->frame().size.height, 26);
    EXPECT_TRUE(window->lastLayoutConverged());
    EXPECT_EQ(window->frame().size.width, 200);  // a wrapping label gives way

    window->setContentSize(CGSize(400, 100));
    window->layoutIfNeeded();
    // At 400 wide, the whole 33-character line, 214.5 points, fits on one line.
    EXPECT_DOUBLE_EQ(label->frame().size.height, 13);
    // The last baseline is 10.4 below the top of the single 13-point line, so 2.6 above its
    // bottom.
    EXPECT_NEAR(label->lastBaselineOffsetFromBottom(), 13 - 10.4, 1e-6);
}

TEST_F(LayoutTest, WindowGrowsToFitRequiredContent) {
    auto window = makeWindow(100, 50);
    auto wide = std::make_shared<Block>(CGSize(10, 10));
    auto content = window->contentView();
    content->addSubview(wide);
    NSLayoutConstraint::activate({wide->leadingAnchor().constraintEqualTo(content->leadingAnchor(), 10),
                                  wide->trailingAnchor().constraintEqualTo(content->trailingAnchor(), -10),
                                  wide->topAnchor().constraintEqualTo(content->topAnchor()),
                                  wide->bottomAnchor().constraintEqualTo(content->bottomAnchor()),
                                  wide->widthAnchor().constraintGreaterThanOrEqualToConstant(300)});
    // The required minimum width of 300 plus the two 10-point insets can't fit in 100, so the
    // content grows to 320. The height stays at 50, and the window frame adds the title bar on
    // top.
    window->layoutIfNeeded();
    EXPECT_EQ(content->frame().size, CGSize(320, 50));
    EXPECT_EQ(window->frame().size, CGSize(320, 50 + NSWindow::titleBarHeight));
}

TEST_F(LayoutTest, ContentHuggingAndCompressionResistanceDecideWhoGives) {
    auto window = makeWindow(400, 50);
    auto row = std::make_shared<NSView>();
    row->setTranslatesAutoresizingMaskIntoConstraints(false);
    window->contentView()->addSubview(row);
    auto width = row->widthAnchor().constraintEqualToConstant(200);
    NSLayoutConstraint::activate({width, row->leadingAnchor().constraintEqualTo(window->contentView()->leadingAnchor()),
                                  row->topAnchor().constraintEqualTo(window->contentView()->topAnchor())});
    auto a = std::make_shared<Block>(CGSize(120, 10));
    auto b = std::make_shared<Block>(CGSize(120, 10));
    for (auto view : {a, b}) row->addSubview(view);
    NSLayoutConstraint::activate({a->leadingAnchor().constraintEqualTo(row->leadingAnchor()),
                                  b->leadingAnchor().constraintEqualTo(a->trailingAnchor()),
                                  b->trailingAnchor().constraintEqualTo(row->trailingAnchor())});
    // Too little room: the lower compression resistance gives.
    a->setContentCompressionResistancePriority(749, Orientation::horizontal);
    // Both blocks want 120 in a 200-wide row. With a's resistance lowered, a shrinks to 80 and b
    // keeps 120.
    window->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(a->frame().size.width, 80);
    EXPECT_DOUBLE_EQ(b->frame().size.width, 120);

    // Too much room: the lower hugging priority stretches.
    width->setConstant(300);
    // Now 240 is wanted in a 300-wide row. The 60 extra goes to b once its hugging priority is the
    // lower one, so b is 180 wide.
    b->setContentHuggingPriority(200, Orientation::horizontal);
    window->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(a->frame().size.width, 120);
    EXPECT_DOUBLE_EQ(b->frame().size.width, 180);
    // The row still fits the 400-wide window, so the window keeps its width.
    EXPECT_EQ(window->frame().size.width, 400);
}

TEST_F(LayoutTest, ConflictingRequiredConstraintsAreReportedNotFatal) {
    auto window = makeWindow(200, 100);
    auto view = std::make_shared<Block>(CGSize(10, 10));
    window->contentView()->addSubview(view);
    NSLayoutConstraint::activate({view->widthAnchor().constraintEqualToConstant(50),
                                  view->widthAnchor().constraintEqualToConstant(70),
                                  view->leadingAnchor().constraintEqualTo(window->contentView()->leadingAnchor())});
    // Required widths of 50 and 70 conflict, yet layout still finishes. The width is the first
    // constraint's 50, not the block's natural 10.
    window->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(view->frame().size.width, 50);
    EXPECT_DOUBLE_EQ(view->frame().origin.x, 0);
}

TEST_F(LayoutTest, RootViewOutsideAWindowLaysOutInsideItsFrame) {
    auto root = std::make_shared<NSView>(CGRect(5, 5, 200, 100));
    auto child = std::make_shared<Block>(CGSize(10, 10));
    root->addSubview(child);
    NSLayoutConstraint::activate({child->trailingAnchor().constraintEqualTo(root->trailingAnchor(), -10),
                                  child->bottomAnchor().constraintEqualTo(root->bottomAnchor(), -10)});
    // Laid out outside a window, the root keeps its own frame and places the child inside its
    // bounds: x is 200 - 10 - 10 = 180, and y is 10 from the bottom because the root is not
    // flipped.
    root->layoutSubtreeIfNeeded();
    EXPECT_EQ(root->frame(), CGRect(5, 5, 200, 100));
    EXPECT_RECT(child->frame(), 180, 10, 10, 10);
}

// Rows in a flipped document view inside a scroll view; the document grows
// with its rows and can be scrolled.
TEST_F(LayoutTest, ScrollViewShowsAGrowingDocument) {
    auto window = makeWindow(300, 200);
    auto content = window->contentView();
    auto scroll = std::make_shared<NSScrollView>();
    scroll->setHasVerticalScroller(true);
    scroll->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(scroll);
    NSLayoutConstraint::activate({scroll->topAnchor().constraintEqualTo(content->topAnchor(), 8),
                                  scroll->leadingAnchor().constraintEqualTo(content->leadingAnchor()),
                                  scroll->widthAnchor().constraintEqualTo(content->widthAnchor()),
                                  scroll->bottomAnchor().constraintEqualTo(content->bottomAnchor())});
    // Flipped, so rows stack downward from the document's top and scroll offsets count from the
    // top.
    struct Document : NSView {
        bool isFlipped() const override { return true; }
    };
    auto document = std::make_shared<Document>();
    document->setTranslatesAutoresizingMaskIntoConstraints(false);
    scroll->setDocumentView(document);
    // Only the width is tied to the scroll view; the height comes from the row chain and the
    // bottom constraint.
    NSLayoutConstraint::activate({document->widthAnchor().constraintEqualTo(scroll->widthAnchor())});
    std::shared_ptr<NSView> previous;
    for (int i = 0; i < 12; ++i) {
        auto row = std::make_shared<Block>(CGSize(100, 20));
        document->addSubview(row);
        NSLayoutConstraint::activate({row->leadingAnchor().constraintEqualTo(document->leadingAnchor(), 20),
                                      previous ? row->topAnchor().constraintEqualTo(previous->bottomAnchor(), 8)
                                               : row->topAnchor().constraintEqualTo(document->topAnchor(), 8)});
        previous = row;
    }
    // Closes the chain: 12 rows of 8 spacing plus 20 height make 336, and 20 below the last row
    // makes 356.
    NSLayoutConstraint::activate({document->bottomAnchor().constraintEqualTo(previous->bottomAnchor(), 20)});
    // A position restored before the first layout, while the document is
    // still empty, holds once the document has its size.
    scroll->scroll(CGPoint(0, 30));
    window->layoutIfNeeded();
    EXPECT_EQ(scroll->contentView()->bounds().origin, CGPoint(0, 30));
    scroll->scroll(CGPoint(0, 0));

    // Pinned 8 below the top of the 200-high content, the scroll view is 192 high.
    EXPECT_EQ(scroll->frame(), CGRect(0, 0, 300, 192));
    EXPECT_EQ(scroll->contentSize(), CGSize(300, 192));
    EXPECT_EQ(document->frame(), CGRect(0, 0, 300, 12 * 28 + 20));
    EXPECT_TRUE(scroll->isVerticalScrollerShown());
    EXPECT_EQ(scroll->documentVisibleRect(), CGRect(0, 0, 300, 192));

    scroll->scroll(CGPoint(0, 100));
    EXPECT_EQ(scroll->documentVisibleRect(), CGRect(0, 100, 300, 192));
    scroll->scroll(CGPoint(-50, 10000));  // kept inside the document
    // x -50 clamps to 0, and y clamps to the document height less the visible height, 356 - 192 =
    // 164. The last row ends at 336 in the document, 172 below the visible top, which is 20 above
    // the scroll view's bottom at window y 0.
    EXPECT_EQ(scroll->contentView()->bounds().origin, CGPoint(0, 356 - 192));
    // The last row is now in view at the bottom of the scroll view.
    EXPECT_NEAR(windowFrame(*previous).minY(), 20, 1e-6);

    // The scroll position survives another layout pass.
    window->setContentSize(CGSize(320, 200));
    // A width change lays the document out again at 320 wide without touching the vertical offset.
    window->layoutIfNeeded();
    EXPECT_EQ(scroll->contentView()->bounds().origin, CGPoint(0, 356 - 192));
    EXPECT_EQ(document->frame().size.width, 320);
}

TEST_F(LayoutTest, LayoutOverridesPlaceSubviewsByHand) {
    // Splits its bounds between two subviews whenever its size changes.
    struct Split : NSView {
        std::shared_ptr<NSView> left = std::make_shared<NSView>();
        std::shared_ptr<NSView> right = std::make_shared<NSView>();
        int layouts = 0;
        // The counter records each time a layout pass calls this; it sets the subviews' frames
        // directly from the current bounds.
        void layout() override {
            ++layouts;
            const CGRect box = bounds();
            left->setFrame(CGRect(0, 0, box.width() / 3, box.height()));
            right->setFrame(CGRect(box.width() / 3, 0, box.width() * 2 / 3, box.height()));
        }
    };
    auto window = makeWindow(300, 100);
    auto split = std::make_shared<Split>();
    split->setTranslatesAutoresizingMaskIntoConstraints(false);
    split->addSubview(split->left);
    split->addSubview(split->right);
    auto content = window->contentView();
    content->addSubview(split);
    auto width = split->widthAnchor().constraintEqualToConstant(150);
    NSLayoutConstraint::activate({width, split->heightAnchor().constraintEqualToConstant(60),
                                  split->leadingAnchor().constraintEqualTo(content->leadingAnchor()),
                                  split->topAnchor().constraintEqualTo(content->topAnchor())});
    window->layoutIfNeeded();
    // At 150 wide a third is 50, so right spans from 50 to 150.
    EXPECT_EQ(split->right->frame(), CGRect(50, 0, 100, 60));
    const int layouts = split->layouts;

    window->layoutIfNeeded();  // nothing changed: no work
    EXPECT_EQ(split->layouts, layouts);

    width->setConstant(240);
    window->layoutIfNeeded();
    // At 240 wide the split is 80 and 160.
    EXPECT_EQ(split->right->frame(), CGRect(80, 0, 160, 60));
    EXPECT_TRUE(window->lastLayoutConverged());
}

TEST_F(LayoutTest, ALayoutThatNeverSettlesStopsAfterThePassLimit) {
    // Always wants to be one point wider than it is.
    struct Greedy : NSView {
        Greedy() { setTranslatesAutoresizingMaskIntoConstraints(false); }
        // Asks for one point more than its current width, and every frame change invalidates that,
        // so no layout can satisfy it.
        CGSize intrinsicContentSize() const override { return CGSize(frame().size.width + 1, 10); }
        void setFrameSize(CGSize size) override {
            NSView::setFrameSize(size);
            invalidateIntrinsicContentSize();
        }
    };
    auto window = makeWindow(300, 100);
    auto greedy = std::make_shared<Greedy>();
    window->contentView()->addSubview(greedy);
    window->layoutIfNeeded();
    // The pass limit ends the loop, and the window reports that the layout did not converge. The
    // width check relies on the view growing by at most one point a pass.
    EXPECT_FALSE(window->lastLayoutConverged());
    EXPECT_LE(greedy->frame().size.width, LayoutEngineLimit);
}

// Constants that move a required constraint into a conflict and out again:
// the one that conflicts is refused and the other holds; once the conflict
// is gone the refused one comes back.
TEST_F(LayoutTest, ConstantsMovingInAndOutOfAConflict) {
    auto window = makeWindow(200, 100);
    auto view = std::make_shared<Block>(CGSize(10, 10));
    window->contentView()->addSubview(view);
    auto first = view->widthAnchor().constraintEqualToConstant(50);
    auto second = view->widthAnchor().constraintEqualToConstant(50);
    NSLayoutConstraint::activate(
        {first, second, view->leadingAnchor().constraintEqualTo(window->contentView()->leadingAnchor())});
    window->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(view->frame().size.width, 50);
    struct Step {
        std::shared_ptr<NSLayoutConstraint> constraint;
        CGFloat constant;
        CGFloat width;
    };
    // First to 80 conflicts with second at 50, so first is refused and the width stays 50. Second
    // to 80 agrees with first, so both hold at 80. Second to 30 conflicts, is refused, and 80
    // stays. First to 30 agrees again, giving 30. Second to 40 is refused, and 30 stays. Each
    // time, the constraint whose constant just moved into the conflict is the one dropped.
    for (const Step& step : {Step{first, 80, 50}, Step{second, 80, 80}, Step{second, 30, 80}, Step{first, 30, 30},
                             Step{second, 40, 30}}) {
        step.constraint->setConstant(step.constant);
        window->layoutIfNeeded();
        EXPECT_DOUBLE_EQ(view->frame().size.width, step.width)
            << (step.constraint == first ? "first" : "second") << " set to " << step.constant;
    }
}

// A form whose constants change after its first layout ends up where a form
// built with the new constants from the start is laid out.
TEST_F(LayoutTest, ChangedConstantsLayOutAsIfBuiltWithThem) {
    // tunable holds, in order, the column's top and leading constraints, the first field's width
    // and the gap between the first two rows, matching the order of the constants below.
    struct Form {
        std::shared_ptr<NSWindow> window;
        std::vector<std::shared_ptr<NSView>> views;
        std::vector<std::shared_ptr<NSLayoutConstraint>> tunable;  // inset, leading, first field width, spacing
    };
    auto build = [&](CGFloat inset, CGFloat leading, CGFloat fieldWidth, CGFloat spacing) {
        Form form{makeWindow(400, 300), {}, {}};
        auto content = form.window->contentView();
        auto column = std::make_shared<NSStackView>();
        column->setOrientation(NSUserInterfaceLayoutOrientation::vertical);
        column->setAlignment(NSLayoutAttribute::leading);
        column->setTranslatesAutoresizingMaskIntoConstraints(false);
        content->addSubview(column);
        form.views.push_back(column);
        form.tunable = {column->topAnchor().constraintEqualTo(content->topAnchor(), inset),
                        column->leadingAnchor().constraintEqualTo(content->leadingAnchor(), leading)};
        NSLayoutConstraint::activate(form.tunable);
        std::shared_ptr<NSView> previous;
        for (int i = 0; i < 4; ++i) {
            auto label = NSTextField::labelWithString("Label " + std::to_string(i));
            auto field = NSTextField::textFieldWithString("Value");
            // Each row is a horizontal stack of a label and a field, aligned on their first
            // baselines.
            auto row = NSStackView::stackViewWithViews({label, field});
            row->setAlignment(NSLayoutAttribute::firstBaseline);
            column->addArrangedSubview(row);
            auto width = field->widthAnchor().constraintEqualToConstant(i == 0 ? fieldWidth : 120);
            NSLayoutConstraint::activate({width});
            if (i == 0) form.tunable.push_back(width);
            if (previous) {
                auto gap = row->topAnchor().constraintEqualTo(previous->bottomAnchor(), spacing);
                // The gaps are just below required priority.
                gap->setPriority(999);
                NSLayoutConstraint::activate({gap});
                if (i == 1) form.tunable.push_back(gap);
            }
            previous = row;
            // Views are pushed in build order, the column first and then row, label and field for
            // each row, so the two forms can be compared index by index.
            for (auto view : {std::static_pointer_cast<NSView>(row), std::static_pointer_cast<NSView>(label),
                              std::static_pointer_cast<NSView>(field)})
                form.views.push_back(view);
        }
        form.window->layoutIfNeeded();
        return form;
    };

    Form changed = build(20, 20, 100, 8);
    const CGFloat constants[] = {35, 12, 150, 20};
    // The constants are applied after the first layout, in tunable's order.
    for (std::size_t i = 0; i < changed.tunable.size(); ++i) changed.tunable[i]->setConstant(constants[i]);
    changed.window->layoutIfNeeded();
    Form fresh = build(35, 12, 150, 20);
    ASSERT_EQ(changed.views.size(), fresh.views.size());
    for (std::size_t i = 0; i < fresh.views.size(); ++i) {
        SCOPED_TRACE("view " + std::to_string(i));
        const CGRect expected = fresh.views[i]->frame();
        EXPECT_RECT(changed.views[i]->frame(), expected.origin.x, expected.origin.y, expected.size.width,
                    expected.size.height);
    }
    // The column must sit at the new 35-point inset from the window's top.
    EXPECT_NEAR(topInWindow(*changed.views[0]), 35, 1e-6);
}

}  // namespace

// A document of rows whose height follows their width, as self-sizing text
// views do: laid out, a row learns its width and asks for the height of its
// text, so a new width changes the document's height in a later pass of the
// layout than the one that gave the scroll view its new size.
class WrappingDocumentTest : public LayoutTest {
protected:
    struct Wrapping : NSView {
        CGSize intrinsicContentSize() const override {
            // The height is 12000 divided by the current width, rounded up, so a row gets taller
            // as it narrows; with no width yet it asks for 20.
            return CGSize(-1, frame().width() > 0 ? std::ceil(12000 / frame().width()) : 20);
        }
        void layout() override {
            // Invalidating on every layout makes the next pass ask for the height at the width
            // just assigned, which is why the document's height settles one pass after its width.
            invalidateIntrinsicContentSize();
            NSView::layout();
        }
    };
    struct Document : NSView {
        bool isFlipped() const override { return true; }
    };

    // The base setup runs first. The window is made here; the scroll view and document already
    // exist as members.
    void SetUp() override {
        LayoutTest::SetUp();
        window = makeWindow(200, 150);
        auto content = window->contentView();
        scroll->setHasVerticalScroller(true);
        scroll->setTranslatesAutoresizingMaskIntoConstraints(false);
        content->addSubview(scroll);
        NSLayoutConstraint::activate({scroll->topAnchor().constraintEqualTo(content->topAnchor()),
                                      scroll->leadingAnchor().constraintEqualTo(content->leadingAnchor()),
                                      scroll->widthAnchor().constraintEqualTo(content->widthAnchor()),
                                      scroll->bottomAnchor().constraintEqualTo(content->bottomAnchor())});
        document->setTranslatesAutoresizingMaskIntoConstraints(false);
        scroll->setDocumentView(document);
        // The document matches the scroll view's width, and rows are 40 less. In the 200-wide
        // window each row is 160 wide and ceil(12000 / 160) = 75 high, which makes the document 8
        // × (8 + 75) + 20 = 684 high.
        NSLayoutConstraint::activate({document->widthAnchor().constraintEqualTo(scroll->widthAnchor())});
        std::shared_ptr<NSView> previous;
        for (int i = 0; i < 8; ++i) {
            auto row = std::make_shared<Wrapping>();
            row->setTranslatesAutoresizingMaskIntoConstraints(false);
            document->addSubview(row);
            NSLayoutConstraint::activate({row->leadingAnchor().constraintEqualTo(document->leadingAnchor(), 20),
                                          row->trailingAnchor().constraintEqualTo(document->trailingAnchor(), -20),
                                          previous ? row->topAnchor().constraintEqualTo(previous->bottomAnchor(), 8)
                                                   : row->topAnchor().constraintEqualTo(document->topAnchor(), 8)});
            previous = row;
        }
        NSLayoutConstraint::activate({document->bottomAnchor().constraintEqualTo(previous->bottomAnchor(), 20)});
        // Gives each test a laid-out document before it scrolls.
        window->layoutIfNeeded();
    }

    // The clip view's bounds origin is the vertical scroll offset, measured from the flipped
    // document's top.
    CGFloat scrolled() const { return scroll->contentView()->bounds().origin.y; }
    // As far as the document lets it scroll.
    CGFloat farthest() const {
        // Never negative, because a document shorter than the view allows no scrolling. At 200 by
        // 150 it is 684 - 150 = 534.
        return std::max(CGFloat(0), document->frame().height() - scroll->contentSize().height);
    }

    std::shared_ptr<NSWindow> window;
    std::shared_ptr<NSScrollView> scroll = std::make_shared<NSScrollView>();
    std::shared_ptr<Document> document = std::make_shared<Document>();
};

// Scrolled to its end or part of the way in the narrow window, then the
// window resized in one step: the position stays where it was when the
// document still allows it, and otherwise goes as far as the document allows.
TEST_F(WrappingDocumentTest, EveryResizeKeepsTheScrollPositionWithinTheDocument) {
    struct Case {
        const char* name;
        CGFloat scrolledTo;
        CGSize size;
        // Where the position ends up: where it was, or as far as it goes.
        bool kept;
    };
    // By the row formula: at 800 wide, rows are 760 wide and 16 high and the document is 212, so
    // the farthest offset is 62 at 150 high and 0 at 400. At 200 by 400 it is 284. At 150 by 100,
    // rows are 110 high, the document is 964 and the limit is 864. An offset of 534 is cut back
    // when the limit is lower and kept when it is higher, and 40 stays under 62.
    const std::vector<Case> cases{
        {"wide and high enough for all of it", 10000, CGSize(800, 400), false},
        {"wider: the rows take fewer lines", 10000, CGSize(800, 150), false},
        {"wider, scrolled a little", 40, CGSize(800, 150), true},
        {"higher only", 10000, CGSize(200, 400), false},
        {"narrower and lower: the rows take more lines", 10000, CGSize(150, 100), true},
        {"the same size", 10000, CGSize(200, 150), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first returns to 200 by 150, so it starts from the 684-high document with 534
        // as the farthest offset.
        window->setContentSize(CGSize(200, 150));
        window->layoutIfNeeded();
        scroll->scroll(CGPoint(0, c.scrolledTo));
        const CGFloat before = scrolled();
        // Scrolling to 10000 is clamped, so before is either the farthest position, 534, or 40.
        ASSERT_GT(before, 0);
        window->setContentSize(c.size);
        window->layoutIfNeeded();
        EXPECT_LE(scrolled(), farthest()) << "past the document's end: " << document->frame().height() << " high in "
                                          << scroll->contentSize().height;
        // Kept cases must not move at all; the rest must land exactly on the new end.
        EXPECT_EQ(scrolled(), c.kept ? before : farthest());
    }
}
