/*
 * Tests how the folder form's choose button is answered, through a DesktopModalResponder installed
 * for each test by a ScopedModalResponder. With no bus the responder shows the toolkit-drawn
 * FolderBrowserPanel; with a private D-Bus and a fake file-chooser portal on it, requests go to
 * that portal. The fixture makes Watched/Inner in the temporary folder so the browser has two
 * levels to walk. Tests cover walking and choosing, cancel, names with bad bytes, portal answers,
 * the fallback when the portal lacks a file chooser, and snapshots.
 */
#include <filesystem>

#include "DesktopModalResponder.h"
#include "FakeFileChooserPortal.h"
#include "FolderBrowserPanel.h"
#include "FormsTestSupport.h"
#include "NSButton.h"
#include "NSTextField.h"
#include "PrivateBus.h"
#include "RequiredTool.h"
#include "ShortcutConfigureFolderForm.h"
#include "TempDir.h"

// The folder form's panel as the program answers it: the desktop portal
// when one runs, else the folder browser drawn with the toolkit.

namespace {

class FolderChooserTest : public FormsTest {
protected:
    FolderChooserTest() {
        addShortcut("Home/Backup.sh");
        // create_directories makes Watched and Inner in one call.
        std::filesystem::create_directories(dir.file("Watched/Inner"));
    }

    // A null bus means no portal, so the responder uses the drawn browser.
    void install(std::shared_ptr<dbus::Bus> bus) {
        responder = std::make_shared<DesktopModalResponder>(std::move(bus));
        // Assigning the new scope ends any scope installed before.
        scope = std::make_unique<ScopedModalResponder>(responder);
    }

    // The responder on the shared private bus, where `portal` answers as
    // `options` say.
    void installWithPortal(FakeFileChooserPortal::Options options) {
        PrivateBus* privateBus = PrivateBus::shared();
        // ASSERT here only returns from this helper, so the caller wraps it in
        // ASSERT_NO_FATAL_FAILURE to stop the test.
        ASSERT_NE(privateBus, nullptr);
        portal = std::make_unique<FakeFileChooserPortal>(privateBus->address(), std::move(options));
        ASSERT_TRUE(portal->started());
        std::string error;
        // A separate connection to the same bus the fake portal listens on.
        auto bus = dbus::Bus::openAddress(privateBus->address(), &error);
        ASSERT_TRUE(bus) << error;
        install(bus);
    }

    // Clicks the form's choose button; the browser shows.
    std::shared_ptr<FolderBrowserPanel> openBrowser(ShortcutConfigureFolderForm& form) {
        clickButton(form.chooseFolderButton());
        // The browser appears asynchronously after the click, so the loop runs until it exists.
        loop_->runUntil([&] { return responder->browser() != nullptr; });
        return responder->browser();
    }

    // A click on a browser button, as the user's; the loop then runs.
    void clickIn(const std::shared_ptr<FolderBrowserPanel>& browser, const NSView& view) {
        // The click is delivered to the browser's own window, not the form's.
        click(std::static_pointer_cast<NSWindow>(browser), view);
        loop_->runPending();
        // Run twice so work queued while the first pass runs also happens before settle.
        loop_->runPending();
        settle();
    }

    void clickFolder(const std::shared_ptr<FolderBrowserPanel>& browser, const std::string& title) {
        for (const auto& row : browser->subfolderButtons()) {
            // Only the first row with that title is clicked.
            if (row->title() == title) return clickIn(browser, *row);
        }
        // Non-fatal, so the test goes on and its next folder check reports the wrong place.
        ADD_FAILURE() << "no folder " << title << " listed";
    }

    std::shared_ptr<DesktopModalResponder> responder;
    std::unique_ptr<ScopedModalResponder> scope;
    std::unique_ptr<FakeFileChooserPortal> portal;
};

}  // namespace

