#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "RunLoop.h"

// How late the test loop fires timers: on time, or up to most of a second
// late, as a busy machine's loop does. Time-based suites run under both.
struct TimerLateness {
    const char* name;
    double seconds;
    std::optional<std::uint32_t> seed;

    void applyTo(RunLoop& loop) const {
        if (seconds > 0) loop.setTimerLateness(seconds, seed);
    }
};

inline void PrintTo(const TimerLateness& lateness, std::ostream* out) { *out << lateness.name; }

inline std::vector<TimerLateness> timerLatenesses() {
    return {{"OnTime", 0, std::nullopt}, {"Late", 0.9, 20260105u}};
}

inline std::string timerLatenessName(const ::testing::TestParamInfo<TimerLateness>& info) {
    return info.param.name;
}

// The suite `fixture` once on time and once late.
#define CADENSOR_ON_TIME_AND_LATE(fixture) \
    INSTANTIATE_TEST_SUITE_P(Timers, fixture, ::testing::ValuesIn(timerLatenesses()), timerLatenessName)
