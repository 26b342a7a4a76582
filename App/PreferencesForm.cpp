/*
 * Builds the preferences form from the model's data and the user defaults, then turns each
 * element's change straight into an effect: a model field set, a login item, status item or sleep
 * helper told, or the logger switched. Callbacks reach the form only through a weak pointer to
 * lifetime_, so a handler that fires after the form is gone does nothing. setupElements must run
 * after every element exists, which the constructor ensures by calling it last. The hints for
 * start at login and sleep prevention are rebuilt after each change so they can add why the
 * setting has no effect.
 */
#include "PreferencesForm.h"

#include "FormElementSeparator.h"
#include "FormViewFactory.h"
#include "Logger.h"
#include "NSWorkspace.h"
#include "StringExtensions.h"
#include "UserDefaults.h"
#include "Versions.h"

namespace {

constexpr const char* kDebugLoggingKey = "enableDebugLogging";

// False both for an unchecked box and for an element that is not a check box at all, so a handler
// given some other element stores false.
bool checked(FormElement& element) {
    auto* box = dynamic_cast<FormElementCheckBox*>(&element);
    return box && box->value();
}

}  // namespace

PreferencesForm::PreferencesForm(Services services)
    : Form(localized("AppTitle"), 200, 0.6, FormViewFactory::shared()),
      services_(std::move(services)),
      autoStartElement_(FormViewFactory::shared()->checkBox()),
      autoStartHint_(FormViewFactory::shared()->hintText()),
      showMenuBarIconElement_(FormViewFactory::shared()->checkBox()),
      showMenuBarIconHint_(FormViewFactory::shared()->hintText()),
      preventSleepElement_(FormViewFactory::shared()->checkBox()),
      preventSleepHint_(FormViewFactory::shared()->hintText()),
      contactHint_(FormViewFactory::shared()->hintText()),
      openDoubleElement_(
          FormViewFactory::shared()->dualInput(FormViewFactory::shared()->checkBox(), FormViewFactory::shared()->button())) {
    // The subtitle is formatted once, at construction, from the build string and the system
    // version read from services_.osReleasePath.
    setSubtitle(formatted(localized("AppVersionInformation"), {versionText(services_.osReleasePath)}));
    setupElements();
}

std::string PreferencesForm::versionText(const std::string& osReleasePath) {
    return appVersionWithBuildString() + ", " + OSVersion::productVersion(osReleasePath);
}

