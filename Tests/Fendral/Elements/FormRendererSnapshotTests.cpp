/*
 * Builds one form with an element of each kind, mostly through the shared FormViewFactory, and
 * renders it with FormViewRenderer into a host view. This is done for the left-header and
 * top-header layouts, checking geometry and then saving a PNG for each. The fixture fixes the
 * locale to en_US and the current keyboard input source to a "de" layout, so the rendered text
 * does not vary between machines. The checks walk renderer.renderedElements() in order and expect
 * each element's label field to be the host subview just before the element's view.
 */
#include "Calendar.h"
#include "FormButton.h"
#include "FormButtonSelection.h"
#include "FormCheckBox.h"
#include "FormDatePicker.h"
#include "FormDetailInfoButton.h"
#include "FormDropDown.h"
#include "FormDualInput.h"
#include "FormHintText.h"
#include "FormHotKeyInput.h"
#include "FormMoneyInput.h"
#include "FormNumberInput.h"
#include "FormRadioButton.h"
#include "FormSeparator.h"
#include "FormTextInput.h"
#include "Locale.h"
#include "RendererTestSupport.h"
#include "TempDir.h"
#include "TextInputSources.h"

// A form with every element kind that exists, rendered by the renderer in
// both row layouts and written to the tests' output folder as PNG files to be looked at; the
// test checks labels on baselines and rows that do not overlap.

namespace {

using Layout = Form::Layout;

class FormRendererSnapshotTest : public ElementTest {
protected:
    std::shared_ptr<SimulatedKeyboardInputSources> sources = std::make_shared<SimulatedKeyboardInputSources>();
    // Members are initialized in declaration order, so sources exists before keyboard is built
    // from it.
    ScopedKeyboardInputSourcesBackend keyboard{sources};

    FormRendererSnapshotTest() {
        Locale::setCurrent(Locale("en_US"));
        sources->setCurrentKeyboardInputSource(SimulatedKeyboardInputSources::layoutSource("de"));
    }
    ~FormRendererSnapshotTest() override { Locale::setCurrent(std::nullopt); }

    // Factory results are downcast to reach each element's setters. A null cast would fail at the
    // first setter, so the factory must return these concrete types.
    std::shared_ptr<LayoutForm> makeForm(Layout layout) {
        auto f = std::make_shared<LayoutForm>("Time trigger", layout);
        f->setSubtitle("Runs a shortcut at set times");
        f->addNotice("Runs your shortcut when the **trigger** fires. [Help](https://example.com)");
        auto factory = FormViewFactory::shared();

        auto name = std::dynamic_pointer_cast<FormTextInput>(factory->textInput());
        name->setLabel("Name");
        name->setValue("Morning routine");
        f->add(name);

        auto password = std::dynamic_pointer_cast<FormTextInput>(factory->textInput());
        password->setType(TextInputType::secure);
        password->setLabel("Password");
        password->setValue("secret");
        f->add(password);

        auto dropDown = std::dynamic_pointer_cast<FormDropDown>(factory->dropDown());
        // Each item uses its display string for both FormItem arguments.
        for (const char* item : {"Time", "Application", "Wi-Fi network"}) dropDown->add(FormItem(item, item));
        dropDown->setSelectedIndex(0);
        dropDown->setLabel("Trigger");
        auto info = FormDetailInfoButton::make();
        info->setInfoText("The kind of event.");
        // The info button becomes the drop-down's detail accessory instead of a row of its own.
        dropDown->setDetailElement(info);
        f->add(dropDown);

        auto every = std::dynamic_pointer_cast<FormNumberInput>(factory->numberInput());
        auto numbers = std::make_shared<NumberFormatter>();
        numbers->setNumberStyle(NumberFormatter::Style::decimal);
        every->setFormatter(numbers);
        every->setValue(2);
        every->setLabel("Every");
        f->add(every);

        auto price = std::dynamic_pointer_cast<FormMoneyInput>(factory->moneyInput());
        price->setValue(12.5);
        price->setLabel("Price");
        f->add(price);

        auto date = std::dynamic_pointer_cast<FormDatePicker>(factory->datePicker());
        DateComponents c;
        c.year = 2026;
        c.month = 3;
        c.day = 14;
        c.hour = 7;
        c.minute = 30;
        date->setValue(Calendar::current().date(c));
        date->setLabel("Start");
        f->add(date);

        auto days = std::dynamic_pointer_cast<FormButtonSelection>(factory->buttonSelection());
        days->setButtons({{1, "Mo"}, {2, "Tu"}, {3, "We"}, {4, "Th"}, {5, "Fr"}});
        days->setAllowMultipleSelection(true);
        // Buttons are tagged 1 to 5; with multiple selection allowed, "Mo" and "We" start
        // selected.
        days->setSelectedTags({1, 3});
        days->setLabel("Days");
        f->add(days);

        f->add(factory->separator());

        // The hot key and radio buttons are made directly, not through the factory. The key code
        // and modifier values are used as they stand.
        auto hotKey = FormBase::make<FormHotKeyInput>();
        hotKey->setLabel("Hot key");
        hotKey->setKeyCode(0x06);
        hotKey->setModifier(0x100 | 0x200);
        f->add(hotKey);

        auto locked = std::dynamic_pointer_cast<FormCheckBox>(factory->checkBox());
        locked->setTitle("Run when the screen is locked");
        locked->setLabel("Options");
        f->add(locked);

        // Only the first radio button is set on; neither has a label.
        auto first = FormBase::make<FormRadioButton>();
        first->setTitle("Once");
        first->setValue(true);
        f->add(first);
        auto second = FormBase::make<FormRadioButton>();
        second->setTitle("Every day");
        f->add(second);

        auto hint = std::dynamic_pointer_cast<FormHintText>(factory->hintText());
        hint->setValue("The shortcut runs in the background; it gets the time as its input.");
        hint->setLabel("Note");
        f->add(hint);

        auto remind = std::dynamic_pointer_cast<FormCheckBox>(factory->checkBox());
        remind->setTitle("Remind me");
        auto test = std::dynamic_pointer_cast<FormButton>(factory->button());
        test->setTitle("Test");
        // Checkbox and button share one row under the single label "Reminder".
        auto dual = factory->dualInput(remind, test);
        dual->setLabel("Reminder");
        f->add(dual);

        auto done = std::dynamic_pointer_cast<FormButton>(factory->button());
        done->setTitle("Done");
        f->add(done);
        // "Done" is both a row of the form and its default button.
        f->setDefaultButton(done);
        return f;
    }

