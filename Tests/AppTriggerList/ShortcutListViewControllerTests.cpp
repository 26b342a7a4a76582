#include <cairo.h>

#include <cstring>
#include <functional>
#include <algorithm>

#include "AppKitTestSupport.h"
#include "ModelSamples.h"
#include "PictureChecks.h"
#include "ShortcutConfigureForm.h"
#include "ShortcutListViewController.h"
#include "StderrCapture.h"
#include "StringExtensions.h"
#include "TempDir.h"

using namespace samples;

namespace {

using CellData = ShortcutListViewController::CellData;

ShortcutData named(std::string id, std::string name, bool enabled, ShortcutType type = SD::WiFiConnection{
                                                                          .event = SD::WiFiConnection::Event::connected,
                                                                          .ssid = "*"}) {
    ShortcutData s = trigger(std::move(id), std::move(type), false);
    s.name = std::move(name);
    s.enabled = enabled;
    return s;
}

ShortcutType appType() {
    return SD::App{.event = SD::App::Event::launched, .bundleID = "org.example.editor", .name = "Editor"};
}
ShortcutType timedType() { return SD::Timed{.fireDate = Date(789300000), .type = SD::Timed::RepeatType::day}; }

// Row texts: "# title" for a header, the id otherwise.
std::vector<std::string> outline(const std::vector<CellData>& rows) {
    std::vector<std::string> out;
    for (auto& row : rows) out.push_back(row.isGroup ? "# " + row.name : row.id);
    return out;
}

std::vector<NSButton*> buttonsOf(NSView* cell) {
    std::vector<NSButton*> out;
    if (!cell) return out;
    for (auto& sub : cell->subviews())
        if (auto* button = dynamic_cast<NSButton*>(sub.get())) out.push_back(button);
    return out;
}

std::vector<NSTextField*> fieldsOf(NSView* cell) {
    std::vector<NSTextField*> out;
    if (!cell) return out;
    for (auto& sub : cell->subviews())
        if (auto* field = dynamic_cast<NSTextField*>(sub.get())) out.push_back(field);
    return out;
}

class TriggerListTest : public AppKitTest {
public:
    void show(std::vector<ShortcutData> triggers, CGFloat height = 400) {
        model->data.shortcuts = std::move(triggers);
        list = ShortcutListViewController::make(model);
        window = makeWindow(300, height);
        window->setContentViewController(list);
        window->makeKeyAndOrderFront();
        window->layoutIfNeeded();
    }
    NSTableView& table() { return *list->tableView(); }
    NSView* cell(int row) { return table().view(0, row, false); }
    // A button of a trigger row, left to right: play, duplicate, delete.
    NSButton* button(int row, std::size_t index) {
        auto buttons = buttonsOf(cell(row));
        std::sort(buttons.begin(), buttons.end(),
                  [](NSButton* a, NSButton* b) { return a->frame().origin.x < b->frame().origin.x; });
        return index < buttons.size() ? buttons[index] : nullptr;
    }
    void clickRow(int row) {
        const CGRect rect = table().rectOfRow(row);
        click(window, table().convertTo(CGPoint(rect.origin.x + 20, rect.midY()), nullptr));
    }

    TempDir dir;
    std::shared_ptr<ShortcutModel> model = std::make_shared<ShortcutModel>(URL::fileURLWithPath(dir.path(), true));
    std::shared_ptr<ShortcutListViewController> list;
    std::shared_ptr<NSWindow> window;
};

}  // namespace

