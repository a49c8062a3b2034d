// Run-time hooks of the plug-in: blocks, stream reset, idle tick, latency, and what the
// editor reads.
#include "plugin/morvane2.h"
#include "plugin/host_id.h"

#include "dsp/channel_buffer.h"
#include "dsp/compressor_engine.h"
#include "dsp/decibels.h"
#include "dsp/graph_settings.h"
#include "dsp/level_histogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <mutex>
#include <utility>

namespace {

// Hosts told of a latency change by the block itself, at its start.
constexpr int kHostReportingFromBlock = kHostProTools;

// Other threads hold mLock only for swaps and short reads. A block that meets such a hold
// waits it out spinning: put to sleep on the mutex, it would pay a round trip through the
// scheduler (tens of microseconds) for a hold of a few. A hold that lasts past the spins
// (a stream rebuild on a starved machine, say) is waited for asleep.
void LockForBlock(std::recursive_mutex& lock) {
  constexpr int kSpins = 2048; // 6 to 80 microseconds of pause instructions, by processor
  for (int i = 0; i < kSpins; ++i) {
    if (lock.try_lock()) return;
    _mm_pause();
  }
  lock.lock();
}

} // namespace

void Morvane2::ProcessAudioBlock(double** inputs, double** outputs, int nFrames) {
  // Before the lock: the host is never called while mLock is held.
  if (GetHost() == kHostReportingFromBlock && mLatencyToReport != GetLatency())
    TryReportLatency(this, mLatencyToReport);
  ApplyWaitingHostChanges();
  LockForBlock(mLock);
  std::lock_guard<std::recursive_mutex> guard(mLock, std::adopt_lock);
  TakeBlockSettings();
  TakeMeterReset();
  // The side-chain is read only when the detector keys from it.
  if (mBlockSettings.detectorSource > 0) ReadSideChainInputs();
  const int ni = NInChansConnected();
  const int no = NOutChansConnected();
  if (mOversampler.mFactor <= 1) {
    ProcessSamples(inputs, outputs, nFrames, ni, no);
  } else {
    // The resamplers were prepared for blocks of at most mInputBlockSize host samples.
    const int piece = std::max(1, mOversampler.mInputBlockSize);
    // Detecting on the main pair, the signal path reads inputs 0 and 1 only: the side-chain
    // pair is not up-sampled (the oversampler purges its resamplers when it is read again).
    const int read = mBlockSettings.detectorSource > 0 ? ni : std::min(ni, 2);
    const double* pieceIn[iplug::kMaxChannels];
    for (int start = 0; start < nFrames; start += piece) {
      const int n = std::min(piece, nFrames - start);
      for (int i = 0; i < ni; ++i) pieceIn[i] = inputs[i] + start;
      const int m = mOversampler.UpsampleStream(pieceIn, ni, n, read);
      ProcessSamples(mOversampler.mUpOutputs, mOversampler.mOutputStagingPtrs, m, ni, no);
      const int d = mOversampler.Downsample(no, m);
      if (d != n) {
        // The resamplers did not deliver a whole block (they do from the first block on).
        for (int j = 0; j < no; ++j) std::fill(outputs[j] + start, outputs[j] + start + n, 0.0);
      } else {
        for (int j = 0; j < no; ++j) CopyChannel(mOversampler.mDownOutputs[j], outputs[j] + start, static_cast<uint64_t>(n), 0);
      }
    }
  }
  if (mEngine) mGainDisplay.store(mEngine->gainFollower.Display(), std::memory_order_relaxed);
}

void Morvane2::TakeBlockSettings() {
  const uint64_t version = mSettingsVersion.load(std::memory_order_acquire);
  if (version == mBlockSettingsVersion) return;
  std::unique_lock<std::recursive_mutex> settings(mSettingsLock, std::try_to_lock);
  // Being changed, or half of a state restored: the next block takes them whole.
  if (!settings.owns_lock() || mRestoresRunning > 0) return;
  mBlockSettings = MirroredBlockSettings();
  mBlockSettingsVersion = mSettingsVersion.load(std::memory_order_relaxed);
  const bool push = std::exchange(mEnginePushPending, false);
  if (push && mEngine) {
    // Allocates nothing: memory the push needs was made by another thread and waits in
    // mEngineBuffers; what it replaces goes back there, for that side to free. Both change
    // hands under the settings lock, held here.
    mEngine->SetParametersWith(mBlockSettings.engine, mEngineBuffers);
    if (mEngineBuffers != nullptr) mRetiredEngineBuffers = std::exchange(mEngineBuffers, nullptr);
  }
}

