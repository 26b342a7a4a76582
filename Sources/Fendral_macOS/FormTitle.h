#pragma once

#include <functional>
#include <optional>

#include "FormBase.h"
#include "NSButton.h"
#include "NSStackView.h"
#include "NSTextField.h"

// The header row the renderer makes for a form's title or subtitle: one
// line of text in the title's or subtitle's font, with an optional back
// button before it. Made by the renderer on every render with
// FormBase::make<FormTitle>(type, showBackButton); it has no parameterless
// constructor. Owned by the renderer; the back button holds it weakly.
// Main thread only.
class FormTitle : public FormBase {
public:
    enum class TitleType { title = 0, subtitle = 1 };
    using BackButtonHandler = std::function<void()>;

    // None for a raw value outside the enumeration.
    static std::optional<TitleType> titleTypeFromRawValue(long rawValue);

    FormTitle(TitleType type, bool showBackButton);

    TitleType type() const { return type_; }
    bool showBackButton() const { return showBackButton_; }
    const std::shared_ptr<NSStackView>& container() const { return container_; }
    const std::shared_ptr<NSTextField>& textField() const { return textField_; }
    // The back button; null without one.
    const std::shared_ptr<NSButton>& backButton() const { return backButton_; }
    const BackButtonHandler& backButtonHandler() const { return backButtonHandler_; }
    void setBackButtonHandler(BackButtonHandler handler) { backButtonHandler_ = std::move(handler); }

    // The shown text; stored only in the text field.
    std::string text() const { return textField_->stringValue(); }
    void setText(std::string text) { textField_->setStringValue(std::move(text)); }

    std::shared_ptr<NSView> view() override { return container_; }
    void setup() override;

    // The back button's action.
    void backbuttonClicked(NSButton* sender);

private:
    TitleType type_;
    bool showBackButton_;
    std::shared_ptr<NSStackView> container_;
    std::shared_ptr<NSTextField> textField_;
    std::shared_ptr<NSButton> backButton_;
    BackButtonHandler backButtonHandler_;
};
