// LevelHistogram::AddPeaks on one block of stereo peaks, as the plug-in feeds it at 8x
// (512 host samples, 4096 at the processing rate), per sample.
#include "dsp/level_histogram.h"
#include "dsp/vector_power.h"


#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Music-like levels: a slow envelope over a tone, so neighbouring samples often share a band;
// case 1 adds noise-like jumps over the whole range, and some silence.
constexpr int kBlock = 4096;

struct Peaks {
    std::vector<double> l, r;
};

Peaks MakePeaks(bool jumpy) {
    std::vector<double> l(kBlock), r(kBlock);
    unsigned seed = 1;
    for (int i = 0; i < kBlock; ++i) {
        const double envelope = 0.5 + 0.45 * std::sin(0.002 * i);
        l[static_cast<size_t>(i)] = envelope * std::sin(0.05 * i);
        r[static_cast<size_t>(i)] = envelope * std::cos(0.031 * i);
        if (jumpy) {
            seed = seed * 1664525u + 1013904223u;
            const double db = -160.0 + 190.0 * (seed >> 8) / 16777216.0;
            l[static_cast<size_t>(i)] = DbToGain(db);
        }
    }
    return {l, r};
}

void AddPeaks(benchmark::State& state) {
    const bool jumpy = state.range(0) != 0;
    const Peaks p = MakePeaks(jumpy);
    LevelHistogram h;
    h.Init(20.0, -60.0);
    for (auto _ : state) {
        h.AddPeaks(p.l.data(), p.r.data(), kBlock);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.SetLabel(jumpy ? "levels jumping over the whole range" : "slowly changing levels");
}
BENCHMARK(AddPeaks)->Arg(0)->Arg(1);

// The tally loop alone, per form (0 scalar, 1 SSE2, 2 AVX2 where the processor has it), on
// slowly changing levels.
void TallyPeaks(benchmark::State& state) {
    const int form = static_cast<int>(state.range(0));
    const Peaks p = MakePeaks(false);
    LevelHistogram h;
    h.Init(20.0, -60.0);
    LevelHistogram::Tally tally{};
    if (form == 2 && !CpuHasAvx2()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    for (auto _ : state) {
        if (form == 0) {
            h.TallyPeaksScalar(p.l.data(), p.r.data(), kBlock, tally);
        } else if (form == 1) {
            h.TallyPeaksSse2(p.l.data(), p.r.data(), kBlock, tally);
        } else {
            h.TallyPeaksAvx2(p.l.data(), p.r.data(), kBlock, tally);
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(tally);
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(TallyPeaks)->DenseRange(0, 2);

} // namespace
