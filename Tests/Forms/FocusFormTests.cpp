/*
 * Tests the focus-status trigger form against a simulated focus backend, which the fixture
 * installs for its whole lifetime through ScopedFocusStatusBackend. Tests drive the authorization
 * state on that simulation: an undecided state makes the form ask once and add its own rows only
 * after the answer, a refused state shows a single markdown notice, and a form destroyed before
 * the answer is left untouched. ownRows counts the elements past the eleven common rows, so each
 * state's own rows are checked by number. Other tests cover defaults and saved types, the
 * specific-focus hint, how the on/off row hides, and switching a new trigger to other kinds.
 */
#include "FocusStatus.h"
#include "KindFormTestSupport.h"
#include "ShortcutConfigureEventForms.h"
#include "ShortcutConfigureFocusModeForm.h"

namespace {

using SD = ShortcutData;
using FocusForm = ShortcutConfigureFocusModeForm;
using FocusAuthorization = INFocusStatusAuthorizationStatus;

// Id "focus-1" is the one the hint test expects to see named for a stored trigger.
SD storedFocus(bool isOn, bool anyFocusChange) {
    return SD{.id = "focus-1",
              .name = "Quiet",
              .shortcutID = "Home/Backup.sh",
              .enabled = true,
              .type = SD::FocusStatus{.isOn = isOn, .anyFocusChange = anyFocusChange}};
}

class FocusFormTest : public KindFormTest {
protected:
    // The rows the form added after the common ones.
    std::size_t ownRows(const FocusForm& form) const { return form.elements().size() - commonRows; }

    // Shared so the test can set and answer authorization on the same object the backend scope
    // installs.
    std::shared_ptr<SimulatedFocusStatus> focus = std::make_shared<SimulatedFocusStatus>();
    // Declared after focus because members initialise in declaration order, so focus already
    // exists when the scope takes it.
    ScopedFocusStatusBackend focusBackend{focus};
    // Kind, hint, name, shortcut, its hint, reload, separator, two check
    // boxes, input hint, done.
    static constexpr std::size_t commonRows = 11;
};

}  // namespace

TEST_F(FocusFormTest, ANewTriggerStartsFromAnyChangeTurnedOnAndSavesTheChoice) {
    struct Case {
        const char* name;
        std::string changeType;
        std::string turned;
        SD::FocusStatus saved;
    };
    // The specific case clicks nothing and still saves isOn true, because the default "Turned on"
    // stays selected while the row is hidden.
    for (const auto& c : {Case{"any, on", "Any focus change", "Turned on", {.isOn = true, .anyFocusChange = true}},
                          Case{"any, off", "Any focus change", "Turned off", {.isOn = false, .anyFocusChange = true}},
                          Case{"specific", "A specific focus", "", {.isOn = true, .anyFocusChange = false}}}) {
        SCOPED_TRACE(c.name);
        model->data.shortcuts.clear();
        auto form = open<FocusForm>();
        // The defaults are rechecked on each pass, since every pass opens a fresh new form.
        EXPECT_EQ(form->focusChangeTypeElement()->selectedName(), "Any focus change");
        EXPECT_EQ(selection(*form->focusModeElement()), "Turned on");
        EXPECT_FALSE(form->focusModeElement()->isHidden());
        EXPECT_FALSE(form->specificFocusModeHint()->isHidden());
        EXPECT_EQ(form->inputHintElement()->value(),
                  "The shortcut receives one of these texts as input: focusOn, focusOff");

        // Without the common rows filled, Done would not save and the count check would fail.
        fillCommonRows();
        ASSERT_TRUE(choose(*form->focusChangeTypeElement(), c.changeType));
        // Skipped for the specific case, where the on/off row is hidden.
        if (!c.turned.empty()) clickChoice(*form->focusModeElement(), c.turned);
        clickButton(form->doneButton());
        ASSERT_EQ(model->data.shortcuts.size(), 1u);
        EXPECT_EQ(model->data.shortcuts[0].type, ShortcutType(c.saved));
    }
}

