/*
 * Tests the number and money inputs, which show a double in a text field through a number
 * formatter and read it back from the typed text. The fixture sets the current locale to en_US
 * before each test and clears it afterwards, so the separators and the "€0.00" default asserted
 * here rely on it. Tests that need another locale switch it and then make a fresh element. The
 * focus helper shows an element in the test window, makes the window key and clicks the view, so
 * that later simulated keys reach its field.
 */
#include "ElementTestSupport.h"
#include "FormMoneyInput.h"
#include "FormNumberInput.h"
#include "Locale.h"
#include "NumberConversions.h"

namespace {

class NumberAndMoneyTest : public ElementTest {
protected:
    NumberAndMoneyTest() { Locale::setCurrent(Locale("en_US")); }
    // Resetting to none keeps this test's locale, including any switch made inside a test, from
    // reaching the next test.
    ~NumberAndMoneyTest() override { Locale::setCurrent(std::nullopt); }

    template <class Element>
    void focus(Element& element) {
        // The order matters: the view must be in the window and the window key before the click
        // can make the field first responder.
        show(element.view());
        window->makeKeyAndOrderFront();
        click(window, *element.view());
    }
    // Each call builds a new formatter, so two inputs given decimal() never share one object.
    static std::shared_ptr<NumberFormatter> decimal(const char* locale) {
        auto formatter = std::make_shared<NumberFormatter>();
        formatter->setNumberStyle(NumberFormatter::Style::decimal);
        formatter->setLocale(Locale(locale));
        return formatter;
    }
};

TEST_F(NumberAndMoneyTest, NumberInputReadsAndWritesThroughItsFormatter) {
    auto input = FormBase::make<FormNumberInput>();
    input->setFormatter(decimal("de_DE"));
    input->setValue(2.5);
    // A de_DE decimal formatter writes a comma as the decimal separator.
    EXPECT_EQ(input->textInput()->stringValue(), "2,5");
    EXPECT_DOUBLE_EQ(input->value(), 2.5);
    input->textInput()->setStringValue("zwei");
    // Text that does not parse reads as 0 here; the previous 2.5 is not kept.
    EXPECT_DOUBLE_EQ(input->value(), 0);
    // The element hands its formatter to the field and reads it back from there.
    EXPECT_EQ(input->formatter(), input->textInput()->formatter());
}

TEST_F(NumberAndMoneyTest, NumberInputWithoutNumberFormatterWritesZero) {
    auto input = FormBase::make<FormNumberInput>();
    EXPECT_EQ(input->textInput()->stringValue(), "");  // nothing until written
    input->setValue(7);
    // Without a number formatter, setValue writes "0" whatever the value, and value() reads 0.
    EXPECT_EQ(input->textInput()->stringValue(), "0");
    EXPECT_DOUBLE_EQ(input->value(), 0);

    // Another kind of formatter on the field counts as none.
    struct Other : Formatter {
        std::optional<std::string> string(const std::any&) const override { return "x"; }
    };
    input->textInput()->setFormatter(std::make_shared<Other>());
    // formatter() yields null when the field holds a formatter that is not a NumberFormatter, so
    // setValue falls back to "0" as before.
    EXPECT_EQ(input->formatter(), nullptr);
    input->setValue(3);
    EXPECT_EQ(input->textInput()->stringValue(), "0");
}

TEST_F(NumberAndMoneyTest, EveryKeystrokeReportsAtOnce) {
    auto number = FormBase::make<FormNumberInput>();
    number->setFormatter(decimal("en_US"));
    ChangeRecorder numberChanges;
    numberChanges.attach(*number);
    focus(*number);
    type(window, "12");
    // Two keys give two calls: this input reports on each keystroke with no delay.
    // hadChangesAtCall shows hasChanges was already set when the recorder ran.
    EXPECT_EQ(numberChanges.calls, 2);
    EXPECT_TRUE(numberChanges.hadChangesAtCall);
    EXPECT_DOUBLE_EQ(number->value(), 12);

    auto money = FormBase::make<FormMoneyInput>();
    ChangeRecorder moneyChanges;
    moneyChanges.attach(*money);
    // The number view leaves the window so that only the money field is there to be focused.
    number->view()->removeFromSuperview();
    focus(*money);
    press(window, "5");
    EXPECT_EQ(moneyChanges.calls, 1);
    EXPECT_TRUE(moneyChanges.hadChangesAtCall);
}

TEST_F(NumberAndMoneyTest, MoneyInputStartsAtZeroInEuro) {
    auto money = FormBase::make<FormMoneyInput>();
    EXPECT_EQ(money->currencyCode(), "EUR");
    // EUR under en_US puts the symbol first and shows two fraction digits.
    EXPECT_EQ(money->textInput()->stringValue(), "€0.00");
    money->setValue(1234.5);
    EXPECT_EQ(money->textInput()->stringValue(), "€1,234.50");
    EXPECT_DOUBLE_EQ(money->value(), 1234.5);
    // A value written by code does not count as a user change.
    EXPECT_FALSE(money->hasChanges());
}

TEST_F(NumberAndMoneyTest, MoneyInputReadsTypedTextLeniently) {
    auto money = FormBase::make<FormMoneyInput>();
    struct Case {
        const char* text;
        double value;
    };
    // The currency symbol or code may be left out or spelled out, and a space may group thousands.
    // Text with no number, and empty text, read as 0.
    for (auto [text, value] : {Case{"€12.50", 12.5}, Case{"12.50", 12.5}, Case{"1 234.5", 1234.5},
                               Case{"EUR 7", 7}, Case{"abc", 0}, Case{"", 0}}) {
        money->textInput()->setStringValue(text);
        EXPECT_DOUBLE_EQ(money->value(), value) << text;
    }
}

// Amounts as users type them, with ordinary spaces and either minus sign.
TEST_F(NumberAndMoneyTest, MoneyInputKeepsTheSignInEveryLocale) {
    struct Case {
        const char* locale;
        const char* text;
        double value;
    } cases[] = {
        {"de_DE", "-1.234,50 €", -1234.5}, {"de_DE", "-5", -5},          {"de_DE", "5-", -5},
        {"de_DE", "\u22125,25", -5.25},    {"fr_FR", "-1 234,50 €", -1234.5}, {"fr_FR", "1 234,50 €", 1234.5},
        {"fr_FR", "-5", -5},                {"en_US", "-5", -5},             {"en_US", "-$1,234.50", -1234.5},
    };
    for (const auto& c : cases) {
        // The locale changes before the element is made, so each element is built under its case's
        // locale. For example, de_DE reads "5-" with a trailing minus as -5.
        Locale::setCurrent(Locale(c.locale));
        auto money = FormBase::make<FormMoneyInput>();
        money->textInput()->setStringValue(c.text);
        EXPECT_DOUBLE_EQ(money->value(), c.value) << c.locale << " " << c.text;
    }
}

TEST_F(NumberAndMoneyTest, InputsKeepTheirLastGoodValueOnNotANumberInfinityOrOverflow) {
    for (const char* locale : {"de_DE", "fr_FR", "en_US"}) {
        Locale::setCurrent(Locale(locale));
        auto money = FormBase::make<FormMoneyInput>();
        auto number = FormBase::make<FormNumberInput>();
        number->setFormatter(decimal(locale));
        for (const char* text : {"NaN", "nan", "∞", "-∞", "inf", "1e400", "-1e400"}) {
            // Both values are reset on each pass, so every text starts from 12.5 and 3. Unlike
            // "abc", which reads as 0, these texts leave the last value in place. "1e400" is
            // beyond the range of a double.
            money->setValue(12.5);
            number->setValue(3);
            money->textInput()->setStringValue(text);
            number->textInput()->setStringValue(text);
            EXPECT_DOUBLE_EQ(money->value(), 12.5) << locale << " " << text;
            EXPECT_DOUBLE_EQ(number->value(), 3) << locale << " " << text;
            // Leaving the field shows the kept amount again.
            money->controlTextDidEndEditing(NSControlTextNotification{});
            // The expected text comes from the input's own formatter because it differs by locale.
            EXPECT_EQ(money->textInput()->stringValue(), stringFromDouble(*money->moneyFormatter(), 12.5)) << text;
        }
    }
}

TEST_F(NumberAndMoneyTest, LeavingTheFieldRewritesTheAmountTypingAloneDoesNot) {
    auto money = FormBase::make<FormMoneyInput>();
    focus(*money);
    // Selecting all makes the typed digits replace "€0.00" rather than join it.
    money->textInput()->currentEditor()->selectAll();
    type(window, "42");
    EXPECT_EQ(money->textInput()->stringValue(), "42");
    // Clearing the first responder ends editing, which reformats the raw "42" as a money amount.
    window->makeFirstResponder(nullptr);
    EXPECT_EQ(money->textInput()->stringValue(), "€42.00");
}

TEST_F(NumberAndMoneyTest, AnEmptyCurrencyCodeFormatsPlainDecimals) {
    auto money = FormBase::make<FormMoneyInput>();
    money->setCurrencyCode("");
    // Changing the currency code leaves the shown text as it is; only the next setValue uses the
    // new format, without a currency symbol when the code is empty.
    EXPECT_EQ(money->textInput()->stringValue(), "€0.00");  // not reformatted yet
    money->setValue(3.25);
    EXPECT_EQ(money->textInput()->stringValue(), "3.25");
    money->setCurrencyCode("USD");
    money->setValue(3.25);
    EXPECT_EQ(money->textInput()->stringValue(), "$3.25");
}

TEST_F(NumberAndMoneyTest, DisablingReachesTheField) {
    auto number = FormBase::make<FormNumberInput>();
    auto money = FormBase::make<FormMoneyInput>();
    number->setEnabled(false);
    money->setEnabled(false);
    EXPECT_FALSE(number->textInput()->isEnabled());
    EXPECT_FALSE(money->textInput()->isEnabled());
    // The number input offers exactly its text field as its key view.
    EXPECT_EQ(number->keyViews(), std::vector<std::shared_ptr<NSView>>{number->textInput()});
}

}  // namespace
