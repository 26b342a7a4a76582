/*
 * Checks the title and separator form elements through their views. A title's optional back button
 * comes before its text and calls only the handler set at the time of the click. Its font size and
 * weight follow the title type. A separator switches between a visible line in a 15-point row and
 * a 5-point transparent gap, and back again. Each test builds its element with FormBase::make,
 * shows it in the fixture's window and reads frames after layout.
 */
#include "ElementTestSupport.h"
#include "FormSeparator.h"
#include "FormTitle.h"

namespace {

using TitleAndSeparatorTest = ElementTest;

TEST_F(TitleAndSeparatorTest, ATitleWithBackButtonShowsItBeforeTheText) {
    auto title = FormBase::make<FormTitle>(FormTitle::TitleType::title, true);
    title->setText("Settings");
    ASSERT_NE(title->backButton(), nullptr);
    ASSERT_EQ(title->container()->arrangedSubviews().size(), 2u);
    EXPECT_EQ(title->container()->arrangedSubviews()[0], title->backButton());
    EXPECT_EQ(title->container()->arrangedSubviews()[1], title->textField());
    EXPECT_EQ(title->text(), "Settings");
    EXPECT_EQ(title->view(), title->container());

    int backs = 0;
    title->setBackButtonHandler([&] { ++backs; });
    show(title->view());
    // The back button must end left of where the text begins, which matches the order of the
    // arranged subviews checked above.
    EXPECT_LT(windowFrame(*title->backButton()).maxX(), windowFrame(*title->textField()).minX());
    click(window, *title->backButton());
    EXPECT_EQ(backs, 1);

    // Without a handler the button calls nothing, not the one it had.
    title->setBackButtonHandler({});
    click(window, *title->backButton());
    EXPECT_EQ(backs, 1);
}

// The second argument false asks for no back button, so the stack holds only the text field.
TEST_F(TitleAndSeparatorTest, FontsFollowTheTypeAndNoBackButtonLeavesTheTextAlone) {
    auto title = FormBase::make<FormTitle>(FormTitle::TitleType::title, false);
    auto subtitle = FormBase::make<FormTitle>(FormTitle::TitleType::subtitle, false);
    EXPECT_EQ(title->backButton(), nullptr);
    ASSERT_EQ(title->container()->arrangedSubviews().size(), 1u);
    EXPECT_EQ(title->container()->arrangedSubviews()[0], title->textField());
    ASSERT_TRUE(title->textField()->font());
    // A title is 1.2 times the 13-point base, so 15.6 points, and bold. A subtitle is 0.9 times
    // the base, so 11.7 points, and regular.
    EXPECT_DOUBLE_EQ(title->textField()->font()->pointSize(), 13 * 1.2);
    EXPECT_TRUE(title->textField()->font()->isBold());
    ASSERT_TRUE(subtitle->textField()->font());
    EXPECT_DOUBLE_EQ(subtitle->textField()->font()->pointSize(), 13 * 0.9);
    EXPECT_FALSE(subtitle->textField()->font()->isBold());
    // The title text is not editable and gives no key views, so tabbing passes over it.
    EXPECT_FALSE(title->textField()->isEditable());
    EXPECT_TRUE(title->keyViews().empty());
    // Raw value 1 maps to subtitle. Raw value 2 matches no case and yields nullopt rather than a
    // default type.
    EXPECT_EQ(FormTitle::titleTypeFromRawValue(1), FormTitle::TitleType::subtitle);
    EXPECT_EQ(FormTitle::titleTypeFromRawValue(2), std::nullopt);
}

TEST_F(TitleAndSeparatorTest, ASeparatorIsALineThatTurnsIntoAGapAndBack) {
    auto separator = FormBase::make<FormSeparator>();
    // Shown 200 wide. The line must then span the full row from its left edge and sit vertically
    // centred in the 15-point row.
    show(separator->view(), 200);
    EXPECT_DOUBLE_EQ(separator->container()->frame().size.height, 15);
    EXPECT_FALSE(separator->separator()->isHidden());
    CGRect line = windowFrame(*separator->separator());
    CGRect row = windowFrame(*separator->container());
    EXPECT_DOUBLE_EQ(line.width(), 200);
    EXPECT_DOUBLE_EQ(line.midY(), row.midY());
    EXPECT_DOUBLE_EQ(line.minX(), row.minX());

    separator->setIsTransparent(true);
    // Layout is forced so the container's frame shows the new height before it is read.
    window->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(separator->container()->frame().size.height, 5);
    EXPECT_TRUE(separator->separator()->isHidden());

    // Turning transparency off must restore both the 15-point height and the visible line.
    separator->setIsTransparent(false);
    window->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(separator->container()->frame().size.height, 15);
    EXPECT_FALSE(separator->separator()->isHidden());
    EXPECT_TRUE(separator->keyViews().empty());
}

}  // namespace
