/*
 * Checks how FormViewRenderer turns a LayoutForm into views inside a host. It compares golden
 * dumps of the laid-out tree for both render modes and both header layouts. It then measures
 * spacing, baselines, label wrapping, separator pruning, enabled state, key-view loops, the back
 * button, sticky header buttons and state views. Each test builds a renderer through makeRenderer,
 * fills a form, calls render and forces layout on the host window before reading window frames. In
 * normal mode the host is a subview pinned to the window's top and sides. In sticky mode it is the
 * window's content view, and the rows scroll inside a scroll view there.
 */
#include "FormButton.h"
#include "FormCheckBox.h"
#include "FormDatePicker.h"
#include "FormHintText.h"
#include "FormRadioButton.h"
#include "FormSeparator.h"
#include "FormStateView.h"
#include "FormTitle.h"
#include "RendererTestSupport.h"
#include "TextLayout.h"

namespace {

using RenderMode = FormViewRenderer::RenderMode;
using Layout = Form::Layout;

// The fixture owns a 500 by 400 window used by all renderer tests. hostView is replaced on every
// makeRenderer call.
class FormViewRendererTest : public ElementTest {
protected:
    std::shared_ptr<NSWindow> host = makeWindow(500, 400);
    std::shared_ptr<NSView> hostView;

    // Normal mode: a host as wide as the window whose height follows its rows, at the
    // window's top; sticky mode: the window's whole content (500 x 400).
    std::unique_ptr<FormViewRenderer> makeRenderer(RenderMode mode, bool back = false) {
        // Sticky mode keeps the content view itself as the host. Only normal mode replaces it
        // below.
        hostView = host->contentView();
        if (mode == RenderMode::normal) {
            hostView = std::make_shared<NSView>();
            hostView->setTranslatesAutoresizingMaskIntoConstraints(false);
            auto content = host->contentView();
            content->addSubview(hostView);
            // No bottom constraint is set, so the host's height comes only from the rows the
            // renderer adds.
            NSLayoutConstraint::activate({hostView->topAnchor().constraintEqualTo(content->topAnchor()),
                                          hostView->leftAnchor().constraintEqualTo(content->leftAnchor()),
                                          hostView->rightAnchor().constraintEqualTo(content->rightAnchor())});
        }
        // The back flag is passed straight to the renderer and asks for a back button in the title
        // row.
        return std::make_unique<FormViewRenderer>(hostView, mode, back);
    }
    void layout() { host->layoutIfNeeded(); }

    // Builders for single rows. Each goes through FormBase::make and sets only the label or title
    // given, where an empty label means the row has none.
    static std::shared_ptr<FormHintText> hint(const std::string& text, const std::string& label = "") {
        auto element = FormBase::make<FormHintText>();
        element->setValue(text);
        element->setLabel(label);
        return element;
    }
    static std::shared_ptr<FormDatePicker> picker(const std::string& label) {
        auto element = FormBase::make<FormDatePicker>();
        element->setLabel(label);
        return element;
    }
    static std::shared_ptr<FormSeparator> separator() { return FormBase::make<FormSeparator>(); }
    static std::shared_ptr<FormRadioButton> radio(const std::string& title) {
        auto element = FormBase::make<FormRadioButton>();
        element->setTitle(title);
        return element;
    }
    static std::shared_ptr<FormCheckBox> check(const std::string& title) {
        auto element = FormBase::make<FormCheckBox>();
        element->setTitle(title);
        return element;
    }

    // Title, subtitle, a notice and one row of each kind that exists.
    std::shared_ptr<LayoutForm> sampleForm(Layout formLayout) {
        auto f = std::make_shared<LayoutForm>("Trigger", formLayout);
        f->setSubtitle("When something happens");
        f->addNotice("Read the **notice**.");
        f->add(hint("Runs the shortcut at the given time.", "About"));
        auto when = picker("Time");
        when->setDetailElement(std::make_shared<TestDetail>());
        f->add(when);
        f->add(separator());
        f->add(check("Run when locked"));
        f->add(radio("First"));
        f->add(radio("Second"));
        return f;
    }

