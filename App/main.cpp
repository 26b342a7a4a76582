// The agent: runs the main run loop until asked to quit.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>

#include "FileManager.h"
#include "Logger.h"
#include "RunLoop.h"
#include "UserDefaults.h"

int main() {
    // SIGTERM and SIGINT arrive as readable events on the loop, so quitting
    // runs on the main thread like every other event.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGTERM);
    sigaddset(&quitSignals, SIGINT);
    if (sigprocmask(SIG_BLOCK, &quitSignals, nullptr) != 0) {
        std::perror("cadensor: sigprocmask");
        return 1;
    }
    int signalFd = signalfd(-1, &quitSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) {
        std::perror("cadensor: signalfd");
        return 1;
    }

    // Debug logging goes to daily files in the "logs" folder beside the data file.
    URL logs = FileManager::defaultManager().applicationSupportDirectory().appendingPathComponent("logs", true);
    FileErrorLogger::setLogDirectory(logs);
    FileErrorLogger::setIsEnabled(UserDefaults::standard().boolForKey("enableDebugLogging"));
    CADENSOR_LOG("start", true);

    RunLoop& loop = RunLoop::main();
    auto source = loop.addReadable(signalFd, [&] {
        signalfd_siginfo info{};
        while (read(signalFd, &info, sizeof info) == sizeof info) {
        }
        loop.stop();
    });
    loop.run();
    CADENSOR_LOG("quit", true);
    loop.removeReadable(source);
    close(signalFd);
    return 0;
}
