// The main window on the test's own X server after a click and a key, as a
// person at it sees it: a row under the pointer after the list reloads or
// the wheel moves it, a row's buttons from the keyboard, Esc with something
// open over a form, and keys typed faster than a form is built again. Input comes through XTEST only; the clock is the test clock.
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EmptyStateViews.h"
#include "FontMetrics.h"
#include "FormButton.h"
#include "FormCheckBox.h"
#include "FormDetailInfoButton.h"
#include "FormDropDown.h"
#include "FormTextInput.h"
#include "FormViewController.h"
#include "LiveWindowSupport.h"
#include "MainScreenViewController.h"
#include "ModelSamples.h"
#include "NSMenu.h"
#include "NSTextView.h"
#include "RunProgram.h"
#include "ShortcutConfigureForm.h"
#include "ShortcutConfigureTimeForm.h"
#include "ShortcutConfigureWiFiForm.h"
#include "ShortcutPrinting.h"
#include "ShortcutRunner.h"
#include "ShortcutsLibrary.h"
#include "StringExtensions.h"
#include "TempDir.h"
#include "XRandRScreens.h"

namespace {

constexpr std::uint32_t kEscape = 0xff1b, kTab = 0xff09, kSpace = 0x20, kUp = 0xff52, kDown = 0xff54, kReturn = 0xff0d;

// The main window as the application shows it, with `triggers` Wi-Fi
// triggers named "Trigger <n>" and a run that records its time as the
// engine's does.
class MainWindowInputTest : public LiveWindowTest {
protected:
    explicit MainWindowInputTest(Desktop desktop = Desktop::bare) : LiveWindowTest(desktop) {}

    void SetUp() override {
        LiveWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        useServerScreens();
        if (HasFatalFailure()) return;

        const std::string script = dir.write("Shortcuts/Lights.sh", "#!/bin/sh\nexit 0\n");
        ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
        for (int i = 0; i < 6; ++i) model->data.shortcuts.push_back(sample(i));

        auto runner =
            std::make_shared<ShortcutRunner>(std::make_shared<ShortcutsLibrary>(dir.file("Shortcuts"), dir.path()));
        std::weak_ptr<ShortcutModel> weakModel = model;
        MainScreenViewController::Services services{
            .model = model,
            .run =
                [this, weakModel](const ShortcutData& shortcut) {
                    ++runs;
                    lastRan = shortcut.name;
                    ShortcutData ran = shortcut;
                    ran.lastRun = Date(loop_->wallNow());
                    if (auto strong = weakModel.lock()) strong->update(ran);
                },
            .formServices = {.shortcutRunner = runner, .model = model},
            .preferencesServices = {}};
        using Style = NSWindow::StyleMask;
        window = std::make_shared<NSWindow>(CGRect(0, 0, 900, 600),
                                            Style::titled | Style::closable | Style::miniaturizable | Style::resizable);
        main = MainScreenViewController::make(std::move(services));
        window->setContentViewController(main);
        showFocused(*window);
        if (HasFatalFailure()) return;
        settle();
    }

    void TearDown() override {
        if (window) window->orderOut();
    }

    // Until the program has taken the input sent so far, the work it
    // posted and its short timers (a form's drawing, a bubble's fade) have
    // run and the window shows what its views show.
    void settle() {
        takeInput();
        // An open list covers part of the window on the server.
        if (NSMenu::openMenu()) return;
        ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";
    }

    void screenshot(const std::string& name) { writeScreenshot(*window, testOutputFolder() + name); }

    // The drop-down gets the keyboard focus (a few Tabs away) and the
    // pointer goes away from the window, where it plays no part. The form's
    // drawings are counted from then on.
    void focusDropDown(const std::shared_ptr<FormElementDropDown>& element) {
        auto dropDown = std::dynamic_pointer_cast<FormDropDown>(element);
        ASSERT_TRUE(dropDown);
        ASSERT_TRUE(window->makeFirstResponder(dropDown->overlayButton().get()));
        movePointer({1270, 1010});
        settle();
        host()->insertTarget(
            host(), [this](FormViewController&, FormViewController&, const std::any&) { ++renders; },
            FormViewController::Event::sizeChanged);
    }
    // Types `keysyms`, `perPause` keys without waiting between them, as a
    // fast typist's keys come, and `pause` seconds on the loop's clock
    // before the next ones (a drawing the form asks for comes due then).
    // Then takes what is left until `done` holds with every key taken and no
    // list open.
    bool typeFast(const std::vector<std::uint32_t>& keysyms, std::size_t perPause, double pause,
                  const std::function<bool()>& done) {
        for (std::size_t first = 0; first < keysyms.size(); first += perPause) {
            for (std::size_t i = first; i < std::min(first + perPause, keysyms.size()); ++i) {
                xcb_keycode_t key = 0;
                bool shift = false;
                if (!keyFor(keysyms[i], key, shift)) {
                    ADD_FAILURE() << "no key for keysym " << keysyms[i];
                    return false;
                }
                xcb_test_fake_input(client->get(), XCB_KEY_PRESS, key, XCB_CURRENT_TIME, client->root(), 0, 0, 0);
                xcb_test_fake_input(client->get(), XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, client->root(), 0, 0, 0);
            }
            // The keys are in the program's queue: it takes them at its pace.
            client->sync();
            connection->sync();
            loop_->runPending();
            loop_->advance(pause);
        }
        auto finished = [&] { return done() && !NSMenu::openMenu() && !NSApplication::shared().queuedEventCount(); };
        return waitFor(finished);
    }