void Morvane2::RouteChannels(double** inputs, int ni, double** outputs, int no, bool sideChain, Routing& r) const {
  double* in0 = inputs[0];
  double* in1 = inputs[1];
  if (!sideChain) {
    const bool stereo = (ni >= 2 && ni <= 4) && no == 2;
    r.mainL = in0;
    r.mainR = stereo ? in1 : in0;
    r.detL = r.mainL;
    r.detR = r.mainR;
  } else if (no == 1 && ni == 1) {
    r.mainL = r.mainR = r.detL = r.detR = in0;
  } else if (no == 1 && ni == 2) {
    r.mainL = r.mainR = in0;
    r.detL = r.detR = in1;
  } else if (no == 1 && ni == 3) {
    r.mainL = r.mainR = in0;
    r.detL = in1;
    r.detR = inputs[2];
  } else if (no == 2 && ni == 3) {
    r.mainL = in0;
    r.mainR = in1;
    r.detL = r.detR = inputs[2];
  } else if (no == 2 && ni == 4) {
    r.mainL = in0;
    r.mainR = in1;
    r.detL = inputs[2];
    r.detR = inputs[3];
  } else {
    r.mainL = in0;
    r.mainR = in1;
    r.detL = in0;
    r.detR = in1;
  }
  r.outL = outputs[0];
  r.outR = no == 1 ? outputs[0] : outputs[1];
}

void Morvane2::ProcessSamples(double** inputs, double** outputs, int n, int ni, int no) {
  if (!mEngine || n <= 0) return;
  const BlockSettings& b = mBlockSettings;
  Routing r;
  RouteChannels(inputs, ni, outputs, no, b.detectorSource > 0, r);
  CompressorEngine& engine = *mEngine;
  if (mInputHistogram) mInputHistogram->AddPeaks(r.mainL, r.mainR, n);
  const ChannelMode inputMode = static_cast<ChannelMode>(b.inputChannelMode);
  const ChannelMode detectorMode = static_cast<ChannelMode>(b.detectorChannelMode);
  const SlopeIndex mbSlope = static_cast<SlopeIndex>(b.mbSlope);
  const SlopeIndex detectorSlope = static_cast<SlopeIndex>(b.detectorSlope);
  const MonitorMode monitor = static_cast<MonitorMode>(b.monitor);
  if (r.outL != r.outR) {
    // Two output channels: straight into them.
    engine.ProcessBlock(r.mainL, r.mainR, r.detL, r.detR, r.outL, r.outR, n, b.detectorSource, inputMode,
                        b.mbFilterEnabled, mbSlope, detectorMode, b.detectorFilterEnabled, detectorSlope, b.dryWet,
                        monitor);
    if (mOutputHistogram) mOutputHistogram->AddPeaks(r.outL, r.outR, n);
  } else {
    // One output channel: in pieces through a small buffer, so that the output histogram
    // still reads both engine outputs.
    constexpr int kPiece = 256;
    double bufL[kPiece];
    double bufR[kPiece];
    for (int start = 0; start < n; start += kPiece) {
      const int m = std::min(kPiece, n - start);
      engine.ProcessBlock(r.mainL + start, r.mainR + start, r.detL + start, r.detR + start, bufL, bufR, m,
                          b.detectorSource, inputMode, b.mbFilterEnabled, mbSlope, detectorMode,
                          b.detectorFilterEnabled, detectorSlope, b.dryWet, monitor);
      std::copy(bufR, bufR + m, r.outR + start); // one channel: the right output, as ever
      if (mOutputHistogram) mOutputHistogram->AddPeaks(bufL, bufR, m);
    }
  }
  // The meter clock ticks every periodSamples samples (every sample for a period below 1):
  // the counter after n samples, without a loop.
  MeterClock& clock = mMeterClock;
  const int period = std::max(1, clock.periodSamples);
  const int firstTick = std::max(1, period - clock.counter); // samples until the counter reaches the period
  if (n < firstTick) {
    clock.counter += n;
  } else {
    clock.counter = (n - firstTick) % period;
    mMetersReady = true;
  }
}