    // Descends through viewForFirstBaselineLayout until a view names itself, then adds that view's
    // baseline offset to its top in the window. A compound element is therefore measured at the
    // view that carries its text.
    static CGFloat baseline(NSView& view) {
        NSView* base = &view;
        while (base->viewForFirstBaselineLayout() != base) base = base->viewForFirstBaselineLayout();
        return topInWindow(*base) + base->firstBaselineOffsetFromTop();
    }
};

TEST_F(FormRendererSnapshotTest, EveryElementKindInBothLayouts) {
    for (Layout layout : {Layout::leftHeaders, Layout::topHeaders}) {
        // Top headers put a label above every row, so that layout gets 800 points of height
        // against 520.
        auto host = makeWindow(560, layout == Layout::leftHeaders ? 520 : 800);
        // A host as wide as the window whose height follows its rows.
        auto hostView = std::make_shared<NSView>();
        hostView->setTranslatesAutoresizingMaskIntoConstraints(false);
        auto content = host->contentView();
        content->addSubview(hostView);
        // There is no bottom constraint, so the host's height comes from its rows; the check below
        // requires it to fit in the content view.
        NSLayoutConstraint::activate({hostView->topAnchor().constraintEqualTo(content->topAnchor()),
                                      hostView->leftAnchor().constraintEqualTo(content->leftAnchor()),
                                      hostView->rightAnchor().constraintEqualTo(content->rightAnchor())});
        auto f = makeForm(layout);
        FormViewRenderer renderer(hostView, FormViewRenderer::RenderMode::normal, false);
        renderer.render(*f);
        host->layoutIfNeeded();
        // Expects the layout pass to have settled rather than stopping unresolved.
        EXPECT_TRUE(host->lastLayoutConverged());
        EXPECT_LE(hostView->frame().size.height, content->frame().size.height);

        const auto& subviews = hostView->subviews();
        std::shared_ptr<NSView> previous;
        for (const auto& element : renderer.renderedElements()) {
            auto view = element->view();
            SCOPED_TRACE(element->label());
            CGRect frame = windowFrame(*view);
            EXPECT_GT(frame.width(), 0);
            EXPECT_GT(frame.height(), 0);
            EXPECT_LE(frame.maxX(), 560 + 1e-6);
            if (previous) {
                // Window coordinates grow upward, so the previous element's bottom must be at or
                // above this element's top. The 1e-6 term absorbs rounding.
                EXPECT_GE(windowFrame(*previous).minY(), frame.maxY() - 1e-6);
            }
            auto at = std::find(subviews.begin(), subviews.end(), view);
            ASSERT_NE(at, subviews.end());
            // The label is taken as the subview just before the element's view, as the renderer
            // inserts it.
            auto label = std::dynamic_pointer_cast<NSTextField>(*(at - 1));
            ASSERT_TRUE(label);
            // In left-header layout a visible label shares the input's baseline within half a
            // point and ends before the input starts. In top-header layout its bottom lies at or
            // above the input's top.
            if (!label->isHidden() && layout == Layout::leftHeaders) {
                EXPECT_NEAR(baseline(*label), baseline(*view), 0.5);
                EXPECT_LE(windowFrame(*label).maxX(), frame.minX() + 1e-6);
            }
            if (!label->isHidden() && layout == Layout::topHeaders) {
                EXPECT_GE(windowFrame(*label).minY(), frame.maxY() - 1e-6);
            }
            previous = view;
        }
        std::string path =
            testOutputFolder() + "fendral-form-" + (layout == Layout::leftHeaders ? "left" : "top") + ".png";
        EXPECT_TRUE(host->renderPNG(path)) << path;
    }
}

}  // namespace
