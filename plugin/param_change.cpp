// Parameter changes from the host, restores and the editor, and the editor's actions.
#include "plugin/morvane2.h"

#include "dsp/decibels.h"
#include "plugin/host_id.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>

namespace {

enum class Group { None, Matrix, Engine, EngineAndResponse };

Group GroupOf(int index) {
  switch (index) {
    case kin_cfg: case kin_enable_filter: case ksc_cfg: case kdet_cfg: case kdet_enable_filter: case kdry_wet:
      return Group::Matrix;
    case kCL_type: case kAttack_ms: case kRelease_ms: case kAutoRelease: case kHold_ms:
      return Group::EngineAndResponse;
    case kMB_HP: case kMB_LP: case kMB_SL: case kDF_HP: case kDF_LP: case kDF_SL: case kLDet_mode:
    case kRMS_window: case kThreshold_db: case kGainStage_mode: case kRatio: case kKnee_db:
    case kMakeupgain_db: case kAutoMakeupgain: case klookahead: case kmaxgr:
      return Group::Engine;
    default:
      return Group::None;
  }
}

// Hosts that take a latency change at once, on the changing thread.
bool ReportsLatencyAtOnce(int hostId, iplug::EAPI api) {
  switch (hostId) {
    case kHostFLStudio: case kHostLogicPro: case kHostGarageBand: case kHostStudioOne: case kHostWaveform:
    case kHostSadie:
      return true;
    case kHostAbletonLive: return api == iplug::kAPIVST2;
    default: return false;
  }
}

} // namespace

class Morvane2::BatchedPush {
public:
  explicit BatchedPush(Morvane2& plugin)
      : mPlugin(plugin), mOuter(plugin.mBatchThread.load() == std::this_thread::get_id()) {
    if (mOuter) return;
    plugin.mBatchThread.store(std::this_thread::get_id());
    plugin.mPushDeferred.store(false);
    std::lock_guard<std::recursive_mutex> settings(plugin.mSettingsLock);
    ++plugin.mRestoresRunning;
  }
  ~BatchedPush() {
    if (mOuter) return;
    mPlugin.mBatchThread.store(std::thread::id{});
    mPlugin.FinishBatchedPush(mPlugin.mPushDeferred.exchange(false));
  }
  BatchedPush(const BatchedPush&) = delete;
  BatchedPush& operator=(const BatchedPush&) = delete;

private:
  Morvane2& mPlugin;
  bool mOuter; // nested inside a restore of the same plug-in on this thread: the outer one pushes
};

int Morvane2::RestoreBatched(const std::function<int()>& restore) {
  BatchedPush batch(*this);
  return restore();
}

void Morvane2::FinishBatchedPush(bool push) {
  std::unique_lock<std::recursive_mutex> lock(mSettingsLock);
  // Blocks take the restored settings from here on; the push is decided in the same hold, so
  // that none takes a push that waited from before the restore with settings that need new
  // buffers.
  --mRestoresRunning;
  mSettingsVersion.fetch_add(1, std::memory_order_release);
  if (!push) return;
  HandOverEnginePush();
  int latency;
  {
    std::lock_guard<std::recursive_mutex> path(mLock);
    latency = mSignalPathLatency = ComputeLatency();
  }
  mLatencyToReport = latency;
  lock.unlock();
  if (mEngineBuffersWanted.load()) {
    PrepareEngineBuffers();
    latency = mLatencyToReport;
  }
  if (ReportsLatencyAtOnce(GetHost(), GetAPI()) && latency != GetLatency()) SendLatencyToHost(this, latency);
}

void Morvane2::OnParamChange(int paramIdx, iplug::ParamSource source, int sampleOffset) {
  ApplyChange(paramIdx, source, sampleOffset, iplug::EditorActionArgs{});
}

void Morvane2::OnEditorAction(int actionIdx, const iplug::EditorActionArgs& args) {
  ApplyChange(actionIdx, iplug::kUI, -1, args);
}

