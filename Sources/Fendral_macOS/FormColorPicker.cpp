/*
 * Draws a colour picker as a row of round swatch buttons, one per palette entry, then a
 * custom-colour button with an invisible colour well over it. ColorButton draws each swatch.
 * FormColorPicker builds the row from its ColorModel in setup, which runs again whenever a
 * non-empty model is set. updateSelection marks the swatch whose palette index matches value_, or
 * the custom button when none matches. choose is how both the swatches and the well set a new
 * value and report it.
 */
#include "FormColorPicker.h"

#include "CGContext.h"
#include "FendralMacOSBundle.h"
#include "Logger.h"
#include "NSBezierPath.h"

namespace {
using enum NSLayoutConstraint::Orientation;

// The starting palette: eight entries given as hex colour values.
std::shared_ptr<ColorModel> defaultColorModel() {
    return std::make_shared<ColorModel>(
        std::vector<std::int64_t>{0xF58C6E, 0xFFBB5C, 0x9DD257, 0x00CA8F, 0x00BFF9, 0x4465F9, 0x9D86F7, 0xE80C7A});
}

std::shared_ptr<NSImage> colorChooserImage() {
    // Loaded once and shared by every picker.
    static const auto image = NSImage::imageForResource(fendralMacOSBundle(), "ColorChooserButton");
    return image;
}
}  // namespace

// MARK: ColorButton

ColorButton::ColorButton() : NSButton(CGRect()) { setButtonType(NSButtonTypePushOnPushOff); }

void ColorButton::setColor(NSColor color) {
    color_ = std::move(color);
    setNeedsDisplay(true);
}

void ColorButton::setColorImage(std::shared_ptr<NSImage> image) {
    colorImage_ = std::move(image);
    setNeedsDisplay(true);
}

void ColorButton::draw(CGRect) {
    const CGRect b = bounds();
    // The on state strokes a gray ring; insetting by half a point keeps a one-point stroke within
    // the bounds.
    if (state() == NSControlStateValueOn) {
        NSColor::gray().set();
        const CGRect ring = b.insetBy(0.5, 0.5);
        NSBezierPath::roundedRect(ring, ring.width() / 2, ring.height() / 2).stroke();
    }
    (isEnabled() ? color_ : NSColor::disabledControlTextColor()).set();
    // The fill sits 3 points inside the bounds, so a 20-point button fills a 14-point circle
    // inside its ring.
    const CGRect inner = b.insetBy(3, 3);
    NSBezierPath::roundedRect(inner, inner.width() / 2, inner.height() / 2).fill();
    NSGraphicsContext* context = NSGraphicsContext::current();
    // The image is drawn only when enabled, with a current context and an image set; otherwise the
    // plain fill stays.
    if (!isEnabled() || !context || !colorImage_) return;
    CGContext& cg = context->cgContext();
    cg.saveGState();
    // Flips the y axis across the bounds for the image draw; saving and restoring the state keeps
    // the flip from outlasting it.
    cg.translateBy(0, b.height());
    cg.scaleBy(1, -1);
    // Source-atop paints the image only where the filled circle already is.
    colorImage_->draw(inner, CGRect::zero, NSCompositingOperation::sourceAtop, 1.0);
    cg.restoreGState();
}

// MARK: FormColorPicker

FormColorPicker::FormColorPicker()
    : colorWell_(std::make_shared<NSColorWell>(CGRect())),
      customColorButton_(std::make_shared<ColorButton>()),
      container_(std::make_shared<NSStackView>()),
      colorModel_(defaultColorModel()) {}

