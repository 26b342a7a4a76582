/*
 * Tests the info button that opens a bubble of markdown help text beside itself. The fixture
 * places the button 5 points in from the right of a 60-point row shown at 360. A click adds an
 * InfoView to the button's superview, left of the button, and makes it first responder; an event
 * monitor installed with it fades it out on the next click or on Esc, and the element lets go of
 * it once fadeDuration has passed on the test loop.
 */
#include "ElementTestSupport.h"
#include "FormDetailInfoButton.h"
#include "NSMenu.h"

namespace {

class FormDetailInfoButtonTest : public ElementTest {
protected:
    std::shared_ptr<FormDetailInfoButton> info = FormDetailInfoButton::make();
    std::shared_ptr<NSView> row = std::make_shared<NSView>();

    FormDetailInfoButtonTest() {
        info->setInfoText("Runs only **while** the screen is unlocked. [More](https://example.com/more)");
        show(row, 360);
        // The fixed height gives the bubble room to centre on the button.
        row->heightAnchor().constraintEqualToConstant(60)->setActive(true);
        auto button = info->view();
        button->setTranslatesAutoresizingMaskIntoConstraints(false);
        row->addSubview(button);
        NSLayoutConstraint::activate({button->rightAnchor().constraintEqualTo(row->rightAnchor(), -5),
                                      button->centerYAnchor().constraintEqualTo(row->centerYAnchor())});
        window->layoutIfNeeded();
    }
};

TEST_F(FormDetailInfoButtonTest, AClickOpensABubbleLeftOfTheButtonThatTakesTheFocus) {
    click(window, *info->view());
    auto bubble = info->infoView();
    ASSERT_TRUE(bubble);
    window->layoutIfNeeded();
    EXPECT_EQ(bubble->superview(), row.get());
    CGRect frame = windowFrame(*bubble);
    CGRect button = windowFrame(*info->view());
    EXPECT_NEAR(frame.width(), 300, 1e-6);
    // The bubble is 300 wide and ends 10 points left of the button, sharing its vertical centre.
    EXPECT_NEAR(frame.maxX(), button.minX() - 10, 1e-6);
    EXPECT_NEAR(frame.midY(), button.midY(), 1e-6);
    // The text gets 10 points of margin above and below.
    EXPECT_NEAR(frame.height(), bubble->hintField()->textInput()->frame().height() + 20, 1e-6);
    EXPECT_EQ(bubble->hintField()->textInput()->string(), "Runs only while the screen is unlocked. More");
    EXPECT_EQ(window->firstResponder(), bubble.get());
    EXPECT_TRUE(bubble->hasEventMonitor());
    ASSERT_TRUE(bubble->layer());
    EXPECT_EQ(bubble->layer()->cornerRadius(), 8);
}

TEST_F(FormDetailInfoButtonTest, AnyClickFadesTheBubbleOutAndAClickOnTheButtonDoesNotReopenIt) {
    click(window, *info->view());
    std::weak_ptr<InfoView> bubble = info->infoView();
    click(window, *info->view());  // the monitor starts the fade first
    ASSERT_FALSE(bubble.expired());
    EXPECT_FALSE(bubble.lock()->hasEventMonitor());
    // The fade sets alpha to 0 at once, while the element keeps the bubble until the duration runs
    // out.
    EXPECT_EQ(bubble.lock()->alphaValue(), 0);
    EXPECT_EQ(info->infoView(), bubble.lock());
    loop_->advance(InfoView::fadeDuration);
    EXPECT_TRUE(bubble.expired());
    EXPECT_EQ(info->infoView(), nullptr);
    click(window, *info->view());
    // Only after the bubble is gone does a click on the button open a new one.
    EXPECT_TRUE(info->infoView());
}

// Esc closes the bubble and nothing else: the key goes no further (a form
// behind it would close), and the focus goes back where it was. Other keys
// pass, and so does Esc while a list opened over the bubble is open.
TEST_F(FormDetailInfoButtonTest, EscClosesOnlyTheBubbleAndGivesTheFocusBack) {
    // Focusable view behind the bubble that records every key reaching it.
    struct Catcher : NSView {
        bool acceptsFirstResponder() const override { return true; }
        void keyDown(NSEvent& event) override { keys.push_back(event.charactersIgnoringModifiers().value_or("")); }
        std::vector<std::string> keys;
    };
    auto catcher = std::make_shared<Catcher>();
    row->addSubview(catcher);
    ASSERT_TRUE(window->makeFirstResponder(catcher.get()));
    click(window, *info->view());
    std::weak_ptr<InfoView> bubble = info->infoView();
    ASSERT_FALSE(bubble.expired());
    ASSERT_TRUE(window->makeFirstResponder(bubble.lock().get()));

    auto menu = std::make_shared<NSMenu>();
    menu->addItem("Entry", nullptr, "");
    // A menu popped up over the bubble takes the first Esc.
    ASSERT_TRUE(menu->popUp(nullptr, CGPoint(0, 0), row.get()));
    press(window, NSEventKey::escape);
    EXPECT_FALSE(menu->isTracking()) << "the list over the bubble closes first";
    EXPECT_TRUE(bubble.lock()->hasEventMonitor()) << "the bubble stays";

    press(window, "a");
    EXPECT_TRUE(bubble.lock()->hasEventMonitor()) << "other keys leave it open";
    press(window, NSEventKey::escape);
    EXPECT_FALSE(bubble.lock()->hasEventMonitor());
    EXPECT_EQ(window->firstResponder(), catcher.get()) << "the focus is back";
    loop_->advance(InfoView::fadeDuration);
    EXPECT_TRUE(bubble.expired());
    // Neither Esc nor "a" reached the view behind.
    EXPECT_EQ(catcher->keys, std::vector<std::string>{}) << "keys reached the view behind";
}

TEST_F(FormDetailInfoButtonTest, ABubbleRemovedByARenderRemovesItsMonitor) {
    click(window, *info->view());
    std::weak_ptr<InfoView> bubble = info->infoView();
    // Iterates over a copy, since removing views changes the list; removing the bubble frees it.
    for (auto subview : std::vector<std::shared_ptr<NSView>>(row->subviews())) subview->removeFromSuperview();
    EXPECT_TRUE(bubble.expired());
    // A click afterwards finds no monitor of the bubble.
    click(window, CGPoint(5, 5));
    // The click opens nothing and leaves no bubble behind.
    EXPECT_EQ(info->infoView(), nullptr);
}

TEST_F(FormDetailInfoButtonTest, EmptyTextStillGivesTheMargins) {
    info->setInfoText("");
    click(window, *info->view());
    window->layoutIfNeeded();
    auto bubble = info->infoView();
    ASSERT_TRUE(bubble);
    EXPECT_NEAR(bubble->frame().width(), 300, 1e-6);
    // Even with no text, the bubble keeps 20 points of vertical margin.
    EXPECT_GE(bubble->frame().height(), 20);
}

TEST_F(FormDetailInfoButtonTest, StoredStatesChangeNothingOnScreenAndWithoutSuperviewNothingOpens) {
    EXPECT_FALSE(info->enabled());
    info->setEnabled(false);
    info->setToolTip("tip");
    // A new info button reads as disabled, and setEnabled and setToolTip leave its view untouched.
    EXPECT_EQ(info->view()->toolTip(), std::nullopt);
    click(window, *info->view());
    // The stored disabled state does not stop a click from opening the bubble.
    EXPECT_TRUE(info->infoView());
    auto loose = FormDetailInfoButton::make();
    // A button never added to a view has no superview to put the bubble in.
    loose->clicked();
    EXPECT_EQ(loose->infoView(), nullptr);
}

}  // namespace
