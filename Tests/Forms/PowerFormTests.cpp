/*
 * Tests the power-status trigger form: which event is chosen, whether the battery threshold is
 * enabled, and how typed threshold text becomes a whole percentage in the stored trigger. The
 * fixture sets the locale to en_US so percentages show as "20%" and parse the same way, and clears
 * it on destruction. typeThreshold replaces the threshold as a keyboard user would. saved() clicks
 * Done and reads back the single stored PowerStatus. Most cases are therefore a stored trigger,
 * optional typing and the expected payload. wholePercent is also called directly with non-finite
 * and oversized fractions.
 */
#include <cmath>
#include <limits>

#include "FormNumberInput.h"
#include "FormPictures.h"
#include "FormsTestSupport.h"
#include "Locale.h"
#include "ShortcutPowerStatusForm.h"

namespace {

using SD = ShortcutData;
using Event = SD::PowerStatus::Event;

class PowerFormTest : public FormsTest {
protected:
    PowerFormTest() {
        // Percent text depends on locale; en_US fixes the strings these tests compare, such as
        // "20%".
        Locale::setCurrent(Locale("en_US"));
        addShortcut("Home/Backup.sh");
    }
    // Cleared so tests that run later get the default locale again.
    ~PowerFormTest() override { Locale::setCurrent(std::nullopt); }

    static SD stored(Event event, std::int64_t percentage) {
        return SD{.id = "p1",
                  .name = "Charge",
                  .shortcutID = "Home/Backup.sh",
                  .enabled = true,
                  .type = SD::PowerStatus{.event = event, .percentage = percentage}};
    }

    // batteryCapacityElement returns a more general element type. The reference cast reaches its
    // text input and throws std::bad_cast if the element is not a FormNumberInput.
    FormNumberInput& capacity() {
        return dynamic_cast<FormNumberInput&>(*form()->batteryCapacityElement());
    }
    // The form the host holds now, so it follows a replaced form; it is null if the host holds
    // another kind.
    std::shared_ptr<ShortcutPowerStatusForm> form() {
        return std::dynamic_pointer_cast<ShortcutPowerStatusForm>(host->form());
    }
    // Clicks into the threshold, selects what it holds and types over it.
    void typeThreshold(const std::string& text) {
        click(window, *capacity().textInput());
        // Command-A selects the whole field, so the typed text replaces the old value instead of
        // adding to it.
        press(window, "a", NSEvent::ModifierFlags::command);
        press(window, NSEventKey::deleteBackward);
        type(window, text);
        settle();
    }
    // The one trigger a save stored; none when the save stopped.
    std::optional<SD::PowerStatus> saved() {
        clickButton(form()->doneButton());
        // No stored trigger means the save stopped; more than one is also reported as nullopt.
        if (model->data.shortcuts.size() != 1) return std::nullopt;
        const auto* payload = model->data.shortcuts[0].type.as<SD::PowerStatus>();
        // Also nullopt when the single stored trigger is not a power trigger.
        return payload ? std::optional(*payload) : std::nullopt;
    }
};

}  // namespace

TEST_F(PowerFormTest, ANewTriggerFilledInAsAUserWouldIsStored) {
    auto form = open<ShortcutPowerStatusForm>();
    EXPECT_EQ(form->typeElement()->selectedName(), "Power");
    // A new trigger starts on battery-below with an enabled threshold of 20%.
    EXPECT_EQ(form->powerStatusElement()->selectedIntValue(), rawValue(Event::batteryBelow));
    EXPECT_TRUE(form->batteryCapacityElement()->enabled());
    EXPECT_EQ(capacity().textInput()->stringValue(), "20%");
    EXPECT_EQ(form->inputHintElement()->value(),
              "The shortcut receives one of these texts as input: acAdapterConnected, acAdapterDisconnected, "
              "batteryAbove, batteryBelow");

    chooseShortcut("Backup");
    typeName("Charged");
    ASSERT_TRUE(choose(*form->powerStatusElement(), "The battery charge rises above"));
    // 85% typed over the default 20% is stored as 85.
    typeThreshold("85%");
    clickButton(form->doneButton());
    ASSERT_EQ(model->data.shortcuts.size(), 1u);
    EXPECT_EQ(model->data.shortcuts[0].name, "Charged");
    EXPECT_EQ(model->data.shortcuts[0].type,
              ShortcutType(SD::PowerStatus{.event = Event::batteryAbove, .percentage = 85}));
}

