/*
 * Tests the CGSession calls over a simulated session and over LogindSession. LogindSession reads
 * the session's LockedHint from a fake logind on a test bus. When that value changes, it posts
 * screen lock and unlock notifications through the distributed notification center. The tests
 * cover finding the session, answering without blocking when logind is slow or absent, following
 * changes, reading again after a logind restart, and ignoring a forged change.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BusTest.h"
#include "CGSession.h"
#include "DistributedNotificationCenter.h"
#include "FakeLogind.h"
#include "LogindSession.h"

namespace {

// The lock and unlock notifications this process's observers receive.
class LockNotifications {
public:
    // Observes both notification names on the distributed center and appends each delivered name
    // to names. The tokens are kept for the object's lifetime.
    LockNotifications() {
        auto& center = DistributedNotificationCenter::defaultCenter();
        for (const char* name : {"com.apple.screenIsLocked", "com.apple.screenIsUnlocked"}) {
            tokens_.push_back(center.addObserver(name, [this](const Notification& n) { names.push_back(n.name); }));
        }
    }
    std::vector<std::string> names;

private:
    std::vector<DistributedNotificationCenter::ObserverToken> tokens_;
};

bool isLockedNow() {
    auto dictionary = CGSessionCopyCurrentDictionary();
    // The screen counts as locked only when a dictionary exists and its locked key holds the
    // 64-bit integer 1.
    return dictionary && dictionary->at(kCGSSessionScreenIsLockedKey) == CGSessionValue(std::int64_t(1));
}

const std::string kLocked = "com.apple.screenIsLocked";
const std::string kUnlocked = "com.apple.screenIsUnlocked";

}  // namespace

TEST(CGSessionTest, TheSimulatedSessionHandsOutWhatTheTestSet) {
    TestRunLoop loop;
    auto session = std::make_shared<SimulatedCGSession>();
    ScopedCGSessionBackend scope(session);
    // No dictionary has been set, so the simulated session answers none.
    EXPECT_EQ(CGSessionCopyCurrentDictionary(), std::nullopt);

    CGSessionDictionary dictionary{{kCGSSessionScreenIsLockedKey, true},
                                   {"kCGSSessionUserNameKey", std::string("anna")},
                                   {"kCGSSessionUserIDKey", std::int64_t(501)},
                                   {"ratio", 0.5}};
    // Values of each kind are handed back as they were set, and setting none clears them.
    session->setDictionary(dictionary);
    EXPECT_EQ(CGSessionCopyCurrentDictionary(), dictionary);
    session->setDictionary(std::nullopt);
    EXPECT_EQ(CGSessionCopyCurrentDictionary(), std::nullopt);
}

TEST(CGSessionTest, SimulatedLockChangesAreAnnouncedOnce) {
    TestRunLoop loop;
    auto session = std::make_shared<SimulatedCGSession>();
    ScopedCGSessionBackend scope(session);
    LockNotifications seen;

    // Setting the same state twice is one change. Its notification is queued for the loop, not
    // posted at once.
    session->setScreenLocked(true);
    session->setScreenLocked(true);
    EXPECT_TRUE(seen.names.empty()) << "announced before the loop turned";
    loop->runPending();
    // The simulated session reports the locked state as a 64-bit integer, 1 or 0.
    EXPECT_EQ(CGSessionCopyCurrentDictionary(), (CGSessionDictionary{{kCGSSessionScreenIsLockedKey, std::int64_t(1)}}));
    session->setScreenLocked(false);
    loop->runPending();
    EXPECT_EQ(CGSessionCopyCurrentDictionary(), (CGSessionDictionary{{kCGSSessionScreenIsLockedKey, std::int64_t(0)}}));
    // Three calls gave two changes, so exactly one lock and one unlock were seen.
    EXPECT_EQ(seen.names, (std::vector<std::string>{kLocked, kUnlocked}));
}

// Each scoped backend puts back the backend that was current when it was made, so inner and outer
// scopes unwind in order.
TEST(CGSessionTest, ScopedBackendsNestAndRestore) {
    auto outer = currentCGSessionBackend();
    auto first = std::make_shared<SimulatedCGSession>();
    {
        ScopedCGSessionBackend a(first);
        {
            ScopedCGSessionBackend b(std::make_shared<SimulatedCGSession>());
            EXPECT_NE(currentCGSessionBackend(), first);
        }
        EXPECT_EQ(currentCGSessionBackend(), first);
    }
    EXPECT_EQ(currentCGSessionBackend(), outer);
}

namespace {

class LogindSessionTest : public BusTest {};

}  // namespace

TEST_F(LogindSessionTest, FindsTheSessionByProcessOrTheAutoSession) {
    struct Case {
        bool byPID, autoSession, found;
    } cases[] = {{true, true, true}, {false, true, true}, {false, false, false}};
    for (const auto& c : cases) {
        FakeLogind::Options options;
        options.sessionByPID = c.byPID;
        options.autoSession = c.autoSession;
        FakeLogind logind(address(), options);
        ASSERT_TRUE(logind.started());
        auto bus = connect();
        std::string error;
        auto session = LogindSession::connect(bus, options.busName, &error);
        ASSERT_TRUE(session) << error;
        // The lookup runs on the loop, so connect() returns before it ends.
        ASSERT_TRUE(loop->runUntil([&] { return session->lookupEnded(); }));
        EXPECT_EQ(session->sessionPath(), c.found ? FakeLogind::sessionPath : "") << c.byPID << c.autoSession;
        EXPECT_EQ(session->lookupError().empty(), c.found) << session->lookupError();
    }
}

TEST_F(LogindSessionTest, WithoutLogindThereIsNoSession) {
    auto bus = connect();
    auto session = LogindSession::connect(bus, "org.cadensor.test.NoLogind");
    ASSERT_TRUE(session);
    ASSERT_TRUE(loop->runUntil([&] { return session->lookupEnded(); }));
    // The name has no owner, so the bus answers ServiceUnknown, which is kept as the lookup error.
    // With no session found, the backend answers no dictionary.
    EXPECT_NE(session->lookupError().find("ServiceUnknown"), std::string::npos) << session->lookupError();
    ScopedCGSessionBackend scope(session);
    EXPECT_EQ(CGSessionCopyCurrentDictionary(), std::nullopt);
}

// A logind that takes calls and answers late: nothing waits for it, the
// dictionary is answered at once from what is known, and the late answer
// is used when it comes.
TEST_F(LogindSessionTest, ASilentLogindHoldsNothingUpAndItsLateAnswersAreUsed) {
    FakeLogind::Options options;
    options.locked = true;
    FakeLogind logind(address(), options);
    ASSERT_TRUE(logind.started());
    logind.setSilent(true);
    auto bus = connect();
    auto start = std::chrono::steady_clock::now();
    auto session = LogindSession::connect(bus);
    ASSERT_TRUE(session);
    ScopedCGSessionBackend scope(session);
    // Nothing has been read yet, so the answer is none and not locked, given without waiting for
    // logind.
    EXPECT_EQ(CGSessionCopyCurrentDictionary(), std::nullopt);
    EXPECT_FALSE(isLockedNow());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);

    logind.setSilent(false);
    // The locked value from the late reply is what isLockedNow then sees.
    ASSERT_TRUE(loop->runUntil([&] { return CGSessionCopyCurrentDictionary().has_value(); }));
    EXPECT_TRUE(isLockedNow());

    // Silent again: the hint stays known, and its changes still come.
    logind.setSilent(true);
    start = std::chrono::steady_clock::now();
    // Repeated reads come from what is already known, and all three together take well under a
    // second.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(isLockedNow());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    logind.setLocked(false);
    ASSERT_TRUE(loop->runUntil([&] { return !isLockedNow(); }));
}

TEST_F(LogindSessionTest, TheDictionaryFollowsTheLockedHintAndChangesAreAnnounced) {
    FakeLogind::Options options;
    options.busName = "org.cadensor.test.login1";
    FakeLogind logind(address(), options);
    ASSERT_TRUE(logind.started());
    auto bus = connect();
    std::string error;
    auto session = LogindSession::connect(bus, options.busName, &error);
    ASSERT_TRUE(session) << error;
    ScopedCGSessionBackend scope(session);
    LockNotifications seen;

    ASSERT_TRUE(loop->runUntil([&] { return CGSessionCopyCurrentDictionary().has_value(); }));
    // The hint starts unlocked, shown as the integer 0.
    EXPECT_EQ(CGSessionCopyCurrentDictionary(), (CGSessionDictionary{{kCGSSessionScreenIsLockedKey, std::int64_t(0)}}));

    logind.setLocked(true);
    ASSERT_TRUE(loop->runUntil([&] { return seen.names.size() == 1; }));
    EXPECT_EQ(CGSessionCopyCurrentDictionary(), (CGSessionDictionary{{kCGSSessionScreenIsLockedKey, std::int64_t(1)}}));
    // Off the main thread the answer is the hint as last announced.
    std::optional<CGSessionDictionary> elsewhere;
    // The read runs on a separate thread, which is joined before the check.
    std::thread([&] { elsewhere = CGSessionCopyCurrentDictionary(); }).join();
    EXPECT_EQ(elsewhere, (CGSessionDictionary{{kCGSSessionScreenIsLockedKey, std::int64_t(1)}}));

    // The same state again is no change; a change told only by name is read.
    logind.setLocked(true);
    logind.setLocked(false, /*invalidateOnly=*/true);
    ASSERT_TRUE(loop->runUntil([&] { return seen.names.size() == 2; }));
    EXPECT_EQ(seen.names, (std::vector<std::string>{kLocked, kUnlocked}));
    EXPECT_EQ(CGSessionCopyCurrentDictionary(), (CGSessionDictionary{{kCGSSessionScreenIsLockedKey, std::int64_t(0)}}));
}

