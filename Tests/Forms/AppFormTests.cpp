/*
 * These tests cover the form that configures a shortcut triggered by another application. A
 * simulated list of running applications replaces the system one. Each test opens the form, reads
 * its application drop-down as rows of name, value and enabled flag, drives the controls and
 * checks what lands in the model's shortcut list. The drop-down is expected to start with a
 * disabled prompt. It then holds, for each activation policy, a separator and a disabled heading
 * followed by that group's applications, and a stored application that no longer runs comes at the
 * end. The fixture first adds one shortcut for the forms to pick.
 */
#include "FormCheckBox.h"
#include "FormsTestSupport.h"
#include "NSRunningApplication.h"
#include "ShortcutConfigureAppForm.h"
#include "StringExtensions.h"
#include "TempDir.h"

namespace {

using SD = ShortcutData;
using App = SD::App;
using Policy = NSApplicationActivationPolicy;

// One drop-down item reduced to what the tests compare: name, value and enabled flag.
struct Row {
    std::string name, value;
    bool enabled;
    bool operator==(const Row&) const = default;
};

// Lets gtest print rows when a list comparison fails.
std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << "{" << row.name << ", " << row.value << ", " << row.enabled << "}";
}

class AppFormTest : public FormsTest {
protected:
    AppFormTest() { addShortcut("Home/Backup.sh"); }

    // Copies each item's name, value and enabled flag, so a separator compares equal to the empty,
    // disabled row used below.
    std::vector<Row> rows(const FormElementDropDown& dropDown) {
        std::vector<Row> out;
        for (const auto& item : dropDown.items()) out.push_back({item.name(), item.value(), item.isEnabled()});
        return out;
    }
    // The stored entry refers to the shortcut the fixture adds, and saving keeps its id.
    static SD stored(App app) {
        return SD{.id = "app-1", .name = "Editor", .shortcutID = "Home/Backup.sh", .enabled = true, .type = app};
    }

    // Declared before the scope, which is built from it, so the simulated applications exist when
    // they are installed.
    std::shared_ptr<SimulatedRunningApplications> applications = std::make_shared<SimulatedRunningApplications>();
    ScopedRunningApplicationsBackend applicationsScope{applications};
};

}  // namespace

TEST_F(AppFormTest, ANewTriggerListsTheRunningApplicationsInGroupsAndStoresTheChosenOne) {
    applications->launch("org.example.apple", "apple");
    applications->launch("org.example.Eclair", "e\xCC\x81" "clair");  // é as e and a combining accent
    applications->launch("org.example.Zed", "Zed");
    applications->launch("org.example.fig", "fig");
    applications->launch("org.example.Tray", "Tray Tool", Policy::accessory);
    applications->launch("org.example.Sync", "Sync Agent", Policy::prohibited);
    // A missing identifier, a missing name and an empty identifier each keep an application out of
    // the list.
    applications->launch(std::nullopt, "No Identifier");
    applications->launch("org.example.Nameless");
    applications->launch("", "Empty Identifier");
    auto form = open<ShortcutConfigureAppForm>();

    // How a separator row reads.
    const Row none{"", "", false};
    EXPECT_EQ(rows(*form->appElement()), (std::vector<Row>{{"Choose an application", "", false},
                                                           none,
                                                           {"Apps", "", false},
                                                           {"Zed", "org.example.Zed", true},
                                                           {"apple", "org.example.apple", true},
                                                           {"fig", "org.example.fig", true},
                                                           {"e\xCC\x81" "clair", "org.example.Eclair", true},
                                                           none,
                                                           {"Accessory", "", false},
                                                           {"Tray Tool", "org.example.Tray", true},
                                                           none,
                                                           {"Background", "", false},
                                                           {"Sync Agent", "org.example.Sync", true}}))
        << "by character after normalization: a capital Z before a small a, é after f; no stored entry for a "
           "new trigger";
    // A new trigger opens on the prompt, with the focus event chosen and the bundle-ID option off.
    EXPECT_EQ(form->appElement()->selectedIndex(), 0);
    EXPECT_EQ(selectedChoice(*form->appEventElement()), "Gets focus");
    EXPECT_FALSE(form->useBundleIDElement()->value());
    EXPECT_EQ(form->typeElement()->selectedName(), "Application");
    EXPECT_EQ(form->inputHintElement()->value(),
              "The shortcut receives one of these texts as input: launched, quit, activated, deactivated");

    chooseShortcut("Backup");
    typeName("Tray quits");
    ASSERT_TRUE(choose(*form->appElement(), "Tray Tool"));
    ASSERT_TRUE(clickChoice(*form->appEventElement(), "Quits"));
    // The option is toggled by clicking its check box view in the window.
    click(window, *dynamic_cast<FormCheckBox&>(*form->useBundleIDElement()).checkBox());
    clickButton(form->doneButton());
    ASSERT_EQ(model->data.shortcuts.size(), 1u);
    EXPECT_EQ(model->data.shortcuts[0].name, "Tray quits");
    // The saved name is the one shown in the list, and the option is stored as ticked.
    EXPECT_EQ(model->data.shortcuts[0].type, ShortcutType(App{.event = App::Event::quit,
                                                             .bundleID = "org.example.Tray",
                                                             .name = "Tray Tool",
                                                             .useAppBundleIDAsInput = true}));
}

