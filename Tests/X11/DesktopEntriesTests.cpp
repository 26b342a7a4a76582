/*
 * Checks that desktop-entry folders are read once when the object is built, and read again by
 * refresh only after something in them changed, while lookups by id and window class read no file.
 * The helpers build minimal entry text and turn a missing entry into "-", so expected names can be
 * compared as plain strings.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "DesktopEntries.h"
#include "TempDir.h"

namespace {

// An empty windowClass writes no StartupWMClass line, so entries such as "Calculator" below carry
// only Type and Name.
std::string entry(const std::string& name, const std::string& windowClass = "") {
    std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\n";
    if (!windowClass.empty()) text += "StartupWMClass=" + windowClass + "\n";
    return text;
}

std::string nameOf(const DesktopEntries& entries, const std::string& id) {
    const DesktopEntries::Entry* found = entries.entry(id);
    return found ? found->name : "-";
}

TEST(DesktopEntriesTest, FoldersAreReadOnceAndAgainOnlyAfterTheyChanged) {
    TempDir dir;
    dir.write("data/applications/editor.desktop", entry("Text Editor", "TextEd"));
    // The second folder is not there yet.
    DesktopEntries entries({dir.file("data/applications"), dir.file("more/applications")});
    // The second folder does not exist yet, and the count still stays at one read.
    EXPECT_EQ(entries.readCount(), 1u);

    for (int i = 0; i < 3; ++i) {
        // Asks with the lowercase id "texted" and the window class "TextEd" that the entry
        // declares, while "calc" has no entry yet.
        EXPECT_NE(entries.matching("texted", "TextEd"), nullptr);
        EXPECT_EQ(entries.matching("calc", "Calc"), nullptr);
        EXPECT_FALSE(entries.refresh()) << "nothing changed";
    }
    EXPECT_EQ(entries.readCount(), 1u) << "lookups read no file";

    struct Change {
        const char* what;
        std::function<void()> make;
        const char* id;
        const char* name;
    };
    // The changes are applied in order, each building on the last. The subfolder cases show that a
    // file in vendor/ gets the id "vendor-tool", and the last case removes the calc entry
    // rewritten above, so nameOf then gives "-".
    const std::vector<Change> changes{
        {"an entry added", [&] { dir.write("data/applications/calc.desktop", entry("Calculator")); }, "calc",
         "Calculator"},
        {"an entry rewritten", [&] { dir.write("data/applications/calc.desktop", entry("Calculator Plus")); }, "calc",
         "Calculator Plus"},
        {"a subfolder added with an entry", [&] { dir.write("data/applications/vendor/tool.desktop", entry("Tool")); },
         "vendor-tool", "Tool"},
        {"an entry in that new subfolder", [&] { dir.write("data/applications/vendor/more.desktop", entry("More")); },
         "vendor-more", "More"},
        {"a folder that was missing made", [&] { dir.write("more/applications/notes.desktop", entry("Notes")); },
         "notes", "Notes"},
        {"an entry removed", [&] { std::filesystem::remove(dir.file("data/applications/calc.desktop")); }, "calc", "-"},
    };
    std::size_t reads = entries.readCount();
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        // Every kind of change must be seen by refresh and must raise the read count: adding,
        // rewriting or removing a file, adding a subfolder, and creating a folder that was
        // missing.
        EXPECT_TRUE(entries.refresh());
        EXPECT_EQ(nameOf(entries, change.id), change.name);
        EXPECT_GT(entries.readCount(), reads);
        reads = entries.readCount();
    }
}

}  // namespace
