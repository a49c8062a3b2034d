#include "platform/core/iplug_processor.h"

#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace iplug;

TEST(ChannelIO, ParsesConfigurations) {
  std::vector<IOConfig> c;
  ASSERT_TRUE(ParseChannelIOStr("1.1-1 1.2-1 2.2-2", c));
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[1].mainInputs, 1);
  EXPECT_EQ(c[1].sideChainInputs, 2);
  EXPECT_EQ(c[1].outputs, 1);
  ASSERT_TRUE(ParseChannelIOStr("1-1 2-2", c));
  EXPECT_EQ(c[1].sideChainInputs, 0);
  for (const char* bad : {"", "x", "1.1", "1.-1", "2.2-", "1-1 junk", "999-1"}) {
    std::vector<IOConfig> keep = c;
    EXPECT_FALSE(ParseChannelIOStr(bad, keep)) << bad;
    EXPECT_EQ(keep.size(), c.size()) << "a refused text leaves the list alone";
  }
}

namespace {

struct Recorder : IPlugProcessor {
  explicit Recorder(const char* io) : IPlugProcessor(MakeConfig(io)) {}
  static Config MakeConfig(const char* io) {
    Config c;
    c.channelIOStr = io;
    return c;
  }
  void ProcessAudioBlock(double** in, double** out, int n) override {
    blocks.push_back(n);
    for (int c = 0; c < MaxNOutputs(); ++c)
      for (int i = 0; i < n; ++i) out[c][i] = in[c][i] * 2.0 + in[MaxNMainInputs()][i];
  }
  std::vector<int> blocks;
};

} // namespace

TEST(Processor, WidestConfigurationSetsTheChannelLayout) {
  Recorder vst3("1.1-1 1.2-1 2.2-2");
  EXPECT_EQ(vst3.MaxNMainInputs(), 2);
  EXPECT_EQ(vst3.MaxNSideChainInputs(), 2);
  EXPECT_EQ(vst3.MaxNOutputs(), 2);
  Recorder aax("1.1-1 2.1-2");
  EXPECT_EQ(aax.MaxNInputs(), 3);
}

TEST(Processor, RefusesNonsensicalSettingsAndKeepsTheLastGoodOnes) {
  Recorder p("2.2-2");
  ASSERT_TRUE(p.SetSampleRate(48000.0));
  ASSERT_TRUE(p.SetBlockSize(256));
  for (double bad : {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     999.0, 1536001.0, 1e9})
    EXPECT_FALSE(p.SetSampleRate(bad)) << bad;
  for (int bad : {0, -64, (1 << 20) + 1, INT_MAX}) EXPECT_FALSE(p.SetBlockSize(bad)) << bad;
  EXPECT_EQ(p.GetSampleRate(), 48000.0);
  EXPECT_EQ(p.GetBlockSize(), 256);
}

// Every rate audio hardware uses is taken; a long announced block is prepared as pieces of at
// most 65536 frames, which the driver hands over one after another.
TEST(Processor, TakesHardwareRatesAndPreparesLongBlocksInBoundedPieces) {
  Recorder p("2.2-2");
  for (double rate : {1234.568, 8000.0, 11025.0, 44100.0, 192000.0, 384000.0, 768000.0, 1234567.8, 1536000.0}) {
    EXPECT_TRUE(p.SetSampleRate(rate)) << rate;
    EXPECT_EQ(p.GetSampleRate(), rate);
  }
  ASSERT_TRUE(p.SetBlockSize(65536));
  EXPECT_EQ(p.GetBlockSize(), 65536);
  ASSERT_TRUE(p.SetBlockSize(1 << 20));
  EXPECT_EQ(p.GetBlockSize(), 65536);
  const int n = 65536 * 2 + 100;
  std::vector<double> l(n, 1.0), r(n, 0.5), outL(n), outR(n);
  double* main[2] = {l.data(), r.data()};
  double* out[2] = {outL.data(), outR.data()};
  p.ProcessBuffers(main, 2, nullptr, 0, out, 2, n);
  EXPECT_EQ(p.blocks, (std::vector<int>{65536, 65536, 100}));
}

TEST(Processor, LongBlocksArriveInPiecesAndUnconnectedChannelsAreSafe) {
  Recorder p("2.2-2");
  ASSERT_TRUE(p.SetBlockSize(64));
  std::vector<double> l(150, 1.0), r(150, 0.5), outL(150, -9.0);
  double* main[2] = {l.data(), r.data()}; // side-chain unconnected: silence
  double* out[1] = {outL.data()};         // right output unconnected: scratch
  p.ProcessBuffers(main, 2, nullptr, 0, out, 1, 150);
  EXPECT_EQ(p.NInChansConnected(), 2);
  EXPECT_EQ(p.NOutChansConnected(), 1);
  EXPECT_EQ(p.blocks, (std::vector<int>{64, 64, 22}));
  for (double x : outL) EXPECT_EQ(x, 2.0);
}

