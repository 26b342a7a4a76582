/*
 * Drains a non-blocking inotify descriptor in bounded 4 KiB reads and hands each packed event
 * record to the callback in order.
 */
#include "InotifyEvents.h"

#include <unistd.h>

#include <cerrno>

bool readInotifyEvents(int fd, int maxReads, const std::function<void(const inotify_event&)>& each) {
    alignas(inotify_event) char buffer[4096];
    for (int round = 0; round < maxReads; ++round) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;  // a signal, not the end: still counts as a read
        // EAGAIN means the queue is drained (true); end of file or any other error returns false.
        if (n <= 0) return n < 0 && errno == EAGAIN;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            each(*event);
            // Each record is the fixed header followed by `len` bytes of name.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return false;
}
