/*
 * Tests the text input element, which reports typing after a 300 ms pause through a delayed worker
 * that runs on the test loop (loop_->advance moves its clock). Return and Enter deliver a pending
 * report at once. The input switches between a plain, a secure and a search field by type. The
 * fixture makes one input per test and attaches the change recorder in its constructor.
 */
#include "ElementTestSupport.h"
#include "FormTextInput.h"

namespace {

class FormTextInputTest : public ElementTest {
protected:
    std::shared_ptr<FormTextInput> input = FormBase::make<FormTextInput>();
    // Declared after input, so input already exists when the constructor attaches the recorder.
    ChangeRecorder changes;

    FormTextInputTest() { changes.attach(*input); }

    void focus() {
        show(input->view());
        window->makeKeyAndOrderFront();
        click(window, *input->view());
    }
};

TEST_F(FormTextInputTest, ValueWrittenByCodeReportsNothing) {
    input->setValue("Morning");
    EXPECT_EQ(input->value(), "Morning");
    EXPECT_EQ(input->textInput()->stringValue(), "Morning");
    // A full second passes with no report, so setValue scheduled none.
    loop_->advance(1);
    EXPECT_FALSE(input->hasChanges());
    EXPECT_EQ(changes.calls, 0);
}

TEST_F(FormTextInputTest, ABurstOfTypingReportsOnce300msAfterTheLastKey) {
    focus();
    for (char c : std::string("hello")) {
        press(window, std::string(1, c));
        EXPECT_TRUE(input->hasChanges());
        // Each key restarts the wait. The fifth key comes at t = 0.4 s, and this loop leaves the
        // clock at t = 0.5 s.
        loop_->advance(0.1);
    }
    EXPECT_EQ(changes.calls, 0);
    loop_->advance(0.19);
    // At t = 0.69 s, 0.29 s after the last key, nothing has fired yet.
    EXPECT_EQ(changes.calls, 0);
    loop_->advance(0.01);
    // At t = 0.7 s, exactly 300 ms after the last key, one report fires.
    EXPECT_EQ(changes.calls, 1);
    EXPECT_TRUE(changes.hadChangesAtCall);
    EXPECT_EQ(input->value(), "hello");
    // The worker is gone after firing, so the further 5 s adds no call.
    EXPECT_EQ(input->delayedWorker(), nullptr);
    loop_->advance(5);
    EXPECT_EQ(changes.calls, 1);
}

TEST_F(FormTextInputTest, APendingReportDiesWithTheElement) {
    focus();
    press(window, "x");
    // The field leaves the window and the test drops its pointer before the delay ends; no report
    // follows.
    window->contentView()->subviews().front()->removeFromSuperview();
    input.reset();
    loop_->advance(1);
    EXPECT_EQ(changes.calls, 0);
}

TEST_F(FormTextInputTest, ReturnCallsEnterPressedAndTheKeypadEnterDoesNot) {
    int enters = 0;
    input->setEnterPressed([&](FormElement& e) {
        ++enters;
        EXPECT_EQ(&e, static_cast<FormElement*>(input.get()));
    });
    focus();
    type(window, "ab");
    press(window, NSEventKey::enter);
    // The keypad Enter does not call enterPressed; only Return does.
    EXPECT_EQ(enters, 0);
    press(window, NSEventKey::carriageReturn);
    EXPECT_EQ(enters, 1);
    // The field still performs Return itself: the text is committed.
    EXPECT_EQ(input->textInput()->stringValue(), "ab");
}

// Return and Enter go on to the window's default button, which acts on
// the field as typed: the pending report comes at once, before
// enterPressed, and not again later.
TEST_F(FormTextInputTest, ReturnAndEnterReportTheTypingAtOnceBeforeEnterPressed) {
    // -1 stays if enterPressed is never called.
    int reportsAtEnter = -1;
    input->setEnterPressed([&](FormElement&) { reportsAtEnter = changes.calls; });
    focus();
    type(window, "ab");
    ASSERT_EQ(changes.calls, 0);
    press(window, NSEventKey::enter);
    EXPECT_EQ(changes.calls, 1);
    // Enter delivers the pending report at once and clears the worker.
    EXPECT_EQ(input->delayedWorker(), nullptr);
    click(window, *input->view());
    type(window, "c");
    press(window, NSEventKey::carriageReturn);
    EXPECT_EQ(changes.calls, 2);
    // The second report had already come when enterPressed ran.
    EXPECT_EQ(reportsAtEnter, 2);
    loop_->advance(1);
    // A further second adds no report: the flushed typing is not reported again.
    EXPECT_EQ(changes.calls, 2);
}

TEST_F(FormTextInputTest, TypePicksTheFieldAndPropertiesReachOnlyTheActiveOne) {
    struct Case {
        TextInputType type;
        NSTextField* field;
    };
    // Text and email share the plain field, while secure and search each have their own. The
    // element's view and its only key view follow the type.
    for (auto [type, field] : {Case{TextInputType::text, input->textInput().get()},
                               Case{TextInputType::email, input->textInput().get()},
                               Case{TextInputType::secure, input->secureTextInput().get()},
                               Case{TextInputType::search, input->searchTextInput().get()}}) {
        input->setType(type);
        EXPECT_EQ(input->view().get(), field);
        ASSERT_EQ(input->keyViews().size(), 1u);
        EXPECT_EQ(input->keyViews()[0].get(), field);
    }
    input->setType(TextInputType::secure);
    input->setValue("secret");
    input->setPlaceholder("Password");
    input->setEnabled(false);
    EXPECT_EQ(input->secureTextInput()->stringValue(), "secret");
    EXPECT_EQ(input->secureTextInput()->placeholderString(), "Password");
    EXPECT_FALSE(input->secureTextInput()->isEnabled());
    // Value, placeholder and enabling set while secure reach only the secure field. The plain
    // field stays empty, enabled and without a placeholder.
    EXPECT_EQ(input->textInput()->stringValue(), "");
    EXPECT_EQ(input->textInput()->placeholderString(), std::nullopt);
    EXPECT_TRUE(input->textInput()->isEnabled());
}

TEST_F(FormTextInputTest, AnEmptyPlaceholderRemovesIt) {
    input->setPlaceholder("Name");
    EXPECT_EQ(input->textInput()->placeholderString(), "Name");
    input->setPlaceholder("");
    // An empty placeholder clears it to nullopt rather than storing "".
    EXPECT_EQ(input->textInput()->placeholderString(), std::nullopt);
}

TEST_F(FormTextInputTest, EndEditingEndsEditingInTheKeyWindow) {
    focus();
    type(window, "abc");
    ASSERT_NE(input->textInput()->currentEditor(), nullptr);
    input->endEditing();
    // endEditing removes the field editor, and the typed text stays as the value.
    EXPECT_EQ(input->textInput()->currentEditor(), nullptr);
    EXPECT_EQ(input->value(), "abc");
}

TEST_F(FormTextInputTest, TheSecureFieldKeepsItsTextAsItsValue) {
    input->setType(TextInputType::secure);
    input->setValue("abc");
    // The secure field holds the value in its attributed string.
    EXPECT_EQ(input->secureTextInput()->attributedStringValue().string(), "abc");
}

}  // namespace
