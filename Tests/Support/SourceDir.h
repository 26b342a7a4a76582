#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

// The checkout the tests were built from: CADENSOR_SOURCE_DIR when set (ctest
// sets it), else CADENSOR_SOURCE_FROM_EXE, a path relative to the test
// program's folder. The build knows only that relative path, so every clone
// compiles the same text and the compiler cache serves them all.
inline std::string sourceDir() {
    if (const char* source = std::getenv("CADENSOR_SOURCE_DIR"); source && *source) return source;
#ifdef CADENSOR_SOURCE_FROM_EXE
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string path(exe, std::size_t(n));
        return path.substr(0, path.rfind('/')) + "/" + CADENSOR_SOURCE_FROM_EXE;
    }
#endif
    return ".";
}
