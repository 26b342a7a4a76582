/*
 * Tests PersistableList, a key-value store that groups items into containers by storage key and
 * writes each container as one JSON file named after that key. The fixture roots every list in a
 * folder under a temporary directory, a folder that does not exist at first, and store() opens a
 * fresh list on it to read back what an earlier list saved. The tests cover key validation,
 * interrupted and failed writes, listing limits, lists kept only in memory, concurrent setters and
 * the URL directory helpers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "Logger.h"
#include "PersistableList.h"
#include "TempDir.h"
#include "URLExtensions.h"

namespace fs = std::filesystem;

namespace {

// Writes return at once; a read waits for every write queued before it.
template <typename List>
void flush(List& list) {
    (void)list.isEmpty();
}

class PersistableListTest : public ::testing::Test {
protected:
    TempDir temp;
    URL folder = URL::fileURLWithPath(temp.file("store/lists"), true);

    // Each call opens a new list on the same folder, so a second list acts like a later run
    // reading saved files.
    std::unique_ptr<PersistableList<JSONValue>> store() { return std::make_unique<PersistableList<JSONValue>>(folder); }
    std::string fileText(const std::string& name) { return TempDir::read(folder.path() + "/" + name); }
    bool fileExists(const std::string& name) { return fs::exists(folder.path() + "/" + name); }
    std::vector<std::string> sorted(std::vector<std::string> keys) {
        std::sort(keys.begin(), keys.end());
        return keys;
    }
};

}  // namespace

TEST(PersistableListKeys, StorageKeyIsTheLastTwoCharactersUpperCased) {
    // The upper-cased two-character suffix groups keys, so "x1f" and "y1F" share one container.
    EXPECT_EQ(storageKey("a1b2c3"), "C3");
    EXPECT_EQ(storageKey("X-9-c3"), "C3");
    EXPECT_EQ(storageKey("f"), "F");
    EXPECT_EQ(storageKey("x1f"), storageKey("y1F"));
    EXPECT_EQ(storageKey("straße"), "SSE");                  // Unicode upper-casing
    EXPECT_EQ(storageKey("ae\xCC\x81x"), "E\xCC\x81X");      // e + combining accent is one character
    // Keys that are not valid UTF-8 would be stored under U+FFFD and never read back.
    for (const char* bad : {"", "/etc/passwd", "a/b", "..", "x..", "a/", ".", "a.b", "ab.c", "a\\..", "ab/..", "ab\xFF",
                            "\xC3", "a\xE2\x82", "x\xC0\xAF", "\xED\xA0\x80x", "\xF4\x90\x80\x80"})
        EXPECT_FALSE(isAcceptableListKey(bad)) << bad;
    // Every rejected key that is valid UTF-8 is empty, contains a slash, or has a storage key
    // beginning with a dot; "a.bc" and "x." pass because their storage keys "BC" and "X." do not
    // begin with one.
    for (const char* good : {"abc12", "a.bc", "x-9", "f", "a b", "x."}) EXPECT_TRUE(isAcceptableListKey(good)) << good;
}

TEST_F(PersistableListTest, SavedItemsLandInOneFilePerStorageKeyAndReadBack) {
    {
        auto list = store();
        // "abc12" goes to file "12", while both keys ending in 1f share file "1F".
        list->set("abc12", "value");
        list->set("x1f", 1);
        list->set("y1F", JSONValue{{"n", {1, 2}}});
        EXPECT_FALSE(fileExists("12"));  // nothing before save
        list->save();
        flush(*list);
    }
    // Each file holds compact JSON with only the keys of its storage key.
    EXPECT_EQ(fileText("12"), R"({"abc12":"value"})");
    auto again = store();
    EXPECT_EQ(again->value("abc12"), JSONValue("value"));
    EXPECT_EQ(again->value("y1F"), (JSONValue{{"n", {1, 2}}}));
    EXPECT_EQ(sorted(again->allKeys()), (std::vector<std::string>{"abc12", "x1f", "y1F"}));
    EXPECT_EQ(again->value("missing"), std::nullopt);
}

TEST_F(PersistableListTest, BadKeysAreRefusedAndTouchNothing) {
    std::string outside = temp.write("victim", "keep");
    auto list = store();
    // Refused at set, these keys leave save nothing to write, so not even the folder is created.
    const char* keys[] = {"", "../../victim", "/tmp/x", "a/b", "x..", ".", "x.c", "ab\xFF", "key\xC3"};
    for (const char* key : keys) list->set(key, "bad");
    list->save();
    for (const char* key : keys) {
        EXPECT_EQ(list->value(key), std::nullopt) << key;
        list->removeValue(key);
    }
    flush(*list);
    EXPECT_TRUE(list->isEmpty());
    EXPECT_FALSE(fs::exists(folder.path()));
    EXPECT_EQ(TempDir::read(outside), "keep");
}

TEST_F(PersistableListTest, CrashMidWriteLosesNothing) {
    {
        auto list = store();
        list->set("ab12", "old");
        list->save();
        flush(*list);
    }
    // A write that died before its rename leaves a hidden temporary file.
    temp.write("store/lists/.12.Xy1234", R"({"ab12":"half)");
    auto list = store();
    EXPECT_EQ(list->value("ab12"), JSONValue("old"));
    // The hidden temporary file is neither read as a container nor listed.
    EXPECT_EQ(list->allKeys(), std::vector<std::string>{"ab12"});
    list->set("cd12", "new");
    list->save();
    flush(*list);
    auto after = store();
    EXPECT_EQ(after->value("ab12"), JSONValue("old"));
    EXPECT_EQ(after->value("cd12"), JSONValue("new"));
}

TEST_F(PersistableListTest, AFailedWriteKeepsTheItemsInMemory) {
    // A folder named 12 makes the write of that container fail.
    fs::create_directories(folder.path() + "/12");  // a folder where the file belongs
    auto list = store();
    list->set("ab12", "kept");
    list->save();
    flush(*list);
    EXPECT_EQ(list->value("ab12"), JSONValue("kept"));
}

TEST_F(PersistableListTest, ValuesJSONCannotHoldAreRefused) {
    auto list = store();
    // NaN cannot be written as JSON, so it is dropped while the other key in the same container is
    // saved.
    list->set("ab12", NAN);
    list->set("cd12", 1.5);
    list->save();
    flush(*list);
    EXPECT_EQ(fileText("12"), R"({"cd12":1.5})");
}

TEST_F(PersistableListTest, RemovingTheLastKeyDeletesTheFileAtOnce) {
    auto list = store();
    list->set("ab12", 1);
    list->set("cd34", 2);
    list->save();
    flush(*list);
    // Removal deletes the emptied container's file without a save call and leaves other files
    // alone.
    list->removeValue("ab12");
    flush(*list);
    EXPECT_EQ(list->value("ab12"), std::nullopt);
    EXPECT_FALSE(fileExists("12"));
    EXPECT_TRUE(fileExists("34"));
}

TEST_F(PersistableListTest, LimitedListings) {
    auto list = store();
    // Keys k10 to k19 have ten different storage keys, so each container holds one key and the
    // limits count across containers.
    for (int i = 0; i < 10; ++i) list->set("k" + std::to_string(10 + i), i);
    EXPECT_TRUE(list->keys(0).empty());
    EXPECT_TRUE(list->entries(0).empty());
    EXPECT_EQ(list->keys(3).size(), 3u);
    EXPECT_EQ(list->entries(20).size(), 10u);
    // A negative limit stops after the first container visited.
    EXPECT_EQ(list->keys(-5).size(), 1u);
    EXPECT_EQ(list->keys(std::numeric_limits<std::int64_t>::min()).size(), 1u);
}

TEST_F(PersistableListTest, MalformedFilesReadAsEmptyAndAreReplaced) {
    // A root array and a value of the wrong type both read as missing.
    temp.write("store/lists/12", "[1,2]");
    temp.write("store/lists/34", R"({"ab34":"text"})");
    auto list = std::make_unique<PersistableList<double>>(folder);
    EXPECT_EQ(list->value("ab12"), std::nullopt);
    EXPECT_EQ(list->value("ab34"), std::nullopt);  // a text is no double
    list->set("ab12", 2.5);
    list->save();
    flush(*list);
    // Saving replaces the malformed file with the new container.
    EXPECT_EQ(fileText("12"), R"({"ab12":2.5})");
}

TEST_F(PersistableListTest, RemoveAllDeletesTheFolderAndItComesBack) {
    auto list = store();
    list->set("ab12", 1);
    list->save();
    flush(*list);
    // removeAll deletes the whole folder, and the next save creates it again.
    list->removeAll();
    flush(*list);
    EXPECT_TRUE(list->isEmpty());
    EXPECT_FALSE(fs::exists(folder.path()));
    list->set("ab12", 2);
    list->save();
    flush(*list);
    EXPECT_EQ(fileText("12"), R"({"ab12":2})");
}

TEST(PersistableListMemory, WithoutFolderItemsStayInMemory) {
    // With no folder nothing is read from or written to disk.
    PersistableList<std::string> list(std::nullopt);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(list.value("zz"), std::nullopt);
    EXPECT_FALSE(list.isEmpty());  // the lookup loaded a container
    list.set("ab", "x");
    list.save();
    EXPECT_EQ(list.value("ab"), "x");
    list.removeAll();
    EXPECT_EQ(list.value("ab"), std::nullopt);
}

TEST(PersistableListThreads, WritesFromManyThreadsAreAllSeen) {
    TempDir temp;
    auto list = std::make_shared<PersistableList<int>>(URL::fileURLWithPath(temp.file("l"), true));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([list, t] {
            // Keys t0-100 to t3-149 end in 00 to 49, so all four threads write into the same fifty
            // containers at once.
            for (int i = 0; i < 50; ++i) list->set("t" + std::to_string(t) + "-" + std::to_string(100 + i), i);
        });
    for (auto& thread : threads) thread.join();
    // 4 threads × 50 keys give 200 distinct keys.
    EXPECT_EQ(list->allKeys().size(), 200u);
}

TEST(URLFunctions, DirectoryQuestions) {
    TempDir temp;
    URL folder = URL::fileURLWithPath(temp.file("a/b"), true);
    EXPECT_FALSE(isDirectory(folder));
    EXPECT_TRUE(directoryContents(folder).empty());
    // Creates both missing levels; a second call on an existing folder does nothing.
    createDirectoryIfNeeded(folder);
    createDirectoryIfNeeded(folder);  // already there: no error
    temp.write("a/b/one", "1");
    temp.write("a/b/.hidden", "1");
    EXPECT_TRUE(isDirectory(folder));
    // directoryContents skips the hidden file, leaving only "one".
    auto contents = directoryContents(folder);
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(contents[0].lastPathComponent(), "one");
    EXPECT_FALSE(isDirectory(contents[0]));
}
