/*
 * Checks the distance field under pinned locales. Values are in metres, and the field shows them
 * in the locale's unit with its number format: 12340 m is "12,34 km" in German. Typed text without
 * a unit is read in that unit, each keystroke reports, and values set by code do not. The fixture
 * pins German before making the input and clears both overrides when the test ends, so later tests
 * get the default locale and languages.
 */
#include "Bundle.h"
#include "ElementTestSupport.h"
#include "FormDistanceInput.h"
#include "FormViewFactory.h"
#include "Locale.h"

namespace {

class FormDistanceInputTest : public ElementTest {
protected:
    FormDistanceInputTest() { pin("de_DE"); }
    ~FormDistanceInputTest() override {
        Locale::setCurrent(std::nullopt);
        Bundle::setPreferredLanguages(std::nullopt);
    }
    // Pins the locale and the preferred languages together. The languages become the identifier's
    // language code alone, or "en" when the locale has none.
    static void pin(const std::string& identifier) {
        Locale::setCurrent(Locale(identifier));
        Bundle::setPreferredLanguages(std::vector<std::string>{Locale(identifier).languageCode().value_or("en")});
    }
    // The input must be on screen in the key window before the click can give its text field
    // focus.
    void focus() {
        show(input->view());
        window->makeKeyAndOrderFront();
        click(window, *input->view());
    }

    std::shared_ptr<FormDistanceInput> input = makeInput();
    ChangeRecorder changes;

private:
    std::shared_ptr<FormDistanceInput> makeInput() {
        pin("de_DE");
        auto made = FormBase::make<FormDistanceInput>();
        changes.attach(*made);
        return made;
    }
};

TEST_F(FormDistanceInputTest, ANewInputShowsZeroInTheUsersUnit) {
    EXPECT_EQ(input->textInput()->stringValue(), "0 km");
    EXPECT_DOUBLE_EQ(input->value(), 0);
    EXPECT_TRUE(std::dynamic_pointer_cast<FormDistanceInput>(FormViewFactory::shared()->distanceInput()));
    EXPECT_EQ(input->keyViews().front(), input->textInput());
}

TEST_F(FormDistanceInputTest, ValueWrittenByCodeShowsItsTextAndReportsNothing) {
    input->setValue(12340);
    EXPECT_EQ(input->textInput()->stringValue(), "12,34 km");
    EXPECT_DOUBLE_EQ(input->value(), 12340);
    EXPECT_FALSE(input->hasChanges());
    EXPECT_EQ(changes.calls, 0);
}

TEST_F(FormDistanceInputTest, TypingReportsEveryKeyAndLeavingRewritesTheText) {
    input->textInput()->setStringValue("");
    focus();
    // Counts are taken relative to this point because clearing the text and focusing may already
    // have reported.
    int afterClear = changes.calls;
    type(window, "15");
    EXPECT_EQ(changes.calls, afterClear + 2);
    EXPECT_TRUE(changes.hadChangesAtCall);
    // A number without unit is read in the locale's unit.
    EXPECT_DOUBLE_EQ(input->value(), 15000);
    // Tab ends editing, which rewrites the text in formatted form without a further report.
    press(window, NSEventKey::tab);
    EXPECT_EQ(input->textInput()->stringValue(), "15 km");
    EXPECT_EQ(changes.calls, afterClear + 2);
}

TEST_F(FormDistanceInputTest, MilesInAnImperialLocale) {
    pin("en_US");
    // 1609.344 m is one international mile, so it shows as "1 mi", and a bare "2" reads as twice
    // that.
    input->setValue(1609.344);
    EXPECT_EQ(input->textInput()->stringValue(), "1 mi");
    input->textInput()->setStringValue("2");
    EXPECT_DOUBLE_EQ(input->value(), 2 * 1609.344);
}

TEST_F(FormDistanceInputTest, DisablingReachesTheField) {
    input->setEnabled(false);
    EXPECT_FALSE(input->textInput()->isEnabled());
    input->setEnabled(true);
    EXPECT_TRUE(input->textInput()->isEnabled());
}

}  // namespace
