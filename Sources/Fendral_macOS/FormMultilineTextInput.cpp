/*
 * Builds a multi-line text input out of a container view that stacks a bezel background, a scroll
 * view with a wrapping text view, and an optional single-line hint beneath them. The container is
 * the text view's delegate: each text change calls its change handler, and Command-Return calls
 * its end-editing handler. The form element wires those handlers to reportUserChange() and its
 * dismiss handler, shows a localised dismissal hint, and passes spell checking and the enabled
 * state down to the text view.
 */
#include "FormMultilineTextInput.h"

#include "CALayer.h"
#include "FormResource.h"
#include "NSApplication.h"
#include "NSEvent.h"

namespace {
using enum NSLayoutConstraint::Orientation;
// This is the margin between the bezel and the scroll view, and on each side of the hint.
constexpr CGFloat inset = 7;
}  // namespace

TextContainerView::TextContainerView()
    : NSView(CGRect()),
      hintTextField_(NSTextField::labelWithString("")),
      textBackground_(std::make_shared<NSView>()),
      scrollView_(std::make_shared<NSScrollView>()),
      textView_(std::make_shared<NSTextView>()) {
    hintTextField_->setFont(NSFont::systemFont(NSFont::smallSystemFontSize));
    hintTextField_->setDrawsBackground(false);
    hintTextField_->setEditable(false);
    hintTextField_->setAlignment(NSTextAlignment::left);
    hintTextField_->setBezeled(false);
    hintTextField_->setLineBreakMode(NSLineBreakMode::byTruncatingTail);
    hintTextField_->cell()->setUsesSingleLineMode(true);

    // A non-editable, non-selectable rounded text field serves only as the bezel drawing. It
    // resizes with the background view.
    auto bezel = std::make_shared<NSTextField>(textBackground_->bounds());
    bezel->setEditable(false);
    bezel->setSelectable(false);
    bezel->setBezelStyle(NSTextField::BezelStyle::roundedBezel);
    bezel->setAutoresizingMask(NSView::AutoresizingMask::width | NSView::AutoresizingMask::height);
    textBackground_->addSubview(bezel);

    scrollView_->setBorderType(NSScrollView::BorderType::noBorder);
    scrollView_->setDrawsBackground(false);
    scrollView_->setHasVerticalScroller(true);
    scrollView_->setHasHorizontalScroller(false);

    textView_->setEditable(true);
    textView_->setDrawsBackground(false);
    textView_->setRichText(false);
    textView_->setContinuousSpellCheckingEnabled(true);
    textView_->setAllowsUndo(true);
}

// setupLayout() needs the view owned by a shared pointer to register it as the delegate, so
// containers are made only here.
std::shared_ptr<TextContainerView> TextContainerView::make() {
    auto view = std::make_shared<TextContainerView>();
    view->setupLayout();
    return view;
}

void TextContainerView::setupLayout() {
    setWantsLayer(true);
    layer()->setBackgroundColor(NSColor::clear().cgColor());
    // minimumHeight is a lower bound on the container's height.
    heightAnchor().constraintGreaterThanOrEqualToConstant(minimumHeight)->setActive(true);

    // The order of addSubview() calls sets the stacking order: the bezel goes under the scroll
    // view, and the hint goes last.
    addSubview(textBackground_);
    addSubview(scrollView_);
    addSubview(hintTextField_);

    // Wide enough for the scroll view, as tall as its text: the text wraps
    // at the view's width and scrolls only vertically.
    textView_->setAutoresizingMask(NSView::AutoresizingMask::width | NSView::AutoresizingMask::height);
    textView_->setVerticallyResizable(true);
    textView_->setHorizontallyResizable(false);
    scrollView_->setDocumentView(textView_);
    textView_->setDelegate(std::static_pointer_cast<TextContainerView>(sharedView()));

    textBackground_->setTranslatesAutoresizingMaskIntoConstraints(false);
    scrollView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    hintTextField_->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The background's bottom edge is left out here; setHintText() supplies it depending on
    // whether a hint is shown.
    NSLayoutConstraint::activate({
        textBackground_->topAnchor().constraintEqualTo(topAnchor()),
        textBackground_->leftAnchor().constraintEqualTo(leftAnchor()),
        textBackground_->widthAnchor().constraintEqualTo(widthAnchor()),
        scrollView_->topAnchor().constraintEqualTo(textBackground_->topAnchor(), inset),
        scrollView_->leftAnchor().constraintEqualTo(textBackground_->leftAnchor(), inset),
        scrollView_->rightAnchor().constraintEqualTo(textBackground_->rightAnchor(), -inset),
        scrollView_->bottomAnchor().constraintEqualTo(textBackground_->bottomAnchor(), -inset),
        hintTextField_->leftAnchor().constraintEqualTo(leftAnchor(), inset),
        hintTextField_->rightAnchor().constraintEqualTo(rightAnchor(), -inset),
        hintTextField_->bottomAnchor().constraintEqualTo(bottomAnchor()),
    });
    // The hint keeps its own height, and it gives way horizontally so long text truncates instead
    // of widening the container.
    hintTextField_->setContentHuggingPriority(1000, vertical);
    hintTextField_->setContentCompressionResistancePriority(250, horizontal);
    // This call installs the first bottom constraint, with the hint hidden.
    setHintText("");
}

