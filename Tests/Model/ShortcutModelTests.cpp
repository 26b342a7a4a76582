#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "BoundedCall.h"
#include "CanonicalText.h"
#include "DescriptorLimit.h"
#include "FileWriteCounter.h"
#include "FileManager.h"
#include "Logger.h"
#include "ModelSamples.h"
#include "RunLoop.h"
#include "ShortcutModel.h"
#include "StderrCapture.h"
#include "TempDir.h"
#include "DataFolder.h"

using namespace samples;
using namespace datafolder;
namespace fs = std::filesystem;

namespace {

class ShortcutModelTest : public ::testing::Test {
protected:
    TestRunLoop loop;
    TempDir dir;
    ShortcutModel model{URL::fileURLWithPath(dir.path(), true)};
};

}  // namespace

TEST_F(ShortcutModelTest, UpdateReplacesByIdAndMovesTheRecordToTheEnd) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> before;  // id, name
        std::pair<std::string, std::string> update;
        std::vector<std::string> after;  // names
    };
    const std::vector<Case> cases = {
        {"new id appends", {{"A", "a"}, {"B", "b"}}, {"C", "c"}, {"a", "b", "c"}},
        {"first of three moves to the end", {{"A", "a"}, {"B", "b"}, {"C", "c"}}, {"A", "a2"}, {"b", "c", "a2"}},
        {"repeated id leaves one", {{"A", "a"}, {"B", "b"}, {"A", "a-dup"}}, {"A", "a2"}, {"b", "a2"}},
        {"canonically equal id", {{"Caf\xC3\xA9", "a"}, {"B", "b"}}, {"Cafe\xCC\x81", "a2"}, {"b", "a2"}},
        {"empty list", {}, {"A", "a"}, {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model.data.shortcuts.clear();
        for (const auto& [id, name] : c.before) model.data.shortcuts.push_back(wifi(id, name));
        model.update(wifi(c.update.first, c.update.second));
        EXPECT_EQ(names(model.data), c.after);  // visible at once, before any delivery
    }
}

// A burst of requests is gathered into one delivery, but a request is never
// held longer than the delay: a trigger that fires (and so asks again)
// more often than that must not keep every other change from the engine.
// For each schedule: every request is seen by a delivery at most the delay
// after it, deliveries come at least the delay apart, and none comes
// without a request.
TEST_F(ShortcutModelTest, RequestsAreGatheredButNoneWaitsLongerThanTheDelay) {
    constexpr double delay = ShortcutModel::notificationDelay;
    struct Case {
        const char* what;
        std::vector<double> gaps;  // seconds between requests
    };
    std::vector<Case> cases = {
        {"one request", {}},
        {"three 0.1 s apart", {0.1, 0.1}},
        {"two just over the delay apart", {delay + 0.01}},
        {"two exactly the delay apart", {delay}},
        {"a storm every 0.1 s for 5 s", std::vector<double>(50, 0.1)},
        {"a storm every 0.15 s for 6 s", std::vector<double>(40, 0.15)},
        {"runs every 0.49 s", std::vector<double>(20, 0.49)},
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<double> gap(0.0, 0.7);
    Case irregular{"irregular gaps", {}};
    for (int i = 0; i < 200; ++i) irregular.gaps.push_back(gap(random));
    cases.push_back(irregular);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestRunLoop caseLoop;
        TempDir caseDir;
        ShortcutModel caseModel{URL::fileURLWithPath(caseDir.path(), true)};
        const double start = caseLoop->uptimeNow();
        std::vector<std::pair<double, std::size_t>> deliveries;  // time, triggers seen
        auto token = caseModel.addListener(
            [&] { deliveries.emplace_back(caseLoop->uptimeNow() - start, caseModel.data.shortcuts.size()); });
        std::vector<double> requests{0};
        for (double g : c.gaps) requests.push_back(requests.back() + g);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            caseLoop->advance(requests[i] - (caseLoop->uptimeNow() - start));
            caseModel.update(wifi("ID" + std::to_string(i)));
        }
        caseLoop->advance(10);

        ASSERT_FALSE(deliveries.empty());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            // Trigger i is the (i+1)th: the first delivery that sees it.
            auto seen = std::find_if(deliveries.begin(), deliveries.end(),
                                     [&](const auto& d) { return d.second > i; });
            ASSERT_NE(seen, deliveries.end()) << "request " << i << " was never delivered";
            EXPECT_LE(seen->first - requests[i], delay + 1e-9) << "request " << i << " at " << requests[i];
        }
        for (std::size_t i = 1; i < deliveries.size(); ++i) {
            EXPECT_GE(deliveries[i].first - deliveries[i - 1].first, delay - 1e-9) << "delivery " << i;
        }
        // Every delivery has a request of its own: none after the last
        // request's, and a burst within the delay is one delivery.
        EXPECT_LE(deliveries.size(), requests.size());
        EXPECT_LE(deliveries.back().first, requests.back() + delay + 1e-9);
    }
}

// A listener that changes the data during a delivery (the engine storing a
// trigger an observer changed) asks for the next one, which comes.
TEST_F(ShortcutModelTest, ARequestMadeDuringADeliveryGetsTheNext) {
    std::vector<double> calls;
    const double start = loop->uptimeNow();
    auto token = model.addListener([&] {
        calls.push_back(loop->uptimeNow() - start);
        if (calls.size() == 1) model.update(wifi("during"));
    });
    model.update(wifi("first"));
    loop->advance(10);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NEAR(calls[0], 0.5, 1e-9);
    EXPECT_NEAR(calls[1], 1.0, 1e-9);
}

// The burst of three: one delivery, half a second after its first request,
// seeing all three changes; a listener is not called before.
TEST_F(ShortcutModelTest, ABurstOfUpdatesGivesOneDeliveryHalfASecondAfterItsFirst) {
    std::vector<std::pair<double, std::size_t>> calls;  // time, triggers seen
    double start = loop->uptimeNow();
    auto token = model.addListener([&] { calls.emplace_back(loop->uptimeNow() - start, model.data.shortcuts.size()); });
    for (int i = 0; i < 3; ++i) {
        model.update(wifi("ID" + std::to_string(i)));
        EXPECT_EQ(model.data.shortcuts.size(), std::size_t(i + 1));  // in the data at once
        if (i < 2) loop->advance(0.1);
    }
    loop->advance(0.29);
    EXPECT_TRUE(calls.empty());
    loop->advance(0.01);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NEAR(calls[0].first, 0.5, 1e-9);
    EXPECT_EQ(calls[0].second, 3u);
    loop->advance(10);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ShortcutModelTest, ListenersRunInOrderAndOneAddedDuringADeliveryWaitsForTheNext) {
    std::vector<std::string> calls;
    std::vector<ShortcutModel::ListenerToken> tokens;
    // Four listeners fill the list's storage, so one added during the
    // delivery would move it under a loop that walked the live list.
    for (int i = 1; i <= 4; ++i) {
        tokens.push_back(model.addListener([&, i] {
            calls.push_back("L" + std::to_string(i));
            if (i == 2 && tokens.size() == 4) tokens.push_back(model.addListener([&] { calls.push_back("L5"); }));
        }));
    }

    model.notifyDataUpdated();
    loop->advance(0.5);
    EXPECT_EQ(calls, (std::vector<std::string>{"L1", "L2", "L3", "L4"}));
    calls.clear();
    model.notifyDataUpdated();
    loop->advance(0.5);
    EXPECT_EQ(calls, (std::vector<std::string>{"L1", "L2", "L3", "L4", "L5"}));
}