// No focus setting here names a trigger: a specific-focus trigger runs when
// a program runs the focus filter with its id, and the hint says how.
TEST_F(FocusFormTest, TheHintTellsHowASpecificFocusTriggerRunsOnThisSystem) {
    struct Case {
        const char* name;
        std::optional<SD> stored;
        std::vector<std::string> told;
    };
    // A stored trigger's hint must contain the filter command with its own id; a new one has no id
    // yet, so it must name the filter command without one and the command that lists triggers.
    for (const auto& c : {Case{"stored", storedFocus(true, false), {"cadensor query focus-filter focus-1"}},
                          Case{"new", std::nullopt, {"cadensor query focus-filter", "cadensor query focus-triggers"}}}) {
        SCOPED_TRACE(c.name);
        auto form = open<FocusForm>(c.stored);
        const std::string hint = form->specificFocusModeHint()->value();
        for (const auto& part : c.told) EXPECT_NE(hint.find(part), std::string::npos) << hint;
        // The hint must not send the user to focus settings, which name no trigger.
        EXPECT_EQ(hint.find("focus settings"), std::string::npos) << hint;
    }
}

TEST_F(FocusFormTest, ASpecificFocusHidesTheOnOffRowAtTurnedOn) {
    // isOn false with any change opens on "Turned off" with the row shown.
    auto form = open<FocusForm>(storedFocus(false, true));
    EXPECT_EQ(selection(*form->focusModeElement()), "Turned off");
    EXPECT_FALSE(form->focusModeElement()->isHidden());

    ASSERT_TRUE(choose(*form->focusChangeTypeElement(), "A specific focus"));
    EXPECT_TRUE(form->focusModeElement()->isHidden());
    // Choosing a specific focus resets the hidden row to tag 1, the "Turned on" of a new form.
    EXPECT_EQ(form->focusModeElement()->selectedTag(), 1);
    ASSERT_TRUE(choose(*form->focusChangeTypeElement(), "Any focus change"));
    EXPECT_FALSE(form->focusModeElement()->isHidden());
    // Switching back keeps tag 1; the earlier "Turned off" is not restored.
    EXPECT_EQ(form->focusModeElement()->selectedTag(), 1);

    // A stored specific-focus trigger opens with the row already hidden.
    auto stored = open<FocusForm>(storedFocus(true, false));
    EXPECT_EQ(stored->focusChangeTypeElement()->selectedName(), "A specific focus");
    EXPECT_TRUE(stored->focusModeElement()->isHidden());
}

TEST_F(FocusFormTest, AnUndecidedPermissionIsAskedForAndTheRowsFollowTheAnswer) {
    for (bool granted : {true, false}) {
        SCOPED_TRACE(granted ? "granted" : "refused");
        // Set on every pass so both answers start from an undecided state.
        focus->setAuthorizationStatus(FocusAuthorization::notDetermined);
        auto form = open<FocusForm>();
        EXPECT_EQ(focus->pendingAuthorizationRequests(), 1u);
        // Until answered, the form shows only its common rows.
        EXPECT_EQ(ownRows(*form), 0u) << "nothing of its own until the answer";

        focus->answerAuthorizationRequests(granted);
        // The answer arrives through the loop; settle then lets the form finish laying out the
        // added rows.
        loop_->runPending();
        settle();
        if (granted) {
            EXPECT_EQ(ownRows(*form), 3u);
            // A granted form holds no notice at all.
            EXPECT_FALSE(form->unauthorizedNotice());
        } else {
            ASSERT_EQ(ownRows(*form), 1u);
            // A refusal adds exactly one row, and it is the notice, placed last.
            EXPECT_EQ(form->elements().back(), std::static_pointer_cast<FormElement>(form->unauthorizedNotice()));
        }
    }
    // Decided: no question.
    open<FocusForm>();
    EXPECT_EQ(focus->pendingAuthorizationRequests(), 0u);
}

