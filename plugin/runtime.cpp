// Run-time hooks of the plug-in: blocks, stream reset, idle tick, latency, editor hooks.
#include "plugin/morvane2.h"

#include "dsp/channel_buffer.h"
#include "dsp/compressor_engine.h"
#include "editor/level_histogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kDbPerNeper = 8.685889638065037;

// Hosts told of a latency change by the block itself, at its start.
constexpr int kHostReportingFromBlock = 2;

double Peak(double a, double b) { return std::max(std::fabs(a), std::fabs(b)); }

} // namespace

void Morvane2::ProcessAudioBlock(double** inputs, double** outputs, int nFrames) {
  // Before the lock: the host is never called while mLock is held.
  if (GetHost() == kHostReportingFromBlock && IExtPDCHandler::mLatency != GetLatency())
    SendLatencyToHost(this, IExtPDCHandler::mLatency);
  std::lock_guard<std::recursive_mutex> guard(mLock);
  const int ni = NInChansConnected();
  const int no = NOutChansConnected();
  if (mOversampler.mFactor <= 1) {
    ProcessSamples(inputs, outputs, nFrames, ni, no);
  } else {
    // The resamplers were prepared for blocks of at most mInputBlockSize host samples.
    const int piece = std::max(1, mOversampler.mInputBlockSize);
    const double* pieceIn[iplug::kMaxChannels];
    for (int start = 0; start < nFrames; start += piece) {
      const int n = std::min(piece, nFrames - start);
      for (int i = 0; i < ni; ++i) pieceIn[i] = inputs[i] + start;
      const int m = mOversampler.Upsample(pieceIn, ni, n);
      ProcessSamples(mOversampler.mUpOutputs, mOversampler.mOutputStagingPtrs, m, ni, no);
      const int d = mOversampler.Downsample(no, m);
      if (d != n) {
        // The resamplers have not delivered a whole block yet (just after a rebuild).
        for (int j = 0; j < no; ++j) std::fill(outputs[j] + start, outputs[j] + start + n, 0.0);
      } else {
        for (int j = 0; j < no; ++j) CopyChannel(mOversampler.mDownOutputs[j], outputs[j] + start, static_cast<uint64_t>(n), 0);
      }
    }
  }
  if (mEngine) {
    const double g = std::fabs(mEngine->gainFollower.Display());
    mGainReductionDb.store(g > 0.0 ? std::min(0.0, std::log(g) * kDbPerNeper) : -144.0, std::memory_order_relaxed);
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
  Routing r;
  RouteChannels(inputs, ni, outputs, no, mDetectorSource > 0, r);
  CompressorEngine& engine = *mEngine;
  for (int t = 0; t < n; ++t) {
    if (mInputHistogram) mInputHistogram->Add(Peak(r.mainL[t], r.mainR[t]));
    engine.Process(r.mainL[t], r.mainR[t], r.detL[t], r.detR[t], mDetectorSource,
                   static_cast<ChannelMode>(mInputChannelMode), mMBFilterEnabled, static_cast<SlopeIndex>(mMBSlope),
                   static_cast<ChannelMode>(mDetectorChannelMode), mDetectorFilterEnabled,
                   static_cast<SlopeIndex>(mDetectorSlope), mDryWet, static_cast<MonitorMode>(mMonitor));
    r.outL[t] = engine.outL;
    r.outR[t] = engine.outR;
    if (mOutputHistogram) mOutputHistogram->Add(Peak(engine.outL, engine.outR));
    if (++mMeterClock.counter >= mMeterClock.periodSamples) {
      mMeterClock.counter = 0;
      mMetersReady = true;
    }
  }
}

void Morvane2::OnStreamReset() {
  std::unique_lock<std::recursive_mutex> lock(mLock);
  const double rate = GetSampleRate();
  const int blockSize = GetBlockSize();
  if (rate == mSampleRate && blockSize == mBlockSize) return;
  mBlockSize = blockSize;
  mSampleRate = rate;
  InitDSP();
  const int latency = mLatency;
  IExtPDCHandler::mLatency = latency;
  RefreshEditor();
  // The host is told after the lock is released: it may wait for its audio thread inside.
  lock.unlock();
  if (latency != GetLatency()) SendLatencyToHost(this, latency);
}

// The display value of the gain follower as of the last block: the query may come from any
// thread, and must never read an engine that a rebuild is replacing.
double Morvane2::GetGainReductionDb() { return mGainReductionDb.load(std::memory_order_relaxed); }

// The oversampler's latency is measured end to end with an impulse, so it is what the host
// must compensate as it is; the look-ahead adds its delay in host samples.
int Morvane2::ComputeLatency() const {
  const int factor = mOversampler.mFactor > 0 ? mOversampler.mFactor : 1;
  const int oversampling = factor > 1 ? mOversampler.CurrentLatency() : 0;
  const int lookAhead = (mEngine && mEngine->lookAheadSamples > 0) ? mEngine->lookAheadSamples : 0;
  return oversampling + lookAhead / factor;
}

namespace {
// Process-wide: the automatic update check has run, and what the last check found.
bool gUpdateChecked = false;
bool gUpdateAvailable = false;
constexpr int kUpdateIconOn = 1;
} // namespace

void Morvane2::IdleTick() {
  // Every host but the one served by the block, an unidentified one included: a host that
  // never names itself still has to compensate.
  if (GetHost() != kHostReportingFromBlock && IExtPDCHandler::mLatency != GetLatency())
    ReportLatency(this, IExtPDCHandler::mLatency);
  if (!mEditorOpen || !EditorExists()) return;
  iplug::igraphics::IGraphics* ui = GetUI();

  if (mResizeRequest && ui->PopupMenuState() == 0) {
    mResizeRequest = false;
    const iplug::Config& c = GetConfig();
    ui->Resize(c.plugWidth, c.plugHeight, mGuiScale);
  }
  if (mOnlineUpdateCheck > 0 && !gUpdateChecked) {
    gUpdateChecked = true;
    gUpdateAvailable = false;
  }
  if (mAboutBoxRequest) {
    mAboutBoxRequest = false;
    ShowAboutBox();
  }
  if (mUpdateCheckRequest) {
    mUpdateCheckRequest = false;
    gUpdateAvailable = OpenVersionCheckPage();
  }
  if (iplug::igraphics::IControl* icon = ui->GetControl(mUpdateIconIndex)) {
    if (icon->GetValue() == 0.0 && gUpdateAvailable) {
      icon->SetValue(kUpdateIconOn);
      icon->SetDirty();
    } else if (icon->GetValue() == kUpdateIconOn && !gUpdateAvailable) {
      icon->SetValue(0.0);
      icon->SetDirty();
    }
  }
  if (mShowRequest) {
    mShowRequest = false;
    ui->ShowMessageBox(mText, mTitle);
  }
  if (mMetersReady) {
    mMetersReady = false;
    RefreshMeters();
  }
}

void Morvane2::OnEditorOpen() {
  iplug::Plugin::OnEditorOpen();
  mEditorOpen = true;
}

void Morvane2::OnEditorClose() { mEditorOpen = false; }


void Morvane2::ResetMetersAndHistograms() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  if (mEngine) mEngine->ResetMeterFollowers();
  if (mInputHistogram) mInputHistogram->Clear();
  if (mOutputHistogram) mOutputHistogram->Clear();
}

void Morvane2::MarkGraphsForRecompute(bool) {}

double Morvane2::MeasuredOutputPeak() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  return mEngine ? mEngine->outputFollower.PeakHold() : 0.0;
}

void Morvane2::SetOversamplingFactor(int factor) { mOversampler.SetFactor(factor); }

void Morvane2::RefreshEditor() {
  if (!EditorExists() || !mLayoutDone || GetUI()->NControls() == 0) return;
  GetUI()->EnableTooltips(mTooltips > 0);
  // The graphs take their buffers, the engine and the histograms when the editor has them.
}

// The about box, the version-check page and the meters belong to the editor.
void Morvane2::ShowAboutBox() {}

bool Morvane2::OpenVersionCheckPage() { return false; }

void Morvane2::RefreshMeters() {}