TEST_F(ShortcutModelTest, AListenerWhoseOwnerIsGoneIsNeverCalled) {
    struct Owner {
        int calls = 0;
    };
    auto kept = std::make_shared<Owner>();
    auto dropped = std::make_shared<Owner>();
    std::weak_ptr<Owner> droppedWeak = dropped;
    model.addListener<Owner>(kept, [](Owner& o) { ++o.calls; });
    model.addListener<Owner>(dropped, [](Owner& o) { ++o.calls; });
    int tokenCalls = 0;
    auto token = model.addListener([&] { ++tokenCalls; });
    EXPECT_EQ(model.listenerCount(), 3u);

    model.notifyDataUpdated();
    dropped.reset();  // gone before the delivery
    token.reset();
    loop->advance(0.5);
    EXPECT_EQ(kept->calls, 1);
    EXPECT_TRUE(droppedWeak.expired());
    EXPECT_EQ(tokenCalls, 0);
    EXPECT_EQ(model.listenerCount(), 1u);
}

TEST(ShortcutModel, ADestroyedModelDeliversNothing) {
    TestRunLoop loop;
    TempDir dir;
    int calls = 0;
    auto model = std::make_unique<ShortcutModel>(URL::fileURLWithPath(dir.path(), true));
    auto token = model->addListener([&] { ++calls; });
    model->update(wifi("A"));
    model.reset();
    loop->advance(1);
    EXPECT_EQ(calls, 0);
}

TEST(ShortcutModel, AListenerMayDestroyTheModelDuringADelivery) {
    TestRunLoop loop;
    TempDir dir;
    std::vector<int> calls;
    auto model = std::make_unique<ShortcutModel>(URL::fileURLWithPath(dir.path(), true));
    auto t1 = model->addListener([&] {
        calls.push_back(1);
        model.reset();
    });
    auto t2 = model->addListener([&] { calls.push_back(2); });
    model->notifyDataUpdated();
    loop->advance(0.5);
    EXPECT_EQ(calls, std::vector<int>{1});
}

// --- The data file.

TEST_F(DataFileStoreTest, MissingOrEmptyFileIsAQuietFirstStart) {
    TempDir parent;
    ShortcutModel fresh{URL::fileURLWithPath(parent.file("nested/Cadensor"), true)};
    EXPECT_EQ(fresh.load(), ShortcutModel::LoadResult::missing);
    EXPECT_TRUE(fs::is_directory(parent.file("nested/Cadensor")));  // created when missing
    EXPECT_EQ(fresh.data, CadensorData{});
    EXPECT_FALSE(fresh.data.showMenuBar);

    dir.write("data.cadn", "");
    EXPECT_EQ(model.load(), ShortcutModel::LoadResult::missing);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"data.cadn"});
    EXPECT_EQ(logText(), "");
}

TEST_F(DataFileStoreTest, SaveThenLoadGivesTheSameDataAndLeavesNoTemporaryFile) {
    model.data = {.shortcuts = {trigger("A", payloads(true)[0]), wifi("B")}, .autoStart = true, .preventSleep = true};
    ASSERT_TRUE(model.save());
    // Beside the file only the record of the versions the agent wrote.
    const std::vector<std::string> saved = {ShortcutModel::ownWritesFileName, "data.cadn"};
    EXPECT_EQ(folderEntries(dir.path()), saved);
    model.data.shortcuts.pop_back();
    ASSERT_TRUE(model.save());  // replaces the whole file
    EXPECT_EQ(folderEntries(dir.path()), saved);

    ShortcutModel other{URL::fileURLWithPath(dir.path(), true)};
    EXPECT_EQ(other.load(), ShortcutModel::LoadResult::loaded);
    EXPECT_EQ(other.data, model.data);
}

TEST_F(DataFileStoreTest, AnUndecodableFileIsKeptAsideAndSurvivesTheNextSave) {
    const std::string broken = R"({"shortcuts":[{"id":"A"}],"autoStart":true})";
    dir.write("data.cadn", broken);
    model.data.autoStart = true;  // left as it was
    // Its writer may still be at it: given time first, then set aside.
    EXPECT_EQ(model.load(), ShortcutModel::LoadResult::notRead);
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"data.cadn"}));
    loop->advance(ShortcutModel::settleTime);
    EXPECT_TRUE(model.data.autoStart);
    EXPECT_TRUE(model.data.shortcuts.empty());

    const std::string aside = "data.cadn.unreadable-20260105-090002";
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"data.cadn", aside}));
    EXPECT_EQ(TempDir::read(dir.file(aside)), broken);
    EXPECT_EQ(TempDir::read(file()), broken);  // untouched until a save
    EXPECT_NE(logText().find("decodeError: "), std::string::npos);
    EXPECT_NE(logText().find(aside), std::string::npos);

    model.update(wifi("NEW"));
    ASSERT_TRUE(model.save());
    EXPECT_EQ(TempDir::read(dir.file(aside)), broken);
    ShortcutModel reread{URL::fileURLWithPath(dir.path(), true)};
    EXPECT_EQ(reread.load(), ShortcutModel::LoadResult::loaded);
    EXPECT_EQ(reread.data, model.data);
}

TEST_F(DataFileStoreTest, TheSameBrokenFileIsKeptOnceAndADifferentOneGetsItsOwnName) {
    dir.write("data.cadn", "{broken");
    for (int start = 0; start < 2; ++start) {  // a restart without saving
        ShortcutModel store{URL::fileURLWithPath(dir.path(), true)};
        EXPECT_EQ(store.load(), ShortcutModel::LoadResult::notRead);
        loop->advance(ShortcutModel::settleTime);
    }
    EXPECT_EQ(folderEntries(dir.path()).size(), 2u);

    dir.write("data.cadn", "{broken too");
    loop->setWallTime(loop->wallNow() - 2 * ShortcutModel::settleTime);
    EXPECT_EQ(model.load(), ShortcutModel::LoadResult::notRead);
    loop->advance(ShortcutModel::settleTime);  // the same second as the first
    EXPECT_EQ(folderEntries(dir.path()),
              (std::vector<std::string>{"data.cadn", "data.cadn.unreadable-20260105-090002",
                                        "data.cadn.unreadable-20260105-090002-2"}));
    EXPECT_EQ(TempDir::read(dir.file("data.cadn.unreadable-20260105-090002-2")), "{broken too");
}

TEST_F(DataFileStoreTest, AFileThatCannotBeReadIsMovedAside) {
    fs::create_directory(file());  // a folder where the file should be
    dir.write("data.cadn/inside", "x");
    EXPECT_EQ(model.load(), ShortcutModel::LoadResult::unreadable);
    EXPECT_TRUE(fs::is_directory(dir.file("data.cadn.unreadable-20260105-090000")));
    EXPECT_EQ(TempDir::read(dir.file("data.cadn.unreadable-20260105-090000/inside")), "x");
    EXPECT_TRUE(model.save());
    EXPECT_EQ(ShortcutModel(URL::fileURLWithPath(dir.path(), true)).load(), ShortcutModel::LoadResult::loaded);
}