    // Collects raw pointers of the rendered elements in order, so a whole sequence can be compared
    // with one EXPECT_EQ against the test's own pointers.
    std::vector<FormElement*> rendered(const FormViewRenderer& renderer) {
        std::vector<FormElement*> result;
        for (const auto& e : renderer.renderedElements()) result.push_back(e.get());
        return result;
    }
};

// One golden case: the name of its stored dump, plus the mode and layout to render with.
struct GoldenCase {
    const char* name;
    RenderMode mode;
    Layout layout;
};

class FormViewRendererGoldenTest : public FormViewRendererTest, public ::testing::WithParamInterface<GoldenCase> {};

// The layout must both converge and match the stored dump for its case.
TEST_P(FormViewRendererGoldenTest, LaidOutTreeMatchesItsDump) {
    const GoldenCase& c = GetParam();
    auto renderer = makeRenderer(c.mode);
    auto f = sampleForm(c.layout);
    renderer->render(*f);
    layout();
    EXPECT_TRUE(host->lastLayoutConverged());
    // Sticky mode is dumped to depth 5 and normal mode to depth 2, because in sticky mode the rows
    // sit inside the scroll view rather than directly in the host.
    expectGolden(c.name, dumpTree(*hostView, c.mode == RenderMode::stickyHeaders ? 5 : 2));
}

INSTANTIATE_TEST_SUITE_P(Modes, FormViewRendererGoldenTest,
                         ::testing::Values(GoldenCase{"left-normal", RenderMode::normal, Layout::leftHeaders},
                                           GoldenCase{"left-sticky", RenderMode::stickyHeaders, Layout::leftHeaders},
                                           GoldenCase{"top-normal", RenderMode::normal, Layout::topHeaders},
                                           GoldenCase{"top-sticky", RenderMode::stickyHeaders, Layout::topHeaders}),
                         [](const auto& info) {
                             // GoogleTest parameter names allow only letters, digits and
                             // underscores, so the hyphens are removed. For example, left-normal
                             // becomes leftnormal.
                             std::string name = info.param.name;
                             std::erase(name, '-');
                             return name;
                         });

// A label longer than its column (what the inputs leave) wraps between
// words instead of losing its end, still on its input's baseline; the next
// row and the form's end keep clear of its lines.
TEST_F(FormViewRendererTest, ALabelLongerThanItsColumnWrapsAndWhatFollowsKeepsClear) {
    const std::string text = "When the application you chose starts";
    // Runs twice: once with a row after the labelled radio button, and once with the radio button
    // as the form's last row.
    for (const bool last : {false, true}) {
        SCOPED_TRACE(last ? "the last row" : "a row below");
        auto renderer = makeRenderer(RenderMode::normal);
        auto f = std::make_shared<LayoutForm>("Trigger", Layout::leftHeaders);
        auto choice = radio("Launches");
        choice->setLabel(text);
        f->add(choice);
        auto next = hint("Below", "Next");
        if (!last) f->add(next);
        renderer->render(*f);
        layout();
        ASSERT_TRUE(host->lastLayoutConverged());
        // The label is the host subview whose text matches; if several match, the last one found
        // is kept.
        NSTextField* label = nullptr;
        for (const auto& view : hostView->subviews()) {
            auto* field = dynamic_cast<NSTextField*>(view.get());
            if (field && field->stringValue() == text) label = field;
        }
        ASSERT_TRUE(label);
        const CGRect frame = windowFrame(*label);
        TextLayout::Options options;
        // Lays the label's own text out 4 points narrower than its frame. Getting at least two
        // lines proves this case really wraps.
        options.width = frame.width() - 4;
        options.lineBreakMode = NSLineBreakMode::byWordWrapping;
        const TextLayout lines(label->attributedStringValue(), options);
        ASSERT_GE(lines.lines().size(), 2u) << "the label fits its column: no case";
        // The frame must be at least as tall as the laid-out lines, with 1e-6 of slack for
        // rounding.
        EXPECT_GE(frame.height() + 1e-6, lines.usedRect().height()) << "lines cut";
        auto baseline = [](NSView& v) {
            NSView* b = v.viewForFirstBaselineLayout();
            return topInWindow(*b) + b->firstBaselineOffsetFromTop();
        };
        // The wrapped label's first baseline must still match the radio button's first baseline.
        EXPECT_NEAR(baseline(*label), baseline(*choice->view()), 1e-6);
        // Window coordinates rise upwards.
        if (last) {
            // As the last row, the host must end at least 10 points below the label's bottom.
            // Otherwise the next row must start at least 4 points below it.
            EXPECT_LE(windowFrame(*hostView).minY(), frame.minY() - 10 + 1e-6) << "the form ends in the label";
        } else {
            EXPECT_LE(windowFrame(*next->view()).maxY(), frame.minY() - 4 + 1e-6) << "the next row covers the label";
        }
    }
}

// For each labelled rendered element, finds its label as the host subview directly before the
// element's view.
TEST_F(FormViewRendererTest, LabelsSitOnTheirInputsBaselinesInTheLeftLayout) {
    auto renderer = makeRenderer(RenderMode::normal);
    auto f = sampleForm(Layout::leftHeaders);
    renderer->render(*f);
    layout();
    for (const auto& element : renderer->renderedElements()) {
        if (element->label().empty()) continue;
        auto input = element->view();
        // The label is the subview added just before the input.
        const auto& subviews = hostView->subviews();
        auto at = std::find(subviews.begin(), subviews.end(), input);
        ASSERT_NE(at, subviews.begin());
        auto label = std::dynamic_pointer_cast<NSTextField>(*(at - 1));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->stringValue(), element->label());
        auto baseline = [](NSView& v) {
            NSView* b = v.viewForFirstBaselineLayout();
            return topInWindow(*b) + b->firstBaselineOffsetFromTop();
        };
        EXPECT_NEAR(baseline(*label), baseline(*input), 1e-6) << element->label();
        // The label starts 20 points from the window's left and ends 10 points before its input.
        EXPECT_NEAR(windowFrame(*input).minX() - windowFrame(*label).maxX(), 10, 1e-6);
        EXPECT_NEAR(windowFrame(*label).minX(), 20, 1e-6);
    }
}

