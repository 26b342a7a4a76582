/*
 * Configures focus triggers, which need the user's consent to read the focus state. setupElements
 * adds the base rows. When consent is already decided it builds the focus rows at once; otherwise
 * it asks and builds them on the main queue once the answer arrives. setupFocusElements shows
 * either a consent notice or the change-type drop-down, the on/off buttons and a hint with a
 * command that carries the trigger's id. The drop-down's handler hides the on/off buttons when a
 * specific focus is chosen, and readType saves nothing until the focus rows exist.
 */
#include "ShortcutConfigureFocusModeForm.h"

#include "DispatchQueue.h"
#include "FocusStatus.h"
#include "FormViewFactory.h"
#include "StringExtensions.h"

namespace {

// Item values of the change-type drop-down; readType compares the selection with kAnyFocusChange
// to set anyFocusChange.
constexpr long long kAnyFocusChange = 0;
constexpr long long kSpecificFocus = 1;

}  // namespace

ShortcutConfigureFocusModeForm::ShortcutConfigureFocusModeForm(Services services)
    : ShortcutConfigureForm(std::move(services)),
      focusChangeTypeElement_(FormViewFactory::shared()->dropDown()),
      focusModeElement_(FormViewFactory::shared()->buttonSelection()),
      specificFocusModeHint_(FormViewFactory::shared()->hintText()) {}

std::string ShortcutConfigureFocusModeForm::typeHint() const {
    return localized("TypeFocusModeHint");
}

void ShortcutConfigureFocusModeForm::setupElements() {
    ShortcutConfigureForm::setupElements();
    auto& center = INFocusStatusCenter::defaultCenter();
    // Any decided status, granted or refused, goes straight to setupFocusElements, which itself
    // chooses between the rows and the notice.
    if (center.authorizationStatus() != INFocusStatusAuthorizationStatus::notDetermined) {
        setupFocusElements();
        return;
    }
    std::weak_ptr<Form> weak = weak_from_this();
    center.requestAuthorizationWithCompletionHandler([weak](INFocusStatusAuthorizationStatus) {
        // The answer comes on the system's thread.
        DispatchQueue::main().async([weak] {
            // The form may be gone when the answer arrives; the weak pointer then fails to lock
            // and nothing runs.
            if (auto form = std::static_pointer_cast<ShortcutConfigureFocusModeForm>(weak.lock()))
                form->setupFocusElements();
        });
    });
}

void ShortcutConfigureFocusModeForm::setupFocusElements() {
    // Either outcome blocks a second run, so a late answer never adds rows or a notice twice.
    if (focusElementsShown_ || unauthorizedNotice_) return;
    if (INFocusStatusCenter::defaultCenter().authorizationStatus() != INFocusStatusAuthorizationStatus::authorized) {
        unauthorizedNotice_ = FormViewFactory::shared()->hintText();
        unauthorizedNotice_->setParseMarkdown(true);
        unauthorizedNotice_->setValue(localized("ShortcutFocusModeUnAuthorized"));
        add(unauthorizedNotice_);
        return;
    }
    focusElementsShown_ = true;
    const auto* stored = data() ? data()->type.as<ShortcutData::FocusStatus>() : nullptr;
    // A new trigger, or a stored trigger of another kind, starts on "any change" with the focus
    // turned on.
    bool anyChange = stored ? stored->anyFocusChange : true;
    bool isOn = stored ? stored->isOn : true;

    focusChangeTypeElement_->setLabel(localized("ShortcutFocusChangeType"));
    focusChangeTypeElement_->add(FormItem::withIntValue(localized("ShortcutFocusChangeTypeAny"), kAnyFocusChange));
    focusChangeTypeElement_->add(FormItem::withIntValue(localized("ShortcutFocusChangeTypeSpecific"), kSpecificFocus));
    add(focusChangeTypeElement_);
    // The selection is by item value, so it is set only after both items have been added.
    focusChangeTypeElement_->setSelectedIntValue(anyChange ? kAnyFocusChange : kSpecificFocus);

    focusModeElement_->setLabel(localized("ShortcutFocusModeSelection"));
    focusModeElement_->setButtons(
        {{1, localized("ShortcutFocusModeEnabled")}, {0, localized("ShortcutFocusModeDisabled")}});
    focusModeElement_->setSelectedTag(isOn ? 1 : 0);
    add(focusModeElement_);

    specificFocusModeHint_->setParseMarkdown(true);
    // No focus setting here names a trigger: a program runs the focus filter
    // with the trigger's id (a new trigger has its id once saved).
    const std::string command = "cadensor query focus-filter " + (data() ? data()->id : std::string("<id>"));
    // formatted puts the command into the localized text; a new trigger has no id yet, so the
    // command shows a placeholder instead.
    specificFocusModeHint_->setValue(formatted(localized("ShortcutFocusModeSpecificHint"), {command}));
    add(specificFocusModeHint_);

    std::weak_ptr<Form> weak = weak_from_this();
    // The handler holds the form weakly, so the drop-down the form owns does not keep the form
    // alive.
    focusChangeTypeElement_->setValueChanged([weak](FormElement&) {
        if (auto form = std::static_pointer_cast<ShortcutConfigureFocusModeForm>(weak.lock()))
            form->focusChangeTypeChanged();
    });
    // Called once directly so the on/off row's visibility matches the initial selection before the
    // user changes anything.
    focusChangeTypeChanged();
}

void ShortcutConfigureFocusModeForm::focusChangeTypeChanged() {
    focusModeElement_->setHidden(false);
    // The focus filter names a focus only as it turns on.
    if (focusChangeTypeElement_->selectedIntValue() == kSpecificFocus) {
        // Example: choosing a specific focus forces tag 1 and hides the row, so readType saves
        // isOn true with anyFocusChange false.
        focusModeElement_->setSelectedTag(1);
        focusModeElement_->setHidden(true);
    }
}

std::optional<ShortcutType> ShortcutConfigureFocusModeForm::readType() {
    // Without consent there is nothing to save.
    if (!focusElementsShown_) return std::nullopt;
    // Tag 1 means on, and only the "any change" item value gives anyFocusChange true; any other
    // drop-down value counts as a specific focus.
    return ShortcutData::FocusStatus{
        .isOn = focusModeElement_->selectedTag() == 1,
        .anyFocusChange = focusChangeTypeElement_->selectedIntValue() == kAnyFocusChange,
    };
}