    ShortcutListViewController& list() { return *main->shortcutListViewController(); }
    std::shared_ptr<FormViewController> host() {
        return std::dynamic_pointer_cast<FormViewController>(main->rightItem()->viewController());
    }
    std::shared_ptr<ShortcutConfigureForm> triggerForm() {
        auto shown = host();
        return shown ? std::dynamic_pointer_cast<ShortcutConfigureForm>(shown->form()) : nullptr;
    }
    int rowOf(const std::string& name) {
        const auto& rows = list().tableData();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].name == name) return int(i);
        return -1;
    }
    // The play, duplicate and delete buttons of a trigger row, left to right.
    std::vector<NSButton*> rowButtons(int row) {
        std::vector<NSButton*> buttons;
        if (NSView* cell = list().tableView()->view(0, row, true))
            for (const auto& subview : cell->subviews())
                if (auto* button = dynamic_cast<NSButton*>(subview.get())) buttons.push_back(button);
        std::sort(buttons.begin(), buttons.end(),
                  [](NSButton* a, NSButton* b) { return windowFrame(*a).minX() < windowFrame(*b).minX(); });
        return buttons;
    }
    // The trigger rows whose buttons show.
    std::vector<std::string> rowsShowingButtons() {
        std::vector<std::string> shown;
        for (int row = 0; row < int(list().tableData().size()); ++row) {
            if (list().tableData()[std::size_t(row)].isGroup) continue;
            auto buttons = rowButtons(row);
            if (!buttons.empty() && !buttons.front()->isHiddenOrHasHiddenAncestor())
                shown.push_back(list().tableData()[std::size_t(row)].name);
        }
        return shown;
    }
    int copiesOf(const std::string& name) {
        return int(std::count_if(model->data.shortcuts.begin(), model->data.shortcuts.end(),
                                 [&](const ShortcutData& shortcut) { return shortcut.name == name + " Copy"; }));
    }

    // `notches` turns of the wheel under the still pointer, sent at once;
    // up or down.
    void turnWheel(int notches, bool down) {
        const std::uint8_t button = down ? 5 : 4;
        for (int notch = 0; notch < notches; ++notch) {
            xcb_test_fake_input(client->get(), XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_test_fake_input(client->get(), XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        }
        client->sync();
    }
    // The trigger row whose cell the pointer is over; -1 when none (a
    // header, the thin gap between two rows' cells).
    int rowUnderPointer() {
        const CGPoint pointer = window->mouseLocationOutsideOfEventStream();
        for (int row = 0; row < int(list().tableData().size()); ++row) {
            NSView* cell = list().tableView()->view(0, row, false);
            if (cell && !list().tableData()[std::size_t(row)].isGroup && windowFrame(*cell).contains(pointer))
                return row;
        }
        return -1;
    }
    std::vector<std::string> rowUnderPointerOnly() {
        const int row = rowUnderPointer();
        if (row < 0) return {};
        return {list().tableData()[std::size_t(row)].name};
    }
    // The n-th Wi-Fi trigger, "Trigger <n>".
    static ShortcutData sample(int n) {
        ShortcutData shortcut = samples::wifi("t" + std::to_string(n), "Trigger " + std::to_string(n));
        shortcut.shortcutID = "Lights.sh";
        return shortcut;
    }
    // `count` more triggers, for a list taller than its place; shown.
    void addTriggers(int count) {
        const int first = int(model->data.shortcuts.size());
        for (int i = first; i < first + count; ++i) model->update(sample(i));
        loop_->advance(ShortcutModel::notificationDelay);
        settle();
    }
    // A smaller window with 14 triggers: a list taller than its place.
    void showTallList() {
        window->setContentSize(CGSize(720, 420));
        settle();
        addTriggers(14 - int(model->data.shortcuts.size()));
        ASSERT_GT(list().tableView()->frame().height(), list().scrollView()->contentView()->bounds().height())
            << "the list does not scroll";
    }
    // Triggers 0 to count - 1 only, shown.
    void keepTriggers(int count) {
        model->data.shortcuts.clear();
        for (int i = 0; i < count; ++i) model->data.shortcuts.push_back(sample(i));
        model->notifyDataUpdated();
        loop_->advance(ShortcutModel::notificationDelay);
        settle();
    }
    std::vector<std::string> triggerNames() {
        std::vector<std::string> names;
        for (const auto& shortcut : model->data.shortcuts) names.push_back(shortcut.name);
        std::sort(names.begin(), names.end());
        return names;
    }
    // The name of the selected row; empty when none is.
    std::string selectedName() {
        const int row = list().tableView()->selectedRow();
        return row < 0 ? "" : list().tableData()[std::size_t(row)].name;
    }
    // The name in the form of the detail pane; empty without one.
    std::string formName() {
        auto form = triggerForm();
        return form ? form->nameElement()->value() : "";
    }
    // Shown and, with the window key and the list the first responder,
    // in the colour of a selection that has the focus.
    ::testing::AssertionResult shownSelected(int row) {
        NSTableRowView* rowView = list().tableView()->rowView(row, false);
        if (!rowView) return ::testing::AssertionFailure() << "row " << row << " is out of sight";
        if (!rowView->isSelected() || !rowView->isEmphasized())
            return ::testing::AssertionFailure() << "row " << row << " selected " << rowView->isSelected()
                                                 << ", emphasized " << rowView->isEmphasized();
        return ::testing::AssertionSuccess();
    }
    // Whether the window shows the list's focus ring: the middle of the
    // list's left and bottom edges in the ring's colour.
    bool listRingShows() {
        const Shot now = shot(*window);
        const ScreenRect place = pixelRect(*list().scrollView()->contentView());
        const NSColor colour = NSColor::keyboardFocusIndicatorColor();
        const auto channel = [](CGFloat value) { return std::uint32_t(std::lround(value * 255)); };
        const std::uint32_t ring =
            channel(colour.redComponent()) << 16 | channel(colour.greenComponent()) << 8 | channel(colour.blueComponent());
        return colourDistance(now.at(place.x, place.y + place.height / 2), ring) <= 24 &&
               colourDistance(now.at(place.x + place.width / 2, place.y + place.height - 1), ring) <= 24;
    }

    TempDir dir;
    ScopedEnv home{"HOME", dir.path()};
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    std::shared_ptr<ShortcutModel> model = std::make_shared<ShortcutModel>(URL::fileURLWithPath(dir.file("data"), true));
    std::shared_ptr<MainScreenViewController> main;
    std::shared_ptr<NSWindow> window;
    int runs = 0;
    std::string lastRan;
    int renders = 0;
};

// A row's Run or Duplicate reloads the list under the still pointer (after
// the model's delay), and so may a change the row did not make. The row
// under the pointer then shows its buttons, and a click on its Duplicate
// (for Run and Duplicate: at the same place as the first click) duplicates
// it instead of opening its form.
TEST_F(MainWindowInputTest, AfterAReloadTheRowUnderThePointerShowsItsButtonsForTheNextClick) {
    struct Case {
        const char* what;
        // The change that reloads the list, with the pointer on `buttons`.
        std::function<void(const std::vector<NSButton*>& buttons)> change;
        // Other rows come under the pointer.
        bool rowsMove = false;
    };
    const std::vector<Case> cases = {
        {"Run clicked", [this](const auto& buttons) { clickView(*buttons[0]); }},
        {"Duplicate clicked", [this](const auto& buttons) { clickView(*buttons[1]); }},
        // A new kind's header and row come in above: the rows move a little
        // under the pointer, which rests near a row's lower edge.
        {"another kind's trigger added above",
         [this](const auto& buttons) {
             const CGRect cell = windowFrame(*buttons[1]->superview());
             movePointer(onScreen(*window, CGPoint(cell.midX(), cell.minY() + 3)));
             settle();
             ShortcutData app = samples::trigger("app", samples::payloads(true)[1]);
             app.name = "Above";
             model->update(app);
         },
         true},
    };
    int step = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int row = rowOf("Trigger 2");
        ASSERT_GE(row, 0);
        NSView* cell = list().tableView()->view(0, row, true);
        ASSERT_TRUE(cell);
        // In from outside the window, as the person's hand comes.
        movePointer({1270, 1010});
        settle();
        movePointer(onScreen(*window, centerInWindow(*cell)));
        settle();
        ASSERT_EQ(rowsShowingButtons(), std::vector<std::string>{"Trigger 2"}) << "hover shows the buttons";
        auto buttons = rowButtons(row);
        ASSERT_EQ(buttons.size(), 3u);
        const xcb_point_t duplicateAt = onScreen(*window, centerInWindow(*buttons[1]));

        c.change(buttons);
        settle();
        loop_->advance(ShortcutModel::notificationDelay);
        settle();
        // Whatever row the pointer is over now shows its buttons, and only it.
        const CGPoint pointer = window->mouseLocationOutsideOfEventStream();
        const int under = list().tableView()->rowAtPoint(list().tableView()->convertFrom(pointer, nullptr));
        ASSERT_GE(under, 0);
        const std::string name = list().tableData()[std::size_t(under)].name;
        EXPECT_EQ(rowsShowingButtons(), std::vector<std::string>{name}) << "after the reload";
        screenshot("live-hover-after-reload-" + std::to_string(step++) + ".png");

        // The second click is meant for Duplicate.
        auto now = rowButtons(under);
        ASSERT_EQ(now.size(), 3u);
        const xcb_point_t duplicateNow = onScreen(*window, centerInWindow(*now[1]));
        if (!c.rowsMove) {
            EXPECT_EQ(duplicateNow.x, duplicateAt.x);
            EXPECT_EQ(duplicateNow.y, duplicateAt.y);
        }
        const int copiesBefore = copiesOf(name);
        clickScreen(duplicateNow);
        settle();
        EXPECT_FALSE(triggerForm()) << "the click opened the row's form";
        EXPECT_EQ(copiesOf(name), copiesBefore + 1) << "the click did not duplicate " << name;
        loop_->advance(ShortcutModel::notificationDelay);
        settle();
    }
    EXPECT_EQ(runs, 1);
}

// The main window under a window manager, as people have it.
class ManagedMainWindowInputTest : public MainWindowInputTest {
protected:
    ManagedMainWindowInputTest() : MainWindowInputTest(Desktop::openbox) {}
};

