#include "editor/response_curve.h"
#include "editor/transfer_curve.h"

#include <benchmark/benchmark.h>

#include <memory>

// Cost of a graph recompute on the UI thread (a frame at 60 Hz lasts 16.7 ms), and of
// making a graph's private core once when the editor opens.

namespace {

GraphSettings Settings(double attackMs, double holdMs, double releaseMs)
{
    GraphSettings s;
    s.valid = true;
    s.envelopeMode = static_cast<int>(EnvelopeMode::TwoStageRelease);
    s.peakHoldEnabled = 1;
    s.thresholdDb = -20.0;
    s.ratio = 4.0;
    s.kneeDb = 6.0;
    s.attackMs = attackMs;
    s.holdMs = holdMs;
    s.releaseMs = releaseMs;
    s.maxGrDb = -24.0;
    return s;
}

void BM_TransferRecompute(benchmark::State& state)
{
    auto curve = std::make_unique<TransferCurve>();
    const GraphSettings s = Settings(10.0, 0.0, 50.0);
    for (auto _ : state) {
        curve->Compute(s);
        benchmark::DoNotOptimize(curve->outputDb.data());
    }
}

// The default settings: a 200 ms test.
void BM_ResponseRecomputeDefault(benchmark::State& state)
{
    auto curve = std::make_unique<ResponseCurve>();
    const GraphSettings s = Settings(10.0, 0.0, 50.0);
    for (auto _ : state) {
        curve->Compute(s);
        benchmark::DoNotOptimize(curve->values.data());
    }
}

// The longest settings (attack 1 s, hold 2 s, release 5 s): a 16 s test, capped in samples.
void BM_ResponseRecomputeLongest(benchmark::State& state)
{
    auto curve = std::make_unique<ResponseCurve>();
    const GraphSettings s = Settings(1000.0, 2000.0, 5000.0);
    for (auto _ : state) {
        curve->Compute(s);
        benchmark::DoNotOptimize(curve->values.data());
    }
}

void BM_GraphCoreMake(benchmark::State& state)
{
    for (auto _ : state) {
        auto core = std::make_unique<GraphCore>();
        benchmark::DoNotOptimize(core.get());
    }
}

} // namespace

BENCHMARK(BM_TransferRecompute)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResponseRecomputeDefault)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResponseRecomputeLongest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GraphCoreMake)->Unit(benchmark::kMicrosecond);
