#pragma once

#include <filesystem>

// The number of threads this process has now.
inline int threadCount() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}