// The wheel moves the list under the still pointer, some notches at a time
// down to its end (where the last notch moves it less than a row, then not
// at all) and a notch back up: each time the row under the pointer shows
// its buttons, and only it. Lists a little and a lot taller than their
// place, the pointer near the top, the middle and the bottom of a row.
TEST_F(ManagedMainWindowInputTest, AfterTheWheelTheRowUnderTheStillPointerShowsItsButtons) {
    window->setContentSize(CGSize(720, 420));
    settle();
    struct Case {
        int triggers;
        int notchesAtOnce;
    };
    const Case cases[] = {{8, 1}, {8, 5}, {10, 1}, {10, 3}, {14, 1}, {14, 5}};
    auto table = list().tableView();
    auto clip = list().scrollView()->contentView();
    auto atEnd = [&] { return clip->documentVisibleRect().maxY() >= table->frame().height() - 0.5; };
    // Where the pointer was over the same row before and after a notch that
    // brought the list to its end or left it there.
    int sameRowAtTheEnd = 0;
    for (const Case& c : cases) {
        addTriggers(c.triggers - int(model->data.shortcuts.size()));
        ASSERT_GT(table->frame().height(), clip->bounds().height()) << "the list does not scroll";
        for (double inRow : {0.1, 0.5, 0.9}) {
            SCOPED_TRACE(std::to_string(c.triggers) + " triggers, " + std::to_string(c.notchesAtOnce) +
                         " notches at once, the pointer at " + std::to_string(inRow) + " of a row");
            movePointer(onScreen(*window, centerInWindow(*clip)));
            turnWheel(20, false);
            movePointer({1270, 1010});
            settle();
            ASSERT_EQ(clip->bounds().origin.y, 0);
            const int middle = table->rowAtPoint(table->convertFrom(centerInWindow(*clip), clip.get()));
            NSView* cell = table->view(0, middle, false);
            ASSERT_TRUE(cell);
            const CGRect frame = windowFrame(*cell);
            movePointer(onScreen(*window, CGPoint(frame.midX(), frame.maxY() - inRow * frame.height())));
            settle();
            ASSERT_EQ(rowsShowingButtons(), rowUnderPointerOnly());
            for (int turn = 0, atTheEnd = 0; atTheEnd < 2; ++turn, atTheEnd += atEnd()) {
                SCOPED_TRACE("turn " + std::to_string(turn));
                ASSERT_LT(turn, 20) << "the list does not come to its end";
                const int before = rowUnderPointer();
                turnWheel(c.notchesAtOnce, true);
                settle();
                EXPECT_EQ(rowsShowingButtons(), rowUnderPointerOnly()) << "the list at " << clip->bounds().origin.y;
                if (atEnd() && before >= 0 && rowUnderPointer() == before) ++sameRowAtTheEnd;
                if (c.triggers == 10 && inRow == 0.1) screenshot("live-hover-wheel-" + std::to_string(turn) + ".png");
            }
            turnWheel(1, false);
            settle();
            EXPECT_EQ(rowsShowingButtons(), rowUnderPointerOnly()) << "a notch up from the end";
        }
    }
    EXPECT_GT(sameRowAtTheEnd, 0) << "no case left the same row under the pointer at the end";
}

// Run, Duplicate and Delete from the keyboard: the selected row shows its
// buttons wherever the pointer is, so Tab reaches them from the list, also
// while the pointer is on another row; a button that has the focus stays
// with the focus when the pointer leaves, and Space presses it.
TEST_F(ManagedMainWindowInputTest, ARowsButtonsAreReachedByTabAndPressedBySpaceWithThePointerAway) {
    struct Case {
        const char* what;
        const char* selected;
        // Where the pointer is when Tab comes; none: away from the window.
        const char* hovered;
        // Tabs from the list to the button pressed: 1 Run, 2 Duplicate.
        int tabs;
    };
    auto away = [this] {
        movePointer({1270, 1010});
        settle();
    };
    const Case cases[] = {
        {"the pointer never on the list", "Trigger 2", nullptr, 2},
        {"the pointer on another row when Tab came, gone since", "Trigger 4", "Trigger 1", 1},
    };
    int step = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        away();
        const int row = rowOf(c.selected);
        clickView(*list().tableView()->view(0, row, true));
        away();
        if (c.hovered) {
            movePointer(onScreen(*window, centerInWindow(*list().tableView()->view(0, rowOf(c.hovered), true))));
            settle();
            ASSERT_EQ(rowsShowingButtons(), (std::vector<std::string>{c.hovered, c.selected}));
        }
        ASSERT_EQ(window->firstResponder(), list().tableView().get());
        auto buttons = rowButtons(row);
        ASSERT_EQ(buttons.size(), 3u);
        for (int tab = 0; tab < c.tabs; ++tab) {
            pressKeysym(kTab);
            settle();
        }
        NSButton* focused = buttons[std::size_t(c.tabs - 1)];
        EXPECT_EQ(window->firstResponder(), focused) << "Tab did not reach the selected row's button";
        away();
        EXPECT_FALSE(focused->isHiddenOrHasHiddenAncestor()) << "the focused button is hidden";
        EXPECT_EQ(window->firstResponder(), focused) << "the focus left with the pointer";
        screenshot("live-row-buttons-by-keyboard-" + std::to_string(step++) + ".png");

        const int runsBefore = runs, copiesBefore = copiesOf(c.selected);
        pressKeysym(kSpace);
        settle();
        if (c.tabs == 1) {
            EXPECT_EQ(runs, runsBefore + 1) << "Space did not run " << c.selected;
            EXPECT_EQ(lastRan, c.selected);
        } else {
            EXPECT_EQ(copiesOf(c.selected), copiesBefore + 1) << "Space did not duplicate " << c.selected;
        }
        loop_->advance(ShortcutModel::notificationDelay);
        settle();
    }
    // The focus back on the list: the row the pointer left hides its
    // buttons, the selected one keeps them.
    pressKeysym(kTab, 0xffe1);  // Shift_L
    settle();
    EXPECT_EQ(window->firstResponder(), list().tableView().get());
    EXPECT_EQ(rowsShowingButtons(), std::vector<std::string>{"Trigger 4"});
}

