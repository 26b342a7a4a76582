/*
 * Tests the colour swatch row: a container stack of ColorButton swatches, the last one the custom
 * swatch, with an invisible colour well laid over it that opens the shared colour panel. A value
 * rings the matching palette swatch or, failing that, the custom one, and in every case tried the
 * custom swatch and the well take the value. Clicks on swatches and picks in the panel report
 * through the recorder; program values do not. swatches() and ringed() read this state back from
 * the stack.
 */
#include "Colors.h"
#include "ElementTestSupport.h"
#include "FormColorPicker.h"
#include "FormViewFactory.h"
#include "NSColorPanel.h"

namespace {

class FormColorPickerTest : public ElementTest {
protected:
    std::shared_ptr<FormColorPicker> picker = FormBase::make<FormColorPicker>();
    ChangeRecorder changes;

    FormColorPickerTest() { changes.attach(*picker); }

    // Non-swatch arranged subviews are skipped.
    std::vector<std::shared_ptr<ColorButton>> swatches() const {
        std::vector<std::shared_ptr<ColorButton>> all;
        for (const auto& view : picker->container()->arrangedSubviews()) {
            if (auto swatch = std::dynamic_pointer_cast<ColorButton>(view)) all.push_back(swatch);
        }
        return all;
    }
    // Index of the one ringed swatch; -1 for none, -2 for several.
    int ringed() const {
        int found = -1;
        auto all = swatches();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i]->state() != NSControlStateValueOn) continue;
            if (found != -1) return -2;
            found = int(i);
        }
        return found;
    }
};

TEST_F(FormColorPickerTest, ANewPickerRingsTheFirstOfNineSwatches) {
    ASSERT_TRUE(std::dynamic_pointer_cast<FormColorPicker>(FormViewFactory::shared()->colorPicker()));
    auto all = swatches();
    ASSERT_EQ(all.size(), 9u);
    // The ninth swatch is the custom one.
    EXPECT_EQ(all.back(), picker->customColorButton());
    EXPECT_EQ(hexColor(all[3]->color()), 0x00CA8Fu);
    EXPECT_EQ(hexColor(picker->value()), 0xF58C6Eu);
    EXPECT_EQ(ringed(), 0);
    // The custom swatch starts with an image; the cases below show it keeps one for a palette
    // match and drops it for other colours.
    EXPECT_TRUE(picker->customColorButton()->colorImage());
    EXPECT_EQ(picker->colorWell()->superview(), picker->container().get());
    // The well is fully transparent yet sits in the container.
    EXPECT_DOUBLE_EQ(picker->colorWell()->alphaValue(), 0);
    EXPECT_TRUE(picker->keyViews().empty());
}

TEST_F(FormColorPickerTest, AValueRingsItsSwatchOrTheCustomOne) {
    struct Case {
        std::uint64_t hex;
        int ringed;
        bool image;
    };
    // A value 9 above a palette entry in its last hex byte still rings that entry; 10 above falls
    // to the custom swatch at index 8, which then loses its image.
    for (const Case& c : {Case{0x00CA8F, 3, true}, Case{0x00CA8F + 9, 3, true}, Case{0x00CA8F + 10, 8, false},
                          Case{0x123456, 8, false}, Case{0xE80C7A, 7, true}}) {
        SCOPED_TRACE(c.hex);
        picker->setValue(colorWithHexValue(c.hex, 1));
        EXPECT_EQ(ringed(), c.ringed);
        EXPECT_EQ(picker->customColorButton()->colorImage() != nullptr, c.image);
        EXPECT_EQ(hexColor(picker->customColorButton()->color()), c.hex);
        EXPECT_EQ(hexColor(picker->colorWell()->color()), c.hex);
    }
    EXPECT_FALSE(picker->hasChanges());
    EXPECT_EQ(changes.calls, 0);
}

TEST_F(FormColorPickerTest, ClickingASwatchChoosesItsColour) {
    show(picker->view());
    window->makeKeyAndOrderFront();
    click(window, *swatches()[5]);
    // Clicking swatch 5 takes its colour as the value and rings it.
    EXPECT_EQ(hexColor(picker->value()), 0x4465F9u);
    EXPECT_EQ(ringed(), 5);
    EXPECT_EQ(changes.calls, 1);
    EXPECT_TRUE(changes.hadChangesAtCall);
}

TEST_F(FormColorPickerTest, EachColourPickedInThePanelReports) {
    show(picker->view());
    window->makeKeyAndOrderFront();
    // The invisible well lies over the custom swatch and takes the click.
    EXPECT_RECT(picker->colorWell()->frame(), picker->customColorButton()->frame().origin.x,
                picker->customColorButton()->frame().origin.y, 22, 22);
    click(window, *picker->customColorButton());
    ASSERT_TRUE(picker->colorWell()->isActive());
    NSColorPanel::shared().pickColor(colorWithHexValue(0x336699, 1));
    NSColorPanel::shared().pickColor(colorWithHexValue(0x9DD257, 1));
    // Each pick in the panel reports, so two picks make two calls; the second value matches a
    // palette entry, so swatch 2 rings rather than the custom one.
    EXPECT_EQ(changes.calls, 2);
    EXPECT_EQ(hexColor(picker->value()), 0x9DD257u);
    EXPECT_EQ(ringed(), 2);
    // Deactivating the well stops the shared panel from feeding it in later tests.
    picker->colorWell()->deactivate();
}

TEST_F(FormColorPickerTest, ANewPaletteRebuildsTheRowAndResetsTheValue) {
    picker->setValue(colorWithHexValue(0x123456, 1));
    picker->setColorModel(std::make_shared<ColorModel>(std::vector<std::int64_t>{0x112233, 0x445566}));
    EXPECT_EQ(swatches().size(), 3u);
    EXPECT_EQ(hexColor(picker->value()), 0x112233u);
    EXPECT_EQ(ringed(), 0);
    // Two colours make three swatches with the custom one, and four subviews with the well; the
    // value resets to the first entry.
    EXPECT_EQ(picker->container()->subviews().size(), 4u);
    // An empty palette would leave nothing to choose: it is refused.
    picker->setColorModel(std::make_shared<ColorModel>(std::vector<std::int64_t>{}));
    EXPECT_EQ(swatches().size(), 3u);
    EXPECT_EQ(hexColor(picker->value()), 0x112233u);
}

TEST_F(FormColorPickerTest, DisablingReachesTheSwatchesButNotTheWell) {
    picker->setEnabled(false);
    for (const auto& swatch : swatches()) EXPECT_FALSE(swatch->isEnabled());
    // The well keeps its enabled state whatever the element's.
    EXPECT_TRUE(picker->colorWell()->isEnabled());
    picker->setEnabled(true);
    for (const auto& swatch : swatches()) EXPECT_TRUE(swatch->isEnabled());
}

TEST_F(FormColorPickerTest, SwatchesAre22PointsWithABaselineAt15) {
    ColorButton swatch;
    EXPECT_EQ(swatch.intrinsicContentSize(), CGSize(22, 22));
    EXPECT_EQ(swatch.firstBaselineOffsetFromTop(), 15);
    EXPECT_EQ(swatch.buttonType(), NSButtonTypePushOnPushOff);
}

}  // namespace
