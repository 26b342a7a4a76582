/*
 * Lays out a checkbox with a one-space title beside a Markdown label view, with a transparent
 * button laid over the label. updateTitle picks the title, or the alternate while the box is on
 * and an alternate exists, and parses it. The parse then decides whether the overlay or the label
 * takes clicks. A click on the box or on the overlay refreshes the label and reports a user
 * change. setValue from code only refreshes the label.
 */
#include "FormCheckBox.h"

#include "MarkdownParser.h"

namespace {
using enum NSLayoutConstraint::Orientation;
}

FormCheckBox::FormCheckBox()
    : textField_(std::make_shared<ResizeTextView>()),
      checkBox_(NSButton::checkboxWithTitle(" ")),
      overlayButton_(std::make_shared<NSButton>()),
      stackView_(std::make_shared<NSStackView>()) {
    textField_->setupView();
    textField_->setContentHuggingPriority(250, horizontal);
    // Priorities above 1000 keep the box at its own size against the label's hugging of 250, so
    // the label takes any spare width.
    checkBox_->setContentCompressionResistancePriority(1001, horizontal);
    checkBox_->setContentHuggingPriority(1001, horizontal);
    checkBox_->setAlignment(NSTextAlignment::left);
    checkBox_->setImagePosition(NSImageLeft);
    overlayButton_->setTitle("");
    overlayButton_->setTransparent(true);
    // The box and its label are one stop for Tab: the box's.
    overlayButton_->setRefusesFirstResponder(true);
    // The overlay takes the label's frame and must never size it: a
    // button's own vertical hugging would otherwise cut a wrapped label to
    // one line.
    for (auto orientation : {horizontal, NSLayoutConstraint::Orientation::vertical}) {
        overlayButton_->setContentHuggingPriority(1, orientation);
        overlayButton_->setContentCompressionResistancePriority(1, orientation);
    }
    stackView_->setOrientation(NSUserInterfaceLayoutOrientation::horizontal);
    // A spacing of -8 makes the label overlap the end of the box by 8 points.
    stackView_->setSpacing(-8);
    // First-baseline alignment lines the label's first line up with the box even when the label
    // wraps.
    stackView_->setAlignment(NSLayoutAttribute::firstBaseline);
    stackView_->setDistribution(NSStackViewDistributionFill);
}

void FormCheckBox::setup() {
    auto self = sharedSelf<FormCheckBox>();
    // Actions need the shared self, which only exists once make<>() has constructed the element.
    checkBox_->setAction(self, &FormCheckBox::checkBoxChanged);
    stackView_->addArrangedSubview(checkBox_);
    stackView_->addArrangedSubview(textField_);
    // Added as a plain subview, not an arranged one, so the stack does not place it; the
    // constraints below pin it to the label's four edges.
    stackView_->addSubview(overlayButton_);
    overlayButton_->setAction(self, &FormCheckBox::overlayClicked);
    overlayButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
    NSLayoutConstraint::activate({
        overlayButton_->topAnchor().constraintEqualTo(textField_->topAnchor()),
        overlayButton_->bottomAnchor().constraintEqualTo(textField_->bottomAnchor()),
        overlayButton_->leftAnchor().constraintEqualTo(textField_->leftAnchor()),
        overlayButton_->rightAnchor().constraintEqualTo(textField_->rightAnchor()),
    });
}

void FormCheckBox::setLinkClicked(LinkClicked linkClicked) {
    // Stored first, because the argument is then moved into the text view.
    linkClicked_ = linkClicked;
    textField_->setLinkClicked(std::move(linkClicked));
}

void FormCheckBox::setAlternateTitle(std::string alternateTitle) {
    alternateTitle_ = std::move(alternateTitle);
    updateTitle();
}

void FormCheckBox::setTitle(std::string title) {
    title_ = std::move(title);
    updateTitle();
}

bool FormCheckBox::value() const { return checkBox_->state() == NSControlStateValueOn; }

void FormCheckBox::setValue(bool value) {
    checkBox_->setState(value ? NSControlStateValueOn : NSControlStateValueOff);
    updateTitle();
}

void FormCheckBox::updateTitle() {
    // The alternate shows only while the box is on and the alternate is non-empty; e.g. an on box
    // with an empty alternate shows title_.
    const std::string& text = value() && !alternateTitle_.empty() ? alternateTitle_ : title_;
    // Falls back to the system font when the box reports none, so parsing always has a font.
    NSFont font = checkBox_->font().value_or(NSFont::systemFont(NSFont::systemFontSize));
    MarkdownParser parser(text, font, NSColor::textColor(), {});
    NSAttributedString parsed = parser.parse();
    // Link colour is set before the parsed text goes in, so links show in the accent colour.
    textField_->setLinkTextAttributes({{NSAttributedStringKey::foregroundColor, NSColor::controlAccentColor()}});
    if (auto* storage = textField_->textStorage()) storage->setAttributedString(parsed);
    checkBox_->setToolTip(text);
    // With links the label becomes selectable and the overlay is hidden, so clicks reach the
    // links; without links the overlay covers the label and toggles the box.
    textField_->setSelectable(parser.linkMatchesFound);
    overlayButton_->setHidden(parser.linkMatchesFound);
    // The new text may wrap to a different height, so the label's size is measured again.
    textField_->invalidateIntrinsicContentSize();
}

void FormCheckBox::setEnabled(bool enabled) {
    FormBase::setEnabled(enabled);
    checkBox_->setEnabled(enabled);
    overlayButton_->setEnabled(enabled);
    textField_->setAlphaValue(enabled ? 1.0 : 0.5);
}

void FormCheckBox::checkBoxChanged(NSButton*) {
    // The box has already flipped its own state, so only the label has to follow.
    updateTitle();
    reportUserChange();
}

void FormCheckBox::overlayClicked(NSButton*) {
    // setValue flips the box and refreshes the label; the report follows because this came from a
    // click.
    setValue(!value());
    reportUserChange();
}
