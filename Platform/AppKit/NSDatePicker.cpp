/*
 * Implements a date picker whose text is rebuilt on demand from the locale's date and time
 * patterns. segments() turns the date value into literal and editable segments, which drawing, hit
 * testing, sizing and keyboard editing each read afresh. Edits build calendar components, wallTime
 * and applyParts turn them into a date, and userChangedDate clamps it and sends the action only on
 * a real change. selected_ indexes the segment list and typed_ holds digits typed into the
 * selected field. A click on a date field can open a calendar grid in a menu, whose day clicks
 * come back through pickDay.
 */
#include "NSDatePicker.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "AppKitInternal.h"
#include "AppearanceDrawing.h"
#include "CGContext.h"
#include "DateFormatter.h"
#include "NSEvent.h"
#include "NSMenu.h"
#include "NSMenuItem.h"
#include "NSWindow.h"

namespace {

using Component = Calendar::Component;

class DatePickerCell : public NSCell {
public:
    DatePickerCell() = default;
};

// Zero-pads on the left up to width and never cuts, e.g. padded(7, 2) is "07" while padded(123, 2)
// stays "123".
std::string padded(std::int64_t value, int width) {
    const std::string digits = std::to_string(value);
    const auto missing = static_cast<std::size_t>(std::max(0, width - static_cast<int>(digits.size())));
    return std::string(missing, '0') + digits;
}

// Wraps value into lower .. lower+count-1 in both directions; the outer modulo undoes the negative
// remainder of C++ %. Example: wrap(0, 1, 12) = 1 + ((-1 % 12) + 12) % 12 = 1 + 11 = 12. count
// must be positive.
std::int64_t wrap(std::int64_t value, std::int64_t lower, std::int64_t count) {
    return lower + ((value - lower) % count + count) % count;
}

}  // namespace

NSDatePicker::NSDatePicker() : NSDatePicker(CGRect()) {}

// Starts with the year-month-day elements and the current moment as its value.
NSDatePicker::NSDatePicker(CGRect frame)
    : NSControl(frame, std::make_unique<DatePickerCell>()),
      elements_(ElementFlags::yearMonthDay),
      dateValue_(Date::now()) {}

NSDatePicker::~NSDatePicker() {
    // Stops an open calendar menu, so it does not keep tracking after the picker is gone.
    if (calendarMenu_) calendarMenu_->cancelTracking();
}

// MARK: Settings

