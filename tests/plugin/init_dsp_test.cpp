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
  void Rebuild() {
    std::lock_guard<std::recursive_mutex> guard(Plugin().mLock);
    Plugin().InitDSP();
  }

  // A few loud samples through the engine and the histograms, so that their state shows.
  void Stir() {
    Morvane2& p = Plugin();
    for (int i = 0; i < 64; ++i) {
      const double x = i % 2 ? 0.9 : -0.9;
      p.mInputHistogram->Add(std::fabs(x));
      p.mEngine->Process(x, x, x, x, 0, ChannelMode::Stereo, 1, SlopeIndex::Slope24dB, ChannelMode::Stereo, 1,
                         SlopeIndex::Slope24dB, 100.0, MonitorMode::Out);
      p.mOutputHistogram->Add(std::fabs(p.mEngine->outL));
    }
  }

  std::unique_ptr<host::PluginHost> mHost;

private:
  fs::path mRoot;
  std::string mOld;
  bool mHadOld = false;
};

void ExpectBuiltFor(const Morvane2& p, double processRate) {
  ASSERT_NE(p.mEngine, nullptr);
  const CompressorEngine& e = *p.mEngine;
  // The look-ahead (0 by default, else what it needs) plus 10 ms of headroom for its glide.
  const int capacity = static_cast<int>(p.mLookAhead / 1000.0 * processRate) + static_cast<int>(0.01 * processRate);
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

  EXPECT_EQ(p.mMeterClock.periodSamples, static_cast<int>(processRate * 0.1));
  EXPECT_EQ(p.mMeterClock.counter, 0);

  for (const LevelHistogram* h : {p.mInputHistogram, p.mOutputHistogram}) {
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
  const Morvane2& p = Plugin();
  ExpectBuiltFor(p, p.mSampleRate);
  const CompressorEngine& e = *p.mEngine;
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
  EXPECT_EQ(p.mLatency, p.ComputeLatency());
}

TEST_F(InitDspTest, StreamResetAtANewRateRebuildsEverythingEmpty) {
  Stir();
  ASSERT_TRUE(mHost->Prepare(48000.0, 256));
  Morvane2& p = Plugin();
  ExpectBuiltFor(p, 48000.0);
  EXPECT_EQ(p.mEngine->envelope, 0.0);
  EXPECT_EQ(p.mEngine->mbSplitterL.lowSplitLowPass.sections[0].y1, 0.0);
  EXPECT_EQ(p.mEngine->outputFollower.peakHold.load(), 0.0);
}

TEST_F(InitDspTest, OversamplingFourTimesBuildsTheEngineAtFourTimesTheRate) {
  ASSERT_TRUE(mHost->Prepare(48000.0, 64));
  Morvane2& p = Plugin();
  p.mOsMode = 2; // 4x
  Rebuild();
  ExpectBuiltFor(p, 4 * 48000.0);
  EXPECT_EQ(p.mOversampler.mFactor, 4);
  EXPECT_EQ(p.mOversampler.mMaxFactor, 8);
  EXPECT_EQ(p.mOversampler.mNumInputs, 4);
  EXPECT_EQ(p.mOversampler.mNumOutputs, 2);
  EXPECT_EQ(p.mOversampler.mBlockSize, 64);
}

// An instance that runs at 1x holds no resampler of another factor: creation and a stream
// reset build factor 1's pass-through only. The first change to 4x builds 4x alone, and its
// latency is that of a 4x oversampler built on its own.
TEST_F(InitDspTest, ResamplersOfAFactorAreBuiltWhenItIsFirstSelected) {
  ASSERT_TRUE(mHost->Prepare(48000.0, 64));
  Morvane2& p = Plugin();
  ASSERT_NE(p.mOversampler.mUpsamplers[0], nullptr);
  for (int f = 1; f < kOversamplerFactorCount; ++f) {
    EXPECT_EQ(p.mOversampler.mUpsamplers[f], nullptr) << f;
    EXPECT_EQ(p.mOversampler.mDownsamplers[f], nullptr) << f;
  }
  EXPECT_EQ(p.mLatency, 0);
  mHost->SetParamFromEditor(kos_mode, 2.0 / 3.0); // 4x
  ASSERT_EQ(p.mOversampler.mFactor, 4);
  EXPECT_NE(p.mOversampler.mUpsamplers[2], nullptr);
  EXPECT_EQ(p.mOversampler.mUpsamplers[1], nullptr);
  EXPECT_EQ(p.mOversampler.mUpsamplers[3], nullptr);
  Oversampler alone;
  alone.Setup(4, 8, 48000.0, 64, 4, 2);
  EXPECT_EQ(p.mLatency, alone.CurrentLatency());
  EXPECT_GT(p.mLatency, 0);
}

TEST_F(InitDspTest, TheLookAheadIsCountedAtTheProcessingRate) {
  ASSERT_TRUE(mHost->Prepare(48000.0, 64));
  Morvane2& p = Plugin();
  p.mOsMode = 1; // 2x
  p.mLookAhead = 5.0;
  Rebuild();
  EXPECT_EQ(p.mEngine->lookAheadSamples, 480); // int(5 / 1000 * 2 * 48000)
  EXPECT_EQ(p.mEngine->alignmentDelaySamples, 480);
  EXPECT_EQ(p.mLatency, p.ComputeLatency());
}

TEST_F(InitDspTest, UpdateEngineParametersPushesEveryMirror) {
  Morvane2& p = Plugin();
  p.mMBLowCut = 150.0;
  p.mMBHiCut = 6000.0;
  p.mMBSlope = 3;
  p.mDetectorLowCut = 80.0;
  p.mDetectorHiCut = 9000.0;
  p.mDetectorSlope = 7;
  p.mCompType = 0;
  p.mDetectionMode = 1;
  p.mRmsWindow = 30.0;
  p.mLookAhead = 1.0;
  p.mThreshold = -18.0;
  p.mRatio = 4.0;
  p.mGainStageMode = 2;
  p.mKnee = 6.0;
  p.mAttack = 3.0;
  p.mRelease = 120.0;
  p.mAutoRelease = 1;
  p.mMakeUpGain = 2.5;
  p.mAutoMakeUpGain = 0;
  p.mMaxGr = -12.0;
  p.mHold = 7.0;
  {
    std::lock_guard<std::recursive_mutex> guard(p.mLock);
    p.UpdateEngineParameters();
  }
  const CompressorEngine& e = *p.mEngine;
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
  EXPECT_EQ(p.mLatency, p.ComputeLatency());
}

TEST_F(InitDspTest, ARateThatIsNotFiniteAndPositiveBuildsNothing) {
  Morvane2& p = Plugin();
  Stir();
  const CompressorEngine* engine = p.mEngine;
  const LevelHistogram* histogram = p.mInputHistogram;
  const double envelope = engine->envelope;
  const double rate = p.mSampleRate;
  for (const double bad : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
    p.mSampleRate = bad;
    Rebuild();
    EXPECT_EQ(p.mEngine, engine) << bad;
    EXPECT_EQ(p.mInputHistogram, histogram) << bad;
    EXPECT_EQ(p.mEngine->envelope, envelope) << bad;
    EXPECT_EQ(p.mEngine->processRate, rate) << bad;
    EXPECT_GT(p.mInputHistogram->largest, 0.0) << bad;
  }
  p.mSampleRate = rate;
}

// One non-finite sample from the host must not leave the plug-in silent or noisy until the
// next rebuild: from the next sample on it plays exactly as if the sample had been 0.
TEST_F(InitDspTest, APoisonedHostSampleLeavesNoTrace) {
  host::PluginHost clean(iplug::kAPIVST3);
  for (host::PluginHost* h : {mHost.get(), &clean}) {
    ASSERT_TRUE(h->Prepare(48000.0, 64));
    Morvane2& p = h->Plugin();
    std::lock_guard<std::recursive_mutex> guard(p.mLock);
    p.mMBFilterEnabled = 1;
    p.mDetectorFilterEnabled = 1;
    p.mInputChannelMode = 3; // Mid+Side
    p.mDetectionMode = 1;    // RMS
    p.mRmsWindow = 10.0;
    p.mLookAhead = 2.0;
    p.mAutoRelease = 1;
    p.mThreshold = -20.0;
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
