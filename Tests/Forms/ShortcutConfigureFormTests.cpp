/*
 * Tests the common part of the trigger-configuration forms, using the workspace form as the
 * concrete kind. It covers defaults for a new trigger, filling the form from a stored one, the
 * folder-grouped shortcut list and its reload, and the order of checks in save. It also covers
 * what Done does when the model has taken another version of the trigger it is editing.
 * CheckedForm lets a test make the kind check fail and counts calls to it. NoInputForm reports no
 * input texts. The fixture registers one top-level shortcut and two in a Home folder, plus a close
 * handler that checks the trigger is already in the model when the form closes.
 */
#include <algorithm>
#include <filesystem>
#include <functional>

#include "FormCheckBox.h"
#include "FormHintText.h"
#include "FormsTestSupport.h"
#include "JSON.h"
#include "ShortcutConfigureEventForms.h"
#include "ShortcutPrinting.h"
#include "StringExtensions.h"

namespace fs = std::filesystem;

namespace {

using SD = ShortcutData;

// A form of its own kind whose kind check the test decides, and that
// counts how often the check was asked.
class CheckedForm : public ShortcutConfigureWorkspaceForm {
public:
    using ShortcutConfigureWorkspaceForm::ShortcutConfigureWorkspaceForm;
    // When true, readType returns nullopt, so the save has no type and must stop.
    bool kindChoiceMissing = false;
    // Counts readType calls, so a test sees whether save got as far as the kind check.
    int kindChecks = 0;

protected:
    std::optional<ShortcutType> readType() override {
        ++kindChecks;
        if (kindChoiceMissing) return std::nullopt;
        return ShortcutConfigureWorkspaceForm::readType();
    }
};

// A kind whose triggers hand their shortcut no input, as hot keys do.
class NoInputForm : public ShortcutConfigureWorkspaceForm {
public:
    using ShortcutConfigureWorkspaceForm::ShortcutConfigureWorkspaceForm;
    // No input texts, so the form must hide its input hint row.
    std::vector<std::string> inputValues() const override { return {}; }
};

class ShortcutConfigureFormTest : public FormsTest {
protected:
    // Plain.sh at the top level and two files under Home give one ungrouped entry and one folder
    // heading in the list.
    ShortcutConfigureFormTest() {
        addShortcut("Plain.sh");
        addShortcut("Home/Backup.sh");
        addShortcut("Home/Clean.sh");
    }
    std::shared_ptr<int> closeCounter = std::make_shared<int>(0);
    void countCloses() {
        host->insertTarget(
            closeCounter,
            [model = model](int& count, FormViewController&, const std::any&) {
                ++count;
                // The check runs inside the handler, so it fails if close fires before the trigger
                // reaches the model.
                EXPECT_FALSE(model->data.shortcuts.empty()) << "close comes after the model has the trigger";
            },
            FormViewController::Event::close);
    }
    std::vector<std::string> names(const FormElementDropDown& dropDown) {
        std::vector<std::string> out;
        for (const auto& item : dropDown.items()) out.push_back(item.name());
        return out;
    }
};

// enabled is false and runWhenLocked is absent, so tests can see the form keep the first and show
// the second as on. lastRun is set so a save can be seen to keep it.
SD storedSleepTrigger() {
    return SD{.id = "stored-1",
              .name = "Night",
              .shortcutID = "Home/Backup.sh",
              .lastRun = Date(789000000.0),
              .enabled = false,
              .type = SD::Workspace{.event = SD::Workspace::Event::sleep},
              .runWhenLocked = std::nullopt};
}

}  // namespace