TEST(Processor, ConnectedInputsArePackedMainFirstThenSideChain) {
  struct Probe : IPlugProcessor {
    Probe() : IPlugProcessor(Recorder::MakeConfig("1.1-1 1.2-1 2.2-2")) {}
    void ProcessAudioBlock(double** in, double**, int) override {
      for (int c = 0; c < 4; ++c) seen[c] = in[c][0];
    }
    double seen[4] = {};
  } p;
  ASSERT_TRUE(p.SetBlockSize(4));
  std::vector<double> m(4, 1.0), s1(4, 2.0), s2(4, 3.0), o(4);
  double* main[1] = {m.data()};
  double* side[2] = {s1.data(), s2.data()};
  double* out[1] = {o.data()};
  p.ProcessBuffers(main, 1, side, 2, out, 1, 4); // a mono instance with a stereo side-chain
  EXPECT_EQ(p.NInChansConnected(), 3);
  EXPECT_EQ(p.seen[0], 1.0);
  EXPECT_EQ(p.seen[1], 2.0);
  EXPECT_EQ(p.seen[2], 3.0);
  EXPECT_EQ(p.seen[3], 0.0);
}

TEST(Processor, NeverPreparedGivesSilenceAndBypassedGivesTheInputWhileTheHookRuns) {
  Recorder p("2.2-2");
  std::vector<double> l(8, 1.0), r(8, 0.25), oL(8, 7.0), oR(8, 7.0);
  double* in[2] = {l.data(), r.data()};
  double* out[2] = {oL.data(), oR.data()};
  p.ProcessBuffers(in, 2, nullptr, 0, out, 2, 8);
  EXPECT_TRUE(p.blocks.empty());
  EXPECT_EQ(oL[3], 0.0);
  ASSERT_TRUE(p.SetBlockSize(8));
  p.SetBypassed(true);
  p.ProcessBuffers(in, 2, nullptr, 0, out, 2, 8);
  // The signal path goes on (its output unheard), so that leaving the bypass finds it current.
  EXPECT_EQ(p.blocks.size(), 1u);
  EXPECT_EQ(oL[3], 1.0);
  EXPECT_EQ(oR[3], 0.25);
  p.ProcessBuffers(in, 2, nullptr, 0, out, 2, 0);
}

namespace {

// A plug-in with a latency of the test's choosing whose processed output is silence.
struct Latent : IPlugProcessor {
  explicit Latent(const char* io) : IPlugProcessor(Recorder::MakeConfig(io)) {}
  void ProcessAudioBlock(double**, double** out, int n) override {
    for (int c = 0; c < MaxNOutputs(); ++c) std::fill(out[c], out[c] + n, 0.0);
  }
  int GetCurrentLatency() const override { return latency; }
  int latency = 0;
};

// Runs `in` through p in blocks of `block`, in place (the host's buffer in and out), mono.
std::vector<double> RunInPlace(IPlugProcessor& p, std::vector<double> in, int block,
                               const std::function<void(int)>& beforeBlock = {}) {
  for (size_t start = 0; start < in.size(); start += static_cast<size_t>(block)) {
    if (beforeBlock) beforeBlock(static_cast<int>(start));
    double* io[1] = {in.data() + start};
    const int n = static_cast<int>(std::min(in.size() - start, static_cast<size_t>(block)));
    p.ProcessBuffers(io, 1, nullptr, 0, io, 1, n);
  }
  return in;
}

std::vector<double> Ramp(int n) {
  std::vector<double> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = 1.0 + i;
  return v;
}

} // namespace

TEST(Processor, BypassedOutputIsTheInputDelayedByTheLatencyForAnyBlockAndLatency) {
  struct Case {
    int block, latency, hostBlock;
  };
  for (const Case& c : {Case{16, 37, 16}, Case{64, 0, 64}, Case{64, 1, 13}, Case{7, 500, 100}, Case{512, 374, 512}}) {
    Latent p("1-1");
    p.latency = c.latency;
    ASSERT_TRUE(p.SetBlockSize(c.block));
    p.SetBypassed(true);
    const std::vector<double> in = Ramp(3000);
    const std::vector<double> out = RunInPlace(p, in, c.hostBlock);
    for (int i = 0; i < 3000; ++i) {
      const double want = i < c.latency ? 0.0 : in[static_cast<size_t>(i - c.latency)];
      ASSERT_EQ(out[static_cast<size_t>(i)], want) << "block " << c.block << ", latency " << c.latency << ", sample " << i;
    }
  }
}

