// The signal path through the plug-in object: independence of the host's block splitting,
// look-ahead switched on and off, the bound on upward expansion, when the meters reset, and
// OS Mode changes that build the new path off the audio thread.
#include "data_folder.h"
#include "dsp/compressor_engine.h"
#include "dsp/level_histogram.h"
#include "host/demo_signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using testing_support::DataFolder;

namespace {

// Renders `in` in blocks whose lengths cycle through `pattern`.
std::vector<std::vector<double>> RenderInBlocks(host::PluginHost& h, const std::vector<std::vector<double>>& in,
                                                const std::vector<int>& pattern) {
  const size_t total = in[0].size();
  std::vector<std::vector<double>> out(2, std::vector<double>(total, 0.0));
  size_t pos = 0;
  for (size_t b = 0; pos < total; ++b) {
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(pattern[b % pattern.size()]), total - pos));
    h.Process({in[0].data() + pos, in[1].data() + pos}, {}, {out[0].data() + pos, out[1].data() + pos}, n);
    pos += static_cast<size_t>(n);
  }
  return out;
}

double LargestDifference(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
  double worst = 0.0;
  for (size_t c = 0; c < a.size(); ++c)
    for (size_t i = 0; i < a[c].size(); ++i) worst = std::max(worst, std::fabs(a[c][i] - b[c][i]));
  return worst;
}

} // namespace

// The host may split its stream into blocks of any length up to the prepared size; the output
// must not depend on it at any OS Mode. The default Comp Type "Clean" (with its peak hold) is
// the one that showed it.
TEST(BlockSplitting, OutputDoesNotDependOnHowTheHostSplitsItsBlocks) {
  DataFolder folder;
  const auto demo = host::MakeDemoSignal(48000.0, 0.6);
  const std::vector<std::vector<int>> patterns = {{64}, {1, 37, 512, 5, 300, 129, 2}, {511, 1}};
  for (int osMode = 0; osMode <= 3; ++osMode) {
    for (int compType = 0; compType <= 1; ++compType) {
      std::vector<std::vector<double>> reference;
      for (size_t k = 0; k <= patterns.size(); ++k) {
        host::PluginHost h;
        ASSERT_TRUE(h.Prepare(48000.0, 512));
        h.SetParamPlain(kos_mode, osMode, iplug::kUI);
        h.SetParamPlain(kCL_type, compType, iplug::kUI);
        h.SetParamPlain(kThreshold_db, -24.0, iplug::kUI);
        const auto out = RenderInBlocks(h, demo, k == 0 ? std::vector<int>{512} : patterns[k - 1]);
        if (k == 0) {
          reference = out;
          continue;
        }
        EXPECT_EQ(LargestDifference(reference, out), 0.0)
            << "OS Mode " << osMode << ", Comp Type " << compType << ", pattern " << k;
      }
    }
  }
}

// A ratio below 1 expands upwards; the boost it adds is limited to +24 dB (MakeUpGain's
// largest value), in the curve the graphs draw as in the audio.
TEST(UpwardExpansion, BoostOfARatioBelowOneIsLimitedTo24Db) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  ASSERT_TRUE(h.Prepare(48000.0, 512));
  h.SetParamPlain(kRatio, 0.1, iplug::kUI);
  h.SetParamPlain(kThreshold_db, -60.0, iplug::kUI);
  h.ProcessBuffers(std::vector<std::vector<double>>(2, std::vector<double>(64, 0.0)), {}, 2); // the engine takes the push
  const double ceiling = std::pow(10.0, 24.0 / 20.0);
  for (int soft = 0; soft <= 1; ++soft)
    for (double x : {1e-3, 0.01, 0.1, 1.0, 10.0})
      EXPECT_LE(p.Engine()->ComputeGain(x, soft), ceiling * (1.0 + 1e-12)) << x;
  EXPECT_NEAR(p.Engine()->ComputeGain(1.0, 0), ceiling, 1e-9);
  const auto demo = host::MakeDemoSignal(48000.0, 1.0);
  double inPeak = 0.0;
  for (const auto& ch : demo)
    for (double v : ch) inPeak = std::max(inPeak, std::fabs(v));
  const auto out = h.ProcessBuffers(demo, {}, 2);
  double outPeak = 0.0;
  for (const auto& ch : out)
    for (double v : ch) outPeak = std::max(outPeak, std::fabs(v));
  EXPECT_LE(outPeak, inPeak * ceiling * (1.0 + 1e-9));
  EXPECT_GT(outPeak, inPeak * 2.0); // still expands
}

