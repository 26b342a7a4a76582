#include "ElementTestSupport.h"
#include "FormButtonSelection.h"

namespace {

class FormButtonSelectionTest : public ElementTest {
protected:
    std::shared_ptr<FormButtonSelection> selection = FormBase::make<FormButtonSelection>();
    ChangeRecorder changes;

    FormButtonSelectionTest() {
        changes.attach(*selection);
        selection->setButtons({{1, "Launch"}, {2, "Quit"}});
    }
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
    EXPECT_EQ(shown(), (Shown{{false, 0.6}, {true, 1.0}}));
    EXPECT_EQ(selection->selectedTags(), (std::set<long>{2}));
    show(selection->view());
    click(window, button(1));  // already on: stays on
    EXPECT_EQ(shown(), (Shown{{false, 0.6}, {true, 1.0}}));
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
    EXPECT_EQ(selection->selectedTag(), 2);
    EXPECT_EQ(shown(), (Shown{{false, 0.6}, {true, 1.0}}));
    click(window, button(1));
    EXPECT_TRUE(selection->selectedTags().empty());
    EXPECT_EQ(selection->selectedTag(), 0);
    EXPECT_EQ(shown(), (Shown{{false, 0.6}, {false, 0.6}}));
    EXPECT_EQ(changes.calls, 2);
}

TEST_F(FormButtonSelectionTest, MinusOneShowsEveryButtonSelected) {
    for (bool multiple : {false, true}) {
        selection->setAllowMultipleSelection(multiple);
        selection->setSelectedTag(-1);
        EXPECT_EQ(shown(), (Shown{{true, 1.0}, {true, 1.0}})) << multiple;
    }
}

TEST_F(FormButtonSelectionTest, SwitchingModesCarriesTheSelectionOver) {
    selection->setSelectedTag(3);
    selection->setAllowMultipleSelection(true);
    EXPECT_EQ(selection->selectedTags(), (std::set<long>{3}));
    selection->setSelectedTags({3, 4});
    selection->setAllowMultipleSelection(false);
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
    selection->setButtons({{1, "A"}, {2, "B"}, {3, "C"}});
    EXPECT_EQ(shown(), (Shown{{false, 1.0}, {false, 1.0}, {false, 1.0}}));
    EXPECT_TRUE(button(0).isEnabled());
    selection->setEnabled(true);
    selection->setButtons({});
    EXPECT_TRUE(selection->stackView()->arrangedSubviews().empty());
    EXPECT_TRUE(selection->stackView()->subviews().empty());
}

}  // namespace
