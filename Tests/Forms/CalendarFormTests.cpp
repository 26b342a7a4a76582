/*
 * Tests the calendar trigger form against calendars read from a vdir folder and against a
 * simulated event store. The fixture builds two accounts with two calendars each and installs the
 * folder-backed store; a test opens the form, either new or from a stored shortcut, drives it
 * through clicks and typing, and reads the saved payload back from the model. Other tests check
 * the calendar list while access is refused or not yet answered, how untrusted titles are cleaned
 * and shortened, and write pictures of the form.
 */
#include "FormCheckBox.h"
#include "FormDurationInput.h"
#include "FormPictures.h"
#include "FormTextInput.h"
#include "FormsTestSupport.h"
#include "ShortcutConfigureCalendarForm.h"
#include "ShortcutPowerStatusForm.h"
#include "SimulatedEventStore.h"
#include "VdirEventStore.h"

namespace {

using SD = ShortcutData;

// One drop-down item reduced to the four properties the tests compare. The defaulted equality lets
// whole lists be checked with a single EXPECT_EQ.
struct Entry {
    std::string name, value;
    bool enabled;
    long indentation;
    bool operator==(const Entry&) const = default;
};

// googletest finds this overload by argument-dependent lookup, so a failing list comparison prints
// each item's fields instead of raw bytes.
void PrintTo(const Entry& e, std::ostream* os) {
    *os << "{" << e.name << ", " << e.value << ", " << e.enabled << ", " << e.indentation << "}";
}

// The calendars in a vdir folder of the test's own, as the application reads
// them: two accounts with two calendars each.
class CalendarFormTest : public FormsTest {
protected:
    // The shortcut "Home/Backup.sh" is the one that chooseShortcut("Backup") and the stored()
    // helper refer to. "sport" gets no display name, so the list must fall back to its folder
    // name, as kAllCalendars expects.
    CalendarFormTest() {
        addShortcut("Home/Backup.sh");
        addCalendar("Home", "family", "Family");
        addCalendar("Home", "sport", "");
        addCalendar("Work", "meetings", "Meetings");
        addCalendar("Work", "travel", "Travel");
    }

    // A calendar folder; a display name when given, else the folder's name.
    void addCalendar(const std::string& account, const std::string& folder, const std::string& displayName) {
        // The relative path "account/folder" is also the calendar's value in the list, for example
        // "Work/meetings".
        std::string path = "Calendars/" + account + "/" + folder;
        if (displayName.empty()) {
            // Only the empty folder is created, so there is no displayname file to read.
            std::filesystem::create_directories(dir.file(path));
        } else {
            dir.write(path + "/displayname", displayName + "\n");
        }
    }

    // Re-reads the host's current form on every call, because choosing another type replaces it.
    // It yields null when the host shows a form of another kind.
    std::shared_ptr<ShortcutConfigureCalendarForm> form() {
        return std::dynamic_pointer_cast<ShortcutConfigureCalendarForm>(host->form());
    }
    // Copies each item's name, value, enabled flag and indentation in list order, so the result
    // lines up with kAllCalendars.
    static std::vector<Entry> entries(const FormElementDropDown& dropDown) {
        std::vector<Entry> out;
        for (const auto& item : dropDown.items())
            out.push_back({item.name(), item.value(), item.isEnabled(), item.indentationLevel()});
        return out;
    }
    // Clicks into a field, selects what it holds and types over it.
    void typeInto(NSTextField& field, const std::string& text) {
        click(window, field);
        press(window, "a", NSEvent::ModifierFlags::command);
        type(window, text);
        loop_->advance(0.3);
        settle();
    }
    // Gives access to the separate hour, minute and lock controls behind the duration element. The
    // cast throws if the element is of another class.
    FormDurationInput& duration(const std::shared_ptr<FormElementDurationInput>& element) {
        return dynamic_cast<FormDurationInput&>(*element);
    }
    // Returns null unless exactly one shortcut is stored, so a test that saved twice, or not at
    // all, fails at its ASSERT_TRUE.
    const SD::Calendar* savedPayload() {
        if (model->data.shortcuts.size() != 1) return nullptr;
        return model->data.shortcuts[0].type.as<SD::Calendar>();
    }

    // A stored shortcut with a fixed id and name that points at the fixture's shortcut, wrapping
    // the given calendar payload.
    static SD stored(SD::Calendar payload) {
        return SD{.id = "c1", .name = "Meeting", .shortcutID = "Home/Backup.sh", .enabled = true, .type = payload};
    }

    std::shared_ptr<VdirEventStore> calendars = VdirEventStore::make(dir.file("Calendars"));
    // Declared after calendars, so it is built from the store already created from the fixture's
    // folder.
    ScopedEventStoreBackend installed{calendars};
};

// The expected list for the fixture's folder. The placeholder comes first with an empty value.
// Account headers are disabled at indentation 0, and the calendars are enabled, indented by 1 and
// valued "account/folder".
const std::vector<Entry> kAllCalendars{
    {"Choose a calendar", "", true, 0},
    {"Home", "Home", false, 0},
    {"Family", "Home/family", true, 1},
    {"sport", "Home/sport", true, 1},
    {"Work", "Work", false, 0},
    {"Meetings", "Work/meetings", true, 1},
    {"Travel", "Work/travel", true, 1},
};

}  // namespace