TEST_F(AppFormTest, EditingSelectsTheStoredApplicationAndKeepsOneThatNoLongerRuns) {
    applications->launch("org.example.Editor", "Editor");
    // The same identifier running twice gives two rows, at indexes 3 and 4. That is why the
    // background row Agent sits at 9 in a list of 10.
    applications->launch("org.example.Editor", "Editor");
    applications->launch("org.example.Agent", "Agent", Policy::prohibited);
    struct Case {
        const char* what;
        App app;
        long selectedIndex;
        std::size_t items;
        std::string event;
        bool option;
    } cases[] = {
        {"running: the first of its two instances",
         {.event = App::Event::launched, .bundleID = "org.example.Editor", .name = "Old name"}, 3, 10, "Launches",
         false},
        {"running in the background group",
         {.event = App::Event::deactivated, .bundleID = "org.example.Agent", .name = "Agent",
          .useAppBundleIDAsInput = true},
         9, 10, "Loses focus", true},
        {"not running: appended after the background group",
         {.event = App::Event::quit, .bundleID = "org.example.Gone", .name = "Gone App",
          .useAppBundleIDAsInput = false},
         10, 11, "Quits", false},
    };
    // Each case starts from an empty shortcut list, so the saved entry is always at index 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model->data.shortcuts.clear();
        auto form = open<ShortcutConfigureAppForm>(stored(c.app));
        // When editing, the trigger type is shown but cannot be changed.
        EXPECT_FALSE(form->typeElement()->enabled());
        EXPECT_EQ(form->typeElement()->selectedName(), "Application");
        EXPECT_EQ(form->appElement()->selectedIndex(), c.selectedIndex);
        EXPECT_EQ(form->appElement()->itemCount(), long(c.items));
        EXPECT_EQ(selectedChoice(*form->appEventElement()), c.event);
        EXPECT_EQ(form->useBundleIDElement()->value(), c.option);

        clickButton(form->doneButton());
        ASSERT_EQ(model->data.shortcuts.size(), 1u);
        const App* saved = model->data.shortcuts[0].type.as<App>();
        ASSERT_TRUE(saved);
        EXPECT_EQ(model->data.shortcuts[0].id, "app-1");
        EXPECT_EQ(saved->bundleID, c.app.bundleID);
        EXPECT_EQ(saved->event, c.app.event);
        // The name as the list shows it; the option always stored.
        EXPECT_EQ(saved->name, *form->appElement()->selectedName());
        EXPECT_EQ(saved->useAppBundleIDAsInput, c.option);
    }
    // The loop's last case saved the stored name of an application that is no longer running.
    EXPECT_EQ(model->data.shortcuts[0].type.as<App>()->name, "Gone App");
}