TEST_F(ShortcutConfigureFormTest, ANewTriggerFilledInAsAUserWouldIsStoredAndClosed) {
    auto form = open<ShortcutConfigureWorkspaceForm>();
    countCloses();
    EXPECT_TRUE(form->typeElement()->enabled());
    EXPECT_EQ(form->typeElement()->selectedName(), "Sleep / Wake");
    EXPECT_EQ(form->nameElement()->value(), "");
    EXPECT_TRUE(form->enabledElement()->value());
    EXPECT_TRUE(form->runLockedElement()->value());
    EXPECT_FALSE(form->doneButton()->enabled());

    chooseShortcut("Backup");
    EXPECT_EQ(form->shortcutElement()->selectedValue(), "Home/Backup.sh");
    EXPECT_FALSE(form->doneButton()->enabled()) << "no name yet";
    // Blanks alone count as a name for enabling Done.
    typeName("  ");
    EXPECT_TRUE(form->doneButton()->enabled()) << "blanks are a name";
    // typeName adds to the field's text, so the saved name below is the two blanks followed by
    // Night.
    typeName("Night");
    ASSERT_TRUE(form->doneButton()->enabled());
    // Run-when-locked starts on; this click turns it off, so it is saved as false.
    click(window, *dynamic_cast<FormCheckBox&>(*form->runLockedElement()).checkBox());

    int notified = 0;
    auto token = model->addListener([&] { ++notified; });
    clickButton(form->doneButton());
    ASSERT_EQ(model->data.shortcuts.size(), 1u);
    const SD& saved = model->data.shortcuts[0];
    EXPECT_FALSE(saved.id.empty());
    EXPECT_EQ(saved.name, "  Night");
    EXPECT_EQ(saved.shortcutID, "Home/Backup.sh");
    EXPECT_EQ(saved.lastRun, std::nullopt);
    EXPECT_TRUE(saved.enabled);
    EXPECT_EQ(saved.runWhenLocked, false);
    // No event was picked, and the new trigger is saved with wake.
    EXPECT_EQ(saved.type, ShortcutType(SD::Workspace{.event = SD::Workspace::Event::wake}));
    EXPECT_EQ(*closeCounter, 1);
    // Listeners are told only once ShortcutModel::notificationDelay has passed: 0.01 short of it
    // nothing happens, and the last 0.01 brings exactly one call.
    loop_->advance(ShortcutModel::notificationDelay - 0.01);
    EXPECT_EQ(notified, 0);
    loop_->advance(0.01);
    EXPECT_EQ(notified, 1);
}

// Return or a click on Done at once after the last key, before the name
// field has reported the change (the loop's clock stands still): the press
// takes the name as typed. A name typed into a new trigger's empty field
// is stored; a stored trigger's name cleared stores nothing, and Done
// shows off with its note.
TEST_F(ShortcutConfigureFormTest, APressAtOnceAfterTypingTakesTheNameAsTyped) {
    enum class Press { returnKey, doneClick };
    struct Case {
        const char* what;
        // The stored trigger with its name cleared; else a new one named.
        bool clearStored;
        Press press;
    };
    const Case cases[] = {
        {"a new trigger named, then Return", false, Press::returnKey},
        {"a new trigger named, then a click on Done", false, Press::doneClick},
        {"a stored name cleared, then Return", true, Press::returnKey},
        {"a stored name cleared, then a click on Done", true, Press::doneClick},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model->data.shortcuts.clear();
        *closeCounter = 0;
        auto form = c.clearStored ? open<ShortcutConfigureWorkspaceForm>(storedSleepTrigger())
                                  : open<ShortcutConfigureWorkspaceForm>();
        countCloses();
        if (!c.clearStored) chooseShortcut("Backup");
        auto& input = dynamic_cast<FormTextInput&>(*form->nameElement());
        click(window, *input.textInput());
        if (c.clearStored) {
            press(window, "a", NSEvent::ModifierFlags::command);
            press(window, NSEventKey::deleteBackward);
        } else {
            type(window, "Day");
        }
        ASSERT_EQ(input.value(), c.clearStored ? "" : "Day");
        // Done still reflects the field as it was before typing: on for the stored name, off for
        // the new empty field.
        ASSERT_EQ(doneEnabled(), c.clearStored) << "Done shows the name before the typing";

        if (c.press == Press::returnKey) {
            press(window, NSEventKey::carriageReturn);
        } else {
            clickButton(form->doneButton());
        }
        // Runs the queued work without moving the clock, so the name field's own change report has
        // still not come.
        loop_->runPending();
        if (c.clearStored) {
            EXPECT_TRUE(model->data.shortcuts.empty()) << "stored, named \"" << model->data.shortcuts[0].name << "\"";
            EXPECT_EQ(*closeCounter, 0);
            EXPECT_EQ(host->form(), form) << "the form stays open";
            EXPECT_FALSE(doneEnabled());
            // The only text beside Done is the note that a name is needed.
            EXPECT_EQ(textsBesideDone(), std::vector<std::string>{localized("ShortcutDoneNeedsName")});
        } else {
            EXPECT_EQ(model->data.shortcuts.size(), 1u) << "not stored";
            // Skips the checks that would index an empty list.
            if (model->data.shortcuts.size() != 1) continue;
            EXPECT_EQ(model->data.shortcuts[0].name, "Day");
            EXPECT_EQ(model->data.shortcuts[0].shortcutID, "Home/Backup.sh");
            EXPECT_EQ(*closeCounter, 1);
        }
    }
}

