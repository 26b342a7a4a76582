#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "RunLoop.h"

// The triggers an observer fires, each with the loop's uptime then: for
// tests that bound how long a change waits for its trigger.
class FiringTimes {
public:
    using Cause = std::pair<std::string, double>;  // trigger id, when its change happened

    template <typename Observer>
    void attach(Observer& observer, RunLoop& loop) {
        observer.setTriggerHandler([this, &loop](const auto& shortcut) {
            fired_.emplace_back(shortcut.id, loop.uptimeNow());
        });
    }
    void clear() { fired_.clear(); }

    // Exactly the triggers of `causes` fired, in that order, each at most
    // `bound` seconds after its change.
    void expectEachWithin(double bound, const std::vector<Cause>& causes) const {
        ASSERT_EQ(fired_.size(), causes.size()) << describe();
        for (std::size_t i = 0; i < causes.size(); ++i) {
            EXPECT_EQ(fired_[i].first, causes[i].first) << describe();
            EXPECT_GE(fired_[i].second, causes[i].second) << causes[i].first << " fired before its change";
            EXPECT_LE(fired_[i].second - causes[i].second, bound + 1e-9)
                << causes[i].first << " changed at " << causes[i].second << " and fired at " << fired_[i].second;
        }
    }

private:
    std::string describe() const {
        std::string text = "fired:";
        for (const auto& [id, at] : fired_) text += " " + id + " at " + std::to_string(at);
        return text;
    }

    std::vector<Cause> fired_;
};
