#pragma once

#include "Calendar.h"
#include "Date.h"
#include "Locale.h"
#include "NSColor.h"
#include "NSControl.h"
#include "TimeZone.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSDatePickerCalendarView;
class NSMenu;

// A date, a time of day or both, shown as text in the locale's order
// ("1/5/2026, 9:00 AM") and edited by the user one element at a time: a
// click selects the element under the pointer, Up and Down step it (wrapping
// within its range, a day within its month), digits type it, Left and Right
// (and Tab until the last element) move between elements, "a" and "p" set
// the half of the day. Every edit by the user keeps the date between minDate
// and maxDate and sends the action; setting dateValue sends nothing.
//
// With presentsCalendarOverlay a click on the date's elements also opens
// the calendar overlay below the picker: a month grid in a pop-up menu
// window, so the date can be picked with the mouse alone. It closes when a
// day is picked, on Escape, on a click elsewhere or when a key is typed
// (which then goes to the picker). The graphical style draws like the text
// style.
class NSDatePicker : public NSControl {
public:
    // Raw values as on the platform.
    struct ElementFlags {
        unsigned rawValue = 0;

        static const ElementFlags hourMinute, hourMinuteSecond, timeZone, yearMonth, yearMonthDay, era;

        constexpr bool contains(ElementFlags other) const { return (rawValue & other.rawValue) == other.rawValue; }
        constexpr ElementFlags operator|(ElementFlags other) const { return {rawValue | other.rawValue}; }
        constexpr bool operator==(const ElementFlags&) const = default;
    };
    enum class Mode { single = 0, range = 1 };
    enum class Style { textFieldAndStepper = 0, clockAndCalendar = 1, textField = 2 };

    // Space between the bezel and the text.
    static constexpr CGFloat textInset = 4;
    static constexpr CGFloat stepperWidth = 16;

    // Today's date now, year, month and day, text field with stepper, bezeled.
    NSDatePicker();
    explicit NSDatePicker(CGRect frame);
    // Closes its calendar overlay.
    ~NSDatePicker() override;

    ElementFlags datePickerElements() const { return elements_; }
    void setDatePickerElements(ElementFlags elements);
    Mode datePickerMode() const { return mode_; }
    void setDatePickerMode(Mode mode) { mode_ = mode; }
    Style datePickerStyle() const { return style_; }
    void setDatePickerStyle(Style style);

    Date dateValue() const { return dateValue_; }
    // Kept between minDate and maxDate; non-finite dates are refused.
    void setDateValue(Date date);
    // The length of the range in range mode.
    double timeInterval() const { return timeInterval_; }
    void setTimeInterval(double seconds) { timeInterval_ = seconds; }
    const std::optional<Date>& minDate() const { return minDate_; }
    void setMinDate(std::optional<Date> date);
    const std::optional<Date>& maxDate() const { return maxDate_; }
    void setMaxDate(std::optional<Date> date);

    // The user's current ones unless set.
    Calendar calendar() const;
    void setCalendar(std::optional<Calendar> calendar);
    Locale locale() const;
    void setLocale(std::optional<Locale> locale);
    TimeZone timeZone() const;
    void setTimeZone(std::optional<TimeZone> zone);

    bool isBezeled() const { return bezeled_; }
    void setBezeled(bool bezeled);
    bool isBordered() const { return bordered_; }
    void setBordered(bool bordered);
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool draws);
    const NSColor& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const NSColor& color);
    const NSColor& textColor() const { return textColor_; }
    void setTextColor(const NSColor& color);
    bool presentsCalendarOverlay() const { return presentsCalendarOverlay_; }
    void setPresentsCalendarOverlay(bool presents) { presentsCalendarOverlay_ = presents; }

    // The text shown.
    std::string stringValue() const override;
    // Index of the element the user edits (in the order shown); -1 while
    // none is selected.
    int selectedElementIndex() const { return selected_; }
    // Opens the calendar overlay on the month of the date (when the picker
    // shows a date); closes any other open menu.
    void popUpCalendar();
    // The overlay's grid while it is open; null otherwise.
    NSDatePickerCalendarView* calendarOverlay() const;

    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void mouseDown(NSEvent& event) override;
    void keyDown(NSEvent& event) override;
    void insertText(std::string_view text) override;
    bool performCommand(const Selector& selector) override;
    CGSize intrinsicContentSize() const override;
    CGFloat firstBaselineOffsetFromTop() const override;
    void draw(CGRect dirtyRect) override;