void NSDatePicker::setDatePickerElements(ElementFlags elements) {
    elements_ = elements;
    // A new element set changes the segment list, so an old index or half-typed digits would point
    // at a different field.
    selected_ = -1;
    typed_.clear();
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void NSDatePicker::setDatePickerStyle(Style style) {
    style_ = style;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void NSDatePicker::setDateValue(Date date) {
    // A NaN or infinite interval is logged and dropped; it never becomes the value.
    if (!std::isfinite(date.timeIntervalSinceReferenceDate())) {
        appkit::log("NSDatePicker setDateValue with a date that is not finite ignored");
        return;
    }
    dateValue_ = clamped(date);
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void NSDatePicker::setMinDate(std::optional<Date> date) {
    minDate_ = date;
    // Narrowing the range pulls the current value inside it at once; no action is sent for this
    // change.
    dateValue_ = clamped(dateValue_);
    setNeedsDisplay(true);
}

void NSDatePicker::setMaxDate(std::optional<Date> date) {
    maxDate_ = date;
    dateValue_ = clamped(dateValue_);
    setNeedsDisplay(true);
}

Date NSDatePicker::clamped(Date date) const {
    if (minDate_ && date < *minDate_) date = *minDate_;
    // When the bounds cross, the minimum wins, because the maximum applies only while it is not
    // below the minimum. Example: min 10, max 5, date 7 gives 10, and the max test then leaves it
    // at 10.
    if (maxDate_ && date > *maxDate_ && (!minDate_ || *maxDate_ >= *minDate_)) date = *maxDate_;
    return date;
}

Calendar NSDatePicker::calendar() const {
    // Built afresh on each call from the explicit calendar or the autoupdating current one, with
    // the picker's own zone and locale laid over it, so those setters override the calendar's.
    Calendar calendar = calendar_ ? *calendar_ : Calendar::autoupdatingCurrent();
    if (timeZone_) calendar.setTimeZone(*timeZone_);
    if (locale_) calendar.setLocale(*locale_);
    return calendar;
}

void NSDatePicker::setCalendar(std::optional<Calendar> calendar) {
    calendar_ = std::move(calendar);
    setNeedsDisplay(true);
}

Locale NSDatePicker::locale() const {
    return locale_ ? *locale_ : Locale::current();
}

void NSDatePicker::setLocale(std::optional<Locale> locale) {
    locale_ = std::move(locale);
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

TimeZone NSDatePicker::timeZone() const {
    // Precedence is the explicit zone, then the explicit calendar's zone, then the current zone;
    // this matches what calendar() applies.
    if (timeZone_) return *timeZone_;
    return calendar_ ? calendar_->timeZone() : TimeZone::current();
}

void NSDatePicker::setTimeZone(std::optional<TimeZone> zone) {
    timeZone_ = std::move(zone);
    setNeedsDisplay(true);
}

void NSDatePicker::setBezeled(bool bezeled) {
    bezeled_ = bezeled;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void NSDatePicker::setBordered(bool bordered) {
    bordered_ = bordered;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void NSDatePicker::setDrawsBackground(bool draws) {
    drawsBackground_ = draws;
    setNeedsDisplay(true);
}

void NSDatePicker::setBackgroundColor(const NSColor& color) {
    backgroundColor_ = color;
    setNeedsDisplay(true);
}

void NSDatePicker::setTextColor(const NSColor& color) {
    textColor_ = color;
    setNeedsDisplay(true);
}

// MARK: The text

std::string NSDatePicker::dayPeriodSymbol(bool pm) const {
    DateFormatter formatter;
    formatter.setLocale(locale());
    formatter.setTimeZone(TimeZone::gmt());
    formatter.setDateFormat("a");
    // Formats two fixed instants in GMT, one in the morning and one in the evening, with the "a"
    // pattern to get the locale's day period symbol. An empty result falls back to "AM" or "PM".
    const std::string symbol = formatter.string(Date(pm ? 21 * 3600.0 : 9 * 3600.0));
    return symbol.empty() ? (pm ? "PM" : "AM") : symbol;
}

std::vector<NSDatePicker::Segment> NSDatePicker::segments() const {
    // Each element flag bit adds one letter to a skeleton that DateFormatter::dateFormat expands
    // into a locale pattern below; "j" asks for the locale's preferred hour form.
    const unsigned raw = elements_.rawValue;
    std::string dateTemplate;
    if (raw & 0x80) dateTemplate += "y";
    if (raw & 0x40) dateTemplate += "M";
    if (raw & 0x20) dateTemplate += "d";
    std::string timeTemplate;
    if (raw & 0x08) timeTemplate += "j";
    if (raw & 0x04) timeTemplate += "m";
    if (raw & 0x02) timeTemplate += "s";

    const Calendar cal = calendar();
    // All six components are read once here, and every field segment takes its text from them.
    const DateComponents parts = cal.dateComponents(
        {Component::year, Component::month, Component::day, Component::hour, Component::minute, Component::second},
        dateValue_);
    const std::int64_t hour = parts.hour.value_or(0);

    std::vector<Segment> result;
    // Walks a format pattern. Quoted runs and non-letters become literal segments, and each run of
    // one repeated letter becomes one field. The third value is the digit count that typing fills:
    // 4 for a year, 2 for the other numbers, 0 for literals and the day period.
    auto parse = [&](const std::string& pattern) {
        for (std::size_t i = 0; i < pattern.size();) {
            const char c = pattern[i];
            if (c == '\'') {
                // A quoted literal; two quotes stand for one.
                std::string literal;
                std::size_t j = i + 1;
                for (; j < pattern.size(); ++j) {
                    if (pattern[j] == '\'') {
                        if (j + 1 < pattern.size() && pattern[j + 1] == '\'') {
                            literal += '\'';
                            ++j;
                            continue;
                        }
                        break;
                    }
                    literal += pattern[j];
                }
                // Two quotes in a row end the scan at once with nothing collected; this turns that
                // empty literal into one quote character.
                if (j == i + 1 && j < pattern.size()) literal.assign(1, '\'');
                result.push_back({Field::literal, literal, 0});
                i = j + 1;
                continue;
            }
            if (!std::isalpha(static_cast<unsigned char>(c))) {
                // A character of several UTF-8 bytes (the narrow no-break
                // space before "AM") stays one literal, or it is drawn as
                // broken bytes.
                std::size_t j = i + 1;
                // A byte of 0xC0 or above opens a multibyte UTF-8 sequence; the following
                // continuation bytes (10xxxxxx) join the same literal.
                if (static_cast<unsigned char>(c) >= 0xC0) {
                    while (j < pattern.size() && (static_cast<unsigned char>(pattern[j]) & 0xC0) == 0x80) ++j;
                }
                result.push_back({Field::literal, pattern.substr(i, j - i), 0});
                i = j;
                continue;
            }
            std::size_t j = i;
            while (j < pattern.size() && pattern[j] == c) ++j;
            // Run length of the letter, e.g. "MM" gives 2; it chooses the padding below.
            const int count = static_cast<int>(j - i);
            i = j;
            switch (c) {
                case 'y':
                case 'u': {
                    const std::int64_t year = parts.year.value_or(0);
                    // Two letters show the last two digits, e.g. 2024 gives "24"; any other count
                    // shows the whole year unpadded.
                    result.push_back({Field::year, count == 2 ? padded(year % 100, 2) : std::to_string(year), 4});
                    break;
                }
                case 'M':
                case 'L':
                    // Months stay numeric: MMM and longer are capped at two digits, so month names
                    // never appear.
                    result.push_back({Field::month, padded(parts.month.value_or(1), std::min(count, 2)), 2});
                    break;
                case 'd':
                    result.push_back({Field::day, padded(parts.day.value_or(1), count), 2});
                    break;
                case 'h':
                case 'K': {
                    // h runs 1-12 and K runs 0-11; e.g. hour 0 shows as "12" under h and "0" under
                    // K.
                    std::int64_t h12 = hour % 12;
                    if (c == 'h' && h12 == 0) h12 = 12;
                    result.push_back({Field::hour12, padded(h12, count), 2});
                    break;
                }
                case 'H':
                case 'k': {
                    // k runs 1-24, so midnight shows as 24; H shows 0-23.
                    const std::int64_t h24 = c == 'k' && hour == 0 ? 24 : hour;
                    result.push_back({Field::hour24, padded(h24, count), 2});
                    break;
                }
                case 'm':
                    result.push_back({Field::minute, padded(parts.minute.value_or(0), count), 2});
                    break;
                case 's':
                    result.push_back({Field::second, padded(parts.second.value_or(0), count), 2});
                    break;
                case 'a':
                case 'b':
                case 'B':
                    // Takes the symbol from the hour. Typing letters, not digits, edits this
                    // field.
                    result.push_back({Field::dayPeriod, dayPeriodSymbol(hour >= 12), 0});
                    break;
                default:
                    // Weekday, era and zone names are not shown.
                    break;
            }
        }
    };
    const Locale loc = locale();
    // A locale without a pattern for the skeleton gets a fixed month/day/year fallback; the time
    // fallback below works the same way.
    if (!dateTemplate.empty()) parse(DateFormatter::dateFormat(dateTemplate, 0, loc).value_or("M/d/y"));
    if (!dateTemplate.empty() && !timeTemplate.empty()) result.push_back({Field::literal, ", ", 0});
    if (!timeTemplate.empty()) parse(DateFormatter::dateFormat(timeTemplate, 0, loc).value_or("h:mm a"));
    // Literals the pattern leaves at either end (around a removed field) go.
    while (!result.empty() && result.back().field == Field::literal && result.back().text == " ") result.pop_back();
    return result;
}

// Always derived from the date and elements, so it follows every edit without a stored copy.
std::string NSDatePicker::stringValue() const {
    std::string text;
    for (const auto& segment : segments()) text += segment.text;
    return text;
}

// Positions in list of every non-literal segment; selection moves and hit tests choose only among
// these.
std::vector<int> NSDatePicker::editableIndexes(const std::vector<Segment>& list) const {
    std::vector<int> indexes;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].field != Field::literal) indexes.push_back(static_cast<int>(i));
    }
    return indexes;
}

// Each span runs from the width of all text before the segment to the width including it, so spans
// meet with no gaps. They are relative to the text start, and callers add textInset.
std::vector<std::pair<CGFloat, CGFloat>> NSDatePicker::segmentSpans(const std::vector<Segment>& list) const {
    const NSFont font = effectiveFont();
    std::vector<std::pair<CGFloat, CGFloat>> spans;
    std::string prefix;
    for (const auto& segment : list) {
        const CGFloat start = font.widthOfString(prefix);
        prefix += segment.text;
        spans.emplace_back(start, font.widthOfString(prefix));
    }
    return spans;
}

CGFloat NSDatePicker::lineHeight() const {
    return effectiveFont().defaultLineHeight();
}

// MARK: Editing

void NSDatePicker::userChangedDate(Date date) {
    // Common end of every user edit: clamps, stores and redraws, and sends the action only if the
    // clamped date differs. An edit pushed back onto the bound the value already sits on sends
    // nothing.
    date = clamped(date);
    const bool changed = date != dateValue_;
    dateValue_ = date;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
    if (changed) sendAction();
}

// Replaces one component of the current date's components. The hour kinds and the day period all
// store a 0-23 hour, so callers convert 12-hour input before calling.
DateComponents NSDatePicker::withField(Field field, std::int64_t value) const {
    const Calendar cal = calendar();
    DateComponents parts = cal.dateComponents(
        {Component::year, Component::month, Component::day, Component::hour, Component::minute, Component::second},
        dateValue_);
    switch (field) {
        case Field::year:
            parts.year = value;
            break;
        case Field::month:
            parts.month = value;
            break;
        case Field::day:
            parts.day = value;
            break;
        case Field::hour12:
        case Field::hour24:
        case Field::dayPeriod:
            parts.hour = value;
            break;
        case Field::minute:
            parts.minute = value;
            break;
        case Field::second:
            parts.second = value;
            break;
        case Field::literal:
            break;
    }
    // A day that the new month does not have becomes its last day.
    DateComponents first = parts;
    // The month's length is read on day 1 of the new year and month, and the range's upper bound
    // is exclusive. Example: 31 January moved to February in a non-leap year gives day 28.
    first.day = 1;
    first.hour = 12;
    if (auto start = cal.date(first)) {
        if (auto days = cal.range(Component::day, Component::month, *start)) {
            parts.day = std::clamp<std::int64_t>(parts.day.value_or(1), days->lowerBound, days->upperBound - 1);
        }
    }
    return parts;
}

// Finds a date whose components read back exactly as parts. It tries the calendar's answer, then
// that answer moved an hour and half an hour either way. Among the matches it keeps the one
// nearest the current value, so an edit inside a repeated hour stays on the same side. Returns
// nullopt when nothing reads back, which marks a skipped wall time.
std::optional<Date> NSDatePicker::wallTime(const DateComponents& parts) const {
    const Calendar cal = calendar();
    const auto guess = cal.date(parts);
    if (!guess) return std::nullopt;
    // In the hour that autumn repeats a wall time shows twice; the calendar
    // picks one of them, the other is a daylight saving shift away.
    std::optional<Date> best;
    for (double shift : {0.0, -3600.0, 3600.0, -1800.0, 1800.0}) {
        const Date candidate = *guess + shift;
        const DateComponents shown = cal.dateComponents(
            {Component::year, Component::month, Component::day, Component::hour, Component::minute, Component::second},
            candidate);
        if (shown.year != parts.year || shown.month != parts.month || shown.day != parts.day ||
            shown.hour != parts.hour || shown.minute != parts.minute || shown.second != parts.second) {
            continue;
        }
        const auto distance = [&](Date date) {
            return std::abs(date.timeIntervalSinceReferenceDate() - dateValue_.timeIntervalSinceReferenceDate());
        };
        if (!best || distance(candidate) < distance(*best)) best = candidate;
    }
    return best;
}

void NSDatePicker::applyField(Field field, std::int64_t value) {
    if (field == Field::literal) return;
    applyParts(withField(field, value));
}

void NSDatePicker::applyParts(const DateComponents& parts) {
    // A wall time in the hour that spring skips: as the calendar moves it.
    std::optional<Date> date = wallTime(parts);
    if (!date) date = calendar().date(parts);
    // If even the calendar builds no date, the edit is dropped without a message.
    if (date) userChangedDate(*date);
}

void NSDatePicker::pickDay(std::int64_t year, std::int64_t month, std::int64_t day) {
    // keep holds the picker alive while the menu closes and the action runs.
    auto keep = sharedView();
    if (calendarMenu_) calendarMenu_->cancelTracking();
    DateComponents parts = calendar().dateComponents(
        {Component::year, Component::month, Component::day, Component::hour, Component::minute, Component::second},
        dateValue_);
    // Only year, month and day come from the grid; the time of day is kept.
    parts.year = year;
    parts.month = month;
    parts.day = day;
    applyParts(parts);
}

void NSDatePicker::stepHour(Field field, std::int64_t hour, int by) {
    // The hour that spring skips is stepped over, so Down from 03:30 on
    // that day gives 01:30 rather than the calendar's move back to 03:30.
    for (int n = 1; n <= 24; ++n) {
        // A 12-hour field wraps inside the current half of the day, e.g. hour 11 stepped up gives
        // wrap(12, 0, 12) = 0, still in the morning; a 24-hour field wraps 23 to 0. Each try moves
        // one step further, for at most 24 tries, until the wall time exists.
        const std::int64_t next = field == Field::hour12 ? wrap(hour % 12 + by * n, 0, 12) + (hour >= 12 ? 12 : 0)
                                                         : wrap(hour + by * n, 0, 24);
        if (auto date = wallTime(withField(field, next))) {
            userChangedDate(*date);
            return;
        }
    }
}

void NSDatePicker::step(int by) {
    const auto list = segments();
    const auto editable = editableIndexes(list);
    if (editable.empty()) return;
    // With no valid selection the first editable field is stepped and stays selected.
    if (selected_ < 0 || selected_ >= static_cast<int>(list.size()) || list[selected_].field == Field::literal) {
        selected_ = editable.front();
    }
    // Stepping discards half-typed digits, so a later digit starts a fresh entry.
    typed_.clear();
    const Calendar cal = calendar();
    const DateComponents parts = cal.dateComponents(
        {Component::year, Component::month, Component::day, Component::hour, Component::minute, Component::second},
        dateValue_);
    const std::int64_t hour = parts.hour.value_or(0);
    switch (list[static_cast<std::size_t>(selected_)].field) {
        case Field::year:
            // Years are not wrapped, only moved by one.
            applyField(Field::year, parts.year.value_or(1) + by);
            break;
        case Field::month:
            // Month wraps, e.g. 12 up gives 1; the year does not change.
            applyField(Field::month, wrap(parts.month.value_or(1) + by, 1, 12));
            break;
        case Field::day: {
            std::int64_t count = 31;
            // Uses the current month's length, so day 31 stepped up gives 1 in a 31-day month.
            // withField then clamps for the month actually stored.
            if (auto days = cal.range(Component::day, Component::month, dateValue_)) count = days->count();
            applyField(Field::day, wrap(parts.day.value_or(1) + by, 1, count));
            break;
        }
        case Field::hour12:
        case Field::hour24:
            stepHour(list[static_cast<std::size_t>(selected_)].field, hour, by);
            break;
        case Field::minute:
            applyField(Field::minute, wrap(parts.minute.value_or(0) + by, 0, 60));
            break;
        case Field::second:
            applyField(Field::second, wrap(parts.second.value_or(0) + by, 0, 60));
            break;
        case Field::dayPeriod:
            // Moves the hour by twelve, e.g. 9 becomes 21 and 21 becomes 9.
            applyField(Field::dayPeriod, (hour + 12) % 24);
            break;
        case Field::literal:
            break;
    }
}

// From no selection, forward picks the first field and backward the last. Otherwise the selection
// moves by `by` positions, clamped at the ends, so it stops rather than wraps.
void NSDatePicker::moveSelection(int by) {
    const auto editable = editableIndexes(segments());
    typed_.clear();
    if (editable.empty()) return;
    auto it = std::find(editable.begin(), editable.end(), selected_);
    if (it == editable.end()) {
        selected_ = by > 0 ? editable.front() : editable.back();
    } else {
        const auto index = static_cast<int>(it - editable.begin()) + by;
        selected_ = editable[static_cast<std::size_t>(std::clamp(index, 0, static_cast<int>(editable.size()) - 1))];
    }
    setNeedsDisplay(true);
}

void NSDatePicker::insertText(std::string_view text) {
    if (!isEnabled()) return;
    auto keep = sharedView();
    for (char c : text) {
        // Segments are rebuilt for each character, because an applied digit or an advance can
        // change the text and the selection.
        const auto list = segments();
        const auto editable = editableIndexes(list);
        if (editable.empty()) return;
        if (selected_ < 0 || selected_ >= static_cast<int>(list.size()) || list[selected_].field == Field::literal) {
            selected_ = editable.front();
        }
        const Segment& segment = list[static_cast<std::size_t>(selected_)];
        const std::int64_t hour = calendar().component(Component::hour, dateValue_);
        if (segment.field == Field::dayPeriod) {
            const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // "a" or "p" moves the hour into that half of the day; other letters, and a half
            // already in place, change nothing.
            if (lower == 'a' && hour >= 12) applyField(Field::dayPeriod, hour - 12);
            if (lower == 'p' && hour < 12) applyField(Field::dayPeriod, hour + 12);
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(c))) continue;
        typed_ += c;
        // Digits build up in typed_ until the field is complete, e.g. typing "0" then "5" into a
        // minute gives 0, then 5.
        const std::int64_t value = std::stoll(typed_);
        std::int64_t maximum = 59;
        switch (segment.field) {
            case Field::year:
                maximum = 9999;
                break;
            case Field::month:
            case Field::hour12:
                maximum = 12;
                break;
            case Field::day:
                maximum = 31;
                break;
            case Field::hour24:
                maximum = 23;
                break;
            default:
                break;
        }
        // Complete once the field's width is filled or one more digit could only pass the maximum.
        // Example: in a month, "2" gives 20 > 12 and is complete at once, while "1" waits because
        // 10 <= 12.
        const bool complete = static_cast<int>(typed_.size()) >= segment.width || value * 10 > maximum;
        const std::int64_t minimum = segment.field == Field::month || segment.field == Field::day ||
                                             segment.field == Field::hour12
                                         ? 1
                                         : 0;
        // A year is only taken whole; the others as they are typed.
        const bool take = segment.field == Field::year ? complete : value >= minimum && value <= maximum;
        if (take) {
            std::int64_t fieldValue = value;
            // The typed 12-hour value lands in the current half of the day: at hour 15, typing 12
            // gives 12 % 12 + 12 = 12, which is noon.
            if (segment.field == Field::hour12) fieldValue = value % 12 + (hour >= 12 ? 12 : 0);
            applyField(segment.field, fieldValue);
        }
        // A complete field clears the digits and advances to the next field; at the last field
        // moveSelection keeps it selected.
        if (complete) {
            typed_.clear();
            moveSelection(1);
        }
    }
}

bool NSDatePicker::performCommand(const Selector& selector) {
    // A disabled picker leaves every command to the base class.
    if (!isEnabled()) return NSControl::performCommand(selector);
    if (selector == "moveUp:" || selector == "moveDown:") {
        step(selector == "moveUp:" ? 1 : -1);
        return true;
    }
    if (selector == "moveLeft:" || selector == "moveRight:") {
        moveSelection(selector == "moveRight:" ? 1 : -1);
        return true;
    }
    if (selector == "insertTab:" || selector == "insertBacktab:") {
        // Within the elements first, then on to the next key view.
        const auto editable = editableIndexes(segments());
        const bool forward = selector == "insertTab:";
        // Tab moves between fields until the last one (backtab until the first). Returning false
        // there leaves the key to the caller, which can move focus out of the picker.
        if (!editable.empty() && selected_ >= 0 && selected_ != (forward ? editable.back() : editable.front())) {
            moveSelection(forward ? 1 : -1);
            return true;
        }
        return false;
    }
    return NSControl::performCommand(selector);
}

// MARK: Events

bool NSDatePicker::becomeFirstResponder() {
    // A returning focus starts at the first field. A click sets focus before it picks a field, so
    // mouseDown then replaces this choice.
    if (selected_ < 0) {
        const auto editable = editableIndexes(segments());
        if (!editable.empty()) selected_ = editable.front();
    }
    typed_.clear();
    setNeedsDisplay(true);
    return true;
}

bool NSDatePicker::resignFirstResponder() {
    typed_.clear();
    // Clearing the selection removes the highlight; the next focus starts over.
    selected_ = -1;
    setNeedsDisplay(true);
    return true;
}

void NSDatePicker::mouseDown(NSEvent& event) {
    if (!isEnabled()) return;
    auto keep = sharedView();
    // Takes focus first, which may reset selected_ through becomeFirstResponder before the clicked
    // field is chosen below.
    if (NSWindow* w = window(); w && w->firstResponder() != this) w->makeFirstResponder(this);
    const CGPoint point = convertFrom(event.locationInWindow(), nullptr);
    const CGRect box = bounds();
    // The stepper strip is the rightmost stepperWidth of the bounds. The upper half steps up, the
    // lower half steps down, and no field selection changes.
    if (style_ == Style::textFieldAndStepper && point.x >= box.maxX() - stepperWidth) {
        step(point.y < box.midY() ? 1 : -1);  // flipped: the upper half steps up
        return;
    }
    const auto list = segments();
    const auto spans = segmentSpans(list);
    const CGFloat x = point.x - textInset;
    int best = -1;
    CGFloat bestDistance = 0;
    // Chooses the editable segment nearest the click horizontally: the distance is 0 inside a span
    // and the gap to its nearer edge outside. On a tie the earlier segment is kept.
    for (int index : editableIndexes(list)) {
        const auto span = spans[static_cast<std::size_t>(index)];
        const CGFloat distance = x < span.first ? span.first - x : (x > span.second ? x - span.second : 0);
        if (best < 0 || distance < bestDistance) {
            best = index;
            bestDistance = distance;
        }
    }
    selected_ = best;
    typed_.clear();
    setNeedsDisplay(true);
    // The overlay opens only when enabled and only for a click on a year, month or day field.
    if (!presentsCalendarOverlay_ || best < 0) return;
    const Field field = list[static_cast<std::size_t>(best)].field;
    if (field == Field::year || field == Field::month || field == Field::day) popUpCalendar();
}

// MARK: The calendar overlay

void NSDatePicker::popUpCalendar() {
    // Pickers without any date element have nothing to show in a grid.
    if ((elements_.rawValue & ElementFlags::yearMonthDay.rawValue) == 0) return;
    auto grid = std::make_shared<NSDatePickerCalendarView>(*this);
    auto item = std::make_shared<NSMenuItem>();
    item->setView(grid);
    calendarMenu_ = std::make_shared<NSMenu>();
    calendarMenu_->addItem(item);
    // Its top left corner at the picker's bottom left one.
    const CGRect box = bounds();
    // The origin at maxY is the bottom edge because the picker is flipped. If the menu does not
    // open it is dropped, so calendarOverlay and the grid's keyDown find no menu.
    if (!calendarMenu_->popUp(nullptr, CGPoint(box.minX(), box.maxY()), this)) {
        calendarMenu_.reset();
        return;
    }
    // The open menu sends the keys to its window: the grid hands them on.
    if (NSWindow* overlay = grid->window()) overlay->makeFirstResponder(grid.get());
}

NSDatePickerCalendarView* NSDatePicker::calendarOverlay() const {
    // Gives the grid only while the menu is tracking, and null once it closes or is cancelled.
    if (!calendarMenu_ || !calendarMenu_->isTracking()) return nullptr;
    NSMenuItem* item = calendarMenu_->item(0);
    return item ? static_cast<NSDatePickerCalendarView*>(item->view().get()) : nullptr;
}

// Seven columns, and seven rows below the header: one of weekday symbols and six of weeks. A month
// needs at most 6 + 30 = 36 cells, which is row 1 + 36 / 7 = 6. The calendar and locale are copied
// here, so later picker changes do not reach an open grid.
NSDatePickerCalendarView::NSDatePickerCalendarView(NSDatePicker& picker)
    : NSView(CGRect(0, 0, 2 * padding + 7 * cellWidth, headerHeight + 7 * cellHeight + padding / 2)),
      picker_(picker.sharedView()),
      calendar_(picker.calendar()),
      locale_(picker.locale()) {
    const DateComponents parts = calendar_.dateComponents({Component::year, Component::month}, picker.dateValue());
    showMonth(parts.year.value_or(2001), parts.month.value_or(1));
}

void NSDatePickerCalendarView::showMonth(std::int64_t year, std::int64_t month) {
    // Carries month overflow into the year: month 0 gives the year before and month 12, and month
    // 13 gives the year after and month 1.
    year_ = year + (month - 1 >= 0 ? (month - 1) / 12 : -((12 - month) / 12));
    month_ = wrap(month, 1, 12);
    setNeedsDisplay(true);
}

std::optional<Date> NSDatePickerCalendarView::firstOfMonth() const {
    DateComponents parts;
    parts.year = year_;
    parts.month = month_;
    parts.day = 1;
    parts.hour = 12;
    return calendar_.date(parts);
}

std::int64_t NSDatePickerCalendarView::numberOfDays() const {
    const auto first = firstOfMonth();
    const auto days = first ? calendar_.range(Component::day, Component::month, *first) : std::nullopt;
    return days ? days->count() : 0;
}

// Column of day 1 counted from the calendar's first weekday. Example: a Monday start (2) and a
// month that begins on Sunday (1) give wrap(-1, 0, 7) = 6, the last column.
int NSDatePickerCalendarView::firstColumn() const {
    const auto first = firstOfMonth();
    if (!first) return 0;
    const auto weekday = calendar_.component(Component::weekday, *first);
    return static_cast<int>(wrap(weekday - calendar_.firstWeekday(), 0, 7));
}

std::string NSDatePickerCalendarView::title() const {
    const auto first = firstOfMonth();
    if (!first) return {};
    DateFormatter formatter;
    formatter.setLocale(locale_);
    formatter.setTimeZone(calendar_.timeZone());
    formatter.setDateFormat(DateFormatter::dateFormat("yMMMM", 0, locale_).value_or("MMMM y"));
    return formatter.string(*first);
}

std::vector<std::string> NSDatePickerCalendarView::weekdaySymbols() const {
    DateFormatter formatter;
    formatter.setLocale(locale_);
    formatter.setTimeZone(TimeZone::gmt());
    formatter.setDateFormat("EEEEEE");
    // Noon of Sunday, 1 January 2023, and the days after it.
    constexpr double sunday = 1672574400;
    std::vector<std::string> symbols;
    for (int column = 0; column < 7; ++column) {
        // firstWeekday is 1-based from Sunday, so a value of 2 puts Monday in column 0.
        const int weekday = (calendar_.firstWeekday() - 1 + column) % 7;  // 0 = Sunday
        symbols.push_back(formatter.string(Date::fromTimeIntervalSince1970(sunday + weekday * 86400.0)));
    }
    return symbols;
}

CGRect NSDatePickerCalendarView::rectOfWeekday(int column) const {
    return CGRect(padding + column * cellWidth, headerHeight, cellWidth, cellHeight);
}

CGRect NSDatePickerCalendarView::rectOfDay(std::int64_t day) const {
    // A day outside the shown month gets an empty rect, so hit tests and drawing skip it.
    if (day < 1 || day > numberOfDays()) return CGRect();
    const auto index = firstColumn() + day - 1;
    return CGRect(padding + CGFloat(index % 7) * cellWidth, headerHeight + CGFloat(1 + index / 7) * cellHeight,
                  cellWidth, cellHeight);
}

CGRect NSDatePickerCalendarView::previousMonthButtonRect() const {
    return CGRect(padding, 2, cellWidth, headerHeight - 4);
}

CGRect NSDatePickerCalendarView::nextMonthButtonRect() const {
    return CGRect(bounds().width() - padding - cellWidth, 2, cellWidth, headerHeight - 4);
}

void NSDatePickerCalendarView::mouseDown(NSEvent& event) {
    auto keep = sharedView();
    const CGPoint point = convertFrom(event.locationInWindow(), nullptr);
    // The arrow buttons only page the grid; the menu stays open and the picker's value is
    // unchanged.
    if (mouse(point, previousMonthButtonRect())) {
        showMonth(year_, month_ - 1);
        return;
    }
    if (mouse(point, nextMonthButtonRect())) {
        showMonth(year_, month_ + 1);
        return;
    }
    auto picker = std::static_pointer_cast<NSDatePicker>(picker_.lock());
    // A disabled picker or one that is gone ignores day clicks, though paging still works.
    if (!picker || !picker->isEnabled()) return;
    for (std::int64_t day = 1, count = numberOfDays(); day <= count; ++day) {
        if (!mouse(point, rectOfDay(day))) continue;
        picker->pickDay(year_, month_, day);
        return;
    }
}

void NSDatePickerCalendarView::keyDown(NSEvent& event) {
    // Typing goes on in the picker's text, which the overlay would hide.
    auto picker = std::static_pointer_cast<NSDatePicker>(picker_.lock());
    if (!picker) return;
    // The menu closes before the key is forwarded, so the picker handles it with the overlay gone.
    if (picker->calendarMenu_) picker->calendarMenu_->cancelTracking();
    picker->keyDown(event);
}

void NSDatePickerCalendarView::draw(CGRect dirtyRect) {
    (void)dirtyRect;
    CGContext* context = appkit::currentContext();
    if (!context) return;
    auto picker = std::static_pointer_cast<NSDatePicker>(picker_.lock());
    const NSFont font = picker ? picker->effectiveFont() : NSFont::systemFont(13);
    const NSFont bold = NSFont::boldSystemFont(font.pointSize());
    const NSFont small = NSFont::systemFont(std::max(CGFloat(9), font.pointSize() - 2));
    const CGFloat width = bounds().width();

    appkit::drawTextLine(*context, *this, title(), bold, NSColor::labelColor(), CGRect(0, 0, width, headerHeight),
                         (headerHeight - bold.defaultLineHeight()) / 2, NSTextAlignment::center);
    context->setStrokeColor(NSColor::labelColor());
    context->setLineWidth(1.5);
    // side -1 draws a left-pointing chevron in the previous-month button and +1 a right-pointing
    // one in the next-month button.
    for (const int side : {-1, 1}) {
        const CGRect button = side < 0 ? previousMonthButtonRect() : nextMonthButtonRect();
        const CGFloat cx = button.midX();
        const CGFloat cy = button.midY();
        context->strokeLineSegments({CGPoint(cx - 2 * side, cy - 5), CGPoint(cx + 3 * side, cy),
                                     CGPoint(cx + 3 * side, cy), CGPoint(cx - 2 * side, cy + 5)});
    }

    const auto symbols = weekdaySymbols();
    for (int column = 0; column < 7; ++column) {
        const CGRect cell = rectOfWeekday(column);
        appkit::drawTextLine(*context, *this, symbols[static_cast<std::size_t>(column)], small,
                             NSColor::secondaryLabelColor(), cell, (cellHeight - small.defaultLineHeight()) / 2,
                             NSTextAlignment::center);
    }

    // The picker's day is marked only when the grid shows the value's own month and year;
    // otherwise no day is highlighted.
    std::int64_t marked = 0;
    if (picker) {
        const DateComponents shown = calendar_.dateComponents({Component::year, Component::month, Component::day},
                                                              picker->dateValue());
        if (shown.year == year_ && shown.month == month_) marked = shown.day.value_or(0);
    }
    for (std::int64_t day = 1, count = numberOfDays(); day <= count; ++day) {
        const CGRect cell = rectOfDay(day);
        NSColor color = NSColor::labelColor();
        if (day == marked) {
            appkit::fillRoundedRect(*context, cell.insetBy(2, 1), 4, NSColor::selectedContentBackgroundColor());
            color = NSColor::selectedMenuItemTextColor();
        }
        appkit::drawTextLine(*context, *this, std::to_string(day), font, color, cell,
                             (cellHeight - font.defaultLineHeight()) / 2, NSTextAlignment::center);
    }
}

void NSDatePicker::keyDown(NSEvent& event) {
    auto keep = sharedView();
    // Keys become insertText or command selectors, which land in insertText and performCommand
    // above.
    interpretKeyEvents({&event});
}

// MARK: Size and drawing

CGSize NSDatePicker::intrinsicContentSize() const {
    const auto list = segments();
    const auto spans = segmentSpans(list);
    const CGFloat textWidth = spans.empty() ? 0 : spans.back().second;
    const CGFloat stepper = style_ == Style::textFieldAndStepper ? stepperWidth : 0;
    const CGFloat chrome = bezeled_ || bordered_ ? 6 : 4;
    // Width is the text width plus textInset on both sides plus any stepper strip. Height is the
    // line height plus 6 when bezeled or bordered and 4 otherwise, and both are rounded up.
    return CGSize(std::ceil(2 * textInset + textWidth + stepper), std::ceil(lineHeight() + chrome));
}

CGFloat NSDatePicker::firstBaselineOffsetFromTop() const {
    // Uses the real frame height once laid out and the intrinsic height before that; the text line
    // is centred vertically, as in draw.
    const CGFloat height = frame().height() > 0 ? frame().height() : intrinsicContentSize().height;
    return (height - lineHeight()) / 2 + effectiveFont().ascender();
}

void NSDatePicker::draw(CGRect dirtyRect) {
    (void)dirtyRect;
    CGContext* context = appkit::currentContext();
    if (!context) return;
    const CGRect box = bounds();
    const CGFloat stepper = style_ == Style::textFieldAndStepper ? stepperWidth : 0;
    // Background and bezel cover only the text part, leaving the stepper strip at the right
    // undrawn.
    const CGRect field(box.minX(), box.minY(), std::max(CGFloat(0), box.width() - stepper), box.height());
    if (drawsBackground_) {
        context->setFillColor(backgroundColor_);
        context->fill(field);
    }
    if (bezeled_) {
        appkit::fillRoundedRect(*context, field.insetBy(0.5, 0.5), 3, NSColor::textBackgroundColor());
        appkit::strokeRoundedRect(*context, field.insetBy(0.5, 0.5), 3, appkit::inkColor(0.25, 0.2), 1);
    } else if (bordered_) {
        appkit::strokeRoundedRect(*context, field.insetBy(0.5, 0.5), 0, appkit::inkColor(1, 0.6), 1);
    }
    const NSFont font = effectiveFont();
    const NSColor color = isEnabled() ? textColor_ : NSColor::disabledControlTextColor();
    const bool focused = window() && window()->firstResponder() == this;
    const auto list = segments();
    const auto spans = segmentSpans(list);
    const CGFloat top = (box.height() - lineHeight()) / 2;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const CGRect rect(textInset + spans[i].first, box.minY(), spans[i].second - spans[i].first, box.height());
        // The selected segment is highlighted only while the picker is first responder.
        if (focused && static_cast<int>(i) == selected_) {
            context->setFillColor(NSColor::selectedTextBackgroundColor());
            context->fill(CGRect(rect.minX(), top, rect.width(), lineHeight()));
        }
        appkit::drawTextLine(*context, *this, list[i].text, font, color, rect, top, NSTextAlignment::left);
    }
    if (stepper > 0) {
        const CGFloat cx = box.maxX() - stepper / 2;
        const CGFloat cy = box.midY();
        context->setStrokeColor(color);
        context->setLineWidth(1.5);
        // Two chevrons centred in the stepper strip, one pointing up above the middle and one
        // pointing down below it.
        context->strokeLineSegments({CGPoint(cx - 3, cy - 2), CGPoint(cx, cy - 5), CGPoint(cx, cy - 5),
                                     CGPoint(cx + 3, cy - 2), CGPoint(cx - 3, cy + 2), CGPoint(cx, cy + 5),
                                     CGPoint(cx, cy + 5), CGPoint(cx + 3, cy + 2)});
    }
}
