/*
 * Tests the state view, which takes over a form by hiding its rows and adding itself with a title,
 * message and button, and the radio button's change reporting and enabling.
 */
#include "ElementTestSupport.h"
#include "FormRadioButton.h"
#include "FormStateView.h"
#include "FormViewFactory.h"

namespace {

using StateViewAndRadioTest = ElementTest;

TEST_F(StateViewAndRadioTest, ShowHidesTheRowsClearsTheTitleAndAddsItself) {
    auto f = std::make_shared<Form>("Title", 400, 0.6, FormViewFactory::shared());
    auto row = FormBase::make<FormRadioButton>();
    f->add(row);
    // Cleared first, so a needsRender of true afterwards can only come from show.
    f->setNeedsRender(false);
    auto state = FormBase::make<FormStateView>();
    state->setTitle("Empty");
    state->setMessage("Nothing to show");
    state->setButtonTitle("OK");
    EXPECT_EQ(state->titleField()->stringValue(), "Empty");
    EXPECT_EQ(state->messageField()->stringValue(), "Nothing to show");
    EXPECT_EQ(state->button()->title(), "OK");
    // show clears the form's title, hides the existing rows, appends itself as the second element
    // and marks the form for rendering. It offers no key views.
    state->show(*f, nullptr);
    EXPECT_EQ(f->title(), std::nullopt);
    EXPECT_TRUE(row->isHidden());
    ASSERT_EQ(f->elements().size(), 2u);
    EXPECT_EQ(f->elements()[1], FormElementPtr(state));
    EXPECT_TRUE(f->needsRender());
    EXPECT_TRUE(state->keyViews().empty());
}

TEST_F(StateViewAndRadioTest, TheButtonRunsItsActionOnce) {
    auto state = FormBase::make<FormStateView>();
    int runs = 0;
    state->show(*form, [&] { ++runs; });
    show(state->view(), 400);
    click(window, *state->button());
    click(window, *state->button());
    // Two clicks run the action once: each show stores an action for one run.
    EXPECT_EQ(runs, 1);
    // A new show stores a new action (and hides the rows, itself included).
    state->show(*form, [&] { ++runs; });
    state->button()->performClick();
    EXPECT_EQ(runs, 2);
}

TEST_F(StateViewAndRadioTest, ARadioClickReportsWithoutMarkingAChange) {
    auto radio = FormBase::make<FormRadioButton>();
    radio->setTitle("Choice");
    ChangeRecorder changes;
    changes.attach(*radio);
    radio->setValue(true);
    EXPECT_TRUE(radio->value());
    // A value set by code does not report.
    EXPECT_EQ(changes.calls, 0);
    radio->setValue(false);
    show(radio->view());
    click(window, *radio->button());
    EXPECT_TRUE(radio->value());
    EXPECT_EQ(changes.calls, 1);
    // A click reports once but leaves hasChanges false.
    EXPECT_FALSE(radio->hasChanges());
}

TEST_F(StateViewAndRadioTest, ADisabledRadioStaysClickable) {
    auto radio = FormBase::make<FormRadioButton>();
    radio->setTitle("Choice");
    ChangeRecorder changes;
    changes.attach(*radio);
    radio->setEnabled(false);
    EXPECT_FALSE(radio->enabled());
    // Disabling the element leaves its button enabled, so a click still reports. The element
    // offers no key views.
    EXPECT_TRUE(radio->button()->isEnabled());
    show(radio->view());
    click(window, *radio->button());
    EXPECT_EQ(changes.calls, 1);
    EXPECT_TRUE(radio->keyViews().empty());
}

}  // namespace
