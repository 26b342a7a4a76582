#include <sys/stat.h>

#include "DateExtensions.h"
#include "FormNumberInput.h"
#include "FormResource.h"
#include "FormsTestSupport.h"
#include "LiveFormSupport.h"
#include "ShortcutConfigureAppForm.h"
#include "ShortcutConfigureMonitorForm.h"
#include "ShortcutConfigureTimeForm.h"
#include "ShortcutsLibrary.h"
#include "StringExtensions.h"
#include "TempDir.h"
#include "X11RunningApplications.h"
#include "XRandRScreens.h"

// The trigger forms as a person uses them: shown in their host in a window
// on the program's own X server, which also holds another application's
// window and the monitors, and filled in with the pointer and the keyboard
// only.

namespace {

class LiveTriggerFormTest : public LiveFormTest {
protected:
    void SetUp() override {
        LiveWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string path = dir.write("Shortcuts/Home/Backup.sh", "#!/bin/sh\nexit 0\n");
        ::chmod(path.c_str(), 0755);
        dir.write("applications/editor.desktop",
                  "[Desktop Entry]\nType=Application\nName=Text Editor\nStartupWMClass=TextEd\n");
        // Another program's window, as the window manager lists it.
        client->setClientList({client->createWindow("texted", "TextEd", 4301)});
        std::string error;
        auto applications =
            X11RunningApplications::attach(connection, DesktopEntries({dir.file("applications")}), &error);
        ASSERT_TRUE(applications) << error;
        applicationsScope = std::make_unique<ScopedRunningApplicationsBackend>(applications);
        auto screens = XRandRScreens::attach(connection, &error);
        ASSERT_TRUE(screens) << error;
        screensScope = std::make_unique<ScopedScreensBackend>(screens);
    }
    void TearDown() override {
        if (client) client->deleteRootProperty("_NET_CLIENT_LIST");
    }

    // A new trigger's form in its host, as the main window's add action
    // shows it.
    void showNewTrigger() {
        host = FormViewController::make(
            ShortcutConfigureForm::make<ShortcutConfigureAppForm>(std::nullopt, {runner, model}));
        host->setHasStickyHeaders(true);
        window->setContentViewController(host);
        host->viewWillAppear();
        window->makeKeyAndOrderFront();
        settle();
        ASSERT_TRUE(waitFor([&] {
            auto first = form()->shortcutElement()->item(0);
            return first && first->name() == localized("ShortcutSelectPlease");
        })) << "the shortcut list did not load";
        settle();
        ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";
    }
    std::shared_ptr<ShortcutConfigureForm> form() {
        return std::dynamic_pointer_cast<ShortcutConfigureForm>(host->form());
    }
    // The host renders 0.1 s after the last request, on the loop's clock.
    void settle() {
        loop_->advance(0.1);
        window->layoutIfNeeded();
    }

    // Chooses another kind for the shown form: the form of that kind, once
    // its shortcut list has loaded; null when the form did not switch.
    template <class Kind>
    std::shared_ptr<Kind> switchKind(const std::string& name) {
        choose(*form()->typeElement(), name);
        std::shared_ptr<Kind> switched;
        EXPECT_TRUE(waitFor([&] { return (switched = std::dynamic_pointer_cast<Kind>(form())) != nullptr; }))
            << "the form did not switch to " << name;
        if (!switched) return nullptr;
        settle();
        EXPECT_TRUE(waitFor([&] { return switched->shortcutElement()->itemCount() > 2; }));
        return switched;
    }

    // A click on the drop-down, then one on the entry in the list's window.
    void choose(FormElementDropDown& element, const std::string& name) {
        chooseOnScreen(element, name);
        settle();
    }
    void typeName(const std::string& text) {
        auto& input = dynamic_cast<FormTextInput&>(*form()->nameElement());
        typeInto(input, text);
        loop_->advance(FormTextInput::reportDelay);
        ASSERT_TRUE(waitFor([&] { return input.value() == text; }));
        settle();
    }
    void clickChoice(FormElementButtonSelection& element, const std::string& title) {
        auto button = choiceButton(element, title);
        ASSERT_TRUE(button) << "no button " << title;
        clickView(*button);
        ASSERT_TRUE(waitFor([&] { return selectedChoice(element) == title; })) << title << " was not selected";
    }
    void clickDone() {
        auto& done = dynamic_cast<FormButton&>(*form()->doneButton());
        ASSERT_TRUE(waitFor([&] { return done.enabled(); })) << "done stays disabled";
        ASSERT_TRUE(waitFor([&] { return differingPixels(*window) == 0; }));
        clickView(*done.button());
    }

