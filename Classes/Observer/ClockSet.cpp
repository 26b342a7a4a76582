/*
 * Classifies a summed wall-clock set, measures the main loop's running total of sets against what
 * an observer last took, and records fired edges by date and key.
 */
#include "ClockSet.h"

#include <cmath>
#include <utility>

ClockSet::Kind ClockSet::kind() const {
    if (seconds == 0 || std::isnan(seconds)) return Kind::none;
    // Near means strictly under 10800 s: +600 is forward, +10800 is farForward and -12000 is
    // farBack.
    if (seconds > 0) return seconds < nearLimit ? Kind::forward : Kind::farForward;
    return -seconds < nearLimit ? Kind::back : Kind::farBack;
}

ClockSetWatch::ClockSetWatch(std::function<void()> changed) : loop_(&RunLoop::main()) {
    seen_ = loop_->wallClockSetTotal();
    handler_ = loop_->addWallClockChangeHandler(std::move(changed));
}

ClockSetWatch::~ClockSetWatch() { loop_->removeWallClockChangeHandler(handler_); }

ClockSet ClockSetWatch::peek() const { return ClockSet{loop_->wallClockSetTotal() - seen_}; }

ClockSet ClockSetWatch::take() {
    double total = loop_->wallClockSetTotal();
    return ClockSet{total - std::exchange(seen_, total)};
}

void FiredMark::fired(Date date) {
    if (!date_ || *date_ < date) date_ = date;
}

bool FiredEdges::contains(Date date, const std::string& key) const {
    return edges_.count({date, key}) != 0;
}

void FiredEdges::fired(Date date, std::string key) {
    edges_.emplace(date, std::move(key));
}

void FiredEdges::forgetBefore(Date date) {
    // lower_bound with an empty key finds the first pair at or after `date`, so edges exactly at
    // `date` stay.
    edges_.erase(edges_.begin(), edges_.lower_bound({date, std::string()}));
}
