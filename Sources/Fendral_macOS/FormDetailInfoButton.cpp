/*
 * Shows a help bubble next to a question-mark button. FormDetailInfoButton::clicked creates an
 * InfoView through InfoView::make, pins it left of the button in the button's superview, keeps it
 * only weakly and moves the focus into it, remembering the previous responder. The bubble's local
 * event monitor closes it on a left click or on Esc. The monitor is removed by dismiss, by the
 * bubble leaving its superview, or by its destruction, and removeMonitor makes any repeated
 * removal do nothing. Since the button holds the bubble weakly, its lifetime is set by the
 * superview that holds it.
 */
#include "FormDetailInfoButton.h"

#include "CALayer.h"
#include "Drawing.h"
#include "NSAnimationContext.h"
#include "NSMenu.h"
#include "NSTextView.h"
#include "NSWindow.h"

// MARK: InfoView

InfoView::InfoView(const std::string& text) : NSView(CGRect()), hintField_(FormBase::make<FormHintText>()) {
    // The layer is needed so layout can set the corner radius, background and shadow.
    setWantsLayer(true);
    hintField_->setParseMarkdown(true);
    hintField_->setValue(text);
}

std::shared_ptr<InfoView> InfoView::make(const std::string& text) {
    auto bubble = std::make_shared<InfoView>(text);
    const auto& textView = bubble->hintField_->textInput();
    textView->setTranslatesAutoresizingMaskIntoConstraints(false);
    bubble->addSubview(textView);
    // The width is fixed; the height follows the text through the top and bottom margins.
    NSLayoutConstraint::activate({
        bubble->widthAnchor().constraintEqualToConstant(300),
        bubble->bottomAnchor().constraintEqualTo(textView->bottomAnchor(), bubble->padding_),
        textView->leftAnchor().constraintEqualTo(bubble->leftAnchor(), bubble->padding_),
        textView->rightAnchor().constraintEqualTo(bubble->rightAnchor(), -bubble->padding_),
        textView->topAnchor().constraintEqualTo(bubble->topAnchor(), bubble->padding_),
    });
    // The bubble owns the monitor, so a strong capture in its handler would make the bubble own
    // itself.
    std::weak_ptr<InfoView> weak = bubble;
    bubble->globalEventHandler_ = NSEvent::addLocalMonitorForEvents(
        NSEvent::EventTypeMask::leftMouseDown | NSEvent::EventTypeMask::keyDown,
        [weak](const std::shared_ptr<NSEvent>& event) -> std::shared_ptr<NSEvent> {
            auto self = weak.lock();
            if (!self) return event;
            if (event->type() != NSEvent::EventType::keyDown) {
                // The click still reaches what was clicked.
                self->dismiss();
                return event;
            }
            // Esc closes what is on top: a list opened over the bubble
            // first, then the bubble, and only the next Esc the form.
            if (event->charactersIgnoringModifiers() != std::optional<std::string>(NSEventKey::escape) ||
                NSMenu::openMenu()) {
                return event;
            }
            self->giveFocusBack();
            self->dismiss();
            // Returning null consumes the Esc, so it does not also reach the form.
            return nullptr;
        });
    return bubble;
}

InfoView::~InfoView() { removeMonitor(); }

void InfoView::removeMonitor() {
    // Clearing the pointer makes later calls do nothing, as when the destructor runs after
    // dismiss.
    if (globalEventHandler_) NSEvent::removeMonitor(globalEventHandler_);
    globalEventHandler_ = nullptr;
}

void InfoView::viewDidMoveToSuperview() {
    NSView::viewDidMoveToSuperview();
    // Taken out without dismiss() (the form rendered again): the monitor
    // would otherwise stay installed for a bubble nobody sees.
    if (!superview()) removeMonitor();
}

void InfoView::layout() {
    NSView::layout();
    if (!layer()) return;
    layer()->setCornerRadius(8);
    layer()->setBackgroundColor(NSColor::controlBackgroundColor().cgColor());
    applyShadow(*layer());
}