    // What a person sees: text measured as it is drawn.
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    TempDir dir;
    ScopedEnv home{"HOME", dir.path()};
    std::unique_ptr<ScopedRunningApplicationsBackend> applicationsScope;
    std::unique_ptr<ScopedScreensBackend> screensScope;
    std::shared_ptr<ShortcutRunner> runner =
        std::make_shared<ShortcutRunner>(std::make_shared<ShortcutsLibrary>(dir.file("Shortcuts"), dir.path()));
    std::shared_ptr<ShortcutModel> model =
        std::make_shared<ShortcutModel>(URL::fileURLWithPath(dir.file("data"), true));
    std::shared_ptr<NSWindow> window = std::make_shared<NSWindow>(CGRect(100, 200, 560, 560));
    std::shared_ptr<FormViewController> host;
};

TEST_F(LiveTriggerFormTest, AnAppTriggerAndADisplayTriggerMadeWithClicksAndTyping) {
    using SD = ShortcutData;
    showNewTrigger();
    auto app = std::dynamic_pointer_cast<ShortcutConfigureAppForm>(form());
    ASSERT_TRUE(app);
    choose(*app->shortcutElement(), "Backup");
    typeName("Editor opens");
    choose(*app->appElement(), "Text Editor");
    clickChoice(*app->appEventElement(), localized("ShortcutAppEventStarted"));
    writeScreenshot(*window, testOutputFolder() + "wip-fapp-live-app.png");
    clickDone();
    ASSERT_TRUE(waitFor([&] { return model->data.shortcuts.size() == 1; })) << "the app trigger was not stored";
    const SD& stored = model->data.shortcuts[0];
    EXPECT_EQ(stored.name, "Editor opens");
    EXPECT_EQ(stored.shortcutID, "Home/Backup.sh");
    EXPECT_EQ(stored.type, ShortcutType(SD::App{.event = SD::App::Event::launched,
                                                .bundleID = "editor",
                                                .name = "Text Editor",
                                                .useAppBundleIDAsInput = false}));

    // The next new trigger switched to the display kind in its form.
    showNewTrigger();
    auto display = switchKind<ShortcutConfigureMonitorForm>(localized("ShortcutTypeMonitor"));
    ASSERT_TRUE(display);
    const std::string screen = NSScreen::screens().at(0).localizedName();
    choose(*display->monitorListElement(), screen);
    choose(*display->shortcutElement(), "Backup");
    typeName("Screen gone");
    clickChoice(*display->monitorEventElement(), localized("ShortcutMonitorDisconnect"));
    writeScreenshot(*window, testOutputFolder() + "wip-fapp-live-display.png");
    clickDone();
    ASSERT_TRUE(waitFor([&] { return model->data.shortcuts.size() == 2; })) << "the display trigger was not stored";
    EXPECT_EQ(model->data.shortcuts[1].name, "Screen gone");
    EXPECT_EQ(model->data.shortcuts[1].type,
              ShortcutType(SD::MonitorConnection{.event = SD::MonitorConnection::Event::disconnected,
                                                 .monitorDescription = screen}));
}

// A click that comes right after the one choosing an entry, before the
// list's window has closed (a fast hand, a busy program), is for the
// control the list covered: here the event's Launches button. The second
// click reaches the server before the program took the first; or the
// server sends it to the list's window after the program closed it (as
// when the server carries out the close late), told here by a sent event.
TEST_F(LiveTriggerFormTest, AClickRightAfterAChoiceReachesTheControlTheListCovered) {
    const std::string launches = localized("ShortcutAppEventStarted");
    for (const bool closedFirst : {false, true}) {
        SCOPED_TRACE(closedFirst ? "sent to the closed list's window" : "both clicks at once");
        showNewTrigger();
        auto app = std::dynamic_pointer_cast<ShortcutConfigureAppForm>(form());
        ASSERT_TRUE(app);
        auto button = choiceButton(*app->appEventElement(), launches);
        ASSERT_TRUE(button);
        ASSERT_NE(selectedChoice(*app->appEventElement()), launches);
        NSView* cell = nullptr;
        openListOnScreen(*app->appElement(), "Text Editor", cell);
        if (HasFatalFailure()) return;
        const xcb_window_t listWindow = presenter->xWindow(*cell->window());
        const xcb_point_t entry = onScreen(*cell->window(), centerInWindow(*cell));
        const xcb_point_t choice = onScreen(*window, centerInWindow(*button));
        const auto list = placeOf(listWindow);
        ASSERT_TRUE(list && contains(*list, choice)) << "the list at " << describe(list) << " leaves the button free";
        writeScreenshot(client->root(), testOutputFolder() + "live-click-after-choice-" +
                                            (closedFirst ? "sent" : "at-once") + "-list.png");

        if (closedFirst) {
            clickScreen(entry);
            ASSERT_TRUE(waitFor([&] { return !placeOf(listWindow); })) << "the list's window stays";
            for (const bool press : {true, false}) {
                xcb_button_press_event_t event{};
                event.response_type = press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
                event.detail = 1;
                event.root = client->root();
                event.event = listWindow;
                event.root_x = event.event_x = choice.x;
                event.root_y = event.event_y = choice.y;
                event.state = press ? 0 : XCB_BUTTON_MASK_1;
                event.same_screen = 1;
                xcb_send_event(client->get(), 0, presenter->xWindow(*window), XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&event));
            }
        } else {
            for (const xcb_point_t at : {entry, choice}) {
                xcb_test_fake_input(client->get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, client->root(), at.x, at.y,
                                    0);
                xcb_test_fake_input(client->get(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
                xcb_test_fake_input(client->get(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            }
        }
        EXPECT_TRUE(waitFor([&] { return app->appElement()->selectedName() == "Text Editor"; }))
            << "the first click chose nothing";
        EXPECT_TRUE(waitFor([&] { return selectedChoice(*app->appEventElement()) == launches; }))
            << "the second click was lost: " << selectedChoice(*app->appEventElement()) << " is selected";
        settle();
        ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";
        writeScreenshot(*window,
                        testOutputFolder() + "live-click-after-choice-" + (closedFirst ? "sent" : "at-once") + ".png");
    }
}

// A time trigger whose interval field reads no whole number from 1 to 1000
// is saved all the same, with that interval as 0 (planned as 1) and the
// repeat the user chose.
TEST_F(LiveTriggerFormTest, ATimeTriggerWithTheInterval0IsSavedWithItsRepeat) {
    using SD = ShortcutData;
    // Tall enough for every row of the time form.
    window->setFrame(CGRect(100, 40, 640, 960));
    showNewTrigger();
    auto time = switchKind<ShortcutConfigureTimeForm>(localized("ShortcutTypeTime"));
    ASSERT_TRUE(time);
    choose(*time->shortcutElement(), "Backup");
    typeName("Stretch");
    choose(*time->timeRepeatElement(), localizedStringWithFormat(localized("ShortcutTimeRepeatMinute"), 1));

    auto& interval = dynamic_cast<FormNumberInput&>(*time->timeMultiplierElement());
    clickView(*interval.textInput());
    ASSERT_TRUE(waitFor([&] { return interval.textInput()->currentEditor() != nullptr; }));
    constexpr std::uint32_t end = 0xff57, backSpace = 0xff08;
    pressKeysym(end);
    pressKeysym(backSpace);
    typeText("0");
    ASSERT_TRUE(waitFor([&] { return interval.textInput()->stringValue() == "0"; }));
    settle();
    EXPECT_EQ(time->timeRepeatElement()->selectedName(),
              localizedStringWithFormat(localized("ShortcutTimeRepeatMinute"), 0));

    clickDone();
    ASSERT_TRUE(waitFor([&] { return model->data.shortcuts.size() == 1; })) << "the time trigger was not stored";
    const SD& stored = model->data.shortcuts[0];
    EXPECT_EQ(stored.name, "Stretch");
    EXPECT_EQ(stored.shortcutID, "Home/Backup.sh");
    const auto* timed = stored.type.as<SD::Timed>();
    ASSERT_TRUE(timed);
    EXPECT_EQ(timed->type, SD::Timed::RepeatType::minute);
    EXPECT_EQ(timed->multiplier, 0);
    EXPECT_EQ(timed->weekdays, (std::set<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));
}

// Tab and Shift+Tab pressed on the X keyboard go through a new trigger's
// form as it reads: Cancel before the fields below it, each check box one
// stop with its label; the ring around the focused control reaches the
// screen.
TEST_F(LiveTriggerFormTest, TabAndShiftTabFollowTheFormAsItReads) {
    showNewTrigger();
    constexpr std::uint32_t tab = 0xff09, shift = 0xffe1;
    auto stop = [&] { return focusedControlName(*window, *form()); };
    // A click in the name field gives the window the X keyboard.
    clickView(*form()->nameElement()->view());
    ASSERT_TRUE(waitFor([&] { return stop() == localized("ShortcutName"); })) << stop();
    const std::vector<std::string> forward = {localized("ShortcutSelect"), localized("ShortcutReloadList"),
                                              localized("ShortcutEnabled"), localized("ShortcutRunLocked")};
    for (const auto& expected : forward) {
        pressKeysym(tab);
        EXPECT_TRUE(waitFor([&] { return stop() == expected; })) << "expected " << expected << ", at " << stop();
    }
    const std::vector<std::string> backward = {
        localized("ShortcutEnabled"), localized("ShortcutReloadList"),
        localized("ShortcutSelect"),  localized("ShortcutName"),
        localized("ShortcutType"),    FormResource::localizedString("FormCancelButtonTitle")};
    for (const auto& expected : backward) {
        pressKeysym(tab, shift);
        EXPECT_TRUE(waitFor([&] { return stop() == expected; })) << "expected " << expected << ", at " << stop();
    }
    pressKeysym(tab);
    ASSERT_TRUE(waitFor([&] { return stop() == localized("ShortcutType"); })) << stop();
    ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";
}

}  // namespace
