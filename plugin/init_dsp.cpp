// Building and freeing the signal path at the processing rate.
#include "plugin/morvane2.h"

#include "dsp/compressor_engine.h"
#include "dsp/level_histogram.h"

#include <climits>
#include <cmath>
#include <new>
#include <utility>

namespace {

constexpr int kMaxOversamplingFactor = 8;
constexpr int kOversamplerInputs = 4; // main pair and side-chain pair
constexpr int kOversamplerOutputs = 2;
constexpr double kMeterPeriodSeconds = 0.1; // the meters move every 100 ms of audio
constexpr double kHistogramTopDb = 20.0;
constexpr double kHistogramBottomDb = -60.0;

// int(x) truncated, for a product that may be out of the int range.
int ToInt(double x) {
  if (!(x > 0.0)) return 0;
  return x < static_cast<double>(INT_MAX) ? static_cast<int>(x) : INT_MAX;
}

LevelHistogram* MakeHistogram() {
  LevelHistogram* h = new (std::nothrow) LevelHistogram;
  if (h != nullptr && !h->Init(kHistogramTopDb, kHistogramBottomDb)) {
    delete h;
    h = nullptr;
  }
  return h;
}

} // namespace

// Replaces the engine and the histograms. Everything a block or the
// editor reads is swapped under mLock (callers hold it already; it is re-entrant), so a
// block never sees a half-built path. A rate that is not finite and positive builds
// nothing and leaves the previous path in place.
void Morvane2::InitDSP() {
  std::lock_guard<std::recursive_mutex> settings(mSettingsLock);
  std::lock_guard<std::recursive_mutex> guard(mLock);
  if (!(std::isfinite(mSampleRate) && mSampleRate > 0.0)) return;

  const int factor = OsModeToFactor(mOsMode);
  mOversampler.Setup(factor, kMaxOversamplingFactor, mSampleRate, mBlockSize, kOversamplerInputs,
                     kOversamplerOutputs);

  delete mEngine;
  mEngine = new (std::nothrow) CompressorEngine;
  ++mEngineGeneration;
  mEngineBuffersWanted = false;
  FreeUnusedEngineBuffers();
  const double processRate = factor * mSampleRate;
  if (mEngine != nullptr) mEngine->Init(processRate); // filters reset, core, alignment delays

  mMeterClock.periodSamples = ToInt(processRate * kMeterPeriodSeconds);
  mMeterClock.counter = 0;

  delete mInputHistogram;
  mInputHistogram = MakeHistogram();
  delete mOutputHistogram;
  mOutputHistogram = MakeHistogram();

  UpdateEngineParameters();
}

EngineParameters Morvane2::MirroredEngineParameters() const {
  EngineParameters p;
  p.mbLowCut = mMBLowCut;
  p.mbHiCut = mMBHiCut;
  p.mbSlope = mMBSlope;
  p.detLowCut = mDetectorLowCut;
  p.detHiCut = mDetectorHiCut;
  p.detSlope = mDetectorSlope;
  p.compType = mCompType;
  p.detectionMode = mDetectionMode;
  p.rmsWindow = mRmsWindow;
  p.lookAhead = mLookAhead;
  p.threshold = mThreshold;
  p.ratio = mRatio;
  p.ratioMax = mRatioMax;
  p.gainStageMode = mGainStageMode;
  p.knee = mKnee;
  p.attack = mAttack;
  p.release = mRelease;
  p.autoRelease = mAutoRelease;
  p.makeUpGain = mMakeUpGain;
  p.autoMakeUpGain = mAutoMakeUpGain;
  p.maxGr = mMaxGr;
  p.hold = mHold;
  return p;
}

Morvane2::BlockSettings Morvane2::MirroredBlockSettings() const {
  BlockSettings b;
  b.engine = MirroredEngineParameters();
  b.detectorSource = mDetectorSource;
  b.inputChannelMode = mInputChannelMode;
  b.mbFilterEnabled = mMBFilterEnabled;
  b.mbSlope = mMBSlope;
  b.detectorChannelMode = mDetectorChannelMode;
  b.detectorFilterEnabled = mDetectorFilterEnabled;
  b.detectorSlope = mDetectorSlope;
  b.dryWet = mDryWet;
  b.monitor = mMonitor;
  return b;
}

