#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "RunLoop.h"

int main(int argc, char** argv) {
    // Tests never depend on the machine's own settings.
    setenv("TZ", "UTC", 1);
    std::setlocale(LC_ALL, "C");
    // The main loop belongs to this thread, whichever thread asks for it first.
    RunLoop::makeMain();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
