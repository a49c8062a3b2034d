#include "platform/core/iplug_processor.h"

#include <gtest/gtest.h>

#include <climits>

#include <cmath>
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
                     7999.0, 768001.0, 1e9})
    EXPECT_FALSE(p.SetSampleRate(bad)) << bad;
  for (int bad : {0, -64, (1 << 20) + 1, INT_MAX}) EXPECT_FALSE(p.SetBlockSize(bad)) << bad;
  EXPECT_EQ(p.GetSampleRate(), 48000.0);
  EXPECT_EQ(p.GetBlockSize(), 256);
}

// Every rate audio hardware uses is taken; a long announced block is prepared as pieces of at
// most 65536 frames, which the driver hands over one after another.
TEST(Processor, TakesHardwareRatesAndPreparesLongBlocksInBoundedPieces) {
  Recorder p("2.2-2");
  for (double rate : {8000.0, 11025.0, 44100.0, 192000.0, 384000.0, 768000.0}) {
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

TEST(Processor, NeverPreparedOrBypassedDoesNotRunTheHook) {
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
  EXPECT_TRUE(p.blocks.empty());
  EXPECT_EQ(oL[3], 1.0);
  EXPECT_EQ(oR[3], 0.25);
  p.ProcessBuffers(in, 2, nullptr, 0, out, 2, 0);
}
