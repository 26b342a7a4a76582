/*
 * Tests the display-trigger form through the shared FormsTest fixture. Each test opens the form,
 * either for a new trigger or for a stored one, and checks its drop-downs and hints. It then
 * drives them as a user would and checks what Done writes into the model. The fixture registers
 * one shortcut and a fake screen list in which two displays share a name, so duplicates and
 * displays that are not connected can both be checked. A close handler counts how often a save
 * closes the form.
 */
#include "FormsTestSupport.h"
#include "ShortcutConfigureMonitorForm.h"
#include "StringExtensions.h"
#include "TempDir.h"

namespace {

using SD = ShortcutData;
using Monitor = SD::MonitorConnection;

class MonitorFormTest : public FormsTest {
protected:
    MonitorFormTest() {
        addShortcut("Home/Lamp.sh");
        // Two screens share a name. Both are listed after the prompt, so a new form shows four
        // items.
        screens->setScreens({"Built-in Display", "Studio 27", "Studio 27"});
    }

    // Shown names of every item, prompt included and in list order, so a whole list can be
    // compared at once.
    static std::vector<std::string> names(const FormElementDropDown& dropDown) {
        std::vector<std::string> out;
        for (const auto& item : dropDown.items()) out.push_back(item.name());
        return out;
    }
    // The id and name are fixed and only the monitor payload varies. A saved id of display-1
    // therefore shows that the edit replaced this trigger and did not add a new one.
    static SD stored(Monitor monitor) {
        return SD{.id = "display-1", .name = "Desk", .shortcutID = "Home/Lamp.sh", .enabled = true, .type = monitor};
    }
    // Shared with the host's close target, so the count can be read after the form is gone.
    std::shared_ptr<int> closeCounter = std::make_shared<int>(0);
    // Registers a handler for the host's close event that increments closeCounter, so a test can
    // tell whether Done closed the form.
    void countCloses() {
        host->insertTarget(
            closeCounter, [](int& count, FormViewController&, const std::any&) { ++count; },
            FormViewController::Event::close);
    }
};

}  // namespace

TEST_F(MonitorFormTest, ANewTriggerListsTheConnectedDisplaysAndStoresTheChosenOne) {
    auto form = open<ShortcutConfigureMonitorForm>();
    // The prompt comes first, disabled and selected, then each screen in the order setScreens
    // gave.
    EXPECT_EQ(names(*form->monitorListElement()),
              (std::vector<std::string>{"Choose a display", "Built-in Display", "Studio 27", "Studio 27"}));
    EXPECT_FALSE(form->monitorListElement()->item(0)->isEnabled());
    EXPECT_EQ(form->monitorListElement()->selectedIndex(), 0);
    EXPECT_EQ(selectedChoice(*form->monitorEventElement()), "Connected");
    EXPECT_EQ(form->typeElement()->selectedName(), "Display");
    EXPECT_EQ(form->inputHintElement()->value(),
              "The shortcut receives one of these texts as input: connected, disconnected");

    // Read once: a display connected now is not listed.
    screens->setScreens({"Projector"});
    settle();
    // Still the four items read at opening; Projector is not added.
    EXPECT_EQ(form->monitorListElement()->itemCount(), 4);

    chooseShortcut("Lamp");
    typeName("Desk lamp off");
    ASSERT_TRUE(choose(*form->monitorListElement(), "Built-in Display"));
    ASSERT_TRUE(clickChoice(*form->monitorEventElement(), "Disconnected"));
    clickButton(form->doneButton());
    ASSERT_EQ(model->data.shortcuts.size(), 1u);
    EXPECT_EQ(model->data.shortcuts[0].name, "Desk lamp off");
    // The stored description is the shown display name, together with the event clicked.
    EXPECT_EQ(model->data.shortcuts[0].type,
              ShortcutType(Monitor{.event = Monitor::Event::disconnected, .monitorDescription = "Built-in Display"}));
}