namespace {

const double kOverflowLimit = std::pow(10.0, 48.0 / 20.0); // +48 dBFS

// A full-scale square on the left, a full-scale sine on the right.
void FullScaleBlock(std::vector<double>& l, std::vector<double>& r) {
  for (size_t i = 0; i < l.size(); ++i) {
    l[i] = (i / 8) % 2 ? 1.0 : -1.0;
    r[i] = std::sin(0.1 * static_cast<double>(i));
  }
}

// Extremes more often than a uniform draw gives them.
double RandomNormalized(std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double u = unit(random);
  return u < 0.2 ? 0.0 : (u > 0.8 ? 1.0 : unit(random));
}

// Loudest output of `blocks` full-scale blocks; fails on a non-finite sample.
double LoudestOfFullScale(host::PluginHost& h, int blocks) {
  std::vector<double> l(256), r(256), oL(256), oR(256);
  FullScaleBlock(l, r);
  double loudest = 0.0;
  for (int b = 0; b < blocks; ++b) {
    h.Process({l.data(), r.data()}, {}, {oL.data(), oR.data()}, 256);
    for (size_t i = 0; i < 256; ++i) {
      const double v = std::max(std::fabs(oL[i]), std::fabs(oR[i]));
      if (!std::isfinite(v)) return std::numeric_limits<double>::infinity();
      loudest = std::max(loudest, v);
    }
  }
  return loudest;
}

std::string Settings(Morvane2& p) {
  std::string text;
  for (int i = kos_mode; i <= kHold_ms; ++i)
    text += std::string(p.ParamAt(i)->GetName()) + "=" + std::to_string(p.ParamAt(i)->Value()) + " ";
  return text;
}

} // namespace

// Random settings of every parameter that shapes the signal, each from a fresh start: a
// 0 dBFS input never comes out non-finite or above +48 dBFS (24 dB of expansion plus 24 dB of
// make-up).
TEST(UpwardExpansion, NoParameterSettingTurnsFullScaleIntoAnOverflow) {
  DataFolder folder;
  std::mt19937 random(7);
  for (int setting = 0; setting < 40; ++setting) {
    host::PluginHost h;
    for (int index = kos_mode; index <= kHold_ms; ++index)
      if (index != kos_mode || setting % 4 == 0) h.SetParamFromEditor(index, RandomNormalized(random));
    ASSERT_TRUE(h.Prepare(48000.0, 256));
    const double loudest = LoudestOfFullScale(h, 40);
    ASSERT_LE(loudest, kOverflowLimit) << 20.0 * std::log10(loudest) << " dBFS with " << Settings(h.Plugin());
  }
}

// Automation walking over the settings of the gain computer, the ballistics, the routing and
// the mix while audio runs: the same bound holds at every moment.
TEST(UpwardExpansion, AutomationWalkNeverOverflows) {
  DataFolder folder;
  host::PluginHost h;
  ASSERT_TRUE(h.Prepare(48000.0, 256));
  const int walked[] = {klisten_mode, kin_cfg,      kin_enable_filter, ksc_cfg,      kdet_cfg,      kdet_enable_filter,
                        kCL_type,     kLDet_mode,   kRMS_window,       kThreshold_db, kGainStage_mode, kRatio,
                        kKnee_db,     kAttack_ms,   kRelease_ms,       kAutoRelease, kMakeupgain_db, kAutoMakeupgain,
                        kdry_wet,     kmaxgr,       kHold_ms};
  std::mt19937 random(11);
  std::uniform_int_distribution<size_t> pick(0, std::size(walked) - 1);
  for (int step = 0; step < 300; ++step) {
    for (int c = 0; c < 3; ++c) h.SetParamFromEditor(walked[pick(random)], RandomNormalized(random));
    const double loudest = LoudestOfFullScale(h, 2);
    ASSERT_LE(loudest, kOverflowLimit) << "step " << step << ": " << 20.0 * std::log10(loudest) << " dBFS with "
                                       << Settings(h.Plugin());
  }
}