void Morvane2::OnStreamReset() {
  std::lock_guard<std::mutex> rebuild(mRebuildLock);
  const double rate = GetSampleRate();
  const int blockSize = GetBlockSize();
  if (rate == mSampleRate && blockSize == mBlockSize) return;
  // Blocks go on with the old path while the new one is built; they wait only for the swap.
  if (std::isfinite(rate) && rate > 0.0) RebuildForStream(rate, blockSize);
  int latency;
  {
    std::lock_guard<std::recursive_mutex> settings(mSettingsLock);
    std::lock_guard<std::recursive_mutex> guard(mLock);
    latency = mSignalPathLatency;
    mLatencyToReport = latency;
  }
  RequestEditorRefresh();
  // The host is told with no lock held: it may wait for its audio thread inside.
  if (latency != GetLatency()) SendLatencyToHost(this, latency);
}

// The display value of the gain follower as of the last block: the query may come from any
// thread, and must never read an engine that a rebuild is replacing.
double Morvane2::GetGainReductionDb() {
  const double g = std::fabs(mGainDisplay.load(std::memory_order_relaxed));
  return g > 0.0 ? std::min(0.0, std::log(g) * kDbPerNeper) : kSilentDb;
}

// The oversampler's latency is measured end to end with an impulse, so it is what the host
// must compensate as it is; the look-ahead adds its delay in host samples.
int Morvane2::ComputeLatency() const {
  const int factor = mOversampler.mFactor > 0 ? mOversampler.mFactor : 1;
  const int oversampling = factor > 1 ? mOversampler.CurrentLatency() : 0;
  // From the mirror: a push the audio thread has not made yet counts already.
  const int lookAhead = mEngine ? std::max(0, mEngine->LookAheadSamplesFor(mLookAhead)) : 0;
  return oversampling + lookAhead / factor;
}

namespace {
// Process-wide: the automatic update check has run, and what the last check found.
bool gUpdateChecked = false;
bool gUpdateAvailable = false;
} // namespace

void Morvane2::IdleTick() {
  ApplyWaitingHostChanges();
  // Memory for a push that came on the audio thread is made here, and what earlier pushes
  // replaced is freed.
  if (mEngineBuffersWanted.load()) {
    PrepareEngineBuffers();
  } else {
    EngineBuffers* retired = nullptr;
    {
      std::unique_lock<std::recursive_mutex> settings(mSettingsLock, std::try_to_lock);
      if (settings.owns_lock()) retired = std::exchange(mRetiredEngineBuffers, nullptr);
    }
    delete retired;
  }
  // An OS Mode change that came inside a block is built here, off the audio thread.
  if (mOsModeChangePending.exchange(false)) {
    ChangeOsMode(static_cast<int>(GetParam(kos_mode)->Value()));
    std::lock_guard<std::recursive_mutex> settings(mSettingsLock);
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mSignalPathLatency = ComputeLatency();
    mLatencyToReport = mSignalPathLatency;
  }
  // Every host but the one served by the block, an unidentified one included: a host that
  // never names itself still has to compensate.
  if (GetHost() != kHostReportingFromBlock && mLatencyToReport != GetLatency())
    ReportLatency(this, mLatencyToReport);
  // The automatic update check runs once the editor is open; its finding shows there.
  if (!EditorExists()) return;
  if (mOnlineUpdateCheck > 0 && !gUpdateChecked) {
    gUpdateChecked = true;
    gUpdateAvailable = false;
    if (mVersionFetcher) {
      mVersionFetcher->Start(FillAddress(VersionCheckAddressFormat(), VersionCheckProductName(GetPluginName()),
                                         GetPluginVersionStr()));
      mVersionRequestPending = true;
    }
  }
  // A reply is only compared as a version number; a slow one is simply taken at a later tick.
  if (mVersionRequestPending && mVersionFetcher) {
    std::string reply;
    if (mVersionFetcher->TakeReply(reply)) {
      mVersionRequestPending = false;
      if (IsNewerVersion(reply, GetPluginVersionStr())) gUpdateAvailable = true;
    }
  }
}

