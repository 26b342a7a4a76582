/*
 * Builds the editing form of a time trigger and reads it back. setupElements fills the rows from
 * the stored trigger, or from defaults for a new one, and wires the repeat drop-down and the
 * multiplier field: changing either rebuilds the repeat names, and changing the repeat type also
 * shows, hides and resets rows through updateVisibility. readType turns the rows back into a Timed
 * payload and refuses a missing time, an unknown repeat type or an empty weekday set. The planned
 * times come from the time observer once, during setup. Handlers hold the form weakly, so a closed
 * form ignores late events.
 */
#include "ShortcutConfigureTimeForm.h"

#include <array>
#include <cmath>

#include "DateExtensions.h"
#include "DateFormatter.h"
#include "FormElementSeparator.h"
#include "FormViewFactory.h"
#include "ShortcutFilters.h"
#include "StringExtensions.h"

namespace {

using Timed = ShortcutData::Timed;
using RepeatType = Timed::RepeatType;

// multiplier() returns 0 for values outside these bounds after truncation: 0.5 truncates to 0 and
// is refused, while 1000.9 truncates to 1000 and is accepted.
constexpr std::int64_t kMinimumMultiplier = 1;
constexpr std::int64_t kMaximumMultiplier = 1000;

// The repeat entries in display order; the minute and hour names are
// formats taking the multiplier.
constexpr std::array<std::pair<const char*, RepeatType>, 4> kRepeatEntries{{
    {"ShortcutTimeRepeatMinute", RepeatType::minute},
    {"ShortcutTimeRepeatHour", RepeatType::hour},
    {"ShortcutTimeRepeatDay", RepeatType::day},
    {"ShortcutTimeRepeatWeek", RepeatType::week},
}};

// Only tags 1 to 7 count as weekdays, so readType drops the selection's "none" tag 0 and any other
// tag.
bool isWeekday(long tag) { return tag >= 1 && tag <= 7; }

// A time trigger's values as the form starts with them.
Timed startingValues(const std::optional<ShortcutData>& data) {
    // A stored time trigger may lack its optional fields. They are filled here because
    // setupElements dereferences the multiplier, weekdays and fireIfMissed without checking them.
    if (data) {
        if (const auto* stored = data->type.as<Timed>()) {
            Timed values = *stored;
            values.multiplier = stored->multiplier.value_or(1);
            values.weekdays = stored->weekdays.value_or(std::set<std::int64_t>{1, 2, 3, 4, 5, 6, 7});
            values.fireIfMissed = stored->fireIfMissed.value_or(false);
            return values;
        }
    }
    // A new trigger starts hourly from now, on every weekday, with fire-if-missed on. A stored
    // trigger that lacks the flag gets false instead.
    return Timed{.fireDate = Date::now(),
                 .type = RepeatType::hour,
                 .fireIfMissed = true,
                 .multiplier = 1,
                 .weekdays = std::set<std::int64_t>{1, 2, 3, 4, 5, 6, 7}};
}

// The seven days of the current week in the calendar's order, each tagged
// with its weekday number whatever its position.
std::vector<FormElementButtonSelection::Choice> weekdayButtons() {
    // "EE" gives the short weekday name that labels each button.
    DateFormatter formatter;
    formatter.setDateFormat("EE");
    // Starting at the calendar's first day of the week orders the buttons as the calendar does.
    const Date first = startOfWeek(Date::now());
    std::vector<FormElementButtonSelection::Choice> buttons;
    for (std::int64_t i = 0; i < 7; ++i) {
        // The tag is the calendar's weekday number. Only when no weekday is reported does the
        // position plus one stand in, so the tags stay 1 to 7.
        const Date day = adding(first, CustomDateInterval::day, i);
        buttons.emplace_back(static_cast<long>(dateComponents(day).weekday.value_or(i + 1)), formatter.string(day));
    }
    return buttons;
}

}  // namespace

// The constructor only makes the elements. Labels, values and handlers are set in setupElements.
ShortcutConfigureTimeForm::ShortcutConfigureTimeForm(Services services)
    : ShortcutConfigureForm(std::move(services)),
      timeElement_(FormViewFactory::shared()->datePicker()),
      timeRepeatElement_(FormViewFactory::shared()->dropDown()),
      timeMultiplierElement_(FormViewFactory::shared()->numberInput()),
      weekdayElement_(FormViewFactory::shared()->buttonSelection()),
      fromToElement_(FormViewFactory::fromToDatePicker()),
      timeFireIfMissedElement_(FormViewFactory::shared()->checkBox()),
      timeFireIfMissedHint_(FormViewFactory::shared()->hintText()),
      nextTimersHint_(FormViewFactory::shared()->hintText()) {}