TEST_F(CalendarFormTest, ANewTriggerFilledInAsAUserWouldIsStored) {
    auto form = open<ShortcutConfigureCalendarForm>();
    EXPECT_EQ(form->typeElement()->selectedName(), "Calendar");
    EXPECT_EQ(form->inputHintElement()->value(), "The shortcut receives one of these texts as input: started, ended");
    EXPECT_EQ(entries(*form->calendarElement()), kAllCalendars);
    EXPECT_EQ(form->calendarElement()->selectedIndex(), 0);
    EXPECT_FALSE(form->useTitleElement()->value());
    EXPECT_EQ(form->startOffsetElement()->value(), 0);
    EXPECT_EQ(form->endOffsetElement()->value(), 0);
    // With both offsets at zero the start offset's lock button stays hidden.
    EXPECT_TRUE(duration(form->startOffsetElement()).lockButton()->isHidden());

    chooseShortcut("Backup");
    typeName("Before meetings");
    ASSERT_TRUE(choose(*form->calendarElement(), "Meetings"));
    typeInto(*dynamic_cast<FormTextInput&>(*form->titleElement()).textInput(), "Standup");
    // Hours "-1" and minutes "-30" combine to -3600 - 1800 = -5400 seconds, the startOffset
    // checked below.
    typeInto(*duration(form->startOffsetElement()).hourInput(), "-1");
    typeInto(*duration(form->startOffsetElement()).minuteInput(), "-30");
    // 15 minutes become 900 seconds. The end offset's hour field is left at 0.
    typeInto(*duration(form->endOffsetElement()).minuteInput(), "15");
    click(window, *dynamic_cast<FormCheckBox&>(*form->useTitleElement()).checkBox());
    clickButton(form->doneButton());

    const SD::Calendar* saved = savedPayload();
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, (SD::Calendar{.title = "Standup",
                                    .calendarID = "Work/meetings",
                                    .startOffset = -5400,
                                    .endOffset = 900,
                                    .useTitleAsInput = true}));
    // The form does not set these two fields; they stay empty in a freshly saved trigger.
    EXPECT_EQ(saved->currentEvent, std::nullopt);
    EXPECT_EQ(saved->currentTitle, std::nullopt);
}

TEST_F(CalendarFormTest, EditingFillsTheFormAndSavesItUnchanged) {
    SD::Calendar payload{.title = "Standup",
                         .calendarID = "Work/meetings",
                         .startOffset = 5400,
                         .endOffset = -900,
                         .useTitleAsInput = true};
    // Round trip: each stored field must show in the form, and Done must write the payload back
    // unchanged.
    auto form = open<ShortcutConfigureCalendarForm>(stored(payload));
    EXPECT_EQ(form->titleElement()->value(), "Standup");
    EXPECT_EQ(form->calendarElement()->selectedName(), "Meetings");
    EXPECT_TRUE(form->useTitleElement()->value());
    // A start offset of 5400 seconds shows as 1 hour and 30 minutes.
    EXPECT_EQ(duration(form->startOffsetElement()).hourInput()->stringValue(), "1");
    EXPECT_EQ(duration(form->startOffsetElement()).minuteInput()->stringValue(), "30");
    EXPECT_EQ(form->endOffsetElement()->value(), -900);
    clickButton(form->doneButton());
    ASSERT_TRUE(savedPayload());
    EXPECT_EQ(*savedPayload(), payload);

    // A calendar that is gone: the placeholder, and saved as no calendar.
    model->data.shortcuts.clear();
    payload.calendarID = "Work/old";
    // An unset flag shows as unchecked and is saved as false, as the checks below expect.
    payload.useTitleAsInput = std::nullopt;
    form = open<ShortcutConfigureCalendarForm>(stored(payload));
    EXPECT_EQ(form->calendarElement()->selectedIndex(), 0);
    EXPECT_FALSE(form->useTitleElement()->value());
    clickButton(form->doneButton());
    ASSERT_TRUE(savedPayload());
    EXPECT_EQ(savedPayload()->calendarID, "");
    EXPECT_EQ(savedPayload()->useTitleAsInput, false);
}

TEST_F(CalendarFormTest, SwitchingANewTriggerToCalendarStartsEmpty) {
    // Starts from another kind of form; choosing "Calendar" makes the host replace it, which
    // form() then finds.
    auto power = open<ShortcutPowerStatusForm>();
    ASSERT_TRUE(choose(*power->typeElement(), "Calendar"));
    ASSERT_TRUE(form());
    // Lets queued work run before the fields are read.
    loop_->runPending();
    // A form reached by switching type carries no stored data, so every field starts empty.
    EXPECT_EQ(form()->data(), std::nullopt);
    EXPECT_EQ(form()->titleElement()->value(), "");
    EXPECT_FALSE(form()->useTitleElement()->value());
    EXPECT_EQ(duration(form()->startOffsetElement()).hourInput()->stringValue(), "0");
    EXPECT_EQ(duration(form()->endOffsetElement()).minuteInput()->stringValue(), "0");
    EXPECT_EQ(entries(*form()->calendarElement()), kAllCalendars);
}

