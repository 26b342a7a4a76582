/*
 * Drives a form's date picker in a live X window with pointer clicks only. A click on the date
 * opens the calendar overlay in its own window, and a click on a day closes it and sets the value.
 * Fixed calendar settings make the month title and the daylight-saving change predictable. The
 * form is rendered into a host view pinned to the content view's top and sides, and the element's
 * change callback counts reports.
 */
#include "DateSupport.h"
#include "Form.h"
#include "FormDatePicker.h"
#include "FormViewFactory.h"
#include "FormViewRenderer.h"
#include "LiveWindowSupport.h"
#include "TempDir.h"

// The form's date element on the X server, used with the mouse alone: a
// click on the date opens the month grid, a click on a day picks it.

namespace {

class LiveDatePickerTest : public LiveWindowTest {};

TEST_F(LiveDatePickerTest, AClickOnTheDateOpensTheCalendarAndAClickOnADayPicksIt) {
    // Berlin's summer time begins on the last Sunday of March, which in 2026 is the 29th, the day
    // clicked below.
    ScopedCalendarSettings settings("Europe/Berlin", "en_US");
    auto window = std::make_shared<NSWindow>(CGRect(100, 400, 460, 120));
    window->setTitle("Form");
    auto host = std::make_shared<NSView>();
    host->setTranslatesAutoresizingMaskIntoConstraints(false);
    auto content = window->contentView();
    content->addSubview(host);
    // No bottom constraint is set, so the host's height comes from the rendered form.
    NSLayoutConstraint::activate({host->topAnchor().constraintEqualTo(content->topAnchor()),
                                  host->leftAnchor().constraintEqualTo(content->leftAnchor()),
                                  host->rightAnchor().constraintEqualTo(content->rightAnchor())});
    auto form = std::make_shared<Form>("Dates", 460, 0.6, FormViewFactory::shared());
    auto when = FormBase::make<FormDatePicker>();
    when->setLabel("When");
    when->setValue(wallDate(1, 2026, 3, 5, 9, 5));
    int reports = 0;
    when->setValueChanged([&](FormElement&) { ++reports; });
    form->add(when);
    FormViewRenderer renderer(host, FormViewRenderer::RenderMode::normal, false);
    renderer.render(*form);
    window->layoutIfNeeded();
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";

    CustomDatePicker& picker = when->datePicker()->datePicker();
    clickView(picker);
    ASSERT_TRUE(waitFor([&] { return picker.calendarOverlay() != nullptr; })) << "no calendar";
    NSDatePickerCalendarView& overlay = *picker.calendarOverlay();
    // Locking the weak reference gives the test shared ownership of the overlay's window, so it
    // stays valid through the waits and screenshots.
    auto overlayWindow = std::static_pointer_cast<NSWindow>(overlay.window()->weak_from_this().lock());
    ASSERT_TRUE(waitUntilShown(*overlayWindow)) << differingPixels(*overlayWindow) << " pixels differ";
    EXPECT_EQ(overlay.title(), "March 2026");
    writeScreenshot(*window, testOutputFolder() + "keys-datepicker-form.png");
    writeScreenshot(*overlayWindow, testOutputFolder() + "keys-datepicker-calendar.png");

    // The day's rectangle is converted from overlay coordinates to window coordinates (nullptr
    // target), and its centre is then mapped to screen pixels for the click.
    const CGRect day = overlay.convertTo(overlay.rectOfDay(29), nullptr);
    clickScreen(onScreen(*overlayWindow, CGPoint(day.midX(), day.midY())));
    EXPECT_TRUE(waitFor([&] { return picker.calendarOverlay() == nullptr; })) << "the calendar stayed open";
    // The time of day stays, now in summer time.
    EXPECT_TRUE(waitFor([&] { return when->value() == wallDate(2, 2026, 3, 29, 9, 5); }));
    // A single pick must produce exactly one change report, not one for closing the overlay as
    // well.
    EXPECT_EQ(reports, 1);
    // The form shows the new date only after it redraws, so the screen is polled until it matches
    // the window's drawing.
    EXPECT_TRUE(waitFor([&] { return differingPixels(*window) == 0; }));
    writeScreenshot(*window, testOutputFolder() + "keys-datepicker-picked.png");
}

}  // namespace
