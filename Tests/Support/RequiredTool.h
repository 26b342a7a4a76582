#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

// Tests that start a tool of the machine (a bus daemon, an X server, a sound
// server). The test command installs every such tool and sets
// CADENSOR_REQUIRE_TOOLS, so there a missing tool fails the test; run by
// hand on a machine without it, the test is skipped and says why.
inline bool cadensorToolsRequired() {
    const char* value = std::getenv("CADENSOR_REQUIRE_TOOLS");
    return value && *value && std::string_view(value) != "0";
}

#define CADENSOR_REQUIRE_TOOL(available, what)                                                       \
    do {                                                                                             \
        if (!(available)) {                                                                          \
            if (cadensorToolsRequired()) FAIL() << (what) << " is missing; tools/install-deps.sh installs it"; \
            GTEST_SKIP() << (what) << " is not installed";                                           \
        }                                                                                            \
    } while (false)
