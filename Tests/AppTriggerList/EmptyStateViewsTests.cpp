/*
 * Checks the two empty-state views. EmptyTriggersView stacks only its hint text vertically,
 * aligned to the leading edge, with the localized hint parsed as Markdown and not enabled.
 * EmptySelectionViewController, set as a window's content, must keep its intro at 0.6 of the pane
 * width and centred both ways at three window sizes, within half a point.
 */
#include "AppKitTestSupport.h"
#include "EmptyStateViews.h"
#include "StringExtensions.h"

TEST(EmptyTriggersViewTest, ShowsTheHintAsMarkdownAlignedToTheLeadingEdge) {
    EmptyTriggersView view;
    EXPECT_EQ(view.orientation(), NSUserInterfaceLayoutOrientation::vertical);
    EXPECT_EQ(view.alignment(), NSLayoutAttribute::leading);
    EXPECT_EQ(view.hintText()->value(), localized("NoTriggersHint"));
    EXPECT_TRUE(view.hintText()->parseMarkdown());
    EXPECT_FALSE(view.hintText()->enabled());
    ASSERT_EQ(view.arrangedSubviews().size(), 1u);
    EXPECT_EQ(view.arrangedSubviews()[0], view.hintText()->view());
}

class EmptySelectionTest : public AppKitTest {};

TEST_F(EmptySelectionTest, TheIntroStaysCentredAtSixTenthsOfThePaneWidth) {
    auto controller = std::make_shared<EmptySelectionViewController>();
    auto window = makeWindow(500, 300);
    window->setContentViewController(controller);
    EXPECT_EQ(controller->hintElement()->value(), localized("IntroText"));
    EXPECT_FALSE(controller->hintElement()->enabled());
    for (CGSize size : {CGSize(500, 300), CGSize(800, 500), CGSize(320, 240)}) {
        SCOPED_TRACE(size.width);
        window->setContentSize(size);
        // Applies the new content size before any frame is read.
        window->layoutIfNeeded();
        auto& pane = *controller->view();
        auto& hint = *controller->hintElement()->view();
        EXPECT_NEAR(hint.frame().size.width, 0.6 * pane.bounds().size.width, 0.5);
        EXPECT_NEAR(hint.frame().midX(), pane.bounds().midX(), 0.5);
        EXPECT_NEAR(hint.frame().midY(), pane.bounds().midY(), 0.5);
    }
}
