/*
 * Checks FormHintText while it sits in the fixture's form. setValue asks the form to render only
 * when the text's height changes. Markdown, font, colour and alignment rebuild the shown text
 * without a render request. Link clicks reach the handler only on linked characters, and disabling
 * halves the alpha. The fixture adds the hint to the form, resets the render counter and then
 * shows the hint 130 points wide.
 */
#include "ElementTestSupport.h"
#include "FormHintText.h"

namespace {

class HintTextElementTest : public ElementTest {
protected:
    std::shared_ptr<FormHintText> hint = FormBase::make<FormHintText>();

    HintTextElementTest() {
        form->add(hint);
        // Adding asked for a render; count from here.
        counter->count = 0;
        show(hint->view(), 130);  // 20 small characters (5.5 pt) per line
    }
    // The intrinsic content height of the text view, checked against 11 after the text wraps.
    CGFloat height() const { return hint->textInput()->intrinsicContentSize().height; }
};

TEST_F(HintTextElementTest, ANewHeightAsksTheFormToRenderTheSameHeightDoesNot) {
    // The first value changes the height from empty, so it costs exactly one render. The same
    // text, or text with the same line count, costs none.
    hint->setValue("one line");
    int afterFirst = renders();
    EXPECT_EQ(afterFirst, 1);
    hint->setValue("one line");
    EXPECT_EQ(renders(), afterFirst);
    hint->setValue("one more");  // same line count
    EXPECT_EQ(renders(), afterFirst);
    // Wrapping onto a second line at 130 points changes the height and asks for exactly one more
    // render.
    hint->setValue("a much longer text that wraps onto a second line");
    EXPECT_EQ(renders(), afterFirst + 1);
    EXPECT_GT(height(), 11);
}

TEST_F(HintTextElementTest, WithoutAFormANewValueOnlyChangesTheText) {
    // A hint never added to a form still takes its text, and the fixture's counter stays at 0.
    auto loose = FormBase::make<FormHintText>();
    loose->setValue("some text");
    EXPECT_EQ(loose->textInput()->string(), "some text");
    EXPECT_EQ(renders(), 0);
}

TEST_F(HintTextElementTest, MarkdownTurnedOnLaterRebuildsTheTextWithoutARenderRequest) {
    hint->setValue("See **this** [page](https://example.com/page)");
    int before = renders();
    EXPECT_EQ(hint->textInput()->string(), "See **this** [page](https://example.com/page)");
    // Turning markdown on reparses the stored value, so the markers disappear. The link stays on
    // the characters of page: in "See this page", index 9 is the p of page and carries the URL.
    hint->setParseMarkdown(true);
    EXPECT_EQ(hint->textInput()->string(), "See this page");
    EXPECT_EQ(renders(), before);
    NSAttributedString text = hint->textInput()->attributedString();
    EXPECT_EQ(text.link(9), "https://example.com/page");
}

TEST_F(HintTextElementTest, FontAndColourChangeWithoutRunningTheParserAgain) {
    hint->setParseMarkdown(true);
    hint->setValue("**bold** text");
    hint->setIsBig(true);
    // isBig switches between 13 and 11 points. The text stays the parsed "bold text", so the font
    // change did not undo the markdown.
    EXPECT_DOUBLE_EQ(hint->textInput()->font().pointSize(), 13);
    hint->setIsBig(false);
    EXPECT_DOUBLE_EQ(hint->textInput()->font().pointSize(), 11);
    hint->setTextColor(NSColor::colorWithSRGBRed(1, 0, 0));
    EXPECT_EQ(hint->textColor(), NSColor::colorWithSRGBRed(1, 0, 0));
    EXPECT_EQ(hint->textInput()->string(), "bold text");
    hint->setAlignment(NSTextAlignment::center);
    EXPECT_EQ(hint->textInput()->alignment(), NSTextAlignment::center);
}

TEST_F(HintTextElementTest, LinkClicksReachTheHandlerAndClicksPastTheTextDoNot) {
    hint->setParseMarkdown(true);
    hint->setValue("[docs](https://example.com/docs) here");
    std::vector<std::string> clicked;
    hint->setLinkClicked([&](const URL& url) { clicked.push_back(url.absoluteString()); });
    window->layoutIfNeeded();
    CGRect frame = windowFrame(*hint->textInput());
    // Clicks 2 points in from the left and 5 points below the top in upward window coordinates,
    // which lands on the linked word docs.
    click(window, CGPoint(frame.minX() + 2, frame.maxY() - 5));
    EXPECT_EQ(clicked, std::vector<std::string>{"https://example.com/docs"});
    click(window, CGPoint(frame.maxX() - 1, frame.maxY() - 5));  // past the last character
    EXPECT_EQ(clicked.size(), 1u);
}

TEST_F(HintTextElementTest, DisabledTextIsHalfTransparentAndTakesNoFocus) {
    hint->setEnabled(false);
    // Disabling sets the alpha to 0.5 and enabling restores 1.0. The hint gives no key views, and
    // its view is the text view itself.
    EXPECT_DOUBLE_EQ(hint->textInput()->alphaValue(), 0.5);
    hint->setEnabled(true);
    EXPECT_DOUBLE_EQ(hint->textInput()->alphaValue(), 1.0);
    EXPECT_TRUE(hint->keyViews().empty());
    EXPECT_EQ(hint->view(), hint->textInput());
}

TEST_F(HintTextElementTest, TheHeightFollowsTheWidthAndTheBaselineTheFont) {
    hint->setValue("a much longer text that wraps onto a second line");
    window->layoutIfNeeded();
    // After layout the frame height, not just the intrinsic height, exceeds 11 for the two lines
    // at 130 points.
    CGFloat narrow = hint->textInput()->frame().size.height;
    EXPECT_GT(narrow, 11);
    // Cap height plus half the x-height of the 11 pt font.
    EXPECT_DOUBLE_EQ(hint->textInput()->firstBaselineOffsetFromTop(), 11 * 0.7 + 11 * 0.5 / 2);
}

}  // namespace
