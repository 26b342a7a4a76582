/*
 * Builds one form of seven inputs: multiline text, two durations, a time and a date range, a
 * distance with a lock detail, and a colour. FormViewRenderer renders the form into a host view
 * pinned to the window's top, left and right. Each element's frame is then compared with its own
 * label, found by text among the host's subviews, and with the element before it. Each layout gets
 * a new window sized for it.
 */
#include "Calendar.h"
#include "Colors.h"
#include "FormColorPicker.h"
#include "FormDetailLockButton.h"
#include "FormDistanceInput.h"
#include "FormDurationInput.h"
#include "FormFromToDatePicker.h"
#include "FormMultilineTextInput.h"
#include "RendererTestSupport.h"
#include "TempDir.h"

// The input kinds of the library's second half in one rendered form, in
// both layouts. Written to the tests' output folder as PNGs to be looked at; the test checks
// labels on their inputs' baselines and rows that neither overlap nor
// leave the window.

namespace {

using Layout = Form::Layout;

class FormInputSnapshotTest : public ElementTest {
protected:
    // The result is dereferenced, so the components must form a date the current calendar accepts.
    static Date at(int year, int month, int day, int hour = 0, int minute = 0) {
        DateComponents c;
        c.year = year;
        c.month = month;
        c.day = day;
        c.hour = hour;
        c.minute = minute;
        return *Calendar::current().date(c);
    }

    std::shared_ptr<LayoutForm> makeForm(Layout layout) {
        auto form = std::make_shared<LayoutForm>("Inputs", layout);
        auto notes = FormBase::make<FormMultilineTextInput>();
        notes->setLabel("Notes");
        notes->setValue("Runs every weekday morning.\nSkips holidays.");
        form->add(notes);

        auto offset = FormBase::make<FormDurationInput>();
        offset->setLabel("Offset");
        offset->setHideLock(false);
        offset->setValue(5400);
        form->add(offset);

        auto before = FormBase::make<FormDurationInput>();
        before->setLabel("Before");
        before->setWorkingDayLength(28800);
        before->setValue(100000);
        form->add(before);

        auto active = FormBase::make<FormFromToDatePicker>();
        active->setLabel("Active");
        active->setFromValue(at(2026, 3, 1));
        active->setToValue(at(2026, 9, 30));
        form->add(active);

        // This local `window` is a date-range element and hides the fixture's window member inside
        // makeForm.
        auto window = FormBase::make<FormFromToDatePicker>();
        window->setLabel("Between");
        window->setMode(DatePickerMode::time);
        window->setShowsClearButton(true);
        window->setFromValue(at(2026, 3, 1, 8, 0));
        window->setToValue(at(2026, 3, 1, 17, 30));
        form->add(window);

        auto radius = FormBase::make<FormDistanceInput>();
        radius->setLabel("Radius");
        radius->setValue(1500);
        // The only element given a detail, so the detail checks in the test run for the Radius row
        // alone.
        auto lock = FormDetailLockButton::make();
        lock->setIsLocked(true);
        radius->setDetailElement(lock);
        form->add(radius);

        auto colour = FormBase::make<FormColorPicker>();
        colour->setLabel("Colour");
        colour->setValue(colorWithHexValue(0x00BFF9, 1));
        form->add(colour);
        return form;
    }

    // The label text field showing `text` among the host's subviews.
    static std::shared_ptr<NSTextField> labelNamed(const NSView& host, const std::string& text) {
        for (const auto& view : host.subviews()) {
            auto field = std::dynamic_pointer_cast<NSTextField>(view);
            if (field && !field->isEditable() && field->stringValue() == text) return field;
        }
        return nullptr;
    }
    // Follows viewForFirstBaselineLayout until a view names itself, then adds that view's baseline
    // offset to its top in window coordinates.
    static CGFloat baseline(NSView& view) {
        NSView* base = &view;
        while (base->viewForFirstBaselineLayout() != base) base = base->viewForFirstBaselineLayout();
        return topInWindow(*base) + base->firstBaselineOffsetFromTop();
    }
};

TEST_F(FormInputSnapshotTest, EveryInputKindInBothLayouts) {
    for (Layout layout : {Layout::leftHeaders, Layout::topHeaders}) {
        const std::string name = layout == Layout::leftHeaders ? "left" : "top";
        SCOPED_TRACE(name);
        // The top-headers layout gets a taller window, 820 against 620, because each label takes
        // its own row above its input.
        window = makeWindow(560, layout == Layout::leftHeaders ? 620 : 820);
        auto host = std::make_shared<NSView>();
        host->setTranslatesAutoresizingMaskIntoConstraints(false);
        auto content = window->contentView();
        content->addSubview(host);
        // No bottom constraint, so the host's height comes from its rendered content.
        NSLayoutConstraint::activate({host->topAnchor().constraintEqualTo(content->topAnchor()),
                                      host->leftAnchor().constraintEqualTo(content->leftAnchor()),
                                      host->rightAnchor().constraintEqualTo(content->rightAnchor())});
        FormViewRenderer renderer(host, FormViewRenderer::RenderMode::normal, false);
        auto form = makeForm(layout);
        renderer.render(*form);
        window->layoutIfNeeded();

        const CGFloat width = content->frame().width();
        std::shared_ptr<NSView> previous;
        for (const auto& element : form->elements()) {
            SCOPED_TRACE(element->label());
            auto view = element->view();
            ASSERT_EQ(view->window(), window.get());
            CGRect frame = windowFrame(*view);
            EXPECT_GT(frame.width(), 0);
            EXPECT_GT(frame.height(), 0);
            EXPECT_LE(frame.maxX(), width + 1e-6);
            EXPECT_GE(frame.minY(), -1e-6);
            auto label = labelNamed(*host, element->label());
            ASSERT_TRUE(label);
            CGRect labelFrame = windowFrame(*label);
            if (layout == Layout::leftHeaders) {
                // In left-headers layout, the label and input baselines agree within half a point
                // and the label ends before the input begins.
                EXPECT_NEAR(baseline(*view), baseline(*label), 0.5);
                EXPECT_LE(labelFrame.maxX(), frame.minX() + 1e-6);
            } else {
                // In top-headers layout, the label must lie wholly beyond the input's maxY edge.
                EXPECT_GE(labelFrame.minY(), frame.maxY() - 1e-6);
            }
            if (previous) {
                // The earlier element must lie wholly beyond both the current frame and its label
                // in y, so rows keep form order without overlapping, within 1e-6.
                EXPECT_GE(windowFrame(*previous).minY(), std::max(frame.maxY(), labelFrame.maxY()) - 1e-6);
            }
            if (auto detail = element->detailElement()) {
                CGRect d = windowFrame(*detail->view());
                EXPECT_GE(d.minX(), frame.maxX() - 1e-6);
                EXPECT_LE(d.maxX(), width + 1e-6);
            }
            previous = view;
        }
        // One PNG per layout, named "left" or "top".
        const std::string path = testOutputFolder() + "fendral-inputs-" + name + ".png";
        EXPECT_TRUE(window->renderPNG(path)) << path;
    }
}

}  // namespace