private:
    friend class NSDatePickerCalendarView;
    enum class Field { year, month, day, hour12, hour24, minute, second, dayPeriod, literal };
    struct Segment {
        Field field;
        std::string text;
        int width;  // digits the field takes; 0 for the others
    };

    std::vector<Segment> segments() const;
    std::vector<int> editableIndexes(const std::vector<Segment>& segments) const;
    std::string dayPeriodSymbol(bool pm) const;
    // The horizontal span of each segment, from the text's start.
    std::vector<std::pair<CGFloat, CGFloat>> segmentSpans(const std::vector<Segment>& segments) const;
    // Selects the element `by` places on (stopping at the ends).
    void moveSelection(int by);
    void step(int by);
    // Sets one field of the date (in the calendar's time zone), day clamped
    // to its month, and reports the user's edit.
    void applyField(Field field, std::int64_t value);
    // Sets the date to the wall-clock fields `parts` as the user's edit.
    void applyParts(const DateComponents& parts);
    // The overlay's pick: that day, the time of day kept.
    void pickDay(std::int64_t year, std::int64_t month, std::int64_t day);
    // The wall-clock fields of the date with one field set, day clamped.
    DateComponents withField(Field field, std::int64_t value) const;
    // The instant nearest to the date whose wall clock shows `parts`;
    // absent for a wall time that does not exist (the hour spring skips).
    std::optional<Date> wallTime(const DateComponents& parts) const;
    // Steps the hour by `by` on the wall clock, over hours that do not exist.
    void stepHour(Field field, std::int64_t hour, int by);
    Date clamped(Date date) const;
    void userChangedDate(Date date);
    CGFloat lineHeight() const;

    ElementFlags elements_;
    Mode mode_ = Mode::single;
    Style style_ = Style::textFieldAndStepper;
    Date dateValue_;
    double timeInterval_ = 0;
    std::optional<Date> minDate_;
    std::optional<Date> maxDate_;
    std::optional<Calendar> calendar_;
    std::optional<Locale> locale_;
    std::optional<TimeZone> timeZone_;
    bool bezeled_ = true;
    bool bordered_ = false;
    bool drawsBackground_ = false;
    NSColor backgroundColor_ = NSColor::controlBackgroundColor();
    NSColor textColor_ = NSColor::controlTextColor();
    bool presentsCalendarOverlay_ = false;
    int selected_ = -1;
    std::string typed_;
    // The overlay's menu, whose one item's view is the grid.
    std::shared_ptr<NSMenu> calendarMenu_;
};

// The calendar overlay's grid: the month's name between the buttons for
// the previous and the next month, a row of weekday names from the
// calendar's first weekday, and the month's days in rows of seven, the
// picker's day marked. A click on a day is the user's edit of the picker
// (see NSDatePicker::popUpCalendar). Flipped.
//
// Made by its picker for each opening and held by the overlay menu's one
// item; holds the picker weakly. Main thread.
class NSDatePickerCalendarView : public NSView {
public:
    static constexpr CGFloat cellWidth = 28;
    static constexpr CGFloat cellHeight = 22;
    static constexpr CGFloat headerHeight = 28;
    static constexpr CGFloat padding = 8;

    explicit NSDatePickerCalendarView(NSDatePicker& picker);

    bool isFlipped() const override { return true; }
    bool acceptsFirstResponder() const override { return true; }

    std::int64_t year() const { return year_; }
    std::int64_t month() const { return month_; }
    // Shows another month; a month outside 1...12 moves the year.
    void showMonth(std::int64_t year, std::int64_t month);
    // The month and year as the locale writes them ("January 2026").
    std::string title() const;
    // The weekdays' short names in the grid's order.
    std::vector<std::string> weekdaySymbols() const;
    std::int64_t numberOfDays() const;
    // Where day `day` of the month is; an empty rect for days it lacks.
    CGRect rectOfDay(std::int64_t day) const;
    // The weekday name over column `column` (0...6).
    CGRect rectOfWeekday(int column) const;
    CGRect previousMonthButtonRect() const;
    CGRect nextMonthButtonRect() const;

    void mouseDown(NSEvent& event) override;
    void keyDown(NSEvent& event) override;
    void draw(CGRect dirtyRect) override;

private:
    // The first day of the shown month, at noon (away from any daylight
    // saving change).
    std::optional<Date> firstOfMonth() const;
    // Column of the month's first day.
    int firstColumn() const;

    std::weak_ptr<NSView> picker_;
    Calendar calendar_;
    Locale locale_;
    std::int64_t year_ = 2001;
    std::int64_t month_ = 1;
};

inline constexpr NSDatePicker::ElementFlags NSDatePicker::ElementFlags::hourMinute{0x000c};
inline constexpr NSDatePicker::ElementFlags NSDatePicker::ElementFlags::hourMinuteSecond{0x000e};
inline constexpr NSDatePicker::ElementFlags NSDatePicker::ElementFlags::timeZone{0x0010};
inline constexpr NSDatePicker::ElementFlags NSDatePicker::ElementFlags::yearMonth{0x00c0};
inline constexpr NSDatePicker::ElementFlags NSDatePicker::ElementFlags::yearMonthDay{0x00e0};
inline constexpr NSDatePicker::ElementFlags NSDatePicker::ElementFlags::era{0x0100};

using NSDatePickerElementFlags = NSDatePicker::ElementFlags;
using NSDatePickerMode = NSDatePicker::Mode;
using NSDatePickerStyle = NSDatePicker::Style;
