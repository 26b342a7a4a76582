/*
 * Drives the sun trigger form in a test window and checks the time of day its row shows, the
 * location warning, the offset fields and what a save stores. Location comes from a simulated
 * service or from a fake GeoClue2 service on a private D-Bus. SunFormTest fixes the calendar to
 * the Zurich zone and US English, installs a simulated location that answers with the Zurich
 * coordinate, and offers one shortcut to choose. Shown times are parsed from the row's text and
 * compared within a minute to an independent sunrise and sunset computation for today.
 * SunFormGeoClueTest swaps in a GeoClue client on that bus as the location backend for each test.
 */
#include <cmath>
#include <regex>

#include "Appearance.h"
#include "DateSupport.h"
#include "FakeGeoClue.h"
#include "FormDurationInput.h"
#include "FormsTestSupport.h"
#include "GeoClueLocation.h"
#include "PrivateBus.h"
#include "RequiredTool.h"
#include "ShortcutConfigureSunForm.h"
#include "SunReference.h"
#include "TempDir.h"

namespace {

using SD = ShortcutData;
using SunEvent = SD::SunState::Event;

// Coordinates the location backends answer with; kZurich is also the fixture's default fix.
constexpr CLLocationCoordinate2D kZurich{47.37, 8.54};
constexpr CLLocationCoordinate2D kBerlin{52.52, 13.405};

class SunFormTest : public FormsTest {
protected:
    // Makes "Home/Backup.sh" available, so chooseShortcut("Backup") has something to pick.
    SunFormTest() { addShortcut("Home/Backup.sh"); }

    // A saved sun trigger; without `at`, latitude and longitude are both left unset, never only
    // one of them.
    static SD storedTrigger(SunEvent event, double offset, std::optional<CLLocationCoordinate2D> at) {
        return SD{.id = "sun-1",
                  .name = "Evening",
                  .shortcutID = "Home/Backup.sh",
                  .enabled = true,
                  .type = SD::SunState{.event = event,
                                       .offset = offset,
                                       .latitude = at ? std::optional(at->latitude) : std::nullopt,
                                       .longitude = at ? std::optional(at->longitude) : std::nullopt}};
    }

    // The time of day the row shows ("4:52:03 PM GMT+1", with a narrow space before PM), in seconds after
    // midnight; absent for any other text.
    static std::optional<double> shownTimeOfDay(const std::string& text) {
        std::smatch match;
        // Anchored at the start; [^AP]+ skips whatever the formatter puts between the seconds and
        // AM or PM, but needs at least one character there.
        static const std::regex time(R"(^(\d{1,2}):(\d{2}):(\d{2})[^AP]+(AM|PM))");
        if (!std::regex_search(text, match, time)) return std::nullopt;
        // Twelve-hour to 24-hour: "12:10:00 AM" gives 0, "12:10:00 PM" gives 12, and "4:52:03 PM"
        // gives 16, so 16*3600 + 52*60 + 3 = 60723 seconds.
        int hour = std::stoi(match[1]) % 12 + (match[4] == "PM" ? 12 : 0);
        return hour * 3600.0 + std::stoi(match[2]) * 60.0 + std::stoi(match[3]);
    }

    // Today's event at `at` moved by `offset`, after local midnight, from
    // the independent reference.
    static double expectedTimeOfDay(CLLocationCoordinate2D at, SunEvent event, double offset) {
        const Calendar calendar = Calendar::current();
        // Computed for today in the current calendar, which the fixture sets to Zurich's zone, so
        // midnight is the same local midnight the row's time counts from.
        auto times = sunreference::sunTimes(Date::now(), at.latitude, at.longitude, calendar);
        std::optional<Date> time = event == SunEvent::sunset ? times.sunset : times.sunrise;
        EXPECT_TRUE(time);
        // When the day has no such event the expectation fails and -1 is returned, which no shown
        // time is near.
        return time ? time->timeIntervalSince(calendar.startOfDay(Date::now())) + offset : -1;
    }

    // Within a minute of the reference (the two compute the sun's place
    // differently).
    void expectShows(const ShortcutConfigureSunForm& form, CLLocationCoordinate2D at, SunEvent event, double offset) {
        const std::string text = form.dateElement()->value();
        std::optional<double> shown = shownTimeOfDay(text);
        // Text that is not a time, such as the no-place explanation, fails here with the text
        // printed.
        ASSERT_TRUE(shown) << text;
        EXPECT_NEAR(*shown, expectedTimeOfDay(at, event, offset), 60) << text;
    }

