/*
 * Tests of the form host, run through the shared FormsTest fixture. Each test shows a CountingForm
 * (a Done button, a separator and a text field) in a host. It then sends the form events or render
 * requests and watches what the host does. listen hooks a shared Heard to the host's sizeChanged
 * and close events, so a test can count what the host passed on to its owner. Time moves only when
 * the test loop advances, so the host's render wait can be stepped exactly.
 */
#include "FormElementSeparator.h"
#include "FormTextInput.h"
#include "FormViewFactory.h"
#include "FormsTestSupport.h"
#include "NSButton.h"

namespace {

// A plain form that counts willAppear.
class CountingForm : public Form {
public:
    // The tests below expect the host's view to be at least 420 wide, the number given to Form
    // here.
    CountingForm(std::string title) : Form(std::move(title), 420, 0.6, FormViewFactory::shared()) {
        auto button = FormViewFactory::shared()->button();
        button->setTitle("Done");
        add(button);
        // TheFormsDefaultButtonIsTheWindowsDefault checks that this button becomes the window's
        // default.
        setDefaultButton(button);
        add(FormViewFactory::shared()->separator());
        // text is a member whose initialiser runs before this body, so it is ready here although
        // it is declared below.
        add(text);
    }
    std::shared_ptr<FormElementTextInput> text = FormViewFactory::shared()->textInput();
    // Counts each call, so a test can see that showing or replacing a form calls it exactly once.
    void willAppear() override { ++appearances; }
    int appearances = 0;
};

class FormViewControllerTest : public FormsTest {
protected:
    // The fixture owns these counters, so they can still be read after the host has been released.
    struct Heard {
        int sizeChanged = 0;
        int close = 0;
    };
    // Call it after show, which makes a new host: the targets are attached to the host that exists
    // at the time of the call.
    void listen() {
        host->insertTarget(
            heard, [](Heard& h, FormViewController&, const std::any&) { ++h.sizeChanged; },
            FormViewController::Event::sizeChanged);
        host->insertTarget(
            heard, [](Heard& h, FormViewController&, const std::any&) { ++h.close; }, FormViewController::Event::close);
    }
    std::shared_ptr<CountingForm> first = std::make_shared<CountingForm>("First");
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
};

}  // namespace

TEST_F(FormViewControllerTest, RendersOnLoadAndOnceAfterABurstOfRequests) {
    show(first);
    listen();
    EXPECT_FALSE(first->needsRender());
    EXPECT_EQ(first->appearances, 1);
    EXPECT_GE(host->view()->frame().width(), 420);
    // Requests at t=0, 0.05 and 0.10 leave the clock at 0.15 with no render yet. The render comes
    // at 0.20, 0.1 s after the last request, so each request restarts the wait.
    for (int i = 0; i < 3; ++i) {
        first->setNeedsRender(true);
        loop_->advance(0.05);
    }
    EXPECT_EQ(heard->sizeChanged, 0);
    loop_->advance(0.05);
    EXPECT_EQ(heard->sizeChanged, 1);
    EXPECT_FALSE(first->needsRender());
    // A further second passes with no second event: the whole burst gave one render.
    loop_->advance(1);
    EXPECT_EQ(heard->sizeChanged, 1);
}

// A render builds every row again; the field being typed in keeps the focus
// and its caret, so the next key lands where the last one did.
TEST_F(FormViewControllerTest, ARenderKeepsTheFocusAndTheCaretOfTheFieldBeingTyped) {
    show(first);
    auto& field = *dynamic_cast<FormTextInput&>(*first->text).textInput();
    click(window, field);
    type(window, "abcd");
    ASSERT_TRUE(field.currentEditor());
    // Puts the caret between "b" and "c", so the "X" typed after the render must land at index 2.
    field.currentEditor()->setSelectedRange(NSRange(2, 0));
    first->setNeedsRender(true);
    settle();
    // A render that ended the editing would take away the field editor, and the typed "X" would go
    // nowhere.
    ASSERT_TRUE(field.currentEditor()) << "the render ended the typing";
    type(window, "X");
    EXPECT_EQ(field.stringValue(), "abXcd");
}