void TextContainerView::setHintText(std::string hintText) {
    hintText_ = std::move(hintText);
    hintTextField_->setStringValue(hintText_);
    hintTextField_->setHidden(hintText_.empty());
    // The old constraint is deactivated before the new one is activated, so the two bottom rules
    // never conflict. An empty hint pins the background to the container's bottom; otherwise the
    // background ends at the hint's top.
    if (textBottomConstraint_) textBottomConstraint_->setActive(false);
    textBottomConstraint_ = hintText_.empty()
                                ? textBackground_->bottomAnchor().constraintEqualTo(bottomAnchor())
                                : textBackground_->bottomAnchor().constraintEqualTo(hintTextField_->topAnchor());
    textBottomConstraint_->setActive(true);
}

void TextContainerView::textDidChange(NSTextView&) {
    // Holding a strong reference keeps the container alive even if the handler drops its last
    // owner.
    auto keep = sharedView();
    if (auto handler = didChangeHandler_) handler(*this);
}

// This is the text view's command hook. Only Command-Return is consumed, and it calls the
// end-editing handler. For any other event, or when there is no current event, it returns false so
// the text view handles the command as usual.
bool TextContainerView::textView(NSTextView&, const Selector&) {
    const auto& event = NSApplication::shared().currentEvent();
    if (!event) return false;
    if (event->keyCode() != NSEvent::KeyCode::returnKey ||
        !event->modifierFlags().contains(NSEvent::ModifierFlags::command)) {
        return false;
    }
    auto keep = sharedView();
    if (auto handler = didEndEditingHandler_) handler(*this);
    return true;
}

FormMultilineTextInput::FormMultilineTextInput() : container_(TextContainerView::make()) {}

void FormMultilineTextInput::setup() {
    // The localised hint tells the user how to dismiss the input.
    container_->setHintText(FormResource::localizedString("FormMultilineDismissInfo"));
    auto weak = weakSelf<FormMultilineTextInput>();
    // The handler is copied before the call, so it stays valid even if it replaces the dismiss
    // handler while running.
    container_->setDidEndEditingHandler([weak](TextContainerView&) {
        auto self = weak.lock();
        if (!self) return;
        if (auto handler = self->dismissHandler_) handler(*self);
    });
    container_->setDidChangeHandler([weak](TextContainerView&) {
        if (auto self = weak.lock()) self->reportUserChange();
    });
}

void FormMultilineTextInput::setHintText(std::string hintText) {
    hintText_ = std::move(hintText);
    container_->setHintText(hintText_);
}

void FormMultilineTextInput::setEnableSpellChecking(bool enableSpellChecking) {
    enableSpellChecking_ = enableSpellChecking;
    container_->textView()->setContinuousSpellCheckingEnabled(enableSpellChecking);
}

void FormMultilineTextInput::setEnabled(bool enabled) {
    FormBase::setEnabled(enabled);
    // A disabled text view refuses edits and is drawn at half opacity.
    container_->textView()->setEditable(enabled);
    container_->textView()->setAlphaValue(enabled ? 1.0 : 0.5);
}
