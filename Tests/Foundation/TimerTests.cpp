#include <gtest/gtest.h>

#include <vector>

#include "Date.h"
#include "RunLoop.h"
#include "Timer.h"

// A clock set back or forward, unlike sleep, must not stall a repeating timer
// for the size of the jump nor make it fire at once: it fires on its interval
// from the moment the clock was set.
TEST(Timer, RepeatingTimerFiresOnItsIntervalFromNowAfterTheClockIsSet) {
    for (double shift : {-3600.0, 3600.0, -45.0, 10.0}) {
        SCOPED_TRACE(shift);
        TestRunLoop loop;
        std::vector<double> fires;  // seconds of elapsed time since the start
        double start = loop->uptimeNow();
        auto timer = Timer::scheduledTimer(30, true, [&](Timer&) { fires.push_back(loop->uptimeNow() - start); });
        loop->advance(40);
        loop->setWallTime(loop->wallNow() + shift);
        loop->runPending();
        EXPECT_DOUBLE_EQ(timer->fireDate().timeIntervalSinceReferenceDate(), loop->wallNow() + 30);
        loop->advance(65);
        EXPECT_EQ(fires, (std::vector<double>{30, 70, 100}));
        timer->invalidate();
    }
}

TEST(Timer, OneShotTimerKeepsItsDateWhenTheClockIsSet) {
    TestRunLoop loop;
    double wall = loop->wallNow();
    int fired = 0;
    auto timer = Timer::make(Date(wall + 60), 0, false, [&](Timer&) { ++fired; });
    timer->addTo(loop.loop());
    loop->setWallTime(wall - 3600);
    loop->advance(3659);
    EXPECT_EQ(fired, 0);
    loop->advance(1);
    EXPECT_EQ(fired, 1);
}
