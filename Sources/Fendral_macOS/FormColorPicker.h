#pragma once

#include <memory>

#include "FormBase.h"
#include "FormElementColorPicker.h"
#include "NSButton.h"
#include "NSColorWell.h"
#include "NSStackView.h"

// A round 22-point swatch: a filled circle, ringed while its state is on,
// with an optional image drawn only inside the circle.
class ColorButton : public NSButton {
public:
    ColorButton();

    const NSColor& color() const { return color_; }
    void setColor(NSColor color);
    const std::shared_ptr<NSImage>& colorImage() const { return colorImage_; }
    void setColorImage(std::shared_ptr<NSImage> image);

    CGSize intrinsicContentSize() const override { return CGSize(22, 22); }
    CGFloat firstBaselineOffsetFromTop() const override { return 15; }
    void draw(CGRect dirtyRect) override;

private:
    NSColor color_ = NSColor::white();
    std::shared_ptr<NSImage> colorImage_;
};

// One swatch per palette colour and, last, a custom swatch under an
// invisible colour well that opens the colour panel. The swatch of the
// value is ringed; a value outside the palette rings the custom swatch,
// which then shows it. Made with FormBase::make<FormColorPicker>(); the
// swatches and the well hold it weakly as target. Main thread only.
class FormColorPicker : public FormBase, public FormElementColorPicker {
public:
    FormColorPicker();

    const std::shared_ptr<NSColorWell>& colorWell() const { return colorWell_; }
    const std::shared_ptr<ColorButton>& customColorButton() const { return customColorButton_; }
    const std::shared_ptr<NSStackView>& container() const { return container_; }
    std::shared_ptr<ColorModel> colorModel() const override { return colorModel_; }
    // An empty palette is refused (logged): the picker keeps its swatches.
    void setColorModel(std::shared_ptr<ColorModel> colorModel) override;
    NSColor value() const override { return value_; }
    void setValue(NSColor value) override;

    virtual void colorWellChangedWithColorWell(NSColorWell* colorWell);
    virtual void colorButtonClickedWithButton(NSButton* button);

    std::shared_ptr<NSView> view() override { return container_; }
    // The swatches follow; the colour well keeps its own state.
    void setEnabled(bool enabled) override;
    void setup() override;

private:
    void updateSelection();
    void choose(NSColor color);

    const std::shared_ptr<NSColorWell> colorWell_;
    const std::shared_ptr<ColorButton> customColorButton_;
    const std::shared_ptr<NSStackView> container_;
    std::shared_ptr<ColorModel> colorModel_;
    NSColor value_ = NSColor::white();
};