// The keyboard reaches the selected row's buttons; a row's buttons that
// show because the pointer rests on it are for the pointer. The list was
// looked through with the wheel first (its rows' views made again in
// another order). Tab from the list with the still pointer on the row three
// below the selected one: Tab, Tab, Tab come to the selected row's Run,
// Duplicate and Delete, and Space deletes the selected trigger only. With
// the selected row scrolled out of sight, Tab goes on past the rows and
// reaches none of their buttons.
TEST_F(ManagedMainWindowInputTest, TabFromTheListReachesTheSelectedRowsButtonsNotThoseUnderThePointer) {
    showTallList();
    if (HasFatalFailure()) return;
    auto table = list().tableView();
    auto clip = list().scrollView()->contentView();
    struct Case {
        const char* what;
        const char* selected;
        bool outOfSight;
    };
    const Case cases[] = {
        {"the selected row in sight", "Trigger 1", false},
        {"the selected row scrolled out of sight", "Trigger 0", true},
    };
    int step = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        movePointer(onScreen(*window, centerInWindow(*clip)));
        turnWheel(4, true);
        settle();
        turnWheel(20, false);
        settle();
        ASSERT_EQ(clip->bounds().origin.y, 0);
        const int selected = rowOf(c.selected);
        ASSERT_GE(selected, 0);
        clickView(*table->view(0, selected, true));
        settle();
        ASSERT_EQ(selectedName(), c.selected);
        ASSERT_EQ(window->firstResponder(), table.get());
        movePointer(onScreen(*window, centerInWindow(*clip)));
        for (int notch = 0; c.outOfSight && table->view(0, selected, false); ++notch) {
            ASSERT_LT(notch, 20) << "the wheel did not take the selected row out of sight";
            turnWheel(1, true);
            settle();
        }
        // The pointer comes to rest on the row three below the selected one,
        // or on the middle of the list when that row is out of sight.
        NSView* below = table->view(0, selected + 3, false);
        movePointer(onScreen(*window, below ? centerInWindow(*below) : centerInWindow(*clip)));
        settle();
        const int hovered = rowUnderPointer();
        ASSERT_GE(hovered, 0);
        ASSERT_NE(hovered, selected);
        // Its views only: asking for a row's views out of sight would make them.
        const auto hoveredButtons = rowButtons(hovered);
        ASSERT_EQ(hoveredButtons.size(), 3u);
        ASSERT_FALSE(hoveredButtons[2]->isHiddenOrHasHiddenAncestor()) << "the row under the pointer shows no Delete";

        const std::vector<NSButton*> own = c.outOfSight ? std::vector<NSButton*>{} : rowButtons(selected);
        for (int tab = 0; tab < 3; ++tab) {
            pressKeysym(kTab);
            settle();
            auto* focused = dynamic_cast<NSView*>(window->firstResponder());
            const int row = focused && focused != table.get() ? table->row(focused) : -1;
            const std::string where = row >= 0  ? "a button of " + list().tableData()[std::size_t(row)].name
                                      : focused ? focused->description()
                                                : std::string("the window");
            if (c.outOfSight) {
                EXPECT_LT(row, 0) << "Tab " << tab + 1 << " went to " << where;
            } else {
                ASSERT_EQ(own.size(), 3u);
                EXPECT_EQ(window->firstResponder(), own[std::size_t(tab)]) << "Tab " << tab + 1 << " went to " << where;
            }
        }
        screenshot("live-tab-past-hover-" + std::to_string(step++) + ".png");
        if (c.outOfSight) continue;

        std::vector<std::string> left = triggerNames();
        std::erase(left, c.selected);
        pressKeysym(kSpace);
        settle();
        EXPECT_EQ(triggerNames(), left) << "Space did not delete " << c.selected << " alone";
        loop_->advance(ShortcutModel::notificationDelay);
        settle();
    }
}

// Space on a row's Delete, reached by Tab, deletes that trigger only: the
// list takes the focus, with the row now in the deleted one's place
// selected (the next one; the one before when the last row went; none when
// no trigger is left), and further Spaces there delete nothing.
TEST_F(ManagedMainWindowInputTest, SpaceOnARowsDeleteDeletesThatTriggerOnlyAndTheListTakesTheFocus) {
    struct Case {
        const char* what;
        int triggers;
        const char* deleted;
        // The row selected afterwards; empty: none.
        const char* selected;
    };
    const Case cases[] = {
        {"a row with rows below", 6, "Trigger 2", "Trigger 3"},
        {"the last row", 6, "Trigger 5", "Trigger 4"},
        {"the only row", 1, "Trigger 0", ""},
    };
    int step = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keepTriggers(c.triggers);
        std::vector<std::string> left = triggerNames();
        std::erase(left, c.deleted);
        const int row = rowOf(c.deleted);
        ASSERT_GE(row, 0);
        clickView(*list().tableView()->view(0, row, true));
        movePointer({1270, 1010});
        settle();
        ASSERT_EQ(window->firstResponder(), list().tableView().get());
        auto buttons = rowButtons(row);
        ASSERT_EQ(buttons.size(), 3u);
        for (int tab = 0; tab < 3; ++tab) {
            pressKeysym(kTab);
            settle();
        }
        ASSERT_EQ(window->firstResponder(), buttons[2]) << "Tab did not reach the row's Delete";
        const std::string picture = "live-delete-by-keyboard-" + std::to_string(step++);
        screenshot(picture + "-before.png");

        pressKeysym(kSpace);
        settle();
        EXPECT_EQ(triggerNames(), left);
        EXPECT_EQ(window->firstResponder(), list().tableView().get()) << "the focus did not go to the list";
        EXPECT_EQ(selectedName(), c.selected);
        EXPECT_EQ(formName(), c.selected) << "the detail pane does not show the selected row";
        if (*c.selected) {
            EXPECT_TRUE(shownSelected(list().tableView()->selectedRow()));
        }
        screenshot(picture + "-after.png");

        for (int press = 0; press < 2; ++press) {
            pressKeysym(kSpace);
            settle();
        }
        loop_->advance(ShortcutModel::notificationDelay);
        settle();
        EXPECT_EQ(triggerNames(), left) << "a further Space deleted another trigger";
        EXPECT_EQ(window->firstResponder(), list().tableView().get());
        EXPECT_EQ(selectedName(), c.selected);
    }
}

// A row's button with the keyboard focus keeps it while the wheel leaves
// the button in sight, and Space presses it there. Once the wheel takes it
// out of sight the list has the focus, with that row selected, and the
// next Tab goes on from the list. The selected row's Run; the same with the
// row's form edited and not saved, where the wheel must not drop the
// edits: the list takes the focus, the selection and the form stay.
TEST_F(ManagedMainWindowInputTest, ARowButtonScrolledOutOfSightHandsItsFocusToTheList) {
    showTallList();
    if (HasFatalFailure()) return;
    auto table = list().tableView();
    auto clip = list().scrollView()->contentView();
    // The fourth trigger: a notch down leaves it in sight, a few take it out.
    const int row = 4;
    const std::string name = list().tableData()[std::size_t(row)].name;
    struct Case {
        const char* what;
        // The row's name typed into, not saved.
        bool edited;
    };
    const Case cases[] = {
        {"the selected row", false},
        {"the selected row, its form edited", true},
    };
    int step = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        movePointer(onScreen(*window, centerInWindow(*clip)));
        turnWheel(20, false);
        settle();
        ASSERT_EQ(clip->bounds().origin.y, 0);
        NSView* cell = table->view(0, row, true);
        ASSERT_TRUE(cell);
        clickView(*cell);
        settle();
        std::string typed;
        if (c.edited) {
            auto& field = *dynamic_cast<FormTextInput&>(*triggerForm()->nameElement()).textInput();
            clickView(field);
            settle();
            typeText("Night");
            settle();
            typed = field.stringValue();
            ASSERT_NE(typed.find("Night"), std::string::npos) << typed;
            ASSERT_TRUE(triggerForm()->hasChanges());
            // Back to the list on the selected row, which keeps its form.
            clickView(*table->view(0, row, true));
            settle();
            ASSERT_EQ(field.stringValue(), typed);
        }
        movePointer({1270, 1010});
        settle();
        ASSERT_EQ(selectedName(), name);
        ASSERT_EQ(window->firstResponder(), table.get());
        const auto form = triggerForm();
        ASSERT_TRUE(form);
        pressKeysym(kTab);
        settle();
        auto buttons = rowButtons(row);
        ASSERT_EQ(buttons.size(), 3u);
        NSButton* run = buttons[0];
        ASSERT_EQ(window->firstResponder(), run) << "Tab did not reach the row's Run";
        const std::string selectedBefore = selectedName();
        const CGRect runInTable = run->convertTo(run->bounds(), table.get());
        const std::string picture = "live-focus-wheel-" + std::to_string(step++);
        screenshot(picture + "-0-run-focused.png");
        ASSERT_FALSE(listRingShows()) << "the list shows the focus with the row's Run";

        // The wheel over the list, a notch at a time.
        movePointer(onScreen(*window, centerInWindow(*clip)));
        settle();
        bool pressed = false;
        for (int turn = 1;; ++turn) {
            ASSERT_LE(turn, 8) << "the wheel did not take the button out of sight";
            turnWheel(1, true);
            settle();
            const CGRect shown = clip->documentVisibleRect();
            const bool inSight = runInTable.maxY() > shown.minY() && runInTable.minY() < shown.maxY();
            SCOPED_TRACE("turn " + std::to_string(turn) + ", the list at " + std::to_string(shown.minY()));
            if (inSight) {
                EXPECT_EQ(window->firstResponder(), run) << "the focus left a button in sight";
                EXPECT_EQ(selectedName(), selectedBefore);
                if (pressed) continue;
                const int runsBefore = runs;
                pressKeysym(kSpace);
                settle();
                EXPECT_EQ(runs, runsBefore + 1) << "Space did not run " << name;
                EXPECT_EQ(window->firstResponder(), run);
                screenshot(picture + "-1-in-sight.png");
                pressed = true;
                continue;
            }
            EXPECT_EQ(window->firstResponder(), table.get()) << "the focus did not go to the list";
            EXPECT_TRUE(window->isKeyWindow());
            EXPECT_TRUE(listRingShows()) << "the list does not show the focus";
            if (c.edited) {
                EXPECT_EQ(selectedName(), selectedBefore) << "the wheel selected another row";
                EXPECT_EQ(triggerForm(), form) << "the wheel replaced the edited form";
                auto shown = triggerForm();
                ASSERT_TRUE(shown) << "the wheel closed the edited form";
                EXPECT_EQ(dynamic_cast<FormTextInput&>(*shown->nameElement()).textInput()->stringValue(), typed)
                    << "the typed name is gone";
                EXPECT_TRUE(shown->hasChanges());
            } else {
                EXPECT_EQ(selectedName(), name);
                EXPECT_EQ(formName(), name) << "the detail pane does not show the selected row";
            }
            screenshot(picture + "-2-out-of-sight.png");
            break;
        }
        EXPECT_TRUE(pressed) << "the first notch took the button out of sight";

        // Tab goes on from the list, not from the window's first control.
        const auto order = window->keyViewOrder();
        const auto at = std::find(order.begin(), order.end(), table.get());
        ASSERT_NE(at, order.end()) << "the list is not in the key-view loop";
        ASSERT_GE(order.size(), 2u);
        NSView* next = std::next(at) == order.end() ? order.front() : *std::next(at);
        pressKeysym(kTab);
        settle();
        EXPECT_EQ(window->firstResponder(), next)
            << "Tab went to " << (dynamic_cast<NSView*>(window->firstResponder())
                                      ? dynamic_cast<NSView*>(window->firstResponder())->description()
                                      : std::string("the window"));
        screenshot(picture + "-3-tab.png");
    }
}

