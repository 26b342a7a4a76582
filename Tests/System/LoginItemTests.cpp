/*
 * Tests the login item that the XDG autostart backend keeps, driven only through the SM*
 * functions: switching it on writes a desktop entry in the autostart folder under the
 * configuration folder, switching it off removes it, and its state is read back the way the
 * desktop session reads the file. The fixture points XDG_CONFIG_HOME into a temporary folder,
 * installs an XDGAutostartLoginItems backend for a fixed launcher, and collects NSLog lines, so
 * each test can check that a refusal logs exactly one reason and a success logs nothing. Members
 * build in the order they are declared, so the folder exists before the configuration path is
 * derived from it and the environment is set before the backend is installed; they are torn down
 * in the reverse order.
 */
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "NSLog.h"
#include "ServiceManagement.h"
#include "TempDir.h"

// The login item as the session sees it: a desktop entry in the user's
// autostart folder, under a configuration folder of the test's own.

namespace {

// Identifier used by most tests; its entry is the file named after it with ".desktop" added,
// inside the autostart folder.
constexpr const char* kIdentifier = "org.example.cadensor.launcher";

class LoginItemTest : public ::testing::Test {
protected:
    // The handler is swapped in before any test body runs, so every NSLog line from the backend
    // ends up in `log`.
    LoginItemTest() {
        previousLog_ = NSLogSetHandler([this](std::string_view line) { log.emplace_back(line); });
    }
    // The destructor body runs before the members are destroyed, so `log` is still alive for as
    // long as the lambda that captures `this` is installed.
    ~LoginItemTest() override { NSLogSetHandler(previousLog_); }

    // A plain absolute path, so execValue leaves it unquoted and the Exec line in the expected
    // entry is the path as it stands. The file never has to exist for tests that only read the
    // entry as text.
    std::string launcherPath = "/opt/cadensor/bin/cadensor-launcher";

