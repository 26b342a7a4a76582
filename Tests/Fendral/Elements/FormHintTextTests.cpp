/*
 * Tests a hint text element: a new value asks the form to render again only when the text's height
 * changes, text is measured only when the hint first shows, Markdown links report their URL when
 * clicked, and disabling dims the text. Each fixture test starts with a one-line hint added to a
 * form and shown 200 points wide.
 */
#include "ElementTestSupport.h"
#include "FormHintText.h"
#include "CountingFontMetrics.h"

namespace {

class FormHintTextTest : public ElementTest {
protected:
    std::shared_ptr<FormHintText> hint = FormBase::make<FormHintText>();

    FormHintTextTest() {
        hint->setValue("One line");
        form->add(hint);
        show(hint->view(), 200);
    }
};

TEST_F(FormHintTextTest, ANewHeightAsksTheFormToRenderAgain) {
    int before = renders();
    hint->setValue("One line");
    hint->setValue("Two lin");  // same height
    EXPECT_EQ(renders(), before);
    // 71 characters with one space at index 60 wrap past one line, so the height changes and
    // exactly one render request follows.
    std::string longer(71, 'x');
    longer[60] = ' ';
    hint->setValue(longer);
    EXPECT_EQ(renders(), before + 1);
}

// A hidden window's hint (the trigger list's empty-state text) sets up no
// fonts: its text is measured when it first shows.
TEST_F(ElementTest, AHintOutsideAFormMeasuresItsTextOnlyWhenItShows) {
    // Counts each font-metrics query while the scoped provider is installed, so the test can prove
    // that setting values before showing measures nothing.
    auto fonts = std::make_shared<CountingFontMetrics>();
    ScopedFontMetricsProvider counting(fonts);
    auto hint = FormBase::make<FormHintText>();
    hint->setValue("one two three four five six seven eight nine ten");
    hint->setValue("one two three four five six seven eight nine ten eleven");
    EXPECT_EQ(fonts->asked, 0);

    show(hint->view(), 200);
    EXPECT_GT(fonts->asked, 0);
    // 55 characters of 5.5 points in 200 points: two lines of 11.
    EXPECT_EQ(hint->textInput()->frame().height(), 22);
}

TEST_F(FormHintTextTest, MarkdownLinksAreReportedAndPlainClicksAreNot) {
    std::vector<std::string> links;
    hint->setLinkClicked([&](const URL& url) { links.push_back(url.absoluteString()); });
    hint->setParseMarkdown(true);
    hint->setValue("**Read** the [guide](https://example.com/guide)");
    window->layoutIfNeeded();
    EXPECT_EQ(hint->textInput()->string(), "Read the guide");
    CGRect frame = windowFrame(*hint->textInput());
    // Characters are 5.5 points wide in the small font.
    click(window, CGPoint(frame.minX() + 5.5 * 10 + 1, frame.maxY() - 5));
    click(window, CGPoint(frame.minX() + 2, frame.maxY() - 5));
    EXPECT_EQ(links, (std::vector<std::string>{"https://example.com/guide"}));
}

TEST_F(FormHintTextTest, DisabledTextIsHalfTransparentAndTakesNoKeyFocus) {
    hint->setEnabled(false);
    EXPECT_EQ(hint->textInput()->alphaValue(), 0.5);
    hint->setEnabled(true);
    EXPECT_EQ(hint->textInput()->alphaValue(), 1.0);
    // The hint offers no key views even while enabled, so Tab never stops on it.
    EXPECT_TRUE(hint->keyViews().empty());
}

}  // namespace