TEST_F(AppFormTest, ThePromptIsNeverSavedAndATriggerWithoutApplicationAddsNoEntry) {
    applications->launch("org.example.Zed", "Zed");
    auto form = open<ShortcutConfigureAppForm>();
    int closes = 0;
    // The counter only serves as the target's owner; the callback counts close events.
    auto counter = std::make_shared<int>(0);
    host->insertTarget(
        counter, [&](int&, FormViewController&, const std::any&) { ++closes; }, FormViewController::Event::close);
    chooseShortcut("Backup");
    typeName("Any app");
    ASSERT_TRUE(form->doneButton()->enabled());
    // With only the prompt chosen, Done saves nothing and does not close the form, even though the
    // button is enabled.
    clickButton(form->doneButton());
    EXPECT_TRUE(model->data.shortcuts.empty()) << "saved with the prompt as application";
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(current(), form) << "the form stays open";

    ASSERT_TRUE(choose(*form->appElement(), "Zed"));
    clickButton(form->doneButton());
    ASSERT_EQ(model->data.shortcuts.size(), 1u);
    EXPECT_EQ(closes, 1);

    // A stored trigger without application (as an older save may hold)
    // opens on the prompt, with nothing enabled after the last group.
    auto old = open<ShortcutConfigureAppForm>(stored({.event = App::Event::launched, .bundleID = "", .name = ""}));
    EXPECT_EQ(old->appElement()->selectedIndex(), 0);
    EXPECT_EQ(rows(*old->appElement()).back(), (Row{"Background", "", false}));
    EXPECT_EQ(old->appElement()->itemCount(), 8) << "prompt, Zed, three groups of separator and heading";
    // Saving with only the prompt chosen adds nothing, so the count stays at the one entry saved
    // above.
    old->save();
    EXPECT_EQ(model->data.shortcuts.size(), 1u);
}

TEST_F(AppFormTest, NamesOfOtherProgramsAreMadeValidAndBoundedBeforeTheyAreShown) {
    // Three hundred characters, expected to be cut to 120 followed by an ellipsis.
    const std::string longName(300, 'N');
    applications->launch("org.example.Long", longName);
    // Both trailing bytes are invalid text, and the expected name gives each its own replacement
    // sequence.
    applications->launch("org.example.Bad", "Bad\xff\xfe");
    auto form = open<ShortcutConfigureAppForm>(
        stored({.event = App::Event::quit, .bundleID = "org.example.Gone", .name = "Gone\xc3"}));
    const auto& items = form->appElement()->items();
    // prompt, separator, Apps, Bad, the long name, then two separators with the Accessory and
    // Background headings, then the stored Gone entry, for 10 rows.
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(items[3].name(), "Bad\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(items[4].name(), std::string(120, 'N') + "…");
    // The stored name ends in an incomplete sequence and is repaired the same way, while its
    // identifier is kept.
    EXPECT_EQ(items[9].name(), "Gone\xEF\xBF\xBD") << "the stored name too";
    EXPECT_EQ(items[9].value(), "org.example.Gone");

    // The entry is chosen by its shortened name. The identifier saved is still the full one, and
    // the name is saved shortened.
    ASSERT_TRUE(choose(*form->appElement(), std::string(120, 'N') + "…"));
    clickButton(form->doneButton());
    ASSERT_EQ(model->data.shortcuts.size(), 1u);
    EXPECT_EQ(model->data.shortcuts[0].type.as<App>()->bundleID, "org.example.Long");
    EXPECT_EQ(model->data.shortcuts[0].type.as<App>()->name, std::string(120, 'N') + "…");
}

// Written to the tests' output folder to be looked at: new and editing, light and dark, real fonts.
TEST_F(AppFormTest, Snapshots) {
    applications->launch("org.example.Editor", "Text Editor");
    applications->launch("org.example.Tray", "Clipboard Tray", Policy::accessory);
    // The closure prepares a new trigger with a running application, while the stored entry names
    // an application that is not running.
    writeSnapshots<ShortcutConfigureAppForm>(
        testOutputFolder() + "wip-fapp-app",
        [&](ShortcutConfigureAppForm& form) {
            chooseShortcut("Backup");
            typeName("Editor opens");
            EXPECT_TRUE(choose(*form.appElement(), "Text Editor"));
        },
        stored({.event = App::Event::launched, .bundleID = "org.example.Gone", .name = "Photo Viewer"}));
}
