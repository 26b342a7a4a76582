#include "ClockSet.h"

#include <cmath>
#include <utility>

ClockSet::Kind ClockSet::kind() const {
    if (seconds == 0 || std::isnan(seconds)) return Kind::none;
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

bool FiredMark::covers(Date date, const std::string& key) const {
    if (!date_) return false;
    return date < *date_ || (date == *date_ && keys_.count(key));
}

void FiredMark::fired(Date date, const std::string& key) {
    if (date_ && date < *date_) return;
    if (!date_ || *date_ < date) {
        date_ = date;
        keys_.clear();
    }
    keys_.insert(key);
}
