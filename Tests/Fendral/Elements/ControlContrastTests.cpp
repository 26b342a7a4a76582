#include <functional>
#include <string>
#include <vector>

#include "Appearance.h"
#include "Contrast.h"
#include "DropdownView.h"
#include "ElementTestSupport.h"
#include "FontMetrics.h"
#include "FormButtonSelection.h"
#include "FormDropDown.h"
#include "NSScreen.h"
#include "RoundedButton.h"
#include "TempDir.h"

// Every kind of control drawn with real fonts in the light and the dark
// appearance, read off its picture: text against its own background at
// 4.5:1 at least, the marks that make out a control at 3:1. Pictures go to
// contrast-<control>-<appearance>.png in the tests' output folder.

namespace {

constexpr CGFloat kText = 4.5;
constexpr CGFloat kMark = 3;
// A box's border only outlines a group: it shows, in both appearances.
constexpr CGFloat kBorder = 1.5;

class ControlContrastTest : public ElementTest {
protected:
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    std::shared_ptr<SimulatedAppearance> desktop = std::make_shared<SimulatedAppearance>();
    ScopedAppearanceBackend backend{desktop};
    std::shared_ptr<SimulatedScreens> screens = std::make_shared<SimulatedScreens>();
    ScopedScreensBackend screensScope{screens};

    ControlContrastTest() {
        screens->setScreenList({NSScreen("Main", CGRect(0, 0, 1440, 900), CGRect(0, 0, 1440, 800))});
    }
    ~ControlContrastTest() override {
        if (auto menu = NSMenu::openMenu()) menu->cancelTracking();
    }

    // What to measure: an area of a view, in the picture of its window.
    struct Shown {
        std::shared_ptr<NSView> view;
        CGRect area;
    };

    // A window's picture is in the window's own coordinates.
    static CGRect pictureArea(const NSView& view, CGRect rect) { return view.convertTo(rect, nullptr); }

    // A control in a fresh window, at the top-left.
    std::shared_ptr<NSWindow> host(const std::shared_ptr<NSView>& view, CGFloat width) {
        window = makeWindow(320, 160);
        show(view, width);
        window->makeKeyAndOrderFront();
        return window;
    }

    // A menu open in a window, with the third entry under the pointer.
    Shown menuRow(int row) {
        auto w = host(std::make_shared<NSView>(CGRect(0, 0, 10, 10)), 10);
        menu = std::make_shared<NSMenu>("Menu");
        menu->addItem("Show the window", {}, "s");
        menu->addItem("Checked entry", {}, "")->setState(NSControl::StateValue::on);
        menu->addItem("Entry under the pointer", {}, "");
        EXPECT_TRUE(menu->popUp(nullptr, CGPoint(20, 120), w->contentView().get()));
        for (int i = 0; i < 3; ++i) press(w, NSEventKey::downArrow);
        auto content = menu->trackingWindow()->contentView();
        const CGFloat top = NSMenu::verticalPadding + NSMenu::itemHeight * row;
        // The entry's title, right of the check mark's column.
        return {content, CGRect(24, top + 1, content->bounds().width() - 32, NSMenu::itemHeight - 2)};
    }

    // A drop-down's list open, with its second entry the element's choice.
    Shown dropDownRow(int row) {
        dropDown = FormBase::make<FormDropDown>();
        for (const char* name : {"Time", "Application", "Wi-Fi network"}) dropDown->add(FormItem(name, name));
        dropDown->setSelectedIndex(1);
        auto w = host(dropDown->view(), 220);
        click(w, *dropDown->overlayButton());
        loop_->runPending();
        loop_->runPending();
        auto list = dropDown->openList();
        EXPECT_TRUE(list);
        if (!list) return {};
        // The entry's text, without the check mark beside it.
        NSTableRowView* rowView = list->tableView()->rowView(row, false);
        EXPECT_TRUE(rowView && !rowView->subviews().empty());
        if (!rowView || rowView->subviews().empty()) return {};
        auto cell = std::dynamic_pointer_cast<DropdownCellView>(rowView->subviews()[0]);
        EXPECT_TRUE(cell);
        if (!cell) return {};
        return {cell->textField(), cell->textField()->bounds()};
    }

