/*
 * Checks the drop-down element. A pop-up button shows the selected item's name, and an overlay
 * button over it opens a separate list view while a menu tracks. The selection is an index that
 * may lie outside the items. Name, value and integer readings derive from it, and setting by value
 * or by integer picks the first exact text match. A choice in the open list selects, marks a
 * change, reports once and closes the menu, while item edits made by code leave the index and the
 * shown title alone.
 */
#include <cmath>

#include "DropdownView.h"
#include "ElementTestSupport.h"
#include "FormDropDown.h"
#include "NSScreen.h"
#include "TempDir.h"
#include "TitleEnding.h"

namespace {

class FormDropDownTest : public ElementTest {
protected:
    std::shared_ptr<FormDropDown> dropDown = FormBase::make<FormDropDown>();
    ChangeRecorder changes;

    FormDropDownTest() { changes.attach(*dropDown); }
    ~FormDropDownTest() override {
        // Cancels any menu left tracking, so one test's open list cannot reach the next test.
        if (auto menu = NSMenu::openMenu()) menu->cancelTracking();
    }

    void fill(std::initializer_list<std::pair<const char*, const char*>> entries) {
        for (auto [name, value] : entries) dropDown->add(FormItem(name, value));
    }
    std::string title() { return dropDown->popupButton()->titleOfSelectedItem(); }
    // Opens the list with a click, as the user does, and waits until it is shown.
    std::shared_ptr<DropdownView> open() {
        show(dropDown->view(), 240);
        click(window, *dropDown->overlayButton());
        // Queued work runs twice before the list is read back, so that openList returns the list
        // that is shown.
        loop_->runPending();
        loop_->runPending();
        return dropDown->openList();
    }
    void choose(DropdownView& list, int row) {
        // Selects the row without extending the selection, then presses enter on it as a keyboard
        // user does. The queued work then runs so the choice lands.
        list.tableView()->selectRow(row, false);
        list.enterPressed(*list.tableView(), row);
        loop_->runPending();
    }
};

TEST_F(FormDropDownTest, NewElementShowsNoTitleAndHasNoSelection) {
    EXPECT_EQ(dropDown->popupButton()->numberOfItems(), 0);
    EXPECT_EQ(dropDown->selectedIndex(), std::nullopt);
    EXPECT_EQ(dropDown->selectedName(), std::nullopt);
    EXPECT_EQ(dropDown->view(), dropDown->container());
}

TEST_F(FormDropDownTest, SelectionReadsAsIndexNameValueAndInteger) {
    dropDown->add(FormItem("Every day", "7"));
    dropDown->add(FormItem::withIntValue("Weekdays", -5));
    dropDown->add(FormItem("Never", "none"));
    dropDown->setSelectedIndex(1);
    EXPECT_EQ(title(), "Weekdays");
    EXPECT_EQ(dropDown->selectedName(), "Weekdays");
    EXPECT_EQ(dropDown->selectedValue(), "-5");
    EXPECT_EQ(dropDown->selectedIntValue(), -5);
    dropDown->setSelectedIndex(2);
    EXPECT_EQ(dropDown->selectedIntValue(), std::nullopt);
    dropDown->setSelectedIntValue(7);
    EXPECT_EQ(dropDown->selectedIndex(), 0);
    EXPECT_EQ(title(), "Every day");
    dropDown->setSelectedValue("none");
    EXPECT_EQ(dropDown->selectedIndex(), 2);
    dropDown->setSelectedIntValue(std::nullopt);
    EXPECT_EQ(dropDown->selectedIndex(), std::nullopt);
    EXPECT_EQ(title(), "");
}

TEST_F(FormDropDownTest, OutOfRangeSelectionsGiveAnEmptyTitleAndNoReadings) {
    fill({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    // An out-of-range index, negative or past the end, is kept as given: the selected index reads
    // back unchanged while the title and every reading are empty.
    for (long index : {7L, -1L, 3L}) {
        dropDown->setSelectedIndex(index);
        EXPECT_EQ(dropDown->selectedIndex(), index);
        EXPECT_EQ(title(), "") << index;
        EXPECT_EQ(dropDown->selectedName(), std::nullopt);
        EXPECT_EQ(dropDown->selectedValue(), std::nullopt);
        EXPECT_EQ(dropDown->selectedIntValue(), std::nullopt);
    }
}

TEST_F(FormDropDownTest, ValuesMatchExactly) {
    fill({{"a", "a"}, {"b1", "b"}, {"b2", "b"}});
    dropDown->setSelectedValue("b");
    EXPECT_EQ(dropDown->selectedIndex(), 1);
    dropDown->setSelectedValue("c");
    EXPECT_EQ(dropDown->selectedIndex(), std::nullopt);
    dropDown->setSelectedValue(std::nullopt);
    EXPECT_EQ(dropDown->selectedIndex(), std::nullopt);

    struct Case {
        const char* value;
        std::optional<long long> read;
    };
    // Integer reading takes an optional sign, allows leading zeros, and rejects spaces, decimals,
    // an empty text or a bare sign. It covers the full 64-bit range: "9223372036854775808" is one
    // past the maximum and reads as nothing.
    for (auto [value, read] : {Case{"5", 5}, Case{"+5", 5}, Case{"-0", 0}, Case{"05", 5}, Case{" 5", std::nullopt},
                               Case{"5.0", std::nullopt}, Case{"", std::nullopt}, Case{"+", std::nullopt},
                               Case{"9223372036854775807", 9223372036854775807LL},
                               Case{"9223372036854775808", std::nullopt}, Case{"-9223372036854775808", INT64_MIN}}) {
        dropDown->removeAllItems();
        dropDown->add(FormItem("n", value));
        dropDown->setSelectedIndex(0);
        EXPECT_EQ(dropDown->selectedIntValue(), read) << value;
    }
    // Writing an integer matches its decimal text only.
    dropDown->removeAllItems();
    fill({{"zero five", "05"}, {"space five", " 5"}, {"five", "5"}});
    // 5 matches the text "5" at index 2. It skips "05", which reads as 5, and " 5", which does not
    // read at all.
    dropDown->setSelectedIntValue(5);
    EXPECT_EQ(dropDown->selectedIndex(), 2);
}

TEST_F(FormDropDownTest, ListOperationsLeaveTheSelectionAndTitleAlone) {
    fill({{"a", "1"}, {"b", "2"}});
    dropDown->setSelectedIndex(1);
    // The inserted item shifts the others down, but index 1 stays, so the name now reads "a" while
    // the title still shows "b".
    dropDown->insertFirst(FormItem("z", "0"));
    EXPECT_EQ(dropDown->selectedIndex(), 1);
    EXPECT_EQ(dropDown->selectedName(), "a");
    EXPECT_EQ(title(), "b");
    dropDown->addSeparator();
    EXPECT_TRUE(dropDown->item(3)->isSeparator());
    dropDown->removeAllItems();
    EXPECT_EQ(title(), "b");
    EXPECT_EQ(dropDown->itemCount(), 0);
}

TEST_F(FormDropDownTest, ItemAndIndexLookUps) {
    fill({{"a", "1"}, {"b", "2"}, {"a", "1"}});
    EXPECT_EQ(dropDown->item(-1), std::nullopt);
    EXPECT_EQ(dropDown->item(3), std::nullopt);
    EXPECT_EQ(dropDown->item(1)->name(), "b");
    // An item is found only when both name and value match, and the first of the two equal "a"
    // entries wins.
    EXPECT_EQ(dropDown->index(FormItem("a", "1")), 0);
    EXPECT_EQ(dropDown->index(FormItem("a", "2")), std::nullopt);
}

TEST_F(FormDropDownTest, ChoosingInTheListSelectsMarksChangedAndCloses) {
    fill({{"Timed", "0"}, {"App", "1"}, {"Wi-Fi", "11"}});
    dropDown->setSelectedIndex(0);
    auto list = open();
    ASSERT_TRUE(list);
    ASSERT_TRUE(NSMenu::openMenu());
    // The open list is at least as wide as the 240-point drop-down that opened it.
    EXPECT_GE(list->frame().width(), 240);
    choose(*list, 2);
    EXPECT_EQ(dropDown->selectedIndex(), 2);
    EXPECT_EQ(title(), "Wi-Fi");
    EXPECT_EQ(dropDown->selectedIntValue(), 11);
    EXPECT_TRUE(dropDown->hasChanges());
    EXPECT_EQ(changes.calls, 1);
    EXPECT_FALSE(NSMenu::openMenu());
}

TEST_F(FormDropDownTest, ChoosingTheSelectedEntryStillCountsAsAChange) {
    fill({{"Timed", "0"}, {"App", "1"}});
    dropDown->setSelectedIndex(1);
    auto list = open();
    ASSERT_TRUE(list);
    choose(*list, 1);
    EXPECT_EQ(changes.calls, 1);
    EXPECT_TRUE(dropDown->hasChanges());
}

TEST_F(FormDropDownTest, AChoiceMadeWhileTheListChangedIsMappedBackByEntry) {
    fill({{"Timed", "0"}, {"App", "1"}});
    auto list = open();
    ASSERT_TRUE(list);
    dropDown->insertFirst(FormItem("Power", "6"));
    // The open list still holds the old entries. Row 1 there is "App", which now sits at index 2
    // after "Power" was inserted first.
    choose(*list, 1);  // "App" in the open list
    EXPECT_EQ(dropDown->selectedIndex(), 2);
    EXPECT_EQ(dropDown->selectedName(), "App");

    // An entry that has left the list selects nothing new.
    list = open();
    ASSERT_TRUE(list);
    dropDown->removeAllItems();
    dropDown->add(FormItem("Other", "9"));
    // Row 0 is "Timed", which is no longer among the items: the index stays 2, and the menu still
    // closes.
    choose(*list, 0);
    EXPECT_EQ(dropDown->selectedIndex(), 2);
    EXPECT_FALSE(NSMenu::openMenu());
}

TEST_F(FormDropDownTest, DisabledDropDownIgnoresClicks) {
    fill({{"a", "1"}});
    dropDown->setEnabled(false);
    EXPECT_FALSE(dropDown->popupButton()->isEnabled());
    EXPECT_FALSE(dropDown->overlayButton()->isEnabled());
    show(dropDown->view());
    click(window, *dropDown->overlayButton());
    EXPECT_FALSE(NSMenu::openMenu());
}

TEST_F(FormDropDownTest, OverlayIsAKeyViewOnlyWithFullKeyboardAccess) {
    // On by default on this desktop.
    EXPECT_EQ(dropDown->keyViews(), (std::vector<std::shared_ptr<NSView>>{dropDown->overlayButton()}));
    // Without full keyboard access, the overlay is not reachable by tab and the element has no key
    // views.
    NSApplication::shared().setFullKeyboardAccessEnabled(false);
    EXPECT_TRUE(dropDown->keyViews().empty());
    NSApplication::shared().setFullKeyboardAccessEnabled(true);
    EXPECT_EQ(dropDown->keyViews(), (std::vector<std::shared_ptr<NSView>>{dropDown->overlayButton()}));
}

TEST_F(FormDropDownTest, ContainerBaselineIsThePopUpButtons) {
    fill({{"a", "1"}});
    dropDown->setSelectedIndex(0);
    show(dropDown->view());
    EXPECT_EQ(dropDown->container()->firstBaselineOffsetFromTop(),
              dropDown->popupButton()->firstBaselineOffsetFromTop());
    EXPECT_NEAR(dropDown->container()->frame().height(), dropDown->popupButton()->frame().height(), 1e-6);
    // The overlay covers exactly the container, so every click on the drop-down lands on it.
    EXPECT_EQ(windowFrame(*dropDown->overlayButton()), windowFrame(*dropDown->container()));
}

// A name longer than the closed drop-down has room for ends in "…" short
// of the arrows, as the open list shortens it, at every width: no letter is
// cut and no text pixel reaches the arrows' area (the button's right 22
// points).
TEST_F(FormDropDownTest, ALongNameEndsInAnEllipsisBeforeTheArrows) {
    const std::string name = "Back up the family photos to the external drive every night";
    for (CGFloat shown : {160.0, 240.0, 330.0}) {
        SCOPED_TRACE(shown);
        window = makeWindow(400, 120);
        dropDown = FormBase::make<FormDropDown>();
        dropDown->add(FormItem(name, "backup"));
        dropDown->setSelectedIndex(0);
        show(dropDown->view(), shown);
        const NSPopUpButton& button = *dropDown->popupButton();
        // The name must be wider than the button, or there would be no ellipsis to check.
        ASSERT_LT(button.frame().width(), NSFont::menuFont(0).widthOfString(name)) << "the name fits";
        const std::string path = testOutputFolder() + "drop-down-long-name-" + std::to_string(int(shown)) + ".png";
        EXPECT_TRUE(window->renderPNG(path));
        const auto picture = PNGWindowPresenter::picture(*window);
        const CGFloat height = window->contentView()->frame().height();
        auto pixel = [&](int x, int y) -> std::uint32_t {
            // The picture's y axis runs upward, so a top-down row y becomes height − y. The 0.5
            // samples each pixel's centre, and a missing colour counts as black.
            const auto colour = picture->colorAt(CGPoint(x + 0.5, height - y - 0.5));
            if (!colour) return 0;
            auto byte = [](CGFloat v) { return std::uint32_t(std::lround(std::clamp<CGFloat>(v, 0, 1) * 255)); };
            return byte(colour->redComponent()) << 16 | byte(colour->greenComponent()) << 8 |
                   byte(colour->blueComponent());
        };
        // Inside the border, clear of its stroke and its rounded corners.
        const CGRect frame = windowFrame(button);
        // The inset of 4 points at the sides and 3 at top and bottom keeps clear of the border's
        // stroke and its rounded corners. The last argument is where the 22-point arrows area
        // begins.
        const int left = int(std::ceil(frame.minX())) + 4, right = int(frame.maxX()) - 4;
        const int top = int(std::ceil(height - frame.maxY())) + 3, bottom = int(height - frame.minY()) - 3;
        const TitleEnding ending = readTitleEnding(pixel, left, right, top, bottom, int(frame.maxX()) - 22);
        EXPECT_TRUE(ending.endsWithEllipsis()) << path << ": " << ending;
        EXPECT_TRUE(ending.arrowsAlone()) << path << ": " << ending;
    }
}

}  // namespace
