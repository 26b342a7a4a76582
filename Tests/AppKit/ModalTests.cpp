/*
 * These tests check alerts and open panels against a recording modal responder that each test
 * installs. runModal answers come from the responder's queue in order. Each alert or panel shown
 * is recorded with its texts, buttons and settings. Sheets and begin() do not call their
 * completion at once: the answer waits on the main queue until loop_->runPending() drains it. An
 * open panel keeps only those given URLs that its file, folder and multiple-selection settings
 * allow.
 */
#include "AppKitTestSupport.h"
#include "NSAlert.h"
#include "NSOpenPanel.h"
#include "TempDir.h"

#include <filesystem>

namespace {

using Kind = RecordingModalResponder::Shown::Kind;

// installed is initialised from responder, so responder must stay declared before it; members are
// built in declaration order.
class ModalTest : public AppKitTest {
protected:
    std::shared_ptr<RecordingModalResponder> responder = std::make_shared<RecordingModalResponder>();
    ScopedModalResponder installed{responder};

    // The first button added gets Return as its key equivalent and the second gets Escape, as the
    // first test checks.
    static std::shared_ptr<NSAlert> makeAlert() {
        auto alert = std::make_shared<NSAlert>();
        alert->setMessageText("Move to Applications?");
        alert->setInformativeText("It runs best from there.");
        alert->setAlertStyle(NSAlert::Style::critical);
        alert->addButton("Move");
        alert->addButton("Cancel");
        return alert;
    }
};

TEST_F(ModalTest, RunModalAnswersFromTheQueueAndRecordsTheAlert) {
    auto alert = makeAlert();
    EXPECT_EQ(alert->buttons()[0]->keyEquivalent(), "\r");
    EXPECT_EQ(alert->buttons()[1]->keyEquivalent(), "\x1b");
    // One queued answer serves exactly one runModal call, so the second call below finds the queue
    // empty.
    responder->enqueue(NSModalResponse::alertSecondButtonReturn);
    EXPECT_EQ(alert->runModal(), NSModalResponse::alertSecondButtonReturn);
    // Nothing queued: nobody chose, so no button is chosen either.
    EXPECT_EQ(alert->runModal(), NSModalResponse::abort);
    // Both runs are recorded, including the one that got no answer.
    ASSERT_EQ(responder->shown().size(), 2u);
    const auto& shown = responder->shown()[0];
    EXPECT_EQ(shown.kind, Kind::alert);
    EXPECT_TRUE(shown.modal);
    EXPECT_EQ(shown.messageText, "Move to Applications?");
    EXPECT_EQ(shown.informativeText, "It runs best from there.");
    EXPECT_EQ(shown.buttonTitles, (std::vector<std::string>{"Move", "Cancel"}));
    EXPECT_EQ(shown.alertStyle, 2);
}

TEST_F(ModalTest, SheetAnswerArrivesLaterOnTheMainQueueAndKeepsTheAlert) {
    auto window = makeWindow();
    std::vector<long> answers;
    std::weak_ptr<NSAlert> weakAlert;
    {
        auto alert = makeAlert();
        weakAlert = alert;
        // The only local reference ends with this block, so any owner left afterwards has to be
        // the sheet.
        alert->beginSheetModal(window, [&](NSModalResponse r) { answers.push_back(r.rawValue); });
    }
    EXPECT_FALSE(weakAlert.expired());  // the sheet holds it
    EXPECT_EQ(responder->pendingCount(), 1u);
    EXPECT_TRUE(responder->shown()[0].hadWindow);
    // answerPending reports whether a sheet was waiting, and it posts the answer instead of
    // calling the completion.
    ASSERT_TRUE(responder->answerPending(NSModalResponse::alertFirstButtonReturn));
    EXPECT_TRUE(answers.empty());
    loop_->runPending();
    EXPECT_EQ(answers, std::vector<long>{1000});
    // The one pending sheet has already been answered, so there is nothing left to answer.
    EXPECT_FALSE(responder->answerPending(NSModalResponse::OK));
}

TEST_F(ModalTest, ClosingTheAlertWindowEndsTheSheetWithoutCompletion) {
    auto window = makeWindow();
    auto alert = makeAlert();
    bool called = false;
    alert->beginSheetModal(window, [&](NSModalResponse) { called = true; });
    EXPECT_TRUE(alert->window()->isVisible());
    // Closing the window ends the sheet, so neither the later answer nor draining the queue may
    // reach the completion.
    alert->window()->close();
    responder->answerPending(NSModalResponse::alertFirstButtonReturn);
    loop_->runPending();
    EXPECT_FALSE(called);
}

TEST_F(ModalTest, WithoutAResponderNothingIsChosen) {
    // This nested scope replaces the fixture's responder until the test ends.
    ScopedModalResponder none{nullptr};
    EXPECT_EQ(makeAlert()->runModal(), NSModalResponse::abort);
    auto panel = NSOpenPanel::openPanel();
    EXPECT_EQ(panel->runModal(), NSModalResponse::cancel);
    EXPECT_TRUE(panel->URLs().empty());
}

TEST_F(ModalTest, OpenPanelKeepsOnlyWhatItsSettingsAllow) {
    TempDir dir;
    const std::string folder = dir.path() + "/folder";
    std::filesystem::create_directory(folder);
    const std::string file = dir.write("file.txt", "x");
    // The true marks the folder URL as a directory.
    const URL folderURL = URL::fileURLWithPath(folder, true), fileURL = URL::fileURLWithPath(file);
    struct Case {
        bool files, directories, multiple;
        NSModalResponse answer;
        std::vector<URL> given;
        NSModalResponse expected;
        std::vector<std::string> paths;
    };
    // Each row gives the flags, the responder's answer and URLs, and the expected response and
    // kept paths. For example, in row two only folders are allowed and only a file is given, so
    // nothing is kept and OK turns into cancel. In row four there is no multiple selection, so of
    // file and folder only the first is kept.
    const Case cases[] = {
        {false, true, false, NSModalResponse::OK, {folderURL}, NSModalResponse::OK, {folder}},
        {false, true, false, NSModalResponse::OK, {fileURL}, NSModalResponse::cancel, {}},
        {true, false, false, NSModalResponse::OK, {folderURL, fileURL}, NSModalResponse::OK, {file}},
        {true, true, false, NSModalResponse::OK, {fileURL, folderURL}, NSModalResponse::OK, {file}},
        {true, true, true, NSModalResponse::OK, {fileURL, folderURL}, NSModalResponse::OK, {file, folder}},
        {true, true, true, NSModalResponse::cancel, {fileURL}, NSModalResponse::cancel, {}},
    };
    for (const auto& c : cases) {
        // The pointer difference is the row's index, so a failure names its row.
        SCOPED_TRACE(&c - cases);
        auto panel = NSOpenPanel::openPanel();
        panel->setCanChooseFiles(c.files);
        panel->setCanChooseDirectories(c.directories);
        panel->setAllowsMultipleSelection(c.multiple);
        responder->enqueue(c.answer, c.given);
        EXPECT_EQ(panel->runModal(), c.expected);
        std::vector<std::string> paths;
        for (const auto& url : panel->URLs()) paths.push_back(url.path());
        EXPECT_EQ(paths, c.paths);
        EXPECT_EQ(responder->shown().back().canChooseDirectories, c.directories);
    }
}

TEST_F(ModalTest, OpenPanelBeginAnswersOnTheMainQueue) {
    TempDir dir;
    auto panel = NSOpenPanel::openPanel();
    panel->setCanChooseDirectories(true);
    // Only a folder can be chosen, and the answer gives the temporary folder as a directory URL.
    responder->enqueue(NSModalResponse::OK, {URL::fileURLWithPath(dir.path(), true)});
    std::optional<NSModalResponse> answer;
    panel->begin([&](NSModalResponse r) { answer = r; });
    EXPECT_FALSE(answer);
    loop_->runPending();
    EXPECT_EQ(answer, NSModalResponse::OK);
    ASSERT_TRUE(panel->url());
    EXPECT_EQ(panel->url()->path(), dir.path());
    // A panel started with begin is recorded as not modal.
    EXPECT_FALSE(responder->shown().back().modal);
}

}  // namespace