TEST_F(ShortcutConfigureFormTest, EditingATriggerFillsTheFormAndKeepsItsIdAndLastRun) {
    SD stored = storedSleepTrigger();
    // A second trigger stored alongside, so the save must pick the edited one by id.
    model->data.shortcuts = {stored, SD{.id = "other",
                                        .name = "x",
                                        .shortcutID = "Plain.sh",
                                        .enabled = true,
                                        .type = SD::Appearance{.event = SD::Appearance::Event::dark}}};
    auto form = open<ShortcutConfigureWorkspaceForm>(stored);
    countCloses();
    EXPECT_FALSE(form->typeElement()->enabled());
    EXPECT_EQ(form->typeElement()->selectedName(), "Sleep / Wake");
    EXPECT_EQ(form->nameElement()->value(), "Night");
    EXPECT_FALSE(form->enabledElement()->value());
    EXPECT_TRUE(form->runLockedElement()->value()) << "an absent stored value shows on";
    EXPECT_EQ(form->shortcutElement()->selectedName(), "Backup");
    EXPECT_TRUE(form->doneButton()->enabled());

    chooseShortcut("Clean");
    clickButton(form->doneButton());
    ASSERT_EQ(model->data.shortcuts.size(), 2u);
    // The edited trigger ends up last, and the other stays in front.
    const SD& saved = model->data.shortcuts.back();
    EXPECT_EQ(saved.id, "stored-1");
    EXPECT_EQ(saved.lastRun, stored.lastRun);
    EXPECT_EQ(saved.shortcutID, "Home/Clean.sh");
    // The absent stored value is saved as true, the state the form showed.
    EXPECT_EQ(saved.runWhenLocked, true);
    EXPECT_EQ(saved.type, stored.type);
    EXPECT_EQ(model->data.shortcuts.front().id, "other");
    EXPECT_EQ(*closeCounter, 1);
}

TEST_F(ShortcutConfigureFormTest, ShortcutsAreListedUnderTheirFolders) {
    auto form = open<ShortcutConfigureWorkspaceForm>();
    const auto& items = form->shortcutElement()->items();
    struct Row {
        std::string name, value;
        bool enabled;
        long indentation;
    };
    // A prompt, then an empty disabled row before each group. The Home heading is disabled with
    // its value set to the folder, and its shortcuts are indented one level.
    std::vector<Row> expected{{"Choose a shortcut", "", false, 0}, {"", "", false, 0},
                              {"Plain", "Plain.sh", true, 0},      {"", "", false, 0},
                              {"Home", "Home", false, 0},          {"Backup", "Home/Backup.sh", true, 1},
                              {"Clean", "Home/Clean.sh", true, 1}};
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].name(), expected[i].name) << i;
        EXPECT_EQ(items[i].value(), expected[i].value) << i;
        EXPECT_EQ(items[i].isEnabled(), expected[i].enabled) << i;
        EXPECT_EQ(items[i].indentationLevel(), expected[i].indentation) << i;
    }
    EXPECT_EQ(form->shortcutElement()->selectedIndex(), 0);
    // A hint is shown under the list even when shortcuts were found.
    EXPECT_EQ(form->shortcutHintElement()->value(), localized("ShortcutsFolderBug"));

    // Only shortcuts in folders: the first heading has its separator too.
    form->shortcutListLoaded({Shortcut{.id = "F/a", .name = "a", .subtitle = "", .folder = "F"}});
    EXPECT_EQ(names(*form->shortcutElement()), (std::vector<std::string>{"Choose a shortcut", "", "", "F", "a"}));
}

