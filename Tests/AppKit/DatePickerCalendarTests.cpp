#include "AppKitTestSupport.h"
#include "DateSupport.h"

// The calendar overlay of the date picker: a month grid in a pop-up window
// that lets a mouse-only user pick a day.

namespace {

using PickerFlags = NSDatePicker::ElementFlags;

class DatePickerCalendarTest : public AppKitTest {
protected:
    DatePickerCalendarTest() : settings_("Europe/Berlin", "en_US") {}
    ~DatePickerCalendarTest() override { closeMenus(); }

    static void closeMenus() {
        if (auto menu = NSMenu::openMenu()) menu->cancelTracking();
    }

    // A picker of date and time showing 5 January 2026, 9:05 in Berlin,
    // which opens the overlay.
    std::shared_ptr<NSDatePicker> makePicker() {
        window = makeWindow(300, 300);
        auto picker = std::make_shared<NSDatePicker>(CGRect(10, 250, 200, 24));
        picker->setDatePickerElements(PickerFlags::yearMonthDay | PickerFlags::hourMinute);
        picker->setDatePickerStyle(NSDatePicker::Style::textField);
        picker->setPresentsCalendarOverlay(true);
        picker->setDateValue(wallDate(1, 2026, 1, 5, 9, 5));
        picker->setAction([this](NSControl* sender) {
            actions.push_back(static_cast<NSDatePicker*>(sender)->stringValue());
        });
        window->contentView()->addSubview(picker);
        window->makeKeyAndOrderFront();
        return picker;
    }
    // Clicks on the text at character `index` of the picker.
    void clickText(const NSDatePicker& picker, std::size_t index) {
        const CGFloat x = NSDatePicker::textInset + 6.5 * CGFloat(index) + 2;
        click(window, picker.convertTo(CGPoint(x, picker.bounds().midY()), nullptr));
    }
    // Clicks in the overlay at a point of its grid view.
    static void clickOverlay(NSDatePickerCalendarView& overlay, CGPoint at) {
        auto overlayWindow = overlay.window()->weak_from_this().lock();
        click(std::static_pointer_cast<NSWindow>(overlayWindow), overlay.convertTo(at, nullptr));
    }
    static CGPoint center(CGRect rect) { return CGPoint(rect.midX(), rect.midY()); }

    std::shared_ptr<NSWindow> window;
    std::vector<std::string> actions;

private:
    ScopedCalendarSettings settings_;
};

TEST_F(DatePickerCalendarTest, AClickOnTheDateOpensTheMonthBelowThePickerAndAClickOnTheTimeDoesNot) {
    auto picker = makePicker();
    // "1/5/2026, 9:05 AM": the minutes start at 12.
    clickText(*picker, 12);
    EXPECT_EQ(picker->calendarOverlay(), nullptr);
    clickText(*picker, 2);
    NSDatePickerCalendarView* overlay = picker->calendarOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->window()->level(), NSWindow::Level::popUpMenu);
    EXPECT_EQ(overlay->title(), "January 2026");
    // Its top left corner at the picker's bottom left corner.
    const CGRect pickerOnScreen = picker->convertTo(picker->bounds(), nullptr);
    const CGRect content = window->contentRectForFrameRect(window->frame());
    const CGRect overlayFrame = overlay->window()->frame();
    EXPECT_NEAR(overlayFrame.maxY(), content.minY() + pickerOnScreen.minY(), 1e-6);
    EXPECT_NEAR(overlayFrame.minX(), content.minX() + pickerOnScreen.minX(), 1e-6);
    // A picker that does not present it keeps to its text.
    closeMenus();
    EXPECT_EQ(picker->calendarOverlay(), nullptr);
    picker->setPresentsCalendarOverlay(false);
    clickText(*picker, 2);
    EXPECT_EQ(picker->calendarOverlay(), nullptr);
    EXPECT_TRUE(actions.empty());
}

