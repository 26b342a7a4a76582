// A second start of the program, on the session bus its environment names:
// asks the running instance to reopen, prints "reopened" or
// "failed: <reason>" and exits 0 or 1.
#include <cstdio>
#include <string>

#include "ApplicationInstance.h"
#include "RunLoop.h"

int main() {
    RunLoop::makeMain();
    std::string error;
    if (ApplicationInstance::requestReopen(&error)) {
        std::printf("reopened\n");
        return 0;
    }
    std::printf("failed: %s\n", error.c_str());
    return 1;
}