// The screen may be locked while logind restarts; the new logind does not
// announce what it found, so the hint is read again.
TEST_F(LogindSessionTest, TheLockedHintIsReadAgainFromALogindThatRestarted) {
    // Held by pointer so it can be destroyed midway while the bus connection and the session live
    // on.
    auto logind = std::make_unique<FakeLogind>(address());
    ASSERT_TRUE(logind->started());
    auto bus = connect();
    auto session = LogindSession::connect(bus);
    ASSERT_TRUE(session);
    ScopedCGSessionBackend scope(session);
    LockNotifications seen;
    ASSERT_TRUE(loop->runUntil([&] { return CGSessionCopyCurrentDictionary().has_value(); }));
    EXPECT_FALSE(isLockedNow());

    logind.reset();
    FakeLogind::Options options;
    options.locked = true;
    FakeLogind restarted(address(), options);
    ASSERT_TRUE(restarted.started());
    // The restarted logind starts locked and sends no change. The one lock notification comes from
    // the session reading the hint again.
    ASSERT_TRUE(loop->runUntil([&] { return seen.names.size() == 1; }));
    EXPECT_EQ(seen.names, std::vector<std::string>{kLocked});
    EXPECT_TRUE(isLockedNow());
}

TEST_F(LogindSessionTest, AFakedLockedHintIsIgnored) {
    FakeLogind logind(address());
    ASSERT_TRUE(logind.started());
    auto bus = connect();
    // A second connection of this process, used to send a signal that claims to come from the
    // session.
    auto spoofer = connect();
    auto session = LogindSession::connect(bus);
    ASSERT_TRUE(session);
    ASSERT_TRUE(loop->runUntil([&] { return session->copyCurrentDictionary().has_value(); }));
    LockNotifications seen;

    BusTest::sendBothWays(*spoofer, *bus, [&] {
        sd_bus_message* raw = nullptr;
        sd_bus_message_new_signal(spoofer->native(), &raw, FakeLogind::sessionPath, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged");
        // Signature sa{sv}as: the Session interface, one changed property (LockedHint as bool
        // true), and no invalidated names.
        sd_bus_message_append(raw, "sa{sv}as", "org.freedesktop.login1.Session", 1, "LockedHint", "b", 1, 0);
        dbus::Message message(raw);
        sd_bus_message_unref(raw);
        return message;
    });
    drain(*spoofer, *bus);
    // The forged change is sent by a connection that does not own logind's name, and no
    // notification follows.
    EXPECT_TRUE(seen.names.empty());

    logind.setLocked(true);
    ASSERT_TRUE(loop->runUntil([&] { return !seen.names.empty(); }));
    // A real change afterwards is announced exactly once, so the forged one was not taken as a
    // lock either.
    EXPECT_EQ(seen.names, (std::vector<std::string>{kLocked}));
}
