#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FormElementButtonSelection.h"
#include "FormElementHintText.h"
#include "ShortcutConfigureForm.h"

// The forms of the kinds whose only parameter is which of two events fires
// the trigger: one row of two toggle buttons whose tags are the event's raw
// values (for the screen lock: 1 locked, 0 unlocked).
class ShortcutConfigureEventChoiceForm : public ShortcutConfigureForm {
public:
    const std::shared_ptr<FormElementButtonSelection>& eventElement() const { return eventElement_; }
    std::string typeHint() const override;
    std::vector<std::string> inputValues() const override { return {choice_.inputs.first, choice_.inputs.second}; }
    std::optional<ShortcutType::Kind> kind() const override { return choice_.kind; }

protected:
    struct Choice {
        ShortcutType::Kind kind;
        const char* hintKey;
        std::pair<const char*, const char*> inputs;
        const char* labelKey;
        // (tag, title key), left button first.
        std::pair<long, const char*> first;
        std::pair<long, const char*> second;
        long defaultTag;
        // The tag a stored trigger stands for; none for another kind.
        std::optional<long> (*storedTag)(const ShortcutType& type);
        // What a tag saves; none for a tag that is no event.
        std::optional<ShortcutType> (*typeForTag)(long tag);
    };

    ShortcutConfigureEventChoiceForm(Services services, Choice choice);

    void setupElements() override;
    std::optional<ShortcutType> readType() override;

private:
    Choice choice_;
    std::shared_ptr<FormElementButtonSelection> eventElement_;
};

// Sleep or wake.
class ShortcutConfigureWorkspaceForm : public ShortcutConfigureEventChoiceForm {
public:
    explicit ShortcutConfigureWorkspaceForm(Services services);
};

// Light or dark appearance.
class ShortcutConfigureAppearanceForm : public ShortcutConfigureEventChoiceForm {
public:
    explicit ShortcutConfigureAppearanceForm(Services services);
};

// Screen locked or unlocked.
class ShortcutConfigureScreenLockForm : public ShortcutConfigureEventChoiceForm {
public:
    explicit ShortcutConfigureScreenLockForm(Services services);
};

// Login or logout, with a note on when logout triggers run.
class ShortcutConfigureLoginForm : public ShortcutConfigureEventChoiceForm {
public:
    explicit ShortcutConfigureLoginForm(Services services);
    const std::shared_ptr<FormElementHintText>& hintElement() const { return hintElement_; }

protected:
    void setupElements() override;

private:
    std::shared_ptr<FormElementHintText> hintElement_;
};
