#pragma once

#include <optional>
#include <string>

#include "Date.h"
#include "URL.h"

// "yyyyMMdd-HHmmss" in local time: the stamp of the copies kept beside a file.
std::string fileTimestamp(Date date);

// "<name>.<kind>-<stamp>" beside `file`, with "-2", "-3"… when that is taken.
URL freeCopyName(const URL& file, const std::string& kind, Date date);

// What became of a file that could not be read or decoded.
struct SetAsideResult {
    enum class Outcome {
        alreadyKept,  // an earlier copy holds the same bytes
        copied,       // a durable copy holds the bytes; the file stays in place
        moved,        // the file itself went to `location`
        failed,       // neither: the file must not be overwritten
    };
    Outcome outcome;
    // The copy, the earlier copy or the moved file; empty when failed.
    URL location;
    // Why it could not be set aside.
    std::string failure;
    // Where the file led when it was a symbolic link; empty otherwise.
    std::string linkTarget;
};

// Keeps an unreadable file out of harm's way before anything replaces it:
// `contents` (the bytes read, absent when none could be read) go to a new
// "<name>.unreadable-<yyyyMMdd-HHmmss>" beside it, written atomically; when
// there are no bytes or no room for them, the file itself is moved there.
// A symbolic link is always moved itself: the file at its end is the
// user's, never copied from, written over or changed through it.
// Restarting with the same broken file piles up no further copies.
SetAsideResult setUnreadableFileAside(const URL& file, const std::optional<Data>& contents);
