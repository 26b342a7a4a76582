/*
 * Tests a dropdown list shown inside a menu: when the search field appears, how typed text is
 * filtered after a delay, how a choice is reported, how rows are highlighted and how the list
 * sizes itself. The DropdownViewTest fixture installs simulated screens with one 1440×900 screen
 * whose visible area is 800 tall. Its `open` helper wraps each list in a menu item and pops the
 * menu up under an anchor view. The selection handler appends each reported index to `chosen`.
 * Tests drive a search in two steps: `search` sets the text and starts the delay, then `settle`
 * waits for the filtered result, which arrives later through the run loop.
 */
#include "DropdownView.h"
#include "ElementTestSupport.h"
#include "FormResource.h"
#include "NSMenuItem.h"
#include "NSScreen.h"

namespace {

// Maps items to their names, writing "---" for a separator, so expectations can be plain string
// lists.
std::vector<std::string> names(const std::vector<FormItem>& items) {
    std::vector<std::string> list;
    for (const auto& item : items) list.push_back(item.isSeparator() ? "---" : item.name());
    return list;
}

// Gets the view's window back as a shared NSWindow for the event helpers; the view must already be
// in a window.
std::shared_ptr<NSWindow> windowOf(NSView& view) {
    return std::static_pointer_cast<NSWindow>(view.window()->shared_from_this());
}

// Builds "Entry 0" … "Entry count-1", each with its own index as int value, so filter results can
// be predicted by substring; for example, numbered(30) searched for "2" leaves 12 entries.
std::vector<FormItem> numbered(int count) {
    std::vector<FormItem> items;
    for (int i = 0; i < count; ++i) items.push_back(FormItem::withIntValue("Entry " + std::to_string(i), i));
    return items;
}

class DropdownViewTest : public ElementTest {
protected:
    // Declared before `screensScope`, which is initialised from it in declaration order.
    std::shared_ptr<SimulatedScreens> screens = std::make_shared<SimulatedScreens>();
    ScopedScreensBackend screensScope{screens};
    // Indices delivered by the selection handler, in the order they arrived.
    std::vector<long> chosen;

    // The visible area is 800 tall, so half of it is the 400 that the height test expects.
    DropdownViewTest() { screens->setScreenList({NSScreen("Main", CGRect(0, 0, 1440, 900), CGRect(0, 0, 1440, 800))}); }
    ~DropdownViewTest() override {
        // Closes a menu a test left open, so the next test does not start with one still tracking.
        if (auto menu = NSMenu::openMenu()) menu->cancelTracking();
    }

    // Opens the list in a menu below a control of `width`, as the element
    // does, and lets it size itself.
    std::shared_ptr<DropdownView> open(std::vector<FormItem> items, std::optional<long> selected = std::nullopt,
                                       CGFloat width = 200) {
        auto list = DropdownView::make(std::move(items), selected, width);
        list->setSelectionChangedHandler([this](long index) { chosen.push_back(index); });
        menu = std::make_shared<NSMenu>();
        auto item = std::make_shared<NSMenuItem>();
        item->setView(list);
        menu->addItem(item);
        anchor = std::make_shared<NSView>();
        show(anchor, width);
        menu->popUp(nullptr, CGPoint(0, 0), anchor.get());
        // Pending work runs twice, so that work queued by the first pass also runs before the test
        // inspects the list.
        loop_->runPending();
        loop_->runPending();
        return list;
    }
    void search(DropdownView& list, const std::string& text) {
        list.searchField()->setStringValue(text);
        // Calls the text-change hook directly after setting the text, as an edit would, so the
        // debounce starts.
        list.searchTextChanged();
    }
    // Lets the debounce pass and waits for the filter's delivery.
    void settle(DropdownView& list, const std::vector<std::string>& expected) {
        // Advancing by the full delay fires the debounce; the wait then allows up to 30 s for the
        // expected names.
        loop_->advance(DropdownView::searchDelay);
        loop_->runUntil([&] { return names(list.dataList()) == expected; }, 30.0);
        // A short extra run lets any later delivery land, so the caller's check would see a result
        // that replaced the expected one.
        loop_->runUntil([] { return false; }, 0.05);
    }