bool Morvane2::TakeRequest(Request request) {
  switch (request) {
    case Request::kResize: return mResizeRequest.exchange(false);
    case Request::kAboutBox: return mAboutBoxRequest.exchange(false);
    case Request::kUpdateCheck: return mUpdateCheckRequest.exchange(false);
    case Request::kRefresh: return mEditorRefreshRequest.exchange(false);
    case Request::kTransferRecompute: return mScope1RecomputeRequest.exchange(false);
    case Request::kResponseRecompute: return mScope2RecomputeRequest.exchange(false);
    case Request::kMeters: return mMetersReady.exchange(false);
  }
  return false;
}

bool Morvane2::TakeMessage(std::string& text, std::string& title) {
  if (!mShowRequest) return false;
  mShowRequest = false;
  text = mText;
  title = mTitle;
  return true;
}

void Morvane2::ClearUpdateFound() { gUpdateAvailable = false; }

std::vector<iplug::IParam*> Morvane2::ExtraParamList() {
  std::vector<iplug::IParam*> params;
  for (const auto& p : mExtraParams) params.push_back(p.get());
  return params;
}

void Morvane2::ResetMetersAndHistograms() { mMeterResetPending.store(true, std::memory_order_release); }

void Morvane2::TakeMeterReset() {
  if (!mMeterResetPending.load(std::memory_order_relaxed) || !mMeterResetPending.exchange(false, std::memory_order_acquire))
    return;
  // Every caller holds mLock already (the block among them, which must not lock again).
  if (mEngine) mEngine->ResetMeterFollowers();
  if (mInputHistogram) mInputHistogram->Clear();
  if (mOutputHistogram) mOutputHistogram->Clear();
}

// May run on any thread, while the editor opens or closes: only flags are set here, and the
// idle tick hands them to the graphs.
void Morvane2::MarkGraphsForRecompute(bool responseGraphToo) {
  mScope1RecomputeRequest = true;
  if (responseGraphToo) mScope2RecomputeRequest = true;
}

double Morvane2::MeasuredOutputPeak() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  TakeMeterReset();
  return mEngine ? mEngine->outputFollower.PeakHold() : 0.0;
}

// From the mirrors, which the engine takes at the next block (or has taken).
GraphSettings Morvane2::GraphSettingsSnapshot() {
  std::lock_guard<std::recursive_mutex> settings(mSettingsLock);
  std::lock_guard<std::recursive_mutex> guard(mLock);
  return mEngine ? GraphSettingsOf(MirroredEngineParameters()) : GraphSettings{};
}

void Morvane2::FlushHistograms() {
  if (mInputHistogram) mInputHistogram->Flush();
  if (mOutputHistogram) mOutputHistogram->Flush();
}

const LevelHistogram* Morvane2::InputHistogram() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  TakeMeterReset();
  FlushHistograms();
  return mInputHistogram;
}

const LevelHistogram* Morvane2::OutputHistogram() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  TakeMeterReset();
  FlushHistograms();
  return mOutputHistogram;
}

void Morvane2::ReadHistograms(const std::function<void(const LevelHistogram*, const LevelHistogram*)>& read) {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  TakeMeterReset();
  // Blocks leave up to a few hundred samples in the tallies; the reader gets every count.
  FlushHistograms();
  read(mInputHistogram, mOutputHistogram);
}

void Morvane2::ResetUpdateCheckState() {
  gUpdateChecked = false;
  gUpdateAvailable = false;
}

bool Morvane2::UpdateAvailable() { return gUpdateAvailable; }

Morvane2::MeterReadings Morvane2::ReadMeters() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  TakeMeterReset();
  MeterReadings r;
  if (!mEngine) return r;
  r.valid = true;
  r.inputDisplay = mEngine->inputFollower.Display();
  r.inputPeak = mEngine->inputFollower.PeakHold();
  r.detectorDisplay = mEngine->detectorFollower.Display();
  r.detectorPeak = mEngine->detectorFollower.PeakHold();
  r.gainDisplay = mEngine->gainFollower.Display();
  r.gainPeak = mEngine->gainFollower.PeakHold();
  r.outputDisplay = mEngine->outputFollower.Display();
  r.outputPeak = mEngine->outputFollower.PeakHold();
  return r;
}