    Shown toggle(bool selected) {
        selection = FormBase::make<FormButtonSelection>();
        selection->setButtons({{1, "Launches"}, {2, "Quits"}});
        selection->setSelectedTag(1);
        host(selection->view(), 200);
        auto button = selection->view()->subviews()[selected ? 0 : 1];
        return {button, button->bounds().insetBy(3, 3)};
    }

    std::shared_ptr<NSMenu> menu;
    std::shared_ptr<FormDropDown> dropDown;
    std::shared_ptr<FormButtonSelection> selection;
};

TEST_F(ControlContrastTest, TextAndMarksReadAgainstTheirBackgroundInBothAppearances) {
    struct Control {
        const char* name;
        CGFloat required;
        std::function<Shown()> show;
    };
    const Control controls[] = {
        {"menu-entry", kText, [&] { return menuRow(0); }},
        {"menu-checked-entry", kText, [&] { return menuRow(1); }},
        {"menu-highlighted-entry", kText, [&] { return menuRow(2); }},
        {"dropdown-entry", kText, [&] { return dropDownRow(0); }},
        {"dropdown-checked-entry", kText, [&] { return dropDownRow(1); }},
        {"popup-button", kText,
         [&] {
             auto popUp = std::make_shared<NSPopUpButton>(CGRect(), false);
             popUp->addItems({"Every day", "Weekdays"});
             host(popUp, 160);
             return Shown{popUp, popUp->bounds().insetBy(4, 3)};
         }},
        {"default-button", kText,
         [&] {
             auto button = std::make_shared<NSButton>(CGRect());
             button->setTitle("Done");
             button->setBezelStyle(NSButton::BezelStyle::rounded);
             host(button, 100)->setDefaultButtonCell(button->cell());
             return Shown{button, button->bounds().insetBy(14, 4)};
         }},
        {"toggle-selected", kText, [&] { return toggle(true); }},
        {"toggle-unselected", kText, [&] { return toggle(false); }},
        {"rounded-button", kText,
         [&] {
             auto button = RoundedButton::make();
             button->setTitle("Run now");
             host(button, 120);
             return Shown{button, button->bounds().insetBy(12, 3)};
         }},
        {"search-field-cross", kMark,
         [&] {
             auto field = std::make_shared<NSSearchField>(CGRect());
             field->setStringValue("Wi");
             host(field, 160);
             return Shown{field, field->cancelButtonBounds().insetBy(3, 3)};
         }},
        {"box-border", kBorder,
         [&] {
             auto box = std::make_shared<NSBox>();
             box->setBoxType(NSBox::BoxType::custom);
             box->setTitlePosition(NSBox::TitlePosition::noTitle);
             box->heightAnchor().constraintEqualToConstant(60)->setActive(true);
             host(box, 120);
             return Shown{box, CGRect(0, 20, 6, 20)};
         }},
    };
    for (const auto& control : controls) {
        for (bool dark : {false, true}) {
            const std::string name = std::string(control.name) + (dark ? "-dark" : "-light");
            SCOPED_TRACE(name);
            desktop->setDark(dark);
            const Shown shown = control.show();
            ASSERT_TRUE(shown.view && shown.view->window());
            NSWindow& window = *shown.view->window();
            EXPECT_TRUE(window.renderPNG(testOutputFolder() + "contrast-" + name + ".png"));
            auto picture = PNGWindowPresenter::picture(window);
            const DrawnContrast drawn =
                drawnContrast(*picture, pictureArea(*shown.view, shown.area), control.required);
            EXPECT_GE(drawn.ratio, control.required)
                << "background " << hexOf(drawn.background) << ", strongest " << hexOf(drawn.strongest);
            EXPECT_GE(drawn.pixelsReaching, 3);
            if (auto open = NSMenu::openMenu()) open->cancelTracking();
        }
    }
}

// The keyboard's focus ring shows on every control it goes round: some of
// its pixels stand out at 3:1 from the control's own face and some from the
// window around it, all along each side. On the blue of a default button or
// a chosen toggle a ring in the accent alone would vanish.
TEST_F(ControlContrastTest, TheFocusRingStandsOutFromTheControlAndItsSurround) {
    struct Control {
        const char* name;
        std::function<std::shared_ptr<NSView>()> show;
        // Where the ring goes: 0 for the whole control, else this much of
        // its left end (a check box's ring goes round the box alone).
        CGFloat ringWidth = 0;
    };
    auto pushButton = [&](bool isDefault) {
        auto button = std::make_shared<NSButton>(CGRect());
        button->setTitle("Done");
        button->setBezelStyle(NSButton::BezelStyle::rounded);
        auto w = host(button, 100);
        if (isDefault) w->setDefaultButtonCell(button->cell());
        return std::static_pointer_cast<NSView>(button);
    };
    const Control controls[] = {
        {"default-button", [&] { return pushButton(true); }},
        {"push-button", [&] { return pushButton(false); }},
        {"toggle-selected", [&] { return toggle(true).view; }},
        {"toggle-unselected", [&] { return toggle(false).view; }},
        {"check-box",
         [&] {
             auto box = NSButton::checkboxWithTitle("Enabled");
             host(box, 120);
             return std::static_pointer_cast<NSView>(box);
         },
         16},
    };
    for (const auto& control : controls) {
        for (bool dark : {false, true}) {
            SCOPED_TRACE(std::string(control.name) + (dark ? " dark" : " light"));
            desktop->setDark(dark);
            const auto view = control.show();
            ASSERT_TRUE(view && view->window());
            NSWindow& w = *view->window();
            w.makeFirstResponder(nullptr);
            const auto before = PNGWindowPresenter::picture(w);
            ASSERT_TRUE(w.makeFirstResponder(view.get()));
            const auto after = PNGWindowPresenter::picture(w);
            CGRect area = view->bounds();
            if (control.ringWidth > 0) area.size.width = control.ringWidth;
            const CGRect frame = pictureArea(*view, area);
            const NSColor surround = *before->colorAt(CGPoint(frame.minX() - 2.5, frame.midY()));
            const NSColor face = drawnContrast(*before, frame.insetBy(4, 4), kMark).background;
            // Along each side, away from the rounded corners: whether the
            // ring's pixels across the edge reach 3:1 from `against`.
            auto alongSides = [&](const NSColor& against) {
                int reaching = 0, positions = 0;
                auto across = [&](CGFloat x, CGFloat y, bool horizontal) {
                    for (int d = -1; d <= 4; ++d) {
                        const CGPoint at = horizontal ? CGPoint(x, y + d) : CGPoint(x + d, y);
                        const auto was = before->colorAt(at), is = after->colorAt(at);
                        if (was && is && *was != *is && contrastRatio(*is, against) >= kMark) return true;
                    }
                    return false;
                };
                for (CGFloat x = frame.minX() + 7.5; x < frame.maxX() - 7; ++x, positions += 2)
                    reaching += across(x, frame.minY() + 0.5, true) + across(x, frame.maxY() - 4.5, true);
                for (CGFloat y = frame.minY() + 7.5; y < frame.maxY() - 7; ++y, positions += 2)
                    reaching += across(frame.minX() + 0.5, y, false) + across(frame.maxX() - 4.5, y, false);
                return positions ? double(reaching) / positions : 0.0;
            };
            EXPECT_GE(alongSides(surround), 0.9) << "surround " << hexOf(surround);
            EXPECT_GE(alongSides(face), 0.9) << "face " << hexOf(face);
        }
    }
}

// Weekdays, Launches/Quits, Light/Dark: the chosen one is told apart at a
// glance, by colour and not by a shade of grey, and the others still read
// as buttons one can choose, not as disabled ones.
TEST_F(ControlContrastTest, TheSelectedToggleStandsOutInColour) {
    auto chroma = [](const NSColor& c) {
        return std::max({c.redComponent(), c.greenComponent(), c.blueComponent()}) -
               std::min({c.redComponent(), c.greenComponent(), c.blueComponent()});
    };
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        desktop->setDark(dark);
        const Shown shown = toggle(true);
        auto picture = PNGWindowPresenter::picture(*shown.view->window());
        auto faceOf = [&](const NSView& button) {
            return drawnContrast(*picture, pictureArea(button, button.bounds().insetBy(3, 3)), kText);
        };
        const auto buttons = selection->view()->subviews();
        const DrawnContrast selected = faceOf(*buttons[0]), unselected = faceOf(*buttons[1]);
        EXPECT_GT(chroma(selected.background), 0.5) << hexOf(selected.background);
        EXPECT_LT(chroma(unselected.background), 0.05) << hexOf(unselected.background);
        EXPECT_GE(unselected.ratio, kText);
    }
}

}  // namespace
