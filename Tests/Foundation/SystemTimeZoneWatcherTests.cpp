/*
 * Drives SystemTimeZoneWatcher against a private folder laid out like /etc and checks what it
 * posts on the default notification center. TimeZoneFolder changes the localtime link and the
 * timezone file the way system tools do, and hands the watcher a reader bound to that folder. The
 * fixture records each posted zone and the current zone at that moment, and its destructor undoes
 * the process-wide zone state. Because inotify events are real, the tests wait in real time, with
 * bounded waits.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Calendar.h"
#include "DateFormatter.h"
#include "DateSupport.h"
#include "NotificationCenter.h"
#include "RunLoop.h"
#include "SystemTimeZoneWatcher.h"
#include "TempDir.h"
#include "TimeZone.h"

namespace fs = std::filesystem;

namespace {

// A stand-in for /etc: its own "localtime" link and "timezone" file, changed
// the ways the system's tools change them.
class TimeZoneFolder {
public:
    TimeZoneFolder() { fs::create_directories(path()); }
    std::string path() const { return dir_.file("etc"); }
    std::string entry(const char* name) const { return path() + "/" + name; }

    // What a settings daemon does: a new link renamed over the old one.
    void renameLink(const std::string& zone) {
        std::string temp = entry(".localtime.new");
        // The new link is made under a temporary name and renamed over localtime, so the link is
        // replaced in one step.
        fs::create_symlink("/usr/share/zoneinfo/" + zone, temp);
        fs::rename(temp, entry("localtime"));
    }
    // What "ln -sf" does: the old link removed, a new one made.
    void replaceLink(const std::string& zone) {
        fs::remove(entry("localtime"));
        // This target is relative, unlike the absolute one in renameLink, and for a moment no
        // localtime exists.
        fs::create_symlink("../usr/share/zoneinfo/" + zone, entry("localtime"));
    }
    void removeLink() { fs::remove(entry("localtime")); }
    void writeTimezone(const std::string& zone) { std::ofstream(entry("timezone"), std::ios::trunc) << zone << "\n"; }
    void writeOther() { std::ofstream(entry("hostname"), std::ios::trunc) << "box\n"; }

    SystemTimeZoneWatcher::Reader reader() const {
        // The reader captures the folder path by value and passes no TZ value, so only the files
        // decide the zone.
        return [folder = path()] { return TimeZone::readSystemTimeZone(std::nullopt, folder); };
    }

private:
    TempDir dir_;
};

class SystemTimeZoneWatcherTest : public ::testing::Test {
protected:
    SystemTimeZoneWatcherTest() {
        folder.replaceLink("Europe/Berlin");
        folder.writeTimezone("Europe/Berlin");
        token = NotificationCenter::defaultCenter().addObserver(
            NSSystemTimeZoneDidChangeNotification, [this](const Notification& note) {
                const auto* zone = std::any_cast<TimeZone>(&note.object);
                posted.push_back(zone ? zone->identifier() : "?");
                // Observers see the new zone already in place.
                currentWhenPosted.push_back(TimeZone::current().identifier());
            });
    }
    // The zone override and the cached system zone are process-wide, so they are reset for the
    // next test.
    ~SystemTimeZoneWatcherTest() override {
        NotificationCenter::defaultCenter().removeObserver(token);
        TimeZone::setCurrent(std::nullopt);
        TimeZone::resetSystemTimeZone();
    }

    std::shared_ptr<SystemTimeZoneWatcher> startWatcher() {
        return SystemTimeZoneWatcher::start(loop.loop(), folder.path(), folder.reader());
    }
    // inotify is real: wait in real time, bounded.
    bool waitForPosts(std::size_t count) {
        // Waits up to 30 seconds for count posts in total, returning false on timeout.
        return loop->runUntil([&] { return posted.size() >= count; }, 30.0);
    }
    // Gives a notification that should not come time to come anyway.
    void settle() {
        // A 0.2-second run whose condition is never met, so the loop just processes whatever
        // events arrive.
        loop->runUntil([] { return false; }, 0.2);
    }

    TestRunLoop loop;
    TimeZoneFolder folder;
    NotificationCenter::ObserverToken token;
    std::vector<std::string> posted;
    std::vector<std::string> currentWhenPosted;
};

}  // namespace

TEST_F(SystemTimeZoneWatcherTest, ReadsTheZoneAtStartWithoutPosting) {
    auto watcher = startWatcher();
    EXPECT_TRUE(watcher->isWatching());
    // The watcher reads the zone when started and installs it as current, but posts only for later
    // changes.
    EXPECT_EQ(watcher->zoneIdentifier(), "Europe/Berlin");
    EXPECT_EQ(TimeZone::current().identifier(), "Europe/Berlin");
    EXPECT_EQ(TimeZone::systemTimeZone().identifier(), "Europe/Berlin");
    settle();
    EXPECT_TRUE(posted.empty());
}

TEST_F(SystemTimeZoneWatcherTest, EachWayOfChangingTheZonePostsOnceWithTheNewZoneInPlace) {
    auto watcher = startWatcher();
    struct Step {
        const char* what;
        std::function<void(TimeZoneFolder&)> change;
        std::optional<std::string> expected;  // absent: nothing is posted
    } steps[] = {
        {"link renamed over", [](TimeZoneFolder& f) { f.renameLink("Asia/Tokyo"); }, "Asia/Tokyo"},
        {"link removed and made again", [](TimeZoneFolder& f) { f.replaceLink("America/New_York"); },
         "America/New_York"},
        {"same zone by another path", [](TimeZoneFolder& f) { f.renameLink("posix/America/New_York"); }, std::nullopt},
        {"another file in the folder", [](TimeZoneFolder& f) { f.writeOther(); }, std::nullopt},
        {"link removed: the timezone file names the zone", [](TimeZoneFolder& f) { f.removeLink(); }, "Europe/Berlin"},
        {"timezone file rewritten", [](TimeZoneFolder& f) { f.writeTimezone("Australia/Sydney"); }, "Australia/Sydney"},
        {"timezone file names no zone", [](TimeZoneFolder& f) { f.writeTimezone("Mars/Olympus"); }, "GMT"},
    };
    // count tracks the posts expected so far. The same zone reached through a posix path, or
    // another file changing, posts nothing; with the link gone the timezone file decides, and a
    // name it cannot resolve gives GMT.
    std::size_t count = 0;
    for (auto& step : steps) {
        step.change(folder);
        if (step.expected) {
            ++count;
            ASSERT_TRUE(waitForPosts(count)) << step.what;
            EXPECT_EQ(posted.back(), *step.expected) << step.what;
            EXPECT_EQ(currentWhenPosted.back(), *step.expected) << step.what;
        } else {
            settle();
        }
        EXPECT_EQ(posted.size(), count) << step.what;
        // When a step posts nothing, the current zone stays the one last posted.
        std::string now = step.expected ? *step.expected : posted.back();
        EXPECT_EQ(TimeZone::current().identifier(), now) << step.what;
        EXPECT_EQ(watcher->zoneIdentifier(), now) << step.what;
    }
}

TEST_F(SystemTimeZoneWatcherTest, CalendarsAndFormattersThatFollowTheCurrentZoneFollowTheChange) {
    auto watcher = startWatcher();
    // 23:30 UTC on 15 January is 00:30 on the 16th in Berlin (UTC+1 in winter) and 18:30 on the
    // 15th in New York (UTC-5), so the day changes with the zone.
    Date date = utcDate(2026, 1, 15, 23, 30);
    Calendar autoupdating = Calendar::autoupdatingCurrent();
    // Calendar::current() takes the zone of that moment, while autoupdatingCurrent follows later
    // changes.
    Calendar fixed = Calendar::current();
    DateFormatter formatter;
    formatter.setDateFormat("yyyy-MM-dd HH:mm");
    DateFormatter pinned;
    pinned.setDateFormat("yyyy-MM-dd HH:mm");
    pinned.setTimeZone(zoneNamed("Europe/Berlin"));

    EXPECT_EQ(formatter.string(date), "2026-01-16 00:30");
    EXPECT_EQ(autoupdating.component(Calendar::Component::day, date), 16);

    folder.renameLink("America/New_York");
    ASSERT_TRUE(waitForPosts(1));
    EXPECT_EQ(formatter.string(date), "2026-01-15 18:30");
    EXPECT_EQ(autoupdating.timeZone().identifier(), "America/New_York");
    EXPECT_EQ(autoupdating.component(Calendar::Component::day, date), 15);
    EXPECT_EQ(Calendar::current().timeZone().identifier(), "America/New_York");
    // Made with a zone of their own, they keep it.
    EXPECT_EQ(fixed.timeZone().identifier(), "Europe/Berlin");
    EXPECT_EQ(pinned.string(date), "2026-01-16 00:30");
}

TEST_F(SystemTimeZoneWatcherTest, AnInjectedZoneStillWins) {
    auto watcher = startWatcher();
    // setCurrent overrides the current zone; the watcher still updates systemTimeZone and posts,
    // but current and autoupdating calendars keep the injected zone.
    TimeZone::setCurrent(zoneNamed("Asia/Tokyo"));
    folder.renameLink("America/New_York");
    ASSERT_TRUE(waitForPosts(1));
    EXPECT_EQ(posted.back(), "America/New_York");
    EXPECT_EQ(TimeZone::systemTimeZone().identifier(), "America/New_York");
    EXPECT_EQ(TimeZone::current().identifier(), "Asia/Tokyo");
    EXPECT_EQ(Calendar::autoupdatingCurrent().timeZone().identifier(), "Asia/Tokyo");
}

TEST_F(SystemTimeZoneWatcherTest, TheTZVariableAtStartWinsOverTheFiles) {
    std::optional<std::string> saved;
    if (const char* tz = std::getenv("TZ")) saved = tz;
    {
        ScopedEnv tz("TZ", "Asia/Tokyo");
        // No reader is passed, so the watcher reads the system zone itself, and a TZ value present
        // at start wins over the files.
        auto watcher = SystemTimeZoneWatcher::start(loop.loop(), folder.path());
        EXPECT_EQ(TimeZone::current().identifier(), "Asia/Tokyo");
        // A later TZ is the process's own business, not the system's.
        setenv("TZ", "Europe/Paris", 1);
        // With TZ set at start, a link change posts nothing and the current zone stays Asia/Tokyo.
        folder.renameLink("America/New_York");
        settle();
        EXPECT_TRUE(posted.empty());
        EXPECT_EQ(TimeZone::current().identifier(), "Asia/Tokyo");
    }
    {
        unsetenv("TZ");
        auto watcher = SystemTimeZoneWatcher::start(loop.loop(), folder.path());
        // Without TZ the link decides, and it still points at America/New_York from the first
        // block.
        EXPECT_EQ(TimeZone::current().identifier(), "America/New_York");
        folder.replaceLink("Europe/Berlin");
        EXPECT_TRUE(waitForPosts(1));
        EXPECT_EQ(TimeZone::current().identifier(), "Europe/Berlin");
    }
    if (saved) setenv("TZ", saved->c_str(), 1);
}

TEST_F(SystemTimeZoneWatcherTest, AGoneWatcherPostsNothing) {
    auto watcher = startWatcher();
    // Dropping the last reference stops the watcher, so the later link change neither posts nor
    // moves the current zone.
    watcher.reset();
    folder.renameLink("Asia/Tokyo");
    settle();
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(TimeZone::current().identifier(), "Europe/Berlin");
}

TEST_F(SystemTimeZoneWatcherTest, AFolderThatCannotBeWatchedStillGivesTheZone) {
    auto watcher =
        SystemTimeZoneWatcher::start(loop.loop(), folder.entry("missing"), [] { return zoneNamed("Asia/Tokyo"); });
    EXPECT_FALSE(watcher->isWatching());
    EXPECT_EQ(TimeZone::current().identifier(), "Asia/Tokyo");
}

TEST(TimeZoneTest, SystemZoneIsReadFromTheVariableThenTheLinkThenTheFile) {
    TempDir dir;
    std::string etc = dir.file("etc");
    fs::create_directories(etc);
    auto read = [&](std::optional<std::string> tz) { return TimeZone::readSystemTimeZone(tz, etc).identifier(); };
    // An empty folder gives GMT; the timezone file is used next, and a localtime link overrides
    // it, with the right/ prefix left out of the name.
    EXPECT_EQ(read(std::nullopt), "GMT");
    std::ofstream(etc + "/timezone") << "Europe/Berlin\n";
    EXPECT_EQ(read(std::nullopt), "Europe/Berlin");
    fs::create_symlink("/usr/share/zoneinfo/right/Asia/Tokyo", etc + "/localtime");
    EXPECT_EQ(read(std::nullopt), "Asia/Tokyo");
    // A TZ naming a zone wins, an empty TZ gives GMT, and a TZ that is not a zone name falls back
    // to the link.
    EXPECT_EQ(read(std::string("America/New_York")), "America/New_York");
    EXPECT_EQ(read(std::string("")), "GMT");
    EXPECT_EQ(read(std::string("CET-1CEST")), "Asia/Tokyo");
}