std::string ShortcutConfigureTimeForm::typeHint() const { return localized("TypeTimeHint"); }

std::vector<std::string> ShortcutConfigureTimeForm::inputValues() const { return repeatTypeNames(); }

void ShortcutConfigureTimeForm::setupElements() {
    // The base rows are added first, so they appear above the time rows.
    ShortcutConfigureForm::setupElements();
    const Timed start = startingValues(data());
    auto factory = FormViewFactory::shared();

    timeRepeatElement_->setLabel(localized("ShortcutTimeRepeat"));
    add(timeRepeatElement_);

    timeMultiplierElement_->setLabel(localized("ShortcutTimeRepeatMultiplier"));
    auto formatter = std::make_shared<NumberFormatter>();
    formatter->setMaximumFractionDigits(0);
    timeMultiplierElement_->setFormatter(formatter);
    // startingValues always fills the multiplier, so this dereference never meets an empty value;
    // the same holds for the weekdays below.
    timeMultiplierElement_->setValue(double(*start.multiplier));
    add(timeMultiplierElement_);

    timeElement_->setLabel(localized("ShortcutTime"));
    timeElement_->setValue(start.fireDate);
    timeElement_->setMode(DatePickerMode::time);
    timeElement_->setShowsClearButton(false);
    add(timeElement_);

    weekdayElement_->setLabel(localized("ShortcutTimeWeekdays"));
    weekdayElement_->setButtons(weekdayButtons());
    weekdayElement_->setAllowMultipleSelection(true);
    weekdayElement_->setSelectedTags(std::set<long>(start.weekdays->begin(), start.weekdays->end()));
    add(weekdayElement_);

    fromToElement_->setLabel(localized("ShortcutTimeFromDate"));
    fromToElement_->setToText(localized("ShortcutTimeToDate"));
    fromToElement_->setMode(DatePickerMode::time);
    fromToElement_->setShowsClearButton(true);
    fromToElement_->setFromValue(start.fromTime);
    fromToElement_->setToValue(start.toTime);
    add(fromToElement_);

    add(factory->separator());

    timeFireIfMissedElement_->setTitle(localized("ShortcutTimeFireIfMissed"));
    timeFireIfMissedElement_->setValue(*start.fireIfMissed);
    add(timeFireIfMissedElement_);
    timeFireIfMissedHint_->setValue(localized("ShortcutTimeFireIfMissedHint"));
    add(timeFireIfMissedHint_);

    add(factory->separator());

    const std::string nextTimes = nextTimesText();
    nextTimersHint_->setLabel(localized("ShortcutTimeNextTimers"));
    nextTimersHint_->setValue(nextTimes);
    // nextTimesText returns either an empty string or at least one date line plus the ellipsis, so
    // the row hides only when nothing is planned.
    nextTimersHint_->setHidden(nextTimes.size() < 3);
    add(nextTimersHint_);

    // The handlers capture a weak pointer so the elements do not keep the form alive.
    // weak_from_this yields a Form, which is why it is cast back.
    std::weak_ptr<Form> weak = weak_from_this();
    auto lock = [weak] { return std::static_pointer_cast<ShortcutConfigureTimeForm>(weak.lock()); };
    timeMultiplierElement_->setValueChanged([lock](FormElement&) {
        if (auto form = lock()) form->updateRepeatItems(std::nullopt);
    });
    timeRepeatElement_->setValueChanged([lock](FormElement&) {
        if (auto form = lock()) {
            // updateVisibility runs first because for days or weeks it resets the multiplier to 1.
            // The names rebuilt next then show the reset value.
            form->updateVisibility();
            form->updateRepeatItems(std::nullopt);
        }
    });
    // The drop-down is still empty here, so the starting type is passed explicitly. The following
    // updateVisibility clears the window and sets the multiplier to 1 for a day or week trigger.
    // For a minute or hour trigger it sets the hidden time to midnight today.
    updateRepeatItems(start.type);
    updateVisibility();
}

std::int64_t ShortcutConfigureTimeForm::multiplier() const {
    // The negated range test also sends NaN to 0. For example, 2.7 becomes 2, while 1001 becomes
    // 0.
    const double value = std::trunc(timeMultiplierElement_->value());
    if (!(value >= double(kMinimumMultiplier) && value <= double(kMaximumMultiplier))) return 0;
    return std::int64_t(value);
}