void FormColorPicker::setup() {
    // setup also rebuilds: it clears the well and every arranged and plain subview before adding
    // fresh swatches and the reused custom button.
    colorWell_->removeFromSuperview();
    // Iterates a copy, since removal changes the list.
    for (auto arranged = container_->arrangedSubviews(); const auto& view : arranged) {
        container_->removeArrangedSubview(view.get());
    }
    for (auto subviews = container_->subviews(); const auto& view : subviews) view->removeFromSuperview();

    container_->setOrientation(NSUserInterfaceLayoutOrientation::horizontal);
    container_->setDistribution(NSStackViewDistributionGravityAreas);
    container_->setSpacing(4);

    auto self = sharedSelf<FormColorPicker>();
    const auto& colors = colorModel_->colors();
    for (std::size_t i = 0; i < colors.size(); ++i) {
        auto swatch = std::make_shared<ColorButton>();
        // Entries are 24-bit values; a negative one shows black.
        swatch->setColor(colorWithHexValue(colors[i] < 0 ? 0 : std::uint64_t(colors[i]), 1.0));
        // The tag is the palette index, which updateSelection compares with the model's index for
        // value_.
        swatch->setTag(long(i));
        swatch->setAction(self, &FormColorPicker::colorButtonClickedWithButton);
        container_->addArrangedSubview(swatch);
    }
    container_->addArrangedSubview(customColorButton_);

    // The well is invisible but pinned exactly over the custom button and added after it, so
    // clicks on that spot reach the well.
    colorWell_->setAlphaValue(0);
    colorWell_->setAction(self, &FormColorPicker::colorWellChangedWithColorWell);
    container_->addSubview(colorWell_);
    customColorButton_->setContentHuggingPriority(1000, horizontal);
    customColorButton_->setContentHuggingPriority(1000, vertical);
    colorWell_->setTranslatesAutoresizingMaskIntoConstraints(false);
    NSLayoutConstraint::activate({
        colorWell_->leftAnchor().constraintEqualTo(customColorButton_->leftAnchor()),
        colorWell_->rightAnchor().constraintEqualTo(customColorButton_->rightAnchor()),
        colorWell_->topAnchor().constraintEqualTo(customColorButton_->topAnchor()),
        colorWell_->bottomAnchor().constraintEqualTo(customColorButton_->bottomAnchor()),
    });
    // Every setup resets the value to the first palette colour, or white if the model yields none,
    // so a new palette also resets the choice.
    value_ = colorModel_->color(0).value_or(NSColor::white());
    updateSelection();
}

void FormColorPicker::setColorModel(std::shared_ptr<ColorModel> colorModel) {
    // A null or empty model is logged and ignored; the current palette and value stay.
    if (!colorModel || colorModel->colors().empty()) {
        CADENSOR_LOG("a colour picker was given an empty palette; it keeps its swatches", true);
        return;
    }
    colorModel_ = std::move(colorModel);
    setup();
}

void FormColorPicker::setValue(NSColor value) {
    value_ = std::move(value);
    updateSelection();
}

void FormColorPicker::updateSelection() {
    customColorButton_->setColor(value_);
    // The colour is reduced to a hex value and looked up in the palette; no index means the colour
    // is custom.
    const auto index = colorModel_->index(std::int64_t(hexColor(value_)));
    std::vector<ColorButton*> swatches;
    // Subviews include the custom button, which is also a ColorButton, so the loop below excludes
    // it by identity.
    for (const auto& view : container_->subviews()) {
        if (auto* swatch = dynamic_cast<ColorButton*>(view.get())) swatches.push_back(swatch);
    }
    if (index) {
        for (auto* swatch : swatches) {
            bool chosen = swatch != customColorButton_.get() && swatch->tag() == long(*index);
            swatch->setState(chosen ? NSControlStateValueOn : NSControlStateValueOff);
        }
        // While a palette colour is chosen, the custom button shows the chooser image over its
        // fill and is off. While a custom colour is chosen, it shows the plain colour and is the
        // only button marked on.
        customColorButton_->setColorImage(colorChooserImage());
        customColorButton_->setState(NSControlStateValueOff);
    } else {
        for (auto* swatch : swatches) swatch->setState(NSControlStateValueOff);
        customColorButton_->setColorImage(nullptr);
        customColorButton_->setState(NSControlStateValueOn);
    }
    // Keeps the well on the current value, so it starts from the colour shown.
    colorWell_->setColor(value_);
}

void FormColorPicker::choose(NSColor color) {
    // Unlike reportUserChange, the new value is stored and shown between marking the change and
    // calling the handler.
    setHasChanges(true);
    value_ = std::move(color);
    updateSelection();
    // The handler is called through a copy, so it may replace itself.
    if (auto handler = valueChanged()) handler(*this);
}

void FormColorPicker::colorButtonClickedWithButton(NSButton* button) {
    auto* swatch = dynamic_cast<ColorButton*>(button);
    if (!swatch) return;
    choose(swatch->color());
}

void FormColorPicker::colorWellChangedWithColorWell(NSColorWell* colorWell) {
    if (!colorWell) return;
    choose(colorWell->color());
}

void FormColorPicker::setEnabled(bool enabled) {
    FormBase::setEnabled(enabled);
    // Only ColorButton subviews, the custom button included, follow the flag; the colour well is
    // not a ColorButton.
    for (const auto& view : container_->subviews()) {
        if (auto* swatch = dynamic_cast<ColorButton*>(view.get())) swatch->setEnabled(enabled);
    }
}
