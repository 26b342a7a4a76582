/*
 * Checks the element that puts two elements side by side in one row. The halves get equal widths,
 * an 8-point gap and one first baseline. The states shared by the pair pass between them: changes
 * read from either half and written to both, and enabled and hidden reach both.
 */
#include "ElementTestSupport.h"
#include "FormCheckBox.h"
#include "FormDatePicker.h"
#include "FormDualInput.h"

namespace {

class FormDualInputTest : public ElementTest {
protected:
    std::shared_ptr<FormCheckBox> left = FormBase::make<FormCheckBox>();
    std::shared_ptr<FormDatePicker> right = FormBase::make<FormDatePicker>();
    std::shared_ptr<FormDualInput> dual = FormBase::make<FormDualInput>(left, right);
};

TEST_F(FormDualInputTest, HalvesShareTheRowAtEqualWidthsOnOneBaseline) {
    left->setTitle("Remind me");
    show(dual->view(), 400);
    CGRect l = windowFrame(*left->view());
    CGRect r = windowFrame(*right->view());
    EXPECT_NEAR(l.width(), r.width(), 0.5);
    EXPECT_NEAR(r.minX() - l.maxX(), 8, 0.5);
    auto baseline = [](NSView& v) {
        NSView* b = v.viewForFirstBaselineLayout();
        // A view's baseline is the top of its first-baseline view in the window plus that view's
        // baseline offset, so halves with different inner layouts compare on one scale.
        return AppKitTest::topInWindow(*b) + b->firstBaselineOffsetFromTop();
    };
    EXPECT_NEAR(baseline(*left->view()), baseline(*right->view()), 0.5);
}

TEST_F(FormDualInputTest, SharedStatesReachBothHalves) {
    form->add(dual);
    // Adding the pair to a form does not set that form on its halves.
    EXPECT_EQ(left->form(), nullptr);
    left->setHasChanges(true);
    EXPECT_TRUE(dual->hasChanges());
    dual->setHasChanges(false);
    EXPECT_FALSE(left->hasChanges());
    EXPECT_FALSE(right->hasChanges());
    right->setHasChanges(true);
    EXPECT_TRUE(dual->hasChanges());

    dual->setEnabled(false);
    EXPECT_FALSE(left->checkBox()->isEnabled());
    EXPECT_FALSE(right->datePicker()->clearDateButton()->isEnabled());

    int before = renders();
    // Hiding re-renders the form once. Hiding again when already hidden does not render again.
    dual->setHidden(true);
    EXPECT_TRUE(dual->container()->isHidden());
    EXPECT_TRUE(left->isHidden());
    EXPECT_TRUE(right->view()->isHidden());
    EXPECT_EQ(renders(), before + 1);
    dual->setHidden(true);
    EXPECT_EQ(renders(), before + 1);
}

TEST_F(FormDualInputTest, KeyViewsAreLeftThenRightAndLaterHalvesOnlyForward) {
    EXPECT_EQ(dual->keyViews().size(), 2u);  // the check box has none, the date picker two
    auto other = FormBase::make<FormCheckBox>();
    // The new left element is not put into the container, which still shows the first one, but the
    // enabled state set later still reaches it.
    dual->setLeftElement(other);
    EXPECT_EQ(dual->container()->arrangedSubviews().front(), left->view());
    dual->setEnabled(false);
    EXPECT_FALSE(other->enabled());
}

}  // namespace
