// Clicks in a text field being edited, with the real fonts: a field of 100
// characters beside one of 100,000. The line is shaped once when its text
// changes, so a click is a search and costs about the same in both.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "AppKit.h"
#include "FontMetrics.h"

namespace {

struct EditedField {
    std::shared_ptr<NSWindow> window;
    std::shared_ptr<NSTextField> field;

    explicit EditedField(std::size_t characters) : window(std::make_shared<NSWindow>(CGRect(0, 0, 400, 100))) {
        std::string text;
        while (text.size() < characters) text += "The quick brown fox jumps over the lazy dog. ";
        text.resize(characters);
        field = NSTextField::textFieldWithString(text);
        field->setFrame(CGRect(20, 40, 300, 24));
        window->contentView()->addSubview(field);
        window->makeFirstResponder(field.get());
        // The caret at the end, the line scrolled there and shaped.
        press(NSEventKey::end);
    }
    void press(const char* key) {
        NSApplication::shared().sendEvent(NSEvent::keyDown(key, window));
        NSApplication::shared().sendEvent(NSEvent::keyUp(key, window));
    }
    void click(CGFloat x) {
        const CGPoint at(20 + x, 52);
        NSApplication::shared().sendEvent(NSEvent::mouseDown(at, window));
        NSApplication::shared().sendEvent(NSEvent::mouseUp(at, window));
    }
    std::size_t caret() const { return field->currentEditor()->selectedRange().location; }
};

// One click, alternating between two points so the caret moves each time.
void BM_ClickInEditedField(benchmark::State& state) {
    EditedField edited(std::size_t(state.range(0)));
    int i = 0;
    for (auto _ : state) {
        edited.click(++i % 2 ? 60.3 : 210.7);
        benchmark::DoNotOptimize(edited.caret());
    }
}
BENCHMARK(BM_ClickInEditedField)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Both fields in one run: "x_long_over_short" is the time of a click in the
// 100,000-character field over one in the 100-character field.
void BM_ClickRatioLongOverShort(benchmark::State& state) {
    EditedField shortField(100);
    EditedField longField(100000);
    using Clock = std::chrono::steady_clock;
    Clock::duration shortTime{}, longTime{};
    int i = 0;
    for (auto _ : state) {
        const CGFloat x = ++i % 2 ? 60.3 : 210.7;
        const auto started = Clock::now();
        shortField.click(x);
        const auto between = Clock::now();
        longField.click(x);
        longTime += Clock::now() - between;
        shortTime += between - started;
        benchmark::DoNotOptimize(longField.caret());
    }
    if (shortTime.count() > 0) state.counters["x_long_over_short"] = double(longTime.count()) / double(shortTime.count());
}
BENCHMARK(BM_ClickRatioLongOverShort)->Unit(benchmark::kMicrosecond);

// For comparison: a key typed at the end, which shapes the line again.
void BM_TypeAtTheEndOfEditedField(benchmark::State& state) {
    EditedField edited(std::size_t(state.range(0)));
    for (auto _ : state) {
        edited.press("x");
        edited.press(NSEventKey::deleteBackward);
    }
}
BENCHMARK(BM_TypeAtTheEndOfEditedField)->Arg(100)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
