#include "dsp/cascade_filter.h"
#include "dsp/multiband_splitter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kBlockSize = 512;

struct Signal {
    std::vector<double> left, right;
    Signal() : left(kBlockSize), right(kBlockSize)
    {
        for (int i = 0; i < kBlockSize; ++i) {
            left[static_cast<size_t>(i)] = 0.5 * std::sin(0.05 * i);
            right[static_cast<size_t>(i)] = 0.5 * std::cos(0.031 * i);
        }
    }
};

// A left/right detector cascade of slope index s (last section 2s + 1) over blocks of
// 512 frames. Counter "frame" = ns per stereo frame; arg 1 = block runner, 0 = per sample.
void BM_CascadePair(benchmark::State& state)
{
    const int n = 2 * static_cast<int>(state.range(0)) + 1;
    const bool block = state.range(1) != 0;
    CascadeFilter l, r;
    l.Design(FilterType::HighPass, 120.0, n, 48000.0);
    r.Design(FilterType::HighPass, 120.0, n, 48000.0);
    const Signal in;
    std::vector<double> bl(kBlockSize), br(kBlockSize);
    for (auto _ : state) {
        bl = in.left;
        br = in.right;
        if (block) {
            CascadeFilter::ProcessPairBlock(l, r, bl.data(), br.data(), kBlockSize, n);
        } else {
            for (int i = 0; i < kBlockSize; ++i)
                CascadeFilter::ProcessPair(l, r, bl[static_cast<size_t>(i)], br[static_cast<size_t>(i)], n);
        }
        benchmark::DoNotOptimize(bl.data());
        benchmark::DoNotOptimize(br.data());
    }
    state.counters["frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlockSize,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(block ? "block" : "per sample");
}

// The left/right band splitter of slope index s over blocks of 512 frames.
void BM_SplitterPair(benchmark::State& state)
{
    const SlopeIndex s = static_cast<SlopeIndex>(state.range(0));
    const bool block = state.range(1) != 0;
    MultibandSplitter l, r;
    l.Design(200.0, 3000.0, s, 48000.0);
    r.Design(200.0, 3000.0, s, 48000.0);
    const Signal in;
    std::vector<double> midL(kBlockSize), midR(kBlockSize), restL(kBlockSize), restR(kBlockSize);
    for (auto _ : state) {
        if (block) {
            MultibandSplitter::SplitPairBlock(l, r, in.left.data(), in.right.data(), midL.data(), midR.data(),
                                              restL.data(), restR.data(), kBlockSize, s);
        } else {
            for (size_t i = 0; i < kBlockSize; ++i) {
                MultibandSplitter::SplitPair(l, r, in.left[i], in.right[i], s);
                midL[i] = l.midBand;
                midR[i] = r.midBand;
                restL[i] = l.lowBand + l.highBand;
                restR[i] = r.lowBand + r.highBand;
            }
        }
        benchmark::DoNotOptimize(midL.data());
        benchmark::DoNotOptimize(restR.data());
    }
    state.counters["frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlockSize,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(block ? "block" : "per sample");
}

} // namespace

BENCHMARK(BM_CascadePair)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1}});
BENCHMARK(BM_SplitterPair)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1}});
