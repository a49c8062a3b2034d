#include "dsp/compressor_engine.h"
#include "dsp/level_histogram.h"
#include "host/plugin_host.h"
#include "plugin/morvane2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Points the data folder at a fresh temporary folder for the fixture's life.
class InitDspTest : public ::testing::Test {
protected:
  void SetUp() override {
    mRoot = fs::temp_directory_path() / ("morvane2-initdsp-test-" + std::to_string(::getpid()));
    fs::create_directories(mRoot);
    if (const char* old = std::getenv("XDG_DATA_HOME")) mOld = old, mHadOld = true;
    ::setenv("XDG_DATA_HOME", mRoot.c_str(), 1);
    mHost = std::make_unique<host::PluginHost>(iplug::kAPIVST3);
  }
  void TearDown() override {
    mHost.reset();
    if (mHadOld) ::setenv("XDG_DATA_HOME", mOld.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(mRoot, ec);
  }

  Morvane2& Plugin() { return mHost->Plugin(); }

  // Rebuilds the path the way the stream reset and the OS Mode change do.
  void Rebuild() { Plugin().InitDSP(); }

  // A few loud samples through the plug-in (engine and histograms), so that their state shows;
  // an instance not yet prepared is prepared at the rate it was built for.
  void Stir() {
    if (Plugin().GetBlockSize() <= 0) {
      ASSERT_TRUE(mHost->Prepare(Plugin().BuiltSampleRate(), 64));
    }
    std::vector<std::vector<double>> loud(2, std::vector<double>(64));
    for (size_t i = 0; i < loud[0].size(); ++i) loud[0][i] = loud[1][i] = i % 2 ? 0.9 : -0.9;
    mHost->ProcessBuffers(loud, {}, 2);
  }

  std::unique_ptr<host::PluginHost> mHost;

private:
  fs::path mRoot;
  std::string mOld;
  bool mHadOld = false;
};

void ExpectBuiltFor(Morvane2& p, double processRate) {
  ASSERT_NE(p.Engine(), nullptr);
  const CompressorEngine& e = *p.Engine();
  // The look-ahead (0 by default, else what it needs) plus 10 ms of headroom for its glide.
  const int capacity = static_cast<int>(p.MirrorValue(klookahead) / 1000.0 * processRate) + static_cast<int>(0.01 * processRate);
  const int glide = static_cast<int>(0.2 * processRate);
  EXPECT_EQ(e.processRate, processRate);
  EXPECT_EQ(e.sampleRate, processRate);
  EXPECT_EQ(e.alignmentCapacity, capacity);
  EXPECT_EQ(e.delayCapacity, capacity);
  for (const DelayLine& line : e.alignmentDelays) {
    EXPECT_EQ(line.capacity, capacity);
    EXPECT_EQ(line.smoothingLength, glide);
  }
  for (const DelayLine& line : e.lookAheadDelays) EXPECT_EQ(line.capacity, capacity);

  // The meters are due every 100 ms of audio at the processing rate.
  EXPECT_EQ(p.MeterPeriodSamples(), static_cast<int>(processRate * 0.1));
  EXPECT_EQ(p.MeterSamplesCounted(), 0);

  for (const LevelHistogram* h : {p.InputHistogram(), p.OutputHistogram()}) {
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->binCount, 80);
    EXPECT_EQ(h->topDb, 20.0);
    EXPECT_EQ(h->bottomDb, -60.0);
    EXPECT_EQ(h->largest, 0.0);
    for (int i = 0; i < h->binCount; ++i) EXPECT_EQ(h->bins[i], 0.0);
  }
}

} // namespace

TEST_F(InitDspTest, ConstructionBuildsThePathAtThePlatformRateWithTheDefaults) {
  Morvane2& p = Plugin();
  ExpectBuiltFor(p, p.BuiltSampleRate());
  const CompressorEngine& e = *p.Engine();
  // The push of the mirrors' defaults: Clean, peak, 0 dB, ratio 2, 10/50 ms, no look-ahead.
  EXPECT_EQ(e.envelopeMode, static_cast<int>(EnvelopeMode::TwoStageRelease));
  EXPECT_EQ(e.peakHoldEnabled, 1);
  EXPECT_EQ(e.detectionMode, static_cast<int>(DetectionMode::Peak));
  EXPECT_EQ(e.thresholdDb, 0.0);
  EXPECT_EQ(e.ratio, 2.0);
  EXPECT_EQ(e.ratioMax, 50.0);
  EXPECT_EQ(e.attackMs, 10.0);
  EXPECT_EQ(e.releaseMs, 50.0);
  EXPECT_EQ(e.maxGrDb, -96.0);
  EXPECT_EQ(e.lookAheadSamples, 0);
  EXPECT_EQ(e.alignmentDelaySamples, 0);
  EXPECT_EQ(p.SignalPathLatency(), p.ComputeLatency());
}