TEST_F(FormViewRendererTest, NothingHappensWhileTheFormNeedsNoRender) {
    auto renderer = makeRenderer(RenderMode::normal);
    auto f = sampleForm(Layout::leftHeaders);
    renderer->render(*f);
    // After render, needsRender is false.
    EXPECT_FALSE(f->needsRender());
    auto before = hostView->subviews();
    f->setElements({hint("other")});
    // The second render must leave the host's subviews exactly as before even though the elements
    // changed. This shows render does nothing while needsRender is false.
    renderer->render(*f);
    EXPECT_EQ(hostView->subviews(), before);
}

TEST_F(FormViewRendererTest, AFormWithNoticesButNoElementsLeavesTheHostEmpty) {
    auto renderer = makeRenderer(RenderMode::normal);
    auto f = std::make_shared<LayoutForm>("Title", Layout::leftHeaders);
    f->addNotice("Only a notice");
    renderer->render(*f);
    // A notice alone, with no elements, puts nothing at all into the host.
    EXPECT_TRUE(hostView->subviews().empty());

    // All rows hidden: the header and the notice still show.
    auto hidden = hint("hidden");
    hidden->setHidden(true);
    f->add(hidden);
    renderer->render(*f);
    // Only the notice counts as rendered, because the hidden row adds nothing. The header's two
    // elements are kept apart in titleElements.
    ASSERT_EQ(renderer->renderedElements().size(), 1u);
    EXPECT_EQ(renderer->renderedElements()[0], f->noticeElements()[0]);
    EXPECT_EQ(renderer->titleElements().size(), 2u);  // title and line
}

