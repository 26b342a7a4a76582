#include "AppKitTestSupport.h"
#include "DateSupport.h"

namespace {

using PickerFlags = NSDatePicker::ElementFlags;

class DatePickerTest : public AppKitTest {
protected:
    DatePickerTest() : settings_("Europe/Berlin", "en_US") {}

    // A picker in a window, showing 5 January 2026, 9:05 in Berlin.
    std::shared_ptr<NSDatePicker> makePicker(PickerFlags elements) {
        window = makeWindow(300, 100);
        auto picker = std::make_shared<NSDatePicker>(CGRect(10, 10, 200, 24));
        picker->setDatePickerElements(elements);
        picker->setDatePickerStyle(NSDatePicker::Style::textField);
        picker->setDateValue(wallDate(1, 2026, 1, 5, 9, 5));
        picker->setAction([this](NSControl* sender) {
            actions.push_back(static_cast<NSDatePicker*>(sender)->stringValue());
        });
        window->contentView()->addSubview(picker);
        window->makeKeyAndOrderFront();
        return picker;
    }
    // Clicks on the element that starts at character `index` of the text.
    void clickElement(const NSDatePicker& picker, std::size_t index) {
        const CGFloat x = NSDatePicker::textInset + 6.5 * CGFloat(index) + 2;
        click(window, picker.convertTo(CGPoint(x, picker.bounds().midY()), nullptr));
    }

