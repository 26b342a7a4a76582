/*
 * Picks the folder for a folder trigger. setupElements reads a stored Folder payload by resolving
 * its bookmark and keeping its size flag, then adds the choose button, the path hint and the size
 * checkbox. chooseFolder opens a panel whose answer updates the chosen URL, the hint and the done
 * button. missingChoice keeps the done button disabled until a folder is chosen. readType turns
 * the chosen URL into a new read-only, security-scoped bookmark.
 */
#include "ShortcutConfigureFolderForm.h"

#include <sys/stat.h>

#include "FileManager.h"
#include "FormViewFactory.h"
#include "NSOpenPanel.h"
#include "StringExtensions.h"

ShortcutConfigureFolderForm::ShortcutConfigureFolderForm(Services services)
    : ShortcutConfigureForm(std::move(services)),
      useSizeTriggerElement_(FormViewFactory::shared()->checkBox()),
      chosenFolderHint_(FormViewFactory::shared()->hintText()),
      chooseFolderButton_(FormViewFactory::shared()->button()) {}

std::string ShortcutConfigureFolderForm::typeHint() const {
    return localized("TypeFolderHint");
}

std::optional<URL> ShortcutConfigureFolderForm::folderOfBookmark(const Data& bookmarkData) {
    bool isStale = false;
    URL url;
    try {
        // A stale bookmark is used as it resolves: the folder at its path.
        url = URL::resolvingBookmarkData(bookmarkData, URL::BookmarkResolutionOptions::withSecurityScope, isStale);
    } catch (const FileError&) {
        // A bookmark that cannot be resolved leaves no folder chosen, so the user must pick one
        // again.
        return std::nullopt;
    }
    // The data file is anyone's to edit: the record may name a file.
    struct stat info {};
    // Only an absolute path that stat reports as a directory is accepted; an empty path, a
    // relative path, a missing path or a regular file all give none.
    if (url.path().empty() || url.path()[0] != '/' || ::stat(url.path().c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    return url;
}

void ShortcutConfigureFolderForm::setupElements() {
    ShortcutConfigureForm::setupElements();
    if (data()) {
        if (const auto* folder = data()->type.as<ShortcutData::Folder>()) {
            // folderOfBookmark may give none, and the hint then shows the empty-folder text.
            chosenURL_ = folderOfBookmark(folder->bookmarkData);
            triggerOnSizeChange_ = folder->triggerOnSizeChange;
        }
    }

    // The button handler holds the form weakly, so the button the form owns does not keep the form
    // alive.
    std::weak_ptr<ShortcutConfigureFolderForm> weak =
        std::static_pointer_cast<ShortcutConfigureFolderForm>(shared_from_this());
    chooseFolderButton_->setTitle(localized("ShortcutFolderChooseButton"));
    chooseFolderButton_->setAlignment(NSTextAlignment::left);
    chooseFolderButton_->setButtonClickedHandler([weak](FormElementButton&) {
        if (auto form = weak.lock()) form->chooseFolder();
    });
    add(chooseFolderButton_);

    showChosenFolder();
    add(chosenFolderHint_);

    useSizeTriggerElement_->setTitle(localized("ShortcutFolderTriggerSizeChange"));
    // triggerOnSizeChange_ is empty for a new trigger, and comparing it with true leaves the box
    // unchecked.
    useSizeTriggerElement_->setValue(triggerOnSizeChange_ == true);
    add(useSizeTriggerElement_);
}

void ShortcutConfigureFolderForm::showChosenFolder() {
    // labelText cuts a long path to maximumPathCharacters and adds an ellipsis.
    chosenFolderHint_->setValue(chosenURL_ ? labelText(chosenURL_->path(), maximumPathCharacters)
                                           : localized("ShortcutFolderEmptyHint"));
}

void ShortcutConfigureFolderForm::chooseFolder() {
    auto panel = NSOpenPanel::openPanel();
    panel->setCanChooseDirectories(true);
    panel->setCanChooseFiles(false);
    std::weak_ptr<ShortcutConfigureFolderForm> weak =
        std::static_pointer_cast<ShortcutConfigureFolderForm>(shared_from_this());
    // There is no modal loop here: the panel answers later on the main queue.
    panel->begin([weak, panel](NSModalResponse response) {
        auto form = weak.lock();
        // A cancelled panel, a closed form or a panel without a URL leaves the previous choice
        // untouched.
        if (!form || response != NSModalResponse::OK || !panel->url()) return;
        form->chosenURL_ = *panel->url();
        form->showChosenFolder();
        // A chosen folder can now enable the done button; setNeedsRender redraws rows changed
        // outside the form's own element handlers.
        form->updateDoneButton();
        form->setNeedsRender(true);
    });
}

std::optional<std::string> ShortcutConfigureFolderForm::missingChoice() const {
    if (chosenURL_) return std::nullopt;
    return localized("ShortcutFolderNeeded");
}

std::optional<ShortcutType> ShortcutConfigureFolderForm::readType() {
    if (!chosenURL_) return std::nullopt;
    Data bookmark;
    try {
        // A new bookmark is made on every save and grants read access only; if creation fails,
        // nothing is saved.
        bookmark = chosenURL_->bookmarkData(URL::BookmarkCreationOptions(
            unsigned(URL::BookmarkCreationOptions::withSecurityScope) |
            unsigned(URL::BookmarkCreationOptions::securityScopeAllowOnlyReadAccess)));
    } catch (const FileError&) {
        return std::nullopt;
    }
    return ShortcutData::Folder{.bookmarkData = std::move(bookmark),
                                .triggerOnSizeChange = useSizeTriggerElement_->value()};
}
