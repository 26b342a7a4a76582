/*
 * Tests drive the main window's split view controller in a simulated AppKit setting, with a model
 * and a shortcuts library kept in a temporary HOME. The fixture shows the controller in a window
 * and reads the detail pane's controller back as a short label. Tests act through clicks, key
 * presses and the controller's own methods. They then advance the simulated run loop, by the form
 * host's 0.1 s render wait and by the model's notification delay, and check the pane, the list's
 * selection, the model, listener calls and recorded runs. Each call to show replaces the model's
 * triggers and the controller, so a test shows first, then acts, settles and checks.
 */
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "PictureChecks.h"
#include "AppKitTestSupport.h"
#include "Audio.h"
#include "DeviceConnectionObserver.h"
#include "Devices.h"
#include "EmptyStateViews.h"
#include "FormCheckBox.h"
#include "FormDropDown.h"
#include "FormViewController.h"
#include "MainScreenViewController.h"
#include "ModelSamples.h"
#include "NSScreen.h"
#include "NSWorkspace.h"
#include "PreferencesForm.h"
#include "ShortcutConfigureAppForm.h"
#include "ShortcutConfigureCalendarForm.h"
#include "ShortcutConfigureCameraForm.h"
#include "ShortcutConfigureDeviceConnectionForm.h"
#include "ShortcutConfigureEventForms.h"
#include "ShortcutConfigureFocusModeForm.h"
#include "ShortcutConfigureFolderForm.h"
#include "ShortcutConfigureHotkeyForm.h"
#include "ShortcutConfigureMonitorForm.h"
#include "ShortcutConfigureSunForm.h"
#include "ShortcutConfigureTimeForm.h"
#include "ShortcutConfigureWiFiForm.h"
#include "ShortcutPowerStatusForm.h"
#include "ShortcutsLibrary.h"
#include "StringExtensions.h"
#include "TempDir.h"

using namespace samples;

namespace {

using Kind = ShortcutType::Kind;

// Timed trigger "m" that is disabled and runs when locked, so the duplication test can see both
// flags carried into the copies; its script Home/Wake.sh is written by the fixture.
ShortcutData morning() {
    ShortcutData s = trigger("m", SD::Timed{.fireDate = Date(789300000), .type = SD::Timed::RepeatType::day});
    s.name = "Morning";
    s.shortcutID = "Home/Wake.sh";
    s.enabled = false;
    s.runWhenLocked = true;
    return s;
}

// Wi-Fi trigger "e"; the list and model checks rely on its name being "Evening", and its script
// Home/Lights.sh is written by the fixture.
ShortcutData evening() {
    ShortcutData s = wifi("e", "Evening");
    s.shortcutID = "Home/Lights.sh";
    return s;
}

// The main window on a model and a shortcuts library of the test's own;
// the engine's run is recorded.
class MainWindowTest : public AppKitTest {
public:
    // One simulated 1440 by 900 screen, and two shell scripts under the temporary Shortcuts folder
    // that the runner's library reads.
    MainWindowTest() {
        screens->setScreenList({NSScreen("Main", CGRect(0, 0, 1440, 900), CGRect(0, 0, 1440, 860))});
        for (const char* name : {"Home/Wake.sh", "Home/Lights.sh"}) {
            // The write returns the full path, and mode 0755 then makes each script executable.
            const std::string path = dir.write(std::string("Shortcuts/") + name, "#!/bin/sh\nexit 0\n");
            ::chmod(path.c_str(), 0755);
        }
    }

    // Model, runner and device observer are shared with the forms; run only records the trigger in
    // ran, which the play cases and the teardown test inspect.
    MainScreenViewController::Services services() {
        PreferencesForm::Services preferences;
        preferences.model = model;
        return {.model = model,
                .run = [this](const ShortcutData& shortcut) { ran.push_back(shortcut); },
                .formServices = {.shortcutRunner = runner, .model = model, .deviceConnectionObserver = devices},
                .preferencesServices = preferences};
    }

    // Builds a fresh controller on every call, so earlier state is dropped; viewSwitchedHandler is
    // set only after make, so nothing reported during construction reaches switched. Windows are
    // 900 by 600 unless a width is given.
    void show(std::vector<ShortcutData> triggers, CGFloat width = 900) {
        model->data.shortcuts = std::move(triggers);
        switched.clear();
        controller = MainScreenViewController::make(services());
        controller->viewSwitchedHandler = [this](bool preferences) { switched.push_back(preferences); };
        window = makeWindow(width, 600);
        window->setContentViewController(controller);
        window->makeKeyAndOrderFront();
        settle();
    }

    // Lets the form host's 0.1 s render wait pass.
    void settle() {
        // Layout follows the loop step so that frames, row rects and pane widths reflect whatever
        // the render put in place.
        loop_->advance(0.1);
        window->layoutIfNeeded();
    }

    NSTableView& table() { return *controller->shortcutListViewController()->tableView(); }
    // Positions in tableData match table rows, group rows included, so the index can go straight
    // to rectOfRow; group rows are skipped so a group can't match an id; -1 means no such trigger.
    int rowOf(const std::string& id) {
        const auto& rows = controller->shortcutListViewController()->tableData();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (!rows[i].isGroup && rows[i].id == id) return static_cast<int>(i);
        return -1;
    }
    // Selects the trigger's row with a click, as the user does.
    void clickRow(const std::string& id) {
        const int row = rowOf(id);
        // A fatal assertion here only returns from this helper, so the caller carries on; the id
        // is streamed into the failure message.
        ASSERT_GE(row, 0) << id;
        const CGRect rect = table().rectOfRow(row);
        // Clicks 20 points in from the row's left edge at its vertical middle; converting to
        // nullptr gives window coordinates, as click expects.
        click(window, table().convertTo(CGPoint(rect.origin.x + 20, rect.midY()), nullptr));
        settle();
    }

