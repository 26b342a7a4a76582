/*
 * Checks the elements themselves, without the form renderer, by laying them out by hand in a
 * column that imitates the left-header layout. addRow pairs each element with a right-aligned
 * label field, build adds both to the window's column and constrains them, and check reads back
 * the frames. The test runs this at two widths. Between runs it replaces the rows, the column and
 * the window, then saves a PNG and checks it for the label areas. makeRows must run before build,
 * because build needs at least one row.
 */
#include <cstdio>

#include "Calendar.h"
#include "ElementTestSupport.h"
#include "FormButton.h"
#include "FormButtonSelection.h"
#include "FormCheckBox.h"
#include "FormDatePicker.h"
#include "FormDetailInfoButton.h"
#include "FormDropDown.h"
#include "FormDualInput.h"
#include "FormHintText.h"
#include "PictureChecks.h"
#include "TempDir.h"

// Every element kind of the library's first half in one form-like column:
// a label right-aligned on each input's first baseline, the input in the
// rest of the row, a detail accessory at the right. Written to the tests' output folder as a
// PNG at two widths, to be looked at; the test checks what it can.

namespace {

// A label with empty text marks a row that has no header.
struct Row {
    std::shared_ptr<NSTextField> label;
    std::shared_ptr<FormElement> element;
};

class FormSnapshotTest : public ElementTest {
protected:
    std::vector<Row> rows;
    std::shared_ptr<NSView> column = std::make_shared<NSView>();

    void addRow(const std::string& label, const std::shared_ptr<FormElement>& element) {
        auto field = NSTextField::labelWithString(label);
        field->setAlignment(NSTextAlignment::right);
        field->setTranslatesAutoresizingMaskIntoConstraints(false);
        // Priority 249 is below the 250 given to inputs with a detail, so when a row is too narrow
        // the label gives up width first.
        field->setContentCompressionResistancePriority(249, NSLayoutConstraint::Orientation::horizontal);
        rows.push_back({field, element});
    }

    // Lays the rows out like a form's left-header layout, 40 % labels.
    void build(CGFloat width) {
        auto content = window->contentView();
        column->setTranslatesAutoresizingMaskIntoConstraints(false);
        content->addSubview(column);
        // The column is pinned top-left at a fixed width; its height comes from the rows through
        // the bottom constraint added after the loop.
        std::vector<NSLayoutConstraintPtr> constraints{
            column->leftAnchor().constraintEqualTo(content->leftAnchor()),
            column->topAnchor().constraintEqualTo(content->topAnchor()),
            column->widthAnchor().constraintEqualToConstant(width)};
        std::shared_ptr<NSView> previous;
        for (const auto& row : rows) {
            auto view = row.element->view();
            view->setTranslatesAutoresizingMaskIntoConstraints(false);
            column->addSubview(row.label);
            column->addSubview(view);
            // The first row starts 20 points below the column's top, and each later row 12 points
            // below the previous element.
            constraints.push_back(previous ? view->topAnchor().constraintEqualTo(previous->bottomAnchor(), 12)
                                           : view->topAnchor().constraintEqualTo(column->topAnchor(), 20));
            constraints.push_back(row.label->leftAnchor().constraintEqualTo(column->leftAnchor(), 20));
            constraints.push_back(row.label->rightAnchor().constraintEqualTo(view->leftAnchor(), -10));
            // The label's baseline is tied to the element's first baseline, which check measures
            // within half a point.
            constraints.push_back(row.label->firstBaselineAnchor().constraintEqualTo(view->firstBaselineAnchor()));
            if (auto detail = row.element->detailElement()) {
                auto w = detail->view();
                w->setTranslatesAutoresizingMaskIntoConstraints(false);
                // As the renderer places a detail: it keeps its own size.
                for (auto o : {NSLayoutConstraint::Orientation::horizontal, NSLayoutConstraint::Orientation::vertical}) {
                    w->setContentCompressionResistancePriority(250, o);
                    w->setContentHuggingPriority(1000, o);
                }
                // With the input's horizontal resistance also at 250, the input, not the hugging
                // detail, absorbs any shortage of width.
                view->setContentCompressionResistancePriority(250, NSLayoutConstraint::Orientation::horizontal);
                column->addSubview(w);
                constraints.push_back(w->centerYAnchor().constraintEqualTo(view->centerYAnchor()));
                constraints.push_back(w->rightAnchor().constraintEqualTo(column->rightAnchor(), -20));
                constraints.push_back(view->rightAnchor().constraintEqualTo(w->leftAnchor(), -10));
                // The input takes 60 % of the column minus the detail's width and gap. At width
                // 460 with a detail 20 wide that is 276 - 30 = 246 points. The intrinsic width is
                // read once, here.
                constraints.push_back(view->widthAnchor().constraintEqualToMultiplier(
                    column->widthAnchor(), 0.6, -(w->intrinsicContentSize().width + 10)));
            } else {
                // Without a detail the input is 0.6 × 460 = 276 wide and ends at 440. That leaves
                // the label from 20 to 154, about 40 % of the row.
                constraints.push_back(view->rightAnchor().constraintEqualTo(column->rightAnchor(), -20));
                constraints.push_back(view->widthAnchor().constraintEqualToMultiplier(column->widthAnchor(), 0.6));
            }
            previous = view;
        }
        // previous is the last row's view, so this line needs at least one row.
        constraints.push_back(column->bottomAnchor().constraintEqualTo(previous->bottomAnchor(), 20));
        NSLayoutConstraint::activate(constraints);
        // Layout runs now so that check can read final frames.
        window->layoutIfNeeded();
    }