TEST_F(DatePickerCalendarTest, TheGridStartsOnTheLocalesFirstWeekdayAndHasTheMonthsDays) {
    struct Case {
        const char* locale;
        int year, month;
        const char* title;
        const char* firstSymbol;
        int days;
        int firstColumn;  // of day 1
    };
    const Case cases[] = {
        // 1 February 2026 is a Sunday, 1 February 2028 a Tuesday.
        {"en_US", 2026, 2, "February 2026", "Su", 28, 0},
        {"de_DE", 2026, 2, "Februar 2026", "Mo", 28, 6},
        {"en_US", 2028, 2, "February 2028", "Su", 29, 2},
        {"de_DE", 2028, 2, "Februar 2028", "Mo", 29, 1},
        {"en_US", 2026, 4, "April 2026", "Su", 30, 3},
        {"fr_FR", 2026, 12, "décembre 2026", "lu", 31, 1},
    };
    auto picker = makePicker();
    for (const Case& c : cases) {
        picker->setLocale(Locale(c.locale));
        picker->setDateValue(wallDate(1, c.year, c.month, 10, 9, 5));
        closeMenus();
        clickText(*picker, 0);
        NSDatePickerCalendarView* overlay = picker->calendarOverlay();
        ASSERT_NE(overlay, nullptr) << c.locale;
        EXPECT_EQ(overlay->title(), c.title);
        const auto symbols = overlay->weekdaySymbols();
        ASSERT_EQ(symbols.size(), 7u);
        EXPECT_EQ(symbols.front().rfind(c.firstSymbol, 0), 0u) << c.locale << ": " << symbols.front();
        EXPECT_EQ(overlay->numberOfDays(), c.days) << c.title;
        const CGRect first = overlay->rectOfDay(1);
        const CGRect column0 = overlay->rectOfWeekday(0);
        EXPECT_NEAR(first.minX(), column0.minX() + c.firstColumn * first.width(), 1e-6) << c.title;
        // Days run on in rows of seven.
        const CGRect eighth = overlay->rectOfDay(8);
        EXPECT_NEAR(eighth.minX(), first.minX(), 1e-6);
        EXPECT_NEAR(eighth.minY(), first.maxY(), 1e-6);
        EXPECT_TRUE(overlay->rectOfDay(c.days).width() > 0);
        EXPECT_TRUE(overlay->rectOfDay(c.days + 1).isEmpty());
    }
}

TEST_F(DatePickerCalendarTest, ClickingADaySetsTheDateKeepsTheTimeSendsTheActionOnceAndCloses) {
    auto picker = makePicker();
    clickText(*picker, 2);
    NSDatePickerCalendarView* overlay = picker->calendarOverlay();
    ASSERT_NE(overlay, nullptr);
    // A click on the grid's header between the buttons changes nothing.
    clickOverlay(*overlay, CGPoint(overlay->bounds().midX(), overlay->previousMonthButtonRect().midY()));
    ASSERT_EQ(picker->calendarOverlay(), overlay);
    EXPECT_TRUE(actions.empty());
    clickOverlay(*overlay, center(overlay->rectOfDay(20)));
    EXPECT_EQ(picker->dateValue(), wallDate(1, 2026, 1, 20, 9, 5));
    EXPECT_EQ(actions, std::vector<std::string>{"1/20/2026, 9:05\u202FAM"});
    EXPECT_EQ(picker->calendarOverlay(), nullptr);

    // Over a month and into summer time: still 9:05 on the wall clock.
    clickText(*picker, 2);
    overlay = picker->calendarOverlay();
    ASSERT_NE(overlay, nullptr);
    for (int i = 0; i < 6; ++i) clickOverlay(*overlay, center(overlay->nextMonthButtonRect()));
    EXPECT_EQ(overlay->title(), "July 2026");
    clickOverlay(*overlay, center(overlay->previousMonthButtonRect()));
    EXPECT_EQ(overlay->title(), "June 2026");
    EXPECT_EQ(actions.size(), 1u) << "showing another month is no edit";
    clickOverlay(*overlay, center(overlay->rectOfDay(30)));
    EXPECT_EQ(picker->dateValue(), wallDate(2, 2026, 6, 30, 9, 5));
    EXPECT_EQ(actions.size(), 2u);

    // Back from January to December of the year before.
    picker->setDateValue(wallDate(1, 2026, 1, 31, 9, 5));
    clickText(*picker, 2);
    overlay = picker->calendarOverlay();
    ASSERT_NE(overlay, nullptr);
    clickOverlay(*overlay, center(overlay->previousMonthButtonRect()));
    EXPECT_EQ(overlay->title(), "December 2025");
    EXPECT_EQ(overlay->numberOfDays(), 31);
    // Escape closes it without a change.
    press(window, NSEventKey::escape);
    EXPECT_EQ(picker->calendarOverlay(), nullptr);
    EXPECT_EQ(picker->dateValue(), wallDate(1, 2026, 1, 31, 9, 5));
    EXPECT_EQ(actions.size(), 2u);
}

TEST_F(DatePickerCalendarTest, TypingWhileItIsOpenClosesItAndEditsTheText) {
    auto picker = makePicker();
    clickText(*picker, 2);  // the day
    ASSERT_NE(picker->calendarOverlay(), nullptr);
    type(window, "12");
    EXPECT_EQ(picker->calendarOverlay(), nullptr);
    EXPECT_EQ(picker->dateValue(), wallDate(1, 2026, 1, 12, 9, 5));
}

}  // namespace