    // Each accessor narrows the previous one: formHost is null unless a form host is showing, and
    // triggerForm is null for the preferences or the empty pane.
    std::shared_ptr<NSViewController> detail() { return controller->rightItem()->viewController(); }
    std::shared_ptr<FormViewController> formHost() { return std::dynamic_pointer_cast<FormViewController>(detail()); }
    std::shared_ptr<ShortcutConfigureForm> triggerForm() {
        auto host = formHost();
        return host ? std::dynamic_pointer_cast<ShortcutConfigureForm>(host->form()) : nullptr;
    }

    // What the detail pane shows: "empty", "preferences", or the form's
    // kind and the id of its trigger ("new" for none). Checks that the pane
    // is the split view's second pane and that a form is hosted as the
    // main window hosts it.
    std::string pane() {
        // The EXPECTs record failures but do not stop it, so a label is still returned and
        // compared by the caller.
        const auto& items = controller->splitViewItems();
        EXPECT_EQ(items.size(), 2u);
        EXPECT_EQ(items.back(), controller->rightItem());
        const auto& panes = controller->splitView()->arrangedSubviews();
        EXPECT_EQ(panes.size(), 2u);
        if (panes.size() == 2) {
            EXPECT_EQ(panes[1], detail()->view());
        }
        // Checked first: the empty pane is not a form host.
        if (std::dynamic_pointer_cast<EmptySelectionViewController>(detail())) return "empty";
        auto host = formHost();
        if (!host) return "unknown controller";
        EXPECT_TRUE(host->hasStickyHeaders());
        EXPECT_FALSE(host->needsEffectView());
        if (std::dynamic_pointer_cast<PreferencesForm>(host->form())) {
            // Preferences get no close target, so nothing closes them; trigger forms get exactly
            // one.
            EXPECT_EQ(host->numberOfTargets(FormViewControllerEvent::close), 0u);
            return "preferences";
        }
        auto form = triggerForm();
        if (!form || !form->kind()) return "unknown form";
        EXPECT_EQ(host->numberOfTargets(FormViewControllerEvent::close), 1u);
        // The label is the kind's case name and the trigger's id, e.g. "timed m" after clicking
        // Morning, or "app new" for the add button's blank form.
        return std::string(caseName(*form->kind())) + " " + (form->data() ? form->data()->id : "new");
    }

    // Both helpers list the model's triggers in stored order, which the delete, duplicate and save
    // tests compare against.
    std::vector<std::string> modelIDs() const {
        std::vector<std::string> ids;
        for (const auto& s : model->data.shortcuts) ids.push_back(s.id);
        return ids;
    }
    std::vector<std::string> modelNames() const {
        std::vector<std::string> names;
        for (const auto& s : model->data.shortcuts) names.push_back(s.name);
        return names;
    }

    // Members initialize in declaration order, so each scoped backend comes after the object it
    // installs, and dir comes before the HOME override, runner and model, which all use its paths.
    std::shared_ptr<SimulatedScreens> screens = std::make_shared<SimulatedScreens>();
    ScopedScreensBackend screensScope{screens};
    TempDir dir;
    ScopedEnv home{"HOME", dir.path()};
    ScopedWorkspaceOpener opener{[](const URL&) { return true; }};
    // The library reads the Shortcuts folder under dir; the scripts are written later, in the
    // constructor body.
    std::shared_ptr<ShortcutRunner> runner =
        std::make_shared<ShortcutRunner>(std::make_shared<ShortcutsLibrary>(dir.file("Shortcuts"), dir.path()));
    // The model's data lives in the file "data" inside the temporary folder.
    std::shared_ptr<ShortcutModel> model =
        std::make_shared<ShortcutModel>(URL::fileURLWithPath(dir.file("data"), true));
    std::shared_ptr<SimulatedIORegistry> registry = std::make_shared<SimulatedIORegistry>();
    ScopedIORegistryBackend registryBackend{registry};
    ScopedAudioHardwareBackend audioBackend{std::make_shared<SimulatedAudioHardware>()};
    std::shared_ptr<DeviceConnectionObserver> devices = std::make_shared<DeviceConnectionObserver>();
    // Every trigger the controller asked to run, in order.
    std::vector<ShortcutData> ran;
    // One entry per switch the controller reports: true for the preferences, false for anything
    // else.
    std::vector<bool> switched;
    std::shared_ptr<MainScreenViewController> controller;
    std::shared_ptr<NSWindow> window;
};

}  // namespace

