/*
 * Tests the four event-choice trigger forms (sleep/wake, appearance, screen lock, login/logout) by
 * running each through one table of KindCase rows. Each case's open function goes through openAs,
 * which builds the form from the fixture's openWith, so a test sets or resets openWith before
 * calling it. selection reads the title whose tag matches the element's selected tag. clickChoice
 * clicks the matching toggle and runs pending loop work, so the form has updated before the test
 * reads it back. Separate tests check the login form's closing hint and render a sleep/wake form
 * with real fonts.
 */
#include <functional>

#include "FormButtonSelection.h"
#include "FormsTestSupport.h"
#include "NSButton.h"
#include "ShortcutConfigureEventForms.h"
#include "StringExtensions.h"
#include "TempDir.h"

namespace {

using SD = ShortcutData;

// One event-choice kind: how to make its form, what a new one shows, a
// stored trigger of it, and what each of its two buttons saves.
struct KindCase {
    // Passed to SCOPED_TRACE, so a failure names the kind it happened in.
    const char* name;
    // Built by opener<Kind>; it takes the base FormsTest so the table can hold it as plain data.
    std::function<std::shared_ptr<ShortcutConfigureEventChoiceForm>(FormsTest&)> open;
    // Title expected selected when openWith is empty, that is, for a new trigger.
    std::string newSelection;
    // Type of the stored trigger opened second; storedSelection is the title that trigger must
    // show.
    ShortcutType stored;
    std::string storedSelection;
    // Only the list after the fixed hint prefix, e.g. "sleep, wake".
    std::string inputs;
    // Pairs of a title to click and the exact type Done must then save.
    std::vector<std::pair<std::string, ShortcutType>> saves;
};

class EventChoiceFormTest : public FormsTest {
protected:
    // Stored triggers in the cases name this shortcut, and a save needs a shortcut to point at.
    EventChoiceFormTest() { addShortcut("Home/Backup.sh"); }

    template <class Kind>
    static std::function<std::shared_ptr<ShortcutConfigureEventChoiceForm>(FormsTest&)> opener() {
        // The static_cast is unchecked; it only holds because every caller passes *this from an
        // EventChoiceFormTest.
        return [](FormsTest& test) { return static_cast<EventChoiceFormTest&>(test).openAs<Kind>(); };
    }
    template <class Kind>
    std::shared_ptr<ShortcutConfigureEventChoiceForm> openAs() {
        // openWith is read at each call, so changing it between calls changes what the next form
        // is built from.
        return open<Kind>(openWith);
    }

    // The title of the selected toggle button.
    static std::string selection(ShortcutConfigureEventChoiceForm& form) {
        // Returns the empty string when no button carries the selected tag.
        const auto& element = form.eventElement();
        for (const auto& [tag, title] : element->buttons()) {
            if (tag == element->selectedTag()) return title;
        }
        return "";
    }
    // Clicks the toggle button with that title.
    void clickChoice(ShortcutConfigureEventChoiceForm& form, const std::string& title) {
        // A reference dynamic_cast throws std::bad_cast if the element is not a
        // FormButtonSelection.
        auto& element = dynamic_cast<FormButtonSelection&>(*form.eventElement());
        for (const auto& view : element.stackView()->subviews()) {
            auto button = std::dynamic_pointer_cast<NSButton>(view);
            // Every button with that title is clicked, not only the first; with no match nothing
            // happens and the next selection check fails.
            if (button && button->title() == title) click(window, *button);
        }
        // Lets the click's queued effects run so the selected tag is current when the caller reads
        // it.
        loop_->runPending();
    }