// Esc closes what is open over the form first (the help bubble, a list),
// and only then the form, with its unsaved edits.
TEST_F(MainWindowInputTest, EscClosesWhatIsOnTopBeforeTheForm) {
    auto infoButton = [](ShortcutConfigureForm& form) {
        return std::dynamic_pointer_cast<FormDetailInfoButton>(form.runLockedElement()->detailElement());
    };
    auto kindList = [](ShortcutConfigureForm& form) { return std::dynamic_pointer_cast<FormDropDown>(form.typeElement()); };
    auto bubbleShown = [infoButton](ShortcutConfigureForm& form) {
        auto info = infoButton(form);
        auto bubble = info ? info->infoView() : nullptr;
        return bubble && bubble->superview();
    };
    auto listOpen = [kindList](ShortcutConfigureForm& form) { return bool(kindList(form)->openList()); };
    using IsOpen = std::function<bool(ShortcutConfigureForm&)>;
    struct Case {
        const char* what;
        const char* picture;
        std::function<void(ShortcutConfigureForm&)> open;
        // What is open, the top first: each Esc closes the top one only.
        std::vector<IsOpen> layers;
    };
    auto openBubble = [&](ShortcutConfigureForm& form) {
        clickView(*infoButton(form)->infoButton());
        settle();
    };
    const std::vector<Case> cases = {
        {"the help bubble", "live-esc-bubble-closed.png", openBubble, {bubbleShown}},
        {"the help bubble, the focus moved on by Tab", "live-esc-bubble-after-tab-closed.png",
         [&](ShortcutConfigureForm& form) {
             openBubble(form);
             pressKeysym(kTab);
         },
         {bubbleShown}},
        {"the kind list", "live-esc-list-closed.png",
         [&](ShortcutConfigureForm& form) { clickView(*kindList(form)->overlayButton()); }, {listOpen}},
        {"the kind list opened from the keyboard over the help bubble", "live-esc-list-over-bubble-closed.png",
         [&](ShortcutConfigureForm& form) {
             openBubble(form);
             // The drop-down is a few Tabs on; the test puts the focus there.
             ASSERT_TRUE(window->makeFirstResponder(kindList(form)->overlayButton().get()));
             pressKeysym(kSpace);
         },
         {listOpen, bubbleShown}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clickView(*list().addButton());
        settle();
        auto form = triggerForm();
        ASSERT_TRUE(form) << "the add button showed no form";
        auto& name = dynamic_cast<FormTextInput&>(*form->nameElement());
        clickView(*name.textInput());
        settle();
        typeText("Night");
        settle();
        ASSERT_EQ(name.textInput()->stringValue(), "Night");

        c.open(*form);
        settle();
        for (std::size_t top = 0; top < c.layers.size(); ++top) {
            for (std::size_t layer = top; layer < c.layers.size(); ++layer)
                ASSERT_TRUE(c.layers[layer](*form)) << "layer " << layer << " is not open";
            pressKeysym(kEscape);
            settle();
            EXPECT_FALSE(c.layers[top](*form)) << "Esc left layer " << top << " open";
            for (std::size_t below = top + 1; below < c.layers.size(); ++below)
                EXPECT_TRUE(c.layers[below](*form)) << "Esc closed layer " << below << " as well";
            EXPECT_EQ(triggerForm(), form) << "Esc closed the form";
            EXPECT_EQ(name.textInput()->stringValue(), "Night") << "the edit is gone";
        }
        screenshot(c.picture);

        // Nothing is open over it now: the next Esc is the form's.
        pressKeysym(kEscape);
        settle();
        EXPECT_FALSE(triggerForm()) << "the second Esc left the form open";
    }
}

// Space, Down and Return on the kind drop-down change the kind; twelve of
// them, sent at once or a change every 36 ms, reach each new form in order,
// none lost while a form is built again.
TEST_F(MainWindowInputTest, KindChangesTypedFasterThanTheFormsAreBuiltAreAllTaken) {
    struct Pace {
        const char* what;
        std::size_t keysPerPause;
        double pause;
    };
    std::vector<std::uint32_t> keys;
    for (int change = 0; change < 12; ++change) keys.insert(keys.end(), {kSpace, kDown, kReturn});
    for (const Pace& pace : {Pace{"all at once", keys.size(), 0}, Pace{"a change every 36 ms", 3, 0.036}}) {
        SCOPED_TRACE(pace.what);
        clickView(*list().addButton());
        settle();
        auto form = triggerForm();
        ASSERT_TRUE(form);
        const std::string first = *form->typeElement()->selectedName();
        focusDropDown(form->typeElement());

        // Display order of the kinds: the twelfth after the application's.
        const std::string expected = localized("ShortcutTypeSun");
        EXPECT_TRUE(typeFast(keys, pace.keysPerPause, pace.pause, [&] {
            auto now = triggerForm();
            return now && now->typeElement()->selectedName() == expected;
        })) << "from " << first << " to "
            << (triggerForm() ? triggerForm()->typeElement()->selectedName().value_or("nothing") : "no form")
            << (NSMenu::openMenu() ? ", a list open" : "");
        auto now = triggerForm();
        ASSERT_TRUE(now);
        EXPECT_EQ(window->firstResponder(),
                  std::dynamic_pointer_cast<FormDropDown>(now->typeElement())->overlayButton().get())
            << "the focus left the kind drop-down";
        settle();
        screenshot(std::string("live-kind-burst-") + (pace.pause > 0 ? "paced" : "at-once") + ".png");
        pressKeysym(kEscape);
        settle();
    }
}

// A choice that shows or hides rows draws the form anew 0.1 s later, all
// its rows built again. Keys for the same control that come after it (a
// choice every 0.11 s) reach it: the drawing keeps the focus where it was.
TEST_F(MainWindowInputTest, KeysTypedAcrossARedrawingOfTheFormReachTheFocusedControl) {
    clickView(*list().addButton());
    settle();
    ASSERT_TRUE(triggerForm());
    triggerForm()->typeSelected(static_cast<long long>(ShortcutType::Kind::timed));
    settle();
    auto form = std::dynamic_pointer_cast<ShortcutConfigureTimeForm>(triggerForm());
    ASSERT_TRUE(form) << "no time form";
    auto repeat = form->timeRepeatElement();
    using RepeatType = ShortcutData::Timed::RepeatType;
    ASSERT_EQ(repeat->selectedIntValue(), static_cast<long long>(RepeatType::hour));
    focusDropDown(repeat);
    int choices = 0;
    repeat->setValueChanged([&choices, handler = repeat->valueChanged()](FormElement& element) {
        ++choices;
        if (handler) handler(element);
    });

    // Hour, day, hour, ... (the entry below, the entry above): each change
    // shows or hides rows.
    constexpr int kChanges = 7;
    std::vector<std::uint32_t> keys;
    for (int change = 0; change < kChanges; ++change)
        keys.insert(keys.end(), {kSpace, change % 2 ? kUp : kDown, kReturn});
    EXPECT_TRUE(typeFast(keys, 3, 0.11, [&] { return choices == kChanges; }))
        << choices << " of " << kChanges << " choices taken";
    EXPECT_EQ(renders, kChanges) << "a drawing after each choice";
    EXPECT_EQ(repeat->selectedIntValue(), static_cast<long long>(RepeatType::day));
    EXPECT_EQ(triggerForm(), form);
    EXPECT_EQ(window->firstResponder(), std::dynamic_pointer_cast<FormDropDown>(repeat)->overlayButton().get())
        << "the focus left the repeat drop-down";
}

// The main window while another program writes the data file: the model
// watches it as the application's does, and the other program writes its
// version beside it and puts it in place with `mv`.
class OtherProgramMainWindowTest : public ManagedMainWindowInputTest {
protected:
    void SetUp() override {
        ManagedMainWindowInputTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string fan = dir.write("Shortcuts/Fan.sh", "#!/bin/sh\nexit 0\n");
        ASSERT_EQ(::chmod(fan.c_str(), 0755), 0);
        for (int i = 6; i < 8; ++i) model->data.shortcuts.push_back(sample(i));
        model->notifyDataUpdated();
        ASSERT_TRUE(model->save());
        ASSERT_TRUE(model->watchDataFile());
        loop_->advance(ShortcutModel::notificationDelay);
        settle();
    }

    std::string dataFile() const { return model->dataFileURL().path(); }
    // What data.cadn holds now; absent when it does not decode.
    std::optional<CadensorData> stored() { return samples::decode(TempDir::read(dataFile())); }
    // The trigger with that id in data.cadn, if it holds it.
    std::optional<ShortcutData> storedTrigger(const std::string& id) {
        if (auto data = stored())
            for (const auto& shortcut : data->shortcuts)
                if (shortcut.id == id) return shortcut;
        return std::nullopt;
    }
    // Another program changes data.cadn: its version written beside the
    // file and moved over it. Back once the model has taken it and, when
    // `told`, told its listeners; otherwise the loop's clock has not moved
    // since, and they are still to hear of it.
    void writeFromOutside(const std::function<void(CadensorData&)>& change, bool told = true) {
        auto data = stored();
        ASSERT_TRUE(data) << "data.cadn does not decode";
        change(*data);
        const std::string beside = dir.write("other-program.tmp", samples::encode(*data));
        ASSERT_EQ(runProgram({"mv", beside, dataFile()}), 0);
        ASSERT_TRUE(waitFor([&] { return model->data == *data; })) << "the model did not take the other version";
        if (!told) return;
        loop_->advance(ShortcutModel::notificationDelay);
        settle();
    }
    // The trigger's row clicked, the pointer then away; its form shows.
    void openRow(const std::string& name) {
        const int row = rowOf(name);
        ASSERT_GE(row, 0) << name << " is not listed";
        clickView(*list().tableView()->view(0, row, true));
        movePointer({1270, 1010});
        settle();
        ASSERT_EQ(formName(), name);
    }
    // "Night" typed into a text field of the form where the click put the
    // caret; what the field holds then.
    std::string typeInto(const std::shared_ptr<FormElement>& element) {
        auto& field = *dynamic_cast<FormTextInput&>(*element).textInput();
        clickView(field);
        settle();
        typeText("Night");
        settle();
        return field.stringValue();
    }
    void clickFormButton(const std::shared_ptr<FormElementButton>& element) {
        clickView(*dynamic_cast<FormButton&>(*element).button());
        settle();
    }
    // Whether a text of the window reads `text` where a person sees it.
    bool showsLine(const std::string& text) {
        std::function<bool(const NSView&)> visit = [&](const NSView& view) {
            if (view.isHidden()) return false;
            const auto* block = dynamic_cast<const NSTextView*>(&view);
            if (block && block->string() == text && !view.visibleRect().isEmpty()) return true;
            for (const auto& subview : view.subviews())
                if (visit(*subview)) return true;
            return false;
        };
        return visit(*window->contentView());
    }
};

// A trigger's form is open while another program changes that trigger in
// data.cadn. Where the person changed no field the form shows the other
// program's values; what they typed stays, also as they type on; where both
// changed one field, or the trigger was removed, a line in the form says so.
// Done then saves what the form shows (a removed trigger back), Cancel
// leaves the other program's version.
TEST_F(OtherProgramMainWindowTest, AnOpenFormTakesAnotherProgramsVersionAndDoneSavesWhatItShows) {
    enum class Typed { nothing, name, network };
    struct Case {
        const char* what;
        const char* trigger;
        // Typed into the form before the other program writes.
        Typed typed;
        // The other program's change of the trigger; none: it removes it.
        std::function<void(ShortcutData&)> onDisk;
        // The key of the line the form shows then; none: no line.
        const char* line = nullptr;
        // More typed into the same field once the other version shows.
        bool typeOn = false;
        bool cancel = false;
    };
    auto network = [](ShortcutData& shortcut) -> std::string& {
        return std::get<ShortcutData::WiFiConnection>(shortcut.type.payload()).ssid;
    };
    const std::vector<Case> cases = {
        {"nothing typed, its shortcut changed", "Trigger 0", Typed::nothing,
         [](ShortcutData& s) { s.shortcutID = "Fan.sh"; }},
        {"nothing typed, switched off", "Trigger 1", Typed::nothing, [](ShortcutData& s) { s.enabled = false; }},
        {"the name typed, switched off and its network changed", "Trigger 2", Typed::name,
         [&](ShortcutData& s) {
             s.enabled = false;
             network(s) = "Office";
         },
         nullptr, true},
        {"the network typed, renamed and its shortcut changed", "Trigger 3", Typed::network,
         [](ShortcutData& s) {
             s.name = "Renamed by hand";
             s.shortcutID = "Fan.sh";
         }},
        {"the name typed, renamed by hand too", "Trigger 4", Typed::name,
         [](ShortcutData& s) { s.name = "Renamed by hand"; }, "ShortcutChangedOnDisk"},
        {"nothing typed, removed", "Trigger 5", Typed::nothing, nullptr, "ShortcutRemovedOnDisk"},
        {"the name typed, switched off, then Cancel", "Trigger 6", Typed::name,
         [](ShortcutData& s) { s.enabled = false; }, nullptr, false, true},
    };
    int step = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        openRow(c.trigger);
        if (HasFatalFailure()) return;
        const std::string id = triggerForm()->data()->id;
        auto field = [&]() -> NSTextField& {
            auto form = triggerForm();
            auto& element = c.typed == Typed::network
                                ? *std::dynamic_pointer_cast<ShortcutConfigureWiFiForm>(form)->wifiElement()
                                : *form->nameElement();
            return *dynamic_cast<FormTextInput&>(element).textInput();
        };
        std::string typed;
        if (c.typed != Typed::nothing) {
            clickView(field());
            settle();
            typeText("Night");
            settle();
            typed = field().stringValue();
            ASSERT_NE(typed.find("Night"), std::string::npos) << typed;
        }

        const std::optional<ShortcutData> before = storedTrigger(id);
        ASSERT_TRUE(before);
        writeFromOutside([&](CadensorData& data) {
            for (auto& shortcut : data.shortcuts)
                if (shortcut.id == id && c.onDisk) c.onDisk(shortcut);
            if (!c.onDisk) std::erase_if(data.shortcuts, [&](const ShortcutData& s) { return s.id == id; });
        });
        if (HasFatalFailure()) return;
        // The other program's version with what was typed over it.
        ShortcutData expected = *before;
        if (c.onDisk) c.onDisk(expected);
        if (c.typed == Typed::name) expected.name = typed;
        if (c.typed == Typed::network) network(expected) = typed;

        auto form = triggerForm();
        ASSERT_TRUE(form) << "the form closed";
        EXPECT_EQ(form->nameElement()->value(), expected.name);
        EXPECT_EQ(form->shortcutElement()->selectedValue(), expected.shortcutID);
        EXPECT_EQ(form->enabledElement()->value(), expected.enabled);
        auto wifiForm = std::dynamic_pointer_cast<ShortcutConfigureWiFiForm>(form);
        ASSERT_TRUE(wifiForm);
        EXPECT_EQ(wifiForm->wifiElement()->value(), network(expected));
        for (const char* key : {"ShortcutChangedOnDisk", "ShortcutRemovedOnDisk"})
            EXPECT_EQ(showsLine(localized(key)), c.line && std::string(c.line) == key) << key;
        screenshot("live-other-program-" + std::to_string(step++) + ".png");
        if (c.typeOn) {
            typeText("ly");
            settle();
            const std::string more = std::string(typed).insert(typed.find("Night") + 5, "ly");
            EXPECT_EQ(field().stringValue(), more) << "the keys typed on did not reach the field as it was";
            expected.name = more;
        }

        clickFormButton(c.cancel ? form->cancelButton() : form->doneButton());
        EXPECT_FALSE(triggerForm()) << "the form stayed open";
        loop_->advance(ShortcutModel::saveDelay);
        settle();
        const std::optional<ShortcutData> saved = storedTrigger(id);
        if (c.cancel) {
            ShortcutData theirs = *before;
            c.onDisk(theirs);
            EXPECT_EQ(saved, std::optional(theirs)) << "Cancel did not leave the other program's version";
        } else {
            EXPECT_EQ(saved, std::optional(expected)) << "Done did not save what the form showed";
        }
    }
}

