// The data-file store as the agent runs it, for StoreKillBench: clears up
// after saves cut short, loads the data file in the folder given, watches
// it, and then runs a trigger every few milliseconds (or every SECONDS),
// each run saved at once, until it is killed. Says "ready" on standard
// output once loaded; tells the user on standard error as the agent does.

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "Date.h"
#include "RunLoop.h"
#include "ShortcutModel.h"
#include "URL.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s DATA-FOLDER [SECONDS]\n", argv[0]);
        return 2;
    }
    const double every = argc == 3 ? std::atof(argv[2]) : 0.02;
    RunLoop& loop = RunLoop::makeMain();
    const URL folder = URL::fileURLWithPath(argv[1], true);
    ShortcutModel::removeAbandonedTemporaryFiles(folder);
    ShortcutModel model(folder);
    model.load();
    model.watchDataFile();
    std::printf("ready\n");
    std::fflush(stdout);

    std::mt19937 random{std::random_device{}()};
    double when = 800000000.0;
    std::function<void()> runOne = [&] {
        if (!model.data.shortcuts.empty()) {
            std::uniform_int_distribution<std::size_t> pick(0, model.data.shortcuts.size() - 1);
            ShortcutData ran = model.data.shortcuts[pick(random)];
            ran.lastRun = Date(when += 1.25);
            model.update(ran);
            model.save();
        }
        loop.postAfter(every, runOne);
    };
    loop.post(runOne);
    loop.run();
    return 0;
}