TEST_F(ShortcutConfigureFormTest, AnEmptyLibraryLeavesOnlyThePlaceholderAndTheDoneButtonOff) {
    // With the Shortcuts folder gone, the stored trigger's Backup cannot be selected.
    fs::remove_all(dir.file("Shortcuts"));
    auto form = open<ShortcutConfigureWorkspaceForm>(storedSleepTrigger());
    EXPECT_EQ(names(*form->shortcutElement()), (std::vector<std::string>{"Choose a shortcut", ""}));
    EXPECT_EQ(form->shortcutHintElement()->value(), localized("NoShortcutsFound"));
    EXPECT_FALSE(form->doneButton()->enabled()) << "the stored shortcut is gone";
    // Called directly, since the Done button is off; it must still refuse to store.
    form->save();
    EXPECT_TRUE(model->data.shortcuts.empty());
}

TEST_F(ShortcutConfigureFormTest, NamesFromOutsideAreMadeValidAndBoundedForTheList) {
    addShortcut(std::string(200, 'L') + ".sh");
    auto form = open<ShortcutConfigureWorkspaceForm>();
    // The value is the full file name; only the shown name is cut to 120 characters plus an
    // ellipsis.
    form->shortcutElement()->setSelectedValue(std::string(200, 'L') + ".sh");
    EXPECT_EQ(form->shortcutElement()->selectedName(), std::string(120, 'L') + "…");

    // Texts another listing could give: the identifiers stay as they are,
    // only what is shown is cleaned.
    const std::string odd = "Odd\xff\xfe name";
    form->shortcutListLoaded({Shortcut{.id = "odd-id\xff", .name = odd, .subtitle = "", .folder = "F\xc3"}});
    // Each invalid byte is replaced on its own, so the two bad bytes in the name give two
    // replacement sequences.
    EXPECT_EQ(names(*form->shortcutElement()), (std::vector<std::string>{"Choose a shortcut", "", "", "F\xEF\xBF\xBD",
                                                                         "Odd\xEF\xBF\xBD\xEF\xBF\xBD name"}));
    // The identifier and the folder heading's value keep their raw bytes.
    EXPECT_EQ(form->shortcutElement()->item(4)->value(), "odd-id\xff");
    EXPECT_EQ(form->shortcutElement()->item(3)->value(), "F\xc3");
}

TEST_F(ShortcutConfigureFormTest, LabelTextIsValidUTF8AndBounded) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {"Backup", 120, "Backup"},
        {"abc\xc3", 120, "abc\xEF\xBF\xBD"},
        {"abcdef", 3, "abc…"},
        {"e\xCC\x81xyz", 1, "e\xCC\x81…"},  // a character, not a code point
        {std::string(1 << 20, 'x'), 4, "xxxx…"},
        {"", 5, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(labelText(c.text, c.limit), c.expected) << c.text.substr(0, 20);
}

TEST_F(ShortcutConfigureFormTest, AfterAReloadDoneWaitsForAShortcutChosenAgain) {
    auto form = open<ShortcutConfigureWorkspaceForm>();
    chooseShortcut("Backup");
    typeName("Night");
    ASSERT_TRUE(form->doneButton()->enabled());

    // Called, not clicked: a click runs the loop, which may already bring
    // the new list back from the worker.
    form->reloadShortcutList();
    // While loading, the list shows a loading entry in place of the chosen shortcut.
    EXPECT_EQ(form->shortcutElement()->selectedName(), "Loading shortcuts…");
    EXPECT_FALSE(form->doneButton()->enabled()) << "nothing is chosen while the list loads";
    // Return pressed before the list is back: nothing is stored.
    form->save();
    EXPECT_TRUE(model->data.shortcuts.empty());

    waitForList(*form);
    // The earlier choice is not restored after the reload: the prompt is selected and Done stays
    // off until a shortcut is chosen again.
    EXPECT_EQ(form->shortcutElement()->selectedIndex(), 0);
    EXPECT_FALSE(form->doneButton()->enabled());
    form->save();
    EXPECT_TRUE(model->data.shortcuts.empty());
    chooseShortcut("Plain");
    EXPECT_TRUE(form->doneButton()->enabled());
    clickButton(form->doneButton());
    ASSERT_EQ(model->data.shortcuts.size(), 1u);
    EXPECT_EQ(model->data.shortcuts[0].shortcutID, "Plain.sh");
}

