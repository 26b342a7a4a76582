/*
 * Tests the push-button element: its default look and alignment, how the textOnly style copies the
 * element's alignment onto the button, markdown titles, clicks that reach the handler without
 * counting as a change, the delayed progress spinner that disables the button, and the widened
 * intrinsic size of LargerButton. The element's view is its container, which carries the element
 * alignment, while the button keeps its own text alignment.
 */
#include "ElementTestSupport.h"
#include "FormButton.h"
#include "SyncSpinner.h"

namespace {

class FormButtonTest : public ElementTest {
protected:
    std::shared_ptr<FormButton> element = FormBase::make<FormButton>();
    // Reference to the LargerButton the element holds; it is valid only while element does.
    LargerButton& button() { return *element->button(); }
};

TEST_F(FormButtonTest, NewButtonIsBorderedCentredAndRightAligned) {
    EXPECT_TRUE(button().isBordered());
    EXPECT_EQ(button().alignment(), NSTextAlignment::center);
    EXPECT_EQ(element->alignment(), NSTextAlignment::right);
    // The element's right alignment maps to the container's right layout attribute, while the
    // button text stays centred.
    EXPECT_EQ(element->container()->alignment(), NSLayoutAttribute::right);
    EXPECT_EQ(element->view(), element->container());
    EXPECT_TRUE(element->keyViews().empty());
    EXPECT_EQ(button().bezelStyle(), NSBezelStyleRounded);
}

TEST_F(FormButtonTest, TextOnlyTakesTheAlignmentAtTheMomentTheStyleIsSet) {
    element->setAlignment(NSTextAlignment::left);
    element->setStyle(FormButtonStyle::textOnly);
    // textOnly drops the border and copies the element alignment current at that moment into the
    // button.
    EXPECT_FALSE(button().isBordered());
    EXPECT_EQ(button().alignment(), NSTextAlignment::left);
    EXPECT_EQ(element->container()->alignment(), NSLayoutAttribute::left);
    element->setAlignment(NSTextAlignment::right);
    // Later alignment changes move the container only; the button keeps left until setStyle runs
    // again.
    EXPECT_EQ(element->container()->alignment(), NSLayoutAttribute::right);
    EXPECT_EQ(button().alignment(), NSTextAlignment::left);
    element->setStyle(FormButtonStyle::textOnly);
    EXPECT_EQ(button().alignment(), NSTextAlignment::right);
}

TEST_F(FormButtonTest, MarkdownTitleCarriesTheLinkAndPlainTitleTheSource) {
    button().setFont(NSFont::systemFont(13));
    element->setTitle("Open [site](https://example.com)");
    // Markdown is parsed when the flag is turned on after the title was set; in the result, index
    // 6 lies inside the word site of "Open site", where the link sits.
    element->setParseMarkdown(true);
    NSAttributedString title = button().attributedTitle();
    EXPECT_EQ(title.string(), "Open site");
    EXPECT_EQ(title.link(6), "https://example.com");
    // Turning parsing off restores the raw source as both the plain and the attributed title.
    element->setParseMarkdown(false);
    EXPECT_EQ(button().title(), "Open [site](https://example.com)");
    EXPECT_EQ(button().attributedTitle().string(), "Open [site](https://example.com)");
}

TEST_F(FormButtonTest, ClicksCallTheHandlerOnlyAndNeverMarkChanges) {
    show(element->view());
    click(window, button());  // no handler: nothing
    int clicks = 0;
    FormElementButton* sender = nullptr;
    element->setButtonClickedHandler([&](FormElementButton& b) {
        ++clicks;
        sender = &b;
    });
    ChangeRecorder changes;
    changes.attach(*element);
    click(window, button());
    click(window, button());
    EXPECT_EQ(clicks, 2);
    // The handler receives the element itself, seen through its FormElementButton interface.
    EXPECT_EQ(sender, static_cast<FormElementButton*>(element.get()));
    EXPECT_FALSE(element->hasChanges());
    EXPECT_EQ(changes.calls, 0);
}

TEST_F(FormButtonTest, ProgressDisablesTheButtonAndTurnsASpinnerAtItsRightEdge) {
    element->setTitle("Save");
    show(element->view());
    element->setShowProgress(true);
    const auto& spinner = button().progressSpinner();
    EXPECT_EQ(spinner->superview(), &button());
    EXPECT_FALSE(button().isEnabled());
    EXPECT_EQ(button().imagePosition(), NSImageRight);
    // The image slot holds a placeholder on the right so the title leaves room for the spinner
    // laid over that side.
    EXPECT_EQ(button().image(), button().indicatorImagePlaceholder());
    EXPECT_EQ(spinner->alphaValue(), 0.5);
    window->layoutIfNeeded();
    // The spinner's right edge sits 8 points inside the button's bounds, to within half a point.
    EXPECT_NEAR(spinner->frame().maxX(), button().bounds().maxX() - 8, 0.5);
    // The rotation has not started yet; it appears only after the loop advances 0.1 seconds, so
    // the spinner starts after a delay.
    EXPECT_FALSE(spinner->imageView->layer() && spinner->imageView->layer()->animation("transform"));
    loop_->advance(0.1);
    ASSERT_TRUE(spinner->imageView->layer());
    EXPECT_TRUE(spinner->imageView->layer()->animation("transform"));

    element->setShowProgress(false);
    EXPECT_EQ(spinner->superview(), nullptr);
    EXPECT_TRUE(button().isEnabled());
    EXPECT_EQ(button().image(), nullptr);
    EXPECT_EQ(button().imagePosition(), NSNoImage);
    // Stopping removes the animation as well as the spinner view.
    EXPECT_FALSE(spinner->imageView->layer()->animation("transform"));
}

TEST_F(FormButtonTest, ProgressOffBeforeTheDelayedStartStillLeavesTheButtonUsable) {
    element->setShowProgress(true);
    // Two starts in a row queue two delayed starts; the stop must outlast both.
    element->setShowProgress(true);
    element->setShowProgress(false);
    loop_->advance(0.2);  // the delayed starts run on the removed spinner
    EXPECT_TRUE(button().isEnabled());
    EXPECT_EQ(button().progressSpinner()->superview(), nullptr);
}

TEST_F(FormButtonTest, ReleasingTheElementStopsItsProgress) {
    element->setShowProgress(true);
    auto kept = element->button();
    // Releasing the element must leave the kept button enabled and without its spinner.
    element.reset();
    EXPECT_TRUE(kept->isEnabled());
    EXPECT_EQ(kept->progressSpinner()->superview(), nullptr);
}

TEST_F(FormButtonTest, LargerButtonIsOneFifthWiderThanAPlainOne) {
    auto plain = std::make_shared<NSButton>();
    plain->setTitle("Continue");
    button().setTitle("Continue");
    // Widened to 1.2 times the plain width, with the height unchanged.
    EXPECT_NEAR(button().intrinsicContentSize().width, plain->intrinsicContentSize().width * 1.2, 1e-6);
    EXPECT_EQ(button().intrinsicContentSize().height, plain->intrinsicContentSize().height);
}

TEST_F(FormButtonTest, HidingAsksForRenderOnlyOnChangeAndHidesTheButton) {
    form->add(element);
    int before = renders();
    element->setHidden(true);
    EXPECT_TRUE(element->container()->isHidden());
    EXPECT_TRUE(button().isHidden());
    element->setHidden(true);
    // The repeated hide with the same value added no render.
    EXPECT_EQ(renders(), before + 1);
    element->setEnabled(false);
    // setEnabled reaches the button directly.
    EXPECT_FALSE(button().isEnabled());
}

}  // namespace