std::string ShortcutConfigureTimeForm::nextTimesText() const {
    const auto& observer = services().timeObserver;
    // The text is empty for a new trigger, which has no data yet, and when no time observer is
    // available.
    if (!data() || !observer) return {};
    // Day and time as the pickers write them in the user's locale (12- or
    // 24-hour), with the weekday the weekday buttons name.
    DateFormatter formatter;
    // The date template adapts to the locale. If no pattern can be made from it, a fixed pattern
    // is used instead.
    formatter.setDateFormat(DateFormatter::dateFormat("EEEyMdjmm", 0, std::nullopt).value_or("EEE y-MM-dd HH:mm"));
    std::string text;
    std::size_t listed = 0;
    // Entries keep the observer's order. Those of other triggers are skipped, and listing stops
    // after maximumNextTimes matches, which is 10.
    for (const auto& entry : observer->pendingTriggers()) {
        if (listed == maximumNextTimes) break;
        if (entry.data.id != data()->id) continue;
        text += formatter.string(entry.fireDate) + "\n";
        ++listed;
    }
    if (listed == 0) return {};
    return text + "…";
}

void ShortcutConfigureTimeForm::updateRepeatItems(std::optional<RepeatType> selecting) {
    // The current selection is read before removeAllItems discards it; it is 0 when nothing is
    // selected.
    const long long selected = timeRepeatElement_->selectedIntValue().value_or(0);
    const std::int64_t m = multiplier();
    timeRepeatElement_->removeAllItems();
    for (const auto& [key, type] : kRepeatEntries) {
        const bool takesMultiplier = type == RepeatType::minute || type == RepeatType::hour;
        // The minute and hour names are formats filled with m. When the field is unreadable, m is
        // 0 and the names show 0.
        const std::string name = takesMultiplier ? localizedStringWithFormat(localized(key), m) : localized(key);
        timeRepeatElement_->add(FormItem::withIntValue(name, static_cast<long long>(type)));
    }
    // An explicit type wins. Otherwise the earlier selection is restored by its int value.
    timeRepeatElement_->setSelectedIntValue(selecting ? static_cast<long long>(*selecting) : selected);
}

void ShortcutConfigureTimeForm::updateVisibility() {
    auto repeat = enumFromRawValue<RepeatType>(timeRepeatElement_->selectedIntValue().value_or(0));
    // For an unknown raw value nothing is shown, hidden or reset.
    if (!repeat) return;
    const bool withinDay = *repeat == RepeatType::hour || *repeat == RepeatType::minute;
    if (withinDay) {
        // These repeats count from the start of the day; a later switch to
        // days or weeks shows 00:00.
        timeElement_->setValue(startOfDay(Date::now()));
    } else {
        // readType reads the multiplier and the window even while they are hidden, so these
        // neutral values keep a day or week trigger from saving them.
        timeMultiplierElement_->setValue(1);
        fromToElement_->setFromValue(std::nullopt);
        fromToElement_->setToValue(std::nullopt);
    }
    timeElement_->setHidden(withinDay);
    timeMultiplierElement_->setHidden(!withinDay);
    fromToElement_->setHidden(!withinDay);
    // A weekly repeat allows a single weekday. The setter is called only when the mode actually
    // changes.
    const bool multiple = *repeat != RepeatType::week;
    if (weekdayElement_->allowMultipleSelection() != multiple) weekdayElement_->setAllowMultipleSelection(multiple);
}

std::optional<ShortcutType> ShortcutConfigureTimeForm::readType() {
    const std::optional<Date> time = timeElement_->value();
    auto repeat = enumFromRawValue<RepeatType>(timeRepeatElement_->selectedIntValue().value_or(0));
    // A missing time or an unknown repeat type yields no payload, and the caller gets nothing to
    // save.
    if (!time || !repeat) return std::nullopt;
    // An empty, unreadable or out-of-range field is stored as 0, which the
    // time observer plans as 1: the user's other edits are not lost.
    const std::int64_t m = multiplier();
    // A set without weekdays never fires; the selection's "none" tag 0 is
    // no weekday.
    std::set<std::int64_t> weekdays;
    for (long tag : weekdayElement_->selectedTags()) {
        if (isWeekday(tag)) weekdays.insert(tag);
    }
    if (weekdays.empty()) return std::nullopt;
    // The seconds are dropped, so the trigger fires on a whole minute.
    return Timed{.fireDate = startOfMinute(*time),
                 .type = *repeat,
                 .fireIfMissed = timeFireIfMissedElement_->value(),
                 .multiplier = m,
                 .weekdays = std::move(weekdays),
                 .fromTime = fromToElement_->fromValue(),
                 .toTime = fromToElement_->toValue()};
}
