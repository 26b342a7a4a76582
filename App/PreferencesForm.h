#pragma once

#include <functional>
#include <memory>

#include "Form.h"
#include "FormDualElement.h"
#include "FormElementButton.h"
#include "FormElementCheckBox.h"
#include "FormElementHintText.h"
#include "LoginItem.h"
#include "PreventSleepHelper.h"
#include "ShortcutModel.h"

// The preferences screen: the data file's three settings (start at login,
// menu-bar item, keep the machine from idle sleep), debug logging, a
// contact text and a button that opens the data folder. Every change takes
// effect at once; the data-file settings reach the disk with the next save.
// A new form is made each time the screen is shown. Main thread only.
class PreferencesForm : public Form {
public:
    struct Services {
        std::shared_ptr<ShortcutModel> model;
        std::shared_ptr<PreventSleepHelper> preventSleepHelper;
        std::shared_ptr<LoginItem> loginItem;
        // Builds or removes the menu-bar item after its setting changed.
        std::function<void()> updateStatusItem;
        // The os-release file the subtitle names the system from.
        std::string osReleasePath = "/etc/os-release";
    };

    explicit PreferencesForm(Services services);

    Layout layout() const override { return Layout::topHeaders; }

    const std::shared_ptr<FormElementCheckBox>& autoStartElement() const { return autoStartElement_; }
    const std::shared_ptr<FormElementCheckBox>& showMenuBarIconElement() const { return showMenuBarIconElement_; }
    const std::shared_ptr<FormElementCheckBox>& preventSleepElement() const { return preventSleepElement_; }
    const std::shared_ptr<FormElementHintText>& contactHint() const { return contactHint_; }
    const std::shared_ptr<FormDualElement>& openDoubleElement() const { return openDoubleElement_; }

    // The subtitle's version text: this build and the system it runs on.
    static std::string versionText(const std::string& osReleasePath);

protected:
    virtual void setupElements();

    void autoStartChanged(FormElement& element);
    void showMenuBarIconChanged(FormElement& element);
    void preventSleepChanged(FormElement& element);
    void debugLoggingChanged(FormElement& element);
    void openDataFolder();
    // The setting's hint, and why it cannot work here when it cannot.
    void updatePreventSleepHint();
    // The hint, and that the session settings switched it off when they did.
    void updateAutoStartHint();

private:
    Services services_;
    const std::shared_ptr<FormElementCheckBox> autoStartElement_;
    const std::shared_ptr<FormElementHintText> autoStartHint_;
    const std::shared_ptr<FormElementCheckBox> showMenuBarIconElement_;
    const std::shared_ptr<FormElementHintText> showMenuBarIconHint_;
    const std::shared_ptr<FormElementCheckBox> preventSleepElement_;
    const std::shared_ptr<FormElementHintText> preventSleepHint_;
    const std::shared_ptr<FormElementHintText> contactHint_;
    const std::shared_ptr<FormDualElement> openDoubleElement_;
    // Handlers hold the form through this, so none outlives it.
    std::shared_ptr<PreferencesForm*> lifetime_ = std::make_shared<PreferencesForm*>(this);
};