    TempDir dir;
    // configPath is not created by the fixture, so any folder found there was made by the backend.
    // The identifier test relies on this when it checks that nothing was written.
    std::string configPath = dir.path() + "/config";
    ScopedEnv env{"XDG_CONFIG_HOME", configPath};
    // Scoped, so the backend is uninstalled before `env` restores XDG_CONFIG_HOME and before `dir`
    // is removed.
    ScopedLoginItemBackend backend{std::make_shared<XDGAutostartLoginItems>(launcherPath, "Cadensor")};
    std::vector<std::string> log;

private:
    NSLogHandler previousLog_;
};

std::string read(const std::string& path) { return TempDir::read(path); }

TEST_F(LoginItemTest, EnablingWritesAPrivateAutostartEntryAndDisablingRemovesIt) {
    const std::string path = configPath + "/autostart/" + kIdentifier + ".desktop";
    // With no file yet, the item reads as off.
    EXPECT_FALSE(SMLoginItemIsEnabled(kIdentifier));
    ASSERT_TRUE(SMLoginItemSetEnabled(kIdentifier, true));
    // Exact bytes of a fresh entry, keys in this order; later tests compare whole files against
    // this layout.
    EXPECT_EQ(read(path),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Cadensor\n"
              "Comment=Starts Cadensor when you log in\n"
              "Exec=/opt/cadensor/bin/cadensor-launcher\n"
              "X-GNOME-Autostart-enabled=true\n"
              "NoDisplay=true\n");
    // Both folders were missing before the call, so their 0700 modes show that the backend created
    // each one with that mode.
    struct stat st{};
    ASSERT_EQ(::stat((configPath + "/autostart").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folders made for it are the user's alone";
    ASSERT_EQ(::stat(configPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(SMLoginItemIsEnabled(kIdentifier));

    // Registering again (every start does) replaces it with the same.
    EXPECT_TRUE(SMLoginItemSetEnabled(kIdentifier, true));
    EXPECT_TRUE(SMLoginItemIsEnabled(kIdentifier));

    ASSERT_TRUE(SMLoginItemSetEnabled(kIdentifier, false));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(SMLoginItemIsEnabled(kIdentifier));
    // Switching off when no entry exists still reports success.
    EXPECT_TRUE(SMLoginItemSetEnabled(kIdentifier, false)) << "nothing to remove is no failure";
    EXPECT_TRUE(log.empty());
}

// The entry says whether it is still ours and still switched on: an entry
// the user hid, switched off or pointed elsewhere does not count.
TEST_F(LoginItemTest, OnlyAnEntryThatRunsOurLauncherAndIsSwitchedOnCounts) {
    ASSERT_TRUE(SMLoginItemSetEnabled(kIdentifier, true));
    const std::string path = configPath + "/autostart/" + kIdentifier + ".desktop";
    const std::string ours = read(path);
    // Each pair is the file contents and whether the item should count as on. An entry counts only
    // when its first group is the desktop entry group, it runs our launcher, it is not hidden and
    // the session switch is not off; an empty file does not count.
    const std::vector<std::pair<std::string, bool>> cases = {
        {ours, true},
        {ours + "Hidden=true\n", false},
        {"[Desktop Entry]\nExec=/opt/cadensor/bin/cadensor-launcher\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec=/usr/bin/other\n", false},
        {"[Other Group]\nExec=/opt/cadensor/bin/cadensor-launcher\n", false},
        {"", false},
    };
    for (const auto& [contents, enabled] : cases) {
        // Overwrites the entry in place for each case, so the cases do not depend on each other.
        dir.write("config/autostart/" + std::string(kIdentifier) + ".desktop", contents);
        EXPECT_EQ(SMLoginItemIsEnabled(kIdentifier), enabled) << contents;
    }
}

TEST(LoginItemExec, IsQuotedAndEscapedAsADesktopEntryReadsIt) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/opt/cadensor/cadensor-launcher", "/opt/cadensor/cadensor-launcher"},
        {"/home/me/My Apps/cadensor-launcher", "\"/home/me/My Apps/cadensor-launcher\""},
        {"/home/me/\"q\"/l", "\"/home/me/\\\\\"q\\\\\"/l\""},
        {"/home/me/$HOME/l", "\"/home/me/\\\\$HOME/l\""},
        {"/home/me/back\\slash/l", "\"/home/me/back\\\\\\\\slash/l\""},
        {"/home/me/`cmd`/l", "\"/home/me/\\\\`cmd\\\\`/l\""},
        {"/home/me/it's/l", "\"/home/me/it's/l\""},
        {"/home/me/a;b&c|d/l", "\"/home/me/a;b&c|d/l\""},
        {"/home/me/Grüße/l", "/home/me/Grüße/l"},
        // Not to be written into a desktop entry at all.
        {"/home/me/new\nline/l", ""},
        {"/home/me/tab\there/l", ""},
        {"/home/me/100%/l", ""},
        {"/home/me/Gr\xfc\xdf" "e/l", ""},
        {"relative/cadensor-launcher", ""},
        {"", ""},
    };
    // An empty result is how execValue refuses a path; SMLoginItemSetEnabled turns that into a
    // failure.
    for (const auto& [path, exec] : cases) EXPECT_EQ(XDGAutostartLoginItems::execValue(path), exec) << path;
}

TEST_F(LoginItemTest, ALauncherThatCannotBeWrittenAsExecIsRefusedWithAReason) {
    // This second scoped backend overrides the fixture's backend until the end of the test.
    ScopedLoginItemBackend odd{std::make_shared<XDGAutostartLoginItems>("/home/me/new\nline/l", "Cadensor")};
    EXPECT_FALSE(SMLoginItemSetEnabled(kIdentifier, true));
    EXPECT_FALSE(std::filesystem::exists(configPath + "/autostart/" + kIdentifier + ".desktop"));
    ASSERT_EQ(log.size(), 1u);
    // The single refusal line carries the reason; no entry file is created.
    EXPECT_NE(log[0].find("cannot be started from a desktop entry"), std::string::npos) << log[0];
}

// The session reads the entry with GLib's desktop-entry reader: an entry
// that is written runs our launcher there; a launcher whose path it could
// not run is refused, and the log says why.
TEST_F(LoginItemTest, TheSessionsReaderRunsTheLauncherOrTheSwitchIsRefusedWithTheReason) {
    // A null refusal means the entry must be written and run the launcher; otherwise it holds the
    // reason text expected after the fixed prefix in the log line.
    struct Case {
        std::string folder;
        const char* refusal;
    };
    const Case cases[] = {
        {"plain", nullptr},
        {"My Apps", nullptr},
        {"\"q\" and 'q'", nullptr},
        {"$HOME `cmd`", nullptr},
        {"back\\slash", nullptr},
        {"Grüße", nullptr},
        {"100%", "its path holds a %"},
        {"100% sure", "its path holds a %"},
        {"Gr\xfc\xdf" "e", "its path is not UTF-8"},
    };
    const std::string entry = configPath + "/autostart/" + kIdentifier + ".desktop";
    // Each case starts with an empty log and no entry, so a file left by the previous case cannot
    // pass for this one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        log.clear();
        std::filesystem::remove(entry);
        const std::string folder = dir.path() + "/apps/" + c.folder;
        std::filesystem::create_directories(folder);
        const std::string launcher = folder + "/cadensor-launcher";
        // A copy of /bin/true, made executable, gives the reader a real program at the odd path to
        // find.
        std::filesystem::copy_file("/bin/true", launcher, std::filesystem::copy_options::overwrite_existing);
        ::chmod(launcher.c_str(), 0755);
        // A backend for this case's launcher; it is uninstalled when the iteration ends.
        ScopedLoginItemBackend here{std::make_shared<XDGAutostartLoginItems>(launcher, "Cadensor")};

        if (c.refusal) {
            EXPECT_FALSE(SMLoginItemSetEnabled(kIdentifier, true));
            EXPECT_FALSE(std::filesystem::exists(entry));
            ASSERT_EQ(log.size(), 1u);
            EXPECT_NE(log[0].find(std::string("cannot be started from a desktop entry: ") + c.refusal),
                      std::string::npos)
                << log[0];
            continue;
        }
        ASSERT_TRUE(SMLoginItemSetEnabled(kIdentifier, true));
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
        // The reader only makes it when it finds the program the entry runs.
        ASSERT_NE(info, nullptr) << read(entry);
        gchar** argv = nullptr;
        gint argc = 0;
        // The entry's command line is split the way a shell would split it. Getting exactly one
        // argument equal to the launcher path shows that the quoting written by execValue survives
        // GLib's unescaping.
        const char* commandLine = g_app_info_get_commandline(G_APP_INFO(info));
        ASSERT_TRUE(commandLine && g_shell_parse_argv(commandLine, &argc, &argv, nullptr)) << read(entry);
        EXPECT_EQ(argc, 1);
        EXPECT_EQ(std::string(argv[0]), launcher);
        // argv is GLib-allocated and the info is a GObject, so each is released with GLib's own
        // call.
        g_strfreev(argv);
        g_object_unref(info);
        EXPECT_TRUE(log.empty());
    }
}

TEST_F(LoginItemTest, IdentifiersThatAreNoPlainNameAreRefused) {
    // Empty, dot-led, path-like, spaced, multi-line, ".." and non-ASCII identifiers are all
    // refused.
    for (const std::string bad : {"", ".hidden", "../escape", "org/example", "org.example launcher", "a\nb", "..",
                                  "org.example.läuncher"}) {
        log.clear();
        EXPECT_FALSE(SMLoginItemSetEnabled(bad, true)) << bad;
        EXPECT_FALSE(SMLoginItemSetEnabled(bad, false)) << bad;
        EXPECT_FALSE(SMLoginItemIsEnabled(bad)) << bad;
        // Each of the three calls logs one line, so a bad identifier is refused before any file
        // work, and switching off is refused as well.
        EXPECT_EQ(log.size(), 3u) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(configPath)) << "nothing was written anywhere";
    // Dots, hyphens, underscores and digits are accepted.
    EXPECT_TRUE(isValidLoginItemIdentifier("org.example-1.cadensor_launcher"));
}

// An unset, empty or relative configuration folder means ~/.config.
TEST(LoginItemFolder, FollowsTheConfigurationFolderOrFallsBackToHome) {
    TempDir home;
    ScopedEnv homeEnv("HOME", home.path());
    // Both an empty and a relative XDG_CONFIG_HOME fall back to $HOME/.config.
    for (const std::string value : {"", "relative/config"}) {
        ScopedEnv env("XDG_CONFIG_HOME", value);
        // entryPath is the autostart folder, a slash, the identifier and ".desktop".
        EXPECT_EQ(XDGAutostartLoginItems::entryPath("a.b"), home.path() + "/.config/autostart/a.b.desktop") << value;
    }
    ScopedEnv env("XDG_CONFIG_HOME", "/somewhere/else");
    EXPECT_EQ(XDGAutostartLoginItems::autostartDirectory(), "/somewhere/else/autostart");
    ::unsetenv("XDG_CONFIG_HOME");
    // An unset variable falls back the same way; the ScopedEnv declared just before it restores
    // the variable when the test ends.
    EXPECT_EQ(XDGAutostartLoginItems::autostartDirectory(), home.path() + "/.config/autostart");
}

// A new entry replaces the old one whole: never half written, and when it
// cannot be written the old one stays as it was.
TEST_F(LoginItemTest, AnEntryIsReplacedWholeOrNotAtAll) {
    const std::string folder = configPath + "/autostart";
    const std::string path = folder + "/" + kIdentifier + ".desktop";
    const std::string old = "[Desktop Entry]\nExec=/old/launcher\n";
    // An existing entry with other contents, which the call below must replace.
    dir.write("config/autostart/" + std::string(kIdentifier) + ".desktop", old);
    ASSERT_TRUE(SMLoginItemSetEnabled(kIdentifier, true));
    EXPECT_NE(read(path).find("Exec=/opt/cadensor/bin/cadensor-launcher\n"), std::string::npos);
    std::vector<std::string> names;
    // Only the entry is left in the folder, so whatever file was used while writing it has been
    // renamed or removed.
    for (const auto& item : std::filesystem::directory_iterator(folder)) names.push_back(item.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{std::string(kIdentifier) + ".desktop"}) << "no temporary file left";

    // A folder the user cannot write. Root writes anywhere, so the write is
    // tried by an ordinary user then.
    dir.write("config/autostart/" + std::string(kIdentifier) + ".desktop", old);
    // Permission bits do not stop root, so as root the tree is handed to uid 65534 and the write
    // is tried from a child running as that user.
    const bool root = ::geteuid() == 0;
    if (root) {
        for (const auto& item : std::filesystem::recursive_directory_iterator(dir.path()))
            ::chown(item.path().c_str(), 65534, 65534);
        ::chown(dir.path().c_str(), 65534, 65534);
    }
    // The folder loses write permission but the entry itself stays writable. The expected failure
    // therefore shows that the backend does not write into the existing file in place.
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    bool written = true;
    if (root) {
        // The child uses _exit so that no test-framework or exit handlers run twice. Status 2
        // means it could not drop to the ordinary user, which would make the check meaningless.
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            ::_exit(SMLoginItemSetEnabled(kIdentifier, true) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 2) << "cannot become an ordinary user";
        written = WEXITSTATUS(status) == 0;
    } else {
        written = SMLoginItemSetEnabled(kIdentifier, true);
        ASSERT_EQ(log.size(), 1u);
        // Without root, the refusal is logged once and names the entry's path.
        EXPECT_NE(log[0].find(path), std::string::npos) << log[0];
    }
    ::chmod(folder.c_str(), 0700);
    EXPECT_FALSE(written);
    // A failed replacement leaves the old bytes untouched.
    EXPECT_EQ(read(path), old);
}

// Every start registers the entry again: what the desktop's session settings
// or the user put there stays (an entry switched off there stays off, and
// says so), ours is brought up to date, and an entry already right is left
// as it is.
TEST_F(LoginItemTest, RegisteringAgainKeepsWhatOthersPutInTheEntry) {
    const std::string path = configPath + "/autostart/" + kIdentifier + ".desktop";
    const std::string name = "config/autostart/" + std::string(kIdentifier) + ".desktop";
    const std::string exec = "Exec=/opt/cadensor/bin/cadensor-launcher\n";
    // An empty `after` means the file must stay byte for byte as it was before the call.
    struct Case {
        const char* what;
        std::string before;
        std::string after;
        bool switchedOff;
    };
    // A hidden or session-disabled entry that runs our launcher is left alone and reads as
    // switched off. In the old-entry case, comments, translations and other groups are kept. Name
    // and Exec are set, with the duplicate Exec lines reduced to one. Missing keys are added at
    // the end of the group, before the blank line that separates it from the next group. The false
    // switch stays. With no entry group, the whole file is replaced by a fresh entry.
    const Case cases[] = {
        {"hidden by the session",
         "[Desktop Entry]\nType=Application\nName=Cadensor\nComment=Starts Cadensor when you log in\n" + exec +
             "X-GNOME-Autostart-enabled=true\nNoDisplay=true\nHidden=true\n",
         "", true},
        {"switched off by the session",
         "[Desktop Entry]\nType=Application\nName=Cadensor\nComment=Starts Cadensor when you log in\n" + exec +
             "X-GNOME-Autostart-enabled=false\nNoDisplay=true\n",
         "", true},
        {"an old launcher, translations, comments and other groups",
         "# mine\n[Desktop Entry]\nName=Old\nName[de]=Alt\nExec=/old/launcher\nExec=/older/launcher\n"
         "X-GNOME-Autostart-enabled=false\n\n[Desktop Action Other]\nExec=/usr/bin/other\n",
         "# mine\n[Desktop Entry]\nName=Cadensor\nName[de]=Alt\n" + exec +
             "X-GNOME-Autostart-enabled=false\nType=Application\nComment=Starts Cadensor when you log in\n"
             "NoDisplay=true\n\n[Desktop Action Other]\nExec=/usr/bin/other\n",
         true},
        {"no entry group", "[Other]\nExec=/old/launcher\n",
         "[Desktop Entry]\nType=Application\nName=Cadensor\nComment=Starts Cadensor when you log in\n" + exec +
             "X-GNOME-Autostart-enabled=true\nNoDisplay=true\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write(name, c.before);
        const std::string after = c.after.empty() ? c.before : c.after;
        ASSERT_TRUE(SMLoginItemSetEnabled(kIdentifier, true));
        EXPECT_EQ(read(path), after);
        EXPECT_EQ(SMLoginItemIsSwitchedOffBySession(kIdentifier), c.switchedOff);
        // Being switched off by the session always means the item reads as not enabled.
        EXPECT_EQ(SMLoginItemIsEnabled(kIdentifier), !c.switchedOff);
        // Again, as the next start does: nothing to change, nothing written.
        struct stat first{}, second{};
        ASSERT_EQ(::stat(path.c_str(), &first), 0);
        ASSERT_TRUE(SMLoginItemSetEnabled(kIdentifier, true));
        ASSERT_EQ(::stat(path.c_str(), &second), 0);
        // The same inode shows that the second call did not replace the file; a replacement would
        // have produced a new one.
        EXPECT_EQ(first.st_ino, second.st_ino) << "rewritten";
        EXPECT_EQ(read(path), after);
    }
    // Unticked and ticked again, the entry is new and on.
    ASSERT_TRUE(SMLoginItemSetEnabled(kIdentifier, false));
    ASSERT_TRUE(SMLoginItemSetEnabled(kIdentifier, true));
    EXPECT_FALSE(SMLoginItemIsSwitchedOffBySession(kIdentifier));
    EXPECT_TRUE(SMLoginItemIsEnabled(kIdentifier));
    EXPECT_TRUE(log.empty());
}

// Whether the desktop's session leaves the entry at `path` off: its reader
// (GLib's) takes Hidden and the session's switch as booleans, CRLF line
// ends and blanks around keys as it takes them; a file it cannot read is
// no entry at all (nullopt).
std::optional<bool> offForTheDesktop(const std::string& path) {
    // The file is loaded with GLib; a load failure or a first group other than the desktop entry
    // group leaves `off` empty.
    GKeyFile* file = g_key_file_new();
    std::optional<bool> off;
    // `start` stays null when loading fails, and g_free accepts null, so the single cleanup below
    // covers every path.
    gchar* start = nullptr;
    if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr) &&
        (start = g_key_file_get_start_group(file)) && std::string(start) == G_KEY_FILE_DESKTOP_GROUP) {
        // g_key_file_get_boolean gives false for a missing or unparsable value, so Hidden=yes
        // counts as not hidden.
        const bool hidden = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, "Hidden", nullptr);
        // The switch only counts as off when the key is present and does not parse as true, so a
        // value such as "yes" counts as off.
        const bool switchedOff =
            g_key_file_has_key(file, G_KEY_FILE_DESKTOP_GROUP, "X-GNOME-Autostart-enabled", nullptr) &&
            !g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, "X-GNOME-Autostart-enabled", nullptr);
        off = hidden || switchedOff;
    }
    g_free(start);
    g_key_file_free(file);
    return off;
}