    std::shared_ptr<NSView> anchor = std::make_shared<NSView>();
    std::shared_ptr<NSMenu> menu;
};

// 20 entries give a list with no search field and the table holding focus; 21 entries add the
// field, with a localized placeholder, and give it focus.
TEST_F(DropdownViewTest, SearchFieldFromTwentyOneEntriesWithTheFocus) {
    auto small = open(numbered(20));
    EXPECT_FALSE(small->showsSearch());
    EXPECT_EQ(small->searchField()->superview(), nullptr);
    EXPECT_EQ(small->window()->firstResponder(), small->tableView().get());
    EXPECT_EQ(small->window()->alphaValue(), 1);
    menu->cancelTracking();

    auto large = open(numbered(21));
    EXPECT_TRUE(large->showsSearch());
    EXPECT_EQ(large->searchField()->placeholderString(), FormResource::localizedString("FormSearchField"));
    NSResponder* focus = large->window()->firstResponder();
    // Focus may sit on the field itself or on the editor currently editing it; either counts.
    EXPECT_TRUE(focus == large->searchField().get() || large->searchField()->currentEditor() == focus);
}

// Indent levels are A 0, B 1, C 2, D 1, E 0. Searching "c" keeps C with B and A above it, and
// searching "a" keeps A with B, C and D, leaving out E.
TEST_F(DropdownViewTest, FilterKeepsEveryMatchBelowItsGroups) {
    std::vector<FormItem> items{FormItem("A", "a"), FormItem("B", "b", true, 1), FormItem("C", "c", true, 2),
                                FormItem("D", "d", true, 1), FormItem("E", "e")};
    auto never = [] { return false; };
    EXPECT_EQ(names(DropdownView::filterItems(items, "c", never)), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(names(DropdownView::filterItems(items, "a", never)), (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_TRUE(DropdownView::filterItems(items, "zz", never).empty());
    // Empty text keeps all five entries.
    EXPECT_EQ(names(DropdownView::filterItems(items, "", never)).size(), 5u);
    // A stopped run gives what it had.
    int asked = 0;
    // The stop check returns true from its third call, so the result holds only the two entries
    // collected before that.
    auto stopAfterTwo = [&] { return ++asked > 2; };
    EXPECT_EQ(names(DropdownView::filterItems(items, "a", stopAfterTwo)), (std::vector<std::string>{"A", "B"}));
    // A separator is the group of the entries indented below it.
    std::vector<FormItem> grouped{FormItem(), FormItem("Xylophone", "x", true, 1)};
    EXPECT_EQ(names(DropdownView::filterItems(grouped, "xy", never)), (std::vector<std::string>{"---", "Xylophone"}));
}

// Uppercase "ÜBER" must match "Überweisung". After 0.1 s, still inside the delay, all 26 rows
// remain.
TEST_F(DropdownViewTest, TypedSearchFiltersAfterTheDelayIgnoringCase) {
    auto items = numbered(25);
    items.push_back(FormItem("Überweisung", "u"));
    auto list = open(items);
    search(*list, "ÜBER");
    loop_->advance(0.1);
    EXPECT_EQ(list->dataList().size(), 26u);
    settle(*list, {"Überweisung"});
    EXPECT_EQ(names(list->dataList()), (std::vector<std::string>{"Überweisung"}));
    // Once the result is shown, the spinner is hidden and the list shrinks below 100 points for
    // its single row.
    EXPECT_TRUE(list->loadingSpinner()->isHidden());
    EXPECT_LT(list->frame().height(), 100);

    // Clearing the text brings back all 26 entries in their original order.
    search(*list, "");
    settle(*list, names(items));
    EXPECT_EQ(list->dataList().size(), 26u);
    EXPECT_TRUE(list->loadingSpinner()->isHidden());
}

// Three texts are typed 0.1 s apart and then 0.1 s more passes, with no filter run yet, because
// each change restarts the delay. Only "2" is then filtered: 2, 12 and 20–29 give 12 entries.
TEST_F(DropdownViewTest, QuickTypingRunsOneFilterForTheLastText) {
    auto list = open(numbered(30));
    search(*list, "1");
    loop_->advance(0.1);
    search(*list, "12");
    loop_->advance(0.1);
    search(*list, "2");
    loop_->advance(0.1);
    loop_->runUntil([] { return false; }, 0.1);
    EXPECT_EQ(list->dataList().size(), 30u);  // nothing ran yet
    settle(*list, {"Entry 2", "Entry 12", "Entry 20", "Entry 21", "Entry 22", "Entry 23", "Entry 24", "Entry 25",
                   "Entry 26", "Entry 27", "Entry 28", "Entry 29"});
    EXPECT_EQ(list->dataList().size(), 12u);
}

TEST_F(DropdownViewTest, AResultForOlderTextIsNeverShown) {
    // Long enough that a run is still filtering when the next text arrives.
    auto list = open(numbered(3000));
    search(*list, "2828");
    loop_->advance(DropdownView::searchDelay);
    const auto before = list->dataList();
    search(*list, "2727");
    // From now on only what was shown or the new text's result may show:
    // never the older run's result, whole or cut short.
    const std::vector<std::string> wanted{"Entry 2727"};
    bool staleShown = false;
    // For one second, any list other than the earlier one or the new result marks a stale show;
    // the predicate never ends the wait early.
    loop_->runUntil(
        [&] {
            auto now = names(list->dataList());
            if (now != names(before) && now != wanted) staleShown = true;
            return false;
        },
        1.0);
    EXPECT_FALSE(staleShown);
    settle(*list, wanted);
    EXPECT_EQ(names(list->dataList()), wanted);
}

// After filtering, row 0 is "Entry 24", and it is reported as 24, its index in the full list.
TEST_F(DropdownViewTest, ChoosingReportsTheIndexInTheFullList) {
    auto items = numbered(25);
    auto list = open(items);
    search(*list, "entry 24");
    settle(*list, {"Entry 24"});
    list->enterPressed(*list->tableView(), 0);
    EXPECT_EQ(chosen, (std::vector<long>{24}));
    // Rows -1 and 5 are outside the one-row result, so neither reports anything.
    list->enterPressed(*list->tableView(), -1);
    list->enterPressed(*list->tableView(), 5);
    EXPECT_EQ(chosen.size(), 1u);
}

// Two equal entries precede "Other". Choosing row 1 reports 0, and with 0 selected both equal rows
// show the mark. With 1 selected, neither equal row is marked, and filtering "same" yields one
// entry.
TEST_F(DropdownViewTest, EqualEntriesShareTheFirstOnesIndexAndMark) {
    std::vector<FormItem> items{FormItem("Same", "1"), FormItem("Same", "1"), FormItem("Other", "2")};
    auto list = open(items, 0);
    EXPECT_EQ(list->dataList().size(), 3u);
    list->enterPressed(*list->tableView(), 1);
    EXPECT_EQ(chosen, (std::vector<long>{0}));
    auto cell = [&](int row) { return dynamic_cast<DropdownCellView*>(list->tableView()->view(0, row, true)); };
    EXPECT_TRUE(cell(0)->isSelected());
    EXPECT_TRUE(cell(1)->isSelected());
    EXPECT_FALSE(cell(1)->checkedImage()->isHidden());
    EXPECT_FALSE(cell(2)->isSelected());
    menu->cancelTracking();
    auto second = open(items, 1);
    auto cell2 = [&](int row) { return dynamic_cast<DropdownCellView*>(second->tableView()->view(0, row, true)); };
    EXPECT_FALSE(cell2(0)->isSelected());
    EXPECT_FALSE(cell2(1)->isSelected());
    EXPECT_EQ(DropdownView::filterItems(items, "same", [] { return false; }).size(), 1u);
}

TEST_F(DropdownViewTest, SeparatorsAndDisabledEntriesTakeNoHighlightAndCannotBeChosen) {
    std::vector<FormItem> items{FormItem("One", "1"), FormItem(), FormItem("Off", "x", false), FormItem("Two", "2")};
    auto list = open(items);
    auto table = list->tableView();
    // Converts a row's centre to window coordinates and sends a mouse move there, as hovering
    // would.
    auto hover = [&](int row) {
        CGRect rect = table->convertTo(table->rectOfRow(row), nullptr);
        auto event = NSEvent::mouseMoved(CGPoint(rect.midX(), rect.midY()), windowOf(*table));
        list->mouseMoved(*event);
    };
    hover(0);
    EXPECT_EQ(table->selectedRow(), 0);
    // Hovering the separator (row 1) or the disabled entry (row 2) leaves the highlight on row 0.
    hover(1);
    EXPECT_EQ(table->selectedRow(), 0);
    hover(2);
    EXPECT_EQ(table->selectedRow(), 0);
    hover(3);
    EXPECT_EQ(table->selectedRow(), 3);
    EXPECT_TRUE(dynamic_cast<DropdownSeparatorCell*>(table->view(0, 1, true)));
    // The disabled entry's text is drawn at half opacity.
    EXPECT_EQ(dynamic_cast<DropdownCellView*>(table->view(0, 2, true))->textField()->alphaValue(), 0.5);
    // Pressing enter on the separator or the disabled row reports nothing.
    list->enterPressed(*table, 1);
    list->enterPressed(*table, 2);
    EXPECT_TRUE(chosen.empty());
}

TEST_F(DropdownViewTest, ArrowsInTheSearchFieldMoveTheHighlightAndReturnChooses) {
    // 22 entries make the search field appear, so the field has an editor for the keys to go
    // through.
    auto list = open(numbered(22));
    auto field = list->searchField();
    auto editor = field->currentEditor();
    ASSERT_TRUE(editor);
    // The first down arrow highlights row 0 and the second moves it to row 1; up returns it to 0,
    // and return chooses that row.
    press(windowOf(*field), NSEventKey::downArrow);
    press(windowOf(*field), NSEventKey::downArrow);
    EXPECT_EQ(list->tableView()->selectedRow(), 1);
    press(windowOf(*field), NSEventKey::upArrow);
    EXPECT_EQ(list->tableView()->selectedRow(), 0);
    press(windowOf(*field), NSEventKey::carriageReturn);
    EXPECT_EQ(chosen, (std::vector<long>{0}));
    // Other keys still edit the search text.
    press(windowOf(*field), "e");
    EXPECT_EQ(field->stringValue(), "e");
}

TEST_F(DropdownViewTest, CommandsWithoutAKeyEventStayInTheField) {
    auto list = open(numbered(22));
    NSTextView editorStandIn;
    // A move command with no key event behind it is left to the field (false returned), and no row
    // becomes highlighted.
    EXPECT_FALSE(list->control(*list->searchField(), editorStandIn, "moveDown:"));
    EXPECT_EQ(list->tableView()->selectedRow(), -1);
}

TEST_F(DropdownViewTest, WidthFollowsTheWidestEntryUpToFiveHundred) {
    // A short entry keeps the control's width of 300.
    auto narrow = open({FormItem("A", "a")}, std::nullopt, 300);
    EXPECT_EQ(narrow->frame().width(), 300);
    menu->cancelTracking();
    // 100 W's push the width to the 500 cap, and the text is truncated at the tail.
    auto wide = open({FormItem(std::string(100, 'W'), "w")}, std::nullopt, 200);
    EXPECT_EQ(wide->frame().width(), 500);
    auto* cell = dynamic_cast<DropdownCellView*>(wide->tableView()->view(0, 0, true));
    EXPECT_EQ(cell->textField()->lineBreakMode(), NSLineBreakByTruncatingTail);
    menu->cancelTracking();
    // An empty list uses the control's width of 180 and shows no search field.
    auto empty = open({}, std::nullopt, 180);
    EXPECT_EQ(empty->frame().width(), 180);
    EXPECT_FALSE(empty->showsSearch());
}

TEST_F(DropdownViewTest, HeightIsAtMostHalfTheVisibleAreaOfItsScreen) {
    // 200 rows are capped at 400, half of the main screen's visible height of 800.
    auto list = open(numbered(200));
    EXPECT_EQ(list->frame().height(), 400);
    menu->cancelTracking();
    // The screen the control is on, not the first one.
    screens->setScreenList({NSScreen("Other", CGRect(1440, 0, 1000, 1000)),
                            NSScreen("Main", CGRect(0, 0, 1440, 900), CGRect(0, 0, 1440, 800))});
    list = open(numbered(200));
    EXPECT_EQ(list->frame().height(), 400);
    menu->cancelTracking();
    // With no screens at all, the list's height is 0.
    screens->setScreenList({});
    auto none = open(numbered(3));
    EXPECT_EQ(none->frame().height(), 0);
}

TEST_F(DropdownViewTest, OpensScrolledToTheSelectedEntry) {
    auto items = numbered(60);
    // Opening with entry 55 selected highlights it and scrolls its row into view.
    auto list = open(items, 55);
    EXPECT_EQ(list->tableView()->selectedRow(), 55);
    CGRect visible = list->scrollView()->documentVisibleRect();
    CGRect row = list->tableView()->rectOfRow(55);
    EXPECT_TRUE(visible.contains(row.origin));
    menu->cancelTracking();
    // A selected entry that is disabled is not highlighted (-1).
    items[10] = FormItem("Off", "off", false);
    auto disabled = open(items, 10);
    EXPECT_EQ(disabled->tableView()->selectedRow(), -1);
}

TEST_F(DropdownViewTest, CellsShowIndentationDotNameAndImage) {
    auto cell = DropdownCellView::make();
    // The entry has indent level 2, a red dot, a system image and a line break in its name.
    cell->setFormItem(FormItem("Line\nbreak", "v", true, 2, NSColor::red(), FormItem::ImageType::system("star")));
    std::string text = cell->textField()->attributedStringValue().string();
    // The text starts with six spaces for level 2, drops the newline to read "Linebreak", and
    // colours the dot at index 6 red.
    EXPECT_EQ(text.substr(0, 6), "      ");
    EXPECT_NE(text.find("\u25CF Linebreak"), std::string::npos);
    EXPECT_EQ(cell->textField()->attributedStringValue().foregroundColor(6), NSColor::red());
    // The image appears as an attachment character after a space.
    EXPECT_NE(text.find(" \uFFFC"), std::string::npos);
    // An image that cannot be found, with no colour and no indent, leaves only the name.
    cell->setFormItem(FormItem("Plain", "p", true, 0, std::nullopt, FormItem::ImageType::library("NoSuchImage")));
    EXPECT_EQ(cell->textField()->attributedStringValue().string(), "Plain");
}

// The list is released before its debounce fires; the weak pointer checks that no pending work
// keeps it alive.
TEST_F(DropdownViewTest, AListGoneBeforeItsFilterRanIsNeverTouched) {
    auto list = open(numbered(30));
    search(*list, "1");
    menu->cancelTracking();
    menu.reset();
    std::weak_ptr<DropdownView> weak = list;
    list.reset();
    loop_->advance(DropdownView::searchDelay);
    loop_->runUntil([] { return false; }, 0.1);
    EXPECT_TRUE(weak.expired());
}

}  // namespace