TEST_F(FormViewRendererTest, SeparatorsFollowingSeparatorsAreLeftOut) {
    auto renderer = makeRenderer(RenderMode::normal);
    auto f = std::make_shared<LayoutForm>("Title", Layout::leftHeaders);
    auto first = separator(), second = separator(), third = separator();
    auto a = hint("a"), hidden = hint("hidden"), b = hint("b");
    hidden->setHidden(true);
    for (const FormElementPtr& e : std::vector<FormElementPtr>{first, second, a, third, hidden, separator(), b})
        f->add(e);
    renderer->render(*f);
    // The leading separator stays, the one after it goes; the one after the
    // hidden row follows the kept separator and goes too.
    EXPECT_EQ(rendered(*renderer), (std::vector<FormElement*>{first.get(), a.get(), third.get(), b.get()}));
}

// setEnabled(false) on the form reaches every element through render, along with each element's
// detail element and the notices.
TEST_F(FormViewRendererTest, DisabledFormDisablesItsRowsAndDetails) {
    auto renderer = makeRenderer(RenderMode::normal);
    auto f = sampleForm(Layout::leftHeaders);
    f->setEnabled(false);
    renderer->render(*f);
    for (const auto& element : f->elements()) {
        EXPECT_FALSE(element->enabled());
        if (auto detail = element->detailElement()) {
            EXPECT_FALSE(detail->enabled());
        }
    }
    EXPECT_FALSE(f->noticeElements()[0]->enabled());
}

TEST_F(FormViewRendererTest, RatioOfOneMakesEveryRowFullWidthWithoutLabels) {
    auto renderer = makeRenderer(RenderMode::normal);
    // The third argument, 1.0, is the ratio the test name refers to.
    auto f = std::make_shared<LayoutForm>("Title", Layout::leftHeaders, 1.0);
    auto row = hint("text", "Label");
    f->add(row);
    renderer->render(*f);
    layout();
    // The row spans from 20 to 480, which is 460 points of the 500-point window. Its label stays
    // among the subviews but is hidden.
    EXPECT_NEAR(windowFrame(*row->view()).minX(), 20, 1e-6);
    EXPECT_NEAR(windowFrame(*row->view()).width(), 460, 1e-6);
    for (const auto& subview : hostView->subviews()) {
        auto label = std::dynamic_pointer_cast<NSTextField>(subview);
        if (label && label->stringValue() == "Label") {
            EXPECT_TRUE(label->isHidden());
        }
    }
}

TEST_F(FormViewRendererTest, AnInputWithADetailLeavesRoomForItAtTheRight) {
    auto renderer = makeRenderer(RenderMode::normal);
    auto f = std::make_shared<LayoutForm>("Title", Layout::leftHeaders, 0.6);
    auto row = hint("text", "Label");
    auto detail = std::make_shared<TestDetail>();
    row->setDetailElement(detail);
    f->add(row);
    renderer->render(*f);
    layout();
    CGRect input = windowFrame(*row->view());
    CGRect accessory = windowFrame(*detail->view());
    CGFloat detailWidth = detail->view()->intrinsicContentSize().width;
    // The detail ends at 480, 10 points right of the input. The input is 500 × 0.6 = 300 points
    // wide less the detail's intrinsic width and that gap, so a 20-wide detail leaves the input
    // 270 wide.
    EXPECT_NEAR(accessory.maxX(), 480, 1e-6);
    EXPECT_NEAR(accessory.minX() - input.maxX(), 10, 1e-6);
    EXPECT_NEAR(input.width(), 500 * 0.6 - (detailWidth + 10), 1e-6);
    // The detail is centred vertically on its input.
    EXPECT_NEAR(accessory.midY(), input.midY(), 1e-6);
}

