/*
 * Tests the folder trigger form with a RecordingModalResponder that records each panel shown and
 * answers from a queue filled by chooseWith. The fixture makes the Watched and Other folders and
 * builds stored records from security-scoped bookmarks; savedFolder resolves the saved bookmark
 * back to a path for comparison. Tests cover a new trigger needing a folder, Done's reason,
 * editing with a stale bookmark, records that name no usable folder, how long and invalid paths
 * are shown, and snapshots.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "FormButton.h"
#include "FormCheckBox.h"
#include "FormsTestSupport.h"
#include "NSModalResponder.h"
#include "ShortcutConfigureFolderForm.h"
#include "StringExtensions.h"
#include "TempDir.h"

namespace {

using SD = ShortcutData;

class FolderFormTest : public FormsTest {
protected:
    // dir, folder and other are members initialised before this body runs, so their paths are
    // ready here.
    FolderFormTest() {
        addShortcut("Home/Backup.sh");
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(other);
    }

    // The default nullopt opens a new trigger.
    std::shared_ptr<ShortcutConfigureFolderForm> openFolder(std::optional<SD> data = std::nullopt) {
        return open<ShortcutConfigureFolderForm>(std::move(data));
    }

    // Clicks the choose button; the panel is answered with `response`.
    void chooseWith(ShortcutConfigureFolderForm& form, NSModalResponse response, std::vector<URL> urls = {}) {
        // Queued before the click so the panel finds its answer waiting.
        panels->enqueue(response, std::move(urls));
        clickButton(form.chooseFolderButton());
        loop_->runPending();
        settle();
    }

    void clickSizeOption(ShortcutConfigureFolderForm& form) {
        // A reference dynamic_cast throws if the element is not a FormCheckBox.
        auto& element = dynamic_cast<FormCheckBox&>(*form.useSizeTriggerElement());
        click(window, *element.checkBox());
        loop_->runPending();
    }

    // true marks the path as a directory for the URL.
    static Data bookmarkOf(const std::string& path) {
        return URL::fileURLWithPath(path, true).bookmarkData(URL::BookmarkCreationOptions::withSecurityScope);
    }

    // A nullopt sizeOption stands for a record with no size setting at all.
    SD stored(Data bookmark, std::optional<bool> sizeOption) {
        return SD{.id = "t",
                  .name = "Inbox",
                  .shortcutID = "Home/Backup.sh",
                  .enabled = true,
                  .type = SD::Folder{.bookmarkData = std::move(bookmark), .triggerOnSizeChange = sizeOption}};
    }

    // The folder the saved trigger's bookmark names.
    std::string savedFolder() {
        // at(0) throws when nothing was saved, so callers assert the count first.
        const auto* payload = model->data.shortcuts.at(0).type.as<SD::Folder>();
        // A readable marker makes a wrong kind fail the comparison with a clear message.
        if (!payload) return "(not a folder trigger)";
        // Receives the resolver's stale flag, which no caller checks.
        bool stale = false;
        return URL::resolvingBookmarkData(payload->bookmarkData, URL::BookmarkResolutionOptions::withSecurityScope,
                                          stale)
            .path();
    }

    // Combines the two flags through their unsigned values; the form's fresh bookmarks are
    // expected to use this read-only scope.
    static constexpr auto readOnlyScope =
        URL::BookmarkCreationOptions(unsigned(URL::BookmarkCreationOptions::withSecurityScope) |
                                     unsigned(URL::BookmarkCreationOptions::securityScopeAllowOnlyReadAccess));

    std::shared_ptr<RecordingModalResponder> panels = std::make_shared<RecordingModalResponder>();
    // Declared after panels so the scope installs an already built responder for the test's
    // lifetime.
    ScopedModalResponder panelScope{panels};
    std::string folder = dir.file("Watched");
    std::string other = dir.file("Other");
};

}  // namespace

TEST_F(FolderFormTest, ANewTriggerNeedsAFolderChosenInTheFolderPanel) {
    auto form = openFolder();
    EXPECT_EQ(form->typeHintElement()->value(), localized("TypeFolderHint"));
    EXPECT_EQ(form->chosenFolderHint()->value(), localized("ShortcutFolderEmptyHint"));
    EXPECT_FALSE(form->useSizeTriggerElement()->value());
    // The input hint is hidden for folder triggers.
    EXPECT_TRUE(form->inputHintElement()->isHidden());
    chooseShortcut("Backup");
    typeName("Inbox");
    clickButton(form->doneButton());
    // Done before a folder is chosen saves nothing.
    EXPECT_TRUE(model->data.shortcuts.empty());

    chooseWith(*form, NSModalResponse::OK, {URL::fileURLWithPath(folder, true)});
    ASSERT_EQ(panels->shown().size(), 1u);
    // The panel must allow one directory only, and no files.
    EXPECT_TRUE(panels->shown()[0].canChooseDirectories);
    EXPECT_FALSE(panels->shown()[0].canChooseFiles);
    EXPECT_FALSE(panels->shown()[0].allowsMultipleSelection);
    EXPECT_EQ(form->chosenFolderHint()->value(), folder);

    // Cancelling, or an OK without a folder, keeps the choice.
    chooseWith(*form, NSModalResponse::cancel);
    // An OK carrying a file rather than a folder is ignored like a cancel.
    chooseWith(*form, NSModalResponse::OK, {URL::fileURLWithPath(dir.write("file.txt", "x"), false)});
    EXPECT_EQ(form->chosenFolderHint()->value(), folder);

    // The option starts unchecked, so this click turns it on.
    clickSizeOption(*form);
    clickButton(form->doneButton());
    ASSERT_EQ(model->data.shortcuts.size(), 1u);
    EXPECT_EQ(savedFolder(), folder);
    EXPECT_EQ(model->data.shortcuts[0].type.as<SD::Folder>()->triggerOnSizeChange, true);
    EXPECT_EQ(model->data.shortcuts[0].name, "Inbox");
}

TEST_F(FolderFormTest, DoneIsDisabledWithTheReasonBesideItUntilAFolderIsChosen) {
    auto form = openFolder();
    chooseShortcut("Backup");
    typeName("Inbox");
    EXPECT_FALSE(doneEnabled());
    EXPECT_EQ(textsBesideDone(), std::vector<std::string>{"Choose a folder"});
    chooseWith(*form, NSModalResponse::OK, {URL::fileURLWithPath(folder, true)});
    EXPECT_TRUE(doneEnabled());
    EXPECT_EQ(textsBesideDone(), std::vector<std::string>{});
}

TEST_F(FolderFormTest, EditingShowsTheStoredChoiceAndSavesAFreshBookmark) {
    struct Case {
        const char* name;
        std::optional<bool> stored;
        bool shown;
    };
    for (const Case& c : {Case{"size on", true, true}, Case{"size off", false, false},
                          Case{"no size option", std::nullopt, false}}) {
        SCOPED_TRACE(c.name);
        model->data.shortcuts.clear();
        // Made before the folder is replaced, so it refers to the old one.
        Data old = bookmarkOf(folder);
        // The folder was replaced since: the old bookmark is stale and is
        // used as it resolves.
        std::filesystem::remove(folder);
        // Same path, new folder: the old bookmark resolves stale to this path.
        std::filesystem::create_directories(folder);
        auto form = openFolder(stored(old, c.stored));
        EXPECT_EQ(form->chosenFolderHint()->value(), folder);
        // A record with no size setting shows the box unchecked.
        EXPECT_EQ(form->useSizeTriggerElement()->value(), c.shown);
        clickButton(form->doneButton());
        ASSERT_EQ(model->data.shortcuts.size(), 1u);
        const auto* saved = model->data.shortcuts[0].type.as<SD::Folder>();
        ASSERT_NE(saved, nullptr);
        // The saved bookmark is a fresh read-only one for the folder now, not the stale one that
        // was loaded.
        EXPECT_EQ(saved->bookmarkData, URL::fileURLWithPath(folder, true).bookmarkData(readOnlyScope));
        // A missing setting is saved as an explicit false.
        EXPECT_EQ(saved->triggerOnSizeChange, c.shown);
        EXPECT_EQ(model->data.shortcuts[0].id, "t");
    }
}

// The data file is anyone's to edit: whatever its folder record holds, the
// form opens with no folder and cannot save one until a folder is chosen.
TEST_F(FolderFormTest, AStoredRecordThatNamesNoFolderGivesNoChoice) {
    Data good = bookmarkOf(folder);
    auto withPath = [&](const std::string& path) {
        // Keeps 22 leading bytes of a real bookmark, appends the path's length as four bytes
        // lowest first, then the path; e.g. "Watched" gives 7, 0, 0, 0 and then its seven bytes.
        Data data(good.begin(), good.begin() + 22);
        for (int i = 0; i < 4; ++i) data.push_back(std::uint8_t(path.size() >> (8 * i)));
        data.insert(data.end(), path.begin(), path.end());
        return data;
    };
    std::string gone = dir.file("Gone");
    std::filesystem::create_directories(gone);
    Data goneBookmark = bookmarkOf(gone);
    // Removed after the bookmark is made, so the record names a folder that no longer exists.
    std::filesystem::remove(gone);
    struct Case {
        const char* name;
        Data data;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"not a bookmark", Data{'h', 'e', 'l', 'l', 'o'}},
        {"cut short", Data(good.begin(), good.end() - 3)},
        {"relative path", withPath("Watched")},
        {"a file", withPath(dir.write("notes.txt", "x"))},
        {"a device", withPath("/dev/null")},
        {"a deleted folder", goneBookmark},
        {"length past the end", [&] {
             Data data = good;
             // Setting the two lowest length bytes to 0xff makes the declared length at least
             // 65535, past the end of the data.
             data[22] = 0xff;
             data[23] = 0xff;
             return data;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->data.shortcuts.clear();
        auto form = openFolder(stored(c.data, true));
        // No folder is chosen from any of these records.
        EXPECT_FALSE(form->chosenURL());
        EXPECT_EQ(form->chosenFolderHint()->value(), localized("ShortcutFolderEmptyHint"));
        // The size setting is still read from the record even though its folder is rejected.
        EXPECT_TRUE(form->useSizeTriggerElement()->value());
        clickButton(form->doneButton());
        EXPECT_TRUE(model->data.shortcuts.empty());
    }
}

// Folder names are anyone's bytes and paths can be long: the hint shows
// them as valid UTF-8, cut to a bounded length.
TEST_F(FolderFormTest, TheChosenPathIsShownBoundedAndAsValidText) {
    // After "caf" come bytes that are not valid UTF-8, so the hint must replace them.
    std::string path = dir.file(std::string("caf\xc3") + "\xff-");
    // Five more 60-character components make the path far longer than the hint's bound.
    for (int i = 0; i < 5; ++i) path += "/" + std::string(60, 'x');
    std::filesystem::create_directories(path);
    auto form = openFolder();
    chooseWith(*form, NSModalResponse::OK, {URL::fileURLWithPath(path, true)});
    const std::string shown = form->chosenFolderHint()->value();
    // The hint uses the shared labelText cut at the form's own maximum.
    EXPECT_EQ(shown, labelText(path, ShortcutConfigureFolderForm::maximumPathCharacters));
    EXPECT_NE(shown.find("caf\uFFFD"), std::string::npos) << shown;
    // Shorter than the real path, so it was cut.
    EXPECT_LT(shown.size(), path.size());

    // The same folder reopened from a stored record must show the same text.
    form = openFolder(stored(bookmarkOf(path), false));
    EXPECT_EQ(form->chosenFolderHint()->value(), shown);
    // What is saved is the folder itself, not the text shown.
    chooseShortcut("Backup");
    clickButton(form->doneButton());
    ASSERT_EQ(model->data.shortcuts.size(), 1u);
    // The saved bookmark names the full path, not the shortened one.
    EXPECT_EQ(savedFolder(), path);
}

// Written to the tests' output folder to be looked at: new and editing, light and dark.
TEST_F(FolderFormTest, SnapshotsWithRealFonts) {
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    for (const auto& [appearance, suffix] : {std::pair{NSAppearanceNameAqua, "light"},
                                             std::pair{NSAppearanceNameDarkAqua, "dark"}}) {
        // A fresh window per appearance, so each pass draws from a clean start.
        window = makeWindow(560, 640);
        window->setAppearance(NSAppearance(appearance));
        openFolder();
        const bool dark = std::string(appearance) == NSAppearanceNameDarkAqua;
        std::string path = testOutputFolder() + "wip-ffolder-new-" + suffix + ".png";
        ASSERT_TRUE(window->renderPNG(path)) << path;
        expectFormDrawn(path, dark);

        // Kept so its hint's frame can be found in the picture.
        auto editing = openFolder(stored(bookmarkOf(folder), true));
        path = testOutputFolder() + "wip-ffolder-editing-" + suffix + ".png";
        ASSERT_TRUE(window->renderPNG(path)) << path;
        expectFormDrawn(path, dark);
        // The chosen folder can be read.
        expectPictureShows(path, dark, {windowFrame(*editing->chosenFolderHint()->view())});
    }
}
