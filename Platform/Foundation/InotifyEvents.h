#pragma once

#include <sys/inotify.h>

#include <functional>

// Reads the events waiting on the non-blocking inotify descriptor `fd` and
// hands each to `each`, in order. Several usually come together, so all are
// read in one go, but at most `maxReads` reads: a storm in the folder cannot
// hold the loop, and the descriptor stays readable for the rest. Reads of
// 4 KiB. True when the queue was found empty: every event up to the call
// has been handed out. Any thread.
bool readInotifyEvents(int fd, int maxReads, const std::function<void(const inotify_event&)>& each);
