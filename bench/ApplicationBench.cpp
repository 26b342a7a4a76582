// The application with 10 and with 1,000 triggers, with the real fonts:
//   - opening the main window (its content made as the application
//     delegate makes it, shown through the PNG presenter) to its first
//     picture;
//   - a model change: the notification, after the model's delay on the test
//     clock, the trigger list's reload and the window drawn again; the data
//     file's save that follows a change (at most once a second) is measured
//     on its own, as it writes every trigger;
//   - the resident memory of the program started as at login (window never
//     shown) on a data file of 1,000 triggers, without a display and on
//     Xvfb, against a fixed bound;
//   - the whole main window drawn again on Xvfb (exposed) at 900x652 and at
//     3840x2160: the cost per pixel may grow at most by a fixed factor.
// The list makes views only for the rows it shows, so 1,000 triggers may
// cost at most twice what 10 do. The last lines sum the ratios up against
// their bounds. CADENSOR_BENCH_BASELINE_PROGRAM names another build of the
// program to measure beside this one (e.g. the agent of an earlier version);
// without it those rows are left out.

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppKit.h"
#include "EmptyStateViews.h"
#include "MainScreenViewController.h"
#include "NSWindowPresenter.h"
#include "ProgramBenchSupport.h"
#include "RunLoop.h"
#include "ShortcutModel.h"
#include "StatusMenu.h"
#include "StringExtensions.h"
#include "X11Connection.h"
#include "X11WindowPresenter.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchsupport::manyTriggers;

constexpr long kFew = 10;
constexpr long kMany = 1000;
constexpr double kOpenBound = 2.0;
constexpr double kReloadBound = 2.0;
// A one-row change draws at most this share of what the whole window costs.
constexpr double kOneRowBound = 0.3;
constexpr double kResidentBoundMiB = 38.0;
// A whole redraw of a 4K window costs at most this much per pixel of what a
// small one's does.
constexpr double kLargeWindowBound = 1.3;

// The figures of the summary, by name.
std::map<std::string, double>& figures() {
    static std::map<std::string, double> values;
    return values;
}

template <class Work>
double secondsOf(Work work) {
    const auto started = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - started).count();
}

// A model of `count` triggers on the test clock, its first notification
// delivered and its data file saved, and the PNG presenter installed.
struct Fixture {
    explicit Fixture(long count) {
        model->data = manyTriggers(std::size_t(count));
        model->notifyDataUpdated();
        loop->advance(ShortcutModel::notificationDelay);
        save();
    }

    // The main window as the application delegate makes it, ordered front
    // and drawn once.
    struct MainWindow {
        std::shared_ptr<NSWindow> window;
        std::shared_ptr<NSToolbar> toolbar;
        std::shared_ptr<MainToolbarController> toolbarController;
        std::shared_ptr<MainScreenViewController> mainScreen;
    };
    MainWindow open() {
        using Style = NSWindow::StyleMask;
        MainWindow main;
        main.window = std::make_shared<NSWindow>(
            CGRect(0, 0, 900, 600), Style::titled | Style::closable | Style::miniaturizable | Style::resizable);
        main.window->setTitle(localized("AppTitle"));
        main.window->setSubtitle(localized("AppSubTitle"));
        main.toolbar = std::make_shared<NSToolbar>();
        main.toolbarController = std::make_shared<MainToolbarController>(std::weak_ptr<MainWindowScreens>());
        main.toolbar->setDisplayMode(NSToolbar::DisplayMode::iconAndLabel);
        main.toolbar->setDelegate(main.toolbarController);
        main.window->setToolbar(main.toolbar);
        main.mainScreen = MainScreenViewController::make(services());
        main.window->setContentViewController(main.mainScreen);
        main.mainScreen->setDetailViewController(std::make_shared<EmptySelectionViewController>());
        MainToolbarController::screenSwitched(*main.toolbar, CadenyScreen::trigger);
        main.window->makeKeyAndOrderFront();
        draw(*main.window);
        return main;
    }
    // A change of the model, up to the list reloaded and the window drawn.
    void change(MainWindow& main) {
        notify();
        draw(*main.window);
    }
    // The notification and the list's listener. The save it schedules comes
    // due later (saveDelay after the change), in save().
    void notify() {
        model->notifyDataUpdated();
        loop->advance(ShortcutModel::notificationDelay);
    }
    // The data file's save that a change scheduled.
    void save() { loop->advance(ShortcutModel::saveDelay - ShortcutModel::notificationDelay); }
    // The list's row views, for checking that only the shown rows have one.
    static std::size_t rowViews(const MainWindow& main) {
        return main.mainScreen->shortcutListViewController()->tableView()->subviews().size();
    }