void InfoView::setPreviousResponder(NSResponder* responder) {
    // A null responder gives an empty pointer, and giveFocusBack then hands the focus to the
    // window.
    previousResponder_ = responder ? responder->weak_from_this() : std::weak_ptr<NSResponder>();
}

void InfoView::giveFocusBack() {
    NSWindow* shownIn = window();
    // If the user has already moved the focus elsewhere, it stays there.
    if (!shownIn || shownIn->firstResponder() != this) return;
    auto previous = std::dynamic_pointer_cast<NSView>(previousResponder_.lock());
    // The old view must still exist and be in the same window; otherwise null makes the window
    // itself the first responder.
    shownIn->makeFirstResponder(previous && previous->window() == shownIn ? previous.get() : nullptr);
}

void InfoView::dismiss() {
    // Removed before the fade, so a click during the fade cannot start a second dismiss.
    removeMonitor();
    std::weak_ptr<InfoView> weak = std::static_pointer_cast<InfoView>(shared_from_this());
    NSAnimationContext::runAnimationGroup(
        [weak](NSAnimationContext& context) {
            context.setDuration(fadeDuration);
            auto self = weak.lock();
            if (!self) return;
            self->animator().setAlphaValue(0);
            CGRect frame = self->frame();
            // Over the fade the origin's y grows by 20 points while the alpha goes to 0.
            frame.origin.y += self->animationDistance_;
            self->animator().setFrame(frame);
        },
        [weak] {
            if (auto self = weak.lock()) self->removeFromSuperview();
        });
}

// MARK: FormDetailInfoButton

FormDetailInfoButton::FormDetailInfoButton() : infoButton_(std::make_shared<NSButton>()) {
    infoButton_->setButtonType(NSButtonTypeMomentaryChange);
    infoButton_->setBordered(false);
    infoButton_->setImagePosition(NSImageOnly);
    infoButton_->setImage(NSImage::systemSymbol("questionmark.circle"));
    infoButton_->setWantsLayer(true);
    infoButton_->setState(NSControlStateValueOff);
    infoButton_->sizeToFit();
}

std::shared_ptr<FormDetailInfoButton> FormDetailInfoButton::make() {
    auto accessory = std::make_shared<FormDetailInfoButton>();
    accessory->infoButton_->setAction(accessory, &FormDetailInfoButton::clicked);
    return accessory;
}

void FormDetailInfoButton::clicked(NSButton*) {
    // A bubble still in a superview makes the click do nothing; one that was dismissed or taken
    // out lets a new one open.
    if (auto shown = infoView_.lock(); shown && shown->superview()) return;
    NSView* superview = infoButton_->superview();
    // A button outside any view has nowhere to put the bubble.
    if (!superview) return;
    auto bubble = InfoView::make(infoText_);
    bubble->setTranslatesAutoresizingMaskIntoConstraints(false);
    superview->addSubview(bubble);
    NSLayoutConstraint::activate({
        bubble->rightAnchor().constraintEqualTo(infoButton_->leftAnchor(), -10),
        bubble->centerYAnchor().constraintEqualTo(infoButton_->centerYAnchor()),
    });
    infoView_ = bubble;
    if (auto* window = infoButton_->window()) {
        // Text being edited has the window's field editor as first
        // responder; the field itself gets the focus back.
        NSResponder* focused = window->firstResponder();
        if (auto* editor = dynamic_cast<NSTextView*>(focused); editor && editor->isFieldEditor()) {
            if (auto field = std::dynamic_pointer_cast<NSView>(editor->delegate())) focused = field.get();
        }
        bubble->setPreviousResponder(focused);
        // The bubble accepts the first responder, so it can hold the focus, and giveFocusBack
        // checks for exactly that.
        window->makeFirstResponder(bubble.get());
    }
}
