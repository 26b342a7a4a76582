/*
 * Checks mergeFormEdits and heldPayload. mergeFormEdits merges a trigger record edited in an open
 * form with the version found on disk, both derived from the same base. heldPayload tells what
 * payload a form holds. Each case builds the base with hallLights, derives both sides and the
 * expected record by applying Change callbacks to copies of it, and compares the merged record and
 * the list of conflicting field names. A field changed on one side only is taken from that side;
 * where both sides changed it differently, the form's value stands and the field's name is
 * reported.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ShortcutFormMerge.h"
#include "ShortcutPrinting.h"

// The rule an open trigger form takes another version of its trigger by:
// the table in ShortcutFormMerge.h, field by field, for every field of the
// record and of each kind's payload.

namespace {

using SD = ShortcutData;
using Change = std::function<void(SD&)>;

// The base every case starts from: a Wi-Fi trigger on the network "Home" with runWhenLocked left
// unset, so that setting it to false on one side counts as a change.
SD hallLights() {
    return SD{.id = "hall",
              .name = "Hall lights",
              .shortcutID = "Lights.sh",
              .lastRun = Date(789000000.0),
              .enabled = true,
              .type = SD::WiFiConnection{.event = SD::WiFiConnection::Event::connected, .ssid = "Home"},
              .runWhenLocked = std::nullopt};
}

// Reference into the Wi-Fi payload; std::get throws std::bad_variant_access if the record's kind
// has been switched, so cases call it only on records still of that kind.
SD::WiFiConnection& network(SD& shortcut) {
    return std::get<SD::WiFiConnection>(shortcut.type.payload());
}

// A copy of the base with the change applied; a null change leaves the base as it is, which is how
// a case says a side was not touched.
SD changed(const Change& change) {
    SD shortcut = hallLights();
    if (change) change(shortcut);
    return shortcut;
}

}  // namespace

TEST(ShortcutFormMergeTest, EachFieldIsTakenFromTheSideThatChangedIt) {
    // One row of the table: theirs is the disk's version, ours the form's, merged the record
    // expected back, and conflicts the field names expected in that order.
    struct Case {
        const char* what;
        // The other version and the user's edit, each from the base.
        Change theirs;
        Change ours;
        Change merged;
        std::vector<std::string> conflicts;
    };
    // Builds a Change that sets the name, so rename("Porch") can stand for either side or for the
    // expected result.
    auto rename = [](const char* name) { return [name](SD& s) { s.name = name; }; };
    // "é" composed and decomposed: one text written two ways.
    const std::string composed = "Caf\xC3\xA9", decomposed = "Cafe\xCC\x81";
    // Conflict names are the record's field names; a payload field carries its kind as a prefix
    // ("wifi.ssid"), and a kind switched on disk against an edited payload is reported as "type".
    const std::vector<Case> cases = {
        {"nothing changed", nullptr, nullptr, nullptr, {}},
        {"renamed on disk only", rename("Porch"), nullptr, rename("Porch"), {}},
        {"renamed in the form only", nullptr, rename("Night"), rename("Night"), {}},
        {"renamed alike on both", rename("Night"), rename("Night"), rename("Night"), {}},
        {"renamed differently on both: the form's stands", rename("Porch"), rename("Night"), rename("Night"), {"name"}},
        {"switched off on disk, renamed in the form",
         [](SD& s) { s.enabled = false; },
         rename("Night"),
         [](SD& s) {
             // Changes to different fields on the two sides combine with no conflict.
             s.enabled = false;
             s.name = "Night";
         },
         {}},
        {"another shortcut on disk, switched off and held while locked in the form",
         [](SD& s) { s.shortcutID = "Fan.sh"; },
         [](SD& s) {
             s.enabled = false;
             // runWhenLocked goes from unset to false, which is a change of its own and not the
             // same as leaving it unset.
             s.runWhenLocked = false;
         },
         [](SD& s) {
             s.shortcutID = "Fan.sh";
             s.enabled = false;
             s.runWhenLocked = false;
         },
         {}},
        {"run while locked set differently on both",
         [](SD& s) { s.runWhenLocked = true; },
         [](SD& s) { s.runWhenLocked = false; },
         [](SD& s) { s.runWhenLocked = false; },
         {"runWhenLocked"}},
        {"the name written in another normal form is no change",
         [&](SD& s) { s.name = decomposed; },
         [&](SD& s) { s.name = composed; },
         [&](SD& s) { s.name = composed; },
         {}},
        {"a run on disk: its time is kept",
         [](SD& s) { s.lastRun = Date(789100000.0); },
         rename("Night"),
         [](SD& s) {
             // The run time recorded on disk is taken although the form renamed the trigger, since
             // the form never touched lastRun.
             s.lastRun = Date(789100000.0);
             s.name = "Night";
         },
         {}},
        {"the network typed in the form, the event changed on disk",
         [](SD& s) { network(s).event = SD::WiFiConnection::Event::disconnected; },
         [](SD& s) { network(s).ssid = "Office"; },
         [](SD& s) {
             // Payload fields merge one by one, so the disk's event and the form's network both
             // survive.
             network(s).event = SD::WiFiConnection::Event::disconnected;
             network(s).ssid = "Office";
         },
         {}},
        {"the network changed differently on both",
         [](SD& s) { network(s).ssid = "Porch"; },
         [](SD& s) { network(s).ssid = "Office"; },
         [](SD& s) { network(s).ssid = "Office"; },
         {"wifi.ssid"}},
        {"another kind on disk, the payload not edited",
         [](SD& s) { s.type = SD::Appearance{.event = SD::Appearance::Event::dark}; },
         nullptr,
         [](SD& s) { s.type = SD::Appearance{.event = SD::Appearance::Event::dark}; },
         {}},
        {"another kind on disk, the payload edited: the form's stands",
         [](SD& s) { s.type = SD::Appearance{.event = SD::Appearance::Event::dark}; },
         [](SD& s) { network(s).ssid = "Office"; },
         [](SD& s) { network(s).ssid = "Office"; },
         {"type"}},
    };
    // Each case merges fresh copies of the base; mergeFormEdits takes the base first, then the
    // form's record, then the disk's.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FormMerge merge = mergeFormEdits(hallLights(), changed(c.ours), changed(c.theirs));
        // Records are compared with ==, so in the normal-form case the expected name must be the
        // form's composed bytes, not the disk's.
        EXPECT_EQ(merge.merged, changed(c.merged));
        EXPECT_EQ(merge.conflicts, c.conflicts);
    }
}

// Every kind's payload, one field edited in the form and another changed on
// disk: both are kept. A kind of one field takes the disk's change.
TEST(ShortcutFormMergeTest, EveryKindsPayloadIsMergedFieldByField) {
    using PayloadChange = std::function<void(ShortcutType&)>;
    // For each kind, ours edits one payload field and theirs another; ours is null for kinds whose
    // payload has a single field, where only the disk's change is made.
    struct Case {
        ShortcutType base;
        PayloadChange ours;
        PayloadChange theirs;
    };
    // The second argument only names the alternative through its type; the lambda returns a
    // reference into the variant held by type, so assignments through it edit the payload in
    // place.
    auto as = [](auto& type, auto payload) -> decltype(payload)& {
        return std::get<decltype(payload)>(type.payload());
    };
    const std::vector<Case> cases = {
        {SD::Timed{
             .fireDate = Date(789296400), .type = SD::Timed::RepeatType::day, .weekdays = std::set<std::int64_t>{2}},
         [&](ShortcutType& t) {
             // Timed: the form adds a weekday while the disk moves the fire date.
             as(t, SD::Timed{}).weekdays = std::set<std::int64_t>{2, 6};
         },
         [&](ShortcutType& t) { as(t, SD::Timed{}).fireDate = Date(789300000); }},
        {SD::App{.event = SD::App::Event::launched, .bundleID = "org.example.Editor", .name = "Editor"},
         [&](ShortcutType& t) { as(t, SD::App{}).event = SD::App::Event::quit; },
         [&](ShortcutType& t) { as(t, SD::App{}).useAppBundleIDAsInput = true; }},
        {SD::Workspace{.event = SD::Workspace::Event::wake}, nullptr,
         [&](ShortcutType& t) { as(t, SD::Workspace{}).event = SD::Workspace::Event::sleep; }},
        {SD::LoginState{.event = SD::LoginState::Event::login}, nullptr,
         [&](ShortcutType& t) { as(t, SD::LoginState{}).event = SD::LoginState::Event::logoff; }},
        {SD::Hotkey{.hotkey = 49, .modifier = 256}, [&](ShortcutType& t) { as(t, SD::Hotkey{}).hotkey = 50; },
         [&](ShortcutType& t) { as(t, SD::Hotkey{}).modifier = 512; }},
        {SD::Appearance{.event = SD::Appearance::Event::light}, nullptr,
         [&](ShortcutType& t) { as(t, SD::Appearance{}).event = SD::Appearance::Event::dark; }},
        {SD::PowerStatus{.event = SD::PowerStatus::Event::batteryBelow, .percentage = 20},
         [&](ShortcutType& t) { as(t, SD::PowerStatus{}).percentage = 30; },
         [&](ShortcutType& t) { as(t, SD::PowerStatus{}).event = SD::PowerStatus::Event::batteryAbove; }},
        {SD::FocusStatus{.isOn = false, .anyFocusChange = false},
         [&](ShortcutType& t) { as(t, SD::FocusStatus{}).isOn = true; },
         [&](ShortcutType& t) { as(t, SD::FocusStatus{}).anyFocusChange = true; }},
        {SD::ScreenLockStatus{.locked = false}, nullptr,
         [&](ShortcutType& t) { as(t, SD::ScreenLockStatus{}).locked = true; }},
        {SD::DeviceConnection{.deviceID = "1234", .deviceName = "Keyboard", .onConnected = false},
         [&](ShortcutType& t) { as(t, SD::DeviceConnection{}).onConnected = true; },
         [&](ShortcutType& t) { as(t, SD::DeviceConnection{}).deviceName = "Keyboard K2"; }},
        {SD::MonitorConnection{.event = SD::MonitorConnection::Event::connected, .monitorDescription = "Desk"},
         [&](ShortcutType& t) { as(t, SD::MonitorConnection{}).event = SD::MonitorConnection::Event::disconnected; },
         [&](ShortcutType& t) { as(t, SD::MonitorConnection{}).monitorDescription = "Hall"; }},
        {SD::WiFiConnection{.event = SD::WiFiConnection::Event::connected, .ssid = "Home"},
         [&](ShortcutType& t) { as(t, SD::WiFiConnection{}).ssid = "Office"; },
         [&](ShortcutType& t) { as(t, SD::WiFiConnection{}).event = SD::WiFiConnection::Event::disconnected; }},
        {SD::SunState{.event = SD::SunState::Event::sunset, .offset = 0.0, .latitude = 52.5, .longitude = 13.4},
         [&](ShortcutType& t) { as(t, SD::SunState{}).offset = -900.0; },
         [&](ShortcutType& t) { as(t, SD::SunState{}).latitude = 48.1; }},
        {SD::Folder{.bookmarkData = Data{1, 2, 3}, .triggerOnSizeChange = false},
         [&](ShortcutType& t) { as(t, SD::Folder{}).triggerOnSizeChange = true; },
         [&](ShortcutType& t) {
             // Folder: the bookmark bytes are replaced on disk while the form flips
             // triggerOnSizeChange.
             as(t, SD::Folder{}).bookmarkData = Data{4, 5};
         }},
        {SD::Calendar{.title = "Stand-up", .calendarID = "CAL-1", .startOffset = -300, .endOffset = 60},
         [&](ShortcutType& t) { as(t, SD::Calendar{}).title = "Retro"; },
         [&](ShortcutType& t) { as(t, SD::Calendar{}).endOffset = 120; }},
        {SD::Camera{.event = SD::Camera::Event::on, .cameraName = "Built-in"},
         [&](ShortcutType& t) { as(t, SD::Camera{}).event = SD::Camera::Event::off; },
         [&](ShortcutType& t) { as(t, SD::Camera{}).cameraName = "USB camera"; }},
    };
    // The table must have as many rows as there are kinds, so a kind added without a row fails
    // here rather than going untested.
    ASSERT_EQ(cases.size(), ShortcutType::kindCount);
    for (const auto& c : cases) {
        SCOPED_TRACE(caseName(c.base.kind()));
        SD base = hallLights();
        base.type = c.base;
        // both receives the edits of both sides and is what the merge must produce.
        SD ours = base, theirs = base, both = base;
        for (SD* side : {&ours, &both})
            if (c.ours) c.ours(side->type);
        // theirs is never null in the table, so it is called without a check.
        for (SD* side : {&theirs, &both}) c.theirs(side->type);
        // No conflicts are expected, since the two sides never touch the same field.
        const FormMerge merge = mergeFormEdits(base, ours, theirs);
        EXPECT_EQ(merge.merged, both);
        EXPECT_EQ(merge.conflicts, std::vector<std::string>{});
    }
}

// The payload a form holds is what it was filled with, but for the fields
// the user changed: a value the form reads otherwise than it was given (a
// time to the minute) is kept as given.
TEST(ShortcutFormMergeTest, AFormHoldsThePayloadItWasGivenButForTheFieldsTheUserChanged) {
    using Timed = SD::Timed;
    // The payload the form was given, whose fire time has a fractional second and is not on a
    // whole minute.
    const Timed shown{
        .fireDate = Date(789296427.5), .type = Timed::RepeatType::day, .weekdays = std::set<std::int64_t>{2}};
    Timed filled = shown;
    // What the form read back right after being filled: the time cut to the whole minute (27.5
    // seconds earlier, 789296400 being a multiple of 60) and a multiplier set to 1.
    filled.fireDate = Date(789296400);
    filled.multiplier = 1;
    // The user's edit on top of the filled form: one more weekday.
    Timed edited = filled;
    edited.weekdays = std::set<std::int64_t>{2, 6};
    // Expected result: the given payload with only the edited field carried over, so the seconds
    // and the given multiplier survive.
    Timed held = shown;
    held.weekdays = edited.weekdays;
    // Unedited, the form holds exactly what it was given, not its rounded reading.
    EXPECT_EQ(heldPayload(shown, filled, filled), ShortcutType(shown));
    EXPECT_EQ(heldPayload(shown, filled, edited), ShortcutType(held));
    const ShortcutType other = SD::Appearance{.event = SD::Appearance::Event::dark};
    EXPECT_EQ(heldPayload(shown, filled, other), other) << "a payload of another kind is the form's";
}
