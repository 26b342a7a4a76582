#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "RunLoop.h"
#include "TempDir.h"

int main(int argc, char** argv) {
    // Tests never depend on the machine's own settings.
    setenv("TZ", "UTC", 1);
    std::setlocale(LC_ALL, "C");
    // A sound client (the program's, started by a test) without a runtime
    // folder makes a new one in /tmp each time and leaves it there.
    setenv("PULSE_RUNTIME_PATH", (testOutputFolder() + "pulse").c_str(), 0);
    // Fontconfig reads the environment while it loads its configuration,
    // which Pango has it do on a thread of its own; loaded here first, it is
    // done before a test sets a variable (a home folder of its own).
    FcInit();
    // The main loop belongs to this thread, whichever thread asks for it first.
    RunLoop::makeMain();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