TEST_F(DataFileStoreTest, AFailedSaveIsLoggedAndKeepsTheOldFile) {
    TempDir parent;
    parent.write("blocker", "a file, not a folder");
    ShortcutModel blocked{URL::fileURLWithPath(parent.file("blocker/Cadensor"), true)};
    EXPECT_FALSE(blocked.save());
    EXPECT_NE(logText().find("Saving the data file failed"), std::string::npos) << logText();

    // A record that cannot be encoded leaves the file as it was.
    model.data.autoStart = true;
    ASSERT_TRUE(model.save());
    std::string before = TempDir::read(file());
    auto sun = payloads(true)[12];
    sun.as<SD::SunState>()->latitude = std::nan("");
    model.update(trigger("S", sun));
    EXPECT_FALSE(model.save());
    EXPECT_EQ(TempDir::read(file()), before);
    EXPECT_NE(logText().find("encodeError: "), std::string::npos);
}

TEST_F(DataFileStoreTest, AFileNestedFiftyThousandDeepIsKeptAsideInsteadOfCrashing) {
    // Valid JSON of 100 KB; building it whole would exhaust the stack.
    const std::string deep =
        R"({"shortcuts":)" + std::string(50000, '[') + std::string(50000, ']') + R"(,"autoStart":true})";
    dir.write("data.cadn", deep);
    EXPECT_EQ(model.load(), ShortcutModel::LoadResult::notRead);
    loop->advance(ShortcutModel::settleTime);
    EXPECT_EQ(model.data, CadensorData{});
    std::string aside = asideEntry(dir.path());
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(TempDir::read(aside), deep);
    EXPECT_EQ(TempDir::read(file()), deep);  // untouched until a save
    EXPECT_NE(logText().find("Nested deeper than 64 levels"), std::string::npos) << logText();

    model.update(wifi("NEW"));
    ASSERT_TRUE(model.save());
    EXPECT_EQ(TempDir::read(aside), deep);
    ShortcutModel reread{URL::fileURLWithPath(dir.path(), true)};
    EXPECT_EQ(reread.load(), ShortcutModel::LoadResult::loaded);
    EXPECT_EQ(reread.data, model.data);
}