// Entries as the desktop reads them: switched off by any form its reader
// takes for true, and kept off when every start registers again; one the
// agent cannot read as the desktop would is left as it is, and the log
// says why.
TEST_F(LoginItemTest, EntriesAreReadAsTheDesktopReadsThem) {
    const std::string path = configPath + "/autostart/" + kIdentifier + ".desktop";
    const std::string name = "config/autostart/" + std::string(kIdentifier) + ".desktop";
    const std::string head = "[Desktop Entry]\nType=Application\nName=Cadensor\nExec=/old/launcher\n";
    // Comment lines are repeated until just over 64 KiB, and that block is repeated until `huge`
    // is just over 1 MiB.
    std::string comments;
    while (comments.size() <= 64 * 1024) comments += "# a long comment line that makes the entry larger than most\n";
    std::string huge;
    while (huge.size() <= 1024 * 1024) huge += comments;
    struct Case {
        const char* what;
        std::string entry;
        bool off;
        bool readable = true;
    };
    // The agent must agree with GLib on 0/1, words it does not take, CRLF, blanks around keys, and
    // the last of two duplicate keys winning. An entry over 1 MiB, a line with no key, and a
    // byte-order mark are the cases the agent cannot read.
    const Case cases[] = {
        {"Hidden=1", head + "Hidden=1\n", true},
        {"Hidden=0", head + "Hidden=0\n", false},
        {"the session's switch at 0", head + "X-GNOME-Autostart-enabled=0\n", true},
        {"the session's switch at 1", head + "X-GNOME-Autostart-enabled=1\n", false},
        {"the session's switch at a word it does not take", head + "X-GNOME-Autostart-enabled=yes\n", true},
        {"Hidden at a word it does not take", head + "Hidden=yes\n", false},
        {"CRLF line ends",
         "[Desktop Entry]\r\nType=Application\r\nName=Cadensor\r\nExec=/old/launcher\r\nHidden=true\r\n", true},
        {"blanks around keys", "  [Desktop Entry] \nType=Application\n  Exec = /old/launcher\n  Hidden = true \n", true},
        {"Hidden given twice, the last false", head + "Hidden=true\nHidden=false\n", false},
        {"larger than 64 KiB", head + comments + "Hidden=true\n", true},
        {"larger than 1 MiB", head + huge + "Hidden=true\n", true, false},
        {"a line the reader refuses", head + "Hidden=true\nnot a key\n", true, false},
        {"a byte-order mark", "\xEF\xBB\xBF" + head + "Hidden=true\n", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        dir.write(name, c.entry);
        if (c.readable) {
            // Checks the test data against GLib itself, so that a wrong case fails here and not as
            // a backend fault.
            ASSERT_EQ(offForTheDesktop(path), std::optional<bool>(c.off)) << "the case is not what it says";
        }
        // An entry the agent cannot read never counts as switched off.
        EXPECT_EQ(SMLoginItemIsSwitchedOffBySession(kIdentifier), c.readable && c.off);
        // Every case still runs /old/launcher, so none reads as enabled.
        EXPECT_FALSE(SMLoginItemIsEnabled(kIdentifier)) << "it runs the old launcher";

        // The next start registers it again.
        EXPECT_EQ(SMLoginItemSetEnabled(kIdentifier, true), c.readable);
        if (!c.readable) {
            EXPECT_EQ(read(path), c.entry) << "an entry it cannot read is left as it is";
            ASSERT_EQ(log.size(), 1u);
            EXPECT_NE(log[0].find("cannot read " + path), std::string::npos) << log[0];
            EXPECT_FALSE(SMLoginItemIsEnabled(kIdentifier));
            continue;
        }
        EXPECT_TRUE(log.empty()) << log.front();
        // After the rewrite, the desktop's reading of the entry is unchanged while the launcher is
        // ours.
        EXPECT_EQ(offForTheDesktop(path), std::optional<bool>(c.off)) << read(path);
        EXPECT_EQ(SMLoginItemIsSwitchedOffBySession(kIdentifier), c.off);
        EXPECT_EQ(SMLoginItemIsEnabled(kIdentifier), !c.off);
        EXPECT_NE(read(path).find("Exec=/opt/cadensor/bin/cadensor-launcher"), std::string::npos) << read(path);
        EXPECT_EQ(read(path).find("/old/launcher"), std::string::npos) << read(path);
        // An entry that is off must not gain a true switch next to the key that turns it off.
        if (c.off) {
            EXPECT_EQ(read(path).find("X-GNOME-Autostart-enabled=true"), std::string::npos)
                << "switched on beside the switch-off\n" << read(path);
        }
        // Right now: not written again.
        struct stat first{}, second{};
        ASSERT_EQ(::stat(path.c_str(), &first), 0);
        ASSERT_TRUE(SMLoginItemSetEnabled(kIdentifier, true));
        ASSERT_EQ(::stat(path.c_str(), &second), 0);
        EXPECT_EQ(first.st_ino, second.st_ino) << "rewritten";
    }
}

// An entry that is a link to a file kept elsewhere (a dotfile in a
// repository) is replaced by a file of its own; the file behind the link
// is left as it was, and its keys are kept in the new entry.
TEST_F(LoginItemTest, AnEntryThatIsALinkIsReplacedNotWrittenThrough) {
    const std::string path = configPath + "/autostart/" + kIdentifier + ".desktop";
    const std::string dotfile = "[Desktop Entry]\nExec=/old/launcher\nHidden=true\n";
    // dir.write returns the full path of the file it wrote, which becomes the link target.
    const std::string target = dir.write("dotfiles/cadensor.desktop", dotfile);
    std::filesystem::create_directories(configPath + "/autostart");
    // One link leads to an existing file and one leads nowhere.
    for (const std::string& leadsTo : {target, dir.file("dotfiles/missing.desktop")}) {
        SCOPED_TRACE(leadsTo);
        std::filesystem::remove(path);
        std::filesystem::create_symlink(leadsTo, path);
        ASSERT_TRUE(SMLoginItemSetEnabled(kIdentifier, true));
        // The link itself is replaced by a regular file.
        EXPECT_FALSE(std::filesystem::is_symlink(path));
        EXPECT_EQ(read(target), dotfile) << "written through the link";
        // A dangling link's target is not created.
        EXPECT_FALSE(std::filesystem::exists(dir.file("dotfiles/missing.desktop")));
        EXPECT_NE(read(path).find("Exec=/opt/cadensor/bin/cadensor-launcher\n"), std::string::npos) << read(path);
        // Hidden=true is carried over only when the link led to the file that holds it.
        EXPECT_EQ(read(path).find("Hidden=true") != std::string::npos, leadsTo == target) << read(path);
    }
    EXPECT_TRUE(log.empty());
}

// Uses the simulated backend directly, without the fixture's folders.
TEST(LoginItemSimulation, RecordsCallsAndFailsOnRequest) {
    auto simulated = std::make_shared<SimulatedLoginItems>();
    ScopedLoginItemBackend scope(simulated);
    EXPECT_TRUE(SMLoginItemSetEnabled("a.b", true));
    EXPECT_TRUE(SMLoginItemIsEnabled("a.b"));
    simulated->setFailing(true);
    // With failing set, switching off fails, the item stays on, and the call is still recorded.
    EXPECT_FALSE(SMLoginItemSetEnabled("a.b", false));
    EXPECT_TRUE(SMLoginItemIsEnabled("a.b"));
    EXPECT_FALSE(SMLoginItemSetEnabled("/etc", true));
    using Call = SimulatedLoginItems::Call;
    // The "/etc" call is missing from the record, while both "a.b" calls, including the failed
    // one, are present.
    EXPECT_EQ(simulated->calls(), (std::vector<Call>{{"a.b", true}, {"a.b", false}}));
}

}  // namespace
