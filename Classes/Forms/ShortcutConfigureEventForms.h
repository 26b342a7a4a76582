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

protected:
    struct Choice {
        const char* labelKey;
        // (tag, title key), left button first.
        std::pair<long, const char*> first;
        std::pair<long, const char*> second;
        long defaultTag;
    };

    ShortcutConfigureEventChoiceForm(Services services, Choice choice);

    void setupElements() override;
    // The tag the stored trigger of this kind stands for; none for a new
    // trigger or one of another kind.
    virtual std::optional<long> storedTag() const = 0;

private:
    Choice choice_;
    std::shared_ptr<FormElementButtonSelection> eventElement_;
};

// Sleep or wake.
class ShortcutConfigureWorkspaceForm : public ShortcutConfigureEventChoiceForm {
public:
    explicit ShortcutConfigureWorkspaceForm(Services services);
    std::string typeHint() const override;
    std::vector<std::string> inputValues() const override { return {"sleep", "wake"}; }
    std::optional<ShortcutType::Kind> kind() const override { return ShortcutType::Kind::workspace; }

protected:
    std::optional<long> storedTag() const override;
    std::optional<ShortcutType> readType() override;
};

// Light or dark appearance.
class ShortcutConfigureAppearanceForm : public ShortcutConfigureEventChoiceForm {
public:
    explicit ShortcutConfigureAppearanceForm(Services services);
    std::string typeHint() const override;
    std::vector<std::string> inputValues() const override { return {"light", "dark"}; }
    std::optional<ShortcutType::Kind> kind() const override { return ShortcutType::Kind::appearance; }

protected:
    std::optional<long> storedTag() const override;
    std::optional<ShortcutType> readType() override;
};

// Screen locked or unlocked.
class ShortcutConfigureScreenLockForm : public ShortcutConfigureEventChoiceForm {
public:
    explicit ShortcutConfigureScreenLockForm(Services services);
    std::string typeHint() const override;
    std::vector<std::string> inputValues() const override { return {"locked", "unlocked"}; }
    std::optional<ShortcutType::Kind> kind() const override { return ShortcutType::Kind::screenLock; }

protected:
    std::optional<long> storedTag() const override;
    std::optional<ShortcutType> readType() override;
};

// Login or logout, with a note on when logout triggers run.
class ShortcutConfigureLoginForm : public ShortcutConfigureEventChoiceForm {
public:
    explicit ShortcutConfigureLoginForm(Services services);
    std::string typeHint() const override;
    std::vector<std::string> inputValues() const override { return {"login", "logoff"}; }
    std::optional<ShortcutType::Kind> kind() const override { return ShortcutType::Kind::loginState; }
    const std::shared_ptr<FormElementHintText>& hintElement() const { return hintElement_; }

protected:
    void setupElements() override;
    std::optional<long> storedTag() const override;
    std::optional<ShortcutType> readType() override;

private:
    std::shared_ptr<FormElementHintText> hintElement_;
};