// The first screen is the empty pane with no row selected; nothing is recorded in switched because
// the handler is installed only after make.
TEST_F(MainWindowTest, StartsWithTheListBesideTheIntroText) {
    show({morning(), evening()});
    EXPECT_EQ(pane(), "empty");
    EXPECT_TRUE(switched.empty()) << "the delegate reports the first screen itself";
    EXPECT_EQ(table().selectedRow(), -1);
    EXPECT_TRUE(controller->splitView()->isVertical());
    EXPECT_EQ(controller->splitView()->dividerStyle(), NSSplitView::DividerStyle::thin);

    const auto& left = controller->leftItem();
    ASSERT_TRUE(left);
    EXPECT_EQ(controller->splitViewItems().front(), left);
    EXPECT_EQ(left->viewController(), controller->shortcutListViewController());
    EXPECT_EQ(left->behavior(), NSSplitViewItem::Behavior::sidebar);
    EXPECT_TRUE(left->allowsFullHeightLayout());
    EXPECT_FALSE(left->canCollapse());
    // The sidebar holds at 251 against the detail pane's 250; AppKit resizes the lower-priority
    // pane first, which the narrowing test relies on.
    EXPECT_EQ(left->holdingPriority(), 251);
    EXPECT_EQ(left->collapseBehavior(), NSSplitViewItem::CollapseBehavior::useConstraints);
    // Sidebar at least 250 wide, detail pane at least 300; the narrowing test checks both.
    EXPECT_EQ(left->minimumThickness(), 250);

    const auto& right = controller->rightItem();
    EXPECT_FALSE(right->canCollapse());
    EXPECT_EQ(right->holdingPriority(), 250);
    EXPECT_EQ(right->collapseBehavior(), NSSplitViewItem::CollapseBehavior::preferResizingSiblingsWithFixedSplitView);
    EXPECT_EQ(right->minimumThickness(), 300);
}

// Each case starts with Morning's form open through a click on its row.
TEST_F(MainWindowTest, TheDetailPaneFollowsTheListAndTheToolbar) {
    // One action against Morning's open form and everything expected after it; e.g. "deleting
    // another trigger" removes "e" but still closes Morning's form to the empty pane, reports
    // {false}, clears the selection, leaves {"Morning"} and notifies once.
    struct Case {
        const char* what;
        std::function<void(MainWindowTest&)> act;
        std::string pane;  // "same": the very controller of before
        std::vector<bool> switched;
        bool selectionCleared;
        std::vector<std::string> names;  // the model's afterwards
        int notified;                    // listener calls 0.5 s later
        // Defaults to empty, so only the play case expects a run.
        std::vector<std::string> ranIDs = {};
    };
    using T = MainWindowTest;
    // Model names when an action changes nothing.
    const std::vector<std::string> both = {"Morning", "Evening"};
    // clang-format off
    const std::vector<Case> cases = {
        {"the add button", [](T& t) { t.controller->shortcutListViewController()->addButton()->performClick(); },
         "app new", {false}, true, both, 0},
        {"another row", [](T& t) { t.clickRow("e"); }, "wifi e", {false}, false, both, 0},
        {"an id no trigger has", [](T& t) { t.controller->editShortcut("gone"); }, "same", {}, false, both, 0},
        {"Esc in the form", [](T& t) { t.formHost()->cancelOperation(); }, "empty", {}, true, both, 1},
        {"deleting the open trigger", [](T& t) { t.controller->deleteShortcut("m"); },
         "empty", {false}, true, {"Evening"}, 1},
        {"deleting another trigger", [](T& t) { t.controller->deleteShortcut("e"); },
         "empty", {false}, true, {"Morning"}, 1},
        {"deleting an unknown id", [](T& t) { t.controller->deleteShortcut("gone"); }, "same", {}, false, both, 0},
        {"duplicating", [](T& t) { t.controller->duplicateShortcut("m"); },
         "empty", {false}, true, {"Morning", "Evening", "Morning Copy"}, 1},
        {"duplicating an unknown id", [](T& t) { t.controller->duplicateShortcut("gone"); },
         "same", {}, false, both, 0},
        {"preferences", [](T& t) { t.controller->showPreferences(true); }, "preferences", {true}, true, both, 0},
        {"back from the preferences", [](T& t) { t.controller->showPreferences(false); },
         "empty", {false}, true, both, 0},
        {"play", [](T& t) { t.controller->playShortcut("e"); }, "same", {}, false, both, 0, {"e"}},
        {"play of an unknown id", [](T& t) { t.controller->playShortcut("gone"); }, "same", {}, false, both, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Names the failing case in every assertion message of this iteration.
        SCOPED_TRACE(c.what);
        // A fresh show per case, so no case sees another case's deletions or duplicates.
        show({morning(), evening()});
        clickRow("m");
        ASSERT_EQ(pane(), "timed m");
        // Opening Morning reports a single non-preferences switch; clearing the record afterwards
        // leaves only the action's own switches to compare.
        ASSERT_EQ(switched, std::vector<bool>{false});
        switched.clear();
        const int morningRow = rowOf("m");
        ASSERT_EQ(table().selectedRow(), morningRow);
        const auto before = detail();
        int notified = 0;
        // The listener counts model notifications; token is held to the end of the iteration.
        auto token = model->addListener([&] { ++notified; });

        c.act(*this);
        settle();
        // Compared by identity first: "same" means the very controller from before is still in
        // place, which the pane label alone could not tell apart from a reopened form.
        EXPECT_EQ(detail() == before ? "same" : pane(), c.pane);
        EXPECT_EQ(switched, c.switched);
        if (c.selectionCleared) {
            EXPECT_EQ(table().selectedRow(), -1);
        } else {
            EXPECT_NE(table().selectedRow(), -1);
        }
        EXPECT_EQ(modelNames(), c.names);
        std::vector<std::string> ranIDs;
        for (const auto& s : ran) ranIDs.push_back(s.id);
        EXPECT_EQ(ranIDs, c.ranIDs);
        ran.clear();

        // For the cases that notify, this shows the notification does not come within settle's 0.1
        // s but only after notificationDelay.
        EXPECT_EQ(notified, 0);
        loop_->advance(ShortcutModel::notificationDelay);
        EXPECT_EQ(notified, c.notified);
        window->layoutIfNeeded();

        // Morning's row, while it is there and not selected, opens its form
        // again.
        if (rowOf("m") >= 0 && table().selectedRow() != rowOf("m")) {
            switched.clear();
            clickRow("m");
            EXPECT_EQ(pane(), "timed m");
            EXPECT_EQ(switched, std::vector<bool>{false});
        }
    }
}

// Saving keeps ids and order, renames the edited record in place and closes to the empty pane
// without reporting a switch.
TEST_F(MainWindowTest, SavingAFormStoresItClosesItAndTheListShowsIt) {
    show({morning(), evening()});
    clickRow("e");
    auto form = triggerForm();
    ASSERT_TRUE(form);
    // The shortcut drop-down fills in later; saving before Home/Lights.sh is selected could store
    // a different shortcut.
    ASSERT_TRUE(loop_->runUntil([&] { return form->shortcutElement()->selectedValue() == "Home/Lights.sh"; }));
    form->nameElement()->setValue("Night");
    switched.clear();
    form->save();
    settle();
    EXPECT_EQ(pane(), "empty");
    EXPECT_TRUE(switched.empty());
    EXPECT_EQ(table().selectedRow(), -1);
    ASSERT_EQ(modelIDs(), (std::vector<std::string>{"m", "e"}));
    EXPECT_EQ(model->data.shortcuts[1].name, "Night");
    // The list's rows reload only after the model's notification delay.
    loop_->advance(ShortcutModel::notificationDelay);
    const auto& rows = controller->shortcutListViewController()->tableData();
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.name == "Night"; }));
}