    void makeRows() {
        auto notice = FormBase::make<FormHintText>();
        // Markdown is parsed, so the bold text and link render as formatting; the row has no
        // header.
        notice->setParseMarkdown(true);
        notice->setValue("Runs your shortcut when the **trigger** fires. [Help](https://example.com)");
        addRow("", notice);

        auto dropDown = FormBase::make<FormDropDown>();
        for (const char* name : {"Time", "Application", "Wi-Fi network", "Sunrise or sunset"}) {
            dropDown->add(FormItem(name, name));
        }
        // Index 2 selects "Wi-Fi network".
        dropDown->setSelectedIndex(2);
        auto info = FormDetailInfoButton::make();
        info->setInfoText("The kind of event.");
        dropDown->setDetailElement(info);
        addRow("Trigger", dropDown);

        auto enabled = FormBase::make<FormCheckBox>();
        enabled->setTitle("Enabled");
        enabled->setValue(true);
        addRow("Options", enabled);

        auto locked = FormBase::make<FormCheckBox>();
        locked->setTitle("Run while the screen is locked, see [notes](https://example.com/notes)");
        addRow("", locked);

        auto selection = FormBase::make<FormButtonSelection>();
        selection->setButtons({{1, "Mo"}, {2, "Tu"}, {3, "We"}, {4, "Th"}, {5, "Fr"}});
        selection->setAllowMultipleSelection(true);
        selection->setSelectedTags({1, 3, 5});
        addRow("Days", selection);

        auto date = FormBase::make<FormDatePicker>();
        DateComponents c;
        c.year = 2026;
        c.month = 3;
        c.day = 14;
        c.hour = 7;
        c.minute = 30;
        date->setValue(Calendar::current().date(c));
        addRow("Start", date);

        auto time = FormBase::make<FormDatePicker>();
        // A second picker shows only the time of the same date, without its clear button.
        time->setMode(DatePickerMode::time);
        time->setShowsClearButton(false);
        time->setValue(Calendar::current().date(c));
        addRow("Time", time);

        auto remind = FormBase::make<FormCheckBox>();
        remind->setTitle("Remind me");
        auto test = FormBase::make<FormButton>();
        test->setTitle("Test now");
        // Here FormDualInput is made directly, where the renderer test uses the factory.
        addRow("Reminder", FormBase::make<FormDualInput>(remind, test));

        auto done = FormBase::make<FormButton>();
        done->setTitle("Done");
        addRow("", done);
    }

    void check() {
        // For each row, check requires a non-empty frame and a label ending before the input. It
        // also requires matching baselines, no overlap with the row above, and a right edge inside
        // the content view.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& row = rows[i];
            NSView& view = *row.element->view();
            SCOPED_TRACE(row.label->stringValue() + " row " + std::to_string(i));
            CGRect frame = windowFrame(view);
            CGRect label = windowFrame(*row.label);
            EXPECT_GT(frame.width(), 0);
            EXPECT_GT(frame.height(), 0);
            EXPECT_LE(label.maxX(), frame.minX() + 1e-6);
            NSView* base = &view;
            while (base->viewForFirstBaselineLayout() != base) base = base->viewForFirstBaselineLayout();
            CGFloat viewBaseline = topInWindow(*base) + base->firstBaselineOffsetFromTop();
            CGFloat labelBaseline = topInWindow(*row.label) + row.label->firstBaselineOffsetFromTop();
            EXPECT_NEAR(viewBaseline, labelBaseline, 0.5);
            // Window coordinates count up: the row above ends above this one.
            if (i > 0) {
                EXPECT_GE(windowFrame(*rows[i - 1].element->view()).minY(), frame.maxY() - 1e-6);
            }
            EXPECT_LE(frame.maxX(), window->contentView()->frame().width() + 1e-6);
        }
    }
};

TEST_F(FormSnapshotTest, EveryElementKindAtTwoWidths) {
    for (CGFloat width : {460.0, 640.0}) {
        // Rows, column and window are rebuilt, so the second width does not stack onto views left
        // from the first run.
        rows.clear();
        column = std::make_shared<NSView>();
        window = makeWindow(width, 420);
        makeRows();
        build(width);
        check();
        std::string path = testOutputFolder() + "fendral-elements-" + std::to_string(int(width)) + ".png";
        ASSERT_TRUE(window->renderPNG(path)) << path;
        std::vector<CGRect> labels;
        for (const auto& row : rows)
            if (!row.label->stringValue().empty()) labels.push_back(windowFrame(*row.label));
        expectPictureShows(path, false, labels);
    }
}

}  // namespace