void Morvane2::ApplyChange(int paramIdx, iplug::ParamSource source, int sampleOffset,
                           const iplug::EditorActionArgs& args) {
  // Source test.
  if (source < iplug::kReset || source > iplug::kUI) return;
  if (source == iplug::kHost) {
    const iplug::IParam* p = ParamAt(paramIdx);
    if (p && !p->GetCanAutomate()) return;
  }
  // A host's change on the audio thread: VST3's come with the block, VST2's and AAX's on the
  // thread that runs the blocks, inside one or between two. Such a change builds, frees and
  // waits for nothing there; what needs memory is left to the idle tick.
  const bool onAudioThread = sampleOffset >= 0 || (source == iplug::kHost && OnAudioThread());
  // An OS Mode change builds its new signal path without holding mLock, so the audio thread
  // goes on; one that comes on the audio thread is built by the idle tick.
  if (paramIdx == kos_mode && GetParam(kos_mode)) {
    const int mode = static_cast<int>(GetParam(kos_mode)->Value());
    if (onAudioThread) mOsModeChangePending.store(true);
    else ChangeOsMode(mode);
  }
  // The mirrors change under the settings lock only; a block takes them (and a push of the
  // engine settings) at its start. The editor's actions take it only around their engine
  // work: they tell the host of the parameters they set, and no host call is made under it.
  // The audio thread only tries it: a change that finds it taken waits for the next block or
  // idle tick, which apply it again from the parameter's value.
  std::unique_lock<std::recursive_mutex> lock(mSettingsLock, std::defer_lock);
  const auto takeSettingsLock = [&] {
    if (lock.owns_lock()) return true;
    if (!onAudioThread) {
      lock.lock();
      return true;
    }
    if (lock.try_lock()) return true;
    if (paramIdx >= 0 && paramIdx < 64) mHostChangesWaiting.fetch_or(uint64_t{1} << paramIdx);
    return false;
  };

  if (const Mirror* m = MirrorOf(paramIdx)) {
    if (!takeSettingsLock()) return;
    const double v = GetParam(paramIdx)->Value();
    bool changed;
    if (m->intField) {
      changed = static_cast<int>(v) != this->*(m->intField);
    } else {
      const double old = this->*(m->dblField);
      changed = !(v == old); // NaN on either side counts as different
    }
    switch (paramIdx) {
      case klisten_mode:
        mMonitor = static_cast<int>(v);
        mSettingsVersion.fetch_add(1, std::memory_order_release);
        break;
      case konline_update_check:
        mOnlineUpdateCheck = 0;
        break;
      case kgui_scale:
        if (changed) {
          mGuiScale = v;
          mResizeRequest = true;
        }
        break;
      case ktoggle_tooltips:
        // The editor applies it at its next idle tick.
        if (changed) mTooltips = static_cast<int>(v);
        break;
      case kos_mode:
        break; // done above, before the lock
      default:
        if (!changed) break;
        if (m->intField) this->*(m->intField) = static_cast<int>(v);
        else this->*(m->dblField) = v;
        mSettingsVersion.fetch_add(1, std::memory_order_release);
        switch (GroupOf(paramIdx)) {
          case Group::Matrix:
            break;
          case Group::Engine:
          case Group::EngineAndResponse:
            ++mEngineMirrorChanges;
            // No restore runs on the audio thread.
            if (!onAudioThread && mBatchThread.load() == std::this_thread::get_id()) mPushDeferred = true;
            else HandOverEnginePush();
            // The meters and histograms keep measuring under automation: they start over only
            // when the way levels are measured changes (a rebuild starts them afresh too).
            if (paramIdx == kLDet_mode || paramIdx == kRMS_window) ResetMetersAndHistograms();
            MarkGraphsForRecompute(GroupOf(paramIdx) == Group::EngineAndResponse);
            break;
          case Group::None:
            break;
        }
        break;
    }
  } else {
    switch (paramIdx) {
      case kaction_about_box:
        if (EditorExists()) mAboutBoxRequest = true;
        break;
      case kaction_check_update:
        if (EditorExists()) mUpdateCheckRequest = true;
        break;
      case kaction_load_preset:
      case kaction_save_preset:
      case kaction_save_default_preset:
      case kaction_scan_user_presets:
        if (EditorExists()) RunPresetAction(paramIdx, args.filePath);
        break;
      case kaction_gui_scale_from_editor:
        // The scale the editor was resized to comes with the action.
        if (EditorExists() && args.drawScale > 0.0) {
          mGuiScale = args.drawScale;
          SetParamValue(kgui_scale, mGuiScale, false);
        }
        break;
      case kaction_reset_gui_scale:
        mGuiScale = 1.0;
        SetParamValue(kgui_scale, 1.0, false);
        mResizeRequest = true;
        break;
      case kaction_min_gui_scale:
        SetGuiScaleAndRequestResize(GetParam(kgui_scale)->GetMin());
        break;
      case kaction_set_makeup_gain:
        if (SetMakeUpGainFromMeasuredPeak(args.shift)) {
          std::lock_guard<std::recursive_mutex> settings(mSettingsLock);
          ++mEngineMirrorChanges;
          HandOverEnginePush();
          ResetMetersAndHistograms();
          MarkGraphsForRecompute(false);
        }
        break;
      case kaction_reset_meters_1:
      case kaction_reset_meters_2:
      case kaction_reset_meters_3:
      case kaction_reset_meters_4:
        ResetMetersAndHistograms();
        break;
      case kfixed_gui_scale:
        if (const iplug::IParam* fixed = ExtraParamAt(kfixed_gui_scale)) {
          const iplug::IParam* scale = GetParam(kgui_scale);
          const int n = static_cast<int>(fixed->Value());
          double s;
          if (n == 0) s = scale->GetMin();
          else if (n >= 1 && n <= 9) s = 0.5 + 0.25 * n;
          else if (n == 10) s = scale->GetMax();
          else s = scale->GetDefault();
          SetGuiScaleAndRequestResize(s);
        }
        break;
      default:
        break;
    }
  }

  // Latency step, after every accepted call.
  if (!takeSettingsLock()) return;
  if (onAudioThread) {
    // A change that comes with the block reaches it whatever other threads do meanwhile; a
    // swap under way leaves it to the block's own take.
    std::unique_lock<std::recursive_mutex> path(mLock, std::try_to_lock);
    if (path.owns_lock()) TakeBlockSettings();
  }
  // From the mirrors and the path's factor and engine, which change only under the settings
  // lock: a change from another thread does not wait for the block here.
  int latency = mSignalPathLatency = ComputeLatency();
  mLatencyToReport = latency;
  // A host may wait for its audio thread inside the report, and that thread for mLock.
  lock.unlock();
  // Memory a push needs is made here, with no lock held. The audio thread leaves it to the
  // idle tick, and the report too (the block's own for the host told from there): a report
  // waits for the report lock and may size the bypass delay. A setting whose memory cannot be
  // had goes back, and the latency with it.
  if (onAudioThread) return;
  if (mEngineBuffersWanted.load()) {
    PrepareEngineBuffers();
    latency = mLatencyToReport;
  }
  if (ReportsLatencyAtOnce(GetHost(), GetAPI()) && latency != GetLatency()) SendLatencyToHost(this, latency);
}

