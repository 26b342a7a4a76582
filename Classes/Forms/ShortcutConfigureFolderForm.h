#pragma once

#include <memory>
#include <optional>
#include <string>

#include "FormElementButton.h"
#include "FormElementCheckBox.h"
#include "FormElementHintText.h"
#include "ShortcutConfigureForm.h"
#include "URL.h"

// The form of folder triggers: a folder chosen in the open panel, shown by
// its path, and whether a change of size also fires the trigger. The folder
// is stored as a security-scoped bookmark, made anew at every save; a
// stored bookmark that no longer names a folder leaves no choice. The panel
// answers on the main queue; its handler holds the form weakly.
class ShortcutConfigureFolderForm : public ShortcutConfigureForm {
public:
    explicit ShortcutConfigureFolderForm(Services services);

    std::string typeHint() const override;
    std::optional<ShortcutType::Kind> kind() const override { return ShortcutType::Kind::folder; }

    const std::shared_ptr<FormElementCheckBox>& useSizeTriggerElement() const { return useSizeTriggerElement_; }
    const std::shared_ptr<FormElementHintText>& chosenFolderHint() const { return chosenFolderHint_; }
    const std::shared_ptr<FormElementButton>& chooseFolderButton() const { return chooseFolderButton_; }
    const std::optional<URL>& chosenURL() const { return chosenURL_; }

    // The choose button's handler: asks the open panel for a folder.
    void chooseFolder();

    // The folder a stored bookmark names: none when the data is no bookmark
    // of this system or names nothing that is a folder now.
    static std::optional<URL> folderOfBookmark(const Data& bookmarkData);
    // Longest path the hint shows before cutting it.
    static constexpr std::size_t maximumPathCharacters = 200;

protected:
    void setupElements() override;
    std::optional<ShortcutType> readType() override;
    // A folder, until one is chosen.
    std::optional<std::string> missingChoice() const override;

private:
    void showChosenFolder();

    std::shared_ptr<FormElementCheckBox> useSizeTriggerElement_;
    std::shared_ptr<FormElementHintText> chosenFolderHint_;
    std::shared_ptr<FormElementButton> chooseFolderButton_;
    std::optional<URL> chosenURL_;
    std::optional<bool> triggerOnSizeChange_;
};