    static void draw(NSWindow& window) { benchmark::DoNotOptimize(PNGWindowPresenter::picture(window)); }

    // What the window's content needs of the world; the engine is left out,
    // so a change measures the list and not the hand-out to the observers.
    MainScreenViewController::Services services() const {
        MainScreenViewController::Services services;
        services.model = model;
        services.formServices.model = model;
        services.preferencesServices.model = model;
        return services;
    }

    TestRunLoop loop;
    ScopedWindowPresenter presenter{std::make_shared<PNGWindowPresenter>()};
    // Each model saves into a folder of its own: one shared would have the
    // fixtures load each other's files.
    benchsupport::TempFolder folder;
    std::shared_ptr<ShortcutModel> model =
        std::make_shared<ShortcutModel>(URL::fileURLWithPath(folder.path + "/Cadensor", true));
};

// --- 1. Opening the main window to its first picture.

void BM_OpenMainWindow(benchmark::State& state) {
    Fixture fixture(state.range(0));
    fixture.open();  // the fonts and images loaded once, as any later window finds them
    for (auto _ : state) {
        Fixture::MainWindow main;
        state.SetIterationTime(secondsOf([&] { main = fixture.open(); }));
        state.counters["row_views"] = double(Fixture::rowViews(main));
    }
}
BENCHMARK(BM_OpenMainWindow)
    ->ArgName("triggers")
    ->Arg(kFew)
    ->Arg(kMany)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// `work` on the few and on the many triggers in turns in one run, so a
// loaded machine weighs on both alike; `key` names the figures. `after`
// runs untimed after each `work`.
template <class Work, class After>
void compareFewAndMany(benchmark::State& state, const std::string& key, double bound, Work work, After after) {
    Fixture few(kFew), many(kMany);
    auto fewWindow = few.open();
    auto manyWindow = many.open();
    double fewTime = 0, manyTime = 0;
    for (auto _ : state) {
        fewTime += secondsOf([&] { work(few, fewWindow); });
        after(few);
        manyTime += secondsOf([&] { work(many, manyWindow); });
        after(many);
    }
    const double ratio = fewTime > 0 ? manyTime / fewTime : 0;
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["x_1000_over_10"] = ratio;
    state.counters["bound"] = bound;
    figures()[key + "_ms_10"] = fewTime * 1000 / n;
    figures()[key + "_ms_1000"] = manyTime * 1000 / n;
    figures()[key + "_ratio"] = ratio;
}

void BM_OpenMainWindowRatio(benchmark::State& state) {
    compareFewAndMany(
        state, "open", kOpenBound, [](Fixture& fixture, Fixture::MainWindow&) { fixture.open(); }, [](Fixture&) {});
}
BENCHMARK(BM_OpenMainWindowRatio)->Unit(benchmark::kMillisecond);

// --- 2. A model change reloading the list.