// Done or Return that comes right after another program changed the open
// trigger, before the form has taken that version (the model tells it a
// moment later) or while Done is held down as the form hears of it, saves
// the merged form or leaves the form open with its line saying why, as the
// table at ShortcutConfigureForm::save says: another network (the payload),
// event or interval, or another name, where the person changed nothing of
// it, is saved with their edits; a network they are typing in, changed
// too, or the trigger removed, keeps the form open with the line, and the
// next Done saves what it shows.
TEST_F(OtherProgramMainWindowTest, DoneAsAnotherProgramChangesTheTriggerSavesTheMergedFormOrSaysWhy) {
    using SD = ShortcutData;
    enum class Press { done, returnKey, doneHeld };
    struct Case {
        const char* what;
        const char* trigger;
        Press press;
        // Typed before the other program writes: into the name, or into the
        // network field, which keeps the focus.
        bool typeName = false;
        bool typeNetwork = false;
        // The other program's change of the trigger; none: it removes it.
        std::function<void(SD&)> onDisk;
        // The key of the line the form stays open with; none: it saves.
        const char* line = nullptr;
    };
    auto network = [](SD& shortcut) -> std::string& {
        return std::get<SD::WiFiConnection>(shortcut.type.payload()).ssid;
    };
    auto office = [&](SD& s) { network(s) = "Office"; };
    const std::vector<Case> cases = {
        {"another network, Done", "Trigger 0", Press::done, false, false, office},
        {"another network, the name typed, Return", "Trigger 1", Press::returnKey, true, false, office},
        {"another event, Done held as the form hears of it", "Trigger 2", Press::doneHeld, false, false,
         [](SD& s) { std::get<SD::WiFiConnection>(s.type.payload()).event = SD::WiFiConnection::Event::disconnected; }},
        {"another interval, Done", "Hourly", Press::done, false, false,
         [](SD& s) { std::get<SD::Timed>(s.type.payload()).multiplier = 2; }},
        {"another name only, Done", "Trigger 3", Press::done, false, false, [](SD& s) { s.name = "Renamed by hand"; }},
        {"another network where one is typed, Done", "Trigger 4", Press::done, false, true, office,
         "ShortcutChangedOnDisk"},
        {"another network where one is typed, Done held", "Trigger 5", Press::doneHeld, false, true, office,
         "ShortcutChangedOnDisk"},
        {"removed, the name typed, Return", "Trigger 6", Press::returnKey, true, false, nullptr,
         "ShortcutRemovedOnDisk"},
    };
    SD hourly = samples::trigger("hourly", SD::Timed{.fireDate = Date(789296400),
                                                     .type = SD::Timed::RepeatType::hour,
                                                     .multiplier = 1,
                                                     .weekdays = std::set<std::int64_t>{1, 2, 3, 4, 5, 6, 7}});
    hourly.name = "Hourly";
    hourly.shortcutID = "Lights.sh";
    model->update(hourly);
    loop_->advance(ShortcutModel::saveDelay);
    settle();
    ASSERT_TRUE(storedTrigger("hourly"));
    int step = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        openRow(c.trigger);
        if (HasFatalFailure()) return;
        auto form = triggerForm();
        const std::string id = form->data()->id;
        const std::string typedName = c.typeName ? typeInto(form->nameElement()) : "";
        const std::string typedNetwork =
            c.typeNetwork ? typeInto(std::dynamic_pointer_cast<ShortcutConfigureWiFiForm>(form)->wifiElement()) : "";
        const std::optional<SD> before = storedTrigger(id);
        ASSERT_TRUE(before);
        // What Done saves in the end: the other program's version with what
        // was typed over it; the trigger back when it was removed.
        SD expected = *before;
        if (c.onDisk) c.onDisk(expected);
        if (c.typeName) expected.name = typedName;
        if (c.typeNetwork) network(expected) = typedNetwork;

        auto change = [&](CadensorData& data) {
            for (auto& shortcut : data.shortcuts)
                if (shortcut.id == id && c.onDisk) c.onDisk(shortcut);
            if (!c.onDisk) std::erase_if(data.shortcuts, [&](const SD& s) { return s.id == id; });
        };
        NSButton& done = *dynamic_cast<FormButton&>(*form->doneButton()).button();
        const xcb_point_t doneAt = onScreen(*window, centerInWindow(done));
        if (c.press == Press::doneHeld) {
            movePointer(doneAt);
            xcb_test_fake_input(client->get(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            ASSERT_TRUE(waitFor([&] { return done.isHighlighted(); })) << "the press did not reach Done";
            writeFromOutside(change);
            if (HasFatalFailure()) return;
            xcb_test_fake_input(client->get(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        } else {
            writeFromOutside(change, false);
            if (HasFatalFailure()) return;
            if (c.press == Press::done) {
                clickScreen(doneAt);
            } else {
                pressKeysym(kReturn);
            }
        }
        // Taken: the form closed or built anew, or it holds a line (drawn
        // with the next render).
        ASSERT_TRUE(waitFor([&] { return triggerForm() != form || !form->noticeElements().empty(); }))
            << "Done did nothing";
        settle();
        screenshot("live-done-as-another-program-writes-" + std::to_string(step++) + ".png");
        if (c.line) {
            ASSERT_TRUE(triggerForm()) << "the form closed";
            EXPECT_TRUE(showsLine(localized(c.line))) << "the form stays open without saying why";
            if (c.typeNetwork) {
                EXPECT_EQ(std::dynamic_pointer_cast<ShortcutConfigureWiFiForm>(triggerForm())->wifiElement()->value(),
                          typedNetwork);
            }
            clickFormButton(triggerForm()->doneButton());
        }
        EXPECT_FALSE(triggerForm()) << "the form stayed open";
        loop_->advance(ShortcutModel::saveDelay);
        settle();
        EXPECT_EQ(storedTrigger(id), std::optional(expected)) << "Done did not save the merged form";
    }
}

// The person types a new name and presses Done while another program
// changes another field of that trigger (its network): by a rename (`mv`)
// or by a redirection into the file (`cat … > data.cadn`), landing just
// before the Done, or just after it with a version read before it. Each
// changed its own field: data.cadn and the list hold both, and no copy is
// made. Where the other program renamed the trigger too, both changed the
// name: its name stands in data.cadn, the typed one is in a copy.
TEST_F(OtherProgramMainWindowTest, ANameTypedAndDoneBesideAnotherProgramsChangeOfAnotherFieldKeepsBoth) {
    struct Case {
        const char* what;
        const char* trigger;
        bool rename;     // else a redirection into the file
        bool afterDone;  // a version read before the Done, written after it
        bool sameField = false;
    };
    const std::vector<Case> cases = {
        {"by a rename, before Done", "Trigger 0", true, false},
        {"by a redirection, before Done", "Trigger 1", false, false},
        {"by a rename, after Done", "Trigger 2", true, true},
        {"by a redirection, after Done", "Trigger 3", false, true},
        {"the name too, by a rename, after Done", "Trigger 4", true, true, true},
    };
    const std::string folder = std::filesystem::path(dataFile()).parent_path().string();
    auto copies = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("data.cadn.conflict-", 0) == 0) found.push_back(entry.path().string());
        }
        return found;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        openRow(c.trigger);
        if (HasFatalFailure()) return;
        auto form = triggerForm();
        const std::string id = form->data()->id;
        const std::string typed = typeInto(form->nameElement());
        ASSERT_NE(typed.find("Night"), std::string::npos) << typed;

        // The other program's version of what it read now.
        auto read = stored();
        ASSERT_TRUE(read);
        for (auto& shortcut : read->shortcuts) {
            if (shortcut.id != id) continue;
            std::get<ShortcutData::WiFiConnection>(shortcut.type.payload()).ssid = "Office";
            if (c.sameField) shortcut.name = "Renamed by hand";
        }
        auto write = [&] {
            const std::string beside = dir.write("other-program.tmp", samples::encode(*read));
            ASSERT_EQ(c.rename ? runProgram({"mv", beside, dataFile()})
                               : runProgram({"sh", "-c", R"(cat "$1" > "$2" && rm "$1")", "sh", beside, dataFile()}),
                      0);
        };
        if (!c.afterDone) write();
        clickFormButton(form->doneButton());
        ASSERT_FALSE(triggerForm()) << "the form stayed open";
        loop_->advance(ShortcutModel::saveDelay);
        settle();
        if (c.afterDone) {
            ASSERT_EQ(storedTrigger(id)->name, typed) << "the Done was not saved";
            write();
        }
        // Taken by the model, then saved.
        ASSERT_TRUE(waitFor([&] {
            for (const auto& shortcut : model->data.shortcuts) {
                if (shortcut.id != id) continue;
                return std::get<ShortcutData::WiFiConnection>(shortcut.type.payload()).ssid == "Office";
            }
            return false;
        })) << "the model did not take the other program's network";
        loop_->advance(ShortcutModel::saveDelay + ShortcutModel::settleTime);
        model->save();
        settle();
        const std::optional<ShortcutData> saved = storedTrigger(id);
        ASSERT_TRUE(saved);
        EXPECT_EQ(std::get<ShortcutData::WiFiConnection>(saved->type.payload()).ssid, "Office");
        if (!c.sameField) {
            EXPECT_EQ(saved->name, typed) << "the typed name is not in data.cadn";
            EXPECT_TRUE(copies().empty()) << "a copy was made";
            loop_->advance(ShortcutModel::notificationDelay);
            settle();
            EXPECT_GE(rowOf(typed), 0) << typed << " is not listed";
            continue;
        }
        EXPECT_EQ(saved->name, "Renamed by hand");
        const auto made = copies();
        ASSERT_EQ(made.size(), 1u) << "no copy keeps the typed name";
        auto kept = samples::decode(TempDir::read(made[0]));
        ASSERT_TRUE(kept);
        bool keepsTyped = false;
        for (const auto& shortcut : kept->shortcuts) {
            keepsTyped = keepsTyped || (shortcut.id == id && shortcut.name == typed);
        }
        EXPECT_TRUE(keepsTyped) << "the copy lacks the typed name";
    }
}