TEST_F(PowerFormTest, OnlyTheBatteryEventsTakeAThreshold) {
    auto form = open<ShortcutPowerStatusForm>();
    struct Step {
        const char* entry;
        bool enabled;
    } steps[] = {{"The power adapter is connected", false},
                 {"The battery charge rises above", true},
                 {"The power adapter is disconnected", false},
                 {"The battery charge falls below", true}};
    for (const auto& step : steps) {
        ASSERT_TRUE(choose(*form->powerStatusElement(), step.entry)) << step.entry;
        EXPECT_EQ(form->batteryCapacityElement()->enabled(), step.enabled) << step.entry;
        // The element and its text input must agree, so a disabled element cannot still take
        // typing.
        EXPECT_EQ(capacity().textInput()->isEnabled(), step.enabled) << step.entry;
    }
}

// What an edited trigger stores, per stored trigger and what the user does
// to the threshold (nothing, or typing over it).
TEST_F(PowerFormTest, TheThresholdIsStoredInWholePercent) {
    struct Case {
        const char* name;
        SD trigger;
        std::string shown;
        std::optional<std::string> typed;
        std::optional<SD::PowerStatus> expected;
    } cases[] = {
        // 0.29 * 100 is 28.999…: cut off it would be 28.
        {"unchanged 29", stored(Event::batteryBelow, 29), "29%", std::nullopt,
         SD::PowerStatus{Event::batteryBelow, 29}},
        {"unchanged 35", stored(Event::batteryAbove, 35), "35%", std::nullopt,
         SD::PowerStatus{Event::batteryAbove, 35}},
        {"adapter keeps the shown threshold", stored(Event::acAdapterConnected, 57), "57%", std::nullopt,
         SD::PowerStatus{Event::acAdapterConnected, 57}},
        {"a bare number is a percentage", stored(Event::batteryBelow, 10), "10%", "35",
         SD::PowerStatus{Event::batteryBelow, 35}},
        {"a stored level beyond 100 stays while untouched", stored(Event::batteryAbove, 150), "150%", std::nullopt,
         SD::PowerStatus{Event::batteryAbove, 150}},
        {"a fraction of a percent goes to the nearer whole", stored(Event::batteryBelow, 10), "10%", "29.6%",
         SD::PowerStatus{Event::batteryBelow, 30}},
        // What is no level from 0 to 100 % keeps the last good one.
        {"a negative level keeps the last good one", stored(Event::batteryAbove, 35), "35%", "-5%",
         SD::PowerStatus{Event::batteryAbove, 35}},
        // Each keystroke is read: on the way to 150 the last level was 15.
        {"over 100 keeps the last good one", stored(Event::batteryAbove, 35), "35%", "150",
         SD::PowerStatus{Event::batteryAbove, 15}},
        {"text that is no percentage keeps the last good one", stored(Event::batteryBelow, 10), "10%", "plenty",
         SD::PowerStatus{Event::batteryBelow, 10}},
        {"a level beyond the stored integer keeps the last good one", stored(Event::batteryBelow, 10), "10%",
         "1" + std::string(30, '0') + "%", SD::PowerStatus{Event::batteryBelow, 100}},
    };
    // The model is cleared for each case so saved() sees only this case's trigger.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->data.shortcuts.clear();
        open<ShortcutPowerStatusForm>(c.trigger);
        // The stored whole number is shown back as a percentage, for example 29 as "29%".
        EXPECT_EQ(capacity().textInput()->stringValue(), c.shown);
        if (c.typed) {
            // The adapter events disable the input; the battery ones are typed into.
            typeThreshold(*c.typed);
        }
        // Compares the whole payload, event and percentage; an expected nullopt would mean the
        // save had to stop.
        EXPECT_EQ(saved(), c.expected);
    }
}

