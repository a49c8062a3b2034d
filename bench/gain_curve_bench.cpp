#include "dsp/compressor_core.h"
#include "tests/dsp/core_settings.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

// Cost of CompressorCore::GainCurve per envelope, on the block piece the core hands it.

namespace {

constexpr double kRate = 384000.0;

// Envelopes around a -20 dB threshold: a level from lowDb to highDb over the piece, so a
// piece is wholly below, wholly above or crosses the knee.
void Run(benchmark::State& state, double kneeDb, double lowDb, double highDb)
{
    CompressorCore core;
    core.Init(kRate);
    CoreSettings s;
    s.thresholdDb = -20.0;
    s.ratio = 4.0;
    s.kneeDb = kneeDb;
    PushCoreSettings(core, s);
    const int n = CompressorCore::kBlockPiece;
    std::vector<double> x(static_cast<size_t>(n)), g(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = DbToGain(lowDb + (highDb - lowDb) * i / (n - 1));
    for (auto _ : state) {
        benchmark::DoNotOptimize(x.data());
        core.GainCurve(x.data(), g.data(), n);
        benchmark::DoNotOptimize(g.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_GainCurveAbove(benchmark::State& state) { Run(state, 0.0, -12.0, -3.0); }
void BM_GainCurveBelow(benchmark::State& state) { Run(state, 0.0, -40.0, -25.0); }
void BM_GainCurveCrossing(benchmark::State& state) { Run(state, 0.0, -30.0, -10.0); }
void BM_GainCurveSoftKnee(benchmark::State& state) { Run(state, 12.0, -30.0, -10.0); }

} // namespace

BENCHMARK(BM_GainCurveAbove);
BENCHMARK(BM_GainCurveBelow);
BENCHMARK(BM_GainCurveCrossing);
BENCHMARK(BM_GainCurveSoftKnee);
