/*
 * Tests ShortcutsLibrary, which runs executable scripts from a library folder, feeds them optional
 * input on standard input, and returns their output, an error text and a description that joins
 * the two. The fixture points CADENSOR_SHORTCUTS_DIR and HOME into a temporary folder. It writes
 * scripts with a shebang through script() and builds libraries through library(), whose log
 * handler collects messages in logged. The cases check the starting folder and PATH a script gets,
 * large or invalid input and output, how long output is cut, how failures read, which ids are
 * refused, how the library lists its shortcuts and where it lives by default.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ShortcutsLibrary.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

class ShortcutsLibraryTest : public ::testing::Test {
protected:
    // Creates the home folder so runs have an existing HOME to start in; the missing-home test
    // points HOME at a folder that is never made.
    void SetUp() override { fs::create_directories(home); }

    // Writes id under the library folder as a /bin/sh script that ends in body, then sets its
    // mode. The default 0755 makes it executable, while 0644 gives a file the library must refuse
    // or leave out. id may hold folders, as in "Work/Echo.sh". Returns the written path.
    std::string script(const std::string& id, const std::string& body, mode_t mode = 0755) {
        std::string path = dir.write("Library/" + id, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), mode);
        return path;
    }
    // Each library logs into logged through a lambda that holds this, so a library must not be
    // used once the fixture is gone.
    ShortcutsLibrary library() {
        ShortcutsLibrary lib;
        lib.setLogHandler([this](const std::string& message) { logged.push_back(message); });
        return lib;
    }

    // Members start in declaration order, so dir must stay first: home, libraryEnv and homeEnv all
    // take their values from it, and homeEnv also uses home.
    TempDir dir;
    std::string home = dir.file("home");
    // The library folder is dir's Library, the same folder script() writes into.
    ScopedEnv libraryEnv{"CADENSOR_SHORTCUTS_DIR", dir.file("Library")};
    ScopedEnv homeEnv{"HOME", home};
    std::vector<std::string> logged;
};

}  // namespace

// echo ends its line with a newline, yet the expected output has none, so the output comes back
// without that trailing newline; pwd shows the script starts in HOME.
TEST_F(ShortcutsLibraryTest, RunsAScriptWithItsInputInTheHomeFolder) {
    script("Work/Echo.sh", "read line; echo \"got $line in $(pwd)\"");
    auto lib = library();
    auto result = lib.run("Work/Echo.sh", std::string("hello"));
    EXPECT_EQ(result.output, "got hello in " + home);
    EXPECT_EQ(result.error, std::nullopt);
    // With no error, description() is the output alone.
    EXPECT_EQ(result.description(), "got hello in " + home);
}

// HOME names a folder that does not exist. Both runs must still start in an existing folder, and
// the problem is written to standard error once, not once per run.
TEST_F(ShortcutsLibraryTest, AMissingHomeFolderIsToldOnceAndShortcutsStartInAFolderThatExists) {
    script("Where.sh", "pwd");
    std::string missing = dir.file("gone");
    ScopedEnv goneHome{"HOME", missing};
    auto lib = library();
    ::testing::internal::CaptureStderr();
    auto first = lib.run("Where.sh", std::nullopt);
    auto second = lib.run("Where.sh", std::nullopt);
    std::string told = ::testing::internal::GetCapturedStderr();

    // Both results must be free of errors and must name an existing folder other than the missing
    // one.
    for (const auto& result : {first, second}) {
        EXPECT_EQ(result.error, std::nullopt);
        ASSERT_TRUE(result.output);
        EXPECT_TRUE(fs::is_directory(*result.output)) << *result.output;
        EXPECT_NE(*result.output, missing);
    }
    // The account's own home when it is there, else the root.
    const passwd* account = ::getpwuid(::getuid());
    std::string expected = account && fs::is_directory(account->pw_dir) ? account->pw_dir : "/";
    EXPECT_EQ(first.output, expected);
    // rfind(prefix, 0) == 0 means told starts with the prefix.
    EXPECT_EQ(told.rfind("cadensor: ", 0), 0u) << told;
    // Exactly one newline across both runs means a single line, so the second run wrote nothing.
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << "once: " << told;
    EXPECT_NE(told.find(missing), std::string::npos) << told;
}

// The script runs `command -v` on the test program's own file name, so it finds the program only
// if the program's folder is on PATH; its second line is the PATH the script saw. With a user PATH
// of /usr/bin:/bin, that PATH must come first. With no PATH at all, only some /bin entry is
// required, so the usual commands still resolve.
TEST_F(ShortcutsLibraryTest, TheProgramsOwnFolderIsOnTheShortcutsPathAfterTheUsersOwn) {
    // /proc/self/exe links to the running test binary; its folder is what the run must add to
    // PATH.
    std::string program = fs::read_symlink("/proc/self/exe").string();
    std::string name = fs::path(program).filename().string();
    script("Which.sh", "command -v " + name + "; echo \"$PATH\"");
    struct Case {
        const char* label;
        std::optional<std::string> path;
        std::string startsWith;
    } cases[] = {
        {"the user's PATH", std::string("/usr/bin:/bin"), "/usr/bin:/bin:"},
        {"no PATH at all", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::optional<std::string> saved;
        // The current PATH is saved before each case and put back right after the run, before any
        // ASSERT can end the test.
        if (const char* now = std::getenv("PATH")) saved = now;
        if (c.path) {
            ::setenv("PATH", c.path->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        auto result = library().run("Which.sh", std::nullopt);
        if (saved) ::setenv("PATH", saved->c_str(), 1);
        EXPECT_EQ(result.error, std::nullopt);
        ASSERT_TRUE(result.output);
        auto lines = *result.output;
        // The output is the command -v line, a newline, then PATH; splitting at the first newline
        // separates them.
        auto split = lines.find('\n');
        ASSERT_NE(split, std::string::npos) << lines;
        EXPECT_EQ(lines.substr(0, split), program);
        std::string path = lines.substr(split + 1);
        // An empty startsWith, as in the no-PATH case, matches any PATH.
        EXPECT_EQ(path.rfind(c.startsWith, 0), 0u) << path;
        EXPECT_NE(path.find("/bin"), std::string::npos) << "the usual commands stay reachable: " << path;
    }
}

// One library runs every case in turn. The cases count bytes of empty and 1 MiB (1 << 20 =
// 1048576) input, pass 4 MiB to a script that never reads it, and read 60000 bytes of output. The
// last case prints a byte that is not valid UTF-8, which must come back as the three bytes the
// case spells out in its place.
TEST_F(ShortcutsLibraryTest, InputAndOutputOfAnySize) {
    script("Count.sh", "wc -c | tr -d ' '");
    script("Ignore.sh", "echo done");
    script("Big.sh", "head -c 60000 /dev/zero | tr '\\0' a");
    script("Invalid.sh", "printf 'a\\377b'");
    struct Case {
        const char* id;
        std::optional<std::string> input;
        std::string output;
    } cases[] = {
        {"Count.sh", std::nullopt, "0"},
        {"Count.sh", std::string(1 << 20, 'x'), "1048576"},
        // Never reads its input: the writer must not block or die of SIGPIPE.
        {"Ignore.sh", std::string(4 << 20, 'x'), "done"},
        {"Big.sh", std::nullopt, std::string(60000, 'a')},
        {"Invalid.sh", std::nullopt,
         "a\xEF\xBF\xBD"
         "b"},
    };
    auto lib = library();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto result = lib.run(c.id, c.input);
        EXPECT_EQ(result.error, std::nullopt);
        ASSERT_TRUE(result.output);
        // Lengths are compared on their own and the texts through EXPECT_TRUE, so a mismatch does
        // not print texts of tens of kilobytes.
        EXPECT_EQ(result.output->size(), c.output.size());
        EXPECT_TRUE(*result.output == c.output);
    }
}

// A shortcut may write without end: only the start of its output is kept,
// with how much more there was; the rest is read away.
TEST_F(ShortcutsLibraryTest, OnlyTheStartOfALongOutputIsKeptWithHowMuchWasLeftOut) {
    // The expected texts below are built from this limit, so it is pinned at 64 KiB = 65536 bytes
    // first.
    const std::size_t kept = ShortcutsLibrary::maximumOutputSize;
    ASSERT_EQ(kept, 64u * 1024);
    // 5000000 bytes of output: the first 65536 are kept, then the cut marker and a count of
    // 5000000 - 65536 = 4934464 bytes left out.
    script("Flood.sh", "head -c 5000000 /dev/zero | tr '\\0' a");
    // Exactly the limit: nothing is left out, so no marker follows.
    script("Exact.sh", "head -c " + std::to_string(kept) + " /dev/zero | tr '\\0' a");
    // A two-byte letter across the cut is not kept in halves.
    script("Letters.sh", "printf a; head -c 100000 /dev/zero | tr '\\0' '\\n' | sed 's/^/\xc3\xa9/' | tr -d '\\n'");
    // Standard error has its own, smaller limit. Of 50000 bytes written there, 4096 are kept in
    // the error text and 45904 are reported as left out, while the output stays empty.
    script("Shout.sh", "head -c 50000 /dev/zero | tr '\\0' e >&2; exit 1");
    struct Case {
        const char* id;
        std::string output;
        std::optional<std::string> error;
    } cases[] = {
        {"Flood.sh", std::string(kept, 'a') + "\u2026 (" + std::to_string(5000000 - kept) + " bytes more left out)",
         std::nullopt},
        {"Exact.sh", std::string(kept, 'a'), std::nullopt},
        {"Letters.sh", [&] {
             // After the one-byte 'a', two-byte letters are added while the text stays within
             // 65536 bytes, which gives 1 + 2 × 32767 = 65535 bytes. The next letter would cross
             // the cut, so it is dropped whole. The script writes 1 + 2 × 100000 = 200001 bytes,
             // so 200001 - 65535 = 134466 are left out.
             std::string text = "a";
             while (text.size() + 2 <= kept) text += "\xc3\xa9";
             return text + "\u2026 (" + std::to_string(1 + 200000 - text.size()) + " bytes more left out)";
         }(),
         std::nullopt},
        {"Shout.sh", "",
         "exited with status 1: " + std::string(4096, 'e') + "\u2026 (" + std::to_string(50000 - 4096) +
             " bytes more left out)"},
    };
    auto lib = library();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto result = lib.run(c.id, std::nullopt);
        EXPECT_EQ(result.error, c.error);
        ASSERT_TRUE(result.output);
        EXPECT_EQ(result.output->size(), c.output.size());
        // On a mismatch only the last 80 bytes are printed, where the marker and the count sit.
        EXPECT_TRUE(*result.output == c.output) << result.output->substr(result.output->size() > 80 ? result.output->size() - 80 : 0);
    }
}

// description() puts the output first, then "error: " and the error, which carries the exit status
// and standard error; with no output it starts at "error: ".
TEST_F(ShortcutsLibraryTest, FailuresAreReportedInTheDescription) {
    script("Fail.sh", "echo partial; echo 'went wrong' >&2; exit 3");
    // The shell kills itself with SIGKILL, so the run ends by signal 9 rather than with an exit
    // status.
    script("Killed.sh", "kill -9 $$");
    // An executable file with no #! line: starting it fails with the system's exec format error
    // text.
    dir.write("Library/NoShebang.sh", "echo hi\n");
    ::chmod(dir.file("Library/NoShebang.sh").c_str(), 0755);
    auto lib = library();
    EXPECT_EQ(lib.run("Fail.sh", std::nullopt).description(), "partial error: exited with status 3: went wrong");
    EXPECT_EQ(lib.run("Killed.sh", std::nullopt).description(), "error: terminated by signal 9");
    // No shell steps in for a file the system cannot execute.
    EXPECT_EQ(lib.run("NoShebang.sh", std::nullopt).description(), "error: could not start: Exec format error");
}

// A marker file that any of these scripts would create shows that nothing ran. Each refused id
// must give no shortcut, a run answered "error: no such shortcut", and two log entries, the first
// naming the id. The refused ids reach out of the library by .. or by links, name a script two
// folders deep, a hidden name, a non-executable file, a folder or a missing file, or are empty.
// Ids not in plain form, such as "./Good.sh" and "Folder//x", are refused too.
TEST_F(ShortcutsLibraryTest, NothingOutsideTheLibraryRuns) {
    std::string marker = dir.file("marker");
    std::string outside = dir.write("outside.sh", "#!/bin/sh\ntouch '" + marker + "'\n");
    ::chmod(outside.c_str(), 0755);
    script("Good.sh", "touch '" + marker + "'");
    fs::create_directories(dir.file("Library/Folder/Deep"));
    // Link.sh points outside the library; Escape links back to the temporary folder itself, so
    // Escape/outside.sh also resolves outside.
    fs::create_symlink(outside, dir.file("Library/Link.sh"));
    fs::create_symlink(dir.path(), dir.file("Library/Escape"));
    script("Folder/Deep/Deeper.sh", "touch '" + marker + "'");
    script(".Hidden.sh", "touch '" + marker + "'");
    script("NotExecutable.sh", "touch '" + marker + "'", 0644);

    const char* refused[] = {
        "../outside.sh",
        "Folder/../../outside.sh",
        "Link.sh",
        "Escape/outside.sh",
        "Folder/Deep/Deeper.sh",
        ".Hidden.sh",
        "NotExecutable.sh",
        "Folder",
        "Missing.sh",
        "",
        "./Good.sh",
        "Folder//x",
    };
    auto lib = library();
    for (const char* id : refused) {
        SCOPED_TRACE(id);
        // logged is cleared for each id, so the count covers only this id: its two calls together
        // must log twice.
        logged.clear();
        EXPECT_EQ(lib.shortcut(id), std::nullopt);
        EXPECT_EQ(lib.run(id, std::string("x")).description(), "error: no such shortcut");
        ASSERT_EQ(logged.size(), 2u);
        EXPECT_EQ(logged[0].rfind("Refused shortcut \"" + std::string(id) + "\": ", 0), 0u) << logged[0];
    }
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(lib.shortcut(outside));  // absolute
    // A 9-byte id with an embedded NUL: read as a C string it would be Good.sh, so refusing it
    // shows the whole id is checked.
    EXPECT_FALSE(lib.shortcut(std::string("Good.sh\0x", 9)));
    EXPECT_FALSE(fs::exists(marker));

    // The same check lets a link that stays inside the library through.
    fs::create_symlink(dir.file("Library/Good.sh"), dir.file("Library/Alias.sh"));
    // Alias.sh is a link whose target stays inside the library, so it runs and the marker appears.
    EXPECT_EQ(lib.run("Alias.sh", std::nullopt).error, std::nullopt);
    EXPECT_TRUE(fs::exists(marker));
}

// The list holds executables at the top of the library and in its folders one level down, sorted
// by id with capitals first. Hidden files and folders, deeper scripts, non-executable files and a
// dangling link are left out. The name drops only the last extension (archive.tar.sh gives
// archive.tar, and Alpha keeps its name), and the fourth field is the folder. Listing logs
// nothing.
TEST_F(ShortcutsLibraryTest, ListsExecutablesDirectlyInTheLibraryAndItsFolders) {
    script("Zeta.sh", "");
    script("Alpha", "");
    script("archive.tar.sh", "");
    script("Work/Backup.sh", "");
    script("Work/Deep/Nested.sh", "");
    script("Work/.secret.sh", "");
    script(".hidden/Inside.sh", "");
    script("README.txt", "", 0644);
    fs::create_symlink(dir.file("nowhere"), dir.file("Library/Dangling.sh"));
    auto lib = library();
    EXPECT_TRUE(lib.isAvailable());
    EXPECT_EQ(lib.shortcuts(), (std::vector<ShortcutsEventsShortcut>{
                                   {"Alpha", "Alpha", "", ""},
                                   {"Work/Backup.sh", "Backup", "", "Work"},
                                   {"Zeta.sh", "Zeta", "", ""},
                                   {"archive.tar.sh", "archive.tar", "", ""},
                               }));
    EXPECT_EQ(lib.shortcut("Work/Backup.sh"), (ShortcutsEventsShortcut{"Work/Backup.sh", "Backup", "", "Work"}));
    EXPECT_TRUE(logged.empty());
}

// With no library folder, the library reports itself unavailable and lists nothing; launch()
// creates the folder, and the library is available after that.
TEST_F(ShortcutsLibraryTest, AMissingLibraryListsNothingUntilLaunched) {
    auto lib = library();
    EXPECT_FALSE(lib.isAvailable());
    EXPECT_TRUE(lib.shortcuts().empty());
    lib.launch();
    EXPECT_TRUE(lib.isAvailable());
    EXPECT_TRUE(fs::is_directory(dir.file("Library")));
}

// An empty CADENSOR_SHORTCUTS_DIR counts as unset, so the default is Cadensor/Shortcuts under
// XDG_DATA_HOME; a set value is used with its trailing slash removed.
TEST(ShortcutsLibraryLocation, DefaultsToTheApplicationDataFolder) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.path());
    ScopedEnv unset("CADENSOR_SHORTCUTS_DIR", "");
    EXPECT_EQ(ShortcutsLibrary::defaultDirectory(), dir.path() + "/Cadensor/Shortcuts");
    ScopedEnv custom("CADENSOR_SHORTCUTS_DIR", "/somewhere/else/");
    EXPECT_EQ(ShortcutsLibrary::defaultDirectory(), "/somewhere/else");
}
