/*
 * Builds a button row. The constructor styles the note label and the button. setup() puts both in
 * the container and wires the click action and the mouse-down handler. Each setter stores its
 * value and pushes it onto the views. updateTitle rebuilds the title from title_ whenever the
 * title or the Markdown flag changes. The alignment drives the container and, only in the
 * text-only style, the button's own text.
 */
#include "FormButton.h"

#include "MarkdownParser.h"

namespace {
// Only right alignment keeps the row at the right; every other alignment, center included, maps to
// left.
NSLayoutAttribute containerAlignment(NSTextAlignment alignment) {
    return alignment == NSTextAlignment::right ? NSLayoutAttribute::right : NSLayoutAttribute::left;
}
}  // namespace

FormButton::FormButton()
    : button_(std::make_shared<LargerButton>()),
      container_(std::make_shared<NSStackView>()),
      noteLabel_(NSTextField::labelWithString("")) {
    noteLabel_->setFont(NSFont::systemFont(NSFont::smallSystemFontSize));
    noteLabel_->setTextColor(NSColor::secondaryLabelColor());
    noteLabel_->setHidden(true);
    // Starts active because the note starts empty; setNote switches it with the note.
    noNoteWidth_ = noteLabel_->widthAnchor().constraintEqualToConstant(0);
    noNoteWidth_->setActive(true);
    button_->setButtonType(NSButtonTypeMomentaryPushIn);
    button_->setBezelStyle(NSBezelStyleRounded);
    // Low resistance lets a long title give way and truncate at the tail instead of widening the
    // row.
    button_->setContentCompressionResistancePriority(250, NSLayoutConstraint::Orientation::horizontal);
    button_->setLineBreakMode(NSLineBreakByTruncatingTail);
}

FormButton::~FormButton() {
    // A spinner still turning is stopped and the button enabled again.
    button_->setShowProgress(false);
}

void FormButton::setup() {
    container_->setOrientation(NSUserInterfaceLayoutOrientation::horizontal);
    container_->setAlignment(containerAlignment(alignment_));
    container_->setDistribution(NSStackViewDistributionGravityAreas);
    container_->addArrangedSubview(noteLabel_);
    container_->addArrangedSubview(button_);
    button_->setAction(sharedSelf<FormButton>(), &FormButton::buttonClicked);
    // Captures a weak reference, so the handler held by the button does not keep this element
    // alive; with no form left it does nothing.
    button_->setMouseDownHandler([weak = weakSelf<FormButton>()] {
        auto self = weak.lock();
        if (auto form = self ? self->form() : nullptr) form->reportPendingChanges();
    });
    // Applied last, so the border and text alignment follow alignment_ as it stands at setup.
    setStyle(FormButtonStyle::rounded);
}

void FormButton::setShowProgress(bool showProgress) {
    showProgress_ = showProgress;
    button_->setShowProgress(showProgress);
}

void FormButton::setStyle(FormButtonStyle style) {
    style_ = style;
    button_->setBordered(style == FormButtonStyle::rounded);
    // Only the text-only style follows alignment_; the other styles center the title. setAlignment
    // does not call this, so the button text picks up a new alignment on the next setStyle.
    button_->setAlignment(style == FormButtonStyle::textOnly ? alignment_ : NSTextAlignment::center);
}

void FormButton::setAlignment(NSTextAlignment alignment) {
    alignment_ = alignment;
    container_->setAlignment(containerAlignment(alignment));
}

void FormButton::setTitle(std::string title) {
    title_ = std::move(title);
    updateTitle();
}

void FormButton::setParseMarkdown(bool parseMarkdown) {
    parseMarkdown_ = parseMarkdown;
    updateTitle();
}

void FormButton::updateTitle() {
    // Markdown needs the button's font; without one the plain title is set even while parsing is
    // on.
    if (parseMarkdown_ && button_->font()) {
        MarkdownParser parser(title_, *button_->font(), NSColor::controlTextColor(), {});
        button_->setAttributedTitle(parser.parse());
        return;
    }
    button_->setTitle(title_);
}

void FormButton::setHasDestructiveAction(bool hasDestructiveAction) {
    button_->setHasDestructiveAction(hasDestructiveAction);
}

void FormButton::setNote(std::string note) {
    note_ = std::move(note);
    noteLabel_->setStringValue(note_);
    noteLabel_->setHidden(note_.empty());
    // The zero-width constraint is on exactly while the label is hidden, so an empty note takes no
    // room in the row.
    noNoteWidth_->setActive(note_.empty());
}

void FormButton::setHidden(bool isHidden) {
    // The base stores the flag, hides the container and asks the form to
    // render when it changed.
    FormBase::setHidden(isHidden);
    button_->setHidden(isHidden);
}

void FormButton::setEnabled(bool enabled) {
    FormBase::setEnabled(enabled);
    button_->setEnabled(enabled);
}

void FormButton::buttonClicked(NSButton*) {
    if (auto handler = buttonClickedHandler_) handler(*this);
}
