/*
 * Runs a copied probe program in temporary folder layouts to test where the Vorbane resource
 * bundle is looked up. A share/cadensor folder wins over the executable's own folder, the working
 * directory is ignored, and a missing bundle stops the program only when the bundle is needed. The
 * checks look for the found path, followed by a further line, in the probe's combined output.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "ModuleBundle.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

struct Result {
    int status;
    std::string output;
};

Result runShell(const std::string& command) {
    // The subshell and 2>&1 gather the command's stderr into the same output as stdout.
    std::string cmd = "(" + command + ") 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 256> buf{};
    while (pipe && fgets(buf.data(), int(buf.size()), pipe)) out += buf.data();
    // pclose returns the wait status, so 0 means a normal exit with code 0; a failed popen gives
    // -1.
    int status = pipe ? pclose(pipe) : -1;
    return {status, out};
}

Result runProbe(const std::string& exe, const std::string& arg = "") { return runShell("'" + exe + "' " + arg); }

std::string sourceBundle() {
    return std::string(std::getenv("CADENSOR_SOURCE_DIR")) + "/Sources/Vorbane/Resources/Marquelle_Vorbane.bundle";
}

// Copies the probe program to `<root>/bin` and returns its path.
std::string installProbe(const TempDir& root) {
    fs::create_directories(root.file("bin"));
    std::string exe = root.file("bin/bundle_probe");
    fs::copy_file(BUNDLE_PROBE, exe);
    return exe;
}

}  // namespace

TEST(ModuleBundle, FoundInTheResourceFolderFirst) {
    TempDir root;
    std::string exe = installProbe(root);
    fs::create_directories(root.file("share/cadensor"));
    fs::copy(sourceBundle(), root.file("share/cadensor/Marquelle_Vorbane.bundle"), fs::copy_options::recursive);
    fs::copy(sourceBundle(), root.file("bin/Marquelle_Vorbane.bundle"), fs::copy_options::recursive);
    auto r = runProbe(exe);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("share/cadensor/Marquelle_Vorbane.bundle\nsame\n"), std::string::npos) << r.output;
}

TEST(ModuleBundle, FoundBesideTheExecutable) {
    TempDir root;
    std::string exe = installProbe(root);
    fs::copy(sourceBundle(), root.file("bin/Marquelle_Vorbane.bundle"), fs::copy_options::recursive);
    auto r = runProbe(exe);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("bin/Marquelle_Vorbane.bundle\nsame\n"), std::string::npos) << r.output;
}

TEST(ModuleBundle, MissingBundleStopsTheProgramOnlyWhenNeeded) {
    TempDir root;
    std::string exe = installProbe(root);
    // A bundle in the working directory does not count.
    fs::copy(sourceBundle(), root.file("Marquelle_Vorbane.bundle"), fs::copy_options::recursive);
    auto missing = runShell("cd '" + root.path() + "' && '" + exe + "'");
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.output.find("unable to find bundle named Marquelle_Vorbane\n"), std::string::npos)
        << missing.output;
    // With the "none" argument the probe exits with 0 although no bundle can be found, so a lookup
    // happens only on use.
    auto unused = runProbe(exe, "none");
    EXPECT_EQ(unused.status, 0) << unused.output;
}

TEST(ModuleBundle, EachLibraryFindsItsOwnBundleBesideTheTests) {
    // The test program's own folder holds every library's bundle.
    EXPECT_EQ(vorbaneBundle().bundleURL().lastPathComponent(), "Marquelle_Vorbane.bundle");
    // The same address on both calls shows that one bundle object is kept and reused.
    EXPECT_EQ(&vorbaneBundle(), &vorbaneBundle());
}
