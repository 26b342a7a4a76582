/*
 * Tests FormMultilineTextInput: each keystroke is reported at once, while values written by code
 * are not. Return inserts a newline and Command-Return calls the dismiss handler instead. The
 * tests also cover dimming and refusing edits when disabled, a height of at least 200 with
 * vertical-only scrolling, a hint line that disappears when empty, the factory's defaults, and
 * handlers that do nothing once the element is gone. The fixture records change reports and counts
 * dismissals; focus() shows the view and makes its text view first responder.
 */
#include "ElementTestSupport.h"
#include "FormMultilineTextInput.h"
#include "FormResource.h"
#include "FormViewFactory.h"

namespace {

class FormMultilineTextInputTest : public ElementTest {
protected:
    std::shared_ptr<FormMultilineTextInput> input = FormBase::make<FormMultilineTextInput>();
    ChangeRecorder changes;
    int dismissals = 0;

    FormMultilineTextInputTest() {
        changes.attach(*input);
        // The handler must receive this very element, compared through its
        // FormElementMultilineTextInput base.
        input->setDismissHandler([this](FormElementMultilineTextInput& e) {
            ++dismissals;
            EXPECT_EQ(&e, static_cast<FormElementMultilineTextInput*>(input.get()));
        });
    }

    NSTextView& text() { return *input->container()->textView(); }
    void focus() {
        show(input->view());
        window->makeKeyAndOrderFront();
        window->makeFirstResponder(&text());
    }
};

TEST_F(FormMultilineTextInputTest, TheFactoryMakesAWiredElementShowingTheDismissHint) {
    // The factory returns a base pointer; the cast must succeed for the rest of the checks.
    auto made = FormViewFactory::shared()->multilineTextInput();
    auto element = std::dynamic_pointer_cast<FormMultilineTextInput>(made);
    ASSERT_TRUE(element);
    // The element's own hint stays empty, while its container shows the localized dismiss hint.
    EXPECT_EQ(element->hintText(), "");
    EXPECT_EQ(element->container()->hintText(), FormResource::localizedString("FormMultilineDismissInfo"));
    EXPECT_FALSE(element->container()->hintTextField()->isHidden());
    EXPECT_TRUE(element->enableSpellChecking());
    EXPECT_TRUE(element->container()->textView()->isContinuousSpellCheckingEnabled());
    EXPECT_FALSE(element->container()->textView()->isRichText());
    // Repeated view() calls return the same view.
    EXPECT_EQ(element->view(), element->view());
    ASSERT_EQ(element->keyViews().size(), 1u);
    EXPECT_EQ(element->keyViews().front(), element->container()->textView());
    // The container's first baseline is 18 points from its top.
    EXPECT_EQ(element->container()->firstBaselineOffsetFromTop(), 18);
}

TEST_F(FormMultilineTextInputTest, EveryKeystrokeReportsAtOnce) {
    focus();
    press(window, "a");
    EXPECT_EQ(changes.calls, 1);
    EXPECT_TRUE(changes.hadChangesAtCall);
    press(window, "b");
    EXPECT_EQ(changes.calls, 2);
    EXPECT_EQ(input->value(), "ab");
}

TEST_F(FormMultilineTextInputTest, ReturnBreaksTheLineAndCommandReturnDismisses) {
    focus();
    type(window, "one");
    press(window, NSEventKey::carriageReturn);
    type(window, "two");
    EXPECT_EQ(input->value(), "one\ntwo");
    EXPECT_EQ(dismissals, 0);
    int before = changes.calls;
    // Command-Return dismisses without inserting a newline or sending a report.
    press(window, NSEventKey::carriageReturn, NSEvent::ModifierFlags::command);
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(input->value(), "one\ntwo");
    EXPECT_EQ(changes.calls, before);
}

TEST_F(FormMultilineTextInputTest, ValueWrittenByCodeReportsNothing) {
    input->setValue("first\nsecond");
    EXPECT_EQ(input->value(), "first\nsecond");
    EXPECT_EQ(changes.calls, 0);
    EXPECT_FALSE(input->hasChanges());
}

TEST_F(FormMultilineTextInputTest, ADisabledInputShowsItsTextAtHalfOpacityAndRefusesEdits) {
    input->setValue("kept");
    focus();
    input->setEnabled(false);
    EXPECT_FALSE(input->enabled());
    EXPECT_DOUBLE_EQ(text().alphaValue(), 0.5);
    // A keystroke while disabled leaves the value and the report count unchanged; the test makes
    // the text view first responder again before typing after re-enabling.
    press(window, "x");
    EXPECT_EQ(input->value(), "kept");
    EXPECT_EQ(changes.calls, 0);
    input->setEnabled(true);
    EXPECT_DOUBLE_EQ(text().alphaValue(), 1.0);
    window->makeFirstResponder(&text());
    press(window, "x");
    EXPECT_EQ(changes.calls, 1);
}

TEST_F(FormMultilineTextInputTest, AtLeast200HighAndALongTextScrollsOnlyVertically) {
    show(input->view());
    EXPECT_GE(input->view()->frame().height(), 200 - 1e-6);
    auto scroll = input->container()->scrollView();
    std::string lines;
    // 40 wrapping lines overflow the view. Its height stays between 200 and 260, so the text
    // scrolls instead of growing the view, and it wraps to the content width with no horizontal
    // scroller.
    for (int i = 0; i < 40; ++i) lines += "a line of text that is long enough to wrap in a narrow view\n";
    input->setValue(lines);
    window->layoutIfNeeded();
    EXPECT_GE(input->view()->frame().height(), 200 - 1e-6);
    EXPECT_LT(input->view()->frame().height(), 260);
    EXPECT_GT(text().frame().height(), scroll->contentSize().height);
    EXPECT_LE(text().frame().width(), scroll->contentSize().width + 1e-6);
    EXPECT_TRUE(scroll->isVerticalScrollerShown());
    EXPECT_FALSE(scroll->isHorizontalScrollerShown());
}

TEST_F(FormMultilineTextInputTest, AnEmptyHintRemovesTheLineAndANewOneBringsItBack) {
    show(input->view());
    auto container = input->container();
    CGRect background = windowFrame(*container->textBackground());
    CGRect hint = windowFrame(*container->hintTextField());
    // The hint line directly adjoins the text background's minY edge.
    EXPECT_NEAR(background.minY(), hint.maxY(), 1e-6);

    input->setHintText("");
    window->layoutIfNeeded();
    EXPECT_TRUE(container->hintTextField()->isHidden());
    // With the hint hidden, the background reaches down to the container's own minY edge.
    EXPECT_NEAR(windowFrame(*container->textBackground()).minY(), windowFrame(*container).minY(), 1e-6);

    input->setHintText("Notes for the shortcut");
    window->layoutIfNeeded();
    EXPECT_FALSE(container->hintTextField()->isHidden());
    EXPECT_EQ(container->hintTextField()->stringValue(), "Notes for the shortcut");
    EXPECT_NEAR(windowFrame(*container->textBackground()).minY(),
                windowFrame(*container->hintTextField()).maxY(), 1e-6);
    // The scroll view sits 7 inside the background on every side.
    CGRect scroll = windowFrame(*container->scrollView());
    CGRect back = windowFrame(*container->textBackground());
    EXPECT_NEAR(scroll.minX() - back.minX(), 7, 1e-6);
    EXPECT_NEAR(back.maxY() - scroll.maxY(), 7, 1e-6);
    EXPECT_NEAR(scroll.minY() - back.minY(), 7, 1e-6);
}

TEST_F(FormMultilineTextInputTest, HandlersDoNothingOnceTheElementIsGone) {
    auto container = input->container();
    focus();
    // The local `container` outlives the element. Its handlers must still exist, and calling them
    // must not reach the recorder or the dismiss counter.
    window->contentView()->subviews().front()->removeFromSuperview();
    input.reset();
    ASSERT_TRUE(container->didChangeHandler());
    container->didChangeHandler()(*container);
    container->didEndEditingHandler()(*container);
    EXPECT_EQ(changes.calls, 0);
    EXPECT_EQ(dismissals, 0);
}

}  // namespace
