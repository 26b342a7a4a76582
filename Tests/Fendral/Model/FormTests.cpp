/*
 * The form model is tested through the fakes. A Host registered for the render, close and link
 * events counts what the form sends. Each test drives the form through add, insert, remove,
 * enable, notice and state calls, then checks the row list, the render requests, each row's form
 * link and the saved enabled flags. Several tests destroy the form mid-test to show that rows,
 * buttons and notices hold it only weakly.
 */
#include <gtest/gtest.h>

#include <any>
#include <map>
#include <memory>

#include "FakeElements.h"
#include "Form.h"
#include "FormResource.h"
#include "RunLoop.h"
#include "URL.h"

namespace {

// Stands where the hosting view controller stands: counts what the form
// sends it and remembers the last object.
struct Host {
    // Reading a missing event through operator[] inserts a zero, so a count is available before
    // the event has ever arrived.
    std::map<Form::Event, int> counts;
    std::any lastObject;
    // Rows the form held when each render request arrived.
    std::vector<std::size_t> rowsAtRender;

    // One callback per event, each capturing its event. The host passes itself as a shared target,
    // so it can be held without being owned by the form.
    void listen(Form& form, const std::shared_ptr<Host>& self) {
        for (auto event : {Form::Event::internalNeedsRender, Form::Event::close, Form::Event::showLink}) {
            form.addTarget(
                self,
                [event](Host& host, Form& sender, const std::any& object) {
                    ++host.counts[event];
                    host.lastObject = object;
                    // Records how many rows the sender held at the moment of the request, before
                    // the form changes its list.
                    if (event == Form::Event::internalNeedsRender) host.rowsAtRender.push_back(sender.elements().size());
                },
                event);
        }
    }
    int renders() { return counts[Form::Event::internalNeedsRender]; }
};

class FormTest : public ::testing::Test {
protected:
    // The host listens from construction, so every form call in a test body is heard.
    FormTest() { host->listen(*form, host); }

    std::shared_ptr<FakeElement> row() { return std::make_shared<FakeElement>(); }
    std::vector<FormElement*> rows() {
        std::vector<FormElement*> list;
        for (const auto& e : form->elements()) list.push_back(e.get());
        return list;
    }

    // The factory is declared before the form because the form is built with it; reordering these
    // members would hand the form an empty pointer.
    TestRunLoop loop;
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
    std::shared_ptr<Form> form = std::make_shared<Form>("Title", 400, 0.6, factory);
    std::shared_ptr<Host> host = std::make_shared<Host>();
};

// A fresh form starts out wanting a render and enabled, with no rows or notices. It has no default
// button but a cancel button titled from the library's strings, whose text differs from its key.
TEST_F(FormTest, NewFormWantsRenderIsEnabledAndHasATitledCancelButton) {
    EXPECT_TRUE(form->needsRender());
    EXPECT_TRUE(form->enabled());
    EXPECT_TRUE(form->noticeElements().empty());
    EXPECT_TRUE(form->elements().empty());
    EXPECT_EQ(form->defaultButton(), nullptr);
    ASSERT_NE(form->cancelButton(), nullptr);
    EXPECT_EQ(form->cancelButton()->title(), FormResource::localizedString("FormCancelButtonTitle"));
    EXPECT_NE(form->cancelButton()->title(), "FormCancelButtonTitle");
    EXPECT_EQ(form->title(), "Title");
    EXPECT_EQ(form->width(), 400);
    EXPECT_EQ(form->inputSizeRatio(), 0.6);
    EXPECT_EQ(form->layout(), Form::Layout::leftHeaders);
    EXPECT_EQ(form->validate(), Form::Validation::success());
}

TEST_F(FormTest, RawValuesOutsideTheEnumerationsGiveNone) {
    EXPECT_EQ(Form::eventFromRawValue(5), Form::Event::showLink);
    EXPECT_EQ(Form::eventFromRawValue(6), std::nullopt);
    EXPECT_EQ(Form::eventFromRawValue(-1), std::nullopt);
    EXPECT_EQ(Form::layoutFromRawValue(1), Form::Layout::topHeaders);
    EXPECT_EQ(Form::layoutFromRawValue(2), std::nullopt);
}

// Setting the same title again, or enabling an already enabled form, still costs one render.
// Hiding the row goes through FakeElement, which asks its form for the render.
TEST_F(FormTest, EveryRenderRequestReachesTheHostOnce) {
    // Each step of the table asks for exactly one render.
    auto a = row();
    std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"title", [&] { form->setTitle("Title"); }},
        {"same title again", [&] { form->setTitle("Title"); }},
        {"subtitle", [&] { form->setSubtitle("Sub"); }},
        {"enabled", [&] { form->setEnabled(true); }},
        {"add", [&] { form->add(a); }},
        {"insert at", [&] { form->insert(row(), 0); }},
        {"insert after", [&] { form->insert(row(), a); }},
        {"hide row", [&] { a->setHidden(true); }},
        {"remove", [&] { form->remove(a); }},
        {"notice", [&] { form->addNotice("Hello"); }},
        {"remove notices", [&] { form->removeAllNotices(); }},
        {"needsRender true", [&] { form->setNeedsRender(true); }},
    };
    for (auto& [name, step] : steps) {
        int before = host->renders();
        step();
        EXPECT_EQ(host->renders(), before + 1) << name;
    }
}