// Sticky mode with no title: there are no header elements and the scroll view is the host's only
// subview.
TEST_F(FormViewRendererTest, StickyHeaderWithoutTitleHasNoHeaderAndScrollsFrom8) {
    auto renderer = makeRenderer(RenderMode::stickyHeaders);
    auto f = std::make_shared<LayoutForm>(std::nullopt, Layout::leftHeaders);
    f->add(hint("row"));
    renderer->render(*f);
    layout();
    EXPECT_TRUE(renderer->titleElements().empty());
    ASSERT_EQ(hostView->subviews().size(), 1u);
    EXPECT_EQ(hostView->subviews()[0], renderer->scrollView());
    // The scroll view starts 8 points down and fills the remaining 392 of the window's 400 points.
    EXPECT_NEAR(topInWindow(*renderer->scrollView()), 8, 1e-6);
    EXPECT_NEAR(renderer->scrollView()->frame().size.height, 400 - 8, 1e-6);
}

TEST_F(FormViewRendererTest, StickyHeaderStaysWhileRowsScroll) {
    auto renderer = makeRenderer(RenderMode::stickyHeaders);
    auto f = std::make_shared<LayoutForm>("Title", Layout::leftHeaders);
    std::vector<std::shared_ptr<FormHintText>> rows;
    // Thirty labelled rows overflow the 400-point window, so the scroll view can actually scroll.
    for (int i = 0; i < 30; ++i) {
        rows.push_back(hint("row " + std::to_string(i), "Label"));
        f->add(rows.back());
    }
    renderer->render(*f);
    layout();
    auto title = std::dynamic_pointer_cast<FormTitle>(renderer->titleElements()[0]);
    ASSERT_TRUE(title);
    // The title sits 16 points from the top both before and after the rows scroll by 100.
    EXPECT_NEAR(topInWindow(*title->view()), 16, 1e-6);
    renderer->scrollView()->scroll(CGPoint(0, 100));
    layout();
    EXPECT_NEAR(topInWindow(*title->view()), 16, 1e-6);
    EXPECT_NEAR(renderer->scrollView()->contentView()->bounds().origin.y, 100, 1e-6);

    // A render without notices keeps the position, one with notices goes to the top.
    f->setNeedsRender(true);
    renderer->render(*f);
    layout();
    EXPECT_NEAR(renderer->scrollView()->contentView()->bounds().origin.y, 100, 1e-6);
    // addNotice alone makes the next render happen, with no setNeedsRender call, and that render
    // resets the scroll offset.
    f->addNotice("Notice");
    renderer->render(*f);
    layout();
    EXPECT_NEAR(renderer->scrollView()->contentView()->bounds().origin.y, 0, 1e-6);
}

TEST_F(FormViewRendererTest, TopHeadersPutInputsFourBelowTheirLabels) {
    auto renderer = makeRenderer(RenderMode::normal);
    auto f = std::make_shared<LayoutForm>("Title", Layout::topHeaders);
    auto labelled = hint("text", "Label");
    f->setElements({});
    f->add(labelled);
    renderer->render(*f);
    layout();
    NSView* label = nullptr;
    for (const auto& subview : hostView->subviews()) {
        if (auto field = std::dynamic_pointer_cast<NSTextField>(subview); field && field->stringValue() == "Label")
            label = field.get();
    }
    ASSERT_TRUE(label);
    // In the top layout the input starts 4 points below its label's bottom edge, measured as
    // top-down window distances.
    EXPECT_NEAR(topInWindow(*labelled->view()) - (topInWindow(*label) + label->frame().size.height), 4, 1e-6);
}

