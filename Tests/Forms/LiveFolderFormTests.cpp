/*
 * End-to-end tests of the folder trigger form on a real X server. showForm builds the form, its
 * host and a real window, and waits for the shortcut list. clickShortcut and typeName fill the
 * common rows, and finish ticks the size option, presses Done and checks the trigger saved in the
 * model. The two tests differ only in how the folder "Watched" is picked: in a fake file-chooser
 * portal on a private bus, or, when the responder has no bus, in the drawn browser.
 */
#include <sys/stat.h>

#include <filesystem>

#include "DesktopModalResponder.h"
#include "FakeFileChooserPortal.h"
#include "FolderBrowserPanel.h"
#include "FormButton.h"
#include "FormCheckBox.h"
#include "DropdownView.h"
#include "FormDropDown.h"
#include "NSScreen.h"
#include "FormTextInput.h"
#include "FormViewController.h"
#include "LiveFormSupport.h"
#include "NSButton.h"
#include "NSTableView.h"
#include "PrivateBus.h"
#include "ShortcutConfigureFolderForm.h"
#include "ShortcutsLibrary.h"
#include "StringExtensions.h"
#include "TempDir.h"

// The folder form in its host on the X server, used as a person would:
// pointer and keyboard through XTEST only, the folder chosen in the
// desktop portal (a fake one on the test's own session bus) or, without
// one, in the drawn browser.

namespace {

class LiveFolderFormTest : public LiveFormTest {
protected:
    void SetUp() override {
        LiveWindowTest::SetUp();
        // Stops if the base setup failed fatally, so nothing below runs after that failure.
        if (HasFatalFailure()) return;
        screens = std::make_unique<ScopedScreensBackend>(Screens::makeSystemBackend(connection));
        // An executable script in the library, so the runner lists "Backup"; "Watched" is the
        // folder that both tests choose.
        std::string path = dir.write("Shortcuts/Home/Backup.sh", "#!/bin/sh\nexit 0\n");
        ::chmod(path.c_str(), 0755);
        std::filesystem::create_directories(dir.file("Watched"));
    }

    void showForm() {
        form = ShortcutConfigureForm::make<ShortcutConfigureFolderForm>(std::nullopt, services);
        host = FormViewController::make(form);
        host->setHasStickyHeaders(true);
        window = std::make_shared<NSWindow>(CGRect(80, 80, 560, 600));
        window->setTitle("Trigger");
        window->setContentViewController(host);
        host->viewWillAppear();
        window->makeKeyAndOrderFront();
        // Waits until the runner's list has replaced the loading entry with the "select" entry.
        ASSERT_TRUE(waitFor([&] {
            auto first = form->shortcutElement()->item(0);
            return first && first->name() == localized("ShortcutSelectPlease");
        }));
        rendered();
    }

    // The host renders 0.1 s after a request; then the X window shows it.
    void rendered() {
        loop_->advance(0.1);
        window->layoutIfNeeded();
        // waitUntilShown compares the window's pixels with what is on screen; on failure the
        // message gives how many differ.
        ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";
    }

    // Opens the shortcut list with a click and clicks the entry.
    void clickShortcut(const std::string& name) {
        chooseOnScreen(*form->shortcutElement(), name);
        // The choice is checked by its stored id: the entry named "Backup" has the value
        // "Home/Backup.sh".
        ASSERT_TRUE(waitFor([&] { return form->shortcutElement()->selectedValue() == "Home/Backup.sh"; }));
        rendered();
    }

    void typeName(const std::string& text) {
        typeInto(dynamic_cast<FormTextInput&>(*form->nameElement()), text);
        // Advances by the field's report delay so the form has the name before the render.
        loop_->advance(FormTextInput::reportDelay);
        rendered();
    }

    void clickElement(const std::shared_ptr<FormElementButton>& element) {
        clickView(*dynamic_cast<FormButton&>(*element).button());
    }

