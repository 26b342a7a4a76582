/*
 * Draws a form with real font metrics in the light and the dark appearance and checks from the
 * pixels that the text stands out. The form holds text inputs, a dropdown, a date picker, a hot
 * key input, check boxes and buttons. FormPictureTest fixes the locale and keyboard layout, and
 * installs simulated input sources and a simulated desktop appearance for the test's lifetime.
 * Each test calls `render` to build and lay out the form in `host`, then switches `desktop`
 * between light and dark and takes the window's picture. It then measures luminance over each
 * view's pixels using `pixels` and `pictureLuminance`.
 */
#include "Appearance.h"
#include "CGContext.h"
#include "Calendar.h"
#include "FontMetrics.h"
#include "FormButton.h"
#include "FormCheckBox.h"
#include "FormDatePicker.h"
#include "FormDropDown.h"
#include "FormHotKeyInput.h"
#include "FormTextInput.h"
#include "Locale.h"
#include "RendererTestSupport.h"
#include "TempDir.h"
#include "TextInputSources.h"

// A form of several element kinds as people see it: drawn with real fonts in
// the light and the dark appearance, written to the tests' output folder as dark-form-*.png.

namespace {

using RenderMode = FormViewRenderer::RenderMode;
using Layout = Form::Layout;

// Expected values of the host window's effective appearance for light and dark.
const NSAppearance aqua(NSAppearanceNameAqua);
const NSAppearance darkAqua(NSAppearanceNameDarkAqua);

// Weighted luminance with the Rec. 709 coefficients: white gives 1.0 and black 0.
CGFloat pictureLuminance(const NSColor& c) {
    return 0.2126 * c.redComponent() + 0.7152 * c.greenComponent() + 0.0722 * c.blueComponent();
}

class FormAppearanceTest : public ElementTest {
protected:
    // A 500×400 window of its own, separate from ElementTest's window.
    std::shared_ptr<NSWindow> host = makeWindow(500, 400);

    std::shared_ptr<FormTextInput> textInput(const std::string& label, const std::string& value) {
        // Assumes the shared factory's text input is a FormTextInput.
        auto input = std::dynamic_pointer_cast<FormTextInput>(FormViewFactory::shared()->textInput());
        input->setLabel(label);
        input->setValue(value);
        return input;
    }
};

class FormPictureTest : public FormAppearanceTest {
protected:
    // Real text, as a person sees it.
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    std::shared_ptr<SimulatedKeyboardInputSources> sources = std::make_shared<SimulatedKeyboardInputSources>();
    ScopedKeyboardInputSourcesBackend keyboard{sources};
    std::shared_ptr<SimulatedAppearance> desktop = std::make_shared<SimulatedAppearance>();
    ScopedAppearanceBackend backend{desktop};

    FormPictureTest() {
        // A fixed locale and US layout keep the date and hot key text the same on any machine.
        Locale::setCurrent(Locale("en_US"));
        sources->setCurrentKeyboardInputSource(SimulatedKeyboardInputSources::layoutSource("us"));
    }
    // Clears the locale override so later tests get the default again.
    ~FormPictureTest() override { Locale::setCurrent(std::nullopt); }

    // Keeps the form and renderer alive while the picture is examined; the hot key input and
    // disabled box are kept for direct checks.
    struct Rendered {
        std::shared_ptr<LayoutForm> form;
        std::unique_ptr<FormViewRenderer> renderer;
        std::shared_ptr<FormHotKeyInput> hotKey;
        std::shared_ptr<FormCheckBox> disabledChecked;
    };

    Rendered render() {
        Rendered r;
        r.form = std::make_shared<LayoutForm>("Time trigger", Layout::leftHeaders);
        auto factory = FormViewFactory::shared();
        r.form->add(textInput("Name", "Morning routine"));
        auto empty = textInput("Note", "");
        empty->setPlaceholder("Optional");
        r.form->add(empty);
        auto dropDown = std::dynamic_pointer_cast<FormDropDown>(factory->dropDown());
        for (const char* item : {"Time", "Application", "Wi-Fi network"}) dropDown->add(FormItem(item, item));
        dropDown->setSelectedIndex(0);
        dropDown->setLabel("Trigger");
        r.form->add(dropDown);
        auto date = std::dynamic_pointer_cast<FormDatePicker>(factory->datePicker());
        DateComponents c;
        c.year = 2026;
        c.month = 3;
        c.day = 14;
        c.hour = 7;
        c.minute = 30;
        date->setValue(Calendar::current().date(c));
        date->setLabel("Start");
        r.form->add(date);
        r.hotKey = FormBase::make<FormHotKeyInput>();
        r.hotKey->setLabel("Hot key");
        r.hotKey->setKeyCode(0x06);
        r.hotKey->setModifier(0x100 | 0x200);
        r.form->add(r.hotKey);
        auto check = std::dynamic_pointer_cast<FormCheckBox>(factory->checkBox());
        check->setTitle("Run when the screen is locked");
        check->setLabel("Options");
        r.form->add(check);
        r.disabledChecked = std::dynamic_pointer_cast<FormCheckBox>(factory->checkBox());
        r.disabledChecked->setTitle("Ask before running (managed)");
        r.disabledChecked->setValue(true);
        // A checked but disabled box is included so its faded look is measured too.
        r.disabledChecked->setEnabled(false);
        r.form->add(r.disabledChecked);
        auto cancel = std::dynamic_pointer_cast<FormButton>(factory->button());
        cancel->setTitle("Cancel");
        r.form->add(cancel);
        auto done = std::dynamic_pointer_cast<FormButton>(factory->button());
        done->setTitle("Done");
        r.form->add(done);
        r.form->setDefaultButton(done);
        // The renderer draws into the host's content view; layout and ordering front follow so the
        // picture shows the final frames.
        r.renderer = std::make_unique<FormViewRenderer>(host->contentView(), RenderMode::stickyHeaders, false);
        r.renderer->render(*r.form);
        host->layoutIfNeeded();
        host->makeKeyAndOrderFront();
        return r;
    }

