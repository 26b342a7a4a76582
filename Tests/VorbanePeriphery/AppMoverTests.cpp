/*
 * Tests the mover that offers to copy a running application folder into an applications folder,
 * relaunch from the copy and remove the original. Every outside dependency (bundle location,
 * application folders, names, exit, process id, writability, privileged launcher) is set through
 * AppMover::environment(), and alerts are answered from a queue in a recording modal responder.
 * The fixture builds a source folder whose executable writes the path it was started from into a
 * note, so a relaunch shows where it ran; the mover waits for a short sleep child before
 * relaunching, and finishRelaunch reaps that child and runs the loop until the exit and the note
 * appear. Cases cover folder detection through links, the choice of install location, accepted and
 * declined moves, trashing an older running copy, layouts that must stay untouched, links in
 * copies, argument-only privileged installs, a second prompt after a cancelled authorization, what
 * started programs inherit, and a small drawing function.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>

#include "AppMover.h"
#include "ChildStart.h"
#include "CGContext.h"
#include "NSBezierPath.h"
#include "NSImage.h"
#include "NSApplication.h"
#include "NSModalResponder.h"
#include "RunLoop.h"
#include "TempDir.h"

// Passed to posix_spawn so children get this process's environment, including variables set by
// ScopedEnv.
extern char** environ;
namespace fs = std::filesystem;

namespace {

// Starts the program at arguments[0] by exact path (posix_spawn, no PATH search); on failure the
// expectation fails and -1 is returned.
pid_t start(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    // The pointers refer into the by-value arguments vector, which lives until start returns.
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

// Blocks until the child ends and returns the raw wait status, for use with WIFSIGNALED and
// WTERMSIG.
int reap(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// Writes a shell script and makes it executable so it can be spawned directly; returns its full
// path.
std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
    std::string path = dir.write(name, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// A self-contained application folder: the executable and its resources.
void makeApplication(const TempDir& dir, const std::string& name) {
    // An executable plus one resource file under a resource folder, enough for the mover to treat
    // the folder as an application.
    script(dir, name + "/myapp", "exit 0\n");
    dir.write(name + "/Marquelle_App.bundle/en.lproj/Localizable.strings", "");
}

// Every entry under the folder, links not followed, with its kind and size.
std::set<std::string> tree(const std::string& folder) {
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        auto status = entry.symlink_status();
        std::string line = entry.path().string() + " " + std::to_string(int(status.type()));
        if (fs::is_regular_file(status)) line += " " + std::to_string(entry.file_size());
        entries.insert(line);
    }
    return entries;
}

class AppMoverTest : public ::testing::Test {
protected:
    // isMoving and the shared application are static and survive between tests, so each test
    // starts them afresh.
    void SetUp() override {
        AppMover::isMoving = false;
        NSApplication::shared().reset();
        // The application folder: an executable that says where it ran from.
        // The note appears whole (renamed into place), so a test that sees
        // the file never reads it half written.
        script(root, "src/MyApp/myapp",
               "echo \"$0\" > '" + root.file("launched.part") + "' && mv '" + root.file("launched.part") + "' '" +
                   root.file("launched") + "'\n");
        // With myapp this gives the source folder two entries, the count checked by itemCount
        // below.
        root.write("src/MyApp/Resources/data.txt", "data");
        fs::create_directories(apps);
        auto& env = AppMover::environment();
        env.mainBundleURL = [this] { return URL::fileURLWithPath(source, true); };
        env.applicationDirectories = [this] { return std::vector<URL>{URL::fileURLWithPath(apps, true)}; };
        env.executableName = [] { return std::string("myapp"); };
        env.applicationName = [] { return std::optional<std::string>("My App"); };
        // Records the status instead of ending the test process.
        env.exit = [this](int status) { exitStatus = status; };
        // The process the relaunch waits for: a short-lived child of the test.
        env.processIdentifier = [this] {
            // Each call starts a new sleep child and records it; a test that sees waitedFor still
            // -1 knows no relaunch was prepared.
            waitedFor = start({"/bin/sleep", "0.2"});
            return waitedFor;
        };
    }
    void TearDown() override {
        // Restores the real environment so the closures capturing this fixture do not outlive it.
        AppMover::resetEnvironment();
        AppMover::isMoving = false;
        NSApplication::shared().reset();
    }
    // Lets the waited-for process end and the relaunch and removal happen.
    void finishRelaunch() {
        // The mover waits for the recorded child to end before relaunching; reaping it lets that
        // happen, then the loop runs, with a limit of 10, until exit was called and the relaunched
        // program wrote its note.
        ASSERT_GT(waitedFor, 0);
        reap(waitedFor);
        EXPECT_TRUE(loop->runUntil([&] { return exitStatus.has_value() && fs::exists(root.file("launched")); }, 10));
    }

    TestRunLoop loop;
    TempDir root;
    // These paths are built from root, so they must stay declared after it.
    std::string source = root.file("src/MyApp");
    std::string apps = root.file("apps");
    std::string destination = root.file("apps/MyApp");
    std::shared_ptr<RecordingModalResponder> responder = std::make_shared<RecordingModalResponder>();
    // Installs the recording responder for the fixture's lifetime; declared after responder so it
    // is built from it.
    ScopedModalResponder scopedResponder{responder};
    std::optional<int> exitStatus;
    pid_t waitedFor = -1;
};

TEST_F(AppMoverTest, ApplicationsFolders) {
    struct Case {
        std::string path;
        bool inside;
    };
    // Matching is by plain path prefix, so apps + "Other" counts; any folder named exactly
    // Applications counts too, but Applicationsx does not.
    for (const Case& c : {Case{apps + "/MyApp", true}, Case{apps + "Other/MyApp", true},  // a plain prefix
                          Case{"/home/u/Applications/MyApp", true}, Case{"/x/Applications", true},
                          Case{"/home/u/Applicationsx/MyApp", false}, Case{"/home/u/MyApp", false}}) {
        EXPECT_EQ(AppMover::isInApplicationsFolder(URL::fileURLWithPath(c.path, true)), c.inside) << c.path;
    }
    // A link to the applications folder, or a program reached through one.
    fs::create_directories(apps + "/Sub/MyApp");
    // A path reached through a link to the applications folder is resolved and counts as inside.
    fs::create_directory_symlink(apps, root.file("link"));
    EXPECT_TRUE(AppMover::isInApplicationsFolder(URL::fileURLWithPath(root.file("link/Sub/MyApp"), true)));
    // Conversely, the configured folder is now the link and the program's real path is under its
    // target.
    AppMover::environment().applicationDirectories = [this] {
        return std::vector<URL>{URL::fileURLWithPath(root.file("link"), true)};
    };
    EXPECT_TRUE(AppMover::isInApplicationsFolder(URL::fileURLWithPath(apps + "/Sub/MyApp", true)));
    EXPECT_FALSE(AppMover::isInApplicationsFolder(URL::fileURLWithPath(source, true)));
    EXPECT_TRUE(AppMover::hasNonEmptyPath(URL::fileURLWithPath("/a")));
    // A path of only blanks counts as empty.
    EXPECT_FALSE(AppMover::hasNonEmptyPath(URL::fileURLWithPath(" \t ")));
    // myapp and Resources make 2; a missing folder gives 0.
    EXPECT_EQ(AppMover::itemCount(URL::fileURLWithPath(root.file("src/MyApp"), true)), 2);
    EXPECT_EQ(AppMover::itemCount(URL::fileURLWithPath(root.file("missing"), true)), 0);
}

TEST_F(AppMoverTest, PreferredLocationIsTheFullestExistingFolder) {
    // 40 entries in big against 3 in small; hidden entries are counted too.
    for (int i = 0; i < 40; ++i) root.write("big/" + std::to_string(i), "");
    for (int i = 0; i < 3; ++i) root.write("small/." + std::to_string(i), "");  // hidden entries count
    fs::create_directory_symlink(root.file("big"), root.file("biglink"));
    auto& env = AppMover::environment();
    env.applicationDirectories = [&] {
        return std::vector<URL>{URL::fileURLWithPath(root.file("biglink"), true),
                                URL::fileURLWithPath(root.file("small"), true),
                                URL::fileURLWithPath(root.file("missing"), true)};
    };
    // The link to the fullest folder wins and is reported by its canonical path; the missing
    // folder is skipped.
    EXPECT_EQ(AppMover::preferredInstallLocation()->path(), fs::canonical(root.file("big")).string());
    root.write("other/a", "");
    root.write("again/a", "");
    env.applicationDirectories = [&] {
        return std::vector<URL>{URL::fileURLWithPath(root.file("other"), true),
                                URL::fileURLWithPath(root.file("again"), true)};
    };
    // With one entry each, the later folder in the list wins the tie.
    EXPECT_EQ(AppMover::preferredInstallLocation()->path(), fs::canonical(root.file("again")).string());
    env.applicationDirectories = [&] { return std::vector<URL>{URL::fileURLWithPath(root.file("missing"), true)}; };
    // No existing folder yields an empty result.
    EXPECT_FALSE(AppMover::preferredInstallLocation());
}

TEST_F(AppMoverTest, AcceptedMoveCopiesRelaunchesFromTheCopyAndRemovesTheOld) {
    // The first button accepts the move.
    responder->enqueue(NSModalResponse::alertFirstButtonReturn);
    AppMover::moveIfNeeded();
    ASSERT_EQ(responder->shown().size(), 1u);
    const auto& alert = responder->shown()[0];
    EXPECT_EQ(alert.informativeText.find("My App"), alert.informativeText.find("My App"));
    EXPECT_NE(alert.informativeText.find("My App"), std::string::npos);
    EXPECT_EQ(alert.informativeText.find("%@"), std::string::npos);
    EXPECT_EQ(alert.buttonTitles.size(), 2u);
    // isMoving stays set while the relaunch is pending; the copy already exists at this point.
    EXPECT_TRUE(AppMover::isMoving);
    EXPECT_TRUE(NSApplication::shared().isActive());
    EXPECT_EQ(TempDir::read(destination + "/Resources/data.txt"), "data");

    finishRelaunch();
    // The relaunched program's $0 shows it ran from the destination, and the original folder was
    // removed afterwards.
    EXPECT_EQ(TempDir::read(root.file("launched")), destination + "/myapp\n");
    EXPECT_EQ(exitStatus, 0);
    EXPECT_FALSE(fs::exists(source));
}

TEST_F(AppMoverTest, DeclinedOrAlreadyInstalledChangesNothing) {
    // The second button declines: nothing is copied and isMoving stays false.
    responder->enqueue(NSModalResponse::alertSecondButtonReturn);
    AppMover::moveIfNeeded();
    EXPECT_EQ(responder->shown().size(), 1u);
    EXPECT_FALSE(AppMover::isMoving);
    EXPECT_FALSE(fs::exists(destination));

    // Already under the applications folder, the mover shows no alert at all.
    AppMover::environment().mainBundleURL = [this] { return URL::fileURLWithPath(apps + "/Installed", true); };
    AppMover::moveIfNeeded();
    EXPECT_EQ(responder->shown().size(), 1u);  // no alert at all
}

TEST_F(AppMoverTest, ARunningOlderCopyIsKilledAndTrashedFirst) {
    // The trash is placed under XDG_DATA_HOME/Trash, with files/ and info/ entries as in the
    // freedesktop trash layout.
    ScopedEnv dataHome("XDG_DATA_HOME", root.file("share"));
    fs::create_directories(destination);
    fs::copy_file("/bin/sleep", destination + "/sleeper");
    root.write("apps/MyApp/old.txt", "old");
    // A copy of sleep runs from inside the destination; the test waits until /proc reports that
    // executable, since right after spawning the child may still carry this program's image.
    pid_t running = start({destination + "/sleeper", "30"});
    // Until the child has executed, its executable is still the test's.
    ASSERT_TRUE(loop->runUntil([&] { return fs::read_symlink("/proc/" + std::to_string(running) + "/exe").string() == destination + "/sleeper"; }, 30.0));

    responder->enqueue(NSModalResponse::alertFirstButtonReturn);
    AppMover::moveIfNeeded();
    int status = reap(running);
    // The older copy was ended with SIGKILL before its folder was trashed.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(TempDir::read(root.file("share/Trash/files/MyApp/old.txt")), "old");
    std::string info = TempDir::read(root.file("share/Trash/info/MyApp.trashinfo"));
    // The trash info records the original path followed by a deletion date.
    EXPECT_NE(info.find("[Trash Info]\nPath=" + destination + "\nDeletionDate="), std::string::npos) << info;
    EXPECT_FALSE(fs::exists(destination + "/old.txt"));
    EXPECT_EQ(TempDir::read(destination + "/Resources/data.txt"), "data");
    finishRelaunch();
}

// Where the program already is in the applications folder (seen through a
// link), where the two folders hold one another, or where the executable
// lies in a general folder, nothing is asked, moved, trashed or removed;
// with or without administrator rights.
TEST_F(AppMoverTest, NothingIsTouchedWhereSourceAndDestinationMeetOrTheFolderIsGeneral) {
    struct Case {
        std::string name;
        // Lays out the files under the folder; gives the program's folder
        // and the applications folder.
        std::function<std::pair<std::string, std::string>(const TempDir&)> layout;
    };
    // Each layout returns the program's folder and the applications folder; in every one, moving
    // would copy a folder into itself or out of a general folder.
    const std::vector<Case> cases = {
        {"applications folder links to the program's folder",
         [](const TempDir& d) {
             makeApplication(d, "src/MyApp");
             fs::create_directory_symlink(d.file("src"), d.file("apps"));
             return std::pair{d.file("src/MyApp"), d.file("apps")};
         }},
        {"program reached through a link is the destination",
         [](const TempDir& d) {
             makeApplication(d, "apps/MyApp");
             fs::create_directory_symlink(d.file("apps"), d.file("link"));
             return std::pair{d.file("link/MyApp"), d.file("apps")};
         }},
        {"destination holds the program",
         [](const TempDir& d) {
             makeApplication(d, "apps/MyApp/MyApp");
             fs::create_directory_symlink(d.file("apps"), d.file("link"));
             return std::pair{d.file("link/MyApp/MyApp"), d.file("apps")};
         }},
        {"program's folder holds the applications folder",
         [](const TempDir& d) {
             makeApplication(d, "src/MyApp");
             // The applications folder lies inside the program's own folder.
             return std::pair{d.file("src/MyApp"), d.file("src/MyApp/Marquelle_App.bundle")};
         }},
        {"destination is a link to the folder holding the program",
         [](const TempDir& d) {
             makeApplication(d, "src/MyApp");
             fs::create_directories(d.file("apps"));
             fs::create_directory_symlink(d.file("src"), d.file("apps/MyApp"));
             return std::pair{d.file("src/MyApp"), d.file("apps")};
         }},
        {"executable and resources among downloads",
         [](const TempDir& d) {
             // An unrelated file beside the executable marks the folder as a general one rather
             // than an application folder.
             makeApplication(d, "home/Downloads");
             d.write("home/Downloads/report.pdf", "%PDF");
             fs::create_directories(d.file("apps"));
             return std::pair{d.file("home/Downloads"), d.file("apps")};
         }},
        {"executable alone in downloads",
         [](const TempDir& d) {
             script(d, "home/Downloads/myapp", "exit 0\n");
             fs::create_directories(d.file("apps"));
             return std::pair{d.file("home/Downloads"), d.file("apps")};
         }},
        {"executable and resources in a bin folder",
         [](const TempDir& d) {
             makeApplication(d, "home/bin");
             fs::create_directories(d.file("apps"));
             return std::pair{d.file("home/bin"), d.file("apps")};
         }},
        {"prefix layout with the resources under share",
         [](const TempDir& d) {
             // Executable under bin and resources under share: the executable's folder is a
             // general bin folder.
             script(d, "prefix/bin/myapp", "exit 0\n");
             d.write("prefix/share/cadensor/Marquelle_App.bundle/en.lproj/Localizable.strings", "");
             fs::create_directories(d.file("apps"));
             return std::pair{d.file("prefix/bin"), d.file("apps")};
         }},
    };
    for (const Case& c : cases) {
        for (bool authorized : {false, true}) {
            SCOPED_TRACE(c.name + (authorized ? ", authorized" : ""));
            // Fresh folders each round; data holds the trash and launcher, so tree(dir) sees only
            // the layout.
            TempDir dir, data;
            ScopedEnv dataHome("XDG_DATA_HOME", data.path());
            auto [program, applications] = c.layout(dir);
            auto& env = AppMover::environment();
            env.mainBundleURL = [program] { return URL::fileURLWithPath(program, true); };
            env.applicationDirectories = [applications] {
                return std::vector<URL>{URL::fileURLWithPath(applications, true)};
            };
            const std::string asked = data.file("asked");
            // The launcher logs its arguments to asked and then runs them, so any privileged
            // attempt leaves that file.
            env.privilegedLauncher = script(data, "launcher", "echo \"$@\" >> '" + asked + "'\nexec \"$@\"\n");
            // Reporting nothing writable forces the path that needs administrator rights.
            env.isWritable = [authorized](const std::string&) { return !authorized; };
            const auto before = tree(dir.path());
            // The responder keeps alerts from earlier rounds, so the count is compared with its
            // value before this call.
            const std::size_t alerts = responder->shown().size();
            responder->enqueue(NSModalResponse::alertFirstButtonReturn);
            AppMover::moveIfNeeded();
            EXPECT_EQ(responder->shown().size(), alerts);
            EXPECT_EQ(tree(dir.path()), before);
            EXPECT_FALSE(fs::exists(data.file("Trash")));
            EXPECT_FALSE(fs::exists(asked));
            EXPECT_FALSE(AppMover::isMoving);
            EXPECT_FALSE(NSApplication::shared().isTerminated());
            // processIdentifier was never asked for, so no relaunch was prepared.
            EXPECT_EQ(waitedFor, -1);
            // Clears state so one failing round does not spill into the next.
            AppMover::isMoving = false;
            NSApplication::shared().reset();
            waitedFor = -1;
        }
    }
}

// Links inside the application folder stay links in the copy, whoever copies.
TEST_F(AppMoverTest, TheCopyKeepsLinksAsLinks) {
    // A relative file link and a dangling directory link must both reappear as links with the same
    // targets.
    fs::create_symlink("data.txt", source + "/Resources/current.txt");
    fs::create_directory_symlink("/nonexistent-target", source + "/Resources/elsewhere");
    auto& env = AppMover::environment();
    for (bool authorized : {false, true}) {
        SCOPED_TRACE(authorized ? "authorized" : "writable");
        fs::remove_all(destination);
        // This launcher runs its arguments unprivileged, so the authorized path can copy within
        // the test's folders.
        env.privilegedLauncher = script(root, "launcher", "exec \"$@\"\n");
        env.isWritable = [authorized](const std::string&) { return !authorized; };
        // Clears the last round's markers so finishRelaunch waits for this round's exit and note.
        exitStatus.reset();
        fs::remove(root.file("launched"));
        responder->enqueue(NSModalResponse::alertFirstButtonReturn);
        AppMover::moveIfNeeded();
        ASSERT_TRUE(fs::is_symlink(destination + "/Resources/current.txt"));
        EXPECT_EQ(fs::read_symlink(destination + "/Resources/current.txt"), "data.txt");
        ASSERT_TRUE(fs::is_symlink(destination + "/Resources/elsewhere"));
        EXPECT_EQ(fs::read_symlink(destination + "/Resources/elsewhere"), "/nonexistent-target");
        finishRelaunch();
        // The old folder is gone now; the next round starts from the copy.
        fs::rename(destination, source);
    }
}

TEST_F(AppMoverTest, AuthorizedInstallPassesPathsAsArgumentsOnly) {
    auto& env = AppMover::environment();
    env.privilegedLauncher = script(root, "launcher", "exec \"$@\"\n");
    // Quotes, blanks and substitutions stay part of the names.
    std::string odd = root.file("src/My 'App' \"$(touch " + root.file("pwned") + ")\"");
    fs::create_directories(odd);
    root.write("src/My 'App' \"$(touch " + root.file("pwned") + ")\"/f", "f");
    // A destination beginning with a dash and holding a semicolon, with old content that the
    // install must replace.
    std::string target = root.file("apps/-rf x; y");
    fs::create_directories(target + "/stale");
    auto result = AppMover::authorizedInstall(odd, target);
    EXPECT_FALSE(result.cancelled);
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(TempDir::read(target + "/f"), "f");
    EXPECT_FALSE(fs::exists(target + "/stale"));
    EXPECT_FALSE(fs::exists(root.file("pwned")));

    // Exit status 126 from the launcher is reported as cancelled; status 1, a missing launcher or
    // an empty source is a plain failure.
    env.privilegedLauncher = script(root, "dismissed", "exit 126\n");
    result = AppMover::authorizedInstall(odd, target);
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.succeeded);
    env.privilegedLauncher = script(root, "failing", "exit 1\n");
    result = AppMover::authorizedInstall(odd, target);
    EXPECT_FALSE(result.cancelled);
    EXPECT_FALSE(result.succeeded);
    env.privilegedLauncher = root.file("no-such-launcher");
    result = AppMover::authorizedInstall(odd, target);
    EXPECT_FALSE(result.succeeded);
    EXPECT_FALSE(AppMover::authorizedInstall("", target).succeeded);
}

TEST_F(AppMoverTest, CancelledAuthorizationAsksAgain) {
    auto& env = AppMover::environment();
    env.isWritable = [](const std::string&) { return false; };
    // Dismissed the first time, granted afterwards.
    env.privilegedLauncher = script(root, "launcher",
                                    "if [ ! -e '" + root.file("asked") + "' ]; then touch '" + root.file("asked") +
                                        "'; exit 126; fi\nexec \"$@\"\n");
    // The first alert is accepted but the launcher exits 126, so the same alert is shown again and
    // the queued second button declines it.
    responder->enqueue(NSModalResponse::alertFirstButtonReturn);
    responder->enqueue(NSModalResponse::alertSecondButtonReturn);
    AppMover::moveIfNeeded();
    ASSERT_EQ(responder->shown().size(), 2u);
    EXPECT_FALSE(responder->shown()[0].informativeText.empty());
    EXPECT_EQ(responder->shown()[0].informativeText, responder->shown()[1].informativeText);
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_FALSE(NSApplication::shared().isTerminated());

    // Granted now: the copy is made with the administrator's rights.
    responder->enqueue(NSModalResponse::alertFirstButtonReturn);
    AppMover::moveIfNeeded();
    EXPECT_EQ(TempDir::read(destination + "/Resources/data.txt"), "data");
    finishRelaunch();

    // A failing privileged copy ends the application.
    exitStatus.reset();
    env.privilegedLauncher = script(root, "failing", "exit 1\n");
    env.mainBundleURL = [this] { return URL::fileURLWithPath(root.file("src2/MyApp"), true); };
    makeApplication(root, "src2/MyApp");
    // An empty termination handler, so terminating the shared application leaves the test process
    // running.
    NSApplication::shared().setTerminationHandler([] {});
    responder->enqueue(NSModalResponse::alertFirstButtonReturn);
    AppMover::moveIfNeeded();
    EXPECT_TRUE(NSApplication::shared().isTerminated());
}

// The programs the mover starts (the privileged launcher, a task, the copy
// it starts again) get what the session gives a program, not the limit,
// signal handling and descriptors this program gave itself.
TEST_F(AppMoverTest, ProgramsItStartsGetTheSessionsLimitSignalsAndNoneOfOurDescriptors) {
    ScopedEnv mark("CHILD_START_MARK", "inherited");
    // What a program inherited, written whole to `report` (in the test's folder).
    const auto reporting = [this](const std::string& report) {
        return "(exec > '" + root.file(report + ".part") + "'\n" + RaisedProgramState::reportingScript() + ")\nmv '" +
               root.file(report + ".part") + "' '" + root.file(report) + "'\n";
    };
    const std::string task = script(root, "task", reporting("task-report"));
    const std::string launcher = script(root, "launcher", reporting("launcher-report") + "exec \"$@\"\n");
    script(root, "src/MyApp/myapp", reporting("relaunched-report") + "touch '" + root.file("launched") + "'\n");
    // While raised lives, this process runs with the altered limit, signals and descriptors the
    // comment above describes; each report must still equal the session's.
    RaisedProgramState raised;

    std::atomic<bool> ended = false;
    // The completion handler may run on another thread, hence the atomic flag.
    ASSERT_TRUE(AppMover::runTask(task, {}, [&](int) { ended = true; }));
    ASSERT_TRUE(loop->runUntil([&] { return ended.load(); }, 30));
    EXPECT_EQ(TempDir::read(root.file("task-report")), RaisedProgramState::sessionReport() + "\n");

    AppMover::environment().privilegedLauncher = launcher;
    fs::create_directories(root.file("elsewhere"));
    EXPECT_TRUE(AppMover::authorizedInstall(source, root.file("elsewhere/MyApp")).succeeded);
    EXPECT_EQ(TempDir::read(root.file("launcher-report")), RaisedProgramState::sessionReport() + "\n");

    responder->enqueue(NSModalResponse::alertFirstButtonReturn);
    AppMover::moveIfNeeded();
    finishRelaunch();
    EXPECT_EQ(TempDir::read(root.file("relaunched-report")), RaisedProgramState::sessionReport() + "\n");
}

TEST_F(AppMoverTest, AuthorizationTextOnlyWhenNeeded) {
    responder->enqueue(NSModalResponse::alertSecondButtonReturn);
    AppMover::moveIfNeeded();
    AppMover::environment().isWritable = [](const std::string&) { return false; };
    responder->enqueue(NSModalResponse::alertSecondButtonReturn);
    AppMover::moveIfNeeded();
    ASSERT_EQ(responder->shown().size(), 2u);
    const std::string& plain = responder->shown()[0].informativeText;
    const std::string& withAuth = responder->shown()[1].informativeText;
    // The text shown when authorization is needed is the plain text with more appended.
    EXPECT_EQ(withAuth.substr(0, plain.size()), plain);
    EXPECT_GT(withAuth.size(), plain.size());

    AppMover::environment().applicationName = [] { return std::optional<std::string>(); };
    responder->enqueue(NSModalResponse::alertSecondButtonReturn);
    AppMover::moveIfNeeded();
    // Without an application name, the text falls back to The App.
    EXPECT_NE(responder->shown()[2].informativeText.find("The App"), std::string::npos);
}

}  // namespace

// The free drawing function beside the mover: the named image, tinted, in
// the rectangle; nothing for an unknown name.
TEST(DrawImageTest, DrawsTheNamedImageTintedIntoTheRectangleAndNothingForAnUnknownName) {
    // An 8 by 8 opaque black square registered under a name for drawImage to find.
    auto square = NSImage::make({8, 8});
    square->lockFocus();
    NSColor::black().set();
    NSRectFill(CGRect(0, 0, 8, 8));
    square->unlockFocus();
    NSImage::registerNamed("MoverTestSquare", square);

    // A 32 by 16 canvas: the left half gets the unknown name, the right half the tinted square.
    CGContext context({32, 16});
    {
        NSGraphicsContextScope scope(context);
        drawImage("MoverTestSquare", NSColor::red(), CGRect(16, 0, 16, 16));
        drawImage("NoSuchImageAnywhere", NSColor::blue(), CGRect(0, 0, 16, 16));
    }
    // The middle of the right half must be opaque red; the middle of the left half stays
    // transparent because nothing was drawn there.
    auto inside = context.colorAt({24, 8});
    ASSERT_TRUE(inside);
    EXPECT_GT(inside->redComponent(), 0.9);
    EXPECT_LT(inside->greenComponent(), 0.1);
    EXPECT_GT(inside->alphaComponent(), 0.9);
    auto outside = context.colorAt({8, 8});
    ASSERT_TRUE(outside);
    EXPECT_LT(outside->alphaComponent(), 0.05);
    // Clears the named images so later tests do not see the square.
    NSImage::resetNamedImages();
}
