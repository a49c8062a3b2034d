#include "dsp/compressor_engine.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 4096;

struct Setting {
    EngineParameters params;
    int split = 0;
    int detectorFilter = 0;
    SlopeIndex slope = SlopeIndex::Slope24dB;
};

// Everything at the host parameters' defaults: stereo, filters off, peak detection, no look-ahead.
Setting Defaults()
{
    return Setting{};
}

// The most work per sample: both filters at 192 dB/oct, BS.1770 detection, look-ahead,
// automatic release, soft knee, Vintage (dither), a threshold that keeps it compressing.
Setting Heaviest()
{
    Setting s;
    EngineParameters& p = s.params;
    p.mbSlope = static_cast<int>(SlopeIndex::Slope192dB);
    p.detSlope = static_cast<int>(SlopeIndex::Slope192dB);
    p.detectionMode = static_cast<int>(DetectionMode::Bs1770);
    p.rmsWindow = 50.0;
    p.lookAhead = 5.0;
    p.autoRelease = 1;
    p.knee = 12.0;
    p.gainStageMode = static_cast<int>(GainStageMode::Vintage);
    p.threshold = -30.0;
    p.ratio = 4.0;
    s.split = 1;
    s.detectorFilter = 1;
    s.slope = SlopeIndex::Slope192dB;
    return s;
}

// Cost of one stereo sample through the whole path (items = samples).
// Uniform noise in both channels, the same every run.
void FillNoise(std::vector<double>& left, std::vector<double>& right)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> dist(-0.5, 0.5);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = dist(rng);
        right[i] = dist(rng);
    }
}

std::unique_ptr<CompressorEngine> MakeEngine(const Setting& s)
{
    auto engine = std::make_unique<CompressorEngine>();
    engine->Init(kRate);
    engine->SetParameters(s.params);
    return engine;
}

void RunEngine(benchmark::State& state, const Setting& s)
{
    std::vector<double> left(kBlock), right(kBlock);
    FillNoise(left, right);
    auto engine = MakeEngine(s);
    double sink = 0.0;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            const double l = left[static_cast<size_t>(i)];
            const double r = right[static_cast<size_t>(i)];
            engine->Process(l, r, l, r, 0, ChannelMode::Stereo, s.split, s.slope, ChannelMode::Stereo,
                            s.detectorFilter, s.slope, 100.0, MonitorMode::Out);
            sink += engine->outL + engine->outR;
        }
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_CompressorEngineDefaults(benchmark::State& state)
{
    RunEngine(state, Defaults());
}

void BM_CompressorEngineHeaviest(benchmark::State& state)
{
    RunEngine(state, Heaviest());
}

// The heaviest path in blocks of 256: argument 0 with the filters held still, 1 with both
// filters' cuts moved every block (each block then runs the old and the new filters side by
// side). Items = samples.
void BM_CompressorEngineHeaviestFilterMoves(benchmark::State& state)
{
    constexpr int kPiece = 256;
    const bool moving = state.range(0) == 1;
    const Setting s = Heaviest();
    std::vector<double> left(kPiece), right(kPiece), outL(kPiece), outR(kPiece);
    FillNoise(left, right);
    auto engine = MakeEngine(s);
    EngineParameters p = s.params;
    int64_t blocks = 0;
    for (auto _ : state) {
        if (moving) {
            const double hz = (blocks % 2) ? 200.0 : 2000.0;
            p.mbLowCut = p.detLowCut = hz;
            p.mbHiCut = p.detHiCut = 4.0 * hz;
            engine->SetParameters(p);
        }
        engine->ProcessBlock(left.data(), right.data(), left.data(), right.data(), outL.data(), outR.data(), kPiece,
                             0, ChannelMode::Stereo, s.split, s.slope, ChannelMode::Stereo, s.detectorFilter, s.slope,
                             100.0, MonitorMode::Out);
        benchmark::DoNotOptimize(outL.data());
        ++blocks;
    }
    state.SetItemsProcessed(state.iterations() * kPiece);
}

} // namespace

BENCHMARK(BM_CompressorEngineDefaults);
BENCHMARK(BM_CompressorEngineHeaviest);
BENCHMARK(BM_CompressorEngineHeaviestFilterMoves)->Arg(0)->Arg(1);