TEST_F(DataFileStoreTest, AFIFOOrALinkToADeviceIsNeverReadAndIsMovedAside) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;
        std::function<void(const std::string& aside)> check;
    };
    const std::vector<Case> cases = {
        {"FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         [](const std::string& aside) {
             struct stat st{};
             ASSERT_EQ(::lstat(aside.c_str(), &st), 0);
             EXPECT_TRUE(S_ISFIFO(st.st_mode));
         }},
        {"link to /dev/zero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); },
         [](const std::string& aside) {
             EXPECT_TRUE(fs::is_symlink(aside));
             EXPECT_EQ(fs::read_symlink(aside), "/dev/zero");
             EXPECT_TRUE(fs::is_character_file("/dev/zero"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        std::string path = folder.file("data.cadn");
        c.make(path);
        // Broken, the read blocks for ever (FIFO) or never ends (device):
        // tried in a child process first, so the test fails instead.
        ASSERT_TRUE(returnsInChildProcess([&] { FileManager::defaultManager().contents(path); }));

        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        std::size_t logged = logText().size();
        EXPECT_EQ(store.load(), ShortcutModel::LoadResult::unreadable);
        EXPECT_EQ(store.data, CadensorData{});
        std::string aside = asideEntry(folder.path());
        ASSERT_FALSE(aside.empty());
        c.check(aside);
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        EXPECT_NE(logText().find("not a regular file", logged), std::string::npos) << logText();

        store.update(wifi("NEW"));
        ASSERT_TRUE(store.save());
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        c.check(aside);
        ShortcutModel reread{URL::fileURLWithPath(folder.path(), true)};
        EXPECT_EQ(reread.load(), ShortcutModel::LoadResult::loaded);
        EXPECT_EQ(reread.data, store.data);
    }
}

TEST_F(DataFileStoreTest, ADataFileThatIsALinkIsSavedThroughTheLink) {
    // The user keeps the real file in a synced folder and links to it.
    fs::create_directory(dir.file("Synced"));
    ShortcutModel elsewhere{URL::fileURLWithPath(dir.file("Synced"), true)};
    elsewhere.data.shortcuts = {wifi("A")};
    ASSERT_TRUE(elsewhere.save());
    fs::create_symlink("Synced/data.cadn", file());

    ASSERT_EQ(model.load(), ShortcutModel::LoadResult::loaded);
    EXPECT_EQ(model.data, elsewhere.data);
    model.update(wifi("B"));
    ASSERT_TRUE(model.save());

    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(fs::read_symlink(file()), "Synced/data.cadn");
    // The record of the agent's versions stays beside each agent's link or file.
    EXPECT_EQ(folderEntries(dir.path()),
              (std::vector<std::string>{ShortcutModel::ownWritesFileName, "Synced", "data.cadn"}));
    EXPECT_EQ(folderEntries(dir.file("Synced")),
              (std::vector<std::string>{ShortcutModel::ownWritesFileName, "data.cadn"}));
    ASSERT_EQ(elsewhere.load(), ShortcutModel::LoadResult::loaded);
    EXPECT_EQ(elsewhere.data, model.data);
    EXPECT_EQ(elsewhere.data.shortcuts.size(), 2u);
}

TEST_F(DataFileStoreTest, AReadOnlyDataFileIsNotRewrittenAndTheChangesStayInMemory) {
    model.data.shortcuts = {wifi("A")};
    ASSERT_TRUE(model.save());
    const std::string before = TempDir::read(file());
    ASSERT_EQ(::chmod(file().c_str(), 0444), 0);

    model.update(wifi("B"));
    EXPECT_FALSE(model.save());
    EXPECT_EQ(TempDir::read(file()), before);
    struct stat st{};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(model.data.shortcuts.size(), 2u);
    EXPECT_NE(logText().find("The data file is read-only"), std::string::npos) << logText();

    // Once the user allows writing again, the next save writes it all.
    ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
    ASSERT_TRUE(model.save());
    ShortcutModel reread{URL::fileURLWithPath(dir.path(), true)};
    ASSERT_EQ(reread.load(), ShortcutModel::LoadResult::loaded);
    EXPECT_EQ(reread.data, model.data);
}

TEST(ShortcutModel, DataFolderFollowsXDGDataHome) {
    TestRunLoop loop;
    TempDir dir;
    ScopedEnv env("XDG_DATA_HOME", dir.path());
    ShortcutModel model;
    EXPECT_EQ(model.dataDirectory().path(), dir.path() + "/Cadensor");
    EXPECT_EQ(model.dataFileURL().path(), dir.path() + "/Cadensor/data.cadn");
    model.data.autoStart = true;
    EXPECT_TRUE(model.save());
    EXPECT_TRUE(fs::exists(dir.path() + "/Cadensor/data.cadn"));
}

// --- Changes to the data file from outside while the agent runs.

TEST_F(DataFileStoreTest, AFileChangedOnDiskIsLoadedOnTheLoopAndTheNextSaveKeepsIt) {
    model.data.shortcuts = {wifi("A", "mine")};
    ASSERT_TRUE(model.save());
    ASSERT_EQ(model.load(), ShortcutModel::LoadResult::loaded);
    ASSERT_TRUE(model.watchDataFile());
    int deliveries = 0;
    auto token = model.addListener([&] { ++deliveries; });

    // The agent's own saves are no outside change.
    model.update(wifi("B", "mine too"));
    ASSERT_TRUE(model.save());
    // Written on the file as it is.
    const CadensorData replaced{.shortcuts = {wifi("A", "mine"), wifi("B", "mine too"), wifi("C", "theirs")},
                                .autoStart = true};
    replaceFromOutside(dir, encode(replaced));
    ASSERT_TRUE(loop->runUntil([&] { return model.data == replaced; }));
    loop->advance(ShortcutModel::notificationDelay);
    EXPECT_EQ(deliveries, 1);

    const CadensorData edited{.shortcuts = {wifi("B", "mine too"), wifi("C", "theirs"), wifi("D", "edited")}};
    editInPlace(dir, encode(edited));
    ASSERT_TRUE(loop->runUntil([&] { return model.data == edited; }));
    loop->advance(ShortcutModel::notificationDelay);
    EXPECT_EQ(deliveries, 2);
    EXPECT_EQ(occurrences(logText(), "The data file changed on disk"), 2u) << logText();

    model.update(wifi("E", "mine again"));
    ASSERT_TRUE(model.save());
    ShortcutModel reread{URL::fileURLWithPath(dir.path(), true)};
    ASSERT_EQ(reread.load(), ShortcutModel::LoadResult::loaded);
    EXPECT_EQ(names(reread.data), (std::vector<std::string>{"mine too", "theirs", "edited", "mine again"}));

    // Counted as the user reads it. Past the minute in which a version may
    // have been written before the agent's save, which added "mine again".
    EXPECT_NE(logText().find("loaded it (3 triggers)"), std::string::npos) << logText();
    loop->advance(DataFileStore::staleReadWindow + 1);
    const CadensorData one{.shortcuts = {wifi("F", "only")}};
    replaceFromOutside(dir, encode(one));
    ASSERT_TRUE(loop->runUntil([&] { return model.data == one; }));
    EXPECT_NE(logText().find("loaded it (1 trigger)"), std::string::npos) << logText();
}

TEST_F(DataFileStoreTest, AnUndecodableChangeIsSetAsideAndTheTriggersInMemoryStay) {
    model.data.shortcuts = {wifi("A", "mine")};
    ASSERT_TRUE(model.save());
    ASSERT_TRUE(model.watchDataFile());
    editInPlace(dir, "{half an edit");
    // Given time for its writer to finish first.
    ASSERT_TRUE(loop->runUntil([&] { return model.isSaveScheduled(); }));
    EXPECT_EQ(asideEntry(dir.path()), "");
    loop->advance(ShortcutModel::settleTime);
    ASSERT_NE(asideEntry(dir.path()), "");
    EXPECT_EQ(TempDir::read(asideEntry(dir.path())), "{half an edit");
    EXPECT_EQ(names(model.data), std::vector<std::string>{"mine"});

    // The user puts the repaired file back: it is loaded.
    const CadensorData repaired{.shortcuts = {wifi("R", "repaired")}};
    replaceFromOutside(dir, encode(repaired));
    ASSERT_TRUE(loop->runUntil([&] { return model.data == repaired; }));
    ASSERT_TRUE(model.save());
    EXPECT_EQ(decode(TempDir::read(file())), std::optional(repaired));
}

TEST_F(DataFileStoreTest, ASaveNeverReplacesAFileChangedSinceTheLastLoadOrSave) {
    const CadensorData theirs{.shortcuts = {wifi("T", "theirs")}};
    struct Case {
        const char* what;
        std::function<void()> change;  // before the loop sees it
        bool decodes;
    };
    // The same size as the agent's own file, so only the contents tell.
    const std::string sameSize = encode(CadensorData{.shortcuts = {wifi("T", "mine")}});
    const CadensorData sameSizeTheirs{.shortcuts = {wifi("T", "yers")}};
    const std::vector<Case> cases = {
        {"replaced", [&] { replaceFromOutside(dir, encode(theirs)); }, true},
        {"edited in place, same size", [&] { editInPlace(dir, encode(sameSizeTheirs)); }, true},
        {"a damaged file", [&] { editInPlace(dir, "{\"shortcuts\":["); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file());  // each case from a fresh start
        ShortcutModel store{URL::fileURLWithPath(dir.path(), true)};
        store.data = CadensorData{.shortcuts = {wifi("T", "mine")}};
        ASSERT_TRUE(store.save());
        ASSERT_EQ(TempDir::read(file()), sameSize);
        std::string before = TempDir::read(file());
        c.change();
        const std::string outside = TempDir::read(file());
        ASSERT_NE(outside, before);

        // The trigger they changed, changed here too: a conflict, theirs wins.
        store.update(wifi("T", "unsaved"));
        if (!c.decodes) {
            // Perhaps half of what a writer is writing: left as it is for a while.
            EXPECT_FALSE(store.save());
            EXPECT_EQ(TempDir::read(file()), outside);
            EXPECT_EQ(asideEntry(dir.path()), "");
            loop->advance(ShortcutModel::settleTime);
        }
        EXPECT_TRUE(store.save());
        if (c.decodes) {
            // The file is the newer truth: kept as it is, and loaded.
            EXPECT_EQ(TempDir::read(file()), outside);
            EXPECT_EQ(encode(store.data), outside);
        } else {
            // Kept aside whole before the agent's list is written.
            std::string aside = asideEntry(dir.path());
            ASSERT_FALSE(aside.empty());
            EXPECT_EQ(TempDir::read(aside), outside);
            EXPECT_EQ(names(store.data), (std::vector<std::string>{"unsaved"}));
            EXPECT_EQ(decode(TempDir::read(file())), std::optional(store.data));
            fs::remove(aside);
        }
    }
}

// --- Damaged contents.

TEST_F(DataFileStoreTest, ALaterTriggerWithTheSameIdGetsAFreshOne) {
    struct Case {
        const char* what;
        std::vector<std::string> ids;
        std::vector<bool> keepsItsId;
    };
    const std::vector<Case> cases = {
        {"byte-equal", {"A", "B", "A"}, {true, true, false}},
        {"canonically equal", {"Caf\xC3\xA9", "Cafe\xCC\x81"}, {true, false}},
        {"three alike", {"X", "X", "X"}, {true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CadensorData written;
        for (std::size_t i = 0; i < c.ids.size(); ++i) {
            written.shortcuts.push_back(wifi(c.ids[i], "T" + std::to_string(i)));
        }
        dir.write("data.cadn", encode(written));
        std::size_t logged = logText().size();
        ASSERT_EQ(model.load(), ShortcutModel::LoadResult::loaded);
        ASSERT_EQ(model.data.shortcuts.size(), c.ids.size());
        for (std::size_t i = 0; i < c.ids.size(); ++i) {
            const auto& loaded = model.data.shortcuts[i];
            EXPECT_EQ(loaded.name, "T" + std::to_string(i));  // order kept
            EXPECT_EQ(loaded.id == c.ids[i], c.keepsItsId[i]) << loaded.id;
            for (std::size_t j = 0; j < i; ++j) {
                EXPECT_FALSE(canonicallyEqual(loaded.id, model.data.shortcuts[j].id)) << i << " " << j;
            }
        }
        EXPECT_NE(logText().find("same id", logged), std::string::npos) << logText();

        // Updating the first one no longer removes the others.
        model.update(model.data.shortcuts[0]);
        EXPECT_EQ(model.data.shortcuts.size(), c.ids.size());
    }
}

TEST_F(DataFileStoreTest, ATailAfterTheDocumentOrAKeyNamedTwiceSetsTheWholeFileAside) {
    for (const std::string& text :
         {std::string(R"({"shortcuts":[],"autoStart":false})") + '\0' + "tail that must survive",
          std::string(R"({"shortcuts":[{"id":"A","name":"a","shortcutID":"s","enabled":true,)"
                      R"("type":{"workspace":{"_0":{"event":0}}}}],"autoStart":false,"shortcuts":[]})")}) {
        SCOPED_TRACE(text);
        TempDir folder;
        std::string path = folder.write("data.cadn", text);
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        EXPECT_EQ(store.load(), ShortcutModel::LoadResult::notRead);
        loop->advance(ShortcutModel::settleTime);
        store.update(wifi("NEW"));
        ASSERT_TRUE(store.save());
        std::string aside = asideEntry(folder.path());
        ASSERT_FALSE(aside.empty());
        EXPECT_EQ(TempDir::read(aside), text);
    }
}

// --- Start-up and what the user is told.

TEST(ShortcutModel, OnlyTheProgramsOwnAbandonedTemporaryFilesAreRemoved) {
    TestRunLoop loop;
    TempDir dir;
    const std::vector<std::string> abandoned = {".data.cadn.Ab3xYz", ".data.cadn.000000",
                                                ".data.cadn.unreadable-20260105-090000.q1W2e3",
                                                ".data.cadn.unreadable-20260105-090000-2.ZZZZZZ",
                                                ".data.cadn.conflict-20260105-090000.r4T5y6",
                                                "..data.cadn.written.k7L8m9", "..data.cadn.last-copy.n1O2p3"};
    const std::vector<std::string> kept = {"data.cadn",         "data.cadn.unreadable-20260105-090000",
                                           "data.cadn.conflict-20260105-090000",
                                           ".data.cadn.Ab3xY",  ".data.cadn.Ab3xYz1",
                                           ".data.cadn.Ab-xYz", ".notes.Ab3xYz",
                                           "data.cadn.Ab3xYz",  ".data.cadn.unreadable-.Ab3xYz",
                                           "notes.txt"};
    // Empty, so they hold nothing to keep: the point is which names are touched.
    for (const auto& name : abandoned) dir.write(name, "");
    for (const auto& name : kept) dir.write(name, "x");
    dir.write("Shortcuts/.data.cadn.Ab3xYz", "a user's file in a subfolder");
    fs::create_directory(dir.file(".data.cadn.Fo1der"));
    fs::create_symlink("notes.txt", dir.file(".data.cadn.L1nk00"));

    EXPECT_EQ(ShortcutModel::removeAbandonedTemporaryFiles(URL::fileURLWithPath(dir.path(), true)), abandoned.size());
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {"Shortcuts", ".data.cadn.Fo1der", ".data.cadn.L1nk00"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderEntries(dir.path()), expected);
    EXPECT_TRUE(fs::exists(dir.file("Shortcuts/.data.cadn.Ab3xYz")));
}

TEST_F(DataFileStoreTest, WithoutDebugLoggingASetAsideFileAndAFailedSaveAreToldOnStandardError) {
    FileErrorLogger::setIsEnabled(false);
    dir.write("data.cadn", "{broken");
    StderrCapture capture;
    EXPECT_EQ(model.load(), ShortcutModel::LoadResult::notRead);
    loop->advance(ShortcutModel::settleTime);
    std::string told = capture.text();
    EXPECT_EQ(occurrences(told, "\n"), 1u) << told;
    EXPECT_EQ(told.rfind("cadensor: ", 0), 0u) << told;
    EXPECT_NE(told.find(dir.file("data.cadn.unreadable-20260105-090002")), std::string::npos) << told;

    ASSERT_TRUE(model.save());
    ASSERT_EQ(::chmod(file().c_str(), 0444), 0);
    model.update(wifi("A"));
    StderrCapture failedSave;
    EXPECT_FALSE(model.save());
    told = failedSave.text();
    EXPECT_EQ(occurrences(told, "\n"), 1u) << told;
    EXPECT_EQ(told.rfind("cadensor: ", 0), 0u) << told;
    EXPECT_NE(told.find("read-only"), std::string::npos) << told;
}

// --- Saving after changes, and nothing of anyone's lost.

// A trigger confirmed in the window survives a kill a second later.
TEST_F(DataFileStoreTest, AChangeReachesTheFileWithinASecondAndAStormOfChangesWritesAboutOnceASecond) {
    ASSERT_EQ(model.load(), ShortcutModel::LoadResult::missing);
    FileWriteCounter counter(dir.path(), "data.cadn");
    model.update(wifi("A", "confirmed"));
    loop->advance(ShortcutModel::saveDelay - 0.1);
    EXPECT_FALSE(fs::exists(file()));
    loop->advance(0.1);
    ASSERT_EQ(decode(TempDir::read(file())), std::optional(model.data));
    EXPECT_EQ(counter.writes(), 1);

    // A thousand runs within a second: one or two writes, not a thousand.
    for (int i = 0; i < 1000; ++i) {
        model.update(wifi("R" + std::to_string(i % 10), "run " + std::to_string(i)));
        loop->advance(0.001);
    }
    loop->advance(ShortcutModel::saveDelay);
    EXPECT_GE(counter.writes(), 1 + 1);
    EXPECT_LE(counter.writes(), 1 + 2);
    EXPECT_EQ(decode(TempDir::read(file())), std::optional(model.data));

    // A quit right after a change writes the last state at once.
    model.update(wifi("Q", "just before quitting"));
    const int before = counter.writes();
    ASSERT_TRUE(model.save(ShortcutModel::Moment::last));
    EXPECT_EQ(decode(TempDir::read(file())), std::optional(model.data));
    EXPECT_EQ(counter.writes(), before + 1);
    EXPECT_FALSE(model.isSaveScheduled());
    // Nothing changed since: the model writes nothing by itself.
    model.notifyDataUpdated();
    loop->advance(10 * ShortcutModel::saveDelay);
    EXPECT_EQ(counter.writes(), before + 1) << "written again without a change";
}

TEST_F(DataFileStoreTest, ChangesNotYetSavedSurviveAnotherProgramsVersionAsAConflictCopy) {
    struct Case {
        const char* what;
        bool watched;  // the watch sees the change before the save does
    };
    for (const Case& c : {Case{"found by the save", false}, Case{"seen by the watch", true}}) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        store.data.shortcuts = {wifi("A", "saved")};
        ASSERT_TRUE(store.save());
        if (c.watched) {
            ASSERT_TRUE(store.watchDataFile());
        }
        // Changed here, removed there: a conflict.
        store.update(wifi("A", "not yet saved"));
        const CadensorData theirs{.shortcuts = {wifi("T", "theirs")}};
        replaceFromOutside(folder, encode(theirs));
        if (c.watched) {
            ASSERT_TRUE(loop->runUntil([&] { return store.data == theirs; }));
        } else {
            EXPECT_TRUE(store.save());
        }
        EXPECT_EQ(store.data, theirs);
        EXPECT_EQ(decode(TempDir::read(folder.file("data.cadn"))), std::optional(theirs));
        auto copies = conflictCopies(folder.path());
        ASSERT_EQ(copies.size(), 1u);
        auto kept = decode(TempDir::read(copies[0]));
        ASSERT_TRUE(kept);
        EXPECT_EQ(names(*kept), (std::vector<std::string>{"not yet saved"}));
        EXPECT_EQ(permissionsOf(copies[0]), 0600u);
        EXPECT_NE(logText().find(copies[0]), std::string::npos) << logText();
        loop->advance(ShortcutModel::saveDelay);
        EXPECT_EQ(decode(TempDir::read(folder.file("data.cadn"))), std::optional(theirs));
    }
}

// Another program (an editor, a sync tool) writes its edits as they do,
// beside the file and renamed over it, while the agent saves: none of
// them, and none of the agent's, may end in no file.
TEST_F(DataFileStoreTest, EditsRenamedInPlaceWhileTheModelSavesAllEndInAFile) {
    model.data.shortcuts = {wifi("A", "start")};
    ASSERT_TRUE(model.save());
    constexpr int kEdits = 300;
    std::atomic<bool> done = false;
    std::thread editor([&] {
        for (int i = 0; i < kEdits; ++i) {
            auto current = decode(TempDir::read(file())).value_or(CadensorData{});
            current.shortcuts.push_back(wifi("E" + std::to_string(i), "edit " + std::to_string(i)));
            std::string beside = dir.file("editor.tmp");
            {
                std::ofstream out(beside, std::ios::binary | std::ios::trunc);
                out << encode(current);
            }
            fs::rename(beside, file());
        }
        done = true;
    });
    for (int j = 0; !done; ++j) {
        model.update(wifi("M" + std::to_string(j), "mine " + std::to_string(j)));
        model.save();
    }
    editor.join();
    model.save(ShortcutModel::Moment::last);

    auto all = namesInFiles(dir.path());
    std::vector<std::string> lost;
    for (int i = 0; i < kEdits; ++i) {
        if (!all.count("edit " + std::to_string(i))) lost.push_back("edit " + std::to_string(i));
    }
    EXPECT_TRUE(lost.empty()) << lost.size() << " lost, first: " << lost.front() << ::testing::PrintToString(folderEntries(dir.path()));
}

// Descriptors used up, an I/O error: the file is fine, only reading it
// failed. It is neither set aside nor written over, and read once it can be.
TEST_F(DataFileStoreTest, AFileThatCannotBeReadNowStaysAndIsReadBeforeTheNextSave) {
    const CadensorData stored{.shortcuts = {wifi("S", "stored")}, .autoStart = true};
    dir.write("data.cadn", encode(stored));
    {
        DescriptorsUsedUp noDescriptors;
        EXPECT_EQ(model.load(), ShortcutModel::LoadResult::notRead);
        // The same id as the file's, as nothing was read: a conflict.
        model.update(wifi("S", "made meanwhile"));
        EXPECT_FALSE(model.save(ShortcutModel::Moment::any));
        EXPECT_TRUE(model.isSaveScheduled());
    }
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"data.cadn"});
    EXPECT_EQ(decode(TempDir::read(file())), std::optional(stored));

    // The retry reads the file first: nothing of either is lost.
    loop->advance(ShortcutModel::saveDelay);
    EXPECT_EQ(model.data, stored);
    auto copies = conflictCopies(dir.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(names(decode(TempDir::read(copies[0])).value_or(CadensorData{})),
              std::vector<std::string>{"made meanwhile"});
}

TEST_F(DataFileStoreTest, TheDataFileAndItsFolderAreTheOwnersOnly) {
    const mode_t previousMask = ::umask(022);
    TempDir parent;
    const std::string folder = parent.file("share/Cadensor");
    ShortcutModel store{URL::fileURLWithPath(folder, true)};
    EXPECT_EQ(store.load(), ShortcutModel::LoadResult::missing);
    store.update(wifi("A"));
    ASSERT_TRUE(store.save());
    EXPECT_EQ(permissionsOf(folder), 0700u);
    EXPECT_EQ(permissionsOf(folder + "/data.cadn"), 0600u);

    // Left open by an older version: tightened by the next save.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((folder + "/data.cadn").c_str(), 0644), 0);
    store.update(wifi("B"));
    ASSERT_TRUE(store.save());
    EXPECT_EQ(permissionsOf(folder), 0700u);
    EXPECT_EQ(permissionsOf(folder + "/data.cadn"), 0600u);

    // A copy set aside holds the same triggers: the owner's only too.
    const std::string broken = folder + "/data.cadn";
    { std::ofstream(broken, std::ios::trunc) << "{broken"; }
    ASSERT_EQ(::chmod(broken.c_str(), 0644), 0);
    EXPECT_EQ(store.load(), ShortcutModel::LoadResult::notRead);
    loop->advance(ShortcutModel::settleTime);
    std::string aside = asideEntry(folder);
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(permissionsOf(aside), 0600u);
    ::umask(previousMask);
}

TEST_F(DataFileStoreTest, ALinkLoopOrAnOversizedFileIsSetAsideUnreadAndReported) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> make;
    };
    const std::vector<Case> cases = {
        {"a link loop",
         [](const TempDir& folder) {
             fs::create_symlink("loop", folder.file("data.cadn"));
             fs::create_symlink("data.cadn", folder.file("loop"));
         }},
        {"larger than any data file",
         [](const TempDir& folder) {
             folder.write("data.cadn", R"({"shortcuts":[],"autoStart":true})");
             fs::resize_file(folder.file("data.cadn"), FileManager::maximumReadSize + 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        c.make(folder);
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        StderrCapture capture;
        // One within the bound the program writes is looked at off the loop.
        if (store.load() == ShortcutModel::LoadResult::notRead) {
            EXPECT_TRUE(loop->runUntil([&] { return !asideEntry(folder.path()).empty(); }, 30));
        }
        std::string told = capture.text();
        // Moved aside whole, never read into the loop or copied.
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder.file("data.cadn"))));
        std::string aside = asideEntry(folder.path());
        ASSERT_FALSE(aside.empty());
        EXPECT_NE(told.find(aside), std::string::npos) << told;
        store.update(wifi("A", "new"));
        ASSERT_TRUE(store.save());
        EXPECT_EQ(decode(TempDir::read(folder.file("data.cadn"))), std::optional(store.data));
    }
}

// The reason a file cannot be used may quote its bytes: they reach the
// terminal escaped, never as raw control characters.
TEST_F(DataFileStoreTest, TheBytesOfADamagedFileReachStandardErrorEscaped) {
    FileErrorLogger::setIsEnabled(false);
    // A C1 control (CSI), DEL and a byte that is no UTF-8 inside a string.
    dir.write("data.cadn", std::string("{\"shortcuts\":[\"\xC2\x9B" "2J\x7F\xFF"));
    StderrCapture capture;
    EXPECT_EQ(model.load(), ShortcutModel::LoadResult::notRead);
    loop->advance(ShortcutModel::settleTime);
    std::string told = capture.text();
    EXPECT_EQ(occurrences(told, "\n"), 1u) << told;
    for (char c : told.substr(0, told.size() - 1)) {
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << int(c) << " in " << told;
    }
    EXPECT_EQ(told.find('\xFF'), std::string::npos) << told;
    EXPECT_EQ(told.find("\xC2\x9B"), std::string::npos) << told;
    EXPECT_NE(told.find("\\u009B"), std::string::npos) << told;
}

// An editor that writes the file in place, slowly: its half-written file
// is neither loaded nor written over; once it closes the file, it is
// loaded and the changes not yet saved are kept beside it.
TEST_F(DataFileStoreTest, AFileBeingWrittenInPlaceIsLeftAloneUntilItsWriterClosesIt) {
    model.data.shortcuts = {wifi("A", "saved")};
    ASSERT_TRUE(model.save());
    ASSERT_TRUE(model.watchDataFile());
    // Changed here, removed there: a conflict.
    model.update(wifi("A", "not yet saved"));
    const CadensorData theirs{.shortcuts = {wifi("T", "theirs, written slowly")}};
    const std::string text = encode(theirs);
    {
        std::ofstream editor(file(), std::ios::binary | std::ios::trunc);
        editor << text.substr(0, text.size() / 2) << std::flush;
        loop->advance(10 * ShortcutModel::saveDelay);  // the delayed save waits
        EXPECT_FALSE(model.save());
        EXPECT_EQ(asideEntry(dir.path()), "");
        EXPECT_EQ(TempDir::read(file()), text.substr(0, text.size() / 2));
        editor << text.substr(text.size() / 2);
    }
    ASSERT_TRUE(loop->runUntil([&] { return model.data == theirs; }));
    EXPECT_EQ(TempDir::read(file()), text);
    auto copies = conflictCopies(dir.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(names(decode(TempDir::read(copies[0])).value_or(CadensorData{})),
              (std::vector<std::string>{"not yet saved"}));

    // At quit the editor is still at it: the changes go beside the file.
    model.update(wifi("C", "at quit"));
    std::ofstream editor(file(), std::ios::binary | std::ios::app);
    EXPECT_FALSE(model.save(ShortcutModel::Moment::last));
    EXPECT_EQ(TempDir::read(file()), text);
    EXPECT_EQ(conflictCopies(dir.path()).size(), 2u);
}

// --- Faults injected at the steps of a save.

// Another program opens the file for writing just while the save checks for
// writers with a lease: the kernel signals the lease break (SIGIO), which
// must not end the agent, and the save waits for that writer as for any.
TEST_F(DataFileStoreTest, AWriterArrivingWhileTheLeaseIsHeldIsWaitedForAndEndsNothing) {
    model.data.shortcuts = {wifi("A", "saved")};
    ASSERT_TRUE(model.save());
    // Changed here, removed there: a conflict.
    model.update(wifi("A", "not yet saved"));
    const std::string theirs = encode(CadensorData{.shortcuts = {wifi("T", "theirs")}});
    pid_t writer = -1;
    ScopedStepHook hook([&](FileManager::Step step, const std::string& path, int fd) {
        if (step != FileManager::Step::leaseHeld || writer >= 0) return;
        std::fflush(nullptr);
        writer = ::fork();
        if (writer == 0) {
            // Waits in open until the lease is given back, then writes.
            int out = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            bool ok = out >= 0 && ::write(out, theirs.data(), theirs.size()) == ssize_t(theirs.size());
            ::_exit(ok && ::close(out) == 0 ? 0 : 1);
        }
        // The writer's open has reached the lease.
        EXPECT_TRUE(eventually([&] { return ::fcntl(fd, F_GETLEASE) == F_UNLCK; }));
    });
    EXPECT_FALSE(model.save());
    ASSERT_GT(writer, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(TempDir::read(file()), theirs);
    EXPECT_TRUE(model.isSaveScheduled());

    // The retry finds the writer's version: it is loaded, ours kept beside it.
    loop->advance(ShortcutModel::saveDelay);
    EXPECT_EQ(encode(model.data), theirs);
    auto copies = conflictCopies(dir.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(names(decode(TempDir::read(copies[0])).value_or(CadensorData{})),
              (std::vector<std::string>{"not yet saved"}));
}

// Another program's version is loaded, and the changes it lacks cannot be
// kept beside it (the disk is full): they stay in memory and are kept as
// soon as there is room, as a failed save is tried again.
TEST_F(DataFileStoreTest, ChangesWhoseConflictCopyCannotBeWrittenStayInMemoryUntilItCan) {
    ScopedEnv state("XDG_STATE_HOME", dir.file("state"));
    model.data.shortcuts = {wifi("A", "saved")};
    ASSERT_TRUE(model.save());
    // Changed here, removed there: a conflict.
    model.update(wifi("A", "not yet saved"));
    const CadensorData theirs{.shortcuts = {wifi("T", "theirs")}};
    replaceFromOutside(dir, encode(theirs));
    {
        ScopedStepHook full(diskFullFor(".conflict-"));
        model.save();
        EXPECT_EQ(model.data, theirs);
        EXPECT_TRUE(conflictCopies(dir.path()).empty());
        loop->advance(5 * ShortcutModel::saveDelay);  // still full
        EXPECT_TRUE(conflictCopies(dir.path()).empty());
        EXPECT_TRUE(model.isSaveScheduled());
    }
    loop->advance(ShortcutModel::saveDelay);
    auto copies = conflictCopies(dir.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(names(decode(TempDir::read(copies[0])).value_or(CadensorData{})),
              (std::vector<std::string>{"not yet saved"}));
    EXPECT_EQ(decode(TempDir::read(file())), std::optional(theirs));
    EXPECT_FALSE(fs::exists(dir.file("state")));
}

// Runs only add run times: an outside edit meanwhile (the user's editor, a
// sync tool) takes them over instead of leaving a copy of the whole file
// each time. A real change of the agent's still gets its copy.
TEST_F(DataFileStoreTest, RunTimesAloneFollowAnOutsideEditAndLeaveNoCopy) {
    struct Case {
        const char* what;
        bool alsoRenamed;  // a real change besides the runs
    };
    for (const Case& c : {Case{"only runs", false}, Case{"runs and a renamed trigger", true}}) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        store.data.shortcuts = {wifi("A", "a"), wifi("B", "b"), wifi("C", "c")};
        ASSERT_TRUE(store.save());
        ASSERT_TRUE(store.watchDataFile());
        constexpr int kEdits = 12;
        for (int i = 0; i < kEdits; ++i) {
            // A run moves its trigger to the end and stamps it.
            ASSERT_FALSE(store.data.shortcuts.empty());
            ShortcutData ran = store.data.shortcuts.front();
            ran.lastRun = Date(800000000.0 + i);
            store.update(ran);
            if (c.alsoRenamed && i == kEdits - 1) {
                ShortcutData renamed = store.data.shortcuts.front();
                renamed.name += " renamed";
                store.update(renamed);
            }
            auto outside = decode(TempDir::read(folder.file("data.cadn"))).value();
            outside.shortcuts.push_back(wifi("E" + std::to_string(i), "edit " + std::to_string(i)));
            replaceFromOutside(folder, encode(outside));
            if (i % 2) {
                store.save();
            } else {
                ASSERT_TRUE(loop->runUntil([&] { return store.data.shortcuts.size() == outside.shortcuts.size(); }));
            }
        }
        loop->advance(ShortcutModel::saveDelay);
        // A rename only the agent made is no conflict either.
        EXPECT_EQ(conflictCopies(folder.path()).size(), 0u);
        auto stored = decode(TempDir::read(folder.file("data.cadn")));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored, std::optional(store.data));
        EXPECT_EQ(stored->shortcuts.size(), 3u + kEdits);
        if (c.alsoRenamed) continue;
        // Each trigger carries its latest run, in the outside version's order.
        std::vector<std::string> ids;
        std::optional<Date> latest;
        for (const auto& s : stored->shortcuts) {
            ids.push_back(s.id);
            if (s.lastRun && (!latest || *s.lastRun > *latest)) latest = s.lastRun;
        }
        EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 3), (std::vector<std::string>{"A", "B", "C"}));
        EXPECT_EQ(latest, std::optional(Date(800000000.0 + kEdits - 1)));
    }
}

// The bound on reading is for files others made: a file the agent wrote is
// read back whatever its size, also after a restart.
TEST_F(DataFileStoreTest, AFileTheAgentWroteIsReadBackWhenRunTimesTookItPastTheReadBound) {
    // A small bound, as the real one costs seconds of encoding.
    static constexpr std::size_t bound = 4096;
    struct ScopedReadBound {
        ScopedReadBound() { ShortcutModel::setReadBound(bound); }
        ~ScopedReadBound() { ShortcutModel::setReadBound(std::nullopt); }
    } smallBound;
    ShortcutData big = wifi("A", "");
    big.lastRun.reset();
    model.data.shortcuts = {big, wifi("B")};
    model.data.shortcuts[1].lastRun.reset();
    const std::size_t overhead = encode(model.data).size();
    model.data.shortcuts[0].name = std::string(bound - overhead - 8, 'x');
    ASSERT_TRUE(model.save());
    ASSERT_LE(fs::file_size(file()), bound);

    // Runs take it past the bound.
    for (const char* id : {"A", "B"}) {
        ShortcutData ran = *std::find_if(model.data.shortcuts.begin(), model.data.shortcuts.end(),
                                         [&](const ShortcutData& s) { return s.id == id; });
        ran.lastRun = Date(800000000.25);
        model.update(ran);
        ASSERT_TRUE(model.save());
    }
    ASSERT_GT(fs::file_size(file()), bound);
    EXPECT_EQ(asideEntry(dir.path()), "");

    // Read off the loop, as any file beyond the bound.
    ShortcutModel restarted{URL::fileURLWithPath(dir.path(), true)};
    ASSERT_EQ(restarted.load(), ShortcutModel::LoadResult::notRead);
    ASSERT_TRUE(loop->runUntil([&] { return restarted.data.shortcuts.size() == 2u; }, 30));
    EXPECT_EQ(encode(restarted.data), encode(model.data));

    // Bytes the agent never writes for this data: not the agent's.
    replaceFromOutside(dir, notAsTheProgramWrites(TempDir::read(file())));
    ShortcutModel another{URL::fileURLWithPath(dir.path(), true)};
    EXPECT_EQ(another.load(), ShortcutModel::LoadResult::notRead);
    ASSERT_TRUE(loop->runUntil([&] { return !asideEntry(dir.path()).empty(); }, 30));
    EXPECT_TRUE(another.data.shortcuts.empty());
}

// Killed right after the exchange that put its save in place, the agent
// leaves the displaced version (perhaps another program's) under a
// temporary name. The next start keeps it as a conflict copy when it holds
// other data than data.cadn, run times aside (whose it was cannot be
// told), and removes it when not.
TEST_F(DataFileStoreTest, AVersionDisplacedByASaveCutShortIsKeptAtTheNextStart) {
    const CadensorData saved{.shortcuts = {wifi("A", "saved")}};
    const CadensorData theirs{.shortcuts = {wifi("T", "theirs")}};
    CadensorData ranLater = saved;
    ranLater.shortcuts[0].lastRun = Date(900000000.0);
    struct Case {
        const char* what;
        std::string outside;  // put in place while the save writes; "" for none
        bool change;          // the save writes a change
        bool kept;
    };
    const std::vector<Case> cases = {
        {"another program's version", encode(theirs), true, true},
        // Run times alone are not worth a copy.
        {"another program's version, later in run times alone", encode(ranLater), false, false},
        {"the version last read", "", true, true},
        {"the same data as the file", "", false, false},
        {"a half-written file", "{\"shortcuts\":[", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        folder.write("data.cadn", encode(saved));
        const int ended = saveInAProcess(
            folder.path(),
            [&](ShortcutModel& store) {
                if (c.change) store.update(wifi("M", "mine"));
            },
            [&](FileManager::Step step, const std::string&, int) {
                if (step == FileManager::Step::writing && !c.outside.empty()) replaceFromOutside(folder, c.outside);
                if (step == FileManager::Step::exchanged) ::_exit(0);  // killed here
            });
        ASSERT_EQ(ended, 0);
        ASSERT_EQ(leftovers(folder.path()).size(), 1u);
        const std::string mine = TempDir::read(folder.file("data.cadn"));

        // The start, with the instance lock held.
        ShortcutModel::removeAbandonedTemporaryFiles(URL::fileURLWithPath(folder.path(), true));
        EXPECT_TRUE(leftovers(folder.path()).empty());
        EXPECT_EQ(TempDir::read(folder.file("data.cadn")), mine);
        auto copies = conflictCopies(folder.path());
        ASSERT_EQ(copies.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ(TempDir::read(copies[0]), c.outside.empty() ? encode(saved) : c.outside);
            EXPECT_EQ(permissionsOf(copies[0]), 0600u);
        }
    }
}

// Each rename that keeps a version beside the file is followed by a sync
// of its folder, or a crash could lose the name and with it the version.
TEST_F(DataFileStoreTest, AVersionKeptByARenameIsSyncedToDisk) {
    model.data.shortcuts = {wifi("A", "saved")};
    ASSERT_TRUE(model.save());
    model.update(wifi("M", "mine"));
    std::vector<std::string> steps;
    bool replaced = false, renamedIn = false;
    ScopedStepHook hook([&](FileManager::Step step, const std::string& path, int) {
        if (step == FileManager::Step::writing && !replaced) {
            replaced = true;
            replaceFromOutside(dir, encode(CadensorData{.shortcuts = {wifi("T", "theirs")}}));
        }
        // Yet another version while the agent's is in place, one that does
        // not decode: kept beside as it is.
        if (step == FileManager::Step::exchanged && replaced && !std::exchange(renamedIn, true)) {
            replaceFromOutside(dir, "{\"shortcuts\": [not json");
        }
        if (step == FileManager::Step::moved) steps.push_back("moved " + fs::path(path).filename().string());
        if (step == FileManager::Step::folderSynced) steps.push_back("synced " + path);
    });
    model.save();
    auto copies = copiesBeside(dir.path());
    ASSERT_FALSE(copies.empty());
    bool renamedToCopy = false;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].rfind("moved data.cadn.unreadable-", 0) != 0) continue;
        renamedToCopy = true;
        ASSERT_LT(i + 1, steps.size());
        EXPECT_EQ(steps[i + 1], "synced " + dir.path());
    }
EXPECT_TRUE(renamedToCopy) << ::testing::PrintToString(steps);
}
