/*
 * Tests the camera trigger form with camera permission simulated and authorized by default. Each
 * test opens a new or stored form, sometimes with another permission status or an unanswered
 * request, then checks the direction choice, the refusal notice and what Done saves. Saving always
 * stores only the on/off event, never a camera name or id. One test checks that an answer arriving
 * after the form is destroyed changes nothing, and one writes snapshots.
 */
#include "AVCaptureDevice.h"
#include "KindFormTestSupport.h"
#include "ShortcutConfigureCameraForm.h"

namespace {

using SD = ShortcutData;
using CameraForm = ShortcutConfigureCameraForm;
using Camera = SD::Camera;

// The stored shortcut carries a camera name and id so the editing test can show that saving drops
// them.
SD storedCamera(Camera::Event event) {
    return SD{.id = "cam-1",
              .name = "Call",
              .shortcutID = "Home/Backup.sh",
              .enabled = true,
              .type = Camera{.event = event, .cameraName = "Front", .cameraID = "video0"}};
}

class CameraFormTest : public KindFormTest {
protected:
    // Authorized by default, so tests that do not set another status see no notice and no request.
    CameraFormTest() { access->setAuthorizationStatus(AVAuthorizationStatus::authorized); }
    std::shared_ptr<SimulatedCaptureAuthorization> access = std::make_shared<SimulatedCaptureAuthorization>();
    // Declared after access, so the backend is built from the already created simulation.
    ScopedCaptureAuthorizationBackend accessBackend{access};
};

}  // namespace

TEST_F(CameraFormTest, ANewTriggerStartsAtOnAndSavesTheChosenDirectionWithoutACamera) {
    // Runs once per direction, clearing the model each time so the size check only sees this
    // pass's save.
    for (const auto& [title, event] : {std::pair{"On", Camera::Event::on}, std::pair{"Off", Camera::Event::off}}) {
        SCOPED_TRACE(title);
        model->data.shortcuts.clear();
        auto form = open<CameraForm>();
        EXPECT_EQ(selection(*form->cameraEventElement()), "On");
        EXPECT_TRUE(form->cameraAuthHint()->isHidden());
        EXPECT_EQ(form->inputHintElement()->value(), "The shortcut receives one of these texts as input: on, off");
        fillCommonRows();
        clickChoice(*form->cameraEventElement(), title);
        clickButton(form->doneButton());
        ASSERT_EQ(model->data.shortcuts.size(), 1u);
        // Only the event is kept; the camera name and id stay empty.
        EXPECT_EQ(model->data.shortcuts[0].type, ShortcutType(Camera{.event = event}));
    }
}

TEST_F(CameraFormTest, EditingKeepsTheDirectionAndDropsTheStoredCamera) {
    auto form = open<CameraForm>(storedCamera(Camera::Event::off));
    EXPECT_EQ(selection(*form->cameraEventElement()), "Off");
    clickButton(form->doneButton());
    ASSERT_EQ(model->data.shortcuts.size(), 1u);
    EXPECT_EQ(model->data.shortcuts[0].id, "cam-1");
    EXPECT_EQ(model->data.shortcuts[0].type, ShortcutType(Camera{.event = Camera::Event::off}));
}

TEST_F(CameraFormTest, TheNoticeShowsExactlyWhileAccessIsRefused) {
    struct Case {
        AVAuthorizationStatus status;
        bool noticeShown;
    };
    // Authorized hides the notice, while denied and restricted both show it.
    for (const auto& c : {Case{AVAuthorizationStatus::authorized, false}, Case{AVAuthorizationStatus::denied, true},
                          Case{AVAuthorizationStatus::restricted, true}}) {
        access->setAuthorizationStatus(c.status);
        model->data.shortcuts.clear();
        auto form = open<CameraForm>();
        // A status that is already decided never leads to a new permission request.
        EXPECT_EQ(access->pendingRequests(), 0u) << "a decided status is not asked again";
        EXPECT_EQ(!form->cameraAuthHint()->isHidden(), c.noticeShown);
        // The notice text is parsed as Markdown and is the same localized text in every case,
        // whether it is shown or hidden.
        EXPECT_TRUE(form->cameraAuthHint()->parseMarkdown());
        EXPECT_EQ(form->cameraAuthHint()->value(), localized("ShortcutCameraAuthHint"));
        // Refused or not, the trigger is saved.
        fillCommonRows();
        clickButton(form->doneButton());
        EXPECT_EQ(model->data.shortcuts.size(), 1u);
    }
}

TEST_F(CameraFormTest, AnUndecidedPermissionIsAskedForAndTheNoticeFollowsTheAnswer) {
    for (bool granted : {true, false}) {
        SCOPED_TRACE(granted ? "granted" : "refused");
        // Reset for each pass, so every new form finds the permission undecided and asks once.
        access->setAuthorizationStatus(AVAuthorizationStatus::notDetermined);
        auto form = open<CameraForm>();
        EXPECT_EQ(access->pendingRequests(), 1u);
        EXPECT_TRUE(form->cameraAuthHint()->isHidden()) << "not asked yet is no refusal";
        access->answerRequests(granted);
        loop_->runPending();
        // The notice becomes visible only after a refusal is answered and the queued work has run.
        settle();
        EXPECT_EQ(form->cameraAuthHint()->isHidden(), granted);
    }
}

TEST_F(CameraFormTest, AnAnswerAfterTheFormWentReachesNothing) {
    access->setAuthorizationStatus(AVAuthorizationStatus::notDetermined);
    std::weak_ptr<CameraForm> gone;
    std::shared_ptr<FormElementHintText> hint;
    {
        auto form = ShortcutConfigureForm::make<CameraForm>(std::nullopt, services);
        gone = form;
        // The hint is held by the test so it can still be checked after the form is gone.
        hint = form->cameraAuthHint();
    }
    ASSERT_TRUE(gone.expired());
    ASSERT_EQ(access->pendingRequests(), 1u) << "the form asked";
    ASSERT_TRUE(hint->isHidden()) << "not asked yet is no refusal";
    // A refusal would show the notice on a live form.
    access->answerRequests(false);
    loop_->runPending();
    // The refusal reaches no form, so the hint kept by the test stays hidden.
    EXPECT_TRUE(hint->isHidden());
}

// Written to the tests' output folder to be looked at: new and edited, light and dark, and the
// notice while refused.
TEST_F(CameraFormTest, SnapshotWithRealFonts) {
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    // Window size fixed so the snapshots line up.
    window = makeWindow(560, 660);
    open<CameraForm>();
    snapshotInBothAppearances("wip-fdevice-camera-new");
    // The edited form is opened while access is denied, so its snapshots include the notice.
    access->setAuthorizationStatus(AVAuthorizationStatus::denied);
    open<CameraForm>(storedCamera(Camera::Event::off));
    snapshotInBothAppearances("wip-fdevice-camera-edit-refused");
}