TEST_F(InitDspTest, StreamResetAtANewRateRebuildsEverythingEmpty) {
  Stir();
  ASSERT_TRUE(mHost->Prepare(48000.0, 256));
  Morvane2& p = Plugin();
  ExpectBuiltFor(p, 48000.0);
  EXPECT_EQ(p.Engine()->envelope, 0.0);
  EXPECT_EQ(p.Engine()->mbSplitterL.lowSplitLowPass.sections[0].y1, 0.0);
  EXPECT_EQ(p.Engine()->outputFollower.peakHold.load(), 0.0);
}

TEST_F(InitDspTest, OversamplingFourTimesBuildsTheEngineAtFourTimesTheRate) {
  ASSERT_TRUE(mHost->Prepare(48000.0, 64));
  Morvane2& p = Plugin();
  mHost->SetParamFromEditor(kos_mode, 2.0 / 3.0); // 4x
  Rebuild();
  ExpectBuiltFor(p, 4 * 48000.0);
  EXPECT_EQ(p.SignalPathOversampler().mFactor, 4);
  EXPECT_EQ(p.SignalPathOversampler().mMaxFactor, 8);
  EXPECT_EQ(p.SignalPathOversampler().mNumInputs, 4);
  EXPECT_EQ(p.SignalPathOversampler().mNumOutputs, 2);
  EXPECT_EQ(p.SignalPathOversampler().mBlockSize, 64);
}

// An instance that runs at 1x holds no resampler of another factor: creation and a stream
// reset build factor 1's pass-through only. The first change to 4x builds 4x alone, and its
// latency is that of a 4x oversampler built on its own.
TEST_F(InitDspTest, ResamplersOfAFactorAreBuiltWhenItIsFirstSelected) {
  ASSERT_TRUE(mHost->Prepare(48000.0, 64));
  Morvane2& p = Plugin();
  ASSERT_NE(p.SignalPathOversampler().mUpsamplers[0], nullptr);
  for (int f = 1; f < kOversamplerFactorCount; ++f) {
    EXPECT_EQ(p.SignalPathOversampler().mUpsamplers[f], nullptr) << f;
    EXPECT_EQ(p.SignalPathOversampler().mDownsamplers[f], nullptr) << f;
  }
  EXPECT_EQ(p.SignalPathLatency(), 0);
  mHost->SetParamFromEditor(kos_mode, 2.0 / 3.0); // 4x
  ASSERT_EQ(p.SignalPathOversampler().mFactor, 4);
  EXPECT_NE(p.SignalPathOversampler().mUpsamplers[2], nullptr);
  EXPECT_EQ(p.SignalPathOversampler().mUpsamplers[1], nullptr);
  EXPECT_EQ(p.SignalPathOversampler().mUpsamplers[3], nullptr);
  Oversampler alone;
  alone.Setup(4, 8, 48000.0, 64, 4, 2);
  EXPECT_EQ(p.SignalPathLatency(), alone.CurrentLatency());
  EXPECT_GT(p.SignalPathLatency(), 0);
}

TEST_F(InitDspTest, TheLookAheadIsCountedAtTheProcessingRate) {
  ASSERT_TRUE(mHost->Prepare(48000.0, 64));
  Morvane2& p = Plugin();
  mHost->SetParamFromEditor(kos_mode, 1.0 / 3.0); // 2x
  mHost->SetParamPlain(klookahead, 5.0, iplug::kUI);
  Rebuild();
  EXPECT_EQ(p.Engine()->lookAheadSamples, 480); // int(5 / 1000 * 2 * 48000)
  EXPECT_EQ(p.Engine()->alignmentDelaySamples, 480);
  EXPECT_EQ(p.SignalPathLatency(), p.ComputeLatency());
}

