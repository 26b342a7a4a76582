#include "DateExtensions.h"
#include "DateSupport.h"
#include "FormButtonSelection.h"
#include "FormCheckBox.h"
#include "FormDatePicker.h"
#include "FormFromToDatePicker.h"
#include "FormNumberInput.h"
#include "FormsTestSupport.h"
#include "NSButton.h"
#include "NSDatePicker.h"
#include "ShortcutConfigureTimeForm.h"
#include "StringExtensions.h"

namespace {

using SD = ShortcutData;
using Timed = SD::Timed;
using Repeat = Timed::RepeatType;
using Weekdays = std::set<std::int64_t>;
const Weekdays allWeekdays{1, 2, 3, 4, 5, 6, 7};

// A wall time in Berlin in January (UTC+1).
Date berlin(int year, int month, int day, int hour, int minute) {
    return wallDate(1, year, month, day, hour, minute);
}

// The test clock starts on Monday 2026-01-05 at 10:00 in Berlin.
const Date today = berlin(2026, 1, 5, 0, 0);

class TimeFormTest : public FormsTest {
protected:
    TimeFormTest() {
        addShortcut("Home/Backup.sh");
        services.timeObserver = observer;
        // Tall enough for every row without scrolling.
        window = makeWindow(640, 1040);
    }

    std::shared_ptr<ShortcutConfigureTimeForm> openTime(std::optional<SD> data = std::nullopt) {
        return open<ShortcutConfigureTimeForm>(std::move(data));
    }

    static SD stored(Timed timed, std::string id = "stored-1") {
        return SD{.id = std::move(id),
                  .name = "Tea",
                  .shortcutID = "Home/Backup.sh",
                  .enabled = true,
                  .type = std::move(timed)};
    }

    // The names of the repeat entries, in order.
    static std::vector<std::string> repeatNames(ShortcutConfigureTimeForm& form) {
        std::vector<std::string> names;
        for (const auto& item : form.timeRepeatElement()->items()) names.push_back(item.name());
        return names;
    }

    void chooseRepeat(const std::string& name) {
        ASSERT_TRUE(choose(*time().timeRepeatElement(), name)) << name;
    }

    // Clicks the weekday button with that title.
    void clickWeekday(const std::string& title) {
        auto& element = dynamic_cast<FormButtonSelection&>(*time().weekdayElement());
        bool found = false;
        for (const auto& view : element.stackView()->subviews()) {
            auto button = std::dynamic_pointer_cast<NSButton>(view);
            if (button && button->title() == title) {
                click(window, *button);
                found = true;
            }
        }
        ASSERT_TRUE(found) << title;
        loop_->runPending();
        settle();
    }
    void clickWeekdays(std::initializer_list<const char*> titles) {
        for (const char* title : titles) clickWeekday(title);
    }

    // Replaces the multiplier field's text as a user would.
    void typeMultiplier(const std::string& text) {
        auto& input = dynamic_cast<FormNumberInput&>(*time().timeMultiplierElement());
        click(window, *input.textInput());
        press(window, NSEventKey::end);
        for (int i = 0; i < 8; ++i) press(window, NSEventKey::deleteBackward);
        type(window, text);
        loop_->runPending();
        settle();
    }

    // Clicks the time picker's element at that character and types.
    void typeIntoTime(std::size_t index, const std::string& text) {
        auto& element = dynamic_cast<FormDatePicker&>(*time().timeElement());
        NSDatePicker& picker = element.datePicker()->timePicker();
        const CGFloat x = NSDatePicker::textInset + 6.5 * CGFloat(index) + 2;
        click(window, picker.convertTo(CGPoint(x, picker.bounds().midY()), nullptr));
        type(window, text);
        loop_->runPending();
        settle();
    }

    ShortcutConfigureTimeForm& time() { return dynamic_cast<ShortcutConfigureTimeForm&>(*current()); }

    // Saves and gives the stored payload, or none when nothing was stored.
    std::optional<Timed> save() {
        const std::size_t before = model->data.shortcuts.size();
        clickButton(time().doneButton());
        if (model->data.shortcuts.size() == before) return std::nullopt;
        const Timed* saved = model->data.shortcuts.back().type.as<Timed>();
        if (!saved) return std::nullopt;
        return *saved;
    }

    ScopedCalendarSettings calendar{"Europe/Berlin", "en_US"};
    std::shared_ptr<TimeObserver> observer = std::make_shared<TimeObserver>();
};

}  // namespace

TEST_F(TimeFormTest, ANewTriggerFilledInAsAUserWouldIsStored) {
    auto form = openTime();
    EXPECT_EQ(form->typeElement()->selectedName(), "Time");
    EXPECT_EQ(form->typeHintElement()->value(), localized("TypeTimeHint"));
    EXPECT_EQ(form->inputHintElement()->value(),
              "The shortcut receives one of these texts as input: hour, day, week, minute");
    EXPECT_EQ(form->timeRepeatElement()->selectedName(), "Every 1 h");
    EXPECT_EQ(repeatNames(*form), (std::vector<std::string>{"Every 1 min", "Every 1 h", "Daily", "Weekly"}));
    EXPECT_EQ(form->timeMultiplierElement()->value(), 1);
    EXPECT_FALSE(form->timeMultiplierElement()->isHidden());
    EXPECT_EQ(form->weekdayElement()->selectedTags(), (std::set<long>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(form->weekdayElement()->allowMultipleSelection());
    EXPECT_FALSE(form->fromToElement()->isHidden());
    EXPECT_EQ(form->fromToElement()->fromValue(), std::nullopt);
    EXPECT_EQ(form->fromToElement()->toValue(), std::nullopt);
    EXPECT_TRUE(form->timeFireIfMissedElement()->value());
    EXPECT_TRUE(form->timeElement()->isHidden());
    EXPECT_EQ(form->timeElement()->value(), today);
    EXPECT_TRUE(form->nextTimersHint()->isHidden());

    // Daily at 7:30 on working days.
    chooseRepeat("Daily");
    ASSERT_FALSE(form->timeElement()->isHidden());
    EXPECT_TRUE(form->timeMultiplierElement()->isHidden());
    EXPECT_TRUE(form->fromToElement()->isHidden());
    typeIntoTime(0, "7");
    typeIntoTime(2, "30");
    clickWeekdays({"Sat", "Sun"});
    click(window, *dynamic_cast<FormCheckBox&>(*form->timeFireIfMissedElement()).checkBox());
    chooseShortcut("Backup");
    typeName("Tea");

    auto saved = save();
    ASSERT_TRUE(saved);
    DateComponents at = dateComponents(saved->fireDate);
    EXPECT_EQ(at.hour, 7);
    EXPECT_EQ(at.minute, 30);
    EXPECT_EQ(at.second, 0);
    EXPECT_EQ(saved->type, Repeat::day);
    EXPECT_EQ(saved->multiplier, 1);
    EXPECT_EQ(saved->weekdays, (Weekdays{2, 3, 4, 5, 6}));
    EXPECT_EQ(saved->fireIfMissed, false);
    EXPECT_EQ(saved->fromTime, std::nullopt);
    EXPECT_EQ(saved->toTime, std::nullopt);
    EXPECT_EQ(model->data.shortcuts.back().name, "Tea");
}