// Another program switches off or renames a trigger above the selected one,
// and the rows move: the selection moves with its trigger, so Tab and Space
// on its Delete delete the trigger the form shows. A selected trigger the
// other program removed leaves no row selected; its form stays and says so.
TEST_F(OtherProgramMainWindowTest, TheSelectionFollowsItsTriggerWhenAnotherProgramMovesTheRows) {
    struct Case {
        const char* what;
        const char* selected;
        std::function<void(CadensorData&)> change;
        bool removed = false;
    };
    auto edited = [](const char* name, std::function<void(ShortcutData&)> change) {
        return [name, change](CadensorData& data) {
            for (auto& shortcut : data.shortcuts)
                if (shortcut.name == name) change(shortcut);
        };
    };
    const std::vector<Case> cases = {
        {"a trigger above switched off", "Trigger 3", edited("Trigger 1", [](ShortcutData& s) { s.enabled = false; })},
        {"a trigger above renamed to sort below it", "Trigger 4",
         edited("Trigger 0", [](ShortcutData& s) { s.name = "Trigger 9"; })},
        {"the selected trigger removed", "Trigger 2",
         [](CadensorData& data) {
             std::erase_if(data.shortcuts, [](const ShortcutData& s) { return s.name == "Trigger 2"; });
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        openRow(c.selected);
        if (HasFatalFailure()) return;
        const int rowBefore = rowOf(c.selected);
        ASSERT_EQ(window->firstResponder(), list().tableView().get());
        writeFromOutside(c.change);
        if (HasFatalFailure()) return;
        EXPECT_EQ(formName(), c.selected) << "the form changed";
        if (c.removed) {
            EXPECT_EQ(selectedName(), "") << "a row the form does not show is selected";
            EXPECT_TRUE(showsLine(localized("ShortcutRemovedOnDisk")));
            continue;
        }
        const int row = rowOf(c.selected);
        ASSERT_NE(row, rowBefore) << "the rows did not move";
        EXPECT_EQ(selectedName(), c.selected) << "the selection stayed at its row number";
        EXPECT_TRUE(shownSelected(row));

        std::vector<std::string> left = triggerNames();
        std::erase(left, c.selected);
        for (int tab = 0; tab < 3; ++tab) {
            pressKeysym(kTab);
            settle();
        }
        auto buttons = rowButtons(row);
        ASSERT_EQ(buttons.size(), 3u);
        ASSERT_EQ(window->firstResponder(), buttons[2]) << "Tab did not reach the Delete of the form's trigger";
        pressKeysym(kSpace);
        settle();
        EXPECT_EQ(triggerNames(), left);
        loop_->advance(ShortcutModel::notificationDelay);
        settle();
    }
}

}  // namespace