// While an OS Mode change builds its new path, blocks go on with the old one: a block run
// while the rebuild is held open completes (it would wait forever if the rebuild held the
// plug-in's lock), and once the new path is swapped in the next block runs at the new factor.
TEST(OsModeChangeThread, BlocksCompleteWhileTheNewPathIsBuilt) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  ASSERT_TRUE(h.Prepare(48000.0, 256));
  const CompressorEngine* oldEngine = p.Engine();
  std::promise<void> built;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  p.SetBeforeSignalPathSwap([&] {
    built.set_value();
    released.wait();
  });
  std::thread change([&] { h.SetParamFromEditor(kos_mode, 1.0); }); // 8x
  built.get_future().wait();
  std::vector<double> l(256, 0.25), r(256, -0.25), oL(256, 1.0), oR(256, 1.0);
  std::thread audio([&] { h.Process({l.data(), r.data()}, {}, {oL.data(), oR.data()}, 256); });
  audio.join(); // completes with the rebuild still open
  EXPECT_EQ(p.Engine(), oldEngine);
  EXPECT_EQ(p.SignalPathOversampler().mFactor, 1);
  EXPECT_NE(oL[255], 1.0);
  release.set_value();
  change.join();
  EXPECT_NE(p.Engine(), oldEngine);
  EXPECT_EQ(p.SignalPathOversampler().mFactor, 8);
  EXPECT_EQ(p.Engine()->processRate, 8 * 48000.0);
  p.SetBeforeSignalPathSwap(nullptr);
}

// A parameter that changes while an OS Mode change builds its new path (after the new engine
// took the mirrors) still reaches the new engine when it is swapped in; without a change the
// new engine keeps the settings of its build.
TEST(OsModeChangeThread, AChangeDuringTheBuildReachesTheNewEngine) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  ASSERT_TRUE(h.Prepare(48000.0, 256));
  h.SetParamFromEditor(kThreshold_db, 0.5);
  const double before = p.MirrorValue(kThreshold_db);
  h.SetParamFromEditor(kos_mode, 1.0 / 3.0); // 2x, nothing changed meanwhile
  EXPECT_EQ(p.Engine()->processRate, 2 * 48000.0);
  EXPECT_EQ(p.Engine()->thresholdDb, before);
  p.SetBeforeSignalPathSwap([&] { h.SetParamFromHost(kThreshold_db, 0.25); });
  h.SetParamFromEditor(kos_mode, 1.0); // 8x
  p.SetBeforeSignalPathSwap(nullptr);
  ASSERT_EQ(p.Engine()->processRate, 8 * 48000.0);
  EXPECT_NE(p.MirrorValue(kThreshold_db), before);
  EXPECT_EQ(p.Engine()->thresholdDb, p.MirrorValue(kThreshold_db));
}

// ThreadSanitizer's case: OS Mode changes from the editor, the host and inside blocks race
// blocks, stream resets and idle ticks.
TEST(OsModeChangeThread, ChangesRacingBlocksConcurrently) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  ASSERT_TRUE(h.Prepare(48000.0, 128));
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    std::vector<double> l(128, 0.3), r(128, -0.3), oL(128), oR(128);
    for (int i = 0; !stop.load(); ++i) {
      if (i % 7 == 0) h.Plugin().SetParameterValueFromHost(kos_mode, (i % 3) / 3.0, 0); // inside a block
      h.Process({l.data(), r.data()}, {}, {oL.data(), oR.data()}, 128);
      for (double v : oL) ASSERT_TRUE(std::isfinite(v));
      ++blocks;
    }
  });
  for (int i = 0; i < 24; ++i) {
    h.SetParamFromEditor(kos_mode, (i % 4) / 3.0);
    h.SetParamFromHost(kThreshold_db, (i % 10) / 10.0);
    if (i % 6 == 0) h.SetParamFromEditor(klookahead, (i % 12) / 12.0 * 0.01);
    if (i % 8 == 0) p.OnStreamReset();
    h.PumpIdle(20.0);
  }
  while (blocks.load() < 50) std::this_thread::yield();
  stop.store(true);
  audio.join();
  h.PumpIdle(20.0);
  EXPECT_EQ(p.MirrorValue(kos_mode), static_cast<int>(p.ParamAt(kos_mode)->Value()));
  EXPECT_EQ(p.SignalPathOversampler().mFactor, OsModeToFactor(p.MirrorValue(kos_mode)));
  EXPECT_EQ(p.Engine()->processRate, p.SignalPathOversampler().mFactor * 48000.0);
}
