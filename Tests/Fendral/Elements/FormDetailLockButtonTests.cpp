/*
 * Checks the lock accessory on its own. Each test gets a lock with both bubble texts and a change
 * handler, placed at (250, 30) in a 300 by 60 row of the test window. Clicks go through the
 * window, so the lock toggles, reports through the handler and shows its bubble in the row. The
 * test loop's clock then drives the bubble's fade and removal. Other tests cover state set by
 * code, a disabled lock, a detached lock and how long a pending hide keeps the accessory alive.
 */
#include "ElementTestSupport.h"
#include "FormDetailLockButton.h"
#include "FormViewFactory.h"

namespace {

class FormDetailLockButtonTest : public ElementTest {
protected:
    std::shared_ptr<FormDetailLockButton> lock = FormDetailLockButton::make();
    int reports = 0;
    std::shared_ptr<NSView> row = std::make_shared<NSView>(CGRect(0, 0, 300, 60));

    FormDetailLockButtonTest() {
        lock->setToolTip("Unlocked");
        lock->setIsLockedToolTip("Locked");
        // Each report also checks that it comes from this lock and that hasChanges is already true
        // when the handler runs, so the flag is set before the call.
        lock->setValueChanged([this](FormDetailElement& e) {
            ++reports;
            EXPECT_EQ(&e, static_cast<FormDetailElement*>(lock.get()));
            EXPECT_TRUE(e.hasChanges());
        });
        window->contentView()->addSubview(row);
        row->setFrameOrigin(CGPoint(20, 200));
        row->addSubview(lock->view());
        lock->view()->setFrameOrigin(CGPoint(250, 30));
        window->makeKeyAndOrderFront();
    }
    const PlatformToolTip& bubble() const { return *lock->platformToolTip(); }
    // The bubble counts as shown while it has a superview; its removal is how hiding shows up in
    // these tests.
    bool bubbleShown() const { return bubble().superview() != nullptr; }
};

TEST_F(FormDetailLockButtonTest, TheFactoryMakesAnUnlockedAccessory) {
    auto made = std::dynamic_pointer_cast<FormDetailLockButton>(FormViewFactory::shared()->detailLockButton());
    ASSERT_TRUE(made);
    EXPECT_FALSE(made->isLocked());
    EXPECT_TRUE(made->enabled());
    EXPECT_FALSE(made->hasChanges());
    EXPECT_EQ(made->toolTip(), "");
    EXPECT_EQ(made->lockButton()->state(), NSControlStateValueOff);
    EXPECT_FALSE(made->lockButton()->isBordered());
    EXPECT_TRUE(made->lockButton()->alternateImage());
    EXPECT_EQ(made->view(), made->lockButton());
}

TEST_F(FormDetailLockButtonTest, AClickLocksReportsAndShowsTheBubbleUnderTheButton) {
    // Clicking goes through the window, not performClick, so it needs the lock on screen in the
    // row.
    click(window, *lock->view());
    EXPECT_TRUE(lock->isLocked());
    EXPECT_EQ(lock->lockButton()->state(), NSControlStateValueOn);
    EXPECT_TRUE(lock->hasChanges());
    EXPECT_EQ(reports, 1);
    ASSERT_TRUE(bubbleShown());
    EXPECT_EQ(bubble().superview(), row.get());
    EXPECT_EQ(bubble().label(), "Locked");
    CGRect button = lock->view()->frame();
    CGRect frame = bubble().frame();
    EXPECT_GT(frame.width(), 0);
    EXPECT_NEAR(frame.maxX(), button.maxX(), 1e-6);
    // 10 points under the button's bottom edge (the row is unflipped).
    EXPECT_NEAR(frame.maxY(), button.minY() - 10, 1e-6);
    EXPECT_DOUBLE_EQ(bubble().alphaValue(), 1);

    // Timing: the bubble stays fully opaque for just under 0.8 s. At 0.8 s it reads alpha 0 and
    // sits 20 points lower, yet it stays in the row until 0.3 s more have passed.
    loop_->advance(0.79);
    EXPECT_DOUBLE_EQ(bubble().alphaValue(), 1);
    loop_->advance(0.01);
    EXPECT_DOUBLE_EQ(bubble().alphaValue(), 0);
    EXPECT_NEAR(bubble().frame().origin.y, frame.origin.y - 20, 1e-6);
    EXPECT_TRUE(bubbleShown());
    loop_->advance(0.3);
    EXPECT_FALSE(bubbleShown());
}

TEST_F(FormDetailLockButtonTest, ASecondClickWhileTheBubbleShowsUnlocksButKeepsTheBubble) {
    click(window, *lock->view());
    loop_->advance(0.5);
    click(window, *lock->view());
    EXPECT_FALSE(lock->isLocked());
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(bubble().label(), "Locked");
    // 0.5 + 0.6 = 1.1 s after the first click, past its 0.8 s show plus 0.3 s fade. The second
    // click did not restart the timer, and its text stays that of the first state.
    loop_->advance(0.3 + 0.3);
    EXPECT_FALSE(bubbleShown());
    // Hidden again: the next click shows the new state's text.
    click(window, *lock->view());
    EXPECT_EQ(bubble().label(), "Locked");
    // Clicking at once unlocks while the bubble is still up. After 1.1 s each click starts a fresh
    // bubble with the text of the state it just set.
    click(window, *lock->view());
    loop_->advance(1.1);
    click(window, *lock->view());
    EXPECT_TRUE(lock->isLocked());
    EXPECT_EQ(bubble().label(), "Locked");
    loop_->advance(1.1);
    click(window, *lock->view());
    EXPECT_EQ(bubble().label(), "Unlocked");
}

TEST_F(FormDetailLockButtonTest, EmptyTextsStillShowABubble) {
    lock->setIsLockedToolTip("");
    click(window, *lock->view());
    EXPECT_TRUE(bubbleShown());
    EXPECT_EQ(bubble().label(), "");
}

// performClick bypasses the window. With no superview there is nowhere to put the bubble, and no
// hide runs later either.
TEST_F(FormDetailLockButtonTest, WithoutASuperviewAClickStillFlipsAndReports) {
    lock->view()->removeFromSuperview();
    lock->lockButton()->performClick();
    EXPECT_TRUE(lock->isLocked());
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(bubbleShown());
    loop_->advance(2);
    EXPECT_FALSE(bubbleShown());
}

// setIsLocked and setEnabled change only the button. They neither mark changes, report nor show a
// bubble, and a disabled button ignores the click.
TEST_F(FormDetailLockButtonTest, SettersChangeTheButtonOnlyAndDisablingStopsClicks) {
    lock->setIsLocked(true);
    EXPECT_EQ(lock->lockButton()->state(), NSControlStateValueOn);
    EXPECT_FALSE(lock->hasChanges());
    EXPECT_EQ(reports, 0);
    EXPECT_FALSE(bubbleShown());
    lock->setEnabled(false);
    click(window, *lock->view());
    EXPECT_TRUE(lock->isLocked());
    EXPECT_EQ(reports, 0);
}

// The pending hide holds the accessory. After the test drops its pointer and detaches the view,
// the lock lives until both the 0.8 s show and the 0.3 s fade have run.
TEST_F(FormDetailLockButtonTest, TheScheduledHideKeepsTheAccessoryUntilItRan) {
    click(window, *lock->view());
    std::weak_ptr<FormDetailLockButton> weak = lock;
    lock->view()->removeFromSuperview();
    lock.reset();
    EXPECT_FALSE(weak.expired());
    loop_->advance(0.8);
    loop_->advance(0.3);
    EXPECT_TRUE(weak.expired());
}

}  // namespace