// "listener_ms", "redraw_ms" and "save_ms" split each change: the
// notification with the list's reload, the window's picture, and the data
// file's save that follows.
void BM_ReloadListOnModelChange(benchmark::State& state) {
    Fixture fixture(state.range(0));
    auto main = fixture.open();
    double listener = 0, redraw = 0, save = 0;
    for (auto _ : state) {
        listener += secondsOf([&] { fixture.notify(); });
        redraw += secondsOf([&] { Fixture::draw(*main.window); });
        save += secondsOf([&] { fixture.save(); });
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["listener_ms"] = listener * 1000 / n;
    state.counters["redraw_ms"] = redraw * 1000 / n;
    state.counters["save_ms"] = save * 1000 / n;
    figures()["save_ms_" + std::to_string(state.range(0))] = save * 1000 / n;
}
BENCHMARK(BM_ReloadListOnModelChange)->ArgName("triggers")->Arg(kFew)->Arg(kMany)->Unit(benchmark::kMillisecond);

// The save is left out: it writes every trigger, so it grows with them.
void BM_ReloadListRatio(benchmark::State& state) {
    compareFewAndMany(
        state, "reload", kReloadBound, [](Fixture& fixture, Fixture::MainWindow& main) { fixture.change(main); },
        [](Fixture& fixture) { fixture.save(); });
}
BENCHMARK(BM_ReloadListRatio)->Unit(benchmark::kMillisecond);

// --- 2b. A change of one row drawn again against the whole window.

// In turns in one run: one trigger's last run changes (the model's
// notification and the list's reload, then only what changed drawn into
// the window's last picture), and the whole window drawn again. The ratio
// of the two drawings is bounded.
void BM_RedrawOneRowAgainstWholeWindow(benchmark::State& state) {
    Fixture fixture(kFew);
    auto main = fixture.open();
    auto picture = PNGWindowPresenter::picture(*main.window);
    double changed = 0, whole = 0, listener = 0;
    double lastRun = 789300000;
    for (auto _ : state) {
        auto shortcut = fixture.model->data.shortcuts[3];
        shortcut.lastRun = Date(lastRun += 60);
        listener += secondsOf([&] {
            fixture.model->update(shortcut);
            fixture.loop->advance(ShortcutModel::notificationDelay);
        });
        changed += secondsOf([&] { PNGWindowPresenter::update(*main.window, *picture); });
        whole += secondsOf([&] { Fixture::draw(*main.window); });
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double ratio = whole > 0 ? changed / whole : 0;
    state.counters["listener_ms"] = listener * 1000 / n;
    state.counters["one_row_ms"] = changed * 1000 / n;
    state.counters["whole_window_ms"] = whole * 1000 / n;
    state.counters["x_one_row_over_whole"] = ratio;
    state.counters["bound"] = kOneRowBound;
    figures()["onerow_ms"] = changed * 1000 / n;
    figures()["whole_ms"] = whole * 1000 / n;
    figures()["onerow_ratio"] = ratio;
}
BENCHMARK(BM_RedrawOneRowAgainstWholeWindow)->Unit(benchmark::kMillisecond);

// --- 2c. A whole redraw of a large window against a small one.

// A private Xvfb for as long as it lives; display() is empty when none
// started.
class Xvfb {
public:
    explicit Xvfb(const std::string& screen = "1280x800x24") {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // The abstract socket only: one in the file system would leave
        // /tmp/.X11-unix behind.
        const char* argv[] = {"Xvfb", "-displayfd", "3", "-nolisten",    "tcp",  "-nolisten",
                              "unix", "-screen",    "0", screen.c_str(), nullptr};
        const bool started = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (!started) pid_ = -1;
        std::string number;
        // Xvfb writes its display number once it accepts clients.
        pollfd pending{fds[0], POLLIN, 0};
        while (pid_ > 0 && ::poll(&pending, 1, 10000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Whole redraws of the main window through the live presenter, as an
// expose asks for them: the X window loses its picture (another client
// paints a pixel and exposes it), and the time runs until the server holds
// the picture again.
class ExposedWindow {
public:
    ExposedWindow(xcb_connection_t* probe, xcb_window_t id, int width, int height)
        : probe_(probe), id_(id), width_(width), height_(height), gc_(xcb_generate_id(probe)) {
        const std::uint32_t marker = kMarker;
        xcb_create_gc(probe_, gc_, id_, XCB_GC_FOREGROUND, &marker);
    }
    ~ExposedWindow() { xcb_free_gc(probe_, gc_); }
    ExposedWindow(const ExposedWindow&) = delete;
    ExposedWindow& operator=(const ExposedWindow&) = delete;

    // Exposes the window and runs `loop` until the server shows its picture.
    bool redraw(RunLoop& loop) {
        const xcb_rectangle_t corner{std::int16_t(width_ - 1), std::int16_t(height_ - 1), 1, 1};
        xcb_poly_fill_rectangle(probe_, id_, gc_, 1, &corner);
        xcb_clear_area(probe_, 1, id_, 0, 0, 0, 0);
        return loop.runUntil([&] { return cornerPixel() != kMarker; }, 30);
    }

private:
    static constexpr std::uint32_t kMarker = 0x010203;
    // The bottom-right pixel, the last the server gets of a picture.
    std::uint32_t cornerPixel() {
        auto* image = xcb_get_image_reply(
            probe_,
            xcb_get_image(probe_, XCB_IMAGE_FORMAT_Z_PIXMAP, id_, std::int16_t(width_ - 1),
                          std::int16_t(height_ - 1), 1, 1, ~0u),
            nullptr);
        if (!image) return kMarker;
        std::uint32_t pixel = kMarker;
        if (xcb_get_image_data_length(image) >= 4) {
            std::memcpy(&pixel, xcb_get_image_data(image), 4);
            pixel &= 0xffffff;
        }
        std::free(image);
        return pixel;
    }

    xcb_connection_t* probe_;
    xcb_window_t id_;
    int width_, height_;
    xcb_gcontext_t gc_;
};

// The main window moved to `x` and resized so that it is presented at
// `width` x `height`.
void presentAt(NSWindow& window, CGFloat x, CGFloat width, CGFloat height) {
    const CGFloat titleArea = NSWindowPresenter::presentedSize(window).height -
                              window.contentView()->frame().size.height;
    window.setFrame(window.frameRectForContentRect(CGRect(x, 0, width, height - titleArea)));
    window.layoutIfNeeded();
}

// In turns in one run, so a loaded machine weighs on both alike.
void BM_RedrawLargeWindowAgainstSmall(benchmark::State& state) {
    // Room for both side by side: a covered window's pixels cannot be read.
    Xvfb server("4800x2160x24");
    // The connection reads on the fixture's loop.
    Fixture fixture(kFew);
    std::string error;
    auto connection = server.display().empty() ? nullptr : X11Connection::connect(server.display(), &error);
    auto presenter = connection ? X11WindowPresenter::attach(connection, server.display(), &error) : nullptr;
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> probe(
        presenter ? xcb_connect(server.display().c_str(), nullptr) : nullptr, xcb_disconnect);
    if (!probe || xcb_connection_has_error(probe.get())) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    ScopedWindowPresenter live(presenter);
    auto small = fixture.open();
    auto large = fixture.open();
    presentAt(*large.window, 0, 3840, 2160);
    presentAt(*small.window, 3860, 900, 652);
    auto& loop = fixture.loop.loop();
    auto exposed = [&](Fixture::MainWindow& main) {
        const CGSize size = NSWindowPresenter::presentedSize(*main.window);
        return ExposedWindow(probe.get(), presenter->xWindow(*main.window), int(size.width), int(size.height));
    };
    ExposedWindow smallShown = exposed(small), largeShown = exposed(large);
    // Drawn once each first, as a window is before it is exposed.
    bool drawn = smallShown.redraw(loop) && largeShown.redraw(loop);
    double smallTime = 0, largeTime = 0;
    for (auto _ : state) {
        smallTime += secondsOf([&] { drawn = smallShown.redraw(loop) && drawn; });
        largeTime += secondsOf([&] { drawn = largeShown.redraw(loop) && drawn; });
    }
    if (!drawn) {
        state.SkipWithError("a window was not drawn again");
        return;
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double perPixel = (largeTime / (3840.0 * 2160)) / (smallTime / (900.0 * 652));
    state.counters["ms_900x652"] = smallTime * 1000 / n;
    state.counters["ms_3840x2160"] = largeTime * 1000 / n;
    state.counters["x_per_pixel_large_over_small"] = perPixel;
    state.counters["bound"] = kLargeWindowBound;
    figures()["large_ms_small"] = smallTime * 1000 / n;
    figures()["large_ms_large"] = largeTime * 1000 / n;
    figures()["large_ratio"] = perPixel;
}
BENCHMARK(BM_RedrawLargeWindowAgainstSmall)->Unit(benchmark::kMillisecond);

// --- 3. The program's resident memory after a login start.

struct Resident {
    long atStartKiB = -1;    // when its start line is out
    long settledKiB = -1;    // a second later, the first hand-out and list reload done
};

// Starts `program --login` on a data file of `count` triggers with
// `display` (empty: none), reads its VmRSS once its start line is on
// standard error and again after the model's first notification, and asks
// it to quit.
Resident residentAfterLoginStart(const std::string& program, std::size_t count, const std::string& display) {
    benchsupport::TempFolder folder;
    benchsupport::writeProgramHome(folder, manyTriggers(count));
    auto environment = benchsupport::privateEnvironment(
        folder, {"DISPLAY", "WAYLAND_DISPLAY", "CADENSOR_SHORTCUTS_DIR", "SESSION_MANAGER"},
        {"CADENSOR_SHORTCUTS_DIR=" + folder.path + "/Shortcuts"});
    if (!display.empty()) environment.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    Resident resident;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return resident;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {program.c_str(), "--login", nullptr};
    pid_t pid = -1;
    const bool started =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (!started) {
        ::close(fds[0]);
        return resident;
    }
    // Whatever it writes is read on, so it never waits for the pipe.
    std::string output;
    auto readFor = [&](std::chrono::milliseconds span, auto done) {
        const auto deadline = Clock::now() + span;
        while (!done() && Clock::now() < deadline) {
            pollfd pending{fds[0], POLLIN, 0};
            if (::poll(&pending, 1, 50) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            output.append(buffer, std::size_t(n));
        }
    };
    readFor(std::chrono::seconds(30), [&] { return output.find(": running as process") != std::string::npos; });
    if (output.find(": running as process") != std::string::npos) {
        resident.atStartKiB = benchsupport::residentKiB(pid);
        // The first hand-out, and the list's reload, follow the model's 0.5 s delay.
        readFor(std::chrono::seconds(1), [] { return false; });
        resident.settledKiB = benchsupport::residentKiB(pid);
    } else {
        std::fprintf(stderr, "%s did not start:\n%s\n", program.c_str(), output.c_str());
    }
    ::kill(pid, SIGTERM);
    readFor(std::chrono::seconds(10), [] { return false; });
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return resident;
}

double mib(long kib) { return double(kib) / 1024.0; }

void measureResident(benchmark::State& state, const std::string& program, const std::string& name) {
    const bool onXvfb = state.range(0) != 0;
    std::optional<Xvfb> server;
    if (onXvfb) {
        server.emplace();
        if (server->display().empty()) {
            state.SkipWithError("Xvfb did not start");
            return;
        }
    }
    Resident resident;
    for (auto _ : state) resident = residentAfterLoginStart(program, kMany, onXvfb ? server->display() : "");
    if (resident.settledKiB < 0) {
        state.SkipWithError("the program did not start");
        return;
    }
    state.counters["VmRSS_MiB_at_start"] = mib(resident.atStartKiB);
    state.counters["VmRSS_MiB_settled"] = mib(resident.settledKiB);
    state.counters["bound_MiB"] = kResidentBoundMiB;
    const std::string where = onXvfb ? "xvfb" : "no_display";
    figures()[name + "_rss_start_" + where] = mib(resident.atStartKiB);
    figures()[name + "_rss_settled_" + where] = mib(resident.settledKiB);
}

void BM_ResidentAfterLoginStart(benchmark::State& state) { measureResident(state, CADENSOR_PROGRAM, "cadensor"); }
BENCHMARK(BM_ResidentAfterLoginStart)->ArgName("xvfb")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// Another build of the program, when CADENSOR_BENCH_BASELINE_PROGRAM names
// one; registered in main() only then.
const char* baselineProgram() {
    const char* program = std::getenv("CADENSOR_BENCH_BASELINE_PROGRAM");
    return program && *program ? program : nullptr;
}

void registerBaseline() {
    const std::string program = baselineProgram();
    benchmark::RegisterBenchmark("BM_BaselineResidentAfterLoginStart",
                                 [program](benchmark::State& state) { measureResident(state, program, "baseline"); })
        ->ArgName("xvfb")
        ->Arg(0)
        ->Arg(1)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
}

// One line per figure, with its bound and whether it holds.
void printSummary() {
    const auto& values = figures();
    auto value = [&](const std::string& name) {
        auto found = values.find(name);
        return found == values.end() ? std::optional<double>() : std::optional<double>(found->second);
    };
    std::printf("\nSummary (%ld and %ld triggers):\n", kFew, kMany);
    auto ratioLine = [&](const char* what, const std::string& key, double bound) {
        auto ratio = value(key + "_ratio");
        if (!ratio) return;
        std::printf("  %s: %.2f ms with %ld, %.2f ms with %ld: %.2fx (bound %.1fx) %s\n", what,
                    *value(key + "_ms_10"), kFew, *value(key + "_ms_1000"), kMany, *ratio, bound,
                    *ratio <= bound ? "within" : "OVER");
    };
    ratioLine("opening the main window to its first picture", "open", kOpenBound);
    ratioLine("a model change reloading the list and redrawing", "reload", kReloadBound);
    if (auto few = value("save_ms_" + std::to_string(kFew)), many = value("save_ms_" + std::to_string(kMany));
        few && many) {
        std::printf(
            "  the data file's save after a change (at most once a second): %.2f ms with %ld, %.2f ms with "
            "%ld (it writes every trigger)\n",
            *few, kFew, *many, kMany);
    }
    if (auto ratio = value("onerow_ratio")) {
        std::printf("  one trigger's row drawn again: %.2f ms, the whole window: %.2f ms: %.2fx (bound %.1fx) %s\n",
                    *value("onerow_ms"), *value("whole_ms"), *ratio, kOneRowBound,
                    *ratio <= kOneRowBound ? "within" : "OVER");
    }
    if (auto ratio = value("large_ratio")) {
        std::printf("  the whole window drawn again on Xvfb: %.2f ms at 900x652, %.2f ms at 3840x2160: %.2fx per "
                    "pixel (bound %.1fx) %s\n",
                    *value("large_ms_small"), *value("large_ms_large"), *ratio, kLargeWindowBound,
                    *ratio <= kLargeWindowBound ? "within" : "OVER");
    }
    for (const char* name : {"cadensor", "baseline"}) {
        for (const char* where : {"no_display", "xvfb"}) {
            auto start = value(std::string(name) + "_rss_start_" + where);
            auto settled = value(std::string(name) + "_rss_settled_" + where);
            if (!start || !settled) continue;
            const double worst = std::max(*start, *settled);
            std::printf("  %s --login with %ld triggers, %s: VmRSS %.1f MiB at start, %.1f MiB settled "
                        "(bound %.0f MiB) %s\n",
                        name, kMany, where, *start, *settled, kResidentBoundMiB,
                        worst <= kResidentBoundMiB ? "within" : "OVER");
        }
    }
    if (!baselineProgram()) {
        std::printf(
            "  (no baseline: CADENSOR_BENCH_BASELINE_PROGRAM=<another build's cadensor> measures it beside "
            "this one)\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (baselineProgram()) registerBaseline();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