TEST_F(ShortcutConfigureFormTest, AReloadWhileEditingKeepsTheStoredShortcutWhenStillListed) {
    auto form = open<ShortcutConfigureWorkspaceForm>(storedSleepTrigger());
    addShortcut("Another.sh");
    clickButton(form->shortcutReloadElement());
    waitForList(*form);
    // When editing, the stored shortcut is selected again if the reloaded list still has it.
    EXPECT_EQ(form->shortcutElement()->selectedValue(), "Home/Backup.sh");
    EXPECT_TRUE(form->doneButton()->enabled());
    // index returns an optional; value_or(-1) makes a missing entry fail the comparison.
    EXPECT_GE(form->shortcutElement()->index(FormItem("Another", "Another.sh")).value_or(-1), 0);
}

TEST_F(ShortcutConfigureFormTest, SaveChecksTheShortcutFirstAndStopsSilentlyAtTheFirstFailure) {
    auto form = open<CheckedForm>();
    countCloses();
    typeName("Night");
    form->save();
    // No shortcut is chosen yet, so save stops before readType is ever called.
    EXPECT_EQ(form->kindChecks, 0) << "the shortcut is checked first";

    chooseShortcut("Backup");
    form->kindChoiceMissing = true;
    clickButton(form->doneButton());
    EXPECT_EQ(form->kindChecks, 1);
    EXPECT_TRUE(model->data.shortcuts.empty());
    EXPECT_EQ(*closeCounter, 0);
    // The failed kind check shows nothing and leaves the form in place for the user.
    EXPECT_EQ(host->form(), form) << "the form stays open";

    form->kindChoiceMissing = false;
    clickButton(form->doneButton());
    EXPECT_EQ(model->data.shortcuts.size(), 1u);
    // The same form saves once the kind check passes, so the earlier failure left no state behind.
    EXPECT_EQ(*closeCounter, 1);
}

TEST_F(ShortcutConfigureFormTest, ASubclassAddsItsRowsAfterTheCommonOnesWhenMade) {
    auto form = ShortcutConfigureForm::make<ShortcutConfigureWorkspaceForm>(std::nullopt, services);
    const auto& rows = form->elements();
    // Built without a host: the common rows come first, with type at 0 and Done at 10, and the
    // workspace event row is appended last as row 11.
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0], std::static_pointer_cast<FormElement>(form->typeElement()));
    EXPECT_EQ(rows[10], std::static_pointer_cast<FormElement>(form->doneButton()));
    EXPECT_EQ(rows[11], std::static_pointer_cast<FormElement>(form->eventElement()));
    EXPECT_EQ(form->typeHintElement()->value(), localized("TypeWorkspaceHint"));
    EXPECT_EQ(form->defaultButton(), form->doneButton());
    EXPECT_FALSE(form->inputHintElement()->isHidden());
    EXPECT_EQ(form->inputHintElement()->value(), "The shortcut receives one of these texts as input: sleep, wake");
}

TEST_F(ShortcutConfigureFormTest, ChoosingAnotherKindReplacesTheFormInTheHost) {
    auto form = open<ShortcutConfigureWorkspaceForm>();
    ASSERT_TRUE(choose(*form->typeElement(), "Screen lock"));
    auto next = std::dynamic_pointer_cast<ShortcutConfigureScreenLockForm>(host->form());
    ASSERT_TRUE(next);
    // The new form starts empty; no data carries over from the replaced one.
    EXPECT_EQ(next->data(), std::nullopt);
    EXPECT_EQ(next->typeElement()->selectedName(), "Screen lock");
    EXPECT_TRUE(next->typeElement()->enabled());

}

TEST_F(ShortcutConfigureFormTest, AReleasedFormIgnoresTheListThatArrivesLate) {
    std::weak_ptr<ShortcutConfigureForm> weak;
    std::shared_ptr<FormElementDropDown> shortcuts;
    {
        // The form is released at the end of this block while its list is still loading; only its
        // drop-down is kept.
        auto form = ShortcutConfigureForm::make<ShortcutConfigureWorkspaceForm>(std::nullopt, services);
        weak = form;
        shortcuts = form->shortcutElement();
    }
    EXPECT_TRUE(weak.expired());
    const std::vector<FormItem> whileLoading = shortcuts->items();
    // Waits for the runner to finish and then for queued work to run, so a late list would have
    // been delivered by now.
    ASSERT_TRUE(loop_->runUntil([&] { return !runner->isLoading(); }));
    loop_->runPending();
    // A live form would replace "Loading" with the shortcuts now.
    ASSERT_EQ(shortcuts->items().size(), whileLoading.size());
    for (std::size_t i = 0; i < whileLoading.size(); ++i)
        EXPECT_EQ(shortcuts->items()[i].name(), whileLoading[i].name()) << i;
}