    // The colours of a view's pixels in the window's picture.
    static std::vector<NSColor> pixels(CGContext& picture, const NSView& view) {
        std::vector<NSColor> result;
        const CGRect frame = windowFrame(view);
        // Starts from the ceiling of the frame's minimum edges, so partly covered edge pixels are
        // skipped; points with no colour are dropped.
        for (int y = int(std::ceil(frame.minY())); y < int(frame.maxY()); ++y) {
            for (int x = int(std::ceil(frame.minX())); x < int(frame.maxX()); ++x) {
                if (auto colour = picture.colorAt(CGPoint(x, y))) result.push_back(*colour);
            }
        }
        return result;
    }
};

TEST_F(FormPictureTest, AFormOfSeveralKindsReadsInTheLightAndTheDarkAppearance) {
    auto r = render();
    // Every input and every label with text.
    std::vector<std::shared_ptr<NSView>> views;
    for (const auto& element : r.renderer->renderedElements()) views.push_back(element->view());
    // The lambda recurses by receiving itself, collecting read-only, non-empty, visible text
    // fields anywhere under the content view.
    auto collectLabels = [&](auto& self, const std::shared_ptr<NSView>& view) -> void {
        auto label = std::dynamic_pointer_cast<NSTextField>(view);
        if (label && !label->isEditable() && !label->stringValue().empty() && !label->isHiddenOrHasHiddenAncestor())
            views.push_back(label);
        for (const auto& subview : view->subviews()) self(self, subview);
    };
    collectLabels(collectLabels, host->contentView());
    // Requires more than five views beyond the elements, so labels were in fact found.
    ASSERT_GT(views.size(), r.renderer->renderedElements().size() + 5);

    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        desktop->setDark(dark);
        EXPECT_EQ(host->effectiveAppearance(), dark ? darkAqua : aqua);
        const std::string path = testOutputFolder() + "dark-form-" + (dark ? "dark" : "light") + ".png";
        EXPECT_TRUE(host->renderPNG(path)) << path;
        auto picture = PNGWindowPresenter::picture(*host);
        // Pixel (2, 2) is taken as the window background; below 0.3 luminance counts as dark.
        const CGFloat window = pictureLuminance(*picture->colorAt(CGPoint(2, 2)));
        EXPECT_EQ(window < 0.3, dark);
        for (const auto& view : views) {
            auto field = std::dynamic_pointer_cast<NSTextField>(view);
            SCOPED_TRACE(view->description() + (field ? " \"" + field->stringValue() + "\"" : ""));
            const auto colours = pixels(*picture, *view);
            ASSERT_FALSE(colours.empty());
            // A placeholder is meant to be faint.
            const CGFloat stands = field && field->stringValue().empty() ? 0.15 : 0.3;
            int light = 0, contrasting = 0;
            // The face of a field or button, else the window behind a label.
            const CGFloat face = pictureLuminance(colours[colours.size() / 2 - colours.size() / 4]);
            for (const auto& colour : colours) {
                light += pictureLuminance(colour) > 0.75;
                contrasting += std::abs(pictureLuminance(colour) - face) > stands;
            }
            // Text (or a mark) stands out of every one.
            EXPECT_GT(contrasting, 10);
            // No light boxes on a dark window: light pixels are text, not faces.
            if (dark) {
                // In dark mode, fewer than a quarter of a view's pixels may be brighter than 0.75.
                EXPECT_LT(light, int(colours.size()) / 4);
            }
        }
    }
}

TEST_F(FormPictureTest, TheHotKeyDeleteButtonStandsOutOfItsField) {
    auto r = render();
    auto button = r.hotKey->textInput()->deleteHotKeyButton();
    ASSERT_FALSE(button->isHidden());
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        desktop->setDark(dark);
        auto picture = PNGWindowPresenter::picture(*host);
        // The field's face beside the button, and the button's strongest pixel.
        const CGRect frame = windowFrame(*button);
        // The point 3 points left of the button at its mid height is taken as the field's face.
        const NSColor face = *picture->colorAt(CGPoint(frame.minX() - 3, frame.midY()));
        CGFloat strongest = 0;
        for (const auto& colour : pixels(*picture, *button))
            strongest = std::max(strongest, std::abs(pictureLuminance(colour) - pictureLuminance(face)));
        // The button's most different pixel must differ from the face by more than 0.45 luminance
        // in both appearances.
        EXPECT_GT(strongest, 0.45);
    }
}

}  // namespace
