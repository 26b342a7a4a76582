/*
 * Tests the check-box element, whose label is a separate text field built from markdown beside the
 * box. Without links, an overlay button covers the label exactly and a click on it toggles the
 * box; with links, the overlay hides and the label turns selectable so clicks reach the links,
 * which go to the linkClicked handler. Toggles made by the user report through the recorder, with
 * hasChanges already set; setValue reports nothing.
 */
#include "ElementTestSupport.h"
#include "FormCheckBox.h"

namespace {

class FormCheckBoxTest : public ElementTest {
protected:
    std::shared_ptr<FormCheckBox> box = FormBase::make<FormCheckBox>();
    ChangeRecorder changes;

    FormCheckBoxTest() { changes.attach(*box); }

    // A point on character `index` of the label, in window coordinates.
    CGPoint onCharacter(std::size_t index) {
        // The x is estimated at 6.5 points per character plus 3 to land within the glyph, and the
        // y 6 points in from the frame's maxY edge, on the first line; index 8 gives minX + 55.
        CGRect frame = windowFrame(*box->textField());
        return CGPoint(frame.minX() + 6.5 * index + 3, frame.maxY() - 6);
    }
};

TEST_F(FormCheckBoxTest, ALabelWithoutLinksTogglesTheBox) {
    box->setTitle("Run when **locked**");
    show(box->view());
    EXPECT_FALSE(box->textField()->isSelectable());
    EXPECT_FALSE(box->overlayButton()->isHidden());
    // The bold markers are dropped from the shown string.
    EXPECT_EQ(box->textField()->string(), "Run when locked");
    click(window, *box->textField());
    EXPECT_TRUE(box->value());
    EXPECT_TRUE(box->hasChanges());
    EXPECT_EQ(changes.calls, 1);
    // hasChanges is already true when the change callback runs.
    EXPECT_TRUE(changes.hadChangesAtCall);
}

TEST_F(FormCheckBoxTest, TheBoxHasToggledBeforeTheHandlerRuns) {
    box->setTitle("Enabled");
    bool seen = false;
    // The handler reads value() to show the toggle is applied before it is called.
    box->setValueChanged([&](FormElement& e) { seen = dynamic_cast<FormCheckBox&>(e).value(); });
    show(box->view());
    click(window, *box->checkBox());
    EXPECT_TRUE(seen);
    EXPECT_TRUE(box->hasChanges());
}

TEST_F(FormCheckBoxTest, ALinkInTheLabelIsReportedAndLeavesTheBoxAlone) {
    box->setTitle("Accept [terms](https://example.com/terms) now");
    std::vector<std::string> clicked;
    box->setLinkClicked([&](const URL& url) { clicked.push_back(url.absoluteString()); });
    show(box->view());
    EXPECT_TRUE(box->overlayButton()->isHidden());
    EXPECT_TRUE(box->textField()->isSelectable());
    // The tooltip of the box carries the raw markdown source.
    EXPECT_EQ(box->checkBox()->toolTip(), "Accept [terms](https://example.com/terms) now");

    // Down and up sent separately on character 8, which lies inside the link text "terms".
    NSApplication::shared().sendEvent(NSEvent::mouseDown(onCharacter(8), window));
    NSApplication::shared().sendEvent(NSEvent::mouseUp(onCharacter(8), window));
    EXPECT_EQ(clicked, (std::vector<std::string>{"https://example.com/terms"}));
    click(window, onCharacter(1));  // plain text: no toggle
    EXPECT_FALSE(box->value());
    EXPECT_FALSE(box->hasChanges());
    EXPECT_EQ(changes.calls, 0);
    EXPECT_EQ(clicked.size(), 1u);
}

TEST_F(FormCheckBoxTest, AlternateTitleFollowsTheBox) {
    box->setTitle("Off text");
    box->setAlternateTitle("On text");
    show(box->view());
    click(window, *box->checkBox());
    EXPECT_EQ(box->textField()->string(), "On text");
    click(window, *box->checkBox());
    EXPECT_EQ(box->textField()->string(), "Off text");
    box->setAlternateTitle("");
    // With an empty alternate title, the main title stays even when the box is on.
    box->setValue(true);
    EXPECT_EQ(box->textField()->string(), "Off text");
}

TEST_F(FormCheckBoxTest, ValueSetByTheProgramReportsNothing) {
    box->setTitle("Enabled");
    box->setAlternateTitle("Enabled, see below");
    box->setValue(true);
    EXPECT_EQ(box->checkBox()->state(), NSControlStateValueOn);
    EXPECT_EQ(box->textField()->string(), "Enabled, see below");
    EXPECT_FALSE(box->hasChanges());
    EXPECT_EQ(changes.calls, 0);
}

TEST_F(FormCheckBoxTest, DisabledBoxStillLetsLinksBeClicked) {
    box->setTitle("See [help](https://example.com/help)");
    int links = 0;
    box->setLinkClicked([&](const URL&) { ++links; });
    show(box->view());
    // Disabling greys the label to half alpha but leaves its links clickable.
    box->setEnabled(false);
    EXPECT_FALSE(box->checkBox()->isEnabled());
    EXPECT_FALSE(box->overlayButton()->isEnabled());
    EXPECT_EQ(box->textField()->alphaValue(), 0.5);
    click(window, *box->checkBox());
    EXPECT_FALSE(box->value());
    // Only a mouse-down is sent; the link handler already fires on it.
    NSApplication::shared().sendEvent(NSEvent::mouseDown(onCharacter(5), window));
    EXPECT_EQ(links, 1);
    box->setEnabled(true);
    EXPECT_EQ(box->textField()->alphaValue(), 1.0);
}

TEST_F(FormCheckBoxTest, AWrappedLabelMakesTheRowTaller) {
    box->setTitle("Run while the screen is locked, see [notes](https://example.com/notes)");
    show(box->view(), 270);
    const auto& text = box->textField();
    EXPECT_NEAR(text->frame().height(), text->intrinsicContentSize().height, 1e-6);
    // More than one and a half 13-point lines means the label wrapped at the 270 passed to show.
    EXPECT_GT(text->frame().height(), 13 * 1.5);  // two lines
    // The stack grows to contain the wrapped field.
    EXPECT_GE(box->stackView()->frame().height(), text->frame().maxY() - 1e-6);
}

TEST_F(FormCheckBoxTest, LabelSitsBesideTheBoxOnItsBaseline) {
    box->setTitle("Run when locked");
    show(box->view());
    CGRect boxFrame = windowFrame(*box->checkBox());
    CGRect textFrame = windowFrame(*box->textField());
    EXPECT_GT(textFrame.minX(), boxFrame.minX());
    EXPECT_GT(textFrame.width(), 0);
    EXPECT_GT(textFrame.height(), 0);
    // The overlay covers the label exactly.
    EXPECT_EQ(windowFrame(*box->overlayButton()), textFrame);
}

}  // namespace