void Morvane2::UpdateEngineParameters() {
  std::lock_guard<std::recursive_mutex> settings(mSettingsLock);
  std::lock_guard<std::recursive_mutex> guard(mLock);
  if (mEngine != nullptr) {
    const EngineParameters p = MirroredEngineParameters();
    mEngine->SetParameters(p);
    if (mEngine->PlanBuffers(p).Empty()) mHeldBufferSettings = {p.lookAhead, p.rmsWindow, p.detectionMode};
  }
  mEnginePushPending = false;
  mSettingsVersion.fetch_add(1, std::memory_order_release);
  mSignalPathLatency = ComputeLatency();
}

void Morvane2::HandOverEnginePush() {
  // The engine's buffer sizes change only under the settings lock, held here.
  if (mEngine != nullptr) {
    const EngineBuffers::Plan plan = mEngine->PlanBuffers(MirroredEngineParameters());
    if (!plan.Empty() && (mEngineBuffers == nullptr || !(mEngineBuffers->plan == plan))) {
      // Held back, whole, until its memory has been made off the audio thread; blocks go on
      // with the engine as it is meanwhile.
      mEnginePushPending = false;
      mEngineBuffersWanted = true;
      mSettingsVersion.fetch_add(1, std::memory_order_release);
      return;
    }
  }
  if (mEngineBuffersWanted.load(std::memory_order_relaxed)) mEngineBuffersWanted = false;
  mEnginePushPending = true;
  mHeldBufferSettings = {mLookAhead, mRmsWindow, mDetectionMode};
  mSettingsVersion.fetch_add(1, std::memory_order_release);
}

int Morvane2::RevertToHeldBufferSettings(Refusal* refused) {
  const BufferSettings& held = mHeldBufferSettings;
  int count = 0;
  if (!(mLookAhead == held.lookAhead)) {
    refused[count++] = {klookahead, mLookAhead, held.lookAhead};
    mLookAhead = held.lookAhead;
  }
  if (!(mRmsWindow == held.rmsWindow)) {
    refused[count++] = {kRMS_window, mRmsWindow, held.rmsWindow};
    mRmsWindow = held.rmsWindow;
  }
  if (mDetectionMode != held.detectionMode) {
    refused[count++] = {kLDet_mode, static_cast<double>(mDetectionMode), static_cast<double>(held.detectionMode)};
    mDetectionMode = held.detectionMode;
  }
  if (count > 0) {
    ++mEngineMirrorChanges;
    mSettingsVersion.fetch_add(1, std::memory_order_release);
  }
  return count;
}

void Morvane2::ReportRefusals(const Refusal* refused, int count) {
  for (int i = 0; i < count; ++i) {
    const iplug::IParam* p = GetParam(refused[i].index);
    // A later change from the host or the editor stands; it makes its own memory.
    if (p && p->Value() == refused[i].asked) SetParamValue(refused[i].index, refused[i].kept, false);
  }
  if (count > 0) RequestEditorRefresh();
}

void Morvane2::TakeUnusedEngineBuffers(EngineBuffers*& waiting, EngineBuffers*& retired) {
  waiting = std::exchange(mEngineBuffers, nullptr);
  retired = std::exchange(mRetiredEngineBuffers, nullptr);
}

void Morvane2::FreeUnusedEngineBuffers() {
  EngineBuffers* waiting = nullptr;
  EngineBuffers* retired = nullptr;
  TakeUnusedEngineBuffers(waiting, retired);
  delete waiting;
  delete retired;
}

