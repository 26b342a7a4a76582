/*
 * Exercises the tag-based toggle row: setButtons builds one on/off recessed button per (tag,
 * title) pair in a stack view, and the selection is mirrored on every button as its on state plus
 * an alpha of 1.0 or 0.6. Single mode keeps one tag, and a click on the current one leaves it on;
 * multiple mode toggles tags in a set that may become empty. Program setters report nothing, while
 * clicks report through the ChangeRecorder attached in the fixture. The last test checks how the
 * toggles share a row narrower than their widened widths.
 */
#include "ElementTestSupport.h"
#include "FormButtonSelection.h"

namespace {

class FormButtonSelectionTest : public ElementTest {
protected:
    std::shared_ptr<FormButtonSelection> selection = FormBase::make<FormButtonSelection>();
    ChangeRecorder changes;

    // The recorder is attached before the buttons are built, so the call counts in each test
    // include everything that happened after construction.
    FormButtonSelectionTest() {
        changes.attach(*selection);
        selection->setButtons({{1, "Launch"}, {2, "Quit"}});
    }
    // Finds a button by its position among the stack's arranged subviews; at() throws if
    // setButtons made fewer.
    NSButton& button(std::size_t index) {
        return dynamic_cast<NSButton&>(*selection->stackView()->arrangedSubviews().at(index));
    }
    // (state on, alpha) per button.
    std::vector<std::pair<bool, double>> shown() {
        std::vector<std::pair<bool, double>> list;
        for (std::size_t i = 0; i < selection->stackView()->arrangedSubviews().size(); ++i) {
            list.emplace_back(button(i).state() == NSControlStateValueOn, button(i).alphaValue());
        }
        return list;
    }
    using Shown = std::vector<std::pair<bool, double>>;
};

TEST_F(FormButtonSelectionTest, SingleModeShowsTheChosenTag) {
    EXPECT_EQ(button(1).tag(), 2);
    EXPECT_EQ(button(1).buttonType(), NSButtonTypeOnOff);
    EXPECT_EQ(button(1).bezelStyle(), NSBezelStyleRecessed);
    selection->setSelectedTag(2);
    // A selected button shows full alpha, an unselected one 0.6.
    EXPECT_EQ(shown(), (Shown{{false, 0.6}, {true, 1.0}}));
    EXPECT_EQ(selection->selectedTags(), (std::set<long>{2}));
    show(selection->view());
    click(window, button(1));  // already on: stays on
    EXPECT_EQ(shown(), (Shown{{false, 0.6}, {true, 1.0}}));
    // A click reports even when it leaves the selection as it was: one call and hasChanges, while
    // the setSelectedTag before it counted nothing.
    EXPECT_TRUE(selection->hasChanges());
    EXPECT_EQ(changes.calls, 1);
    click(window, button(0));
    EXPECT_EQ(selection->selectedTag(), 1);
    EXPECT_EQ(shown(), (Shown{{true, 1.0}, {false, 0.6}}));
}

TEST_F(FormButtonSelectionTest, MultipleModeTogglesAndMayEmptyTheSet) {
    selection->setAllowMultipleSelection(true);
    selection->setSelectedTags({1, 2});
    EXPECT_EQ(shown(), (Shown{{true, 1.0}, {true, 1.0}}));
    show(selection->view());
    click(window, button(0));
    EXPECT_EQ(selection->selectedTags(), (std::set<long>{2}));
    // In multiple mode selectedTag reads a member of the set; with only {2} left, it is 2.
    EXPECT_EQ(selection->selectedTag(), 2);
    EXPECT_EQ(shown(), (Shown{{false, 0.6}, {true, 1.0}}));
    click(window, button(1));
    EXPECT_TRUE(selection->selectedTags().empty());
    // An empty set reads back as tag 0.
    EXPECT_EQ(selection->selectedTag(), 0);
    EXPECT_EQ(shown(), (Shown{{false, 0.6}, {false, 0.6}}));
    // Two clicks, two reports; the program setters before them added none.
    EXPECT_EQ(changes.calls, 2);
}

TEST_F(FormButtonSelectionTest, MinusOneShowsEveryButtonSelected) {
    for (bool multiple : {false, true}) {
        selection->setAllowMultipleSelection(multiple);
        // -1 turns every button on, in either mode.
        selection->setSelectedTag(-1);
        EXPECT_EQ(shown(), (Shown{{true, 1.0}, {true, 1.0}})) << multiple;
    }
}

TEST_F(FormButtonSelectionTest, SwitchingModesCarriesTheSelectionOver) {
    // Tag 3 has no button, yet the selection keeps it and carries it into the set when the mode
    // switches.
    selection->setSelectedTag(3);
    selection->setAllowMultipleSelection(true);
    EXPECT_EQ(selection->selectedTags(), (std::set<long>{3}));
    selection->setSelectedTags({3, 4});
    selection->setAllowMultipleSelection(false);
    // Going back to single mode keeps one member of the set, whichever it is, and the set shrinks
    // to that member.
    EXPECT_TRUE(selection->selectedTag() == 3 || selection->selectedTag() == 4);
    EXPECT_EQ(selection->selectedTags(), (std::set<long>{selection->selectedTag()}));
    // From an empty set, no tag.
    selection->setAllowMultipleSelection(true);
    selection->setSelectedTags({});
    selection->setAllowMultipleSelection(false);
    EXPECT_EQ(selection->selectedTag(), 0);
}

TEST_F(FormButtonSelectionTest, NewButtonsShowNeitherSelectionNorEnabledUntilAssignedAgain) {
    selection->setSelectedTag(1);
    selection->setEnabled(false);
    EXPECT_FALSE(button(0).isEnabled());
    // Rebuilt buttons come up off, at full alpha and enabled, although tag 1 was selected and the
    // element was disabled; only the next setSelectedTag or setEnabled applies those again.
    selection->setButtons({{1, "A"}, {2, "B"}, {3, "C"}});
    EXPECT_EQ(shown(), (Shown{{false, 1.0}, {false, 1.0}, {false, 1.0}}));
    EXPECT_TRUE(button(0).isEnabled());
    selection->setEnabled(true);
    selection->setButtons({});
    // An empty list removes the old buttons from the stack entirely, not only from its arranged
    // list.
    EXPECT_TRUE(selection->stackView()->arrangedSubviews().empty());
    EXPECT_TRUE(selection->stackView()->subviews().empty());
}

// A row with less room than the toggles' widened widths: each keeps at least
// its content (title and bezel) and they give up the rest in proportion,
// the same whichever width the row had before; with less room still, they
// share the shortfall alike instead of one losing its title.
TEST_F(FormButtonSelectionTest, ATightRowKeepsEveryTitleWholeWhateverCameBefore) {
    selection->setButtons({{1, "Sun"}, {2, "Mon"}, {3, "Tue"}, {4, "Wed"}, {5, "Launches"}});
    const auto& buttons = selection->stackView()->arrangedSubviews();
    CGFloat content = 0, widened = 0;
    for (const auto& view : buttons) {
        // The qualified call reads NSButton's own size, the bare content, while the virtual call
        // gives the widened width each toggle asks for.
        content += dynamic_cast<NSButton&>(*view).NSButton::intrinsicContentSize().width;
        widened += view->intrinsicContentSize().width;
    }
    // Five points of spacing between neighbours, so four gaps for five buttons; the row is always
    // set to room plus these, leaving exactly room for the buttons.
    const CGFloat gaps = 5 * CGFloat(buttons.size() - 1);
    auto view = selection->view();
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    window->setContentSize(CGSize(1000, 300));
    window->contentView()->addSubview(view);
    auto width = view->widthAnchor().constraintEqualToConstant(widened + gaps);
    NSLayoutConstraint::activate({view->leftAnchor().constraintEqualTo(window->contentView()->leftAnchor()),
                                  view->topAnchor().constraintEqualTo(window->contentView()->topAnchor()), width});
    // Rooms tried: halfway between content and widened, exactly the content, and ten percent below
    // the content.
    for (CGFloat room : {(content + widened) / 2, content, content * 0.9}) {
        SCOPED_TRACE(room);
        // Each room is reached from the widened width, from a much wider row and from a narrower
        // one, so the result must not depend on the previous layout.
        for (CGFloat before : {widened, CGFloat(900), room * 0.8}) {
            width->setConstant(before + gaps);
            window->layoutIfNeeded();
            width->setConstant(room + gaps);
            window->layoutIfNeeded();
            for (const auto& toggle : buttons) {
                auto& button = dynamic_cast<NSButton&>(*toggle);
                // Expected width is the room split by widened width: a toggle with a fifth of the
                // widened total gets a fifth of the room.
                const CGFloat share = room * toggle->intrinsicContentSize().width / widened;
                EXPECT_NEAR(toggle->frame().size.width, share, 1e-6) << button.title() << " after " << before;
                // Below the content total no toggle can keep its whole title, so only the
                // proportional share is checked.
                if (room < content) continue;
                EXPECT_GE(toggle->frame().size.width + 1e-6, button.NSButton::intrinsicContentSize().width)
                    << button.title() << " narrower than its content after " << before;
            }
        }
    }
}

}  // namespace
