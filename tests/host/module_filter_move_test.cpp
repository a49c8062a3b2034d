// A filter moved by the host during playback, inside each built module: the input band
// filter's high cut jumps to the bottom of its range in the middle of a block (VST3 sends it
// with the block at a sample offset). The output stays within 6 dB of what the same input
// gives with the filter held still at either setting.
#include "host/demo_signal.h"
#include "module_fixture.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace moduletest;

namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

struct Knobs {
  int enable, highCut, slope;
};

// Renders the demo signal at a -4 dBFS peak with the band filter on at 192 dB/oct and its high
// cut at `from` (normalised), moved to `to` at `moveAt` when that is within the render.
// Returns the output peak after `moveAt`.
double RenderPeak(Module& m, double from, double to, size_t moveAt) {
  auto p = Create(m);
  if (!p || !p->Prepare(kRate, kBlock)) return -1.0;
  const Knobs k{p->FindParam("Enable MBFilter Input"), p->FindParam("HiCut MBFilter Input"),
                p->FindParam("Slope MBFilter Input")};
  EXPECT_GE(std::min({k.enable, k.highCut, k.slope}), 0);
  p->SetParam(k.enable, 1.0);
  p->SetParam(k.slope, 1.0); // "192dB"
  p->SetParam(k.highCut, from);
  auto in = host::MakeDemoSignal(kRate, 2.0);
  double inPeak = 0.0;
  for (const auto& ch : in)
    for (double v : ch) inPeak = std::max(inPeak, std::fabs(v));
  for (auto& ch : in)
    for (double& v : ch) v *= std::pow(10.0, -4.0 / 20.0) / inPeak;
  std::vector<double> l(kBlock), r(kBlock);
  double* out[2] = {l.data(), r.data()};
  double peak = 0.0;
  for (size_t pos = 0; pos + kBlock <= in[0].size(); pos += kBlock) {
    if (moveAt >= pos && moveAt < pos + kBlock) p->QueueParam(k.highCut, to, static_cast<int>(moveAt - pos));
    const double* inputs[2] = {in[0].data() + pos, in[1].data() + pos};
    if (!p->Process(inputs, nullptr, out, kBlock)) return -1.0;
    for (int i = 0; i < kBlock; ++i)
      if (pos + static_cast<size_t>(i) >= moveAt) {
        const double v = std::max(std::fabs(l[static_cast<size_t>(i)]), std::fabs(r[static_cast<size_t>(i)]));
        if (!std::isfinite(v)) return v;
        peak = std::max(peak, v);
      }
  }
  return peak;
}

} // namespace

TEST_P(EachModule, MovingTheBandFilterDuringPlaybackNeverBursts) {
  Module* m = OpenModule(GetParam());
  ASSERT_TRUE(m);
  const size_t moveAt = static_cast<size_t>(0.5 * kRate) + 100;
  for (const auto& [from, to] : {std::pair{0.6, 0.0}, std::pair{0.0, 1.0}}) {
    const double moved = RenderPeak(*m, from, to, moveAt);
    // Held still: the same stretch of output with the filter at either setting all along.
    const double still = std::max(RenderPeak(*m, from, from, moveAt), RenderPeak(*m, to, to, moveAt));
    ASSERT_GT(still, 0.0);
    EXPECT_TRUE(std::isfinite(moved));
    EXPECT_LE(moved, still * std::pow(10.0, 6.0 / 20.0))
        << "high cut " << from << " -> " << to << ": " << 20.0 * std::log10(moved) << " dBFS moved, "
        << 20.0 * std::log10(still) << " dBFS held still";
  }
}

INSTANTIATE_TEST_SUITE_P(Morvane2, EachModule,
                         ::testing::Values(ModuleFormat::kVST3, ModuleFormat::kVST2, ModuleFormat::kAAX), FormatName);