TEST_F(ShortcutConfigureFormTest, AKindWithoutInputTextsShowsNoInputRow) {
    auto form = open<NoInputForm>();
    EXPECT_TRUE(form->inputHintElement()->isHidden());
    for (const auto& row : host->formRenderer()->renderedElements()) {
        // The hidden hint row must not be among the rows the renderer drew.
        EXPECT_NE(row, std::static_pointer_cast<FormElement>(form->inputHintElement()));
    }
}

// Done comes before the model has told its listeners of a version of the
// trigger it took (it tells them a moment later): the form takes it first.
// Where the user left what the version changed (also its payload), Done
// saves the merged form, with the run time of a run meanwhile; where both
// changed one field, or the trigger was removed, the form stays open and
// says so, and the next Done saves the user's (adds the trigger back).
TEST_F(ShortcutConfigureFormTest, DoneBeforeTheModelTellsOfAnotherVersionTakesItFirst) {
    struct Case {
        const char* what;
        std::function<void()> edit;
        // The other version of the stored trigger; none: removed.
        std::function<void(SD&)> other;
        // The key of the line the first Done shows; none: it saves.
        const char* line;
        // What is saved, from the stored trigger.
        std::function<void(SD&)> saved;
    };
    // Filled by the fourth case's edit, so its expected save is the exact text in the field.
    std::string typed;
    const std::vector<Case> cases = {
        {"renamed, nothing edited", [] {}, [](SD& s) { s.name = "Night owl"; }, nullptr,
         [](SD& s) { s.name = "Night owl"; }},
        {"switched on and run, another shortcut chosen", [&] { chooseShortcut("Clean"); },
         [](SD& s) {
             s.enabled = true;
             s.lastRun = Date(789100000.0);
         },
         nullptr,
         [](SD& s) {
             s.enabled = true;
             s.lastRun = Date(789100000.0);
             s.shortcutID = "Home/Clean.sh";
         }},
        {"another event, the name typed", [&] { typeName(" late"); },
         [](SD& s) { s.type = SD::Workspace{.event = SD::Workspace::Event::wake}; }, nullptr,
         [](SD& s) {
             s.type = SD::Workspace{.event = SD::Workspace::Event::wake};
             s.name = "Night late";
         }},
        {"renamed, another name typed",
         [&] {
             typeName(" late");
             // The field now holds the stored Night plus " late", and this is recorded for the
             // expected save.
             typed = current()->nameElement()->value();
         },
         [](SD& s) { s.name = "Night owl"; }, "ShortcutChangedOnDisk", [&](SD& s) { s.name = typed; }},
        {"removed, nothing edited", [] {}, nullptr, "ShortcutRemovedOnDisk", [](SD&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SD stored = storedSleepTrigger();
        model->data.shortcuts = {stored};
        open<ShortcutConfigureWorkspaceForm>(stored);
        *closeCounter = 0;
        countCloses();
        c.edit();
        // As the store takes a version: the data replaced, the listeners
        // told after the model's delay, which has not passed yet.
        model->data.shortcuts.clear();
        if (c.other) {
            SD other = stored;
            c.other(other);
            model->data.shortcuts = {other};
        }
        // Done is clicked below while this notification is still waiting for the model's delay.
        model->notifyDataUpdated();

        // current() follows the form the host holds, in case the click replaced it.
        clickButton(current()->doneButton());
        // A conflicting rename or a removal: the first Done shows exactly one notice and does not
        // close, and the second Done saves the user's version.
        if (c.line) {
            EXPECT_EQ(*closeCounter, 0) << "the form closed at once";
            EXPECT_EQ(shownNotices(*current()), std::vector<std::string>{localized(c.line)});
            clickButton(current()->doneButton());
        }
        EXPECT_EQ(*closeCounter, 1) << "Done did not save";
        // The expected save starts from the stored trigger, and each case applies its own changes.
        SD saved = stored;
        // The form shows an absent value on, and saves it so.
        saved.runWhenLocked = true;
        c.saved(saved);
        ASSERT_EQ(model->data.shortcuts.size(), 1u);
        EXPECT_EQ(model->data.shortcuts.back(), saved);
        // Waits for the model before the next case replaces its data.
        waitForModel();
    }
}