void Morvane2::ApplyWaitingHostChanges() {
  if (mHostChangesWaiting.load(std::memory_order_relaxed) == 0) return;
  uint64_t waiting = mHostChangesWaiting.exchange(0);
  for (int i = 0; waiting != 0; ++i, waiting >>= 1)
    if (waiting & 1) ApplyChange(i, iplug::kHost, -1, iplug::EditorActionArgs{});
}

void Morvane2::SetGuiScaleAndRequestResize(double scale) {
  mGuiScale = scale;
  if (GetParam(kgui_scale)->Value() != scale) SetParamValue(kgui_scale, scale, false);
  mResizeRequest = true;
}

// Shift takes 0.1 dB more off.
bool Morvane2::SetMakeUpGainFromMeasuredPeak(bool shift) {
  {
    std::lock_guard<std::recursive_mutex> settings(mSettingsLock);
    if (mAutoMakeUpGain != 0) return false;
  }
  // The button is the editor's: without an editor there is no click to answer.
  if (!EditorExists()) return true;
  const double p = std::fabs(MeasuredOutputPeak());
  // With nothing measured since the last reset there is no level to match: a click must not
  // jump the make-up gain to its maximum, nor reset the meters.
  if (!(p > kSilentLevel)) return false;
  const double level = LevelDb(p);
  const double q = std::floor(10.0 * level + 0.5) / 10.0;
  const double extra = shift ? 0.1 : 0.0;
  double makeUpGain;
  {
    std::lock_guard<std::recursive_mutex> settings(mSettingsLock);
    makeUpGain = mMakeUpGain;
  }
  const double m = std::clamp(makeUpGain - q - extra, -24.0, 24.0);
  SetParamValue(kMakeupgain_db, m, false); // tells the host: no lock held
  std::lock_guard<std::recursive_mutex> settings(mSettingsLock);
  mMakeUpGain = GetParam(kMakeupgain_db)->Value();
  mSettingsVersion.fetch_add(1, std::memory_order_release);
  return true;
}

void Morvane2::SetParamValue(int index, double value, bool normalized) {
  iplug::IParam* p = GetParam(index);
  if (!p) return;
  if (normalized ? p->GetNormalized() == value : p->Value() == value) return;
  if (normalized) p->SetNormalized(value);
  else p->Set(value);
  InformHostOfParamChange(index, p->GetNormalized());
  SendParameterValueFromDelegate(index, p->GetNormalized(), true);
}
