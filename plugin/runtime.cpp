// Run-time hooks of the plug-in: blocks, stream reset, idle tick, latency, editor hooks.
#include "plugin/morvane2.h"
#include "plugin/host_id.h"

#include "dsp/channel_buffer.h"
#include "dsp/compressor_engine.h"
#include "dsp/decibels.h"
#include "editor/graph_settings.h"
#include "editor/heat_map.h"
#include "editor/iscope1.h"
#include "editor/iscope2.h"
#include "editor/level_histogram.h"
#include "platform/graphics/icontrol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// Hosts told of a latency change by the block itself, at its start.
constexpr int kHostReportingFromBlock = kHostProTools;

} // namespace

void Morvane2::ProcessAudioBlock(double** inputs, double** outputs, int nFrames) {
  // Before the lock: the host is never called while mLock is held.
  if (GetHost() == kHostReportingFromBlock && mLatencyToReport != GetLatency())
    TryReportLatency(this, mLatencyToReport);
  std::lock_guard<std::recursive_mutex> guard(mLock);
  TakeBlockSettings();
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
        // The resamplers have not delivered a whole block yet (just after a rebuild).
        for (int j = 0; j < no; ++j) std::fill(outputs[j] + start, outputs[j] + start + n, 0.0);
      } else {
        for (int j = 0; j < no; ++j) CopyChannel(mOversampler.mDownOutputs[j], outputs[j] + start, static_cast<uint64_t>(n), 0);
      }
    }
  }
  if (mEngine) {
    const double g = std::fabs(mEngine->gainFollower.Display());
    mGainReductionDb.store(g > 0.0 ? std::min(0.0, std::log(g) * kDbPerNeper) : kSilentDb, std::memory_order_relaxed);
  }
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
  settings.unlock();
  // Designs and stores only: a push that needs new buffers was made by its own thread.
  if (push && mEngine) mEngine->SetParameters(mBlockSettings.engine);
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
double Morvane2::GetGainReductionDb() { return mGainReductionDb.load(std::memory_order_relaxed); }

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
constexpr int kUpdateIconOn = 1;
} // namespace

