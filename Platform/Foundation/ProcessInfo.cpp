/*
 * Returns one ProcessInfo per process, created on the first call, and builds unique strings from a
 * fresh UUID, the process id and an atomic per-process counter.
 */
#include "ProcessInfo.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "UUID.h"

ProcessInfo& ProcessInfo::processInfo() {
    static ProcessInfo info;
    return info;
}

std::string ProcessInfo::globallyUniqueString() const {
    static std::atomic<std::uint64_t> counter{0};
    char tail[48];
    std::snprintf(tail, sizeof tail, "-%d-%016llX", processIdentifier(),
                  static_cast<unsigned long long>(++counter));
    return UUID().uuidString() + tail;
}

int ProcessInfo::processIdentifier() const { return int(::getpid()); }