TEST_F(FolderChooserTest, WithoutAPortalTheDrawnBrowserChoosesTheFolder) {
    install(nullptr);
    auto form = open<ShortcutConfigureFolderForm>();
    chooseShortcut("Backup");
    typeName("Inbox");

    auto browser = openBrowser(*form);
    ASSERT_TRUE(browser);
    EXPECT_TRUE(browser->isVisible());
    // The browser opens on the temporary folder, shown the same in its path field.
    EXPECT_EQ(browser->folder(), dir.path());
    EXPECT_EQ(browser->pathField()->stringValue(), dir.path());
    EXPECT_EQ(browser->subfolderTitles(), (std::vector<std::string>{"Shortcuts", "Watched"}));
    clickFolder(browser, "Watched");
    EXPECT_EQ(browser->folder(), dir.file("Watched"));
    EXPECT_EQ(browser->subfolderTitles(), std::vector<std::string>{"Inner"});
    clickFolder(browser, "Inner");
    // Up from Inner must return to Watched.
    clickIn(browser, *browser->upButton());
    EXPECT_EQ(browser->folder(), dir.file("Watched"));
    clickIn(browser, *browser->chooseButton());
    EXPECT_FALSE(browser->isVisible());
    // Choose closes the browser and the form's hint shows the chosen path.
    EXPECT_EQ(form->chosenFolderHint()->value(), dir.file("Watched"));

    // Cancel keeps the choice.
    browser = openBrowser(*form);
    ASSERT_TRUE(browser);
    clickFolder(browser, "Shortcuts");
    // Cancel after moving into Shortcuts leaves the earlier choice of Watched.
    clickIn(browser, *browser->cancelButton());
    EXPECT_FALSE(browser->isVisible());
    EXPECT_EQ(form->chosenFolderHint()->value(), dir.file("Watched"));

    clickButton(form->doneButton());
    ASSERT_EQ(model->data.shortcuts.size(), 1u);
    const auto* saved = model->data.shortcuts[0].type.as<ShortcutData::Folder>();
    ASSERT_NE(saved, nullptr);
    // The saved bookmark must resolve back to the chosen folder.
    EXPECT_EQ(ShortcutConfigureFolderForm::folderOfBookmark(saved->bookmarkData)->path(), dir.file("Watched"));
}

// Folder names are anyone's bytes: the browser's rows show valid UTF-8 of
// bounded length, and opening one still finds the folder.
TEST_F(FolderChooserTest, TheBrowserShowsFolderNamesBoundedAndAsValidText) {
    install(nullptr);
    // Two bytes that are not valid UTF-8, a dash, then 200 letters, so the name is both invalid
    // text and long.
    const std::string name = std::string("\xff\xfe-") + std::string(200, 'n');
    std::filesystem::create_directories(dir.file(name));
    auto form = open<ShortcutConfigureFolderForm>();
    auto browser = openBrowser(*form);
    ASSERT_TRUE(browser);
    std::shared_ptr<NSButton> row;
    for (const auto& candidate : browser->subfolderButtons()) {
        // Picked by the run of letters, since the leading bytes are replaced in the title.
        if (candidate->title().find("nnnn") != std::string::npos) row = candidate;
    }
    ASSERT_TRUE(row);
    const std::string& title = row->title();
    // The title must start with one U+FFFD for each bad byte, followed by the dash.
    EXPECT_EQ(title.rfind("\uFFFD\uFFFD-", 0), 0u) << title;
    // An ellipsis at the end shows the name was cut.
    EXPECT_EQ(title.substr(title.size() - std::string("…").size()), "…");
    // Shown characters here take at most three bytes each (a letter one, U+FFFD and the ellipsis
    // three), so this bounds the title's byte length.
    EXPECT_LT(title.size(), 3 * FolderBrowserPanel::maximumNameCharacters + 4);
    clickIn(browser, *row);
    // Opening the row uses the real name bytes, not the shown title.
    EXPECT_EQ(browser->folder(), dir.file(name));
    // Closes the browser that was left open.
    browser->cancel();
}