void Morvane2::IdleTick() {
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
  if (mAboutBoxRequest) {
    mAboutBoxRequest = false;
    ShowAboutBox();
  }
  if (mUpdateCheckRequest) {
    mUpdateCheckRequest = false;
    gUpdateAvailable = OpenVersionCheckPage(GetPluginName(), GetPluginVersionStr().c_str(), kVersionCheckAddressFormat);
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
  if (mLayoutDone && ui->NControls() > 0) {
    if (mEditorRefreshRequest.exchange(false)) RefreshEditor();
    if (ui->TooltipsEnabled() != (mTooltips > 0)) ui->EnableTooltips(mTooltips > 0);
    // Graph recomputes asked for from any thread reach the graphs here, on the editor's thread.
    if (mScope1RecomputeRequest.exchange(false) && mScope1) {
      mScope1->MarkForRecompute();
      mScope1->SetDirty(false);
    }
    if (mScope2RecomputeRequest.exchange(false) && mScope2) {
      mScope2->MarkForRecompute();
      mScope2->SetDirty(false);
    }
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

void Morvane2::OnEditorClose() {
  mEditorOpen = false;
  // The graphs go with the editor's controls; the next layout stores new ones.
  mScope1 = nullptr;
  mScope2 = nullptr;
}


void Morvane2::ResetMetersAndHistograms() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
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
  return mEngine ? mEngine->outputFollower.PeakHold() : 0.0;
}


void Morvane2::RefreshEditor() {
  if (!EditorExists() || !mLayoutDone || GetUI()->NControls() == 0) return;
  GetUI()->EnableTooltips(mTooltips > 0);
  // The graphs never hold the engine or the histograms, which a rebuild frees: they draw from
  // settings and histogram copies taken under mLock, and recompute from fresh ones.
  if (mScope1) {
    mScope1->SetSettingsSource([this] { return GraphSettingsSnapshot(); });
    mScope1->MarkForRecompute();
  }
  if (mScope2) {
    mScope2->SetSettingsSource([this] { return GraphSettingsSnapshot(); });
    mScope2->MarkForRecompute();
  }
}

// From the mirrors, which the engine takes at the next block (or has taken).
GraphSettings Morvane2::GraphSettingsSnapshot() {
  std::lock_guard<std::recursive_mutex> settings(mSettingsLock);
  std::lock_guard<std::recursive_mutex> guard(mLock);
  GraphSettings s;
  if (!mEngine) return s;
  s.valid = true;
  s.envelopeMode = static_cast<int>(EnvelopeModeOf(mCompType));
  s.peakHoldEnabled = PeakHoldOf(mCompType);
  s.gainStageMode = mGainStageMode;
  s.thresholdDb = mThreshold;
  s.ratio = mRatio;
  s.ratioMax = mRatioMax;
  s.kneeDb = mKnee;
  s.attackMs = mAttack;
  s.holdMs = mHold;
  s.releaseMs = mRelease;
  s.maxGrDb = mMaxGr;
  return s;
}

void Morvane2::CopyHistograms(HistogramCopy& input, HistogramCopy& output) {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  input.CopyFrom(mInputHistogram);
  output.CopyFrom(mOutputHistogram);
}

void Morvane2::ResetUpdateCheckState() {
  gUpdateChecked = false;
  gUpdateAvailable = false;
}

bool Morvane2::UpdateAvailable() { return gUpdateAvailable; }

namespace {

double ToTenths(double db) { return std::floor(10.0 * db + 0.5) / 10.0; }

// Level meters span -60 to +12 dB; the gain-reduction meter 0 to 60 dB of reduction.
double LevelMeterValue(double display) {
  const double db = LevelDb(display);
  const double m = db > -60.0 ? std::min(db, 12.0) : -60.0;
  return (m + 60.0) / 72.0;
}

double GainMeterValue(double display) {
  const double db = LevelDb(display);
  const double m = db > -60.0 ? std::min(db, 0.0) : -60.0;
  return 1.0 - (m + 60.0) / 60.0;
}

} // namespace

Morvane2::MeterReadings Morvane2::ReadMeters() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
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

void Morvane2::SetControlValueIfChanged(int controlIdx, double value) {
  iplug::igraphics::IControl* c = GetUI() ? GetUI()->GetControl(controlIdx) : nullptr;
  if (!c) return;
  const double current = c->GetValue(0);
  if (current == value) return; // a NaN on either side compares unequal
  c->SetValue(value, iplug::igraphics::kNoValIdx);
  c->SetDirty(true, iplug::igraphics::kNoValIdx);
}

void Morvane2::RefreshMeters() {
  iplug::igraphics::IGraphics* ui = GetUI();
  if (!ui || !mLayoutDone) return;
  const MeterReadings m = ReadMeters();
  if (!m.valid) return;

  SetControlValueIfChanged(mMeterControls[0], LevelMeterValue(m.inputDisplay));
  SetControlValueIfChanged(mMeterControls[1], LevelMeterValue(m.detectorDisplay));
  SetControlValueIfChanged(mMeterControls[3], GainMeterValue(m.gainDisplay));
  SetControlValueIfChanged(mMeterControls[2], LevelMeterValue(m.outputDisplay));

  char text[24];
  auto setText = [&](int slot) {
    if (auto* c = dynamic_cast<iplug::igraphics::ITextControl*>(ui->GetControl(mMeterControls[static_cast<size_t>(slot)])))
      c->SetStr(text);
  };
  auto levelReadOut = [&](double peak, int readOut, int clipLight) {
    const double r = ToTenths(LevelDb(peak));
    if (r > kSilentDb) std::snprintf(text, sizeof text, "%.1lf", r);
    else std::snprintf(text, sizeof text, "%s", "-inf");
    setText(readOut);
    SetControlValueIfChanged(mMeterControls[static_cast<size_t>(clipLight)], r > 0.0 ? 1.0 : 0.0);
  };
  levelReadOut(m.inputPeak, 7, 4);
  levelReadOut(m.detectorPeak, 8, 5);
  std::snprintf(text, sizeof text, "%.1lf", ToTenths(LevelDb(m.gainPeak)));
  setText(9);
  levelReadOut(m.outputPeak, 10, 6);

  if (mScope1) {
    mScope1->SetDetectorLevels(m.detectorPeak, m.detectorDisplay);
    CopyHistograms(mScope1->InputHistogram(), mScope1->OutputHistogram());
    if (iplug::igraphics::IControl* c = ui->GetControl(mScope1Index)) c->SetDirty(true, iplug::igraphics::kNoValIdx);
  }
}