    // Without any place the row says what is missing and what happens then,
    // not only that something failed.
    static void expectNoPlaceExplained(const ShortcutConfigureSunForm& form) {
        const std::string text = form.dateElement()->value();
        EXPECT_NE(text.find("location service"), std::string::npos) << text;
        EXPECT_NE(text.find("README"), std::string::npos) << text;
        EXPECT_NE(text.find("as soon as"), std::string::npos) << text;
        EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    }

    // The user clicks into the duration's field, deletes what it holds
    // and types.
    void typeInto(const std::shared_ptr<NSTextField>& field, const std::string& text) {
        click(window, *field);
        // Presses backspace as many times as the value's length, so "0" takes one press; each
        // press and each typed character is a keystroke the form reacts to.
        for (std::size_t i = field->stringValue().size(); i > 0; --i) press(window, NSEventKey::deleteBackward);
        type(window, text);
        // Runs what the keystrokes queued, then lets the form settle before the caller reads it.
        loop_->runPending();
        settle();
    }

    // The fixed zone and locale keep the row in the 12-hour form shownTimeOfDay parses, and keep
    // the reference's midnight in the same zone.
    ScopedCalendarSettings calendar{"Europe/Zurich", "en_US"};
    // Declared before locationScope because members are built in declaration order, and the scope
    // installs this service for the fixture's lifetime.
    std::shared_ptr<SimulatedLocationService> location =
        std::make_shared<SimulatedLocationService>(SimulatedLocationService::Answer{kZurich});
    ScopedLocationBackend locationScope{location};
};

}  // namespace

TEST_F(SunFormTest, ANewTriggerShowsTodaysTimeHereAndSavesTheEventOffsetAndCoordinate) {
    // A new trigger: no saved record, so no saved coordinate to fall back on.
    auto form = ShortcutConfigureForm::make<ShortcutConfigureSunForm>(std::nullopt, services);
    EXPECT_EQ(form->dateElement()->value(), "") << "empty until the location answers";
    // One request at kilometer accuracy as soon as the form is built, before it is shown.
    EXPECT_EQ(location->requests(), std::vector<CLLocationAccuracy>{kCLLocationAccuracyKilometer});
    show(form);
    waitForList(*form);
    EXPECT_EQ(form->sunStateElement()->selectedName(), "Sunrise");
    EXPECT_EQ(form->offsetElement()->value(), 0);
    EXPECT_EQ(form->inputHintElement()->value(), "The shortcut receives one of these texts as input: sunrise, sunset");
    expectShows(*form, kZurich, SunEvent::sunrise, 0);
    EXPECT_TRUE(form->locationServiveHintElement()->isHidden());

    // Each change asks again; the new fix is used.
    location->setBehavior(SimulatedLocationService::Answer{kBerlin});
    // With the behavior switched to kBerlin, choosing Sunset asks again and the row follows the
    // new fix.
    ASSERT_TRUE(choose(*form->sunStateElement(), "Sunset"));
    expectShows(*form, kBerlin, SunEvent::sunset, 0);
    auto& offset = dynamic_cast<FormDurationInput&>(*form->offsetElement());
    // Replacing "0" with "-1" in the hours gives an offset of -3600 seconds.
    typeInto(offset.hourInput(), "-1");
    EXPECT_EQ(form->offsetElement()->value(), -3600) << offset.hourInput()->stringValue();
    expectShows(*form, kBerlin, SunEvent::sunset, -3600);
    // Five requests: one when built, one for the choice, and three keystrokes (one backspace and
    // the two characters of "-1").
    EXPECT_EQ(location->requests().size(), 5u) << "built, chosen, and one per keystroke";

    chooseShortcut("Backup");
    typeName("Dusk");
    clickButton(form->doneButton());
    ASSERT_EQ(model->data.shortcuts.size(), 1u);
    // The save keeps the chosen event, the offset and the last fix, kBerlin, not the first.
    EXPECT_EQ(
        model->data.shortcuts[0].type,
        ShortcutType(SD::SunState{
            .event = SunEvent::sunset, .offset = -3600, .latitude = kBerlin.latitude, .longitude = kBerlin.longitude}));
}

