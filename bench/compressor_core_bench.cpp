#include "dsp/compressor_core.h"
#include "tests/dsp/core_settings.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

// Cost of CompressorCore::ProcessSample per stereo sample at 48 kHz.

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 4096;

// Noise under a slow swell from -40 dB to +6 dB, so the curve is crossed both ways.
std::vector<double> TestSignal(int n, uint64_t seed)
{
    std::vector<double> v(static_cast<size_t>(n));
    uint64_t s = seed;
    for (int i = 0; i < n; ++i) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        const double noise = static_cast<double>(s >> 11) / 4503599627370496.0 - 1.0;
        const double swellDb = -17.0 + 23.0 * std::sin(6.283185307179586 * i / n);
        v[static_cast<size_t>(i)] = noise * DbToGain(swellDb);
    }
    return v;
}

void Run(benchmark::State& state, const CoreSettings& s)
{
    CompressorCore core;
    core.Init(kRate);
    PushCoreSettings(core, s);
    const int n = 1 << 16;
    const std::vector<double> left = TestSignal(n, 0x9e3779b97f4a7c15ull);
    const std::vector<double> right = TestSignal(n, 0x2545f4914f6cdd1dull);
    int pos = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            const double l = left[static_cast<size_t>(pos + i)];
            const double r = right[static_cast<size_t>(pos + i)];
            core.ProcessSample(l, r, l, r, 100.0);
        }
        benchmark::DoNotOptimize(core.coreOutL);
        benchmark::DoNotOptimize(core.coreOutR);
        pos = (pos + kBlock) & (n - 1);
    }
    state.SetItemsProcessed(state.iterations() * kBlock); // items = stereo samples
}

void BM_CoreDefault(benchmark::State& state)
{
    Run(state, CoreSettings{});
}

void BM_CoreQuiet(benchmark::State& state)
{
    CoreSettings s;
    s.thresholdDb = 12.0;
    Run(state, s);
}

void BM_CoreDefaultCompressing(benchmark::State& state)
{
    CoreSettings s;
    s.thresholdDb = -20.0;
    s.ratio = 4.0;
    Run(state, s);
}

// Every costly path on: BS.1770 detection with a long window, look-ahead, automatic
// release, a wide knee and the vintage gain stage.
CoreSettings Heavy(CompType compType)
{
    CoreSettings s;
    s.compType = compType;
    s.detection = DetectionMode::Bs1770;
    s.rmsWindowMs = 50.0;
    s.lookAheadMs = 5.0;
    s.autoRelease = 1;
    s.kneeDb = 12.0;
    s.gainStage = GainStageMode::Vintage;
    s.thresholdDb = -20.0;
    s.ratio = 4.0;
    return s;
}

void BM_CoreHeavy(benchmark::State& state)
{
    Run(state, Heavy(CompType::Clean));
}

void BM_CoreHeavyClassic(benchmark::State& state)
{
    CoreSettings s = Heavy(CompType::Classic);
    s.holdMs = 5.0;
    Run(state, s);
}

// ProcessBlock at the 8x rate on a band-limited signal (noise bursts over a tone, through two
// one-pole low-passes near 20 kHz, as an up-sampler leaves it), in host blocks of 4096
// samples: the block path the plug-in runs at OS Mode 8x. Argument: Comp Type (0 Classic,
// 1 Clean).
void BM_CoreBlock8x(benchmark::State& state)
{
    const double rate = 384000.0;
    CompressorCore core;
    core.Init(rate);
    CoreSettings s;
    s.compType = state.range(0) == 0 ? CompType::Classic : CompType::Clean;
    s.thresholdDb = -30.0;
    s.ratio = 4.0;
    s.attackMs = 5.0;
    s.releaseMs = 100.0;
    PushCoreSettings(core, s);
    const int n = 1 << 16;
    std::vector<double> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
    const double pole = std::exp(-6.283185307179586 * 20000.0 / rate);
    double l1 = 0.0, l2 = 0.0, r1 = 0.0, r2 = 0.0;
    const std::vector<double> noiseL = TestSignal(n, 0x9e3779b97f4a7c15ull);
    const std::vector<double> noiseR = TestSignal(n, 0x2545f4914f6cdd1dull);
    for (int i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(i);
        const double burst = (i / 20000) % 2 == 0 ? 3.0 : 0.3;
        l1 = (l1 - burst * noiseL[k]) * pole + burst * noiseL[k];
        l2 = (l2 - l1) * pole + l1;
        r1 = (r1 - burst * noiseR[k]) * pole + burst * noiseR[k];
        r2 = (r2 - r1) * pole + r1;
        left[k] = l2 + 0.2 * std::sin(6.283185307179586 * 220.0 * i / rate);
        right[k] = r2 - 0.2 * std::sin(6.283185307179586 * 330.0 * i / rate);
    }
    std::vector<double> outL(static_cast<size_t>(kBlock)), outR(static_cast<size_t>(kBlock));
    int pos = 0;
    for (auto _ : state) {
        const double* l = left.data() + pos;
        const double* r = right.data() + pos;
        core.ProcessBlock(l, r, l, r, 100.0, outL.data(), outR.data(), kBlock);
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
        pos = (pos + kBlock) & (n - 1);
    }
    state.SetItemsProcessed(state.iterations() * kBlock); // items = stereo samples
}

} // namespace

BENCHMARK(BM_CoreDefault);
BENCHMARK(BM_CoreQuiet);
BENCHMARK(BM_CoreDefaultCompressing);
BENCHMARK(BM_CoreHeavy);
BENCHMARK(BM_CoreHeavyClassic);
BENCHMARK(BM_CoreBlock8x)->Arg(0)->Arg(1);
