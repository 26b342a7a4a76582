// The application's side of `cadensor query` for the query bench: the
// instance on the session bus with the actions behind it, over an engine on
// the data folder given as the argument, with a keyboard connected, until
// SIGTERM.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ApplicationInstance.h"
#include "Devices.h"
#include "IntentsService.h"
#include "RunLoop.h"
#include "ShortcutDaemon.h"
#include "ShortcutModel.h"
#include "URL.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: query_bench_service <data folder>\n");
        return 2;
    }
    RunLoop& loop = RunLoop::makeMain();
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGTERM);
    sigprocmask(SIG_BLOCK, &quit, nullptr);
    int signalFd = signalfd(-1, &quit, SFD_CLOEXEC | SFD_NONBLOCK);
    auto devices = std::make_shared<SimulatedIORegistry>();
    ScopedIORegistryBackend registry(devices);
    devices->attach(kIOHIDDeviceClass, {{kIOHIDProductKey, std::string("Keyboard")},
                                        {kIOHIDSerialNumberKey, std::string("KB-0001")}});
    {
        auto model = std::make_shared<ShortcutModel>(URL::fileURLWithPath(argv[1], true));
        auto engine = ShortcutDaemon::make(model);
        std::string error;
        auto instance = ApplicationInstance::publish(dbus::Bus::shared(dbus::BusKind::session), nullptr, &error);
        if (!instance) {
            std::fprintf(stderr, "query_bench_service: %s\n", error.c_str());
            return 1;
        }
        auto intents = IntentsService::publish(instance->bus(), engine, ApplicationInstance::objectPath, &error);
        if (!intents) {
            std::fprintf(stderr, "query_bench_service: %s\n", error.c_str());
            return 1;
        }
        auto source = loop.addReadable(signalFd, [&loop] { loop.stop(); });
        loop.run();
        loop.removeReadable(source);
    }
    close(signalFd);
    return 0;
}