TEST_F(FolderChooserTest, AFolderChosenInThePortalReachesTheForm) {
    // Skips unless dbus-daemon is available to run the private bus.
    CADENSOR_REQUIRE_TOOL(PrivateBus::available(), "dbus-daemon");
    ASSERT_NO_FATAL_FAILURE(installWithPortal({}));

    auto form = open<ShortcutConfigureFolderForm>();
    // Response 0 with the Watched URI, response 1 with no URIs, then response 0 naming a missing
    // folder; every round must leave Watched as the choice.
    for (const FakeFileChooserPortal::Answer& answer :
         {FakeFileChooserPortal::Answer{0, {"file://" + dir.file("Watched")}}, FakeFileChooserPortal::Answer{1, {}},
          FakeFileChooserPortal::Answer{0, {"file://" + dir.file("Watched/Missing")}}}) {
        // Counted first so the wait below sees this click's request and not an earlier one.
        const std::size_t before = portal->requests().size();
        clickButton(form->chooseFolderButton());
        ASSERT_TRUE(loop_->runUntil([&] { return portal->requests().size() > before; }));
        // Each request must ask for one directory, not files and not several.
        EXPECT_TRUE(portal->requests().back().directory);
        EXPECT_FALSE(portal->requests().back().multiple);
        portal->respond(answer);
        // Waits until the responder holds no open portal request, so the answer has been handled.
        ASSERT_TRUE(loop_->runUntil([&] { return responder->portalRequestCount() == 0; }));
        settle();
        // While a portal answers, the drawn browser never opens.
        EXPECT_FALSE(responder->browser());
        EXPECT_EQ(form->chosenFolderHint()->value(), dir.file("Watched"));
    }
}

// A desktop portal without a file chooser: the form's button shows the
// drawn browser, and standard error tells why in one line of ours.
TEST_F(FolderChooserTest, APortalWithoutAFileChooserIsToldInOneLineAndTheBrowserChooses) {
    CADENSOR_REQUIRE_TOOL(PrivateBus::available(), "dbus-daemon");
    ASSERT_NO_FATAL_FAILURE(installWithPortal(FakeFileChooserPortal::withoutAFileChooser()));

    auto form = open<ShortcutConfigureFolderForm>();
    // Capture starts before the click because the fallback message is printed while the browser
    // opens.
    testing::internal::CaptureStderr();
    auto browser = openBrowser(*form);
    const std::string told = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(browser);
    // Exactly one line ending in a newline, carrying the error name and message the fake portal
    // returned.
    EXPECT_EQ(told,
              "cadensor: the desktop portal's file chooser did not open (org.freedesktop.DBus.Error.UnknownMethod: "
              "dbus.exceptions.UnknownMethodException: org.freedesktop.DBus.Error.UnknownMethod: Unknown method: "
              "OpenFile is not a valid method of interface org.freedesktop.portal.FileChooser)\n");
    clickFolder(browser, "Watched");
    clickIn(browser, *browser->chooseButton());
    EXPECT_EQ(form->chosenFolderHint()->value(), dir.file("Watched"));
}

// Written to the tests' output folder to be looked at: the drawn browser, light and dark.
TEST_F(FolderChooserTest, BrowserSnapshotsWithRealFonts) {
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    install(nullptr);
    auto form = open<ShortcutConfigureFolderForm>();
    auto browser = openBrowser(*form);
    ASSERT_TRUE(browser);
    for (const auto& [appearance, suffix] : {std::pair{NSAppearanceNameAqua, "light"},
                                             std::pair{NSAppearanceNameDarkAqua, "dark"}}) {
        browser->setAppearance(NSAppearance(appearance));
        std::string path = testOutputFolder() + "wip-ffolder-browser-" + suffix + ".png";
        // Laid out first so the frames read below match what is rendered.
        browser->layoutIfNeeded();
        ASSERT_TRUE(browser->renderPNG(path)) << path;
        // The path field, both buttons and every folder row must show readable text in the
        // picture.
        std::vector<CGRect> texts{windowFrame(*browser->pathField()), windowFrame(*browser->chooseButton()),
                                  windowFrame(*browser->cancelButton())};
        for (const auto& folder : browser->subfolderButtons()) texts.push_back(windowFrame(*folder));
        expectPictureShows(path, std::string(appearance) == NSAppearanceNameDarkAqua, texts);
    }
    // Closes the browser left open for the pictures.
    browser->cancel();
}