    std::shared_ptr<NSWindow> window;
    std::vector<std::string> actions;

private:
    ScopedCalendarSettings settings_;
};

TEST_F(DatePickerTest, ShowsTheElementsInTheLocalesOrder) {
    auto picker = makePicker(PickerFlags::yearMonthDay | PickerFlags::hourMinute);
    EXPECT_EQ(picker->stringValue(), "1/5/2026, 9:05\u202FAM");
    picker->setDatePickerElements(PickerFlags::hourMinute);
    EXPECT_EQ(picker->stringValue(), "9:05\u202FAM");
    picker->setDatePickerElements(PickerFlags::yearMonthDay);
    EXPECT_EQ(picker->stringValue(), "1/5/2026");
    picker->setLocale(Locale("de_DE"));
    EXPECT_EQ(picker->stringValue(), "5.1.2026");
    picker->setDatePickerElements(PickerFlags::yearMonthDay | PickerFlags::hourMinuteSecond);
    EXPECT_EQ(picker->stringValue(), "5.1.2026, 09:05:00");
    // Another time zone shows the same moment in its wall time.
    picker->setTimeZone(zoneNamed("America/New_York"));
    EXPECT_EQ(picker->stringValue(), "5.1.2026, 03:05:00");
    EXPECT_TRUE(actions.empty());  // nothing here was the user's
}

TEST_F(DatePickerTest, TypingAndArrowsEditTheSelectedElementAndSendTheAction) {
    auto picker = makePicker(PickerFlags::yearMonthDay | PickerFlags::hourMinute);
    // "1/5/2026, 9:05 AM": the minutes start at 12.
    clickElement(*picker, 12);
    EXPECT_EQ(window->firstResponder(), picker.get());
    type(window, "37");
    EXPECT_EQ(picker->dateValue(), wallDate(1, 2026, 1, 5, 9, 37));
    EXPECT_EQ(actions, (std::vector<std::string>{"1/5/2026, 9:03\u202FAM", "1/5/2026, 9:37\u202FAM"}));
    // Two digits complete the minutes: the half of the day is next.
    type(window, "p");
    EXPECT_EQ(picker->dateValue(), wallDate(1, 2026, 1, 5, 21, 37));
    // The month: Up wraps December to January within the year.
    clickElement(*picker, 0);
    press(window, NSEventKey::downArrow);
    EXPECT_EQ(picker->dateValue(), wallDate(1, 2026, 12, 5, 21, 37));
    press(window, NSEventKey::upArrow);
    EXPECT_EQ(picker->dateValue(), wallDate(1, 2026, 1, 5, 21, 37));
    // Right moves to the day; a day past the month's end becomes its last.
    press(window, NSEventKey::rightArrow);
    type(window, "31");
    clickElement(*picker, 0);
    type(window, "2");
    EXPECT_EQ(picker->dateValue(), wallDate(1, 2026, 2, 28, 21, 37));
    // A year is taken once it is whole.
    clickElement(*picker, 5);
    const std::size_t before = actions.size();
    type(window, "202");
    EXPECT_EQ(actions.size(), before);
    type(window, "7");
    EXPECT_EQ(picker->dateValue(), wallDate(1, 2027, 2, 28, 21, 37));
}

TEST_F(DatePickerTest, EditsStayBetweenTheMinimumAndTheMaximum) {
    auto picker = makePicker(PickerFlags::yearMonthDay);
    picker->setMinDate(wallDate(1, 2026, 1, 3));
    picker->setMaxDate(wallDate(1, 2026, 1, 10));
    clickElement(*picker, 2);  // the day
    type(window, "20");
    EXPECT_EQ(picker->dateValue(), wallDate(1, 2026, 1, 10));
    // Two digits moved on to the year: a year back is below the minimum.
    press(window, NSEventKey::downArrow);
    EXPECT_EQ(picker->dateValue(), wallDate(1, 2026, 1, 3));
    clickElement(*picker, 2);
    for (int i = 0; i < 20; ++i) press(window, NSEventKey::upArrow);
    EXPECT_EQ(picker->dateValue(), wallDate(1, 2026, 1, 10));
    // Setting a date in code is kept inside as well and reports nothing.
    const std::size_t before = actions.size();
    picker->setDateValue(wallDate(1, 2030, 1, 1));
    EXPECT_EQ(picker->dateValue(), wallDate(1, 2026, 1, 10));
    EXPECT_EQ(actions.size(), before);
}

TEST_F(DatePickerTest, TheStepperStepsAndTabLeavesAfterTheLastElement) {
    auto picker = makePicker(PickerFlags::hourMinute);
    picker->setDatePickerStyle(NSDatePicker::Style::textFieldAndStepper);
    auto next = NSTextField::textFieldWithString("");
    next->setFrame(CGRect(10, 50, 100, 22));
    window->contentView()->addSubview(next);
    window->makeFirstResponder(picker.get());
    EXPECT_EQ(picker->selectedElementIndex(), 0);  // the hour
    const CGRect box = picker->bounds();
    click(window, picker->convertTo(CGPoint(box.maxX() - 4, box.minY() + 4), nullptr));
    EXPECT_EQ(picker->dateValue(), wallDate(1, 2026, 1, 5, 10, 5));
    click(window, picker->convertTo(CGPoint(box.maxX() - 4, box.maxY() - 4), nullptr));
    EXPECT_EQ(picker->dateValue(), wallDate(1, 2026, 1, 5, 9, 5));
    press(window, NSEventKey::tab);
    EXPECT_EQ(window->firstResponder(), picker.get());
    press(window, NSEventKey::tab);
    press(window, NSEventKey::tab);
    EXPECT_NE(window->firstResponder(), picker.get());
    EXPECT_EQ(picker->selectedElementIndex(), -1);
}

TEST_F(DatePickerTest, ADisabledPickerTakesNoEdits) {
    auto picker = makePicker(PickerFlags::yearMonthDay);
    picker->setEnabled(false);
    clickElement(*picker, 0);
    press(window, NSEventKey::upArrow);
    type(window, "3");
    EXPECT_EQ(picker->dateValue(), wallDate(1, 2026, 1, 5, 9, 5));
    EXPECT_TRUE(actions.empty());
    EXPECT_GT(picker->intrinsicContentSize().width, 8 * 6.5);
}

// Up and Down step the hour of the wall clock: over the spring gap in Berlin
// (29 March 2026, 02:00-03:00 missing) the shown hour skips 2; over the
// autumn repeat (25 October 2026, 02:00-03:00 twice) each step goes to the
// nearest instant that shows the next hour. Offsets: +1 CET, +2 CEST.
TEST_F(DatePickerTest, StepsTheHourOfTheWallClockOverDaylightSavingChanges) {
    struct Case {
        Date from;
        int by;
        Date to;
    };
    const Case cases[] = {
        {wallDate(2, 2026, 3, 29, 3, 30), -1, wallDate(1, 2026, 3, 29, 1, 30)},
        {wallDate(1, 2026, 3, 29, 1, 30), +1, wallDate(2, 2026, 3, 29, 3, 30)},
        {wallDate(2, 2026, 3, 29, 4, 30), -1, wallDate(2, 2026, 3, 29, 3, 30)},
        {wallDate(1, 2026, 3, 29, 0, 30), +1, wallDate(1, 2026, 3, 29, 1, 30)},
        {wallDate(2, 2026, 10, 25, 1, 30), +1, wallDate(2, 2026, 10, 25, 2, 30)},
        {wallDate(2, 2026, 10, 25, 2, 30), +1, wallDate(1, 2026, 10, 25, 3, 30)},
        {wallDate(2, 2026, 10, 25, 2, 30), -1, wallDate(2, 2026, 10, 25, 1, 30)},
        {wallDate(1, 2026, 10, 25, 3, 30), -1, wallDate(1, 2026, 10, 25, 2, 30)},
        {wallDate(1, 2026, 10, 25, 2, 30), -1, wallDate(2, 2026, 10, 25, 1, 30)},
        {wallDate(1, 2026, 10, 25, 2, 30), +1, wallDate(1, 2026, 10, 25, 3, 30)},
    };
    auto picker = makePicker(PickerFlags::yearMonthDay | PickerFlags::hourMinute);
    for (const char* locale : {"en_US", "de_DE"}) {  // 12- and 24-hour clocks
        picker->setLocale(Locale(locale));
        for (const Case& c : cases) {
            picker->setDateValue(c.from);
            const std::string before = picker->stringValue();
            window->makeFirstResponder(nullptr);
            window->makeFirstResponder(picker.get());
            press(window, NSEventKey::rightArrow);
            press(window, NSEventKey::rightArrow);
            press(window, NSEventKey::rightArrow);  // the hour
            actions.clear();
            press(window, c.by > 0 ? NSEventKey::upArrow : NSEventKey::downArrow);
            EXPECT_EQ(picker->dateValue(), c.to) << locale << ": " << before << " stepped " << c.by;
            EXPECT_EQ(actions.size(), 1u) << locale << ": " << before;
        }
    }
    // The minutes of the second 02:30 stay in the second hour.
    picker->setDateValue(wallDate(1, 2026, 10, 25, 2, 30));
    press(window, NSEventKey::rightArrow);  // the minutes
    press(window, NSEventKey::upArrow);
    EXPECT_EQ(picker->dateValue(), wallDate(1, 2026, 10, 25, 2, 31));
}

// MARK: Colour well

class ColorWellTest : public AppKitTest {};

TEST_F(ColorWellTest, AClickOpensThePanelAndThePanelsAnswerReachesTheActiveWell) {
    auto window = makeWindow(300, 100);
    auto first = std::make_shared<NSColorWell>(CGRect(10, 10, 44, 23));
    auto second = std::make_shared<NSColorWell>(CGRect(100, 10, 44, 23));
    window->contentView()->addSubview(first);
    window->contentView()->addSubview(second);
    std::vector<std::string> reports;
    first->setAction([&](NSControl*) { reports.push_back("first"); });
    second->setAction([&](NSControl*) { reports.push_back("second"); });
    first->setColor(NSColor::blue());
    EXPECT_TRUE(reports.empty());

    click(window, *first);
    NSColorPanel& panel = NSColorPanel::shared();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(first->isActive());
    EXPECT_EQ(panel.color(), NSColor::blue());
    panel.pickColor(NSColor::red());
    panel.pickColor(NSColor::green());
    EXPECT_EQ(first->color(), NSColor::green());
    EXPECT_EQ(reports, (std::vector<std::string>{"first", "first"}));

    // Another well takes the panel over.
    click(window, *second);
    EXPECT_FALSE(first->isActive());
    EXPECT_TRUE(second->isActive());
    // A click on one of the panel's swatches is the user's choice too.
    auto panelWindow = std::static_pointer_cast<NSWindow>(panel.weak_from_this().lock());
    auto swatches = panel.contentView()->subviews().front();
    const CGPoint swatch = swatches->convertTo(CGPoint(10 + 24 + 4 + 5, 10 + 5), nullptr);
    click(panelWindow, swatch);
    EXPECT_EQ(second->color(), NSColorPanel::swatchColors()[1]);
    EXPECT_EQ(first->color(), NSColor::green());
    EXPECT_EQ(reports.back(), "second");

    // A well that goes away leaves the panel without one.
    second->removeFromSuperview();
    second.reset();
    EXPECT_EQ(panel.activeColorWell(), nullptr);
    panel.pickColor(NSColor::black());
    EXPECT_EQ(reports.size(), 3u);
}

TEST_F(ColorWellTest, AnInvisibleWellStillOpensThePanelButADisabledOneDoesNot) {
    auto window = makeWindow(100, 100);
    auto well = std::make_shared<NSColorWell>(CGRect(10, 10, 44, 23));
    well->setAlphaValue(0);
    window->contentView()->addSubview(well);
    click(window, *well);
    EXPECT_TRUE(well->isActive());
    well->deactivate();
    NSColorPanel::shared().close();
    well->setEnabled(false);
    click(window, *well);
    EXPECT_FALSE(well->isActive());
    EXPECT_FALSE(NSColorPanel::shared().isVisible());
}

}  // namespace