TEST_F(CalendarFormTest, EachFormAsksForAccessAndWhileRefusedOffersOnlyTheUnavailableEntry) {
    auto simulation = std::make_shared<SimulatedEventStore>();
    simulation->addSource("A", "Account");
    simulation->addCalendar("A", "a1", "One");
    // This backend takes the place of the fixture's vdir store for the rest of the test.
    ScopedEventStoreBackend simulated{simulation};

    // Every access request is answered with a refusal.
    simulation->setAccessAnswer(false);
    // The stored calendar "a1" exists in the simulation, yet while access is refused the list
    // cannot offer it.
    open<ShortcutConfigureCalendarForm>(stored({.title = "", .calendarID = "a1", .startOffset = 0, .endOffset = 0}));
    EXPECT_EQ(simulation->accessRequestCount(), 1u);
    EXPECT_EQ(entries(*form()->calendarElement()),
              (std::vector<Entry>{{"No access to calendars", "", true, 0}}));
    EXPECT_EQ(form()->calendarElement()->selectedIndex(), 0);
    clickButton(form()->doneButton());
    ASSERT_TRUE(savedPayload());
    // The refused form saves no calendar, even though "a1" was stored.
    EXPECT_EQ(savedPayload()->calendarID, "");
    EXPECT_EQ(savedPayload()->useTitleAsInput, false);

    // Access given in the system's settings meanwhile: the next form asks
    // again and lists the calendars.
    simulation->setAuthorizationStatus(EKEntityType::event, EKAuthorizationStatus::fullAccess);
    open<ShortcutConfigureCalendarForm>(stored({.title = "", .calendarID = "a1", .startOffset = 0, .endOffset = 0}));
    // The second form asks again rather than reusing the first answer, so the count reaches 2 and
    // the stored calendar is selected.
    EXPECT_EQ(simulation->accessRequestCount(), 2u);
    EXPECT_EQ(form()->calendarElement()->selectedName(), "One");
}

TEST_F(CalendarFormTest, UntilTheAnswerOnlyThePlaceholderIsListedAndAGoneFormIgnoresIt) {
    std::weak_ptr<ShortcutConfigureCalendarForm> weak;
    {
        // Built directly rather than through the host, so nothing else keeps the form alive once
        // this scope ends.
        auto early = ShortcutConfigureForm::make<ShortcutConfigureCalendarForm>(std::nullopt, services);
        // Before the store's answer arrives, only the placeholder is listed.
        EXPECT_EQ(entries(*early->calendarElement()), (std::vector<Entry>{{"Choose a calendar", "", true, 0}}));
        weak = early;
    }
    EXPECT_TRUE(weak.expired());
    // Runs the work the dead form left queued. The test passes if that work neither fails nor
    // touches the released form.
    loop_->runPending();
}

// Account and calendar titles come from other programs' files.
TEST_F(CalendarFormTest, TitlesAreMadeValidAndBoundedForTheList) {
    // A 300-character display name, used to check shortening.
    addCalendar("Work", "long", std::string(300, 'L'));
    auto simulation = std::make_shared<SimulatedEventStore>();
    simulation->addSource("A", "Acc\xff");
    simulation->addCalendar("A", "a1", "One\xc3");
    {
        // Opened while the vdir store is still in place, before the simulated backend is installed
        // below.
        open<ShortcutConfigureCalendarForm>();
        auto listed = form()->calendarElement()->items();
        auto found = std::find_if(listed.begin(), listed.end(), [](const auto& i) { return i.value() == "Work/long"; });
        ASSERT_NE(found, listed.end());
        // 300 characters are cut to the first 120, followed by an ellipsis.
        EXPECT_EQ(found->name(), std::string(120, 'L') + "…");
    }
    ScopedEventStoreBackend simulated{simulation};
    open<ShortcutConfigureCalendarForm>();
    // Each invalid byte in a title is replaced by U+FFFD, encoded as EF BF BD.
    EXPECT_EQ(entries(*form()->calendarElement()), (std::vector<Entry>{{"Choose a calendar", "", true, 0},
                                                                      {"Acc\xEF\xBF\xBD", "A", false, 0},
                                                                      {"One\xEF\xBF\xBD", "a1", true, 1}}));
}

TEST_F(CalendarFormTest, Pictures) {
    FormPictures pictures;
    // A fixed window size so both pictures have the same frame.
    window = makeWindow(560, 760);
    open<ShortcutConfigureCalendarForm>();
    chooseShortcut("Backup");
    typeName("Before meetings");
    pictures.write(*window, "calendar-new");
    open<ShortcutConfigureCalendarForm>(stored({.title = "Standup",
                                                .calendarID = "Work/meetings",
                                                .startOffset = -5400,
                                                .endOffset = 900,
                                                .useTitleAsInput = true}));
    // The edit picture shows the same values that the first test typed in by hand.
    pictures.write(*window, "calendar-edit");
}