// What the time row and the warning show, and which coordinate a save
// keeps, for each answer of the location service, with and without a
// coordinate saved before.
TEST_F(SunFormTest, TheLocationOrElseTheSavedCoordinateGivesTheTimeAndIsSaved) {
    // stored is the coordinate saved before, shown the coordinate whose time the row should show,
    // and warning whether the location hint is visible.
    struct Case {
        const char* name;
        SimulatedLocationService::Behavior behavior;
        std::optional<CLLocationCoordinate2D> stored;
        std::optional<CLLocationCoordinate2D> shown;  // none: the error text
        bool warning;
    };
    // A fix wins over a saved coordinate; a refusal falls back to the saved one and shows the
    // warning; a failure that is not a refusal shows no warning.
    const std::vector<Case> cases{
        {"located", SimulatedLocationService::Answer{kZurich}, std::nullopt, kZurich, false},
        {"located, saved elsewhere", SimulatedLocationService::Answer{kZurich}, kBerlin, kZurich, false},
        {"denied, saved", SimulatedLocationService::Denied{}, kBerlin, kBerlin, true},
        {"denied, never saved", SimulatedLocationService::Denied{}, std::nullopt, std::nullopt, true},
        {"failed, never saved", SimulatedLocationService::Failure{"no fix"}, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so each save can be checked as the only record.
        model->data.shortcuts.clear();
        location->setBehavior(c.behavior);
        // Saved with a sunset offset of 1800 seconds, which the duration input splits into 0 hours
        // and 30 minutes.
        auto form = open<ShortcutConfigureSunForm>(storedTrigger(SunEvent::sunset, 1800, c.stored));
        EXPECT_EQ(form->sunStateElement()->selectedName(), "Sunset");
        auto& offset = dynamic_cast<FormDurationInput&>(*form->offsetElement());
        EXPECT_EQ(offset.hourInput()->stringValue(), "0");
        EXPECT_EQ(offset.minuteInput()->stringValue(), "30");
        if (c.shown) {
            expectShows(*form, *c.shown, SunEvent::sunset, 1800);
        } else {
            expectNoPlaceExplained(*form);
        }
        EXPECT_EQ(form->locationServiveHintElement()->isHidden(), !c.warning);

        clickButton(form->doneButton());
        ASSERT_EQ(model->data.shortcuts.size(), 1u);
        // With nothing shown, the saved trigger has no coordinate; otherwise it has the coordinate
        // whose time was shown.
        EXPECT_EQ(model->data.shortcuts[0].type, storedTrigger(SunEvent::sunset, 1800, c.shown).type)
            << "the coordinate last used is saved";
    }
}

// "-1" hours and "30" minutes is an hour and a half before the event, and
// the form shows it back that way.
TEST_F(SunFormTest, AMinusOnTheHoursMakesTheWholeOffsetNegative) {
    auto form = open<ShortcutConfigureSunForm>();
    auto& offset = dynamic_cast<FormDurationInput&>(*form->offsetElement());
    typeInto(offset.hourInput(), "-1");
    typeInto(offset.minuteInput(), "30");
    // The hours' sign applies to both fields: -(3600 + 30*60) = -5400, not -3600 + 1800.
    EXPECT_EQ(form->offsetElement()->value(), -5400);
    expectShows(*form, kZurich, SunEvent::sunrise, -5400);
    chooseShortcut("Backup");
    typeName("Before dawn");
    clickButton(form->doneButton());
    ASSERT_EQ(model->data.shortcuts.size(), 1u);
    const auto* saved = model->data.shortcuts[0].type.as<SD::SunState>();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->offset, -5400);

    // Reopening the saved trigger splits -5400 back into "-1" hours and "30" minutes.
    form = open<ShortcutConfigureSunForm>(model->data.shortcuts[0]);
    auto& shown = dynamic_cast<FormDurationInput&>(*form->offsetElement());
    EXPECT_EQ(shown.hourInput()->stringValue(), "-1");
    EXPECT_EQ(shown.minuteInput()->stringValue(), "30");
}