    // Rebuilt on each call, so every test gets its own copies of the opener functions.
    std::vector<KindCase> cases() {
        return {
            {"sleep/wake",
             opener<ShortcutConfigureWorkspaceForm>(),
             "Wakes",
             SD::Workspace{.event = SD::Workspace::Event::sleep},
             "Sleeps",
             "sleep, wake",
             {{"Sleeps", SD::Workspace{.event = SD::Workspace::Event::sleep}},
              {"Wakes", SD::Workspace{.event = SD::Workspace::Event::wake}}}},
            {"appearance",
             opener<ShortcutConfigureAppearanceForm>(),
             "Light",
             SD::Appearance{.event = SD::Appearance::Event::dark},
             "Dark",
             "light, dark",
             {{"Dark", SD::Appearance{.event = SD::Appearance::Event::dark}},
              {"Light", SD::Appearance{.event = SD::Appearance::Event::light}}}},
            {"screen lock",
             opener<ShortcutConfigureScreenLockForm>(),
             "Unlocked",
             SD::ScreenLockStatus{.locked = true},
             "Locked",
             "locked, unlocked",
             {{"Locked", SD::ScreenLockStatus{.locked = true}}, {"Unlocked", SD::ScreenLockStatus{.locked = false}}}},
            {"login/logout",
             opener<ShortcutConfigureLoginForm>(),
             "Log in",
             SD::LoginState{.event = SD::LoginState::Event::logoff},
             "Log out",
             "login, logoff",
             {{"Log out", SD::LoginState{.event = SD::LoginState::Event::logoff}},
              {"Log in", SD::LoginState{.event = SD::LoginState::Event::login}}}},
        };
    }

    // nullopt opens a new trigger; a value opens that stored trigger for editing.
    std::optional<SD> openWith;
};

}  // namespace

TEST_F(EventChoiceFormTest, EachKindShowsItsDefaultOrStoredEventAndSavesTheClickedOne) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // Reset here so the first open of each case is a new trigger even after the previous case
        // left a stored one.
        openWith.reset();
        auto form = c.open(*this);
        EXPECT_EQ(selection(*form), c.newSelection);
        // The kind drop-down's selected value must equal the form's kind enum as a number.
        EXPECT_EQ(form->typeElement()->selectedIntValue(), static_cast<long long>(*form->kind()));
        EXPECT_EQ(form->inputHintElement()->value(), "The shortcut receives one of these texts as input: " + c.inputs);

        // The shortcutID matches the one added in the fixture's constructor; id "t" is checked
        // again after each save.
        openWith = SD{.id = "t", .name = "Stored", .shortcutID = "Home/Backup.sh", .enabled = true, .type = c.stored};
        form = c.open(*this);
        EXPECT_EQ(selection(*form), c.storedSelection);

        for (const auto& [title, type] : c.saves) {
            // Cleared so each save is counted alone; openWith still holds the stored trigger, so
            // every form here edits it.
            model->data.shortcuts.clear();
            form = c.open(*this);
            clickChoice(*form, title);
            EXPECT_EQ(selection(*form), title);
            clickButton(form->doneButton());
            // Exactly one record shows that editing saved under the stored id rather than adding a
            // second trigger.
            ASSERT_EQ(model->data.shortcuts.size(), 1u) << title;
            EXPECT_EQ(model->data.shortcuts[0].type, type) << title;
            EXPECT_EQ(model->data.shortcuts[0].id, "t");
        }
    }
}

TEST_F(EventChoiceFormTest, TheLoginFormExplainsWhenLogoutTriggersRun) {
    auto form = open<ShortcutConfigureLoginForm>();
    // The logout hint must be the form's last element, not just present somewhere.
    ASSERT_EQ(form->elements().back(), std::static_pointer_cast<FormElement>(form->hintElement()));
    EXPECT_EQ(form->hintElement()->value(), localized("ShortcutEventLogoutHint"));
}

// Written to the tests' output folder to be looked at: a sleep/wake form in its host, real fonts.
TEST_F(EventChoiceFormTest, SnapshotWithRealFonts) {
    // Measures text with Pango for the rest of this test instead of the test font metrics.
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    window = makeWindow(560, 620);
    auto form = open<ShortcutConfigureWorkspaceForm>();
    // Filling the shortcut and the name gives the snapshot a complete form.
    chooseShortcut("Backup");
    typeName("Night");
    std::string path = testOutputFolder() + "formbase-sleep-wake.png";
    ASSERT_TRUE(window->renderPNG(path)) << path;
    // false because this window is left in the light appearance.
    expectFormDrawn(path, false);
}
