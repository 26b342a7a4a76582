#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "Date.h"
#include "RunLoop.h"

// How the observers that plan by the wall clock take a set of it, as cron
// does. A set by less than three hours is a correction, as a time service
// makes at boot or resume: forward, the planned times it passed run at once;
// back, what repeats goes on at its next times and only a fixed time (of
// day, of week, a calendar event's edge) that ran does not run again. A set
// further forward is taken as a wake, one further back as a new time to
// plan from.
//
//   set            every N min or hours    time of day or week   calendar edge
//   forward <3 h   passed: one run now     passed: one run now   passed: each once, now
//   back <3 h      next times, ran or not  ran: not again        fired: not again, the
//                                                                rest at their wall time
//   forward >=3 h  a wake: one run if missed runs are asked for  a wake: passed: none
//   back >=3 h     a new time, planned from                      a new time
//
// After sets back in turn, a calendar edge more than three hours before the
// latest time shown may fire again.
struct ClockSet {
    enum class Kind { none, forward, back, farForward, farBack };
    static constexpr double nearLimit = 3 * 3600;

    // Forward positive, in seconds.
    double seconds = 0;

    Kind kind() const;
};

// Watches the main loop's wall clock for one observer. After a set the loop
// calls `changed` on its next turn; the set itself goes to whoever takes it
// first, so a planning that comes before that turn plans by it too.
//
// Owned by the observer, whose destructor ends the watch; main thread.
class ClockSetWatch {
public:
    explicit ClockSetWatch(std::function<void()> changed);
    ~ClockSetWatch();
    ClockSetWatch(const ClockSetWatch&) = delete;
    ClockSetWatch& operator=(const ClockSetWatch&) = delete;

    // The sets since the last take, summed.
    ClockSet peek() const;
    ClockSet take();

private:
    RunLoop* loop_;
    RunLoop::SourceID handler_ = 0;
    double seen_ = 0;
};

// How far one trigger has fired, in wall time: a time up to the mark is not
// to fire again. Times fire in order, so the mark is the last one.
class FiredMark {
public:
    bool covers(Date date) const { return date_ && date <= *date_; }
    void fired(Date date);
    const std::optional<Date>& date() const { return date_; }

private:
    std::optional<Date> date_;
};

// The edges one trigger fired, each by its key and wall time, kept while a
// near set back can bring them round again: none fires twice, while an edge
// added or moved into the span that comes round has no mark and fires.
class FiredEdges {
public:
    bool contains(Date date, const std::string& key) const;
    void fired(Date date, std::string key);
    // Forgets the edges before `date`.
    void forgetBefore(Date date);

private:
    std::set<std::pair<Date, std::string>> edges_;
};
