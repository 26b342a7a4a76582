/*
 * Checks FormViewFactory, which hands out each kind of form element. Every call yields a distinct
 * object of the expected class with its own id and its views already set up. Text inputs are wired
 * to their delegate at creation. A Form given the shared factory builds its cancel button, notices
 * and state view through it. dualInput keeps the two elements passed to it.
 */
#include "ElementTestSupport.h"
#include "FormButton.h"
#include "FormElementButtonSelection.h"
#include "FormElementCheckBox.h"
#include "FormElementDatePicker.h"
#include "FormElementDetailInfoButton.h"
#include "FormElementDropDown.h"
#include "FormElementMoneyInput.h"
#include "FormElementNumberInput.h"
#include "FormElementSeparator.h"
#include "FormElementTextInput.h"
#include "FormHintText.h"
#include "FormMoneyInput.h"
#include "FormNumberInput.h"
#include "FormSeparator.h"
#include "FormStateView.h"
#include "FormTextInput.h"
#include "FormViewFactory.h"

namespace {

using FormViewFactoryTest = ElementTest;

// Each made element is a new, set-up object of its class with its own id.
template <class Class, class Make>
void expectFreshElements(Make make) {
    // Two calls must give two different objects with different ids, so the factory never hands
    // back the same element twice.
    auto first = make();
    auto second = make();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_NE(first->id(), second->id());
    // The dynamic_cast fails the check if the factory returned the wrong class. The class name is
    // added to the failure message.
    EXPECT_TRUE(dynamic_cast<Class*>(first.get())) << typeid(Class).name();
    // Set up before any property is set: the same root view on every read.
    EXPECT_TRUE(first->view());
    EXPECT_EQ(first->view(), first->view());
}

TEST_F(FormViewFactoryTest, EveryKindThatExistsIsMadeNewAndSetUp) {
    FormViewFactory factory;
    expectFreshElements<FormButton>([&] { return factory.button(); });
    expectFreshElements<FormHintText>([&] { return factory.hintText(); });
    expectFreshElements<FormSeparator>([&] { return factory.separator(); });
    expectFreshElements<FormTextInput>([&] { return factory.textInput(); });
    expectFreshElements<FormNumberInput>([&] { return factory.numberInput(); });
    expectFreshElements<FormMoneyInput>([&] { return factory.moneyInput(); });
    expectFreshElements<FormStateView>([&] { return factory.stateView(); });
    expectFreshElements<FormElementCheckBox>([&] { return factory.checkBox(); });
    expectFreshElements<FormElementDatePicker>([&] { return factory.datePicker(); });
    expectFreshElements<FormElementDropDown>([&] { return factory.dropDown(); });
    expectFreshElements<FormElementButtonSelection>([&] { return factory.buttonSelection(); });
    // Detail info buttons are only checked to differ between calls and to have a view.
    EXPECT_NE(factory.detailInfoButton(), factory.detailInfoButton());
    EXPECT_TRUE(factory.detailInfoButton()->view());
}

TEST_F(FormViewFactoryTest, MadeElementsAreWiredBeforeTheirOwnerSetsAnything) {
    auto text = std::dynamic_pointer_cast<FormTextInput>(FormViewFactory::shared()->textInput());
    ASSERT_TRUE(text);
    // The text input element must already be its own field's delegate, compared as a shared
    // NSTextFieldDelegate pointer.
    EXPECT_EQ(text->textInput()->delegate(), std::dynamic_pointer_cast<NSTextFieldDelegate>(text));
    auto money = std::dynamic_pointer_cast<FormMoneyInput>(FormViewFactory::shared()->moneyInput());
    // A new money input already shows a non-empty string before its owner sets any value.
    EXPECT_NE(money->textInput()->stringValue(), "");
}

TEST_F(FormViewFactoryTest, AFormMakesItsCancelButtonNoticesAndStateViewThroughIt) {
    // The shared factory is passed as the Form's last argument, so the parts the Form makes itself
    // come from it.
    auto f = std::make_shared<Form>("Title", 400, 0.6, FormViewFactory::shared());
    auto cancel = std::dynamic_pointer_cast<FormButton>(f->cancelButton());
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->title(), "Cancel");
    f->addNotice("Notice");
    // addNotice wraps the notice text in a FormHintText.
    EXPECT_TRUE(std::dynamic_pointer_cast<FormHintText>(f->noticeElements().at(0)));
    f->showState("Title", "Message");
    // showState appends a FormStateView as the form's last element.
    EXPECT_TRUE(std::dynamic_pointer_cast<FormStateView>(f->elements().back()));
}

TEST_F(FormViewFactoryTest, DualInputHoldsTheTwoGivenElements) {
    FormViewFactory factory;
    auto left = factory.textInput();
    auto right = factory.numberInput();
    // dualInput keeps the exact shared pointers given, not copies of the elements.
    auto dual = factory.dualInput(left, right);
    EXPECT_EQ(dual->leftElement(), left);
    EXPECT_EQ(dual->rightElement(), right);
}

}  // namespace