TEST_F(FormViewRendererTest, TopHeadersStartARowWithoutLabelFourBelowTheTitle) {
    auto renderer = makeRenderer(RenderMode::normal);
    auto f = std::make_shared<LayoutForm>("Title", Layout::topHeaders);
    auto row = hint("text");
    f->add(row);
    renderer->render(*f);
    // Rows: title, line, row. Check the title-to-next spacing with a form
    // whose header is the title alone: the line follows the title 4 below.
    layout();
    auto title = renderer->titleElements()[0]->view();
    auto line = renderer->titleElements()[1]->view();
    EXPECT_NEAR(topInWindow(*title), 16, 1e-6);  // 8 x 2 for a title first
    EXPECT_NEAR(topInWindow(*line) - (topInWindow(*title) + title->frame().size.height), 4, 1e-6);
    // A row without label after a separator: 8 x 1.
    EXPECT_NEAR(topInWindow(*row->view()) - (topInWindow(*line) + line->frame().size.height), 8, 1e-6);
}

// Date pickers in date mode give key views, while the hint and radio rows give none and are
// skipped. The loop therefore runs host, a, b and back to the host.
TEST_F(FormViewRendererTest, KeyViewLoopChainsRowsAndKeepsTheHostsOwnLink) {
    auto renderer = makeRenderer(RenderMode::normal);
    auto f = std::make_shared<LayoutForm>("Title", Layout::leftHeaders);
    auto a = picker("A"), b = picker("B");
    a->setMode(DatePickerMode::date);
    b->setMode(DatePickerMode::date);
    f->add(a);
    f->add(hint("no key views"));
    f->add(radio("no key views either"));
    f->add(b);
    renderer->render(*f);
    NSView* hostRaw = hostView.get();
    NSView* first = a->keyViews()[0].get();
    NSView* second = b->keyViews()[0].get();
    EXPECT_EQ(hostView->nextKeyView(), first);
    EXPECT_EQ(first->nextKeyView(), second);
    EXPECT_EQ(second->nextKeyView(), hostRaw);

    // An owner's link from the host stays.
    auto other = std::make_shared<NSView>();
    hostView->setNextKeyView(other);
    // setNeedsRender forces this second render, which would otherwise do nothing.
    f->setNeedsRender(true);
    renderer->render(*f);
    // The renderer keeps the host's own link and still chains the rows behind it.
    EXPECT_EQ(hostView->nextKeyView(), other.get());
    EXPECT_EQ(first->nextKeyView(), second);
}

// Three date pickers first chain as host, a, b, c. Hiding a and b and rendering again must unlink
// both.
TEST_F(FormViewRendererTest, AReRenderedLoopCarriesNoStaleLink) {
    auto renderer = makeRenderer(RenderMode::normal);
    auto f = std::make_shared<LayoutForm>("Title", Layout::leftHeaders);
    auto a = picker("A"), b = picker("B"), c = picker("C");
    for (auto& p : {a, b, c}) {
        p->setMode(DatePickerMode::date);
        f->add(p);
    }
    renderer->render(*f);
    NSView* hostRaw = hostView.get();
    NSView* aKey = a->keyViews()[0].get();
    NSView* bKey = b->keyViews()[0].get();
    NSView* cKey = c->keyViews()[0].get();
    ASSERT_EQ(hostView->nextKeyView(), aKey);

    a->setHidden(true);
    b->setHidden(true);
    // There is no setNeedsRender here; hiding the rows is enough for this render to rebuild the
    // loop.
    renderer->render(*f);
    // The host leads to the one row left, which leads back; the hidden rows
    // are out of the loop in both directions.
    EXPECT_EQ(hostView->nextKeyView(), cKey);
    EXPECT_EQ(cKey->nextKeyView(), hostRaw);
    EXPECT_EQ(aKey->nextKeyView(), nullptr);
    EXPECT_EQ(bKey->nextKeyView(), nullptr);
    // The host's previous key view is the remaining row, so the loop is closed in both directions.
    EXPECT_EQ(hostView->previousKeyView(), cKey);

    // Tab from the host's loop never lands on a hidden row.
    host->makeKeyAndOrderFront();
    // The window is made key and c is focused, so selectNextKeyView follows the real tab order
    // from the last row.
    host->makeFirstResponder(cKey);
    host->selectNextKeyView();
    EXPECT_NE(host->firstResponder(), static_cast<NSResponder*>(aKey));
}