// Replacing lists, setting a default button, clearing changes, validating, appearing and clearing
// a handler never ask for a render. needsRender can also be cleared directly.
TEST_F(FormTest, RequestsWithoutRender) {
    auto a = row();
    form->add(a);
    int before = host->renders();
    form->setNeedsRender(false);
    form->setElements({a, row()});
    form->setNoticeElements({});
    form->setDefaultButton(std::make_shared<FakeButton>());
    a->setHasChanges(true);
    form->resetChanges();
    form->validate();
    form->willAppear();
    form->removeValueChangedHandler(*a);
    a->setHidden(false);  // unchanged
    EXPECT_EQ(host->renders(), before);
    EXPECT_FALSE(form->needsRender());
    // resetChanges reached the row even though setElements had just replaced the list containing
    // it.
    EXPECT_FALSE(a->hasChanges());
}

// Traced: add sees 0 rows, insert sees 1, the next add sees 2, and remove sees 3. Each render
// request is therefore heard before the list changes.
TEST_F(FormTest, RowChangesAnnounceRenderBeforeTheListChanges) {
    // The host hears the request while the list is still the old one, so a
    // delayed render never runs inside the change.
    form->add(row());
    form->insert(row(), 0);
    auto last = row();
    form->add(last);
    form->remove(last);
    EXPECT_EQ(host->rowsAtRender, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST_F(FormTest, FormLinksAreSetByAddAndInsertAndClearedByRemove) {
    auto a = row();
    auto b = row();
    form->add(a);
    form->insert(b, 0);
    EXPECT_EQ(a->form(), form);
    EXPECT_EQ(b->form(), form);
    form->remove(a);
    EXPECT_EQ(a->form(), nullptr);
    // A row does not keep its form alive.
    std::weak_ptr<Form> weak = form;
    // Only the fixture held the form strongly, so dropping it destroys the form, and b's weak link
    // reads as null.
    form.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(b->form(), nullptr);
}

TEST_F(FormTest, InsertAfterFindsTheFirstOccurrenceByIdentity) {
    auto a = row();
    auto b = row();
    form->add(a);
    form->add(b);
    form->add(a);
    auto c = row();
    // The list is a, b, a, so c lands after the first a only.
    form->insert(c, a);
    EXPECT_EQ(rows(), (std::vector<FormElement*>{a.get(), c.get(), b.get(), a.get()}));
}

TEST_F(FormTest, InsertAfterAnElementNotInTheFormChangesNothing) {
    form->add(row());
    int before = host->renders();
    auto stranger = row();
    auto c = row();
    form->insert(c, stranger);
    // A null anchor is handled like a stranger: no insert, no render and no link.
    form->insert(c, FormElementPtr());
    EXPECT_EQ(form->elements().size(), 1u);
    EXPECT_EQ(host->renders(), before);
    EXPECT_EQ(c->form(), nullptr);
}

TEST_F(FormTest, InsertAtAnIndexOutOfRangeDoesNothing) {
    form->add(row());
    // Disabling first saves one enabled flag. A rejected insert must leave that snapshot alone,
    // unlike a real change of rows.
    form->setEnabled(false);
    int before = host->renders();
    // With one row the valid indexes are 0 and 1, so -1, 2 and 100 are all rejected.
    for (long index : {-1L, 2L, 100L}) {
        auto c = row();
        form->insert(c, index);
        EXPECT_EQ(c->form(), nullptr) << index;
    }
    EXPECT_EQ(form->elements().size(), 1u);
    EXPECT_EQ(host->renders(), before);
    EXPECT_EQ(form->elementEnabledStates().size(), 1u);
    // The ends of the range are valid.
    auto first = row();
    auto last = row();
    form->insert(first, 0);
    // After first is inserted the list holds two rows, so index 2 is the end, where the row is
    // appended.
    form->insert(last, 2);
    EXPECT_EQ(rows().front(), first.get());
    EXPECT_EQ(rows().back(), last.get());
}

TEST_F(FormTest, RemoveDropsEveryOccurrenceAndStillAsksForRenderWhenAbsent) {
    auto a = row();
    auto b = row();
    form->add(a);
    form->add(b);
    form->add(a);
    form->remove(a);
    EXPECT_EQ(rows(), (std::vector<FormElement*>{b.get()}));

    // The disable saves flags for the one remaining row, so the removal below can be seen clearing
    // them.
    form->setEnabled(false);
    auto stranger = row();
    stranger->setForm(form);
    int before = host->renders();
    form->remove(stranger);
    EXPECT_EQ(rows(), (std::vector<FormElement*>{b.get()}));
    EXPECT_EQ(stranger->form(), nullptr);
    EXPECT_TRUE(form->elementEnabledStates().empty());
    // Removing an absent row still clears its link and the saved flags, and asks for one render.
    EXPECT_EQ(host->renders(), before + 1);
}

TEST_F(FormTest, AddingTheSameElementTwiceListsItTwice) {
    auto a = row();
    form->add(a);
    form->add(a);
    EXPECT_EQ(rows(), (std::vector<FormElement*>{a.get(), a.get()}));
}

// The notice's own change flag is set, yet the form still reports no changes, because notices are
// not counted.
TEST_F(FormTest, HasChangesLooksAtRowsOnly) {
    EXPECT_FALSE(form->hasChanges());
    form->addNotice("note");
    factory->lastHint->setHasChanges(true);
    EXPECT_FALSE(form->hasChanges());
    auto a = row();
    auto b = row();
    form->add(a);
    form->add(b);
    b->setHasChanges(true);
    EXPECT_TRUE(form->hasChanges());
    form->resetChanges();
    EXPECT_FALSE(form->hasChanges());
    EXPECT_FALSE(b->hasChanges());
}

TEST_F(FormTest, DisablingAndEnablingRestoresEachRowAndItsDetail) {
    auto a = row();
    auto b = row();
    auto c = row();
    auto detail = std::make_shared<FakeDetail>();
    b->setDetailElement(detail);
    a->setDetailElement(std::make_shared<FakeDetail>());
    for (auto& e : {a, b, c}) form->add(e);
    b->setEnabled(false);
    form->setEnabled(false);
    // The snapshot holds one flag per row in list order, taken before anything is disabled.
    EXPECT_EQ(form->elementEnabledStates(), (std::vector<bool>{true, false, true}));
    // What the renderer does to a disabled form.
    for (auto& e : {a, b, c}) e->setEnabled(false);
    // Re-enabling applies each saved flag to its row and to its detail. b's detail therefore ends
    // up disabled although it was enabled before, while a's is enabled.
    form->setEnabled(true);
    EXPECT_TRUE(a->enabled());
    EXPECT_FALSE(b->enabled());
    EXPECT_TRUE(c->enabled());
    EXPECT_FALSE(detail->enabled());
    EXPECT_TRUE(a->detailElement()->enabled());
    EXPECT_TRUE(form->elementEnabledStates().empty());
}

TEST_F(FormTest, ChangingRowsWhileDisabledForgetsTheSavedStates) {
    auto a = row();
    form->add(a);
    form->setEnabled(false);
    a->setEnabled(false);
    // Any change of rows while disabled drops the snapshot, so enabling restores nothing and a
    // keeps the false set by hand.
    form->add(row());
    form->setEnabled(true);
    EXPECT_FALSE(a->enabled());
    EXPECT_TRUE(form->elementEnabledStates().empty());
}

TEST_F(FormTest, DisablingTwiceAfterARenderSavesTheRenderedFlags) {
    auto a = row();
    form->add(a);
    form->setEnabled(false);
    a->setEnabled(false);  // the render
    // A second disable takes a new snapshot from the current flags, replacing {true} with {false},
    // so a stays disabled after enabling.
    form->setEnabled(false);
    EXPECT_EQ(form->elementEnabledStates(), (std::vector<bool>{false}));
    form->setEnabled(true);
    EXPECT_FALSE(a->enabled());
}

TEST_F(FormTest, SavedStatesOfAnotherCountRestoreNothing) {
    auto a = row();
    form->add(a);
    // Two flags for one row do not match the row count, so nothing is restored, and the mismatched
    // snapshot is still cleared.
    form->setElementEnabledStates({false, false});
    form->setEnabled(true);
    EXPECT_TRUE(a->enabled());
    EXPECT_TRUE(form->elementEnabledStates().empty());
}

TEST_F(FormTest, CancelButtonSendsCloseWhileTheFormLives) {
    auto cancel = std::dynamic_pointer_cast<FakeButton>(form->cancelButton());
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_EQ(host->counts[Form::Event::close], 1);
    // The cancel button's handler does not keep the form alive, and after the form is gone a click
    // sends nothing.
    form.reset();
    cancel->click();  // nothing, no crash
    EXPECT_EQ(host->counts[Form::Event::close], 1);
}

TEST_F(FormTest, NoticeIsMarkdownWithItsColourAndSendsLinks) {
    // Notices are parsed as markdown and take the given colour; they are not linked to the form as
    // rows are.
    form->addNotice("See [docs](https://example.com/docs)", NSColor::red());
    ASSERT_EQ(form->noticeElements().size(), 1u);
    auto notice = factory->lastHint;
    EXPECT_TRUE(notice->parseMarkdown());
    EXPECT_EQ(notice->value(), "See [docs](https://example.com/docs)");
    EXPECT_EQ(notice->textColor(), NSColor::red());
    EXPECT_EQ(notice->form(), nullptr);
    auto url = URL::URLWithString("https://example.com/docs");
    // A link click becomes a showLink event whose object is the URL itself.
    notice->linkClicked()(*url);
    EXPECT_EQ(host->counts[Form::Event::showLink], 1);
    ASSERT_EQ(host->lastObject.type(), typeid(URL));
    EXPECT_EQ(std::any_cast<URL>(host->lastObject).absoluteString(), "https://example.com/docs");

    form->addNotice("plain");
    // Without a colour argument the notice has no colour, rather than the previous notice's
    // colour.
    EXPECT_EQ(factory->lastHint->textColor(), std::nullopt);
    // After the form is gone, the first notice's link handler sends nothing.
    form.reset();
    notice->linkClicked()(*url);
    EXPECT_EQ(host->counts[Form::Event::showLink], 1);
}

TEST_F(FormTest, StateViewWithoutActionClosesTheForm) {
    auto a = row();
    form->add(a);
    form->showState("Done", "All saved");
    auto state = factory->lastState;
    EXPECT_EQ(state->title(), "Done");
    EXPECT_EQ(state->message(), "All saved");
    EXPECT_EQ(state->buttonTitle(), FormResource::localizedString("FormCloseButtonTitle"));
    EXPECT_EQ(form->title(), std::nullopt);
    EXPECT_TRUE(a->isHidden());
    // The state view is appended after the hidden rows as the last row.
    EXPECT_EQ(form->elements().back().get(), static_cast<FormElement*>(state.get()));
    // Without an action, the button closes the form.
    state->clickButton();
    EXPECT_EQ(host->counts[Form::Event::close], 1);
}

TEST_F(FormTest, StateViewWithActionRunsItInsteadOfClosing) {
    int ran = 0;
    form->showState("Oops", "Try again", [&] { ++ran; });
    factory->lastState->clickButton();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(host->counts[Form::Event::close], 0);
}

TEST_F(FormTest, RemoveValueChangedHandlerClearsOnlyTheHandler) {
    auto a = row();
    a->setValueChanged([](FormElement&) {});
    form->add(a);
    int before = host->renders();
    // Only the handler is cleared; the row stays in the form, and no render is asked for.
    form->removeValueChangedHandler(*a);
    EXPECT_FALSE(a->valueChanged());
    EXPECT_EQ(host->renders(), before);
}

}  // namespace