void PreferencesForm::setupElements() {
    // Only a weak pointer to lifetime_ is captured; once the form is destroyed, lock() fails and
    // every handler made below returns without calling into it.
    std::weak_ptr<PreferencesForm*> weak = lifetime_;
    // Wraps a member function pointer as an element callback, so each setting names its method
    // instead of writing out its own lock-and-call lambda.
    auto handler = [weak](void (PreferencesForm::*method)(FormElement&)) {
        return [weak, method](FormElement& element) {
            if (auto self = weak.lock()) ((*self)->*method)(element);
        };
    };
    // A reference into the model, so the values read below are the current ones and not a snapshot
    // taken earlier.
    const CadensorData& data = services_.model->data;

    // A check box with its hint under it; the handler comes after both are in.
    auto addSetting = [&](FormElementCheckBox& box, const std::shared_ptr<FormElementHintText>& hint,
                          const std::string& key, bool value, void (PreferencesForm::*changed)(FormElement&)) {
        box.setTitle(localized(key));
        box.setValue(value);
        add(box.shared_from_this());
        hint->setValue(localized(key + "Hint"));
        add(hint);
        box.setValueChanged(handler(changed));
    };
    // Right after adding, the start-at-login hint is rebuilt, because the plain hint text set in
    // addSetting lacks the note about the session.
    addSetting(*autoStartElement_, autoStartHint_, "PreferencesStartAtLogin", data.autoStart,
               &PreferencesForm::autoStartChanged);
    updateAutoStartHint();
    // An unset showMenuBar counts as on, while an unset preventSleep below counts as off.
    addSetting(*showMenuBarIconElement_, showMenuBarIconHint_, "PreferencesShowMenuBar",
               data.showMenuBar.value_or(true), &PreferencesForm::showMenuBarIconChanged);
    addSetting(*preventSleepElement_, preventSleepHint_, "PreferencesPreventSleep", data.preventSleep.value_or(false),
               &PreferencesForm::preventSleepChanged);
    updatePreventSleepHint();

    add(FormViewFactory::shared()->separator());
    contactHint_->setValue(localized("PreferencesContactInfo"));
    contactHint_->setParseMarkdown(true);
    add(contactHint_);
    add(FormViewFactory::shared()->separator());

    add(openDoubleElement_);
    // The dual input was built with a check box on the left and a button on the right; the casts
    // recover those types, and either part is skipped if its cast fails.
    if (auto button = std::dynamic_pointer_cast<FormElementButton>(openDoubleElement_->rightElement())) {
        button->setTitle(localized("PreferencesOpenDatabase"));
        button->setButtonClickedHandler([weak](FormElementButton&) {
            if (auto self = weak.lock()) (*self)->openDataFolder();
        });
    }
    if (auto box = std::dynamic_pointer_cast<FormElementCheckBox>(openDoubleElement_->leftElement())) {
        box->setTitle(localized("PreferencesEnableLogging"));
        // Debug logging is kept in the user defaults, not in the model's data, so it does not wait
        // for the data file's next save.
        box->setValue(UserDefaults::standard().boolForKey(kDebugLoggingKey));
        box->setValueChanged(handler(&PreferencesForm::debugLoggingChanged));
    }
}

void PreferencesForm::autoStartChanged(FormElement& element) {
    const bool value = checked(element);
    services_.model->data.autoStart = value;
    // The model field is written first; without a login item the choice is only stored.
    if (services_.loginItem) services_.loginItem->setEnabled(value);
    updateAutoStartHint();
}

void PreferencesForm::updateAutoStartHint() {
    std::string text = localized("PreferencesStartAtLoginHint");
    // The note is added only while the box is checked and the login item reports being switched
    // off by the session.
    if (autoStartElement_->value() && services_.loginItem && services_.loginItem->isSwitchedOffBySession())
        text += " " + localized("PreferencesStartAtLoginSwitchedOff");
    autoStartHint_->setValue(text);
}

void PreferencesForm::showMenuBarIconChanged(FormElement& element) {
    services_.model->data.showMenuBar = checked(element);
    if (services_.updateStatusItem) services_.updateStatusItem();
}

void PreferencesForm::preventSleepChanged(FormElement& element) {
    const bool value = checked(element);
    services_.model->data.preventSleep = value;
    // Without a helper the value is only stored, and the function returns before the hint is
    // rebuilt.
    if (!services_.preventSleepHelper) return;
    if (value) {
        services_.preventSleepHelper->preventSleep();
    } else if (services_.preventSleepHelper->assertionID() != kIOPMNullAssertionID) {
        services_.preventSleepHelper->allowSleep();
    }
    updatePreventSleepHint();
}

void PreferencesForm::updatePreventSleepHint() {
    std::string text = localized("PreferencesPreventSleepHint");
    // With no helper there is no reason, and the hint stays the plain text.
    auto reason = services_.preventSleepHelper ? services_.preventSleepHelper->unavailableReason() : std::nullopt;
    if (reason) text += " " + formatted(localized("PreferencesPreventSleepUnavailable"), {*reason});
    preventSleepHint_->setValue(text);
}

void PreferencesForm::debugLoggingChanged(FormElement& element) {
    const bool value = checked(element);
    UserDefaults::standard().set(value, kDebugLoggingKey);
    // Switching off removes every day file of the logger, today's too.
    FileErrorLogger::setIsEnabled(value);
}

void PreferencesForm::openDataFolder() {
    // Opens the folder that holds the data file, not the file itself.
    NSWorkspace::shared().open(services_.model->dataFileURL().deletingLastPathComponent());
}