    // Ticks the size option and presses Done; the trigger is then in the model.
    void finish() {
        clickView(*dynamic_cast<FormCheckBox&>(*form->useSizeTriggerElement()).checkBox());
        // Waits for the form to see the ticked box before rendering and pressing Done.
        ASSERT_TRUE(waitFor([&] { return form->useSizeTriggerElement()->value(); }));
        rendered();
        clickElement(form->doneButton());
        ASSERT_TRUE(waitFor([&] { return model->data.shortcuts.size() == 1; })) << "nothing saved";
        const auto& saved = model->data.shortcuts[0];
        EXPECT_EQ(saved.name, "Inbox");
        EXPECT_EQ(saved.shortcutID, "Home/Backup.sh");
        const auto* folder = saved.type.as<ShortcutData::Folder>();
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(folder->triggerOnSizeChange, true);
        // The saved bookmark must resolve back to the chosen folder.
        EXPECT_EQ(ShortcutConfigureFolderForm::folderOfBookmark(folder->bookmarkData)->path(), dir.file("Watched"));
    }

    std::unique_ptr<ScopedScreensBackend> screens;
    TempDir dir;
    ScopedEnv home{"HOME", dir.path()};
    std::shared_ptr<ShortcutRunner> runner =
        std::make_shared<ShortcutRunner>(std::make_shared<ShortcutsLibrary>(dir.file("Shortcuts"), dir.path()));
    std::shared_ptr<ShortcutModel> model =
        std::make_shared<ShortcutModel>(URL::fileURLWithPath(dir.file("data"), true));
    ShortcutConfigureForm::Services services{runner, model};
    std::shared_ptr<ShortcutConfigureFolderForm> form;
    std::shared_ptr<FormViewController> host;
    std::shared_ptr<NSWindow> window;
};

}  // namespace

TEST_F(LiveFolderFormTest, AFolderTriggerMadeWithClicksAndThePortal) {
    CADENSOR_REQUIRE_TOOL(PrivateBus::available(), "dbus-daemon");
    PrivateBus* privateBus = PrivateBus::shared();
    ASSERT_NE(privateBus, nullptr);
    // The person picks "Watched" in the portal's dialog.
    FakeFileChooserPortal portal(privateBus->address(), {.answerAtOnce = FakeFileChooserPortal::Answer{0, {"file://" + dir.file("Watched")}}});
    ASSERT_TRUE(portal.started());
    std::string error;
    auto bus = dbus::Bus::openAddress(privateBus->address(), &error);
    ASSERT_TRUE(bus) << error;
    // The responder uses the private bus, so the choose button goes to the portal; the scope keeps
    // it installed for this test.
    auto responder = std::make_shared<DesktopModalResponder>(bus);
    ScopedModalResponder scope(responder);

    showForm();
    clickShortcut("Backup");
    typeName("Inbox");
    clickElement(form->chooseFolderButton());
    ASSERT_TRUE(waitFor([&] { return form->chosenFolderHint()->value() == dir.file("Watched"); }))
        << form->chosenFolderHint()->value();
    // Exactly one request, asking for a directory, not a file.
    ASSERT_EQ(portal.requests().size(), 1u);
    EXPECT_TRUE(portal.requests()[0].directory);
    rendered();
    writeScreenshot(*window, testOutputFolder() + "wip-ffolder-live-portal.png");
    finish();
}

TEST_F(LiveFolderFormTest, AFolderTriggerMadeWithClicksInTheDrawnBrowser) {
    // With no bus the responder opens its drawn browser instead, as the wait below checks.
    auto responder = std::make_shared<DesktopModalResponder>(nullptr);
    ScopedModalResponder scope(responder);

    showForm();
    clickShortcut("Backup");
    typeName("Inbox");
    clickElement(form->chooseFolderButton());
    ASSERT_TRUE(waitFor([&] { return responder->browser() != nullptr; })) << "no browser";
    auto browser = responder->browser();
    ASSERT_TRUE(waitUntilShown(*browser)) << differingPixels(*browser) << " pixels differ";
    writeScreenshot(*browser, testOutputFolder() + "wip-ffolder-live-browser.png");
    std::shared_ptr<NSButton> watched;
    // The browser's subfolder rows are buttons; the one titled "Watched" is clicked.
    for (const auto& row : browser->subfolderButtons()) {
        if (row->title() == "Watched") watched = row;
    }
    ASSERT_TRUE(watched);
    clickView(*watched);
    // Choose is pressed only once the browser has moved into "Watched" and that is on screen.
    ASSERT_TRUE(waitFor([&] { return browser->folder() == dir.file("Watched"); }));
    ASSERT_TRUE(waitUntilShown(*browser));
    clickView(*browser->chooseButton());
    ASSERT_TRUE(waitFor([&] { return form->chosenFolderHint()->value() == dir.file("Watched"); }))
        << form->chosenFolderHint()->value();
    rendered();
    finish();
}
