// The host's bypass through each built module: the output is the input delayed by the
// latency the host compensates, each switch fades without a click, and leaving the bypass
// returns to exactly the signal an instance that was never bypassed gives.
#include "tests/host/module_fixture.h"

#include <algorithm>
#include <cmath>
#include <functional>

using namespace moduletest;

INSTANTIATE_TEST_SUITE_P(Morvane2, EachModule, ::testing::Values(ModuleFormat::kVST3, ModuleFormat::kVST2, ModuleFormat::kAAX),
                         FormatName);

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// A stereo signal with some content in both channels.
std::vector<std::vector<double>> TestSignal(int frames) {
  std::vector<std::vector<double>> s(2, std::vector<double>(static_cast<size_t>(frames)));
  for (int i = 0; i < frames; ++i) {
    s[0][static_cast<size_t>(i)] = 0.5 * std::sin(2.0 * M_PI * 200.0 * i / kRate);
    s[1][static_cast<size_t>(i)] = 0.4 * std::sin(2.0 * M_PI * 150.0 * i / kRate + 1.0);
  }
  return s;
}

// Runs the signal through p block by block; beforeBlock(first frame) may change things.
std::vector<std::vector<double>> RunSignal(host::PluginInstance& p, const std::vector<std::vector<double>>& in,
                                     const std::function<void(int)>& beforeBlock) {
  const int frames = static_cast<int>(in[0].size());
  std::vector<std::vector<double>> out(2, std::vector<double>(static_cast<size_t>(frames)));
  for (int start = 0; start < frames; start += kBlock) {
    if (beforeBlock) beforeBlock(start);
    const int n = std::min(kBlock, frames - start);
    const double* ip[2] = {in[0].data() + start, in[1].data() + start};
    double* op[2] = {out[0].data() + start, out[1].data() + start};
    EXPECT_TRUE(p.Process(ip, nullptr, op, n));
  }
  return out;
}

// Runs the signal with the bypass switched on at frame `on` and off at `off` (block starts).
std::vector<std::vector<double>> RunSwitching(host::PluginInstance& p, const std::vector<std::vector<double>>& in, int on,
                                              int off) {
  return RunSignal(p, in, [&](int start) {
    if (start == on || start == off) {
      EXPECT_TRUE(p.SetBypass(start == on));
    }
  });
}

// An instance at 48 kHz with OS Mode 2x (a latency of a few hundred samples), compressing
// hard so that its output differs plainly from its input, its latency told to the host.
std::unique_ptr<host::PluginInstance> Compressing(ModuleFormat format) {
  Module* m = OpenModule(format);
  EXPECT_TRUE(m);
  if (!m) return nullptr;
  auto p = Create(*m);
  EXPECT_TRUE(p->Prepare(kRate, kBlock));
  EXPECT_TRUE(p->SetParam(kOsMode, 1.0 / 3.0)); // 2x of 1x, 2x, 4x, 8x
  EXPECT_TRUE(p->SetParam(kThreshold, 20.0 / 72.0)); // -40 dB of -60 .. 12
  EXPECT_TRUE(p->SetParam(kRatio, 1.0));
  EXPECT_TRUE(RunBlocks(*p, 2, kBlock));
  p->Idle();
  EXPECT_TRUE(RunBlocks(*p, 2, kBlock));
  p->Idle();
  EXPECT_GT(p->Latency(), 0);
  return p;
}

// What a sample becomes on its way through the module's sample format.
double Carried(ModuleFormat format, double x) {
  return format == ModuleFormat::kAAX ? static_cast<double>(static_cast<float>(x)) : x;
}

} // namespace

TEST_P(EachModule, BypassedOutputIsTheInputDelayedByTheLatencyTheHostCompensates) {
  auto p = Compressing(GetParam());
  ASSERT_TRUE(p);
  const int latency = p->Latency();
  const auto in = TestSignal(48000);
  const int switchAt = 8 * kBlock;
  const auto out = RunSwitching(*p, in, switchAt, -1);
  EXPECT_EQ(p->Latency(), latency);
  // Once the fade is over (10 ms), every sample is the input of `latency` samples before.
  for (int c = 0; c < 2; ++c)
    for (int i = switchAt + 480; i < 48000; ++i)
      ASSERT_EQ(out[static_cast<size_t>(c)][static_cast<size_t>(i)],
                Carried(GetParam(), in[static_cast<size_t>(c)][static_cast<size_t>(i - latency)]))
          << "channel " << c << ", sample " << i << ", latency " << latency;
}

TEST_P(EachModule, SwitchingTheBypassEitherWayDoesNotClick) {
  auto p = Compressing(GetParam());
  ASSERT_TRUE(p);
  const auto in = TestSignal(48000);
  const int on = 40 * kBlock, off = 120 * kBlock;
  const auto out = RunSwitching(*p, in, on, off);
  // The largest step from one sample to the next: around each switch no larger than the
  // input's own steps and those of the processed signal, with room for the fade's own slope.
  auto largestStep = [&](const std::vector<std::vector<double>>& s, int from, int to) {
    double most = 0.0;
    for (int c = 0; c < 2; ++c)
      for (int i = from; i + 1 < to; ++i)
        most = std::max(most, std::fabs(s[static_cast<size_t>(c)][static_cast<size_t>(i + 1)] - s[static_cast<size_t>(c)][static_cast<size_t>(i)]));
    return most;
  };
  const double inputStep = largestStep(in, 0, 48000);
  const double processedStep = largestStep(out, on - 20 * kBlock, on);
  const double allowed = std::max(inputStep, processedStep) + 0.5 / 480.0 + 1e-6;
  EXPECT_LT(largestStep(out, on - kBlock, on + 4 * kBlock), allowed) << "bypass on";
  EXPECT_LT(largestStep(out, off - kBlock, off + 4 * kBlock), allowed) << "bypass off";
  // The two signals differ plainly: a switch without a fade would step far beyond that.
  double apart = 0.0;
  for (int i = on - kBlock; i < on; ++i) apart = std::max(apart, std::fabs(out[0][static_cast<size_t>(i)] - in[0][static_cast<size_t>(i)]));
  EXPECT_GT(apart, 20.0 * allowed);
}

TEST_P(EachModule, LeavingTheBypassGivesWhatAnInstanceNeverBypassedGives) {
  auto a = Compressing(GetParam());
  auto b = Compressing(GetParam());
  ASSERT_TRUE(a && b);
  const auto in = TestSignal(48000);
  const int on = 40 * kBlock, off = 120 * kBlock;
  const auto bypassed = RunSwitching(*a, in, on, off);
  const auto never = RunSignal(*b, in, {});
  // The signal path went on while bypassed: once the fade back is over, nothing it held from
  // before the bypass comes out, and the output is the never-bypassed one, sample for sample.
  for (int c = 0; c < 2; ++c)
    for (int i = off + 480; i < 48000; ++i)
      ASSERT_EQ(bypassed[static_cast<size_t>(c)][static_cast<size_t>(i)], never[static_cast<size_t>(c)][static_cast<size_t>(i)])
          << "channel " << c << ", sample " << i;
}