TEST(Processor, EachBypassSwitchIsALinearTenMillisecondCrossfade) {
  Latent p("1-1");
  p.latency = 20;
  ASSERT_TRUE(p.SetSampleRate(48000.0));
  ASSERT_TRUE(p.SetBlockSize(128));
  const int fade = 480;
  std::vector<double> ones(6000, 1.0);
  // In at 1000, out at 3000 (block starts, so the switch lands where the host put it).
  const std::vector<double> out = RunInPlace(p, ones, 100, [&](int start) {
    if (start == 1000) p.SetBypassed(true);
    if (start == 3000) p.SetBypassed(false);
  });
  for (int i = 0; i < 6000; ++i) {
    double want = 0.0;
    if (i >= 1000 && i < 3000) want = std::min(1.0, (i - 999) / static_cast<double>(fade));
    if (i >= 3000) want = std::max(0.0, 1.0 - (i - 2999) / static_cast<double>(fade));
    ASSERT_NEAR(out[static_cast<size_t>(i)], want, 1e-12) << "sample " << i;
  }
}

TEST(Processor, BypassDelayGrowsOffTheAudioThreadAndNeverReadsPastItsRing) {
  Latent p("1-1");
  p.latency = 100;
  ASSERT_TRUE(p.SetBlockSize(64));
  p.SetBypassed(true);
  std::vector<double> in = Ramp(20000);
  int ring = 0;
  // The latency jumps far beyond the ring inside a block (no allocation there): the delay is
  // cut to what the ring holds until the idle work has grown it.
  const std::vector<double> out = RunInPlace(p, in, 64, [&](int start) {
    if (start == 6400) {
      ring = p.BypassDelaySlots();
      p.latency = 5000;
    }
    if (start == 9600) {
      EXPECT_EQ(p.BypassDelaySlots(), ring);
      p.PrepareBypassDelay();
    }
  });
  ASSERT_GE(ring, 100 + 64);
  for (int i = 0; i < 6400; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], i < 100 ? 0.0 : in[static_cast<size_t>(i - 100)]) << i;
  for (int i = 6400; i < 9600; ++i) {
    const double delayed = out[static_cast<size_t>(i)];
    ASSERT_GE(delayed, in[static_cast<size_t>(i - (ring - 64))]) << i;
    ASSERT_LE(delayed, in[static_cast<size_t>(i)]) << i;
  }
  // Once grown, the full delay holds.
  EXPECT_GE(p.BypassDelaySlots(), 5000 + 64);
  for (int i = 9600 + 5000; i < 20000; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], in[static_cast<size_t>(i - 5000)]) << i;
}

TEST(Processor, ABypassRightAfterTheLatencyGrewNeverReplaysOldInput) {
  // Heard without latency, the ring takes nothing, so what it held from an earlier bypass
  // stays there; a bypass that comes with a new latency must read silence from it, not that.
  Latent p("1-1");
  ASSERT_TRUE(p.SetSampleRate(48000.0));
  ASSERT_TRUE(p.SetBlockSize(64));
  p.latency = 100;
  p.PrepareBypassDelay();
  const std::vector<double> in = Ramp(8000);
  const std::vector<double> out = RunInPlace(p, in, 64, [&](int start) {
    if (start == 640) p.SetBypassed(true);
    if (start == 1920) {
      p.SetBypassed(false);
      p.latency = 0;
    }
    if (start == 6400) {
      p.latency = 100;
      p.SetBypassed(true);
    }
  });
  for (int i = 6400; i < 6500; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], 0.0) << i;
  for (int i = 6500; i < 8000; ++i) {
    const double gain = std::min(1.0, (i - 6399) / 480.0);
    ASSERT_NEAR(out[static_cast<size_t>(i)], gain * in[static_cast<size_t>(i - 100)], 1e-9) << i;
  }
}

TEST(Processor, BypassSwitchesAndTheTakeOverOfAGrownRingNeverAllocateInTheBlock) {
#if !MORVANE2_COUNT_ALLOCATIONS
  GTEST_SKIP() << "allocator replaced by the sanitizer";
#else
  ASSERT_TRUE(CounterSeesAllocations());
  Latent p("2.2-2");
  p.latency = 300;
  ASSERT_TRUE(p.SetBlockSize(256));
  std::vector<double> l(1000, 0.5), r(1000, -0.5);
  double* io[2] = {l.data(), r.data()};
  p.ProcessBuffers(io, 2, nullptr, 0, io, 2, 256);
  // A larger latency: the grown ring waits, made off the audio thread, for the next block.
  p.latency = 20000;
  p.PrepareBypassDelay();
  gAllocations = 0;
  gCounting = true;
  for (int b = 0; b < 200; ++b) {
    if (b % 20 == 0) p.SetBypassed(!p.GetBypassed());
    p.ProcessBuffers(io, 2, nullptr, 0, io, 2, b % 3 == 0 ? 1000 : 1 + b);
  }
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0);
  EXPECT_GE(p.BypassDelaySlots(), 20000);
#endif
}
