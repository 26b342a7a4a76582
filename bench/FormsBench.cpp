// Trigger forms with the real fonts: choosing another kind in the kind
// drop-down of a host that stays open, up to the new form laid out and
// drawn once, beside building, laying out and drawing that form in a fresh
// host and window. The host's 0.1 s render wait is left out of both: it
// runs between timed parts. "x_switch_over_fresh" is the ratio of the two.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "AppKit.h"
#include "FontMetrics.h"
#include "FormViewController.h"
#include "NSWindowPresenter.h"
#include "RunLoop.h"
#include "ShortcutConfigureForm.h"
#include "ShortcutsLibrary.h"

namespace {

using Kind = ShortcutType::Kind;
using Clock = std::chrono::steady_clock;

// The two kinds switched between; neither waits for a system answer.
constexpr Kind kKinds[] = {Kind::power, Kind::hotkey};

// A shortcuts library of a few folders and a model, in a folder of its
// own; the runner's list is loaded once, so every form finds it cached.
struct Fixture {
    Fixture() {
        char pattern[] = "/tmp/cadensor-bench-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        root = pattern;
        for (const char* folder : {"Home", "Work", "Media"}) {
            std::filesystem::create_directories(root + "/Shortcuts/" + folder);
            for (int i = 0; i < 10; ++i) {
                std::string path = root + "/Shortcuts/" + folder + "/Task " + std::to_string(i) + ".sh";
                std::ofstream(path) << "#!/bin/sh\nexit 0\n";
                ::chmod(path.c_str(), 0755);
            }
        }
        services.shortcutRunner =
            std::make_shared<ShortcutRunner>(std::make_shared<ShortcutsLibrary>(root + "/Shortcuts", root));
        services.model = std::make_shared<ShortcutModel>(URL::fileURLWithPath(root + "/data", true));
        bool loaded = false;
        services.shortcutRunner->loadShortcuts([&](const std::vector<Shortcut>&) { loaded = true; });
        if (!loop->runUntil([&] { return loaded; })) throw std::runtime_error("no shortcut list");
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // A new window hosting a new form of that kind, as the main window
    // shows it, laid out and drawn.
    struct Hosted {
        std::shared_ptr<NSWindow> window;
        std::shared_ptr<FormViewController> host;
    };
    Hosted fresh(Kind kind) {
        Hosted hosted{std::make_shared<NSWindow>(CGRect(0, 0, 640, 760)),
                      FormViewController::make(makeConfigureForm(kind, std::nullopt, services))};
        hosted.host->setHasStickyHeaders(true);
        hosted.window->setContentViewController(hosted.host);
        hosted.host->viewWillAppear();
        draw(*hosted.window);
        return hosted;
    }
    // The kind drop-down's choice in the hosted form, up to the new form drawn.
    void switchTo(Hosted& hosted, Kind kind) {
        auto form = std::dynamic_pointer_cast<ShortcutConfigureForm>(hosted.host->form());
        form->typeSelected(static_cast<long long>(kind));
        loop->runPending();
        draw(*hosted.window);
    }
    static void draw(NSWindow& window) {
        window.layoutIfNeeded();
        benchmark::DoNotOptimize(PNGWindowPresenter::picture(window));
    }
    // The render wait and whatever else is due, untimed.
    void settle() { loop->advance(0.1); }

    TestRunLoop loop;
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    std::string root;
    ShortcutConfigureForm::Services services;
};

template <class Work>
Clock::duration timed(Work work) {
    const auto started = Clock::now();
    work();
    return Clock::now() - started;
}

void BM_SwitchKindInOpenHost(benchmark::State& state) {
    Fixture fixture;
    auto hosted = fixture.fresh(kKinds[0]);
    fixture.settle();
    int i = 0;
    for (auto _ : state) {
        const Kind next = kKinds[++i % 2];
        state.SetIterationTime(std::chrono::duration<double>(timed([&] { fixture.switchTo(hosted, next); })).count());
        fixture.settle();
    }
}
BENCHMARK(BM_SwitchKindInOpenHost)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FormInFreshHost(benchmark::State& state) {
    Fixture fixture;
    int i = 0;
    for (auto _ : state) {
        const Kind next = kKinds[++i % 2];
        Fixture::Hosted hosted;
        state.SetIterationTime(
            std::chrono::duration<double>(timed([&] { hosted = fixture.fresh(next); })).count());
        fixture.settle();
    }
}
BENCHMARK(BM_FormInFreshHost)->UseManualTime()->Unit(benchmark::kMillisecond);

// Both in one run, the same kinds in the same order.
void BM_SwitchOverFreshRatio(benchmark::State& state) {
    Fixture fixture;
    auto hosted = fixture.fresh(kKinds[0]);
    fixture.settle();
    Clock::duration switchTime{}, freshTime{};
    int i = 0;
    for (auto _ : state) {
        const Kind next = kKinds[++i % 2];
        switchTime += timed([&] { fixture.switchTo(hosted, next); });
        fixture.settle();
        Fixture::Hosted alone;
        freshTime += timed([&] { alone = fixture.fresh(next); });
        fixture.settle();
    }
    if (freshTime.count() > 0)
        state.counters["x_switch_over_fresh"] = double(switchTime.count()) / double(freshTime.count());
}
BENCHMARK(BM_SwitchOverFreshRatio)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