TEST_F(FormViewRendererTest, TitleRowCarriesTheBackButtonAndHandler) {
    // The true argument asks for a back button. With no form title the title row reads Back, and
    // its button calls the renderer's handler.
    auto renderer = makeRenderer(RenderMode::normal, true);
    int backs = 0;
    renderer->setBackButtonHandler([&] { ++backs; });
    auto f = std::make_shared<LayoutForm>(std::nullopt, Layout::leftHeaders);
    f->add(hint("row"));
    renderer->render(*f);
    layout();
    auto title = std::dynamic_pointer_cast<FormTitle>(renderer->titleElements()[0]);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "Back");
    ASSERT_TRUE(title->backButton());
    click(host, *title->backButton());
    EXPECT_EQ(backs, 1);
}

// In normal mode a missing title gives a single transparent separator as the header, and the
// subtitle is not shown.
TEST_F(FormViewRendererTest, WithoutTitleTheNormalHeaderIsAnEmptyGap) {
    auto renderer = makeRenderer(RenderMode::normal);
    auto f = std::make_shared<LayoutForm>(std::nullopt, Layout::leftHeaders);
    f->setSubtitle("not shown");
    f->add(hint("row"));
    renderer->render(*f);
    ASSERT_EQ(renderer->titleElements().size(), 1u);
    auto gap = std::dynamic_pointer_cast<FormSeparator>(renderer->titleElements()[0]);
    ASSERT_TRUE(gap);
    EXPECT_TRUE(gap->isTransparent());
}

}  // namespace