// The first Studio 27 sits at index 2 (the prompt is 0, Built-in Display is 1), so a stored Studio
// 27 selects index 2. Projector is not connected, so it is appended at index 4, making five items.
TEST_F(MonitorFormTest, EditingSelectsTheStoredDisplayAndKeepsOneThatIsNotConnected) {
    struct Case {
        const char* what;
        Monitor monitor;
        long selectedIndex;
        long items;
        std::string event;
    } cases[] = {
        {"connected twice: the first", {.event = Monitor::Event::connected, .monitorDescription = "Studio 27"}, 2, 4,
         "Connected"},
        {"not connected: appended", {.event = Monitor::Event::disconnected, .monitorDescription = "Projector"}, 4, 5,
         "Disconnected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model->data.shortcuts.clear();
        auto form = open<ShortcutConfigureMonitorForm>(stored(c.monitor));
        EXPECT_FALSE(form->typeElement()->enabled());
        EXPECT_EQ(form->monitorListElement()->selectedIndex(), c.selectedIndex);
        EXPECT_EQ(form->monitorListElement()->itemCount(), c.items);
        EXPECT_EQ(form->monitorListElement()->selectedName(), c.monitor.monitorDescription);
        EXPECT_EQ(selectedChoice(*form->monitorEventElement()), c.event);

        // Done without changes must save the stored payload unchanged under the same id.
        clickButton(form->doneButton());
        ASSERT_EQ(model->data.shortcuts.size(), 1u);
        EXPECT_EQ(model->data.shortcuts[0].id, "display-1");
        EXPECT_EQ(model->data.shortcuts[0].type, ShortcutType(c.monitor));
    }
}

TEST_F(MonitorFormTest, ThePromptIsNeverSaved) {
    auto form = open<ShortcutConfigureMonitorForm>();
    countCloses();
    chooseShortcut("Lamp");
    typeName("Any display");
    // Done looks usable with the prompt selected, but the click stores nothing and does not close.
    ASSERT_TRUE(form->doneButton()->enabled());
    clickButton(form->doneButton());
    EXPECT_TRUE(model->data.shortcuts.empty()) << "saved with the prompt as display";
    EXPECT_EQ(*closeCounter, 0);

    // A stored trigger without a display opens on the prompt and is not
    // saved before one is chosen.
    auto old =
        open<ShortcutConfigureMonitorForm>(stored({.event = Monitor::Event::connected, .monitorDescription = ""}));
    // The second form adds its own close handler to the same counter, so the final count of 1
    // comes only from its successful save.
    countCloses();
    EXPECT_EQ(old->monitorListElement()->selectedIndex(), 0);
    // An empty stored description is not appended: four items, with the prompt selected.
    EXPECT_EQ(old->monitorListElement()->itemCount(), 4);
    clickButton(old->doneButton());
    EXPECT_TRUE(model->data.shortcuts.empty());
    ASSERT_TRUE(choose(*old->monitorListElement(), "Built-in Display"));
    clickButton(old->doneButton());
    ASSERT_EQ(model->data.shortcuts.size(), 1u);
    EXPECT_EQ(*closeCounter, 1);
}

TEST_F(MonitorFormTest, DisplayNamesAreMadeValidAndBoundedBeforeTheyAreShown) {
    const std::string longName(300, 'D');
    screens->setScreens({longName, "", "Bad\xff"});  // a nameless one is no choice
    auto form = open<ShortcutConfigureMonitorForm>(
        stored({.event = Monitor::Event::connected, .monitorDescription = "Gone\xc3"}));
    const auto& items = form->monitorListElement()->items();
    // The prompt, the long name and Bad, plus the stored Gone appended because it is not
    // connected. The screen with an empty name gives no item.
    ASSERT_EQ(items.size(), 4u);
    // 300 D's are shown as the first 120 followed by an ellipsis.
    EXPECT_EQ(items[1].name(), std::string(120, 'D') + "…");
    EXPECT_EQ(items[1].value(), longName) << "the engine compares the whole name";
    // The trailing invalid byte is replaced by a valid three-byte sequence in the shown name.
    EXPECT_EQ(items[2].name(), "Bad\xEF\xBF\xBD");
    EXPECT_EQ(items[3].name(), "Gone\xEF\xBF\xBD") << "the stored name too";
    // The value keeps the stored bytes, so saving the untouched display stores the same
    // description.
    EXPECT_EQ(items[3].value(), "Gone\xc3");

    // Chosen by its shortened shown name, yet the saved description below is the full
    // 300-character value.
    ASSERT_TRUE(choose(*form->monitorListElement(), std::string(120, 'D') + "…"));
    clickButton(form->doneButton());
    ASSERT_EQ(model->data.shortcuts.size(), 1u);
    EXPECT_EQ(model->data.shortcuts[0].type.as<Monitor>()->monitorDescription, longName);
}

// Written to the tests' output folder to be looked at: new and editing, light and dark, real fonts.
TEST_F(MonitorFormTest, Snapshots) {
    // The callback fills in a new trigger as a user would. The stored Projector trigger, which is
    // not connected, is the one shown for editing.
    writeSnapshots<ShortcutConfigureMonitorForm>(
        testOutputFolder() + "wip-fapp-display",
        [&](ShortcutConfigureMonitorForm& form) {
            chooseShortcut("Lamp");
            typeName("Studio on");
            EXPECT_TRUE(choose(*form.monitorListElement(), "Built-in Display"));
        },
        stored({.event = Monitor::Event::disconnected, .monitorDescription = "Projector"}));
}
