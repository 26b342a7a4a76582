/*
 * Builds a title row as a horizontal stack: a single-line label that is neither editable nor
 * selectable, preceded by a back button when one was requested. The constructor prepares the stack
 * and the label. setup adds the optional button wired to backbuttonClicked, picks the font by type
 * and only then adds the label, so the row stays empty until setup has run.
 */
#include "FormTitle.h"

#include "NSImage.h"

// Maps raw numbers to the enum: 0 gives title and 1 gives subtitle, while any other value, such as
// 2 or -1, gives none.
std::optional<FormTitle::TitleType> FormTitle::titleTypeFromRawValue(long rawValue) {
    switch (rawValue) {
        case 0:
            return TitleType::title;
        case 1:
            return TitleType::subtitle;
        default:
            return std::nullopt;
    }
}

FormTitle::FormTitle(TitleType type, bool showBackButton)
    : type_(type),
      showBackButton_(showBackButton),
      container_(std::make_shared<NSStackView>()),
      textField_(std::make_shared<NSTextField>()) {
    container_->setOrientation(NSUserInterfaceLayoutOrientation::horizontal);
    container_->setSpacing(5);
    // Required vertical hugging keeps the row at its content's height instead of letting it
    // stretch.
    container_->setContentHuggingPriority(1000, NSLayoutConstraint::Orientation::vertical);
    // A stack hugs its content through its own hugging priority.
    container_->setHuggingPriority(1000, NSUserInterfaceLayoutOrientation::vertical);
    textField_->setEditable(false);
    textField_->setSelectable(false);
    textField_->setBezeled(false);
    textField_->setDrawsBackground(false);
    textField_->setLineBreakMode(NSLineBreakByTruncatingTail);
    textField_->cell()->setUsesSingleLineMode(true);
    textField_->setTranslatesAutoresizingMaskIntoConstraints(false);
}

void FormTitle::setup() {
    if (showBackButton_) {
        auto image = NSImage::systemSymbol("chevron.backward");
        // Falls back to the named go-back image when the system symbol gives none.
        if (!image) image = NSImage::named(NSImageNameGoBackTemplate);
        // With neither image there is no back button: backButton_ stays null and the row shows
        // only text.
        if (image) {
            backButton_ = NSButton::buttonWithImage(image);
            backButton_->setAction(sharedSelf<FormTitle>(), &FormTitle::backbuttonClicked);
            // The platform's border-while-hovered look: no bezel at rest.
            backButton_->setBordered(false);
            container_->addArrangedSubview(backButton_);
        }
    }
    textField_->setFont(type_ == TitleType::title ? NSFont::boldSystemFont(NSFont::systemFontSize * 1.2)
                                                  : NSFont::systemFont(NSFont::systemFontSize * 0.9));
    container_->addArrangedSubview(textField_);
    // Low horizontal compression resistance lets long text be squeezed and cut at its tail rather
    // than push the row wider when other constraints limit it.
    textField_->setContentCompressionResistancePriority(250, NSLayoutConstraint::Orientation::horizontal);
}

void FormTitle::backbuttonClicked(NSButton*) {
    // The handler may replace itself.
    if (auto handler = backButtonHandler_) handler();
}