TEST_F(FormViewControllerTest, ReplaceFormSwapsTheFormsAndRendersAtOnce) {
    show(first);
    listen();
    auto second = std::make_shared<CountingForm>("Second");
    // The payload is a shared_ptr<Form>; a payload of another type, such as the string sent below,
    // leaves the host's form as it is.
    first->sendEvent(Form::Event::replaceForm, std::static_pointer_cast<Form>(second));
    EXPECT_EQ(host->form(), second);
    // The replacement is rendered during the event itself, before any loop time passes, and
    // sizeChanged has already fired once.
    EXPECT_FALSE(second->needsRender()) << "rendered without waiting";
    EXPECT_EQ(heard->sizeChanged, 1);
    EXPECT_EQ(second->appearances, 1);
    // The renderer's rows now end with the new form's last element.
    EXPECT_EQ(host->formRenderer()->renderedElements().back(), second->elements().back());

    // The old form reaches the host no more; showForm swaps too; other
    // objects are ignored.
    first->sendEvent(Form::Event::close);
    // The replaced form's close no longer reaches the host's owner.
    EXPECT_EQ(heard->close, 0);
    second->sendEvent(Form::Event::showForm, std::string("not a form"));
    EXPECT_EQ(host->form(), second);
    second->sendEvent(Form::Event::showForm, std::static_pointer_cast<Form>(first));
    EXPECT_EQ(host->form(), first);
}

TEST_F(FormViewControllerTest, CloseAndEscapeAreHandedToTheHostsOwner) {
    show(first);
    listen();
    first->sendEvent(Form::Event::close);
    EXPECT_EQ(heard->close, 1);
    // Cancel is reported as close; runPending lets the queued click handling run before the count
    // is read.
    click(window, *dynamic_cast<FormButton&>(*first->cancelButton()).button());
    loop_->runPending();
    EXPECT_EQ(heard->close, 2);
    window->makeKeyAndOrderFront();
    // Esc while typing in the form.
    click(window, *dynamic_cast<FormTextInput&>(*first->text).textInput());
    press(window, NSEventKey::escape);
    EXPECT_EQ(heard->close, 3);
    // Close, Cancel and Esc all only notify the owner, and the form stays in place.
    EXPECT_EQ(host->form(), first) << "the host never closes itself";
}

TEST_F(FormViewControllerTest, LinksOpenThroughTheWorkspace) {
    show(first);
    first->sendEvent(Form::Event::showLink, URL::URLWithString("https://example.org/help").value());
    first->sendEvent(Form::Event::showLink, std::string("https://example.org/not-a-url"));
    // The URL payload is opened through the recording opener. The string payload is not opened, so
    // only one URL is recorded.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].absoluteString(), "https://example.org/help");
}

TEST_F(FormViewControllerTest, TheFormsDefaultButtonIsTheWindowsDefault) {
    show(first);
    auto& done = dynamic_cast<FormButton&>(*first->defaultButton());
    EXPECT_EQ(window->defaultButtonCell(), done.button()->cell());
}

TEST_F(FormViewControllerTest, AReleasedHostHearsNothingMore) {
    show(first);
    listen();
    // The host is detached from the window and the window is replaced, so that dropping host below
    // can release it.
    window->setContentViewController(nullptr);
    window = makeWindow();
    host.reset();
    first->setNeedsRender(true);
    first->sendEvent(Form::Event::showLink, URL::URLWithString("https://example.org/").value());
    first->sendEvent(Form::Event::close);
    loop_->advance(1);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(heard->close, 0);
    EXPECT_EQ(heard->sizeChanged, 0);
    // The released host no longer subscribes to the form's close event.
    EXPECT_EQ(first->numberOfTargets(Form::Event::close), 0u);
}

TEST_F(FormViewControllerTest, WithTheEffectViewTheFormIsRenderedOnIt) {
    host = FormViewController::make(first);
    // This is requested before the host goes into the window; the effect view then fills the
    // host's view and takes the form's rows.
    host->setNeedsEffectView(true);
    window->setContentViewController(host);
    settle();
    EXPECT_EQ(host->formRenderer()->view(), host->effectView());
    EXPECT_EQ(host->effectView()->superview(), host->view().get());
    EXPECT_EQ(host->effectView()->frame().size.width, host->view()->frame().size.width);
    EXPECT_EQ(host->effectView()->frame().size.height, host->view()->frame().size.height);
}

TEST_F(FormViewControllerTest, RendersKeepOneMinimumWidth) {
    show(first);
    auto widthConstraints = [&] {
        int count = 0;
        // Counts the active width constraints that have no second item, that is, fixed widths on
        // the renderer's view.
        for (const auto& constraint : host->formRenderer()->view()->constraints()) {
            if (constraint->isActive() && constraint->firstAttribute() == NSLayoutConstraint::Attribute::width &&
                !constraint->secondItem())
                ++count;
        }
        return count;
    };
    // One minimum, also after a render request that found nothing to do.
    EXPECT_EQ(widthConstraints(), 1);
    // Each 0.2 s step is longer than the 0.1 s wait, so all 20 requests render. The count stays at
    // 1, so a render replaces the minimum width instead of adding another.
    for (int i = 0; i < 20; ++i) {
        first->setNeedsRender(true);
        loop_->advance(0.2);
    }
    EXPECT_EQ(widthConstraints(), 1);
    EXPECT_GE(host->view()->frame().width(), 420);
}