TEST_F(FocusFormTest, WhileRefusedOnlyTheMarkdownNoticeShowsAndDoneSavesNothing) {
    // Both denied and restricted count as refused and behave the same.
    for (FocusAuthorization refused : {FocusAuthorization::denied, FocusAuthorization::restricted}) {
        focus->setAuthorizationStatus(refused);
        auto form = open<FocusForm>();
        EXPECT_EQ(focus->pendingAuthorizationRequests(), 0u);
        ASSERT_EQ(ownRows(*form), 1u);
        ASSERT_TRUE(form->unauthorizedNotice());
        EXPECT_TRUE(form->unauthorizedNotice()->parseMarkdown());
        EXPECT_EQ(form->unauthorizedNotice()->value(), localized("ShortcutFocusModeUnAuthorized"));

        fillCommonRows();
        // Done stays enabled while refused, but the click saves nothing.
        EXPECT_TRUE(form->doneButton()->enabled());
        clickButton(form->doneButton());
        EXPECT_TRUE(model->data.shortcuts.empty());
    }
}

TEST_F(FocusFormTest, AnAnswerAfterTheFormWentReachesNothing) {
    focus->setAuthorizationStatus(FocusAuthorization::notDetermined);
    std::weak_ptr<FocusForm> gone;
    std::shared_ptr<FormElementDropDown> changeType;
    {
        // Made directly, not through open, so nothing in the fixture keeps it alive past this
        // scope.
        auto form = ShortcutConfigureForm::make<FocusForm>(std::nullopt, services);
        gone = form;
        // Held past the form's life to see whether a late answer still fills it.
        changeType = form->focusChangeTypeElement();
    }
    // The form must be gone before the answer, or the test would prove nothing.
    ASSERT_TRUE(gone.expired());
    ASSERT_EQ(focus->pendingAuthorizationRequests(), 1u) << "the form asked";
    focus->answerAuthorizationRequests(true);
    loop_->runPending();
    // A live form would fill its focus rows now.
    EXPECT_TRUE(changeType->items().empty());
    // Empty items and an empty label show the answer's callback never filled the element.
    EXPECT_EQ(changeType->label(), "");
}

// Written to the tests' output folder to be looked at: new and edited, light and dark, and the
// notice while refused.
TEST_F(FocusFormTest, SnapshotWithRealFonts) {
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    window = makeWindow(560, 700);
    open<FocusForm>();
    // Renders the new form under the given name in both appearances.
    snapshotInBothAppearances("wip-fdevice-focus-new");
    open<FocusForm>(storedFocus(true, false));
    snapshotInBothAppearances("wip-fdevice-focus-edit");
    // Set last, so only the third pair of pictures shows the refused notice.
    focus->setAuthorizationStatus(FocusAuthorization::denied);
    open<FocusForm>();
    snapshotInBothAppearances("wip-fdevice-focus-refused");
}

TEST_F(FocusFormTest, ANewTriggerSwitchedToTheseKindsGetsTheirForms) {
    // Starts from a workspace form; each choice below is made on the form the previous choice
    // produced.
    open<ShortcutConfigureWorkspaceForm>();
    for (const auto& [entry, kind] :
         {std::pair{"Focus", ShortcutType::Kind::focus}, std::pair{"Device", ShortcutType::Kind::device},
          std::pair{"Camera", ShortcutType::Kind::camera}}) {
        SCOPED_TRACE(entry);
        // Choosing a kind replaces the current form, so current() is read again on each pass.
        ASSERT_TRUE(choose(*current()->typeElement(), entry));
        ASSERT_TRUE(current());
        EXPECT_EQ(current()->kind(), kind);
        EXPECT_EQ(current()->typeElement()->selectedName(), entry);
    }
    // Built outside any window, to check that a new focus form's own defaults do not depend on how
    // it was reached.
    auto focusForm =
        std::dynamic_pointer_cast<FocusForm>(makeConfigureForm(ShortcutType::Kind::focus, std::nullopt, services));
    ASSERT_TRUE(focusForm);
    EXPECT_EQ(focusForm->focusChangeTypeElement()->selectedName(), "Any focus change");
    EXPECT_EQ(focusForm->focusModeElement()->selectedTag(), 1);
}
