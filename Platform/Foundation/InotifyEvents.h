#pragma once

#include <sys/inotify.h>

#include <functional>

// Reads the events waiting on the non-blocking inotify descriptor `fd` and
// hands each to `each`, in order. Several usually come together, so all are
// read in one go, but at most `maxReads` reads: a storm in the folder cannot
// hold the loop, and the descriptor stays readable for the rest. Reads of
// 4 KiB. Any thread.
void readInotifyEvents(int fd, int maxReads, const std::function<void(const inotify_event&)>& each);
