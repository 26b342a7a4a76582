#include <algorithm>
#include <cmath>
#include <functional>

#include "Appearance.h"
#include "CadensorData.h"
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
#include "ShortcutPrinting.h"
#include "StringExtensions.h"
#include "TempDir.h"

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

std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The test clock starts on Monday 2026-01-05 at 10:00 in Berlin.
const Date today = berlin(2026, 1, 5, 0, 0);

class TimeFormTest : public FormsTest {
public:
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
        for (int i = 0; i < 32; ++i) press(window, NSEventKey::deleteBackward);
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
    // Today's date with the time: a date far back would be read in that
    // era's local mean time.
    EXPECT_EQ(at.year, 2026);
    EXPECT_EQ(at.month, 1);
    EXPECT_EQ(at.day, 5);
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

TEST_F(TimeFormTest, AStoredTriggerFillsTheFormAndIsSavedAsTheRepeatAllows) {
    const Date seven45 = berlin(2025, 3, 1, 7, 45);
    struct Case {
        const char* name;
        Timed stored;
        bool timeShown;
        std::optional<Date> shownTime;
        std::set<long> shownWeekdays;
        Timed saved;
    };
    Timed daily{.fireDate = seven45, .type = Repeat::day, .fireIfMissed = true, .multiplier = 1, .weekdays = Weekdays{2, 4}};
    Timed hourly{.fireDate = seven45,
                 .type = Repeat::hour,
                 .fireIfMissed = false,
                 .multiplier = 3,
                 .weekdays = allWeekdays,
                 .fromTime = berlin(2025, 3, 1, 8, 0),
                 .toTime = berlin(2025, 3, 1, 18, 0)};
    Timed hourlySaved = hourly;
    hourlySaved.fireDate = today;
    Timed weekly{.fireDate = seven45, .type = Repeat::week, .fireIfMissed = true, .multiplier = 1, .weekdays = Weekdays{4}};
    // Written by an older version: the optional fields are absent.
    Timed bare{.fireDate = seven45, .type = Repeat::minute};
    Timed bareSaved{.fireDate = today, .type = Repeat::minute, .fireIfMissed = false, .multiplier = 1, .weekdays = allWeekdays};
    const Case cases[] = {
        {"daily", daily, true, seven45, {2, 4}, daily},
        {"hourly: the time is today's start", hourly, false, today, {1, 2, 3, 4, 5, 6, 7}, hourlySaved},
        {"weekly", weekly, true, seven45, {4}, weekly},
        {"without the optional fields", bare, false, today, {1, 2, 3, 4, 5, 6, 7}, bareSaved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->data.shortcuts.clear();
        auto form = openTime(stored(c.stored));
        EXPECT_FALSE(form->typeElement()->enabled());
        EXPECT_EQ(form->timeRepeatElement()->selectedIntValue(), static_cast<long long>(c.stored.type));
        EXPECT_EQ(form->timeElement()->isHidden(), !c.timeShown);
        EXPECT_EQ(form->timeElement()->value(), c.shownTime);
        const bool withinDay = c.stored.type == Repeat::hour || c.stored.type == Repeat::minute;
        EXPECT_EQ(form->timeMultiplierElement()->isHidden(), !withinDay);
        EXPECT_EQ(form->fromToElement()->isHidden(), !withinDay);
        EXPECT_EQ(form->timeMultiplierElement()->value(), double(c.stored.multiplier.value_or(1)));
        EXPECT_EQ(form->fromToElement()->fromValue(), c.stored.fromTime);
        EXPECT_EQ(form->fromToElement()->toValue(), c.stored.toTime);
        EXPECT_EQ(form->weekdayElement()->selectedTags(), c.shownWeekdays);
        EXPECT_EQ(form->weekdayElement()->allowMultipleSelection(), c.stored.type != Repeat::week);
        EXPECT_EQ(form->timeFireIfMissedElement()->value(), c.stored.fireIfMissed.value_or(false));

        auto saved = save();
        ASSERT_TRUE(saved);
        EXPECT_EQ(*saved, c.saved);
        EXPECT_EQ(model->data.shortcuts.back().id, "stored-1");
    }
}

// A stored daily trigger's form is open when the model takes another
// version of the trigger (another program wrote the data file). Field by
// field against the trigger as the form opened it: the form shows the other
// version's value where the user changed nothing, keeps the user's where
// they did, says so where both changed one field, and Done saves what it
// shows. Weekdays all taken off leave no weekdays to merge: the user's
// payload stays whole.
TEST_F(TimeFormTest, AnOpenFormTakesAnotherVersionFieldByField) {
    const Date seven45 = berlin(2025, 3, 1, 7, 45), eight15 = berlin(2025, 3, 1, 8, 15);
    SD opened = stored(Timed{
        .fireDate = seven45, .type = Repeat::day, .fireIfMissed = true, .multiplier = 1, .weekdays = Weekdays{2, 4}});
    // As Done saves it: the form shows an absent value on.
    opened.runWhenLocked = true;
    auto timed = [](SD& shortcut) -> Timed& { return std::get<Timed>(shortcut.type.payload()); };
    struct Case {
        const char* what;
        std::function<void()> edit;
        // The other version, from the opened one.
        std::function<void(SD&)> other;
        // What the form shows then, from the opened one.
        std::function<void(SD&)> shown;
        // The form says the trigger changed on disk.
        bool line = false;
        // Done on what the form shows; else first this, then Done on `saved`.
        std::function<void()> then = nullptr;
        std::function<void(SD&)> saved = nullptr;
    };
    const std::vector<Case> cases = {
        {"no edit, another time and weekdays", nullptr,
         [&](SD& s) {
             timed(s).fireDate = eight15;
             timed(s).weekdays = Weekdays{2, 3, 4};
         },
         [&](SD& s) {
             timed(s).fireDate = eight15;
             timed(s).weekdays = Weekdays{2, 3, 4};
         }},
        {"Friday added, another time", [&] { clickWeekday("Fri"); }, [&](SD& s) { timed(s).fireDate = eight15; },
         [&](SD& s) {
             timed(s).fireDate = eight15;
             timed(s).weekdays = Weekdays{2, 4, 6};
         }},
        {"Friday added, other weekdays", [&] { clickWeekday("Fri"); }, [&](SD& s) { timed(s).weekdays = Weekdays{3}; },
         [&](SD& s) {
             timed(s).weekdays = Weekdays{2, 4, 6};
         },
         true},
        {"fire-if-missed switched off, renamed",
         [&] { click(window, *dynamic_cast<FormCheckBox&>(*time().timeFireIfMissedElement()).checkBox()); },
         [](SD& s) { s.name = "Tea time"; },
         [&](SD& s) {
             s.name = "Tea time";
             timed(s).fireIfMissed = false;
         }},
        {"every weekday taken off, another time",
         [&] {
             clickWeekdays({"Mon", "Wed"});
         },
         [&](SD& s) { timed(s).fireDate = eight15; }, [&](SD& s) { timed(s).weekdays = Weekdays{}; }, true,
         [&] { clickWeekday("Tue"); }, [&](SD& s) { timed(s).weekdays = Weekdays{3}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model->data.shortcuts = {opened};
        openTime(opened);
        if (c.edit) c.edit();
        SD other = opened;
        c.other(other);
        model->update(other);
        waitForModel();
        settle();

        SD shown = opened;
        c.shown(shown);
        auto& form = time();
        EXPECT_EQ(form.nameElement()->value(), shown.name);
        EXPECT_EQ(form.timeElement()->value(), timed(shown).fireDate);
        EXPECT_EQ(form.weekdayElement()->selectedTags(),
                  std::set<long>(timed(shown).weekdays->begin(), timed(shown).weekdays->end()));
        EXPECT_EQ(form.timeFireIfMissedElement()->value(), timed(shown).fireIfMissed);
        EXPECT_EQ(shownNotices(form),
                  c.line ? std::vector<std::string>{localized("ShortcutChangedOnDisk")} : std::vector<std::string>{});
        EXPECT_EQ(form.hasChanges(), c.edit != nullptr) << "the form holds the user's edits or none";

        SD saved = shown;
        if (c.then) {
            c.then();
            c.saved(saved);
        }
        clickButton(time().doneButton());
        ASSERT_EQ(model->data.shortcuts.size(), 1u) << "Done did not save";
        EXPECT_EQ(model->data.shortcuts.back(), saved);
    }
}

TEST_F(TimeFormTest, SwitchingTheRepeatResetsWhatTheNewRepeatDoesNotUse) {
    Timed minutes{.fireDate = today,
                  .type = Repeat::minute,
                  .fireIfMissed = false,
                  .multiplier = 15,
                  .weekdays = Weekdays{2, 3, 4},
                  .fromTime = berlin(2025, 3, 1, 8, 0),
                  .toTime = berlin(2025, 3, 1, 18, 0)};
    auto form = openTime(stored(minutes));
    EXPECT_EQ(repeatNames(*form), (std::vector<std::string>{"Every 15 min", "Every 15 h", "Daily", "Weekly"}));

    chooseRepeat("Daily");
    EXPECT_FALSE(form->timeElement()->isHidden());
    EXPECT_EQ(form->timeElement()->value(), today) << "shown at 00:00";
    EXPECT_EQ(form->timeMultiplierElement()->value(), 1);
    EXPECT_EQ(form->fromToElement()->fromValue(), std::nullopt);
    EXPECT_EQ(form->fromToElement()->toValue(), std::nullopt);
    EXPECT_EQ(repeatNames(*form), (std::vector<std::string>{"Every 1 min", "Every 1 h", "Daily", "Weekly"}));

    chooseRepeat("Weekly");
    EXPECT_FALSE(form->weekdayElement()->allowMultipleSelection());
    EXPECT_EQ(form->weekdayElement()->selectedTags().size(), 1u);
    const long kept = form->weekdayElement()->selectedTag();
    EXPECT_TRUE(kept >= 2 && kept <= 4) << kept;

    chooseRepeat("Daily");
    EXPECT_EQ(form->weekdayElement()->selectedTags(), std::set<long>{kept});

    chooseRepeat("Every 1 min");
    EXPECT_TRUE(form->timeElement()->isHidden());
    EXPECT_FALSE(form->timeMultiplierElement()->isHidden());
    EXPECT_EQ(form->timeMultiplierElement()->value(), 1);
    EXPECT_EQ(form->fromToElement()->fromValue(), std::nullopt);

    typeMultiplier("");
    EXPECT_EQ(form->timeRepeatElement()->selectedName(), "Every 0 min") << "an empty field reads 0";
    typeMultiplier("5");
    EXPECT_EQ(repeatNames(*form), (std::vector<std::string>{"Every 5 min", "Every 5 h", "Daily", "Weekly"}));
    EXPECT_EQ(form->timeRepeatElement()->selectedName(), "Every 5 min");
    auto saved = save();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->type, Repeat::minute);
    EXPECT_EQ(saved->multiplier, 5);
    EXPECT_EQ(saved->weekdays, Weekdays{kept});
    EXPECT_EQ(saved->fireDate, today);
}

// An interval the field cannot read as a whole number from 1 to 1000 is
// read as 0: the repeat names say so, and a save stores it as 0 (which the
// time observer plans as 1) with the repeat chosen, closing the form.
TEST_F(TimeFormTest, AnIntervalTheFieldCannotReadIsStoredAs0) {
    struct Case {
        const char* typed;
        const char* repeat;
        std::int64_t stored;
    };
    const Case cases[] = {
        {"0", "Every 1 h", 0},
        {"", "Every 1 min", 0},
        {"abc", "Every 1 h", 0},
        {"-4", "Every 1 min", 0},
        {"1001", "Every 1 h", 0},
        {"99999999999", "Every 1 min", 0},
        {"99999999999999999999999", "Every 1 h", 0},
        // The readable ends of the range, from the other side.
        {"1", "Every 1 min", 1},
        {"1000", "Every 1 h", 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("typed \"") + c.typed + "\" with " + c.repeat);
        model->data.shortcuts.clear();
        openTime(stored(Timed{.fireDate = today, .type = Repeat::day}));
        chooseRepeat(c.repeat);
        const Repeat repeat = std::string(c.repeat) == "Every 1 min" ? Repeat::minute : Repeat::hour;
        typeMultiplier(c.typed);
        EXPECT_EQ(repeatNames(time()),
                  (std::vector<std::string>{localizedStringWithFormat(localized("ShortcutTimeRepeatMinute"), c.stored),
                                            localizedStringWithFormat(localized("ShortcutTimeRepeatHour"), c.stored),
                                            "Daily", "Weekly"}));
        auto saved = save();
        ASSERT_TRUE(saved) << "nothing was stored";
        EXPECT_EQ(saved->type, repeat);
        EXPECT_EQ(saved->multiplier, c.stored);
        EXPECT_EQ(saved->weekdays, allWeekdays);
    }
}

// What a save refuses: it stores nothing and leaves the form open until
// the input is put right.
TEST_F(TimeFormTest, NoTriggerIsStoredWithoutAWeekday) {
    struct Case {
        const char* name;
        std::function<void(TimeFormTest&)> spoil;
        std::function<void(TimeFormTest&)> repair;
    };
    auto repeat = [](const char* name) { return [name](TimeFormTest& t) { t.chooseRepeat(name); }; };
    auto noWeekday = [](TimeFormTest& t) { t.clickWeekdays({"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}); };
    auto monday = [](TimeFormTest& t) { t.clickWeekday("Mon"); };
    const Case cases[] = {
        {"hourly without weekday", noWeekday, monday},
        {"every minute without weekday",
         [&](TimeFormTest& t) {
             repeat("Every 1 min")(t);
             noWeekday(t);
         },
         monday},
        {"daily without weekday",
         [&](TimeFormTest& t) {
             repeat("Daily")(t);
             noWeekday(t);
         },
         monday},
        // The selection's empty single choice is tag 0, no weekday.
        {"weekly after all weekdays were switched off",
         [&](TimeFormTest& t) {
             noWeekday(t);
             repeat("Weekly")(t);
         },
         monday},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->data.shortcuts.clear();
        openTime(stored(Timed{.fireDate = today, .type = Repeat::hour}));
        c.spoil(*this);
        EXPECT_EQ(save(), std::nullopt);
        EXPECT_TRUE(model->data.shortcuts.empty());
        EXPECT_EQ(host->form(), current()) << "the form stays open";
        c.repair(*this);
        auto saved = save();
        EXPECT_TRUE(saved);
        if (!saved) continue;
        EXPECT_GE(saved->multiplier.value_or(0), 1);
        EXPECT_FALSE(saved->weekdays->empty());
    }
}

TEST_F(TimeFormTest, TheEmptyChoiceTagIsNeverStoredAsAWeekday) {
    openTime(stored(Timed{.fireDate = today, .type = Repeat::hour}));
    clickWeekdays({"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"});
    // Through the single choice and back, the empty set comes back as {0}.
    chooseRepeat("Weekly");
    chooseRepeat("Daily");
    clickWeekday("Mon");
    ASSERT_TRUE(time().weekdayElement()->selectedTags().contains(0));
    auto saved = save();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->weekdays, Weekdays{2});
}

TEST_F(TimeFormTest, AWeekdayButtonCarriesItsWeekdayNumberWhereverTheWeekStarts) {
    using Buttons = std::vector<FormElementButtonSelection::Choice>;
    struct Case {
        const char* locale;
        int firstWeekday;
        Buttons expected;
    };
    const Case cases[] = {
        {"en_US", 1, {{1, "Sun"}, {2, "Mon"}, {3, "Tue"}, {4, "Wed"}, {5, "Thu"}, {6, "Fri"}, {7, "Sat"}}},
        {"en_US", 2, {{2, "Mon"}, {3, "Tue"}, {4, "Wed"}, {5, "Thu"}, {6, "Fri"}, {7, "Sat"}, {1, "Sun"}}},
        {"de_DE", 2, {{2, "Mo."}, {3, "Di."}, {4, "Mi."}, {5, "Do."}, {6, "Fr."}, {7, "Sa."}, {1, "So."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.firstWeekday));
        ScopedCalendarSettings::pin("Europe/Berlin", c.locale, c.firstWeekday);
        auto form = ShortcutConfigureForm::make<ShortcutConfigureTimeForm>(std::nullopt, services);
        EXPECT_EQ(form->weekdayElement()->buttons(), c.expected);
    }
}

TEST_F(TimeFormTest, ChoosingTimeInANewTriggersFormBringsTheTimeForm) {
    auto form = openTime();
    ASSERT_TRUE(choose(*form->typeElement(), "Sleep / Wake"));
    ASSERT_FALSE(std::dynamic_pointer_cast<ShortcutConfigureTimeForm>(host->form()));
    ASSERT_TRUE(choose(*current()->typeElement(), "Time"));
    auto next = std::dynamic_pointer_cast<ShortcutConfigureTimeForm>(host->form());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->data(), std::nullopt);
    EXPECT_EQ(next->typeElement()->selectedName(), "Time");
}

// The times come from the engine's time observer as it planned them when
// the form was built.
TEST_F(TimeFormTest, TheNextRunsAreTheTimesTheObserverPlanned) {
    // ICU writes a narrow no-break space before the day period.
    const std::string am = "\u202FAM", pm = "\u202FPM";
    SD everyMinute = stored(Timed{.fireDate = today, .type = Repeat::minute}, "minutes");
    Timed window{.fireDate = today,
                 .type = Repeat::hour,
                 .fromTime = berlin(2025, 3, 1, 11, 0),
                 .toTime = berlin(2025, 3, 1, 13, 0)};
    SD threeHours = stored(window, "hours");
    SD other = stored(Timed{.fireDate = berlin(2025, 3, 1, 10, 30), .type = Repeat::day}, "other");
    observer->setTriggers({other, everyMinute, threeHours});
    observer->updateTimers();
    ASSERT_EQ(observer->pendingTriggers().size(), 7u + 29u + 3u);

    auto form = openTime(everyMinute);
    EXPECT_FALSE(form->nextTimersHint()->isHidden());
    EXPECT_EQ(form->nextTimersHint()->label(), "Next runs");
    // The first ten of 29, and the mark that more may follow.
    std::string tenMinutes;
    // In the locale's own form, as the pickers show times: 12-hour in en_US.
    for (int minute = 1; minute <= 10; ++minute) tenMinutes += "Mon, 1/5/2026, 10:" + twoDigits(minute) + am + "\n";
    EXPECT_EQ(form->nextTimersHint()->value(), tenMinutes + "…");

    form = openTime(threeHours);
    EXPECT_EQ(form->nextTimersHint()->value(), "Mon, 1/5/2026, 11:00" + am + "\nMon, 1/5/2026, 12:00" + pm +
                                                   "\nMon, 1/5/2026, 1:00" + pm + "\n…");

    // And 24-hour where the locale writes it so.
    ScopedCalendarSettings::pin("Europe/Berlin", "de_DE");
    form = openTime(threeHours);
    EXPECT_EQ(form->nextTimersHint()->value(), "Mo., 5.1.2026, 11:00\nMo., 5.1.2026, 12:00\nMo., 5.1.2026, 13:00\n…");

    for (const auto& unplanned : {std::optional<SD>(), std::optional<SD>(stored(window, "disabled"))}) {
        form = openTime(unplanned);
        EXPECT_TRUE(form->nextTimersHint()->isHidden());
        for (const auto& row : host->formRenderer()->renderedElements()) {
            EXPECT_NE(row, std::static_pointer_cast<FormElement>(form->nextTimersHint()));
        }
    }
}

// A time of day alone was once stored as a date in the calendar's first
// year, where each zone keeps its local mean time (Berlin's is 53 minutes
// and 28 seconds ahead): 4:44 written on a machine set to UTC showed and ran
// at 5:37 in Berlin. Read from the data file, such a record runs and is shown
// at the wall time it was made for, as one stored today is.
TEST_F(TimeFormTest, ATimeOfDayStoredInTheFirstYearRunsAtTheWallTimeItWasMadeFor) {
    // As the picker built it: hour and minute alone, in the zone of the day.
    auto firstYear = [](const char* zone) {
        Calendar calendar;
        calendar.setTimeZone(zoneNamed(zone));
        DateComponents parts;
        parts.hour = 4;
        parts.minute = 44;
        return calendar.date(parts).value_or(Date());
    };
    const struct {
        const char* name;
        Date stored;
    } cases[] = {
        {"made on a machine set to UTC", firstYear("UTC")},
        {"made in Berlin", firstYear("Europe/Berlin")},
        {"stored today", berlin(2026, 1, 5, 4, 44)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.stored, berlin(2027, 1, 1, 0, 0));
        JSONValue document = JSONValue::parse(
            R"({"shortcuts":[{"id":"tea","name":"Tea","shortcutID":"Home/Backup.sh","enabled":true,)"
            R"("type":{"timed":{"_0":{"type":2,"fireDate":)" +
            std::to_string(c.stored.timeIntervalSinceReferenceDate()) + "}}}}],\"autoStart\":false}");
        CadensorData data;
        from_json(document, data);
        ASSERT_EQ(data.shortcuts.size(), 1u);

        observer->setTriggers(data.shortcuts);
        observer->updateTimers();
        ASSERT_FALSE(observer->pendingTriggers().empty());
        // Today's 4:44 has passed at 10:00: tomorrow's is the first.
        EXPECT_EQ(observer->pendingTriggers().front().fireDate, berlin(2026, 1, 6, 4, 44));

        auto form = openTime(data.shortcuts[0]);
        DateComponents shown = dateComponents(*form->timeElement()->value());
        EXPECT_EQ(shown.hour, 4);
        EXPECT_EQ(shown.minute, 44);
        EXPECT_EQ(form->nextTimersHint()->value().substr(0, 28), "Tue, 1/6/2026, 4:44\u202FAM\nWed");
    }
}

// Written to the tests' output folder to be looked at: a new and a stored trigger's form with
// real fonts in the light and the dark appearance. The planned times are
// text that has to be read: each line of it stands out of the window.
TEST_F(TimeFormTest, SnapshotsInTheLightAndTheDarkAppearance) {
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    auto desktop = std::make_shared<SimulatedAppearance>();
    ScopedAppearanceBackend appearance{desktop};
    Timed hourly{.fireDate = today,
                 .type = Repeat::hour,
                 .fireIfMissed = true,
                 .multiplier = 2,
                 .weekdays = Weekdays{2, 3, 4, 5, 6},
                 .fromTime = berlin(2025, 3, 1, 11, 0),
                 .toTime = berlin(2025, 3, 1, 17, 0)};
    Timed daily{.fireDate = berlin(2025, 3, 1, 7, 30),
                .type = Repeat::day,
                .fireIfMissed = false,
                .multiplier = 1,
                .weekdays = Weekdays{2, 3, 4, 5, 6}};
    observer->setTriggers({stored(hourly, "hourly"), stored(daily, "daily")});
    observer->updateTimers();

    for (bool dark : {false, true}) {
        desktop->setDark(dark);
        for (const std::string kind : {"new", "hourly", "daily"}) {
            const std::string name = kind + "-" + (dark ? "dark" : "light");
            SCOPED_TRACE(name);
            window = makeWindow(560, 1000);
            const bool edit = kind != "new";
            auto form = edit ? openTime(stored(kind == "daily" ? daily : hourly, kind)) : openTime();
            if (!edit) {
                chooseShortcut("Backup");
                typeName("Tea");
            }
            const std::string path = testOutputFolder() + "wip-ftime-" + name + ".png";
            EXPECT_TRUE(window->renderPNG(path)) << path;
            if (!edit) continue;

            auto picture = PNGWindowPresenter::picture(*window);
            // The picture's points are the window's, y up.
            auto luminance = [&](CGPoint at) {
                NSColor c = picture->colorAt(at).value_or(NSColor::clear());
                return 0.2126 * c.redComponent() + 0.7152 * c.greenComponent() + 0.0722 * c.blueComponent();
            };
            const NSView& text = *form->nextTimersHint()->view();
            const CGRect frame = windowFrame(text);
            const std::string& value = form->nextTimersHint()->value();
            const int lines = int(std::count(value.begin(), value.end(), '\n')) + 1;
            ASSERT_GE(lines, 4) << "three times and the mark";
            ASSERT_GT(frame.size.height, lines * 10.0);
            const CGFloat background = luminance(CGPoint(frame.maxX() - 2, frame.maxY() - 2));
            // Every line holds pixels far from the window's own.
            for (int line = 0; line < lines; ++line) {
                const CGFloat top = frame.maxY() - frame.size.height * line / lines;
                const CGFloat bottom = frame.maxY() - frame.size.height * (line + 1) / lines;
                CGFloat strongest = 0;
                for (CGFloat y = std::ceil(bottom); y < top; ++y) {
                    for (CGFloat x = std::ceil(frame.minX()); x < frame.maxX(); ++x) {
                        strongest = std::max(strongest, std::abs(luminance(CGPoint(x, y)) - background));
                    }
                }
                EXPECT_GT(strongest, 0.5) << "line " << line;
            }
        }
    }
}
