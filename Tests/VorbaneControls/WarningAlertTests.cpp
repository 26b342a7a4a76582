/*
 * Checks WarningAlert, AlertUI and ProgressAlert against a RecordingModalResponder installed for
 * each test, which records every alert it is asked to show (modal or not, with or without a
 * window, style, texts and button titles) and answers pending sheets when told to. The completion
 * handler is not called on the answer itself but through the run loop 0.3 seconds later, which the
 * tests reach by advancing `loop_` in virtual time. Button positions map to tags: the main button
 * confirms with 0, other buttons report their position, and the cancel button, always last,
 * reports 9999. `showSheet` builds the standard sheet on the fixture window: Delete as the main
 * button, Cancel, and any other buttons.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "AppKitTestSupport.h"
#include "PictureChecks.h"
#include "TempDir.h"
#include "WarningAlert.h"

namespace {

class WarningAlertTest : public AppKitTest {
protected:
    struct Result {
        bool confirmed;
        long tag;
        bool operator==(const Result&) const = default;
    };

    WarningAlert::CompletionHandler recorder() {
        // Captures the fixture, so each completion call is appended to `results`.
        return [this](bool confirmed, long tag) { results.push_back({confirmed, tag}); };
    }

    std::shared_ptr<WarningAlert> showSheet(std::optional<std::vector<std::string>> others = std::nullopt) {
        auto alert = std::make_shared<WarningAlert>();
        // Passing false for the modal flag and the fixture window makes this a sheet on that
        // window rather than a modal run.
        alert->show("Delete the trigger?", "NSCaution", "This cannot be undone.", "Delete", "Cancel", others,
                    std::nullopt, std::nullopt, nullptr, false, window, recorder());
        return alert;
    }

    // Declared before `installed` so the recorder exists when it is installed, and the window is
    // built after both.
    std::shared_ptr<RecordingModalResponder> responder = std::make_shared<RecordingModalResponder>();
    ScopedModalResponder installed{responder};
    // An immediately called lambda lets the window be ordered front as part of its own
    // initialisation.
    std::shared_ptr<NSWindow> window = [this] {
        auto made = makeWindow();
        made->orderFront();
        return made;
    }();
    std::vector<Result> results;
};

TEST_F(WarningAlertTest, ReportsThePressedButtonsTag300msAfterTheSheetIsGone) {
    auto alert = showSheet(std::vector<std::string>{"Keep", "Archive", "Export"});
    ASSERT_EQ(responder->shown().size(), 1u);
    const auto& shown = responder->shown()[0];
    EXPECT_FALSE(shown.modal);
    EXPECT_TRUE(shown.hadWindow);
    EXPECT_EQ(shown.alertStyle, 0);
    EXPECT_EQ(shown.messageText, "Delete the trigger?");
    EXPECT_EQ(shown.informativeText, "This cannot be undone.");
    // The titles run main button first, then the other buttons in order, with cancel last.
    EXPECT_EQ(shown.buttonTitles, (std::vector<std::string>{"Delete", "Keep", "Archive", "Export", "Cancel"}));
    ASSERT_TRUE(alert->alert());
    EXPECT_FALSE(alert->alert()->showsHelp());
    EXPECT_FALSE(alert->alert()->showsSuppressionButton());
    EXPECT_EQ(alert->alert()->delegate(), alert);

    // The user presses the second of the three other buttons.
    responder->answerPending(NSModalResponse{NSModalResponse::alertFirstButtonReturn.rawValue + 2});
    loop_->runPending();
    // 0.29 seconds is still short of the delay; the extra 0.02 crosses it, and the stored alert
    // and handler are cleared only once the report has gone out.
    loop_->advance(0.29);
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(alert->alert());
    loop_->advance(0.02);
    EXPECT_EQ(results, (std::vector<Result>{{false, 2}}));
    EXPECT_FALSE(alert->alert());
    EXPECT_FALSE(alert->completeHandler());
}

TEST_F(WarningAlertTest, MainButtonConfirmsAndCancelReports9999) {
    const std::pair<long, Result> table[] = {
        {0, {true, 0}},     // main button
        {1, {false, 9999}}  // cancel, the last button
    };
    for (auto [position, expected] : table) {
        results.clear();
        showSheet();
        responder->answerPending(NSModalResponse{NSModalResponse::alertFirstButtonReturn.rawValue + position});
        loop_->advance(0.31);
        EXPECT_EQ(results, (std::vector<Result>{expected})) << position;
    }
}

TEST_F(WarningAlertTest, ModalRunsAtOnceAndStillReportsLater) {
    // The answer is queued beforehand because a modal run returns at once; the report still waits
    // for the same delay.
    responder->enqueue(NSModalResponse::alertSecondButtonReturn);
    auto alert = std::make_shared<WarningAlert>();
    alert->show("Quit?", "NSCaution", "", "Quit", "Stay", std::nullopt, std::nullopt, std::nullopt, nullptr, true,
                nullptr, recorder());
    ASSERT_EQ(responder->shown().size(), 1u);
    EXPECT_TRUE(responder->shown()[0].modal);
    EXPECT_TRUE(results.empty());
    loop_->advance(0.3);
    EXPECT_EQ(results, (std::vector<Result>{{false, 9999}}));
}

TEST_F(WarningAlertTest, TheSheetKeepsTheAlertAliveUntilItHasReported) {
    std::weak_ptr<WarningAlert> weak;
    {
        auto alert = showSheet();
        weak = alert;
    }
    // The shown sheet keeps the alert alive after the caller's pointer is gone, and it is released
    // once the completion has run.
    EXPECT_FALSE(weak.expired());
    responder->answerPending(NSModalResponse::alertFirstButtonReturn);
    loop_->advance(0.3);
    EXPECT_EQ(results, (std::vector<Result>{{true, 0}}));
    EXPECT_TRUE(weak.expired());
}

TEST_F(WarningAlertTest, ACompletionThatShowsTheNextAlertRunsAfterTheFirstSheetHasGone) {
    std::shared_ptr<WarningAlert> first = showSheet();
    std::shared_ptr<NSWindow> firstPanel = first->alert()->window();
    bool panelGoneWhenCalled = false;
    first->setCompleteHandler([&](bool, long) {
        // Records whether the first panel was already hidden when the completion ran, then starts
        // a second sheet from inside the completion.
        panelGoneWhenCalled = !firstPanel->isVisible();
        showSheet();
    });
    responder->answerPending(NSModalResponse::alertFirstButtonReturn);
    loop_->advance(0.3);
    EXPECT_TRUE(panelGoneWhenCalled);
    EXPECT_EQ(responder->shown().size(), 2u);
    // Two alerts were shown and only the second is still waiting for an answer.
    EXPECT_EQ(responder->pendingCount(), 1u);
}

TEST_F(WarningAlertTest, WithoutACompletionFinishingLeavesTheAlertStored) {
    auto alert = std::make_shared<WarningAlert>();
    alert->show("Note", "NSInfo", "", "OK", std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr, false,
                window, nullptr);
    responder->answerPending(NSModalResponse::alertFirstButtonReturn);
    loop_->advance(1);
    // Without a completion handler, finishing does not clear the stored alert, even a full second
    // later.
    EXPECT_TRUE(alert->alert());
}

TEST_F(WarningAlertTest, OtherButtonsGetTheirTargetsAndActions) {
    auto target = std::make_shared<int>(0);
    std::vector<std::string> pressed;
    auto alert = std::make_shared<WarningAlert>();
    alert->show("Export", "NSInfo", "", "Done", std::nullopt, std::vector<std::string>{"CSV", "JSON"},
                std::vector<std::weak_ptr<void>>{target, target},
                std::vector<NSControl::Action>{[&](NSControl*) { pressed.push_back("CSV"); },
                                               [&](NSControl*) { pressed.push_back("JSON"); }},
                nullptr, false, window, recorder());
    const auto& buttons = alert->alert()->buttons();
    ASSERT_EQ(buttons.size(), 3u);
    // Buttons are tagged by position: Done 0, CSV 1, JSON 2.
    EXPECT_EQ(buttons[0]->tag(), 0);
    EXPECT_EQ(buttons[1]->tag(), 1);
    EXPECT_EQ(buttons[2]->tag(), 2);
    buttons[2]->performClick();
    buttons[1]->performClick();
    // Each other button runs its own action, in the order clicked.
    EXPECT_EQ(pressed, (std::vector<std::string>{"JSON", "CSV"}));

    // A short actions list wires what it has and breaks nothing.
    auto shortList = std::make_shared<WarningAlert>();
    shortList->show("Export", "NSInfo", "", "Done", std::nullopt, std::vector<std::string>{"CSV", "JSON"},
                    std::vector<std::weak_ptr<void>>{target},
                    std::vector<NSControl::Action>{[&](NSControl*) { pressed.push_back("only"); }}, nullptr, false,
                    window, recorder());
    // Only the first other button receives an action; clicking JSON, which has none, records
    // nothing, so "only" is the last entry.
    shortList->alert()->buttons()[2]->performClick();
    shortList->alert()->buttons()[1]->performClick();
    EXPECT_EQ(pressed.back(), "only");
}

TEST_F(WarningAlertTest, WithNoWindowNothingShowsAndNothingIsCalled) {
    window.reset();
    // With the fixture window gone nothing is shown and the completion is never called.
    AlertUI::showAlert("Hello", "NSInfo", "No window here.", "OK", std::nullopt, recorder());
    loop_->advance(1);
    EXPECT_TRUE(responder->shown().empty());

    auto alert = std::make_shared<WarningAlert>();
    // Even a modal alert with no window argument shows nothing here and stores no alert.
    alert->show("Modal", "NSInfo", "", "OK", std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr, true,
                nullptr, recorder());
    loop_->advance(1);
    EXPECT_TRUE(responder->shown().empty());
    EXPECT_FALSE(alert->alert());

    // A progress alert is still returned, showing nothing.
    auto lonely = ProgressAlert::show("Moving", "NSInfo", "", "Stop", nullptr, recorder());
    ASSERT_TRUE(lonely);
    EXPECT_FALSE(lonely->alert());
    EXPECT_TRUE(responder->shown().empty());
    EXPECT_TRUE(results.empty());
}

TEST_F(WarningAlertTest, AlertUIShowsOnTheMainQueueFromAnyThread) {
    window->makeKeyAndOrderFront();
    std::thread([this] {
        // Called from another thread, the alert is only posted to the main queue; nothing is shown
        // until the pending work runs.
        AlertUI::showAlert("Sync failed", "NSCaution", "Try again later.", "Retry", "Cancel", recorder());
    }).join();
    EXPECT_TRUE(responder->shown().empty());
    loop_->runPending();
    ASSERT_EQ(responder->shown().size(), 1u);
    // It attaches to the key window.
    EXPECT_TRUE(responder->shown()[0].hadWindow);
    EXPECT_EQ(responder->shown()[0].buttonTitles, (std::vector<std::string>{"Retry", "Cancel"}));
    // The second of two buttons is Cancel, so the report is 9999.
    responder->answerPending(NSModalResponse::alertSecondButtonReturn);
    loop_->advance(0.3);
    EXPECT_EQ(results, (std::vector<Result>{{false, 9999}}));
}

TEST_F(WarningAlertTest, ProgressAlertShowsItsBarAndSwitchesBetweenDeterminateAndIndeterminate) {
    auto progress = ProgressAlert::show("Moving", "NSInfo", "Copying…", "Stop", window, recorder());
    auto bar = progress->progressBar();
    EXPECT_EQ(progress->alert()->accessoryView(), bar);
    EXPECT_FALSE(bar->isIndeterminate());
    EXPECT_EQ(bar->maxValue(), 1);
    EXPECT_EQ(bar->doubleValue(), 0);

    // A negative fraction switches the bar to indeterminate and animating, and the message
    // replaces the informative text.
    progress->update("Waiting for the disk", -1);
    EXPECT_TRUE(bar->isIndeterminate());
    EXPECT_TRUE(bar->isAnimating());
    EXPECT_EQ(progress->alert()->informativeText(), "Waiting for the disk");
    // A fraction back in 0 to 1 makes the bar determinate again and stops the animation.
    progress->update("Half way", 0.5);
    EXPECT_FALSE(bar->isIndeterminate());
    EXPECT_FALSE(bar->isAnimating());
    EXPECT_DOUBLE_EQ(bar->doubleValue(), 0.5);
}

TEST_F(WarningAlertTest, ClosingEndsTheSheetWithoutCallingTheCompletion) {
    auto alert = showSheet();
    // Closing first means a later answer to the sheet never reaches the completion handler.
    alert->close();
    responder->answerPending(NSModalResponse::alertFirstButtonReturn);
    loop_->advance(1);
    EXPECT_TRUE(results.empty());
}

}  // namespace

namespace {

TEST_F(WarningAlertTest, TheProgressAlertPanelRenders) {
    auto progress = ProgressAlert::show("Moving Cadensor", "NSCaution", "Copying the application…", "Stop", window,
                                        recorder());
    progress->update("Copying the application: half way", 0.5);
    TempDir dir;
    const std::string path = dir.file("progress-alert.png");
    ASSERT_TRUE(progress->alert()->window()->renderPNG(path));
    // Its message and button can be read.
    const auto& panel = *progress->alert()->window();
    // The whole content area of the panel must show readable text and button.
    expectPictureShows(path, false, {CGRect(CGPoint(0, 0), panel.contentView()->frame().size)});
    // When the snapshot directory variable is set, the progress panel and a warning sheet with one
    // other button are also saved there to look at.
    if (const char* keep = std::getenv("CADENSOR_SNAPSHOT_DIR"))
        progress->alert()->window()->renderPNG(std::string(keep) + "/progress-alert.png");
    auto alert = showSheet(std::vector<std::string>{"Keep"});
    if (const char* keep = std::getenv("CADENSOR_SNAPSHOT_DIR"))
        alert->alert()->window()->renderPNG(std::string(keep) + "/warning-alert.png");
}

}  // namespace
