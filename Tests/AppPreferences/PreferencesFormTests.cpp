/*
 * Tests the preferences form: its switches for start at login, menu bar icon, keeping awake and
 * debug logging, the data folder button, the version subtitle, Tab order and pictures. The fixture
 * builds each form from a model over a temporary folder, a prevent-sleep helper on a simulated
 * power-assertion backend, a recording login item, a counter of status item updates and a written
 * os-release file. Tests drive the form either through its elements' handlers or by clicks in a
 * real window, then read the model, the login item, the held assertions, user defaults and the
 * file logger. Backends and environment variables are replaced only for the scope of a test or a
 * loop pass.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "AppKitTestSupport.h"
#include "Appearance.h"
#include "FontMetrics.h"
#include "FakeLogind.h"
#include "IOPMAssertion.h"
#include "LogindPowerAssertions.h"
#include "PictureChecks.h"
#include "PrivateBus.h"
#include "RequiredTool.h"
#include "FormButton.h"
#include "ServiceManagement.h"
#include "FormCheckBox.h"
#include "FormViewController.h"
#include "Logger.h"
#include "NSLog.h"
#include "NSWorkspace.h"
#include "PreferencesForm.h"
#include "StringExtensions.h"
#include "TempDir.h"
#include "UserDefaults.h"
#include "Versions.h"

namespace {

// Reports the last value it was given and records every call to setEnabled, which always succeeds.
class RecordingLoginItem : public LoginItem {
public:
    bool isEnabled() const override { return enabled; }
    bool setEnabled(bool value) override {
        calls.push_back(value);
        enabled = value;
        return true;
    }
    bool enabled = false;
    std::vector<bool> calls;
};

// Flips the box and then calls its handler as a click would; a box without a handler is only
// flipped.
void toggle(FormElementCheckBox& box) {
    box.setValue(!box.value());
    if (box.valueChanged()) box.valueChanged()(box);
}

class PreferencesFormTest : public AppKitTest {
protected:
    PreferencesFormTest() { UserDefaults::resetStandard(); }
    // User defaults and the file logger are process-wide, so they are reset and a setting changed
    // by one test does not leak into another.
    ~PreferencesFormTest() override {
        FileErrorLogger::setIsEnabled(false);
        FileErrorLogger::setLogDirectoryValue(std::nullopt);
        UserDefaults::resetStandard();
    }

    std::shared_ptr<PreferencesForm> makeForm() {
        // The lambda counts the form's requests to update the status item; the last service is the
        // path of an os-release file that the form reads for its subtitle.
        return std::make_shared<PreferencesForm>(PreferencesForm::Services{
            model, sleep, login, [this] { ++statusItemUpdates; }, dir.write("os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n")});
    }
    std::shared_ptr<FormElementCheckBox> loggingBox(PreferencesForm& form) {
        // The logging check box is the left half of the double row whose right half is the
        // open-folder button.
        return std::dynamic_pointer_cast<FormElementCheckBox>(form.openDoubleElement()->leftElement());
    }
    // The texts of every hint row, one a line.
    static std::string hints(const PreferencesForm& form) {
        // Hints are found by type among all elements, so the check does not depend on where each
        // hint row sits.
        std::string all;
        for (const auto& element : form.elements()) {
            if (auto hint = std::dynamic_pointer_cast<FormElementHintText>(element)) all += hint->value() + "\n";
        }
        return all;
    }

    TempDir dir;
    ScopedEnv home{"HOME", dir.path()};
    ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
    // Nothing creates the data folder here; the no-save check looks for its data file.
    std::shared_ptr<ShortcutModel> model = std::make_shared<ShortcutModel>(URL::fileURLWithPath(dir.file("data"), true));
    std::shared_ptr<SimulatedPowerAssertions> assertions = std::make_shared<SimulatedPowerAssertions>();
    // Declared before the helper, so the simulated backend is already installed when the helper is
    // constructed.
    ScopedPowerAssertionBackend assertionBackend{assertions};
    std::shared_ptr<PreventSleepHelper> sleep = std::make_shared<PreventSleepHelper>();
    std::shared_ptr<RecordingLoginItem> login = std::make_shared<RecordingLoginItem>();
    int statusItemUpdates = 0;
};

TEST_F(PreferencesFormTest, ShowsTheStoredSettingsWithAbsentOnesAtTheirDefaults) {
    // Only the logging setting is stored beforehand; the three model settings stay absent to show
    // their defaults.
    UserDefaults::standard().set(true, "enableDebugLogging");
    auto form = makeForm();
    EXPECT_FALSE(form->autoStartElement()->value());
    EXPECT_TRUE(form->showMenuBarIconElement()->value()) << "absent counts as shown";
    EXPECT_FALSE(form->preventSleepElement()->value()) << "absent counts as off";
    EXPECT_TRUE(loggingBox(*form)->value());
    EXPECT_EQ(form->layout(), Form::Layout::topHeaders);

    // The form reads the model when it is made, so a second form is needed to see the changed
    // values.
    model->data.autoStart = true;
    model->data.showMenuBar = false;
    model->data.preventSleep = true;
    auto again = makeForm();
    EXPECT_TRUE(again->autoStartElement()->value());
    EXPECT_FALSE(again->showMenuBarIconElement()->value());
    EXPECT_TRUE(again->preventSleepElement()->value());
}

TEST_F(PreferencesFormTest, SwitchesTakeEffectAtOnceWithoutSaving) {
    auto form = makeForm();
    // Each toggle of start at login both stores autoStart in the model and calls the login item
    // with the new value.
    toggle(*form->autoStartElement());
    EXPECT_TRUE(model->data.autoStart);
    EXPECT_EQ(login->calls, std::vector<bool>{true});
    toggle(*form->autoStartElement());
    EXPECT_EQ(login->calls, (std::vector<bool>{true, false}));

    toggle(*form->showMenuBarIconElement());
    EXPECT_EQ(model->data.showMenuBar, std::optional<bool>(false)) << "stored, no longer absent";
    // Toggling the menu bar icon asks for exactly one status item update.
    EXPECT_EQ(statusItemUpdates, 1);

    toggle(*form->preventSleepElement());
    // The first assertion's ID is kept to show that ticking again after unticking takes a new one
    // instead of reusing it.
    const IOPMAssertionID first = sleep->assertionID();
    EXPECT_NE(first, kIOPMNullAssertionID);
    EXPECT_EQ(assertions->heldAssertions().size(), 1u);
    toggle(*form->preventSleepElement());
    EXPECT_EQ(model->data.preventSleep, std::optional<bool>(false));
    EXPECT_EQ(sleep->assertionID(), kIOPMNullAssertionID);
    EXPECT_TRUE(assertions->heldAssertions().empty());
    toggle(*form->preventSleepElement());
    EXPECT_NE(sleep->assertionID(), kIOPMNullAssertionID);
    EXPECT_NE(sleep->assertionID(), first) << "a new assertion";
    // Refused by the system: none held, and unticking only stores the setting.
    assertions->setCreateResult(kIOReturnError);
    // The state before this is ticked, so this pair unticks, which releases the assertion, and
    // then ticks while creation fails; the model still stores true.
    toggle(*form->preventSleepElement());
    toggle(*form->preventSleepElement());
    EXPECT_EQ(sleep->assertionID(), kIOPMNullAssertionID);
    EXPECT_EQ(model->data.preventSleep, std::optional<bool>(true));
    // Unticking while no assertion is held stores false and has nothing to release.
    toggle(*form->preventSleepElement());
    EXPECT_EQ(model->data.preventSleep, std::optional<bool>(false));
    EXPECT_TRUE(assertions->heldAssertions().empty());

    // The logging box writes the enableDebugLogging default and switches the file logger at once.
    toggle(*loggingBox(*form));
    EXPECT_TRUE(UserDefaults::standard().boolForKey("enableDebugLogging"));
    EXPECT_TRUE(FileErrorLogger::isEnabled());
    EXPECT_FALSE(std::filesystem::exists(dir.file("data/data.cadn"))) << "nothing is saved by the form";
}

// Keeping the computer awake is logind's idle inhibitor: on a bus without
// logind the setting says it cannot work here, instead of being ticked in
// vain. Both on a private bus, one with a fake logind.
TEST_F(PreferencesFormTest, KeepingAwakeSaysWhenLogindIsMissing) {
    // The test is skipped where dbus-daemon is not available.
    CADENSOR_REQUIRE_TOOL(PrivateBus::available(), "dbus-daemon");
    PrivateBus* privateBus = PrivateBus::shared();
    ASSERT_NE(privateBus, nullptr) << "dbus-daemon did not start";
    // Each pass makes its own connection and backend; only the first pass has a fake logind on the
    // bus.
    for (bool logindRuns : {true, false}) {
        SCOPED_TRACE(logindRuns ? "logind runs" : "no logind");
        // The fake logind lives until the end of the pass, so it is still on the bus when the form
        // is made.
        std::unique_ptr<FakeLogind> logind;
        if (logindRuns) {
            logind = std::make_unique<FakeLogind>(privateBus->address());
            ASSERT_TRUE(logind->started());
        }
        std::string error;
        auto bus = dbus::Bus::openAddress(privateBus->address(), &error);
        ASSERT_TRUE(bus) << error;
        // Standard error is captured while connecting, so any message written then stays out of
        // the test output; the capture is thrown away.
        testing::internal::CaptureStderr();
        // The backend connects whether or not logind is there; what it found shows only in the
        // form's hint.
        auto backend = LogindPowerAssertions::connect(bus, dbus::login1::busName);
        ASSERT_TRUE(backend);
        ScopedPowerAssertionBackend scope(backend);
        // The bus answers in order: once a ping is back, so is logind's check.
        bool answered = false;
        dbus::PendingCall ping = bus->ping([&] { answered = true; });
        ASSERT_TRUE(loop_->runUntil([&] { return answered; }));
        testing::internal::GetCapturedStderr();

        auto form = makeForm();
        const std::string text = hints(*form);
        // The usual hint appears in both passes; the cannot-work note, with its reason, is added
        // only when logind is absent.
        EXPECT_NE(text.find(localized("PreferencesPreventSleepHint")), std::string::npos) << text;
        if (logindRuns) {
            EXPECT_EQ(text.find("cannot"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find("cannot"), std::string::npos) << text;
            EXPECT_NE(text.find("logind is not running"), std::string::npos) << text;
        }
    }
}

// The program picks the idle inhibitor at start as it does every source:
// without a system bus it falls back to the simulation, which holds off
// nothing, and the setting says so; with logind on the bus it says nothing.
TEST_F(PreferencesFormTest, KeepingAwakeSaysWhenTheProgramHadToSimulateIt) {
    CADENSOR_REQUIRE_TOOL(PrivateBus::available(), "dbus-daemon");
    PrivateBus* privateBus = PrivateBus::shared();
    ASSERT_NE(privateBus, nullptr) << "dbus-daemon did not start";
    FakeLogind logind(privateBus->address());
    ASSERT_TRUE(logind.started());
    struct Case {
        const char* what;
        std::string systemBus;
        bool simulated;
    };
    // The first address names a socket that does not exist inside the temporary folder, so no
    // system bus can be reached through it.
    const Case cases[] = {
        {"no system bus", "unix:path=" + dir.file("no-system-bus"), true},
        {"logind on the system bus", privateBus->address(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The backend is chosen from the system bus address set here, which is restored after each
        // pass.
        ScopedEnv systemBus{"DBUS_SYSTEM_BUS_ADDRESS", c.systemBus};
        auto backend = makeSystemPowerAssertionBackend();
        // The simulation is chosen only when no system bus answers; with logind on the bus the
        // real backend is used.
        ASSERT_EQ(std::dynamic_pointer_cast<SimulatedPowerAssertions>(backend) != nullptr, c.simulated);
        ScopedPowerAssertionBackend scope(backend);
        if (!c.simulated) {
            // Once the bus has answered a ping, it has answered logind's check too.
            auto bus = dbus::Bus::shared(dbus::BusKind::system);
            ASSERT_TRUE(bus);
            bool answered = false;
            dbus::PendingCall ping = bus->ping([&] { answered = true; });
            ASSERT_TRUE(loop_->runUntil([&] { return answered; }));
        }
        const std::string text = hints(*makeForm());
        EXPECT_NE(text.find(localized("PreferencesPreventSleepHint")), std::string::npos) << text;
        if (c.simulated) {
            EXPECT_NE(text.find("cannot work here: there is no system bus"), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("cannot"), std::string::npos) << text;
        }
    }
}

// The login item as the application keeps it: the autostart entry in the
// test's configuration folder.
class AutostartLoginItem : public LoginItem {
public:
    static constexpr const char* identifier = "org.example.cadensor.launcher";
    // Each call goes through the service-management functions to whichever login item backend is
    // installed, here the autostart entries.
    bool isEnabled() const override { return SMLoginItemIsEnabled(identifier); }
    bool setEnabled(bool enabled) override { return SMLoginItemSetEnabled(identifier, enabled); }
    bool isSwitchedOffBySession() const override { return SMLoginItemIsSwitchedOffBySession(identifier); }
};

// Start at login switched off in the desktop's session settings stays off
// (every start registers it again), and the setting says so beside it;
// unticked and ticked again here, it is on.
TEST_F(PreferencesFormTest, StartAtLoginSaysWhenTheSessionSettingsSwitchedItOff) {
    // For this test, login items are kept as XDG autostart entries under the test's configuration
    // folder.
    ScopedLoginItemBackend entries{std::make_shared<XDGAutostartLoginItems>("/opt/cadensor/cadensor-launcher", "Cadensor")};
    auto item = std::make_shared<AutostartLoginItem>();
    ASSERT_TRUE(item->setEnabled(true));
    const std::string entry = XDGAutostartLoginItems::entryPath(AutostartLoginItem::identifier);
    // Writes the entry back with Hidden=true appended, as the desktop's session settings do when
    // the user switches the item off.
    dir.write("config/autostart/" + std::string(AutostartLoginItem::identifier) + ".desktop",
              TempDir::read(entry) + "Hidden=true\n");
    ASSERT_TRUE(item->setEnabled(true)) << "the next start";
    model->data.autoStart = true;
    // The fixture's recording item is dropped so that only the autostart item is used; the empty
    // braces give no status item callback.
    login = nullptr;
    auto form = std::make_shared<PreferencesForm>(PreferencesForm::Services{model, sleep, item, {}});
    const std::string note = localized("PreferencesStartAtLoginSwitchedOff");
    // The hint row comes directly after the start at login box, which is checked just below.
    auto hint = [&] { return std::dynamic_pointer_cast<FormElementHintText>(form->elements().at(1))->value(); };
    ASSERT_EQ(form->elements().at(0), form->autoStartElement());
    // With autoStart on in the model but the entry hidden by the session, the note is appended to
    // the hint after a space.
    EXPECT_EQ(hint(), localized("PreferencesStartAtLoginHint") + " " + note);

    // The box in the window, clicked.
    auto window = makeWindow(460, 620);
    auto host = FormViewController::make(form);
    window->setContentViewController(host);
    // Appearing and layout give the check box a frame, so the click lands on it.
    host->viewWillAppear();
    window->layoutIfNeeded();
    auto& box = *dynamic_cast<FormCheckBox&>(*form->autoStartElement()).checkBox();
    // Unticking turns the setting off and drops the note, since an item that is off is no longer
    // reported as switched off by the session.
    click(window, box);
    EXPECT_FALSE(model->data.autoStart);
    EXPECT_EQ(hint(), localized("PreferencesStartAtLoginHint"));
    // Laid out again after the hint text changed, so the second click hits the box where it now
    // sits.
    window->layoutIfNeeded();
    click(window, box);
    EXPECT_TRUE(model->data.autoStart);
    EXPECT_EQ(hint(), localized("PreferencesStartAtLoginHint"));
    // Ticking again from here rewrites the entry without Hidden, so the item is really on.
    EXPECT_TRUE(item->isEnabled());
    EXPECT_EQ(TempDir::read(entry).find("Hidden"), std::string::npos);
}

TEST_F(PreferencesFormTest, HandlersDoNothingOnceTheFormIsGone) {
    auto form = makeForm();
    auto box = form->autoStartElement();
    // The handler is copied out so it can be called after the form is freed; it must find the form
    // gone and call nothing.
    auto handler = box->valueChanged();
    form.reset();
    box->setValue(true);
    handler(*box);
    EXPECT_TRUE(login->calls.empty());
}

TEST_F(PreferencesFormTest, LoggingOffRemovesOnlyTheLoggersDayFiles) {
    // Logs go to a folder inside the temporary folder, with logging on in both the logger and user
    // defaults.
    FileErrorLogger::setLogDirectory(URL::fileURLWithPath(dir.file("logs"), true));
    FileErrorLogger::setIsEnabled(true);
    UserDefaults::standard().set(true, "enableDebugLogging");
    // Writes today's day file through the logger itself.
    FileErrorLogger::write("today");
    const std::string old = dir.write("logs/2026-01-02.log", "x");
    const std::string notes = dir.write("logs/notes.txt", "keep");
    // These files sit beside the day files and must survive switching off: a backup with another
    // extension, a name with one-digit month and day, and a file that is not a log.
    const std::string backup = dir.write("logs/2026-01-02.log.bak", "keep");
    const std::string nearly = dir.write("logs/2026-1-2.log", "keep");
    std::size_t dayFiles = 0;
    // Counts names of fourteen characters ending in .log, which is ten for a date with four-digit
    // year and two-digit month and day plus four for the extension; the one-digit name has twelve
    // and the backup ends in .bak.
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("logs")))
        dayFiles += entry.path().filename().string().size() == 14 && entry.path().extension() == ".log";
    ASSERT_EQ(dayFiles, 2u) << "today's file and an old one";

    // The test clock stands before the files' creation times: switching off
    // removes them whatever their age.
    auto form = makeForm();
    toggle(*loggingBox(*form));
    EXPECT_FALSE(UserDefaults::standard().boolForKey("enableDebugLogging"));
    EXPECT_FALSE(FileErrorLogger::isEnabled());
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("logs")))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // Sorted because the order of directory iteration is unspecified.
    EXPECT_EQ(left, (std::vector<std::string>{"2026-01-02.log.bak", "2026-1-2.log", "notes.txt"}));
}

TEST_F(PreferencesFormTest, OpenDataFolderOpensTheFolderOfTheDataFile) {
    std::vector<URL> opened;
    // Replaces the workspace opener with one that records the URL and reports success, so nothing
    // is launched.
    ScopedWorkspaceOpener opener([&](const URL& url) {
        opened.push_back(url);
        return true;
    });
    auto form = makeForm();
    auto button = std::dynamic_pointer_cast<FormElementButton>(form->openDoubleElement()->rightElement());
    ASSERT_TRUE(button);
    EXPECT_EQ(button->title(), localized("PreferencesOpenDatabase"));
    button->buttonClickedHandler()(*button);
    ASSERT_EQ(opened.size(), 1u);
    // Normalising removes doubled separators; the opened path has no trailing slash while the
    // expected folder keeps one, so one is added before the comparison.
    EXPECT_EQ(std::filesystem::path(opened[0].path()).lexically_normal().string() + "/",
              std::filesystem::path(dir.file("data/")).lexically_normal().string());
}

// "Open data folder" clicked where nothing can open a folder: xdg-open is
// missing, or it finds no program for folders, or the one it found failed.
// The user is told on standard error, as for the program's other failures:
// one line of the program's own, naming the folder and why; nothing of
// what xdg-open writes reaches standard error as it is.
TEST_F(PreferencesFormTest, OpenDataFolderSaysWhenNothingOpensTheFolder) {
    struct Case {
        const char* name;
        std::optional<std::string> opener;  // the xdg-open script; none: no xdg-open
        std::string why;
    };
    // Each fake xdg-open first writes a stray line of its own to standard error, which must not
    // reach the test's standard error.
    const std::string noise = "echo '/usr/bin/xdg-open: 882: www-browser: not found' >&2\n";
    const Case cases[] = {
        {"no xdg-open", std::nullopt, "xdg-open cannot be started"},
        {"no program for folders",
         "#!/bin/sh\n" + noise + "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n",
         "no program is set up to open it"},
        {"the program failed", "#!/bin/sh\n" + noise + "echo 'xdg-open: failed' >&2\nexit 4\n",
         "the program that opens it failed"},
    };
    // One window and one form serve all cases, and the button is clicked for real, so the opener
    // runs as it does in the application.
    auto window = makeWindow(460, 620);
    auto form = makeForm();
    auto host = FormViewController::make(form);
    window->setContentViewController(host);
    host->viewWillAppear();
    window->layoutIfNeeded();
    auto button = std::dynamic_pointer_cast<FormButton>(form->openDoubleElement()->rightElement());
    ASSERT_TRUE(button);
    // With no replacement opener the real one runs, and it finds xdg-open through PATH.
    ScopedWorkspaceOpener real(nullptr);
    const std::string folder = std::filesystem::path(dir.file("data")).lexically_normal().string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, holding either its script or nothing, which then becomes
        // the whole PATH.
        const std::string bin = dir.file(std::string("bin-") + c.name);
        std::filesystem::create_directories(bin);
        if (c.opener) {
            const std::string script = dir.write(std::string("bin-") + c.name + "/xdg-open", *c.opener);
            ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
        }
        // PATH is only this folder, so no xdg-open installed on the system can be found.
        ScopedEnv path("PATH", bin);
        std::mutex mutex;
        std::vector<std::string> told;
        // Logged lines are collected under a lock because the report may come from another thread;
        // the previous handler is put back after the click.
        NSLogHandler previous = NSLogSetHandler([&](std::string_view line) {
            std::lock_guard lock(mutex);
            told.emplace_back(line);
        });
        auto lines = [&] {
            std::lock_guard lock(mutex);
            return told;
        };
        testing::internal::CaptureStderr();
        click(window, *button->button());
        const bool said = loop_->runUntil([&] { return !lines().empty(); }, 30);
        const std::string standardError = testing::internal::GetCapturedStderr();
        NSLogSetHandler(previous);
        ASSERT_TRUE(said) << "nothing was said";
        // Exactly one line per failure, beginning with the program's prefix and the folder and
        // giving the reason for the case.
        ASSERT_EQ(lines().size(), 1u);
        const std::string line = lines().front();
        EXPECT_EQ(line.rfind("cadensor: cannot open " + folder, 0), 0u) << line;
        EXPECT_NE(line.find(c.why), std::string::npos) << line;
        // Nothing xdg-open writes, including the stray line, may reach standard error.
        EXPECT_EQ(standardError.find("xdg-open"), std::string::npos) << standardError;
    }
}

// The version text is the app's version and build, a comma and a space, then the system version
// read from the file.
TEST(OSVersionTest, ReadsTheProductVersionFromAnOsReleaseFile) {
    struct Case {
        const char* name;
        std::optional<std::string> contents;  // none: no file
        std::string expected;
    };
    // A non-empty PRETTY_NAME wins, otherwise VERSION_ID, otherwise None; single quotes keep
    // backslashes and dollars as written, while double quotes take backslash escapes, and an
    // unclosed quote is skipped.
    const Case cases[] = {
        {"no file", std::nullopt, "None"},
        {"empty", "", "None"},
        {"double quotes", "NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"single quotes", "PRETTY_NAME='A $b \\c'\n", "A $b \\c"},
        {"escapes", "PRETTY_NAME=\"say \\\"hi\\\" \\\\ \\$x\"\n", "say \"hi\" \\ $x"},
        {"bare", "PRETTY_NAME=Arch\n", "Arch"},
        {"only the version", "VERSION_ID=\"12\"\n", "12"},
        {"empty pretty name", "PRETTY_NAME=\"\"\nVERSION_ID=12\n", "12"},
        {"unclosed quote", "PRETTY_NAME=\"broken\nVERSION_ID=7\n", "7"},
        {"comments and CRLF", "# PRETTY_NAME=no\r\nVERSION_ID=3.1\r\n", "3.1"},
        {"not key=value", "garbage\n\n=\nPRETTY_NAME\n", "None"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.file(std::string("os-") + c.name);
        // A case without contents writes no file, so the path does not exist.
        if (c.contents) std::ofstream(path) << *c.contents;
        EXPECT_EQ(OSVersion::productVersion(path), c.expected) << c.name;
        EXPECT_EQ(PreferencesForm::versionText(path), appVersionWithBuildString() + ", " + c.expected) << c.name;
    }
    // A folder in place of the file gives None, as a missing file does.
    EXPECT_EQ(OSVersion::productVersion(dir.path()), "None") << "a folder";
}

TEST_F(PreferencesFormTest, SubtitleNamesTheBuildAndTheSystem) {
    auto form = makeForm();
    // The subtitle must hold the app version followed by a parenthesised part, and the system name
    // from the fixture's os-release file.
    EXPECT_EQ(form->title(), std::optional<std::string>(localized("AppTitle")));
    ASSERT_TRUE(form->subtitle());
    EXPECT_NE(form->subtitle()->find(appVersionString() + " ("), std::string::npos) << *form->subtitle();
    EXPECT_NE(form->subtitle()->find("Debian GNU/Linux 12 (bookworm)"), std::string::npos) << *form->subtitle();
}

// Tab goes through the settings top to bottom, then left to right: each
// check box with its label is one stop, and the folder button follows the
// logging box beside it.
TEST_F(PreferencesFormTest, TabGoesThroughTheSettingsAsTheyRead) {
    auto window = makeWindow(460, 620);
    auto form = makeForm();
    auto host = FormViewController::make(form);
    host->setHasStickyHeaders(true);
    window->setContentViewController(host);
    host->viewWillAppear();
    // The window is made key, so it has a first responder for Tab to move.
    window->makeKeyAndOrderFront();
    // Time is advanced so the host's pending render runs before layout.
    loop_->advance(0.2);
    window->layoutIfNeeded();
    // A check box element maps to its control view; anything else maps to null, which fails the
    // comparison.
    auto boxOf = [](const std::shared_ptr<FormElement>& element) -> NSView* {
        auto box = std::dynamic_pointer_cast<FormCheckBox>(element);
        return box ? box->checkBox().get() : nullptr;
    };
    auto button = std::dynamic_pointer_cast<FormButton>(form->openDoubleElement()->rightElement());
    ASSERT_TRUE(button);
    const std::vector<NSView*> expected = {boxOf(form->autoStartElement()), boxOf(form->showMenuBarIconElement()),
                                           boxOf(form->preventSleepElement()),
                                           boxOf(form->openDoubleElement()->leftElement()), button->button().get()};
    // Starting with no first responder, the first Tab must land on the first setting.
    window->makeFirstResponder(nullptr);
    std::vector<NSView*> stops;
    // One press more than there are stops, so the last press shows Tab wrapping round; five stops
    // give six presses.
    for (std::size_t i = 0; i <= expected.size(); ++i) {
        press(window, NSEventKey::tab);
        stops.push_back(dynamic_cast<NSView*>(window->firstResponder()));
    }
    EXPECT_EQ(std::vector<NSView*>(stops.begin(), stops.end() - 1), expected);
    EXPECT_EQ(stops.back(), expected.front()) << "Tab comes round";
}

TEST_F(PreferencesFormTest, PicturesInLightAndDark) {
    // Real Pango font metrics lay the pictures out with real text sizes, and the simulated
    // appearance lets the desktop switch between light and dark.
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    auto desktop = std::make_shared<SimulatedAppearance>();
    ScopedAppearanceBackend backend{desktop};
    auto window = makeWindow(460, 620);
    auto host = FormViewController::make(makeForm());
    host->setHasStickyHeaders(true);
    window->setContentViewController(host);
    host->viewWillAppear();
    for (bool dark : {false, true}) {
        // After each switch, time is advanced so the change of appearance reaches the views before
        // they are laid out and rendered.
        desktop->setDark(dark);
        loop_->advance(0.2);
        window->layoutIfNeeded();
        const std::string path = testOutputFolder() + "wip-oprefs-preferences-" + (dark ? "dark" : "light") + ".png";
        ASSERT_TRUE(window->renderPNG(path)) << path;
        expectPictureShows(path, dark, {CGRect(CGPoint(0, 0), window->contentView()->frame().size)});
    }
}

}  // namespace