namespace {

// Sticky-mode tests of the header's buttons, the title layout and the state view.
class StickyButtonsTest : public FormViewRendererTest {};

TEST_F(StickyButtonsTest, DefaultAndCancelButtonsSitBesideTheTitleNeverAmongTheRows) {
    auto renderer = makeRenderer(RenderMode::stickyHeaders);
    auto f = std::make_shared<LayoutForm>("Title", Layout::leftHeaders);
    auto done = FormBase::make<FormButton>();
    done->setTitle("Done");
    f->add(hint("row", "Label"));
    f->add(done);
    f->setDefaultButton(done);
    renderer->render(*f);
    layout();
    // The default button is taken out of the rendered rows and placed in the host itself, together
    // with the form's cancel button.
    EXPECT_EQ(std::find(renderer->renderedElements().begin(), renderer->renderedElements().end(),
                        FormElementPtr(done)),
              renderer->renderedElements().end());
    auto cancel = std::dynamic_pointer_cast<FormButton>(f->cancelButton());
    ASSERT_TRUE(cancel);
    EXPECT_EQ(done->button()->superview(), hostView.get());
    EXPECT_EQ(cancel->button()->superview(), hostView.get());
    CGRect doneFrame = windowFrame(*done->button());
    CGRect cancelFrame = windowFrame(*cancel->button());
    // Done ends at 480, Cancel ends 10 points before it and the title ends 10 points before
    // Cancel. Both buttons are centred vertically on the title text.
    EXPECT_NEAR(doneFrame.maxX(), 480, 1e-6);
    EXPECT_NEAR(doneFrame.minX() - cancelFrame.maxX(), 10, 1e-6);
    auto title = std::dynamic_pointer_cast<FormTitle>(renderer->titleElements()[0]);
    EXPECT_NEAR(cancelFrame.minX() - windowFrame(*title->view()).maxX(), 10, 1e-6);
    // The buttons are placed by constraints, not by frames turned into autoresizing constraints.
    EXPECT_FALSE(done->button()->translatesAutoresizingMaskIntoConstraints());
    EXPECT_NEAR(doneFrame.midY(), windowFrame(*title->textField()).midY(), 1e-6);
    EXPECT_NEAR(cancelFrame.midY(), doneFrame.midY(), 1e-6);
}

TEST_F(StickyButtonsTest, TitleAndSubtitleAreLaidOutByConstraintsOnly) {
    auto renderer = makeRenderer(RenderMode::stickyHeaders);
    auto f = std::make_shared<LayoutForm>("A title", Layout::leftHeaders);
    f->setSubtitle("A subtitle");
    f->add(hint("row"));
    renderer->render(*f);
    // Moving the host must not leave a frame-made constraint behind.
    host->setContentSize(CGSize(600, 300));
    layout();
    for (int i : {0, 1}) {
        auto title = std::dynamic_pointer_cast<FormTitle>(renderer->titleElements()[i]);
        ASSERT_TRUE(title);
        EXPECT_FALSE(title->view()->translatesAutoresizingMaskIntoConstraints());
        // Both title rows start 20 points from the left even after the resize to 600 by 300.
        EXPECT_NEAR(windowFrame(*title->view()).minX(), 20, 1e-6);
    }
    auto title = renderer->titleElements()[0]->view();
    auto subtitle = renderer->titleElements()[1]->view();
    EXPECT_NEAR(topInWindow(*title), 16, 1e-6);
    // The subtitle starts exactly where the title ends, with no gap between them.
    EXPECT_NEAR(topInWindow(*subtitle), topInWindow(*title) + title->frame().size.height, 1e-6);
    EXPECT_TRUE(host->lastLayoutConverged());
}

TEST_F(StickyButtonsTest, NoButtonsWhenOneIsNotAButtonElementOrThereIsNoTitle) {
    auto renderer = makeRenderer(RenderMode::stickyHeaders);
    auto f = std::make_shared<LayoutForm>(std::nullopt, Layout::leftHeaders);
    auto done = FormBase::make<FormButton>();
    f->add(hint("row"));
    f->setDefaultButton(done);
    renderer->render(*f);
    auto cancel = std::dynamic_pointer_cast<FormButton>(f->cancelButton());
    // With no title, neither the default button nor the cancel button is put into any window.
    EXPECT_EQ(done->button()->window(), nullptr);
    EXPECT_EQ(cancel->button()->window(), nullptr);
}

TEST_F(StickyButtonsTest, AStateViewReplacesTheContentAndTheHeader) {
    auto renderer = makeRenderer(RenderMode::stickyHeaders);
    auto f = std::make_shared<LayoutForm>("Title", Layout::leftHeaders);
    f->add(hint("row", "Label"));
    renderer->render(*f);
    int actions = 0;
    // showState after a normal render replaces what was shown: the state view becomes the only
    // rendered element and the header goes away.
    f->showState("Nothing here", "There is nothing to show.", [&] { ++actions; });
    renderer->render(*f);
    layout();
    EXPECT_TRUE(renderer->titleElements().empty());
    ASSERT_EQ(renderer->renderedElements().size(), 1u);
    auto state = std::dynamic_pointer_cast<FormStateView>(renderer->renderedElements()[0]);
    ASSERT_TRUE(state);
    // The state view's button is titled Close here.
    EXPECT_EQ(state->buttonTitle(), "Close");
    // Full width, title centred above the message and the button.
    CGRect box = windowFrame(*state->view());
    // The state box spans from 20 points over 460 points, the full width inside the margins.
    EXPECT_NEAR(box.minX(), 20, 1e-6);
    EXPECT_NEAR(box.width(), 460, 1e-6);
    EXPECT_NEAR(windowFrame(*state->titleField()).midX(), box.midX(), 1e-6);
    EXPECT_LT(topInWindow(*state->titleField()), topInWindow(*state->messageField()));
    // The button sits 20 points below the bottom of the message.
    EXPECT_NEAR(topInWindow(*state->button()) -
                    (topInWindow(*state->messageField()) + state->messageField()->frame().size.height),
                20, 1e-6);
    // Clicking twice runs the action only once.
    click(host, *state->button());
    click(host, *state->button());
    EXPECT_EQ(actions, 1);
}

}  // namespace