TEST_F(InitDspTest, UpdateEngineParametersPushesEveryMirror) {
  Morvane2& p = Plugin();
  const std::pair<int, double> settings[] = {
      {kMB_HP, 150.0},      {kMB_LP, 6000.0},    {kMB_SL, 3},           {kDF_HP, 80.0},     {kDF_LP, 9000.0},
      {kDF_SL, 7},          {kCL_type, 0},       {kLDet_mode, 1},       {kRMS_window, 30.0}, {klookahead, 1.0},
      {kThreshold_db, -18.0}, {kRatio, 4.0},     {kGainStage_mode, 2},  {kKnee_db, 6.0},    {kAttack_ms, 3.0},
      {kRelease_ms, 120.0}, {kAutoRelease, 1},   {kMakeupgain_db, 2.5}, {kAutoMakeupgain, 0}, {kmaxgr, -12.0},
      {kHold_ms, 7.0},
  };
  for (const auto& [index, value] : settings) {
    mHost->SetParamPlain(index, value, iplug::kUI);
    ASSERT_EQ(p.MirrorValue(index), value) << p.ParamAt(index)->GetName();
  }
  p.UpdateEngineParameters();
  const CompressorEngine& e = *p.Engine();
  const double rate = e.processRate;
  EXPECT_EQ(e.envelopeMode, static_cast<int>(EnvelopeMode::AttackHoldRelease));
  EXPECT_EQ(e.peakHoldEnabled, 0);
  EXPECT_EQ(e.detectionMode, 1);
  EXPECT_EQ(e.rmsWindowMs, 30.0);
  EXPECT_EQ(e.mainWindow.N, static_cast<int>(0.03 * rate));
  EXPECT_EQ(e.lookAheadMs, 1.0);
  EXPECT_EQ(e.lookAheadSamples, static_cast<int>(1.0 / 1000.0 * rate));
  EXPECT_EQ(e.thresholdDb, -18.0);
  EXPECT_EQ(e.ratio, 4.0);
  EXPECT_EQ(e.gainStageMode, 2);
  EXPECT_EQ(e.kneeDb, 6.0);
  EXPECT_EQ(e.attackMs, 3.0);
  EXPECT_EQ(e.releaseMs, 120.0);
  EXPECT_EQ(e.autoRelease, 1);
  EXPECT_EQ(e.makeUpGainDb, 2.5);
  EXPECT_EQ(e.maxGrDb, -12.0);
  EXPECT_EQ(e.holdMs, 7.0);
  // The filters take the frequencies and slopes: compare with filters designed directly.
  MultibandSplitter split;
  split.Design(150.0, 6000.0, SlopeIndex::Slope96dB, rate);
  EXPECT_EQ(e.mbSplitterR.highSplitLowPass.sections[7].b0n, split.highSplitLowPass.sections[7].b0n);
  EXPECT_EQ(e.mbSplitterL.lowSplitHighPass.sections[7].a1n, split.lowSplitHighPass.sections[7].a1n);
  CascadeFilter hp, lp;
  hp.Design(FilterType::HighPass, 80.0, 15, rate);
  lp.Design(FilterType::LowPass, 9000.0, 15, rate);
  EXPECT_EQ(e.detectorHighPassR.sections[15].b0n, hp.sections[15].b0n);
  EXPECT_EQ(e.detectorLowPassL.sections[14].a2n, lp.sections[14].a2n);
  EXPECT_EQ(p.SignalPathLatency(), p.ComputeLatency());
}

TEST_F(InitDspTest, ARateThatIsNotFiniteAndPositiveBuildsNothing) {
  Morvane2& p = Plugin();
  Stir();
  const CompressorEngine* engine = p.Engine();
  const LevelHistogram* histogram = p.InputHistogram();
  const double envelope = engine->envelope;
  const double rate = p.BuiltSampleRate();
  for (const double bad : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(mHost->Prepare(bad, 64)) << bad;
    EXPECT_EQ(p.Engine(), engine) << bad;
    EXPECT_EQ(p.InputHistogram(), histogram) << bad;
    EXPECT_EQ(p.Engine()->envelope, envelope) << bad;
    EXPECT_EQ(p.Engine()->processRate, rate) << bad;
    EXPECT_GT(p.InputHistogram()->largest, 0.0) << bad;
  }
  EXPECT_EQ(p.BuiltSampleRate(), rate);
}

// One non-finite sample from the host must not leave the plug-in silent or noisy until the
// next rebuild: from the next sample on it plays exactly as if the sample had been 0.
TEST_F(InitDspTest, APoisonedHostSampleLeavesNoTrace) {
  host::PluginHost clean(iplug::kAPIVST3);
  for (host::PluginHost* h : {mHost.get(), &clean}) {
    ASSERT_TRUE(h->Prepare(48000.0, 64));
    Morvane2& p = h->Plugin();
    h->SetParamPlain(kin_enable_filter, 1, iplug::kUI);
    h->SetParamPlain(kdet_enable_filter, 1, iplug::kUI);
    h->SetParamPlain(kin_cfg, 3, iplug::kUI);    // Mid+Side
    h->SetParamPlain(kLDet_mode, 1, iplug::kUI); // RMS
    h->SetParamPlain(kRMS_window, 10.0, iplug::kUI);
    h->SetParamPlain(klookahead, 2.0, iplug::kUI);
    h->SetParamPlain(kAutoRelease, 1, iplug::kUI);
    h->SetParamPlain(kThreshold_db, -20.0, iplug::kUI);
    p.UpdateEngineParameters();
  }
  const size_t length = 4096;
  std::vector<std::vector<double>> in(2, std::vector<double>(length));
  for (size_t i = 0; i < length; ++i) {
    in[0][i] = 0.5 * std::sin(0.01 * static_cast<double>(i));
    in[1][i] = 0.4 * std::sin(0.013 * static_cast<double>(i));
  }
  std::vector<std::vector<double>> poisoned = in;
  poisoned[0][1000] = std::numeric_limits<double>::quiet_NaN();
  poisoned[1][1000] = std::numeric_limits<double>::infinity();
  in[0][1000] = in[1][1000] = 0.0;
  const auto a = mHost->ProcessBuffers(poisoned, {}, 2);
  const auto b = clean.ProcessBuffers(in, {}, 2);
  for (size_t c = 0; c < 2; ++c) {
    for (size_t i = 0; i < length; ++i) {
      ASSERT_TRUE(std::isfinite(a[c][i])) << "channel " << c << " sample " << i;
      ASSERT_EQ(a[c][i], b[c][i]) << "channel " << c << " sample " << i;
    }
  }
}
