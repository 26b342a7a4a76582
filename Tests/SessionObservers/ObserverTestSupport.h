/*
 * Gives observer tests a fixture that installs a simulated backend for each system service:
 * workspace, session, distributed notifications, appearance, power sources and login session. The
 * calendar is pinned, and FileErrorLogger writes into a temporary folder. An observer made with
 * make() reports each trigger it fires into fired, with the time in firedAt. Tests then read these
 * with firedIDs or takeFired, and the log with messages(source).
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Appearance.h"
#include "CGSession.h"
#include "DaemonTestSupport.h"
#include "DateSupport.h"
#include "DistributedNotificationCenter.h"
#include "Logger.h"
#include "LoginSession.h"
#include "NSWorkspace.h"
#include "PowerSources.h"
#include "RunLoop.h"
#include "TempDir.h"

// Observers of the session's events on the test clock, with every system
// service simulated, the calendar pinned to Berlin and the log written to
// a folder of the test's own.
namespace sessiontest {

using SD = ShortcutData;
using daemontest::trigger;

class ObserverTest : public ::testing::Test {
protected:
    void SetUp() override {
        FileErrorLogger::setLogDirectory(URL::fileURLWithPath(logs, true));
        FileErrorLogger::setIsEnabled(true);
    }
    void TearDown() override {
        // Resetting the directory and disabling the logger keeps later tests from writing into
        // this test's deleted folder.
        FileErrorLogger::setLogDirectoryValue(std::nullopt);
        FileErrorLogger::setIsEnabled(false);
    }

    // An observer whose fired triggers are recorded, with the time of each.
    template <typename T>
    std::shared_ptr<T> make() {
        auto observer = std::make_shared<T>();
        // The handler captures the fixture, so an observer must not fire once the test has ended.
        observer->setTriggerHandler([this](const ShortcutData& s) {
            fired.push_back(s);
            firedAt.push_back(Date::now());
        });
        return observer;
    }

    std::vector<std::string> firedIDs() const {
        std::vector<std::string> ids;
        for (const auto& s : fired) ids.push_back(s.id);
        return ids;
    }
    std::vector<std::string> takeFired() {
        auto ids = firedIDs();
        fired.clear();
        // fired and firedAt are cleared together so their entries stay matched index by index.
        firedAt.clear();
        return ids;
    }
    // Log messages written by `source` ("<file>.<function>").
    std::vector<std::string> messages(const std::string& source) const {
        std::vector<std::string> out;
        for (const auto& line : daemontest::logLines(logs)) {
            if (line.source == source) out.push_back(line.message);
        }
        return out;
    }

    TestRunLoop loop;
    ScopedCalendarSettings calendar{"Europe/Berlin", "en_US"};
    TempDir dir;
    // Declared after dir, because it is built from it.
    std::string logs = dir.file("logs");
    std::vector<ShortcutData> fired;
    std::vector<Date> firedAt;

    std::shared_ptr<SimulatedWorkspace> workspace = std::make_shared<SimulatedWorkspace>();
    // Each scoped backend is declared after the simulation it installs, so the simulation exists
    // first and outlives the backend's removal.
    ScopedWorkspaceBackend scopedWorkspace{workspace};
    std::shared_ptr<SimulatedCGSession> session = std::make_shared<SimulatedCGSession>();
    ScopedCGSessionBackend scopedSession{session};
    ScopedDistributedNotificationBackend scopedNotifications{std::make_shared<SimulatedDistributedNotifications>()};
    std::shared_ptr<SimulatedAppearance> appearance = std::make_shared<SimulatedAppearance>();
    ScopedAppearanceBackend scopedAppearance{appearance};
    std::shared_ptr<SimulatedPowerSources> power = std::make_shared<SimulatedPowerSources>();
    ScopedPowerSourcesBackend scopedPower{power};
    std::shared_ptr<SimulatedLoginSession> loginSession = std::make_shared<SimulatedLoginSession>();
    ScopedLoginSessionBackend scopedLoginSession{loginSession};
};

// Wall times in Berlin: winter (+1) and summer (+2).
inline Date cet(int year, int month, int day, int hour, int minute, double second = 0) {
    // The offset is fixed by the function chosen, not derived from the date, so a summer date
    // given to cet is still read at +1.
    return wallDate(1, year, month, day, hour, minute, second);
}
inline Date cest(int year, int month, int day, int hour, int minute, double second = 0) {
    return wallDate(2, year, month, day, hour, minute, second);
}

}  // namespace sessiontest