TEST_F(SunFormTest, WithoutAChosenEventNothingIsSaved) {
    auto form = open<ShortcutConfigureSunForm>();
    chooseShortcut("Backup");
    typeName("Dawn");
    // The event is cleared after the rest of the form is filled, so only the missing event can
    // hold the save back.
    form->sunStateElement()->setSelectedValue(std::nullopt);
    clickButton(form->doneButton());
    EXPECT_TRUE(model->data.shortcuts.empty());
    EXPECT_EQ(host->form(), form) << "the form stays open";

    // Choosing an event is enough for the same form to save.
    ASSERT_TRUE(choose(*form->sunStateElement(), "Sunrise"));
    clickButton(form->doneButton());
    ASSERT_EQ(model->data.shortcuts.size(), 1u);
    EXPECT_EQ(model->data.shortcuts[0].type.as<SD::SunState>()->event, SunEvent::sunrise);
}

TEST_F(SunFormTest, ADayWithoutTheEventLeavesTheTextAsItWas) {
    auto form = open<ShortcutConfigureSunForm>();
    // The Zurich sunrise text, taken before the place changes.
    const std::string zurich = form->dateElement()->value();
    ASSERT_TRUE(shownTimeOfDay(zurich)) << zurich;
    // Polar night at Longyearbyen in January: no sunrise, no sunset.
    location->setBehavior(SimulatedLocationService::Answer{{78.22, 15.65}});
    ASSERT_TRUE(choose(*form->sunStateElement(), "Sunset"));
    // The row keeps its last time instead of going blank or showing an error.
    EXPECT_EQ(form->dateElement()->value(), zurich);
    EXPECT_DOUBLE_EQ(*form->latitude(), 78.22) << "the place was still used";
}

namespace {

// GeoClue2 on the test's private bus, as the application reaches it.
class SunFormGeoClueTest : public SunFormTest {
protected:
    void SetUp() override {
        // Skips the test when dbus-daemon cannot be run, since every test here needs the private
        // bus.
        CADENSOR_REQUIRE_TOOL(PrivateBus::available(), "dbus-daemon");
        PrivateBus* privateBus = PrivateBus::shared();
        ASSERT_NE(privateBus, nullptr) << "dbus-daemon did not start";
        address = privateBus->address();
        std::string error;
        // A bus connection of the test's own, handed to each GeoClue client that startGeoClue
        // makes.
        bus = dbus::Bus::openAddress(address, &error);
        ASSERT_TRUE(bus) << error;
    }
    void TearDown() override {
        // The host goes first, so the open form is released before the backend scope puts back
        // what it replaced; then the client and the fake are destroyed.
        host.reset();
        geoClueScope.reset();
        geoClue.reset();
        fake.reset();
    }

    void startGeoClue(FakeGeoClue::Mode mode) {
        // A fresh bus name for each start, so a fake started again in the same process never meets
        // an earlier one's name.
        static int serial = 0;
        const std::string name = "org.cadensor.test.FormGeoClue" + std::to_string(++serial);
        fake = std::make_unique<FakeGeoClue>(
            address, FakeGeoClue::Options{
                         .busName = name, .mode = mode, .latitude = kZurich.latitude, .longitude = kZurich.longitude});
        ASSERT_TRUE(fake->started());
        // The old scope puts back what it replaced: gone before the new one.
        geoClueScope.reset();
        // The client reaches the fake by its bus name, and the new scope installs it as the
        // backend the next form uses.
        geoClue = GeoClueLocationService::make(bus, GeoClueLocationService::Options{.busName = name});
        geoClueScope = std::make_unique<ScopedLocationBackend>(geoClue);
    }
    // Until the time row has text, and the form was rendered with it.
    bool timeShown(const ShortcutConfigureSunForm& form) {
        // False when the loop stops waiting before any text appears; settle then lets the form lay
        // out with the new text.
        if (!loop_->runUntil([&] { return !form.dateElement()->value().empty(); })) return false;
        settle();
        return true;
    }
    bool clientStarted() {
        return loop_->runUntil([&] {
            auto clients = fake->clients();
            // Waits until the latest client, the one the newest form made, has been started
            // exactly once.
            return !clients.empty() && clients.back().starts == 1;
        });
    }

    std::string address;
    std::shared_ptr<dbus::Bus> bus;
    std::unique_ptr<FakeGeoClue> fake;
    std::shared_ptr<GeoClueLocationService> geoClue;
    std::unique_ptr<ScopedLocationBackend> geoClueScope;
};

}  // namespace

TEST_F(SunFormGeoClueTest, GeoCluesLocationGivesTheTime) {
    // The fake answers with kZurich, so the row shows that place's sunrise and no warning.
    startGeoClue(FakeGeoClue::Mode::answer);
    auto form = open<ShortcutConfigureSunForm>();
    ASSERT_TRUE(timeShown(*form));
    expectShows(*form, kZurich, SunEvent::sunrise, 0);
    EXPECT_TRUE(form->locationServiveHintElement()->isHidden());
}

