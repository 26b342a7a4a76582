/*
 * Tests how mouse, keyboard and monitor events reach buttons, text fields, search fields and plain
 * views, and what each control reports back. Each test builds a window through the fixture, places
 * views at fixed frames, and drives input either with the click, press and type helpers or by
 * handing events straight to NSApplication::sendEvent. The tests then check control state, the
 * order of callbacks written down by small recorder types, and where the focus went. Timed
 * behaviour, such as the search delay, runs on the fixture's loop_, which the test advances by
 * hand so no real clock is involved.
 */
#include <vector>

#include "AppKitTestSupport.h"

namespace {

using State = NSControl::StateValue;
using Flags = NSEvent::ModifierFlags;

class EventTest : public AppKitTest {
protected:
    // A window with a stack of controls laid out at fixed frames.
    template <class T>
    std::shared_ptr<T> place(const std::shared_ptr<NSWindow>& window, std::shared_ptr<T> view, CGRect frame) {
        // The frame is set before the view joins the content view, so hit testing finds it where
        // the test expects; returning the same pointer keeps the caller's concrete type T.
        view->setFrame(frame);
        window->contentView()->addSubview(view);
        return view;
    }
};

// Records what a target saw; destroyed targets must never be reached.
struct Recorder {
    // Each entry is the sender's state read inside the action, so the vector shows what the action
    // saw, not the final state.
    std::vector<State> states;
    int clicks = 0;
    void clicked(NSButton* sender) {
        ++clicks;
        states.push_back(sender->state());
    }
};

TEST_F(EventTest, ClickOnACheckBoxFlipsItsStateBeforeTheActionRuns) {
    auto window = makeWindow();
    auto recorder = std::make_shared<Recorder>();
    auto box = place(window, NSButton::checkboxWithTitle("Enabled"), CGRect(20, 20, 120, 18));
    box->setAction(recorder, &Recorder::clicked);

    // The recorded states {on, off} prove that each click toggles the box before the action runs:
    // the first action already sees on.
    click(window, *box);
    click(window, *box);
    EXPECT_EQ(recorder->clicks, 2);
    EXPECT_EQ(recorder->states, (std::vector<State>{State::on, State::off}));
    EXPECT_EQ(box->state(), State::off);
}

TEST_F(EventTest, ButtonTypesThatToggleAndThoseThatDoNot) {
    struct Case {
        NSButton::ButtonType type;
        State afterOneClick;
    };
    const Case cases[] = {
        {NSButton::ButtonType::momentaryPushIn, State::off},
        {NSButton::ButtonType::momentaryLight, State::off},
        {NSButton::ButtonType::momentaryChange, State::off},
        {NSButton::ButtonType::accelerator, State::off},
        {NSButton::ButtonType::multiLevelAccelerator, State::off},
        {NSButton::ButtonType::pushOnPushOff, State::on},
        {NSButton::ButtonType::toggle, State::on},
        {NSButton::ButtonType::switch_, State::on},
        {NSButton::ButtonType::radio, State::on},
        {NSButton::ButtonType::onOff, State::on},
    };
    auto window = makeWindow();
    for (const auto& c : cases) {
        auto button = place(window, std::make_shared<NSButton>(), CGRect(10, 10, 80, 21));
        // Every case gets a fresh NSButton at the same frame; the type alone decides whether one
        // click leaves it on or off.
        button->setButtonType(c.type);
        std::vector<State> seen;
        button->setAction([&](NSControl* sender) { seen.push_back(static_cast<NSButton*>(sender)->state()); });
        click(window, *button);
        EXPECT_EQ(button->state(), c.afterOneClick) << "type " << static_cast<int>(c.type);
        EXPECT_EQ(seen, std::vector<State>{c.afterOneClick}) << "type " << static_cast<int>(c.type);
        // Without this removal the next case's button would lie under the old one at the same
        // frame, and the click would hit the stale button.
        button->removeFromSuperview();
    }
}

TEST_F(EventTest, MixedStateCyclesOnOffMixed) {
    auto box = NSButton::checkboxWithTitle("All");
    box->setAllowsMixedState(true);
    box->setState(State::on);
    // With mixed state allowed, clicks cycle on -> off -> mixed -> on, as the three expectations
    // trace.
    box->performClick();
    EXPECT_EQ(box->state(), State::off);
    box->performClick();
    EXPECT_EQ(box->state(), State::mixed);
    box->performClick();
    EXPECT_EQ(box->state(), State::on);
    box->setAllowsMixedState(false);
    // Once mixed is disallowed, asking for mixed gives on, not mixed.
    box->setState(State::mixed);
    EXPECT_EQ(box->state(), State::on);
}

TEST_F(EventTest, DisabledButtonSendsNothing) {
    auto window = makeWindow();
    int clicks = 0;
    auto button =
        place(window, NSButton::buttonWithTitle("Go", {}, [&](NSControl*) { ++clicks; }), CGRect(20, 20, 80, 21));
    auto box =
        place(window, NSButton::checkboxWithTitle("Box", {}, [&](NSControl*) { ++clicks; }), CGRect(20, 60, 80, 18));
    button->setEnabled(false);
    box->setEnabled(false);
    click(window, *button);
    click(window, *box);
    // performClick on a disabled button counts as a click too, yet clicks stays 0, and the
    // disabled box keeps its off state.
    button->performClick();
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(box->state(), State::off);

    button->setEnabled(true);
    click(window, *button);
    EXPECT_EQ(clicks, 1);
}

TEST_F(EventTest, MouseUpOutsideTheButtonDoesNotClick) {
    auto window = makeWindow();
    int clicks = 0;
    auto button =
        place(window, NSButton::buttonWithTitle("Go", {}, [&](NSControl*) { ++clicks; }), CGRect(20, 20, 80, 21));
    NSApplication::shared().sendEvent(NSEvent::mouseDown(centerInWindow(*button), window));
    // The button shows a highlight only while the mouse is down over it.
    EXPECT_TRUE(button->isHighlighted());
    // (300, 250) lies outside the button's frame (20..100 by 20..41), so the release ends tracking
    // without an action and clears the highlight.
    NSApplication::shared().sendEvent(NSEvent::mouseUp(CGPoint(300, 250), window));
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(button->isHighlighted());
}

TEST_F(EventTest, ATargetDestroyedBeforeTheClickIsNotCalled) {
    auto window = makeWindow();
    auto button = place(window, NSButton::buttonWithTitle("Go"), CGRect(20, 20, 80, 21));
    auto recorder = std::make_shared<Recorder>();
    std::weak_ptr<Recorder> watch = recorder;
    button->setAction(recorder, &Recorder::clicked);
    // This drops the only strong reference, so the button holds the recorder weakly and must not
    // call it afterwards.
    recorder.reset();
    ASSERT_TRUE(watch.expired());

    click(window, *button);
    // sendAction returns false when no target is left to receive the action.
    EXPECT_FALSE(button->sendAction());

    // A plain function object with a target set also stops with its target.
    int calls = 0;
    auto owner = std::make_shared<int>(0);
    // The lambda itself captures nothing owned, but the target set here ties its life to owner:
    // the first click calls it, the one after owner.reset() does not.
    button->setTarget(owner);
    button->setAction([&](NSControl*) { ++calls; });
    click(window, *button);
    owner.reset();
    click(window, *button);
    EXPECT_EQ(calls, 1);
}

TEST_F(EventTest, RadioButtonsWithTheSameActionFormAGroup) {
    auto window = makeWindow();
    auto recorder = std::make_shared<Recorder>();
    auto one = place(window, NSButton::radioButtonWithTitle("One"), CGRect(10, 10, 80, 16));
    auto two = place(window, NSButton::radioButtonWithTitle("Two"), CGRect(10, 30, 80, 16));
    auto other = place(window, NSButton::radioButtonWithTitle("Other"), CGRect(10, 50, 80, 16));
    one->setAction(recorder, &Recorder::clicked);
    two->setAction(recorder, &Recorder::clicked);
    // A different selector puts this button outside the group of one and two, so clicks on them
    // never turn it off.
    other->setAction([](NSControl*) {}, "somethingElse:");
    other->setState(State::on);

    click(window, *one);
    click(window, *two);
    EXPECT_EQ(one->state(), State::off);
    EXPECT_EQ(two->state(), State::on);
    // A click on a radio button that is already on still sends the action, which is why clicks
    // reaches 3.
    click(window, *two);  // a radio button stays on
    EXPECT_EQ(two->state(), State::on);
    EXPECT_EQ(other->state(), State::on);
    EXPECT_EQ(recorder->clicks, 3);
}

TEST_F(EventTest, LocalMonitorSeesAMouseDownFirstAndCanSwallowIt) {
    auto window = makeWindow();
    int clicks = 0;
    auto button =
        place(window, NSButton::buttonWithTitle("Go", {}, [&](NSControl*) { ++clicks; }), CGRect(20, 20, 80, 21));
    std::vector<std::string> order;
    bool swallow = true;
    auto monitor = NSEvent::addLocalMonitorForEvents(
        NSEvent::EventTypeMask::leftMouseDown, [&](const std::shared_ptr<NSEvent>& event) -> std::shared_ptr<NSEvent> {
            order.push_back("monitor");
            EXPECT_EQ(NSApplication::shared().currentEvent(), event);
            // The monitor runs before the button starts tracking, so no highlight shows yet, and
            // during that call currentEvent is the very event passed in.
            EXPECT_FALSE(button->isHighlighted());
            // Returning nullptr swallows the event: the button never sees the press and the action
            // does not run.
            return swallow ? nullptr : event;
        });
    button->setAction([&](NSControl*) {
        order.push_back("action");
        ++clicks;
    });

    click(window, *button);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(order, std::vector<std::string>{"monitor"});
    // currentEvent is cleared once dispatch ends.
    EXPECT_EQ(NSApplication::shared().currentEvent(), nullptr);

    swallow = false;
    click(window, *button);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(order, (std::vector<std::string>{"monitor", "monitor", "action"}));

    NSEvent::removeMonitor(monitor);
    // A second removal of the same monitor is harmless: the next click adds only "action" to
    // order, so order grows from 3 to 4.
    NSEvent::removeMonitor(monitor);
    click(window, *button);
    EXPECT_EQ(order.size(), 4u);
}

// The buttons held down follow the presses and releases dispatched, also
// those a monitor swallows; a move without a button down says none is held
// (its release went to another program's window).
TEST_F(EventTest, PressedMouseButtonsFollowTheEventsDispatched) {
    using Type = NSEvent::EventType;
    auto window = makeWindow();
    // This monitor swallows every right mouse up, so the step list also checks that swallowed
    // events still update the pressed-button state.
    auto swallow = NSEvent::addLocalMonitorForEvents(NSEvent::EventTypeMask::rightMouseUp,
                                                     [](const std::shared_ptr<NSEvent>&) { return nullptr; });
    // Each pair is an event and the bitmask expected afterwards, with left as 1 and right as 2.
    // Left down gives 1, right down 1|2 = 3, left up 2, the swallowed right up 0, right down 2
    // again, and a move with no button down resets it to 0.
    const std::vector<std::pair<Type, std::uint32_t>> steps = {
        {Type::leftMouseDown, 1}, {Type::leftMouseDragged, 1}, {Type::rightMouseDown, 3}, {Type::leftMouseUp, 2},
        {Type::rightMouseUp, 0},  {Type::rightMouseDown, 2},   {Type::mouseMoved, 0},
    };
    EXPECT_EQ(NSEvent::pressedMouseButtons(), 0u);
    for (const auto& [type, held] : steps) {
        NSApplication::shared().sendEvent(
            NSEvent::mouseEvent(type, CGPoint(5, 5), NSEvent::ModifierFlags{0}, std::nullopt, window, 1));
        EXPECT_EQ(NSEvent::pressedMouseButtons(), held) << "after event type " << int(type);
    }
    NSEvent::removeMonitor(swallow);
}

TEST_F(EventTest, MonitorsOnlySeeTheTypesTheyMatch) {
    auto window = makeWindow();
    int seen = 0;
    auto monitor = NSApplication::shared().addLocalMonitorForEvents(NSEvent::EventTypeMask::keyDown,
                                                                    [&](const std::shared_ptr<NSEvent>& event) {
                                                                        ++seen;
                                                                        return event;
                                                                    });
    // The click is a mouse event and the mask names only keyDown, so only the key press counts and
    // seen ends at 1.
    click(window, CGPoint(5, 5));
    press(window, "a");
    EXPECT_EQ(seen, 1);
    NSApplication::shared().removeMonitor(monitor);
}

// Records the text field delegate's messages.
struct FieldLog : NSTextFieldDelegate {
    std::vector<std::string> events;
    // Command selectors listed here are reported as handled by control(), so the field does not
    // carry them out.
    std::vector<Selector> consume;
    void controlTextDidBeginEditing(const NSControlTextNotification&) override { events.push_back("begin"); }
    void controlTextDidChange(const NSControlTextNotification& note) override {
        events.push_back("change:" + static_cast<NSTextField*>(note.object)->stringValue());
    }
    void controlTextDidEndEditing(const NSControlTextNotification& note) override {
        events.push_back("end:" + std::to_string(static_cast<int>(note.textMovement)));
    }
    // Each command selector is logged in the order it arrives; a true return tells the field the
    // delegate handled the command.
    bool control(NSControl&, NSTextView&, const Selector& command) override {
        events.push_back(command);
        return std::find(consume.begin(), consume.end(), command) != consume.end();
    }
};

TEST_F(EventTest, TypingIntoATextFieldReportsEachChangeAndTheEndOfEditing) {
    auto window = makeWindow();
    auto field = place(window, NSTextField::textFieldWithString(""), CGRect(20, 200, 200, 19));
    auto log = std::make_shared<FieldLog>();
    field->setDelegate(log);
    int actions = 0;
    field->setAction([&](NSControl*) { ++actions; });

    click(window, *field);
    ASSERT_NE(field->currentEditor(), nullptr);
    EXPECT_EQ(window->firstResponder(), field->currentEditor());
    type(window, "abc");
    // The log shows "deleteBackward:" before the "change:ab" it causes: the delegate is asked
    // about the command first, then the edit is reported.
    press(window, NSEventKey::deleteBackward);
    press(window, NSEventKey::carriageReturn);

    // The textMovement enum is cast to int, so the expected "end:" entry is built the same way the
    // log builds it.
    const int returnMovement = static_cast<int>(NSTextMovement::return_);
    EXPECT_EQ(log->events,
              (std::vector<std::string>{"begin", "change:a", "change:ab", "change:abc", "deleteBackward:", "change:ab",
                                        "insertNewline:", "end:" + std::to_string(returnMovement)}));
    EXPECT_EQ(field->stringValue(), "ab");
    EXPECT_EQ(actions, 1);
    // Return keeps the field focused.
    EXPECT_NE(field->currentEditor(), nullptr);
}

TEST_F(EventTest, DelegateCanConsumeCommandKeys) {
    auto window = makeWindow();
    auto field = place(window, NSTextField::textFieldWithString("x"), CGRect(20, 200, 200, 19));
    auto log = std::make_shared<FieldLog>();
    log->consume = {"insertNewline:", "moveDown:", "cancelOperation:"};
    field->setDelegate(log);
    // Focus comes from makeFirstResponder rather than a click, and with only consumed commands
    // pressed, no text changes; that is why the log holds no "begin" or "change" entries.
    window->makeFirstResponder(field.get());
    press(window, NSEventKey::downArrow);
    press(window, NSEventKey::carriageReturn);
    press(window, NSEventKey::escape);
    // Because all three commands were consumed, Return neither ends editing nor sends "end", and
    // Escape does not cancel, so the field keeps its editor.
    EXPECT_EQ(log->events, (std::vector<std::string>{"moveDown:", "insertNewline:", "cancelOperation:"}));
    EXPECT_NE(field->currentEditor(), nullptr);
}

TEST_F(EventTest, LosingFirstResponderEndsEditing) {
    auto window = makeWindow();
    auto first = place(window, NSTextField::textFieldWithString(""), CGRect(20, 200, 200, 19));
    auto second = place(window, NSTextField::textFieldWithString(""), CGRect(20, 150, 200, 19));
    auto log = std::make_shared<FieldLog>();
    first->setDelegate(log);
    click(window, *first);
    type(window, "hi");
    // Clicking the second field takes first responder away from the first, which ends its editing
    // and commits "hi" without any Return.
    click(window, *second);
    EXPECT_EQ(log->events.back(), "end:0");
    EXPECT_EQ(first->stringValue(), "hi");
    EXPECT_EQ(first->currentEditor(), nullptr);
    EXPECT_NE(second->currentEditor(), nullptr);
    type(window, "yo");
    EXPECT_EQ(second->stringValue(), "yo");
    EXPECT_EQ(first->stringValue(), "hi");
}

TEST_F(EventTest, TabFollowsTheKeyViewLoop) {
    auto window = makeWindow();
    // Placed top to bottom: a, b, c. The explicit loop goes a -> c -> b.
    auto a = place(window, NSTextField::textFieldWithString("a"), CGRect(20, 250, 100, 19));
    auto b = place(window, NSTextField::textFieldWithString("b"), CGRect(20, 200, 100, 19));
    auto c = place(window, NSTextField::textFieldWithString("c"), CGRect(20, 150, 100, 19));
    auto label = place(window, NSTextField::labelWithString("not a key view"), CGRect(20, 100, 100, 13));
    auto editing = [&]() -> NSTextField* {
        for (auto* field : {a.get(), b.get(), c.get(), label.get()}) {
            if (field->currentEditor()) return field;
        }
        return nullptr;
    };

    // No loop set: top to bottom, wrapping around; labels are skipped.
    window->makeFirstResponder(a.get());
    press(window, NSEventKey::tab);
    EXPECT_EQ(editing(), b.get());
    press(window, NSEventKey::tab);
    EXPECT_EQ(editing(), c.get());
    press(window, NSEventKey::tab);
    EXPECT_EQ(editing(), a.get());
    press(window, NSEventKey::tab, Flags::shift);
    EXPECT_EQ(editing(), c.get());

    // These links form the loop a -> c -> b -> a. Tab follows setNextKeyView, and shift-tab goes
    // the other way along it.
    a->setNextKeyView(c);
    c->setNextKeyView(b);
    b->setNextKeyView(a);
    window->makeFirstResponder(a.get());
    press(window, NSEventKey::tab);
    EXPECT_EQ(editing(), c.get());
    press(window, NSEventKey::tab);
    EXPECT_EQ(editing(), b.get());
    press(window, NSEventKey::tab, Flags::shift);
    EXPECT_EQ(editing(), c.get());
    // previousKeyView is the reverse of the links: a set c as its next key view, so a is c's
    // previous one.
    EXPECT_EQ(c->previousKeyView(), a.get());

    // Hidden views are passed over.
    b->setHidden(true);
    // From c the next key view is b; with b hidden, tab goes on to a.
    press(window, NSEventKey::tab);
    EXPECT_EQ(editing(), a.get());
}

TEST_F(EventTest, ReturnClicksTheDefaultButtonAndSpaceTheFocusedOne) {
    auto window = makeWindow();
    int defaults = 0;
    int others = 0;
    auto ok =
        place(window, NSButton::buttonWithTitle("OK", {}, [&](NSControl*) { ++defaults; }), CGRect(300, 20, 80, 21));
    auto other =
        place(window, NSButton::buttonWithTitle("Other", {}, [&](NSControl*) { ++others; }), CGRect(200, 20, 80, 21));
    // Making the cell the default button gives the button "\r" as its key equivalent, which is
    // what lets Return click it.
    window->setDefaultButtonCell(ok->cell());
    EXPECT_EQ(ok->keyEquivalent(), "\r");
    EXPECT_TRUE(ok->isDefaultButton());

    press(window, NSEventKey::carriageReturn);
    EXPECT_EQ(defaults, 1);
    // From inside a text field too, after editing ends.
    auto field = place(window, NSTextField::textFieldWithString(""), CGRect(20, 200, 200, 19));
    click(window, *field);
    // Return inside the text field first ends editing there and then still clicks the default
    // button.
    press(window, NSEventKey::carriageReturn);
    EXPECT_EQ(defaults, 2);

    // Buttons take the focus only with full keyboard access (on by default).
    NSApplication::shared().setFullKeyboardAccessEnabled(false);
    // With full keyboard access off, a button refuses first responder, so makeFirstResponder
    // returns false.
    EXPECT_FALSE(window->makeFirstResponder(other.get()));
    NSApplication::shared().setFullKeyboardAccessEnabled(true);
    ASSERT_TRUE(window->makeFirstResponder(other.get()));
    press(window, " ");
    EXPECT_EQ(others, 1);
    EXPECT_EQ(defaults, 2);

    ok->setEnabled(false);
    // A disabled default button ignores Return, and defaults stays at 2.
    press(window, NSEventKey::carriageReturn);
    EXPECT_EQ(defaults, 2);
}

TEST_F(EventTest, KeyEventsGoUpTheResponderChain) {
    struct Catcher : NSView {
        std::vector<std::string> keys;
        void keyDown(NSEvent& event) override { keys.push_back(event.characters().value_or("")); }
    };
    struct Focusable : NSView {
        bool acceptsFirstResponder() const override { return true; }
    };
    auto window = makeWindow();
    auto catcher = place(window, std::make_shared<Catcher>(), CGRect(0, 0, 200, 200));
    auto inner = std::make_shared<Focusable>();
    inner->setFrame(CGRect(10, 10, 50, 50));
    catcher->addSubview(inner);
    // inner has no keyDown of its own, so the key goes up to its superview, catcher.
    ASSERT_TRUE(window->makeFirstResponder(inner.get()));
    press(window, "q");
    EXPECT_EQ(catcher->keys, std::vector<std::string>{"q"});

    // Removing the first responder's subtree hands the focus back to the window.
    catcher->removeFromSuperview();
    // inner is removed together with catcher, so the focus falls back to the window rather than
    // staying on a detached view.
    EXPECT_EQ(window->firstResponder(), window.get());
}

TEST_F(EventTest, MouseDownsGoToTheDeepestViewAndUpsToTheSameView) {
    struct Tracker : NSView {
        std::vector<std::string>* log = nullptr;
        std::string name;
        void mouseDown(NSEvent&) override { log->push_back(name + " down"); }
        void mouseUp(NSEvent&) override { log->push_back(name + " up"); }
    };
    auto window = makeWindow();
    std::vector<std::string> log;
    auto outer = place(window, std::make_shared<Tracker>(), CGRect(0, 0, 200, 200));
    outer->log = &log;
    outer->name = "outer";
    auto inner = std::make_shared<Tracker>();
    inner->log = &log;
    inner->name = "inner";
    inner->setFrame(CGRect(50, 50, 50, 50));
    outer->addSubview(inner);
    // (60, 60) is inside inner's frame (50..100), the deepest view under the point, so inner
    // receives the down.
    NSApplication::shared().sendEvent(NSEvent::mouseDown(CGPoint(60, 60), window));
    // (150, 150) lies outside inner, yet the up still goes to inner, the view that took the down.
    NSApplication::shared().sendEvent(NSEvent::mouseUp(CGPoint(150, 150), window));
    // A click at (150, 150) starts inside outer only, so outer gets both its down and its up.
    click(window, CGPoint(150, 150));
    EXPECT_EQ(log, (std::vector<std::string>{"inner down", "inner up", "outer down", "outer up"}));
}

TEST_F(EventTest, SearchFieldSendsTheSearchAfterTypingPauses) {
    auto window = makeWindow();
    auto search = place(window, std::make_shared<NSSearchField>(), CGRect(20, 200, 200, 22));
    std::vector<std::string> searches;
    search->setAction([&](NSControl* sender) { searches.push_back(sender->stringValue()); });
    window->makeFirstResponder(search.get());
    type(window, "ab");
    // Only half the delay has passed when "c" is typed, and the new keystroke restarts the wait,
    // so nothing has been sent yet.
    loop_->advance(NSSearchField::searchDelay / 2);
    type(window, "c");
    EXPECT_TRUE(searches.empty());
    // A full delay after the last key sends one search with the whole text "abc", not one per key.
    loop_->advance(NSSearchField::searchDelay);
    EXPECT_EQ(searches, std::vector<std::string>{"abc"});

    // The cancel button empties the field and searches at once.
    ASSERT_TRUE(search->isCancelButtonVisible());
    // cancelButtonBounds is in the field's coordinates, and converting to nil gives window
    // coordinates for the click.
    const CGRect cancel = search->convertTo(search->cancelButtonBounds(), nullptr);
    click(window, CGPoint(cancel.midX(), cancel.midY()));
    EXPECT_EQ(search->stringValue(), "");
    EXPECT_EQ(searches.back(), "");

    // In immediate mode each keystroke sends the search at once, with no delay.
    search->setSendsSearchStringImmediately(true);
    type(window, "x");
    EXPECT_EQ(searches.back(), "x");

    // A field destroyed with a search pending is not called.
    search->setSendsSearchStringImmediately(false);
    const auto count = searches.size();
    type(window, "y");
    search->removeFromSuperview();
    search.reset();
    loop_->advance(1);
    // The search for "y" was pending when the field was dropped, yet advancing the loop sends
    // nothing, so the count stays unchanged.
    EXPECT_EQ(searches.size(), count);
}

}  // namespace

// A responder that is not a view (a controller, say) can hold the focus; when
// it goes away the window falls back to itself instead of calling it.
TEST_F(EventTest, AFirstResponderThatGoesAwayLeavesTheWindowInCharge) {
    struct Focusable : NSResponder {
        bool acceptsFirstResponder() const override { return true; }
        int keys = 0;
        void keyDown(NSEvent&) override { ++keys; }
    };
    auto window = makeWindow();
    auto focusable = std::make_shared<Focusable>();
    ASSERT_TRUE(window->makeFirstResponder(focusable.get()));
    press(window, "a");
    EXPECT_EQ(focusable->keys, 1);

    // The window does not keep the responder alive: once the only shared_ptr goes, the window
    // becomes its own first responder.
    focusable.reset();
    EXPECT_EQ(window->firstResponder(), window.get());
    // With the window as first responder, this key has no view to reach, and the freed Focusable
    // is not called.
    press(window, "a");  // reaches nobody, and nothing freed
    // Only a responder held by a shared_ptr can be held weakly.
    Focusable onTheStack;
    EXPECT_FALSE(window->makeFirstResponder(&onTheStack));
    EXPECT_EQ(window->firstResponder(), window.get());
}