TEST_F(PowerFormTest, AThresholdThatIsNoFiniteNumberStops) {
    // Each of these is not finite, or is finite but too large once multiplied: 1e17 times 100 is
    // 1e19, past the int64 limit of about 9.22e18.
    for (double fraction : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::nan(""), 1e17, -1e17}) {
        SCOPED_TRACE(fraction);
        EXPECT_EQ(ShortcutPowerStatusForm::wholePercent(fraction), std::nullopt);
    }
    EXPECT_EQ(ShortcutPowerStatusForm::wholePercent(0.29), 29);
    // -0.057 times 100 is -5.7. Rounding to the nearest whole gives -6, where truncation would
    // give -5.
    EXPECT_EQ(ShortcutPowerStatusForm::wholePercent(-0.057), -6);
    // 9e16 times 100 is 9e18, which still fits in int64.
    EXPECT_EQ(ShortcutPowerStatusForm::wholePercent(9e16), 9000000000000000000);

    // Typed as a user could: more digits than a double holds. The input
    // refuses it and the form keeps its last good threshold, the 99 typed
    // on the way.
    open<ShortcutPowerStatusForm>(stored(Event::batteryBelow, 10));
    // 400 nines is beyond the largest double, about 1.8e308, so the last keystrokes are refused.
    typeThreshold(std::string(400, '9') + "%");
    // The input element and the form keep different last good values: the element still holds 0.1
    // from the stored 10, while the form saves 99.
    EXPECT_DOUBLE_EQ(form()->batteryCapacityElement()->value(), 0.1) << "the input's own last good value";
    auto kept = saved();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->percentage, 99);
}

// A refused level is not silently replaced: the form says which level it
// keeps, and stops saying so once a good one is typed.
TEST_F(PowerFormTest, ALevelThatIsNoPercentageIsToldAndTheLastGoodOneKept) {
    open<ShortcutPowerStatusForm>(stored(Event::batteryBelow, 20));
    EXPECT_FALSE(showsHint(*form(), "is kept"));
    // Each keystroke is read, so the level kept is the last one typed.
    struct Step {
        std::string typed;
        std::optional<std::string> told;
    } steps[] = {{"35", std::nullopt},          {"abc", "35% is kept"},  {"101%", "10% is kept"},
                 {"-1", "10% is kept"},         {"", "10% is kept"},     {"100%", std::nullopt},
                 {"0", std::nullopt}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.typed);
        typeThreshold(step.typed);
        EXPECT_EQ(showsHint(*form(), "is kept"), step.told.has_value());
        if (step.told) {
            // On failure, prints every hint shown, so a differently worded notice is visible.
            EXPECT_TRUE(showsHint(*form(), *step.told)) << ::testing::PrintToString(shownHints(*form()));
        }
    }
    auto saved = this->saved();
    ASSERT_TRUE(saved);
    // The last step typed 0, the lower bound, and it is saved as it is.
    EXPECT_EQ(saved->percentage, 0);
}

TEST_F(PowerFormTest, NoEventChosenStopsTheSave) {
    // Index 0 is the prompt and an empty optional is no selection at all; both must stop the save.
    for (std::optional<long> selection : {std::optional<long>(0), std::optional<long>()}) {
        SCOPED_TRACE(selection ? "the prompt" : "nothing");
        auto form = open<ShortcutPowerStatusForm>(stored(Event::batteryBelow, 20));
        form->powerStatusElement()->setSelectedIndex(selection);
        EXPECT_EQ(saved(), std::nullopt);
        // The form stays in the host, so the user can still pick an event.
        EXPECT_EQ(host->form(), form);
    }
}

TEST_F(PowerFormTest, Pictures) {
    FormPictures pictures;
    // A fixed 560 by 640 window, so the pictures keep the same size from run to run.
    window = makeWindow(560, 640);
    open<ShortcutPowerStatusForm>();
    chooseShortcut("Backup");
    typeName("Low battery");
    pictures.write(*window, "power-new");
    // The edited trigger uses an adapter event, so the picture shows the threshold disabled.
    open<ShortcutPowerStatusForm>(stored(Event::acAdapterConnected, 35));
    pictures.write(*window, "power-edit");
}