TEST_F(SunFormGeoClueTest, ARefusalShowsTheWarningAndTheSavedCoordinatesTime) {
    startGeoClue(FakeGeoClue::Mode::deny);
    // The fake refuses; the saved kBerlin coordinate gives the time and the warning shows.
    auto form = open<ShortcutConfigureSunForm>(storedTrigger(SunEvent::sunrise, 0, kBerlin));
    ASSERT_TRUE(timeShown(*form));
    expectShows(*form, kBerlin, SunEvent::sunrise, 0);
    EXPECT_FALSE(form->locationServiveHintElement()->isHidden());
}

// GeoClue holds the request (its own limit is far off): the form stops
// waiting at its own limit, shows what it knows, and saves meanwhile.
TEST_F(SunFormGeoClueTest, AGeoClueThatNeverAnswersLeavesTheFormUsable) {
    struct Case {
        const char* name;
        std::optional<CLLocationCoordinate2D> stored;
    };
    for (const Case& c : {Case{"saved coordinate", kBerlin}, Case{"none saved", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        model->data.shortcuts.clear();
        // A fresh fake and client for each case, on a name the earlier case did not use.
        startGeoClue(FakeGeoClue::Mode::noAnswer);
        auto form = open<ShortcutConfigureSunForm>(storedTrigger(SunEvent::sunset, 0, c.stored));
        // Time is advanced only after the client has started, so the advance counts from a request
        // the fake is holding.
        ASSERT_TRUE(clientStarted());
        // Half a second before the form's limit, the row is still empty.
        loop_->advance(FormLocationRequest::waitLimit - 0.5);
        EXPECT_EQ(form->dateElement()->value(), "") << "still waiting";
        // At the limit the form falls back to the saved coordinate, or explains that there is
        // none.
        loop_->advance(0.5);
        if (c.stored) {
            expectShows(*form, *c.stored, SunEvent::sunset, 0);
        } else {
            expectNoPlaceExplained(*form);
        }
        EXPECT_TRUE(form->locationServiveHintElement()->isHidden()) << "nothing was refused";

        // Adds to the name so the form is edited, then saves while GeoClue still holds the
        // request.
        typeName(" late");
        clickButton(form->doneButton());
        ASSERT_EQ(model->data.shortcuts.size(), 1u);
        // The saved coordinate is kept as it was, or left unset when there was none.
        EXPECT_EQ(model->data.shortcuts[0].type, storedTrigger(SunEvent::sunset, 0, c.stored).type);
        EXPECT_EQ(fake->clients().back().stops, 0) << "GeoClue never answered";
    }
}

// Written to the tests' output folder to be looked at: new and edited, light and dark, real fonts.
TEST_F(SunFormTest, SnapshotsWithRealFonts) {
    // Measures text with Pango instead of the test metrics, so the images show real fonts.
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    auto desktop = std::make_shared<SimulatedAppearance>();
    ScopedAppearanceBackend appearance{desktop};
    // Four images: light and dark, each as a new and as an edited trigger.
    for (bool dark : {false, true}) {
        desktop->setDark(dark);
        for (bool editing : {false, true}) {
            // A fresh window each round, so no image carries the previous form.
            window = makeWindow(560, 760);
            // The edited form opens with the location refused, so its image shows the warning and
            // the saved coordinate's time at an offset of -5400.
            if (editing) location->setBehavior(SimulatedLocationService::Denied{});
            auto form = editing ? open<ShortcutConfigureSunForm>(storedTrigger(SunEvent::sunset, -5400, kBerlin))
                                : open<ShortcutConfigureSunForm>();
            if (!editing) {
                chooseShortcut("Backup");
                typeName("Dawn");
            }
            settle();
            std::string path = testOutputFolder() + "wip-fsun-sun-" + (editing ? "edit" : "new") +
                               (dark ? "-dark" : "-light") + ".png";
            ASSERT_TRUE(window->renderPNG(path)) << path;
            expectFormDrawn(path, dark);
            // Puts back the Zurich answer so the next new form locates as the fixture's default
            // does.
            location->setBehavior(SimulatedLocationService::Answer{kZurich});
        }
    }
}