TEST_F(TriggerListTest, GroupsFollowTheFixedKindOrderAndSortEnabledFirstByCodePoint) {
    struct Case {
        const char* what;
        std::vector<ShortcutData> triggers;
        std::vector<std::string> rows;
    };
    const std::string app = "# " + localized("ShortcutTypeApp");
    const std::string time = "# " + localized("ShortcutTypeTime");
    const std::string wifi = "# " + localized("ShortcutTypeWiFi");
    const std::vector<Case> cases = {
        {"no triggers, no rows", {}, {}},
        {"application before time though time is the first kind",
         {named("t", "x", true, timedType()), named("a", "x", true, appType())},
         {app, "a", time, "t"}},
        {"enabled first, each part by name",
         {named("b", "b", true), named("A", "A", false), named("a", "a", true)},
         {wifi, "a", "b", "A"}},
        {"upper case before lower case", {named("a", "a", true), named("B", "B", true)}, {wifi, "B", "a"}},
        {"ties keep the model's order", {named("2", "same", true), named("1", "same", true)}, {wifi, "2", "1"}},
        {"composed and decomposed names tie, and sort by code point (z before e-acute)",
         {named("d", "Cafe\xCC\x81", true), named("c", "Caf\xC3\xA9", true), named("z", "Cafz", true)},
         {wifi, "z", "d", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CadensorData data;
        data.shortcuts = c.triggers;
        EXPECT_EQ(outline(ShortcutListViewController::rows(data)), c.rows);
    }
}

TEST_F(TriggerListTest, AModelChangeReloadsTheListAndTheEmptyHint) {
    show({});
    EXPECT_EQ(table().numberOfRows(), 0);
    EXPECT_FALSE(list->emptyTriggersView()->isHidden());

    model->update(named("1", "same", true));
    model->update(named("2", "same", true));
    loop_->advance(ShortcutModel::notificationDelay);
    EXPECT_EQ(outline(list->tableData()), (std::vector<std::string>{"# " + localized("ShortcutTypeWiFi"), "1", "2"}));
    EXPECT_EQ(table().numberOfRows(), 3);
    EXPECT_TRUE(list->emptyTriggersView()->isHidden());

    // An edited trigger goes to the end of the model, so after its twin.
    model->update(named("1", "same", true));
    loop_->advance(ShortcutModel::notificationDelay);
    EXPECT_EQ(outline(list->tableData()), (std::vector<std::string>{"# " + localized("ShortcutTypeWiFi"), "2", "1"}));

    model->data.shortcuts.clear();
    model->notifyDataUpdated();
    loop_->advance(ShortcutModel::notificationDelay);
    EXPECT_EQ(table().numberOfRows(), 0);
    EXPECT_FALSE(list->emptyTriggersView()->isHidden());
}

// A start after a last save that kept the data only in a copy, with
// data.cadn holding nothing: the empty list says where the data is and how
// to bring it back, as the start line does, as plain text (a path may hold
// Markdown's marks). Without a note that names an existing copy, and while
// the list shows a trigger, it does not. Nothing is restored.
TEST_F(TriggerListTest, AnEmptyListNamesTheCopyTheLastSaveKeptTheDataIn) {
    const std::string copyName = "data.cadn.conflict-20261216-230000";
    CadensorData kept;
    kept.shortcuts = {named("k1", "Kept one", true), named("k2", "Kept two", true)};
    struct Case {
        const char* what;
        std::string dataFile;
        bool copy;
        std::string note;
        bool named;
    };
    const std::vector<Case> cases = {
        {"an empty data file, the note and its copy", "", true, copyName, true},
        {"a data file with no triggers", encode(CadensorData{}), true, copyName, true},
        {"no note", "", true, "", false},
        {"the copy gone", "", false, copyName, false},
        {"the note names no copy of this program's", "", true, "notes.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        folder.write("data.cadn", c.dataFile);
        if (c.copy) folder.write(copyName, encode(kept));
        if (!c.note.empty()) folder.write(".data.cadn.last-copy", c.note);
        folder.write("notes.txt", encode(kept));
        model = std::make_shared<ShortcutModel>(URL::fileURLWithPath(folder.path(), true));
        StderrCapture told;
        model->load();
        show({});
        const auto& hint = *list->emptyTriggersView()->hintText();
        EXPECT_FALSE(list->emptyTriggersView()->isHidden());
        if (!c.named) {
            EXPECT_EQ(hint.value(), localized("NoTriggersHint"));
            EXPECT_TRUE(hint.parseMarkdown());
            continue;
        }
        const std::string dataFile = folder.file("data.cadn");
        EXPECT_EQ(hint.value(), formatted(localized("NoTriggersKeptCopyHint"), {folder.file(copyName), dataFile}));
        EXPECT_NE(hint.value().find(folder.file(copyName)), std::string::npos);
        EXPECT_NE(hint.value().find("quit Cadensor, then copy that file over " + dataFile), std::string::npos);
        EXPECT_FALSE(hint.parseMarkdown());
        EXPECT_NE(told.text().find(folder.file(copyName)), std::string::npos) << told.text();

        // A trigger of the user's: the rows, no hint; all gone again: the
        // copy is still where the data is.
        model->update(named("1", "New", true));
        loop_->advance(ShortcutModel::notificationDelay);
        EXPECT_TRUE(list->emptyTriggersView()->isHidden());
        model->data.shortcuts.clear();
        model->notifyDataUpdated();
        loop_->advance(ShortcutModel::notificationDelay);
        EXPECT_FALSE(list->emptyTriggersView()->isHidden());
        EXPECT_EQ(hint.value(), formatted(localized("NoTriggersKeptCopyHint"), {folder.file(copyName), dataFile}));

        // The note cleared away while the window was hidden: shown again,
        // it shows the hint to add a trigger, as Markdown.
        window->orderOut();
        ASSERT_EQ(::unlink(folder.file(".data.cadn.last-copy").c_str()), 0);
        window->makeKeyAndOrderFront();
        window->layoutIfNeeded();
        EXPECT_EQ(hint.value(), localized("NoTriggersHint"));
        EXPECT_TRUE(hint.parseMarkdown());
        EXPECT_EQ(TempDir::read(dataFile).find("Kept one"), std::string::npos) << "restored without the user";
    }
}

TEST_F(TriggerListTest, RowsShowLastRunOpacityAndBoundedValidNames) {
    auto ran = named("ran", "Ran", true);
    ran.lastRun = Date(789300000);
    auto off = named("off", std::string(300, 'x') + "\xFF", false);
    show({ran, off});
    ASSERT_EQ(outline(list->tableData()), (std::vector<std::string>{"# " + localized("ShortcutTypeWiFi"), "ran", "off"}));

    auto ranFields = fieldsOf(cell(1));
    ASSERT_EQ(ranFields.size(), 2u);
    EXPECT_EQ(ranFields[0]->stringValue(), "Ran");
    const std::string format = localized("LastRunDate");
    EXPECT_EQ(ranFields[1]->stringValue().substr(0, format.find("%@")), format.substr(0, format.find("%@")));
    EXPECT_NE(ranFields[1]->stringValue(), localized("LastRunNever"));
    EXPECT_EQ(ranFields[0]->alphaValue(), 1.0);
    EXPECT_TRUE(button(1, 0)->isEnabled());

    auto offFields = fieldsOf(cell(2));
    ASSERT_EQ(offFields.size(), 2u);
    EXPECT_EQ(offFields[0]->stringValue(), labelText(off.name));
    EXPECT_LT(offFields[0]->stringValue().size(), 300u);
    EXPECT_EQ(offFields[1]->stringValue(), localized("LastRunNever"));
    EXPECT_EQ(offFields[0]->alphaValue(), 0.5);
    EXPECT_EQ(offFields[1]->alphaValue(), 0.5);
    EXPECT_FALSE(button(2, 0)->isEnabled());
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(button(2, i)->isHidden());
}

TEST_F(TriggerListTest, RowButtonsPassTheIdOfTheirRowAndIgnoreStaleTags) {
    show({named("b", "b", true), named("a", "a", true), named("t", "t", true, timedType())});
    ASSERT_EQ(outline(list->tableData()),
              (std::vector<std::string>{"# " + localized("ShortcutTypeTime"), "t", "# " + localized("ShortcutTypeWiFi"),
                                        "a", "b"}));
    std::vector<std::string> played, duplicated, deleted;
    list->playShortcutClickedHandler = [&](const std::string& id) { played.push_back(id); };
    list->duplicateShortcutClickedHandler = [&](const std::string& id) { duplicated.push_back(id); };
    list->deleteShortcutClickedHandler = [&](const std::string& id) { deleted.push_back(id); };

    button(3, 0)->performClick();
    button(4, 1)->performClick();
    button(1, 2)->performClick();
    EXPECT_EQ(played, std::vector<std::string>{"a"});
    EXPECT_EQ(duplicated, std::vector<std::string>{"b"});
    EXPECT_EQ(deleted, std::vector<std::string>{"t"});

    // A tag outside the list or on a header row does nothing.
    NSButton stray;
    for (long tag : {-1L, 0L, 2L, 5L, 1000L}) {
        stray.setTag(tag);
        list->cellPlayButtonClicked(&stray);
        list->cellDeleteButtonClicked(&stray);
        list->cellDuplicateButtonClicked(&stray);
    }
    EXPECT_EQ(played.size() + duplicated.size() + deleted.size(), 3u);

    // Removed from the model but not yet reloaded: play finds nothing to run.
    model->data.shortcuts.erase(model->data.shortcuts.begin() + 1);  // "a"
    button(3, 0)->performClick();
    EXPECT_EQ(played, std::vector<std::string>{"a"});
    // Changed but not yet reloaded: the id reaches the owner, which runs the
    // stored trigger.
    model->update(named("b", "b renamed", true));
    button(4, 0)->performClick();
    EXPECT_EQ(played, (std::vector<std::string>{"a", "b"}));

    // After the reload the tags follow the new rows.
    loop_->advance(ShortcutModel::notificationDelay);
    ASSERT_EQ(outline(list->tableData()),
              (std::vector<std::string>{"# " + localized("ShortcutTypeTime"), "t", "# " + localized("ShortcutTypeWiFi"),
                                        "b"}));
    button(3, 2)->performClick();
    EXPECT_EQ(deleted, (std::vector<std::string>{"t", "b"}));

    // No handler: nothing happens.
    list->playShortcutClickedHandler = nullptr;
    button(3, 0)->performClick();
}

// A Delete whose handler removed the trigger takes its row away at once,
// not half a second later with the model's listeners; a click leaves the
// focus and the selection as they were.
TEST_F(TriggerListTest, ADeleteThatRemovedTheTriggerTakesItsRowAwayAtOnce) {
    show({named("a", "a", true), named("b", "b", true)});
    list->deleteShortcutClickedHandler = [&](const std::string& id) {
        std::erase_if(model->data.shortcuts, [&](const ShortcutData& s) { return s.id == id; });
        model->notifyDataUpdated();
    };
    NSResponder* focused = window->firstResponder();
    button(1, 2)->performClick();
    EXPECT_EQ(outline(list->tableData()), (std::vector<std::string>{"# " + localized("ShortcutTypeWiFi"), "b"}));
    EXPECT_EQ(table().numberOfRows(), 2);
    EXPECT_EQ(window->firstResponder(), focused);
    EXPECT_EQ(table().selectedRow(), -1);
}

// A row button with the keyboard focus stays with its trigger when a
// reload moves the trigger's row, and never passes to the trigger that
// comes into its row: with its trigger gone the list takes the focus, on
// the trigger after it, unless the form has unsaved edits.
TEST_F(TriggerListTest, AReloadKeepsTheFocusedRowButtonWithItsTrigger) {
    struct Case {
        const char* what;
        std::size_t focusedButton;  // play, duplicate, delete
        std::function<void(ShortcutModel&)> change;
        std::string focusedRow;  // its id; empty: the list has the focus
        std::string selected;    // empty: no row
        bool unsavedEdits = false;
    };
    auto removeC = [](ShortcutModel& m) {
        std::erase_if(m.data.shortcuts, [](const ShortcutData& s) { return s.id == "c"; });
        m.notifyDataUpdated();
    };
    const std::vector<Case> cases = {
        {"another trigger changed", 2, [](ShortcutModel& m) { m.update(named("b", "b", true)); }, "c", ""},
        {"a trigger added above", 1, [](ShortcutModel& m) { m.update(named("a", "a", true)); }, "c", ""},
        {"its trigger renamed to sort last", 0, [](ShortcutModel& m) { m.update(named("c", "z", true)); }, "c", ""},
        {"its trigger removed", 2, removeC, "", "d"},
        {"its trigger removed, the form edited", 2, removeC, "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        show({named("b", "b", true), named("c", "c", true), named("d", "d", true)});
        list->hasUnsavedEditsHandler = [&] { return c.unsavedEdits; };
        ASSERT_EQ(list->tableData()[2].id, "c");
        NSButton* focused = button(2, c.focusedButton);
        ASSERT_TRUE(window->makeFirstResponder(focused));

        c.change(*model);
        loop_->advance(ShortcutModel::notificationDelay);
        if (c.focusedRow.empty()) {
            EXPECT_EQ(window->firstResponder(), &table());
        } else {
            int row = 0;
            while (row < table().numberOfRows() && list->tableData()[std::size_t(row)].id != c.focusedRow) ++row;
            NSButton* now = button(row, c.focusedButton);
            ASSERT_TRUE(now);
            EXPECT_EQ(window->firstResponder(), now);
            EXPECT_FALSE(now->isHidden());
        }
        const int selected = table().selectedRow();
        EXPECT_EQ(selected < 0 ? "" : list->tableData()[std::size_t(selected)].id, c.selected);
    }
}

// The keyboard focus leaving a row's button out of sight (the wheel) goes
// to the list and selects the row, so opening its form, only when that
// drops no unsaved edits of the form shown; a click on another row
// replaces the form as always.
TEST_F(TriggerListTest, TheFocusLeavingARowOutOfSightSelectsItOnlyWithoutUnsavedEdits) {
    struct Case {
        const char* what;
        bool unsavedEdits;
        int selected;  // before the focus goes; its form is the one shown
        int selectedAfter;
    };
    const Case cases[] = {
        {"no edits", false, 1, 3},
        {"another row's form edited", true, 1, 1},
        {"the row's own form edited", true, 3, 3},
    };
    std::vector<ShortcutData> many;
    for (int i = 0; i < 30; ++i) many.push_back(named(std::to_string(10 + i), std::to_string(10 + i), true));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        show(many, 300);
        std::vector<std::string> edited;
        list->editShortcutClickedHandler = [&](const std::string& id) { edited.push_back(id); };
        list->hasUnsavedEditsHandler = [&] { return c.unsavedEdits; };
        clickRow(c.selected);
        ASSERT_EQ(edited, std::vector<std::string>{list->tableData()[std::size_t(c.selected)].id});
        edited.clear();
        ASSERT_TRUE(window->makeFirstResponder(button(3, 0)));

        list->scrollView()->contentView()->scroll(CGPoint(0, table().rectOfRow(4).minY()));
        EXPECT_EQ(window->firstResponder(), &table());
        EXPECT_EQ(table().selectedRow(), c.selectedAfter);
        const std::vector<std::string> opened =
            c.selectedAfter == c.selected ? std::vector<std::string>{}
                                          : std::vector<std::string>{list->tableData()[std::size_t(c.selectedAfter)].id};
        EXPECT_EQ(edited, opened);

        // A click is the user's own choice: it replaces even an edited form.
        const int shown = table().rowsInRect(table().visibleRect()).location + 2;
        clickRow(shown);
        EXPECT_EQ(table().selectedRow(), shown);
        EXPECT_EQ(edited.size(), opened.size() + 1);
    }
}

TEST_F(TriggerListTest, SelectingARowEditsItAndClearingLetsItBeOpenedAgain) {
    show({named("a", "a", true), named("b", "b", true)});
    std::vector<std::string> edited;
    list->editShortcutClickedHandler = [&](const std::string& id) { edited.push_back(id); };

    clickRow(0);  // the header
    EXPECT_EQ(table().selectedRow(), -1);
    EXPECT_TRUE(edited.empty());

    clickRow(2);
    EXPECT_EQ(edited, std::vector<std::string>{"b"});
    clickRow(2);  // already selected: no new change
    EXPECT_EQ(edited, std::vector<std::string>{"b"});

    // The detail pane went back to its intro text.
    list->clearSelection();
    EXPECT_EQ(table().selectedRow(), -1);
    EXPECT_EQ(edited, std::vector<std::string>{"b"});
    clickRow(2);
    EXPECT_EQ(edited, (std::vector<std::string>{"b", "b"}));
}

TEST_F(TriggerListTest, OnlyShownRowsGetViewsAndScrollingHidesTheButtons) {
    std::vector<ShortcutData> many;
    for (int i = 0; i < 300; ++i) many.push_back(named(std::to_string(1000 + i), "t" + std::to_string(1000 + i), true));
    show(many, 300);
    ASSERT_EQ(table().numberOfRows(), 301);
    int made = 0;
    for (int row = 0; row < 301; ++row) made += cell(row) != nullptr;
    EXPECT_GT(made, 0);
    EXPECT_LT(made, 20);

    // Hover shows the buttons of row 1 only; scrolling hides them again.
    auto* first = cell(1);
    ASSERT_NE(first, nullptr);
    const CGRect rect = table().rectOfRow(1);
    NSApplication::shared().sendEvent(
        NSEvent::mouseMoved(table().convertTo(CGPoint(rect.midX(), rect.midY()), nullptr), window));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(button(1, i)->isHidden());
    EXPECT_TRUE(button(2, 0)->isHidden());
    list->scrollView()->contentView()->scroll(CGPoint(0, 10));
    EXPECT_EQ(cell(1), first);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(button(1, i)->isHidden());

    // A reload keeps the scroll offset.
    list->scrollView()->contentView()->scroll(CGPoint(0, 500));
    list->reloadList();
    EXPECT_EQ(list->scrollView()->contentView()->bounds().origin.y, 500);
}

TEST_F(TriggerListTest, TheAddButtonCallsItsHandler) {
    show({});
    int added = 0;
    list->addButton()->performClick();
    list->newShortcutClickedHandler = [&] { ++added; };
    list->addButton()->performClick();
    EXPECT_EQ(added, 1);
    EXPECT_EQ(list->addButton()->title(), localized("ButtonAddShortcut"));
}

// Written to the tests' output folder to be looked at: a list with a hovered row and an empty
// list, light and dark.
// A name holding control characters (a hand edit of data.cadn) shows on
// its row's one line as the name with spaces in their place does, to the
// pixel, with real fonts; the row keeps the name as it is.
TEST_F(TriggerListTest, ControlCharactersInANameShowAsSpaces) {
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    const std::string odd = "Tea\tfor\ntwo\r\nat\x01" "5";
    std::vector<std::string> pictures;
    for (const std::string& name : {odd, std::string("Tea for two  at 5")}) {
        show({named("n", name, true)});
        ASSERT_EQ(table().numberOfRows(), 2);
        auto fields = fieldsOf(cell(1));
        ASSERT_EQ(fields.size(), 2u);
        EXPECT_EQ(fields[0]->stringValue(), name);
        const std::string path = testOutputFolder() + "list-name-" + std::to_string(pictures.size()) + ".png";
        ASSERT_TRUE(window->renderPNG(path)) << path;
        pictures.push_back(TempDir::read(path));
    }
    EXPECT_EQ(pictures[0], pictures[1]) << "see " << testOutputFolder() << "list-name-*.png";
}

TEST_F(TriggerListTest, SnapshotsWithRealFonts) {
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    auto ran = named("ran", "Morning coffee", true, timedType());
    ran.lastRun = Date(789300000);
    for (const auto& [appearance, suffix] :
         {std::pair{NSAppearanceNameAqua, "light"}, std::pair{NSAppearanceNameDarkAqua, "dark"}}) {
        show({ran, named("w", "Home network", true), named("off", "Office network", false),
              named("a", "Editor opened", true, appType())});
        window->setAppearance(NSAppearance(appearance));
        auto entered = NSEvent::mouseMoved(CGPoint(1, 1), window);
        cell(3)->mouseEntered(*entered);
        window->layoutIfNeeded();
        std::string path = testOutputFolder() + "wip-olist-list-" + suffix + ".png";
        ASSERT_TRUE(window->renderPNG(path)) << path;
        // Every enabled trigger's name and last run can be read.
        std::vector<CGRect> texts;
        for (int row = 0; row < table().numberOfRows(); ++row) {
            auto fields = fieldsOf(cell(row));
            if (fields.size() == 2 && fields[0]->alphaValue() == 1.0)
                for (auto* field : fields) texts.push_back(windowFrame(*field));
        }
        EXPECT_EQ(texts.size(), 6u) << path;
        const bool dark = std::string(appearance) == NSAppearanceNameDarkAqua;
        expectPictureShows(path, dark, texts);

        show({});
        window->setAppearance(NSAppearance(appearance));
        window->layoutIfNeeded();
        path = testOutputFolder() + "wip-olist-empty-" + suffix + ".png";
        ASSERT_TRUE(window->renderPNG(path)) << path;
        expectPictureShows(path, dark, {});
    }
}

namespace {

// Hovers trigger row `row` with a pointer move, as the person does.
void hover(TriggerListTest& test, NSTableView& table, const std::shared_ptr<NSWindow>& window, int row) {
    (void)test;
    const CGRect rect = table.rectOfRow(row);
    NSApplication::shared().sendEvent(
        NSEvent::mouseMoved(table.convertTo(CGPoint(rect.midX(), rect.midY()), nullptr), window));
}

}  // namespace

// The row buttons show while the pointer is over their row and go when it
// leaves, also when it leaves for a menu that takes the pointer or for
// another program's grab.
TEST_F(TriggerListTest, RowButtonsHideWhenThePointerLeavesTheRowAnyWay) {
    struct Case {
        const char* what;
        std::function<void(TriggerListTest&)> leave;
    };
    const std::vector<Case> cases = {
        {"to another row", [](TriggerListTest& t) { hover(t, t.table(), t.window, 2); }},
        {"out of the window",
         [](TriggerListTest& t) { NSApplication::shared().sendEvent(NSEvent::mouseMoved(CGPoint(500, 50), t.window)); }},
        {"into a menu",
         [](TriggerListTest& t) {
             auto menu = std::make_shared<NSMenu>();
             menu->addItem("Entry", nullptr, "");
             ASSERT_TRUE(menu->popUp(nullptr, CGPoint(0, 0), t.list->addButton().get()));
         }},
        {"for a grab", [](TriggerListTest& t) { t.window->mouseExitedWindow(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        show({named("a", "a", true), named("b", "b", true)});
        hover(*this, table(), window, 1);
        for (std::size_t i = 0; i < 3; ++i) ASSERT_FALSE(button(1, i)->isHidden());
        c.leave(*this);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(button(1, i)->isHidden());
        if (auto open = NSMenu::openMenu()) open->cancelTracking();
        // The pointer back over the row shows them again.
        hover(*this, table(), window, 1);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(button(1, i)->isHidden());
    }
}

// One wheel notch scrolls about three lines of the list, as the desktop's
// toolkits do: three rows.
TEST_F(TriggerListTest, AWheelNotchScrollsThreeRows) {
    std::vector<ShortcutData> many;
    for (int i = 0; i < 100; ++i) many.push_back(named(std::to_string(1000 + i), "t" + std::to_string(1000 + i), true));
    show(many, 300);
    const CGRect second = table().rectOfRow(2);
    const CGPoint over = table().convertTo(CGPoint(second.midX(), second.midY()), nullptr);
    NSApplication::shared().sendEvent(NSEvent::scrollWheel(over, window, 0, -NSEvent::wheelNotchLines));
    const CGFloat line = table().rowHeight() + table().intercellSpacing().height;
    EXPECT_DOUBLE_EQ(list->scrollView()->contentView()->bounds().origin.y, 3 * line);
    EXPECT_GE(3 * line, 40);
}

// The row buttons show only an image: each says what it does in a tool tip
// that shows when the pointer rests on it.
TEST_F(TriggerListTest, IconOnlyButtonsShowToolTips) {
    show({named("a", "a", true)});
    hover(*this, table(), window, 1);
    const std::vector<std::string> expected = {localized("ButtonPlayShortcut"), localized("ButtonDuplicateShortcut"),
                                               localized("ButtonDeleteShortcut")};
    for (std::size_t i = 0; i < 3; ++i) {
        NSButton* shown = button(1, i);
        ASSERT_TRUE(shown);
        SCOPED_TRACE(expected[i]);
        ASSERT_TRUE(shown->toolTip());
        EXPECT_EQ(*shown->toolTip(), expected[i]);
        EXPECT_NE(*shown->toolTip(), "ButtonPlayShortcut");
        NSApplication::shared().sendEvent(NSEvent::mouseMoved(centerInWindow(*shown), window));
        EXPECT_EQ(window->shownToolTip(), std::nullopt) << "not at once";
        loop_->advance(NSWindow::toolTipDelay);
        EXPECT_EQ(window->shownToolTip(), expected[i]);
    }
    NSApplication::shared().sendEvent(NSEvent::mouseMoved(CGPoint(5, 5), window));
    EXPECT_EQ(window->shownToolTip(), std::nullopt);
}

// A run of one trigger changes one row: only that row is drawn again.
TEST_F(TriggerListTest, AChangeOfOneTriggerDrawsOnlyItsRowAgain) {
    std::vector<ShortcutData> some;
    for (int i = 0; i < 8; ++i) some.push_back(named(std::to_string(i), "t" + std::to_string(i), true));
    show(some);
    auto picture = PNGWindowPresenter::picture(*window);
    ASSERT_EQ(window->rectNeedingDisplay(), std::nullopt);

    auto ran = some[3];
    ran.lastRun = Date(789300000);
    model->update(ran);
    loop_->advance(ShortcutModel::notificationDelay);
    window->layoutIfNeeded();
    const auto changed = window->rectNeedingDisplay();
    ASSERT_TRUE(changed);
    int row = -1;
    for (int i = 0; i < table().numberOfRows(); ++i)
        if (list->tableData()[std::size_t(i)].id == "3") row = i;
    ASSERT_GE(row, 0);
    const CGRect rowInWindow = table().convertTo(table().rectOfRow(row), nullptr);
    EXPECT_TRUE(rowInWindow.insetBy(-1, -1).contains(*changed))
        << changed->origin.x << "," << changed->origin.y << " " << changed->width() << "x" << changed->height();
    PNGWindowPresenter::update(*window, *picture);
    auto whole = PNGWindowPresenter::picture(*window);
    cairo_surface_flush(picture->surface());
    cairo_surface_flush(whole->surface());
    EXPECT_EQ(std::memcmp(cairo_image_surface_get_data(picture->surface()), cairo_image_surface_get_data(whole->surface()),
                          std::size_t(cairo_image_surface_get_stride(whole->surface())) *
                              std::size_t(cairo_image_surface_get_height(whole->surface()))),
              0);
}