void Morvane2::PrepareEngineBuffers() {
  Refusal refused[3];
  int refusedCount = 0;
  // Settings may change while the memory is made: it is handed over only when it still fits
  // the engine and the settings, else made again for the new ones.
  for (int attempt = 0; attempt < 4 && mEngineBuffersWanted.load(); ++attempt) {
    EngineBuffers::Plan plan;
    uint64_t generation = 0;
    {
      std::lock_guard<std::recursive_mutex> settings(mSettingsLock);
      if (!mEngineBuffersWanted.load() || mEngine == nullptr) break;
      plan = mEngine->PlanBuffers(MirroredEngineParameters());
      generation = mEngineGeneration;
      if (plan.Empty() || (mEngineBuffers != nullptr && mEngineBuffers->plan == plan)) {
        HandOverEnginePush(); // nothing (more) to make
        break;
      }
    }
    EngineBuffers* fresh = new (std::nothrow) EngineBuffers;
    const bool made = fresh != nullptr && fresh->Allocate(plan);
    if (made && mBeforeEngineBuffersHandOver) mBeforeEngineBuffersHandOver();
    EngineBuffers* waiting = nullptr;
    EngineBuffers* retired = nullptr;
    bool done = false;
    {
      std::lock_guard<std::recursive_mutex> settings(mSettingsLock);
      if (!made) {
        // Out of memory: the settings that needed it go back to those the engine holds, so
        // that it delays by what it reports and the parameters say what it runs.
        Refusal reverted[3];
        const int n = RevertToHeldBufferSettings(reverted);
        for (int i = 0; i < n && refusedCount < 3; ++i) refused[refusedCount++] = reverted[i];
        mEngineBuffersWanted = false;
        HandOverEnginePush();
        std::lock_guard<std::recursive_mutex> guard(mLock);
        mSignalPathLatency = ComputeLatency();
        mLatencyToReport = mSignalPathLatency;
        done = !mEngineBuffersWanted.load();
      } else if (generation == mEngineGeneration && mEngine != nullptr &&
                 mEngine->PlanBuffers(MirroredEngineParameters()) == plan) {
        TakeUnusedEngineBuffers(waiting, retired);
        mEngineBuffers = std::exchange(fresh, nullptr);
        HandOverEnginePush(); // now ready: the next block makes it
        done = true;
      }
    }
    delete fresh;
    delete waiting;
    delete retired;
    if (done) break;
  }
  EngineBuffers* retired = nullptr;
  {
    std::lock_guard<std::recursive_mutex> settings(mSettingsLock);
    retired = std::exchange(mRetiredEngineBuffers, nullptr);
  }
  delete retired;
  ReportRefusals(refused, refusedCount);
  if (refusedCount > 0) {
    // The meters and graphs were started over for the refused settings.
    ResetMetersAndHistograms();
    MarkGraphsForRecompute(true);
  }
}

struct Morvane2::SignalPath {
  uint64_t mirrorChanges = 0; // mEngineMirrorChanges when the engine was pushed
  BufferSettings held;        // what the engine's buffers were made for
  CompressorEngine* engine = nullptr;
  // Memory made for the engine a swap replaced.
  EngineBuffers* waitingBuffers = nullptr;
  EngineBuffers* retiredBuffers = nullptr;
  LevelHistogram* inputHistogram = nullptr;
  LevelHistogram* outputHistogram = nullptr;
};

void Morvane2::FreeSignalPath(SignalPath& path) {
  delete path.engine;
  delete path.waitingBuffers;
  delete path.retiredBuffers;
  delete path.inputHistogram;
  delete path.outputHistogram;
  path = SignalPath{};
}

namespace {

// Pushes p to an engine that is the caller's alone; false when the engine could not get the
// memory p needs (it would then delay by less than the latency reported for p).
bool PushWhole(CompressorEngine& engine, const EngineParameters& p) {
  engine.SetParameters(p);
  return engine.PlanBuffers(p).Empty();
}

} // namespace

// Builds without mLock: only the mirrors are read, under the settings lock, for a moment.
// False when any part could not get its memory: such a path is not to be run.
bool Morvane2::BuildSignalPath(int factor, double rate, SignalPath& path) {
  EngineParameters params;
  {
    std::lock_guard<std::recursive_mutex> guard(mSettingsLock);
    params = MirroredEngineParameters();
    path.mirrorChanges = mEngineMirrorChanges;
  }
  path.held = {params.lookAhead, params.rmsWindow, params.detectionMode};
  path.engine = new (std::nothrow) CompressorEngine;
  bool whole = path.engine != nullptr && path.engine->Init(factor * rate);
  whole = path.engine != nullptr && PushWhole(*path.engine, params) && whole;
  path.inputHistogram = MakeHistogram();
  path.outputHistogram = MakeHistogram();
  return whole && path.inputHistogram != nullptr && path.outputHistogram != nullptr;
}

// Between two blocks: pointers change hands, nothing is built or freed here; `path` takes the
// old members for the caller to free after the lock.
void Morvane2::SwapSignalPath(int factor, SignalPath& path) {
  mOversampler.SelectPreparedFactor(factor);
  std::swap(mEngine, path.engine);
  std::swap(mInputHistogram, path.inputHistogram);
  std::swap(mOutputHistogram, path.outputHistogram);
  const double processRate = factor * mSampleRate;
  mMeterClock.periodSamples = ToInt(processRate * kMeterPeriodSeconds);
  mMeterClock.counter = 0;
  // The new engine was pushed with the mirrors of its build: a push waiting for the old one
  // is done; a change since the build goes to the next block like any other.
  mEnginePushPending = false;
  ++mEngineGeneration;
  mEngineBuffersWanted = false;
  TakeUnusedEngineBuffers(path.waitingBuffers, path.retiredBuffers);
  mHeldBufferSettings = path.held;
  if (path.mirrorChanges != mEngineMirrorChanges) HandOverEnginePush();
  mSignalPathLatency = ComputeLatency();
}