// Two duplicates of Morning go to indices 2 and 3, both named "Morning Copy", with distinct fresh
// ids and no last run; every other field is copied from the source.
TEST_F(MainWindowTest, DuplicatingMorningAddsMorningCopyAtTheEnd) {
    auto source = morning();
    show({source, evening()});
    controller->duplicateShortcut("m");
    controller->duplicateShortcut("m");
    ASSERT_EQ(model->data.shortcuts.size(), 4u);
    std::vector<std::string> ids;
    for (std::size_t i : {2u, 3u}) {
        const ShortcutData& copy = model->data.shortcuts[i];
        EXPECT_EQ(copy.name, "Morning Copy");
        EXPECT_FALSE(copy.id.empty());
        EXPECT_NE(copy.id, "m");
        EXPECT_NE(copy.id, "e");
        EXPECT_EQ(copy.lastRun, std::nullopt);
        EXPECT_EQ(copy.shortcutID, source.shortcutID);
        EXPECT_EQ(copy.type, source.type);
        EXPECT_EQ(copy.enabled, source.enabled);
        EXPECT_EQ(copy.runWhenLocked, source.runWhenLocked);
        ids.push_back(copy.id);
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(model->data.shortcuts[0], source) << "the source is left as it was";
    // Right after duplicating, the model has the copy but the list does not; rows appear only once
    // the notification delay has passed.
    EXPECT_LT(rowOf(ids[0]), 0) << "the list reloads after the model's delay";
    loop_->advance(ShortcutModel::notificationDelay);
    EXPECT_GE(rowOf(ids[0]), 0);
    EXPECT_GE(rowOf(ids[1]), 0);
}

// Every kind's trigger opens its own form class, loaded with the stored record; an unsaved edit is
// thrown away with its form.
TEST_F(MainWindowTest, EditingOpensTheFormOfEveryKindFromTheStoredRecord) {
    struct Case {
        Kind kind;
        std::function<bool(Form*)> isFormClass;
    };
    // A template lambda: the typed null pointer only carries the form class F, and the returned
    // predicate is true when dynamic_cast to F succeeds.
    auto is = []<class F>(F*) { return std::function<bool(Form*)>([](Form* f) { return dynamic_cast<F*>(f); }); };
    const std::vector<Case> cases = {
        {Kind::timed, is((ShortcutConfigureTimeForm*)nullptr)},
        {Kind::app, is((ShortcutConfigureAppForm*)nullptr)},
        {Kind::workspace, is((ShortcutConfigureWorkspaceForm*)nullptr)},
        {Kind::loginState, is((ShortcutConfigureLoginForm*)nullptr)},
        {Kind::hotkey, is((ShortcutConfigureHotkeyForm*)nullptr)},
        {Kind::appearance, is((ShortcutConfigureAppearanceForm*)nullptr)},
        {Kind::power, is((ShortcutPowerStatusForm*)nullptr)},
        {Kind::focus, is((ShortcutConfigureFocusModeForm*)nullptr)},
        {Kind::screenLock, is((ShortcutConfigureScreenLockForm*)nullptr)},
        {Kind::device, is((ShortcutConfigureDeviceConnectionForm*)nullptr)},
        {Kind::monitor, is((ShortcutConfigureMonitorForm*)nullptr)},
        {Kind::wifi, is((ShortcutConfigureWiFiForm*)nullptr)},
        {Kind::sun, is((ShortcutConfigureSunForm*)nullptr)},
        {Kind::folder, is((ShortcutConfigureFolderForm*)nullptr)},
        {Kind::calendar, is((ShortcutConfigureCalendarForm*)nullptr)},
        {Kind::camera, is((ShortcutConfigureCameraForm*)nullptr)},
    };
    // Fails if a kind is added without a case here.
    ASSERT_EQ(cases.size(), std::size_t(ShortcutType::kindCount));
    std::vector<ShortcutData> triggers;
    // One trigger per kind, with its id set to the kind's case name, so the pane label for the
    // wifi trigger is "wifi wifi".
    for (const auto& payload : payloads(true)) triggers.push_back(trigger(caseName(payload.kind()), payload));
    show(triggers);
    for (const auto& c : cases) {
        const std::string id = caseName(c.kind);
        SCOPED_TRACE(id);
        switched.clear();
        controller->editShortcut(id);
        settle();
        EXPECT_EQ(pane(), id + " " + id);
        auto form = triggerForm();
        ASSERT_TRUE(form);
        EXPECT_TRUE(c.isFormClass(form.get()));
        ASSERT_TRUE(form->data());
        // The form's data must equal the record found by id in the model.
        EXPECT_EQ(*form->data(), *std::find_if(model->data.shortcuts.begin(), model->data.shortcuts.end(),
                                               [&](const auto& s) { return s.id == id; }));
        EXPECT_EQ(switched, std::vector<bool>{false});
    }

    // An unsaved edit goes with its form: the row opens the stored trigger.
    clickRow("wifi");
    auto edited = triggerForm();
    ASSERT_TRUE(edited);
    edited->nameElement()->setValue("Unsaved");
    // Weak references let the test see whether the controller keeps the edited form and its host
    // alive.
    std::weak_ptr<ShortcutConfigureForm> dropped = edited;
    std::weak_ptr<NSViewController> droppedHost = detail();
    // Drops the test's own strong reference so that the expiry checks reflect only what the window
    // still holds.
    edited.reset();
    clickRow("timed");
    EXPECT_TRUE(dropped.expired());
    EXPECT_TRUE(droppedHost.expired());
    clickRow("wifi");
    ASSERT_TRUE(triggerForm());
    // The reopened form shows the stored name, not "Unsaved"; the test expects the stored name to
    // be "Trigger".
    EXPECT_EQ(triggerForm()->nameElement()->value(), "Trigger");
}

// The list's and form host's handlers are still callable after the controller is destroyed, and
// calling them changes nothing.
TEST_F(MainWindowTest, HandlersDoNothingOnceTheControllerIsGone) {
    show({morning(), evening()});
    controller->editShortcut("m");
    switched.clear();
    auto list = controller->shortcutListViewController();
    auto host = formHost();
    ASSERT_TRUE(host);
    std::weak_ptr<MainScreenViewController> weak = controller;
    // The window drops the controller, so the reset that follows removes the last strong
    // reference, as the expiry check confirms.
    window->setContentViewController(std::make_shared<NSViewController>());
    controller.reset();
    ASSERT_TRUE(weak.expired());

    // Handlers are called directly, without going through any view.
    list->newShortcutClickedHandler();
    for (const auto& handler : {list->editShortcutClickedHandler, list->deleteShortcutClickedHandler,
                                list->duplicateShortcutClickedHandler, list->playShortcutClickedHandler})
        handler("m");
    EXPECT_FALSE(list->hasUnsavedEditsHandler());
    host->cancelOperation();
    host.reset();
    // Waits past the notification delay so that a delayed change would show in the model.
    loop_->advance(ShortcutModel::notificationDelay);
    EXPECT_EQ(modelIDs(), (std::vector<std::string>{"m", "e"}));
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(switched.empty());
}

// The list hears of unsaved edits from a trigger's form the user typed in,
// the stored one's or a new one's; not from a form as it opened, nor from
// the preferences, which take effect at once.
TEST_F(MainWindowTest, OnlyATriggerFormTypedInHasUnsavedEdits) {
    // typeName clicks into the open trigger form's name field and types one character; its ASSERT
    // returns from the lambda only.
    show({morning(), evening()});
    auto& list = *controller->shortcutListViewController();
    auto typeName = [&] {
        ASSERT_TRUE(triggerForm());
        click(window, *triggerForm()->nameElement()->view());
        type(window, "x");
        settle();
    };
    EXPECT_FALSE(list.hasUnsavedEditsHandler()) << "the intro text";

    clickRow("e");
    ASSERT_EQ(pane(), "wifi e");
    EXPECT_FALSE(list.hasUnsavedEditsHandler()) << "a form as it opened";
    typeName();
    EXPECT_TRUE(list.hasUnsavedEditsHandler()) << "a trigger's form typed in";

    click(window, *list.addButton());
    settle();
    ASSERT_EQ(pane(), "app new");
    EXPECT_FALSE(list.hasUnsavedEditsHandler()) << "a new trigger's form as it opened";
    typeName();
    EXPECT_TRUE(list.hasUnsavedEditsHandler()) << "a new trigger's form typed in";

    controller->showPreferences(true);
    settle();
    auto& preferences = dynamic_cast<PreferencesForm&>(*formHost()->form());
    // Clicking the check box gives the preferences a pending change that the list must still not
    // treat as unsaved.
    click(window, *dynamic_cast<FormCheckBox&>(*preferences.showMenuBarIconElement()).checkBox());
    ASSERT_TRUE(preferences.hasChanges());
    EXPECT_FALSE(list.hasUnsavedEditsHandler()) << "the preferences";
}

// Worked case: at width 1000 with a 1-point divider the detail pane is 1000 - 1 - sidebar;
// narrowed to 400 it stays at max(400 - 1 - sidebar, 300), so the content view ends up wider than
// asked.
TEST_F(MainWindowTest, NarrowingTheWindowShrinksTheDetailPaneOnly) {
    show({morning(), evening()}, 1000);
    auto widths = [&] {
        window->layoutIfNeeded();
        return controller->splitView()->paneThicknesses();
    };
    const auto start = widths();
    ASSERT_EQ(start.size(), 2u);
    const CGFloat sidebar = start[0];
    EXPECT_GE(sidebar, 250);
    // The 1-point thin divider sits between the panes.
    EXPECT_EQ(start[1], 1000 - 1 - sidebar);

    // The detail pane goes down to 300, or to the width a form keeps.
    struct Case {
        const char* what;
        std::function<void(MainWindowTest&)> act;
        CGFloat windowWidth;
        CGFloat detailMinimum;
    };
    // Cases run in order on one window, each act stacking on the state the previous one left, so
    // the trigger form, the preferences and the intro text are all tried at width 400.
    const std::vector<Case> cases = {
        {"narrower", [](auto&) {}, 800, 300},
        {"to the detail pane's minimum", [](auto&) {}, sidebar + 1 + 300, 300},
        {"narrower than the panes allow", [](auto&) {}, 400, 300},
        {"a trigger form", [](auto& t) { t.controller->editShortcut("m"); }, 400, 460},
        {"the preferences", [](auto& t) { t.controller->showPreferences(true); }, 400, 300},
        {"back to the intro text", [](auto& t) { t.controller->showPreferences(false); }, 400, 300},
        {"wider again", [](auto&) {}, 1200, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.act(*this);
        if (auto host = formHost()) {
            // A hosted form must fit the expected minimum, e.g. a trigger form at most 460 wide.
            EXPECT_LE(host->form()->width(), c.detailMinimum);
        }
        window->setContentSize(CGSize(c.windowWidth, 600));
        settle();
        const auto now = widths();
        ASSERT_EQ(now.size(), 2u);
        // The sidebar never changes width; only the detail pane absorbs resizing.
        EXPECT_EQ(now[0], sidebar);
        EXPECT_EQ(now[1], std::max(c.windowWidth - 1 - sidebar, c.detailMinimum));
        // The content view grows to hold both panes and the divider when the requested width is
        // too small.
        EXPECT_EQ(window->contentView()->frame().size.width, sidebar + 1 + now[1]);
    }
}

// Written to the tests' output folder to be looked at: a few triggers with Morning's form open,
// light and dark.
TEST_F(MainWindowTest, SnapshotsWithRealFonts) {
    // Real font metrics, so text in the images is laid out with actual glyph sizes.
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    // This local shadows the fixture's ran member; Morning is given a last-run date.
    auto ran = morning();
    ran.lastRun = Date(789300000);
    auto app =
        trigger("a", SD::App{.event = SD::App::Event::launched, .bundleID = "org.example.editor", .name = "Editor"});
    app.name = "Editor opened";
    // Runs once in light and once in dark, with show rebuilding the window each time.
    for (const auto& [appearance, suffix] :
         {std::pair{NSAppearanceNameAqua, "light"}, std::pair{NSAppearanceNameDarkAqua, "dark"}}) {
        NSApplication::shared().setAppearance(NSAppearance(appearance));
        show({ran, evening(), app}, 1000);
        clickRow("m");
        auto form = triggerForm();
        ASSERT_TRUE(form);
        // Waits until the shortcut drop-down has loaded and selected Wake.sh, so the picture shows
        // the script's name.
        ASSERT_TRUE(loop_->runUntil([&] { return form->shortcutElement()->selectedValue() == "Home/Wake.sh"; }));
        settle();
        const bool dark = std::string(appearance) == NSAppearanceNameDarkAqua;
        // The open form's shortcut and name, and the list's names, can be read.
        auto texts = [&] {
            return std::vector<CGRect>{windowFrame(*form->shortcutElement()->view()),
                                       windowFrame(*form->nameElement()->view())};
        };
        const std::string path = testOutputFolder() + "omain-window-" + suffix + ".png";
        ASSERT_TRUE(window->renderPNG(path)) << path;
        expectPictureShows(path, dark, texts());
        // The 400-wide picture checks the same texts once the pane has shrunk as far as it can.
        window->setContentSize(CGSize(400, 600));
        settle();
        const std::string narrow = testOutputFolder() + "omain-narrow-" + suffix + ".png";
        ASSERT_TRUE(window->renderPNG(narrow)) << narrow;
        expectPictureShows(narrow, dark, texts());
    }
    // Restores the application's default appearance so the dark setting does not carry into later
    // tests.
    NSApplication::shared().setAppearance(std::nullopt);
}

namespace {

// Whether `control` holds the keyboard focus: it is the first responder, or
// the field editor edits in it.
bool holdsFocus(NSWindow& window, const NSView& control) {
    // The first responder may be no view, and then nothing matches; while a text field is being
    // edited the first responder is the shared field editor, so the owning control is found by
    // ancestry.
    auto* view = dynamic_cast<NSView*>(window.firstResponder());
    if (auto* editor = dynamic_cast<NSTextView*>(view); editor && editor->isFieldEditor()) {
        return view->isDescendantOf(&control);
    }
    return view == &control;
}

// The controls a person can use: enabled buttons (the drop-downs' overlay
// buttons among them, but not a check box's label, which is the box's stop)
// and editable fields that show, and lists.
void collectControls(NSView* view, std::vector<NSView*>& out) {
    // A hidden view hides its whole subtree.
    if (view->isHidden()) return;
    // Tables are collected without returning, so their own subviews, such as a row's buttons, are
    // walked as well.
    if (auto* table = dynamic_cast<NSTableView*>(view)) out.push_back(table);
    // Non-editable fields are labels and are skipped; fields are leaves, so their subviews are not
    // walked.
    if (auto* field = dynamic_cast<NSTextField*>(view)) {
        if (field->isEditable() && field->isEnabled()) out.push_back(field);
        return;
    }
    auto* button = dynamic_cast<NSButton*>(view);
    // A pop-up button is an NSButton too, but it is not collected; the walk goes into its subviews
    // instead, where a drop-down's overlay button sits.
    if (button && !dynamic_cast<NSPopUpButton*>(view)) {
        if (button->isEnabled() && !button->refusesFirstResponder()) out.push_back(button);
        return;
    }
    for (const auto& subview : view->subviews()) collectControls(subview.get(), out);
}

}  // namespace

// Wherever the keyboard focus is in the window, Esc closes the open trigger
// form (and not the preferences).
TEST_F(MainWindowTest, EscClosesTheTriggerFormWhereverTheFocusIs) {
    using T = MainWindowTest;
    // Each case moves the focus to one control before Esc; the existing null case leaves it on the
    // list.
    struct Case {
        const char* what;
        std::function<NSView*(MainWindowTest&)> focus;  // null: as the click on the row left it
    };
    const std::vector<Case> cases = {
        {"the list", nullptr},
        {"the name field", [](T& t) { return t.triggerForm()->nameElement()->view().get(); }},
        {"the shortcut drop-down",
         [](T& t) {
             return std::dynamic_pointer_cast<FormDropDown>(t.triggerForm()->shortcutElement())->overlayButton().get();
         }},
        {"the add button", [](T& t) { return static_cast<NSView*>(t.controller->shortcutListViewController()->addButton().get()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        show({morning(), evening()});
        clickRow("e");
        ASSERT_EQ(pane(), "wifi e");
        if (c.focus) {
            NSView* target = c.focus(*this);
            // Text fields are focused with a click so that the field editor takes over; other
            // views are made first responder directly.
            if (auto* field = dynamic_cast<NSTextField*>(target); !field) {
                ASSERT_TRUE(window->makeFirstResponder(target));
            } else {
                click(window, *target);
            }
            ASSERT_TRUE(holdsFocus(*window, *target));
        } else {
            // Clicking a row leaves the focus on the table.
            ASSERT_TRUE(holdsFocus(*window, table()));
        }
        int notified = 0;
        auto token = model->addListener([&] { ++notified; });
        press(window, NSEventKey::escape);
        settle();
        EXPECT_EQ(pane(), "empty");
        loop_->advance(ShortcutModel::notificationDelay);
        // Closing the form by Esc triggers one model notification after the delay.
        EXPECT_EQ(notified, 1);
    }
    // Esc with the preferences showing leaves them open.
    show({morning()});
    controller->showPreferences(true);
    settle();
    press(window, NSEventKey::escape);
    settle();
    EXPECT_EQ(pane(), "preferences");
}

// Tab goes through every control of the window (the list, its add button
// and each control of the form) and comes round; Shift+Tab goes the same
// way back.
TEST_F(MainWindowTest, TabAndShiftTabReachEveryControlOfTheWindow) {
    show({morning(), evening()});
    clickRow("e");
    auto form = triggerForm();
    ASSERT_TRUE(form);
    // Waits for the shortcuts to load so that the form's controls are final before collecting
    // them.
    ASSERT_TRUE(loop_->runUntil([&] { return form->shortcutElement()->selectedValue() == "Home/Lights.sh"; }));
    settle();
    std::vector<NSView*> controls;
    collectControls(window->contentView().get(), controls);
    // At least ten controls, so a collection that missed the form would fail here.
    ASSERT_GE(controls.size(), 10u);

    // Maps the focus to the collected control that holds it, and otherwise to the raw first
    // responder, so an uncollected stop still shows up in forward.
    auto stop = [&]() -> NSView* {
        for (NSView* control : controls)
            if (holdsFocus(*window, *control)) return control;
        return dynamic_cast<NSView*>(window->firstResponder());
    };
    // The click left the row's buttons showing: they are controls too.
    std::vector<NSView*> forward{stop()};
    // Three rounds at most, so a Tab order that never returns still ends; the loop breaks when the
    // focus comes back to its start.
    for (std::size_t i = 0; i < 3 * controls.size(); ++i) {
        press(window, NSEventKey::tab);
        if (stop() == forward.front()) break;
        forward.push_back(stop());
    }
    ASSERT_EQ(stop(), forward.front()) << "Tab comes round";
    for (NSView* control : controls) {
        // Each control appears exactly once, and the size check below then rules out any
        // uncollected stops.
        EXPECT_EQ(std::count(forward.begin(), forward.end(), control), 1) << control->description();
    }
    EXPECT_EQ(forward.size(), controls.size());

    // Starting from the same stop, Shift+Tab is pressed forward.size() - 1 times; reversing
    // everything after the first entry must give forward again. E.g. forward A, B, C gives
    // backward A, C, B, and reversing the tail gives A, B, C.
    std::vector<NSView*> backward{stop()};
    for (std::size_t i = 1; i < forward.size(); ++i) {
        press(window, NSEventKey::tab, NSEvent::ModifierFlags::shift);
        backward.push_back(stop());
    }
    std::reverse(backward.begin() + 1, backward.end());
    EXPECT_EQ(backward, forward);
}

// A drop-down reached with the keyboard opens with Space; the arrows move
// in its list and Return chooses.
TEST_F(MainWindowTest, SpaceOpensAFocusedDropDownAndTheArrowsAndReturnChoose) {
    show({morning(), evening()});
    // A new trigger's form: its kind can be changed.
    controller->shortcutListViewController()->addButton()->performClick();
    settle();
    auto dropDown = std::dynamic_pointer_cast<FormDropDown>(triggerForm()->typeElement());
    ASSERT_TRUE(dropDown);
    // With nothing selected, before is -1 and the first item is the target; the target must exist
    // and be enabled for Return to choose it.
    const int before = dropDown->selectedIndex().value_or(-1);
    auto next = dropDown->item(before + 1);
    ASSERT_TRUE(next && next->isEnabled());
    // Tabs at most 40 times until the drop-down's overlay button holds the focus.
    for (int i = 0; i < 40 && !holdsFocus(*window, *dropDown->overlayButton()); ++i) press(window, NSEventKey::tab);
    ASSERT_TRUE(holdsFocus(*window, *dropDown->overlayButton()));
    press(window, " ");
    // The menu opens from a queued task, so pending work is run before checking.
    loop_->runPending();
    ASSERT_TRUE(NSMenu::openMenu());
    press(window, NSEventKey::downArrow);
    press(window, NSEventKey::carriageReturn);
    settle();
    EXPECT_FALSE(NSMenu::openMenu());
    auto form = triggerForm();
    ASSERT_TRUE(form);
    // The chosen kind replaces the form, so the form is fetched again before comparing its kind
    // and focus.
    EXPECT_EQ(form->typeElement()->selectedName(), next->name());
    // The form of the kind chosen has the focus on its kind, not the list.
    auto kind = std::dynamic_pointer_cast<FormDropDown>(form->typeElement());
    ASSERT_TRUE(kind);
    EXPECT_TRUE(holdsFocus(*window, *kind->overlayButton()));
    // The name field is the next Tab stop after the kind.
    press(window, NSEventKey::tab);
    EXPECT_TRUE(holdsFocus(*window, *form->nameElement()->view()));
}

// A device trigger opened from the list follows the connected devices: the
// form hears that it appears when the window puts it in the detail pane.
TEST_F(MainWindowTest, ADeviceFormOpenedFromTheListListsTheConnectedDevices) {
    // A keyboard is connected before the window shows, so the form's first device list can include
    // it.
    registry->attach(kIOHIDDeviceClass, {{kIOHIDProductKey, "Keyboard"}, {kIOHIDSerialNumberKey, "KB-1"}});
    auto dock = trigger("d", SD::DeviceConnection{.deviceID = "DOCK-9", .deviceName = "Old Dock", .onConnected = true});
    dock.name = "Dock";
    show({dock, evening()});
    clickRow("d");
    auto form = std::dynamic_pointer_cast<ShortcutConfigureDeviceConnectionForm>(triggerForm());
    ASSERT_TRUE(form);
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& item : form->selectedDeviceSelection()->items())
            out.push_back(item.isSeparator() ? "--" : item.name());
        return out;
    };
    // The observer reports only after its start delay plus one batch delay.
    loop_->advance(DeviceConnectionObserver::startDelay + DeviceConnectionObserver::batchDelay);
    settle();
    // The prompt, a separator, the connected keyboard and then the stored device, still listed and
    // selected although it is not connected.
    EXPECT_EQ(names(), (std::vector<std::string>{localized("ShortcutSelectDevicePlease"), "--", "Keyboard", "Old Dock"}));
    EXPECT_EQ(form->selectedDeviceSelection()->selectedName(), "Old Dock");

    // A USB stick attached later shows up exactly once after one more batch delay.
    registry->attach(kIOUSBDeviceClass, {{kUSBProductString, "Stick"}, {kUSBSerialNumberString, "ST-1"}});
    loop_->advance(DeviceConnectionObserver::batchDelay);
    settle();
    auto now = names();
    EXPECT_EQ(std::count(now.begin(), now.end(), "Stick"), 1);
}

// A form that renders again while one of its lists is open (its shortcuts
// arrived a moment after it showed) keeps the list open under the pointer,
// as a menu's tracking holds the loop's other work; the render comes once
// the list closes.
TEST_F(MainWindowTest, AListOpenedAsTheFormShowsStaysOpenWhileTheFormRendersAgain) {
    show({morning(), evening()});
    auto& list = *controller->shortcutListViewController();
    click(window, *list.addButton());
    window->layoutIfNeeded();
    auto form = triggerForm();
    ASSERT_TRUE(form);
    // Right after the click the shortcut list still holds its loading item.
    EXPECT_EQ(form->shortcutElement()->item(0)->name(), localized("ShortcutLoading"));
    auto dropDown = std::dynamic_pointer_cast<FormDropDown>(form->typeElement());
    ASSERT_TRUE(dropDown);
    click(window, *dropDown->overlayButton());
    loop_->runPending();
    // The type list opens from queued work, hence runPending before checking.
    ASSERT_TRUE(dropDown->openList()) << "the list did not open";

    // The shortcuts arrive while the list is open and leave the form waiting for a render.
    ASSERT_TRUE(loop_->runUntil([&] { return form->shortcutElement()->item(0)->name() == localized("ShortcutSelectPlease"); }));
    ASSERT_TRUE(form->needsRender()) << "the shortcuts asked for no render";
    // Five render waits pass, far more than the 0.1 s a render normally needs, and the list must
    // still be open.
    for (int i = 0; i < 5; ++i) loop_->advance(0.1);
    EXPECT_TRUE(dropDown->openList()) << "the render closed the open list";

    // Esc closes the list; the settle after it lets the held render run, so needsRender is
    // cleared.
    press(window, NSEventKey::escape);
    settle();
    EXPECT_FALSE(NSMenu::openMenu());
    EXPECT_FALSE(form->needsRender()) << "the held render never came";
}
