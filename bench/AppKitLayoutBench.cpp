// Layout of a form-like window: 40 rows of label + field in a vertical
// stack, each row a first-baseline horizontal stack whose field takes 60 %
// of the row.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "AppKit.h"
#include "FontMetrics.h"

namespace {

constexpr int kRows = 40;

struct Form {
    std::shared_ptr<NSWindow> window;
    std::shared_ptr<NSStackView> column;
    std::shared_ptr<NSLayoutConstraint> topInset;
    std::vector<std::shared_ptr<NSTextField>> fields;
};

Form makeForm() {
    Form form;
    form.window = std::make_shared<NSWindow>(CGRect(0, 0, 600, 1200));
    auto content = form.window->contentView();
    form.column = std::make_shared<NSStackView>();
    form.column->setOrientation(NSUserInterfaceLayoutOrientation::vertical);
    form.column->setAlignment(NSLayoutAttribute::leading);
    form.column->setSpacing(8);
    form.column->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(form.column);
    form.topInset = form.column->topAnchor().constraintEqualTo(content->topAnchor(), 20);
    NSLayoutConstraint::activate({form.topInset,
                                  form.column->leadingAnchor().constraintEqualTo(content->leadingAnchor(), 20),
                                  form.column->trailingAnchor().constraintEqualTo(content->trailingAnchor(), -20)});
    for (int i = 0; i < kRows; ++i) {
        auto label = NSTextField::labelWithString("Label " + std::to_string(i));
        label->setAlignment(NSTextAlignment::right);
        auto field = NSTextField::textFieldWithString("Value " + std::to_string(i));
        auto row = NSStackView::stackViewWithViews({label, field});
        row->setAlignment(NSLayoutAttribute::firstBaseline);
        row->setDistribution(NSStackView::Distribution::fill);
        row->setSpacing(10);
        form.column->addArrangedSubview(row);
        NSLayoutConstraint::activate({row->widthAnchor().constraintEqualTo(form.column->widthAnchor()),
                                      field->widthAnchor().constraintEqualToMultiplier(row->widthAnchor(), 0.6)});
        form.fields.push_back(field);
    }
    form.window->layoutIfNeeded();
    return form;
}

// A whole layout pass over the settled form: constraints gathered and
// compared, the solver consulted, every frame set.
void BM_FormLayoutPass(benchmark::State& state) {
    ScopedFontMetricsProvider fonts(std::make_shared<FixedFontMetricsProvider>());
    Form form = makeForm();
    for (auto _ : state) {
        form.window->contentView()->setNeedsLayout(true);
        form.window->layoutIfNeeded();
        benchmark::DoNotOptimize(form.fields.back()->frame());
    }
}
BENCHMARK(BM_FormLayoutPass)->Unit(benchmark::kMicrosecond);

// One constant changes; the solver updates incrementally and every row moves.
void BM_FormRelayoutAfterConstantChange(benchmark::State& state) {
    ScopedFontMetricsProvider fonts(std::make_shared<FixedFontMetricsProvider>());
    Form form = makeForm();
    CGFloat inset = 20;
    for (auto _ : state) {
        inset = inset == 20 ? 24 : 20;
        form.topInset->setConstant(inset);
        form.window->layoutIfNeeded();
        benchmark::DoNotOptimize(form.fields.back()->frame());
    }
}
BENCHMARK(BM_FormRelayoutAfterConstantChange)->Unit(benchmark::kMicrosecond);

// Building the tree and its first layout, for comparison. The counter
// "x_later_pass" is this time over a later pass of the same form measured
// right after, so the figure holds on a loaded machine too.
void BM_FormBuildAndFirstLayout(benchmark::State& state) {
    ScopedFontMetricsProvider fonts(std::make_shared<FixedFontMetricsProvider>());
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Form form = makeForm();
        benchmark::DoNotOptimize(form.fields.back()->frame());
    }
    const std::chrono::duration<double> first = std::chrono::steady_clock::now() - started;
    Form form = makeForm();
    constexpr int passes = 200;
    const auto later = std::chrono::steady_clock::now();
    for (int i = 0; i < passes; ++i) {
        form.window->contentView()->setNeedsLayout(true);
        form.window->layoutIfNeeded();
    }
    const std::chrono::duration<double> laterTime = std::chrono::steady_clock::now() - later;
    if (state.iterations() > 0 && laterTime.count() > 0)
        state.counters["x_later_pass"] =
            (first.count() / static_cast<double>(state.iterations())) / (laterTime.count() / passes);
}
BENCHMARK(BM_FormBuildAndFirstLayout)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