void Morvane2::ChangeOsMode(int osMode) {
  std::unique_lock<std::mutex> rebuild(mRebuildLock);
  if (osMode == mOsMode) return;
  const int factor = OsModeToFactor(osMode);
  // Nothing built yet to build on: the next build takes the mode.
  const bool buildable = std::isfinite(mSampleRate) && mSampleRate > 0.0 && mOversampler.mUpsamplers[0] != nullptr;
  // Only the factor's own resamplers are cleared; the current factor's keep playing.
  const bool ready = buildable && (factor == mOversampler.mFactor || mOversampler.PrepareFactor(factor));
  SignalPath path;
  bool swapped = false;
  if (ready && BuildSignalPath(factor, mSampleRate, path)) {
    if (mBeforeSignalPathSwap) mBeforeSignalPathSwap();
    std::unique_lock<std::recursive_mutex> settings(mSettingsLock);
    if (path.mirrorChanges != mEngineMirrorChanges) {
      // Settings changed during the build: the new engine, still ours alone, takes them here
      // (a push that needs new buffers never reaches the swap).
      const EngineParameters params = MirroredEngineParameters();
      path.mirrorChanges = mEngineMirrorChanges;
      path.held = {params.lookAhead, params.rmsWindow, params.detectionMode};
      settings.unlock();
      swapped = PushWhole(*path.engine, params);
      settings.lock();
    } else {
      swapped = true;
    }
    if (swapped) {
      std::lock_guard<std::recursive_mutex> guard(mLock);
      mOsMode = osMode;
      SwapSignalPath(factor, path);
    }
  } else if (!buildable) {
    std::lock_guard<std::recursive_mutex> settings(mSettingsLock);
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mOsMode = osMode; // nothing to build for yet: the next build takes it
    swapped = true;
  }
  FreeSignalPath(path);
  const Refusal refused{kos_mode, static_cast<double>(osMode), static_cast<double>(mOsMode)};
  if (mEngineBuffersWanted.load()) PrepareEngineBuffers();
  RequestEditorRefresh();
  rebuild.unlock();
  // No memory for the new path: the running one stays, and so does the mode it runs. The
  // host, told so, may answer with a change of its own.
  if (!swapped) ReportRefusals(&refused, 1);
}

void Morvane2::RebuildForStream(double rate, int blockSize) {
  int factor;
  {
    std::lock_guard<std::recursive_mutex> settings(mSettingsLock);
    factor = OsModeToFactor(mOsMode);
  }
  // A new oversampler when the block size or the whole hertz of the rate differ from the
  // running one's (else the running one stays, with its state); built here while blocks go on
  // with the old path, like the new engine and histograms.
  Oversampler fresh;
  const bool newOversampler = blockSize >= 1 && (blockSize != mOversampler.mBlockSize ||
                                                 std::trunc(rate) != std::trunc(mOversampler.mSampleRate));
  if (newOversampler)
    fresh.Setup(factor, kMaxOversamplingFactor, rate, blockSize, kOversamplerInputs, kOversamplerOutputs);
  SignalPath path;
  const bool built = (!newOversampler || fresh.Runs(factor)) && BuildSignalPath(factor, rate, path);
  if (!built) {
    // No memory for the new rate or block size: the running path stays, with the rate and
    // block size it was built for (a later reset tries again), and reports its own latency.
    FreeSignalPath(path);
    return;
  }
  if (mBeforeSignalPathSwap) mBeforeSignalPathSwap();
  {
    std::lock_guard<std::recursive_mutex> settings(mSettingsLock);
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mSampleRate = rate;
    mBlockSize = blockSize;
    if (newOversampler) mOversampler.Swap(fresh);
    else if (blockSize >= 1) mOversampler.SetFactor(factor); // the running factor: nothing to do
    SwapSignalPath(factor, path);
  }
  FreeSignalPath(path); // the old path, and with `fresh` the old oversampler, freed here
  if (mEngineBuffersWanted.load()) PrepareEngineBuffers();
}

void Morvane2::FreeDSP() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  FreeUnusedEngineBuffers();
  delete mEngine;
  mEngine = nullptr;
  delete mInputHistogram;
  mInputHistogram = nullptr;
  delete mOutputHistogram;
  mOutputHistogram = nullptr;
}
