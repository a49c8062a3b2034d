/*
 * Builds and runs the plug-in object. MakeConfig describes it to the platform for each plug-in
 * API, CreatePluginInstance constructs instances one at a time, and the constructor sets up the
 * parameters, loads the default preset file and builds the DSP. Each host parameter is shadowed by
 * a plain member reached through the MirrorOf table. StoreMirrorDefaults fills these members from
 * kParamDefs, and TakeMirrorsFromParams refreshes them from the live parameters. Parameters beyond
 * the host range live in mExtraParams and are found through ExtraParamAt. IExtPDCHandler reports
 * latency to the host under mReportLock.
 */
#include "plugin/morvane2.h"

#include "dsp/compressor_engine.h"
#include "morvane2/identity.h"
#include "plugin/host_id.h"
#include "plugin/parameters.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

// Must match the number of kMirrors entries, which MirrorOf indexes by position.
constexpr int kNumHostParams = 32;

// AAX and VST2 each get their own channel list; any other API takes the default list.
const char* ChannelIOFor(iplug::EAPI api) {
  switch (api) {
    case iplug::kAPIAAX: return "1.1-1 2.1-2";
    case iplug::kAPIVST2: return "1.1-1 2.2-2";
    default: return "1.1-1 1.2-1 2.2-2";
  }
}

} // namespace

iplug::Config MakeConfig(iplug::EAPI api) {
  iplug::Config c;
  c.nParams = kNumHostParams;
  c.nPresets = 1;
  c.channelIOStr = ChannelIOFor(api);
  c.pluginName = identity::kPluginName;
  c.productName = identity::kProductName;
  c.mfrName = identity::kVendorName;
  c.vendorVersion = identity::kVendorVersion;
  c.uniqueID = iplug::FourCC(identity::kPluginId);
  c.mfrID = iplug::FourCC(identity::kVendorId);
  c.latency = 0;
  c.plugDoesChunks = true;
  c.plugType = 0;
  c.plugHasUI = true;
  c.plugWidth = 664;
  c.plugHeight = 462;
  c.plugHostResize = false;
  // The size limits are half and double the default: 664×462 gives a minimum of 332×231 and a
  // maximum of 1328×924.
  c.plugMinWidth = 332;
  c.plugMaxWidth = 1328;
  c.plugMinHeight = 231;
  c.plugMaxHeight = 924;
  return c;
}

// For example, index 3 gives 8, while 9 or -1 gives 1.
int OsModeToFactor(int index) { return index >= 0 && index <= 8 ? 1 << index : 1; }

Morvane2* CreatePluginInstance(const iplug::InstanceInfo& info) {
  // Made on first use, thread-safely, and destroyed at exit.
  static std::mutex creationLock;
  // Serializes construction across threads. On allocation failure new (std::nothrow) returns null,
  // which the caller receives.
  std::lock_guard<std::mutex> guard(creationLock);
  return new (std::nothrow) Morvane2(info);
}

Morvane2::Morvane2(const iplug::InstanceInfo& info) : iplug::Plugin(MakeConfig(info.api), info.api) {
  mResizeRequest = false;
  mGuiScale = 1.0;
  mTooltips = 1;
  mOnlineUpdateCheck = 1;
  mPlugin = this;
  BuildDataFolders(GetAPI());
  mPresetStore.mUseOwnLists = true;
  mPresetStore.mParamKeys = &PresetParamKeys;
  mParamKeys = PresetParamKeys;
  mUseParamKeys = true;
  mAcceptedNames = {identity::kPluginName};
  mUseAcceptedNames = true;
  if (ReadIniValue("GUI", "HasUI", 1) == 0) SetHasUI(false);
  std::srand(static_cast<unsigned>(std::clock()));
  mSampleRate = GetSampleRate();
  mSignalPathLatency = GetLatency();
  mBlockSize = GetBlockSize();
  mAboutBoxRequest = false;
  mUpdateCheckRequest = false;
  mMetersReady = false;
  mVersionFetcher = MakeVersionFetcher();
  // Mirrors get their defaults from kParamDefs before the parameters exist, so they hold values
  // even when no default preset file loads.
  StoreMirrorDefaults();
  InitParameters();
  // Applied directly, so parameters and slot change without notifications; a missing file only
  // returns false.
  LoadDefaultPresetXML(this, mFormatFolder, false, false, nullptr);
  // The default preset sets the parameters only, and not every host announces them at
  // creation (AAX hosts do not): the mirrors take their values here, so that the signal path
  // is built with them and the latency to report is the one they give.
  TakeMirrorsFromParams();
  InitDSP();
  // The first latency reported is the one InitDSP left in mSignalPathLatency.
  mLatencyToReport = mSignalPathLatency;
}

Morvane2::~Morvane2() { FreeDSP(); }

const Morvane2::Mirror* Morvane2::MirrorOf(int index) {
  using M = Morvane2;
  // Lookup is by position, so entry i must describe parameter i whatever its first field says.
  // Each entry sets exactly one of the int and double member pointers.
  static const Mirror kMirrors[kNumHostParams] = {
      {kgui_scale, nullptr, &M::mGuiScale},
      {ktoggle_tooltips, &M::mTooltips, nullptr},
      {kos_mode, &M::mOsMode, nullptr},
      {klisten_mode, &M::mMonitor, nullptr},
      {kin_cfg, &M::mInputChannelMode, nullptr},
      {kin_enable_filter, &M::mMBFilterEnabled, nullptr},
      {kMB_HP, nullptr, &M::mMBLowCut},
      {kMB_LP, nullptr, &M::mMBHiCut},
      {kMB_SL, &M::mMBSlope, nullptr},
      {ksc_cfg, &M::mDetectorSource, nullptr},
      {kdet_cfg, &M::mDetectorChannelMode, nullptr},
      {kdet_enable_filter, &M::mDetectorFilterEnabled, nullptr},
      {kDF_HP, nullptr, &M::mDetectorLowCut},
      {kDF_LP, nullptr, &M::mDetectorHiCut},
      {kDF_SL, &M::mDetectorSlope, nullptr},
      {kCL_type, &M::mCompType, nullptr},
      {kLDet_mode, &M::mDetectionMode, nullptr},
      {kRMS_window, nullptr, &M::mRmsWindow},
      {kThreshold_db, nullptr, &M::mThreshold},
      {kGainStage_mode, &M::mGainStageMode, nullptr},
      {kRatio, nullptr, &M::mRatio},
      {kKnee_db, nullptr, &M::mKnee},
      {kAttack_ms, nullptr, &M::mAttack},
      {kRelease_ms, nullptr, &M::mRelease},
      {kAutoRelease, &M::mAutoRelease, nullptr},
      {kMakeupgain_db, nullptr, &M::mMakeUpGain},
      {kAutoMakeupgain, &M::mAutoMakeUpGain, nullptr},
      {kdry_wet, nullptr, &M::mDryWet},
      {klookahead, nullptr, &M::mLookAhead},
      {kmaxgr, nullptr, &M::mMaxGr},
      {kHold_ms, nullptr, &M::mHold},
      {konline_update_check, &M::mOnlineUpdateCheck, nullptr},
  };
  return index >= 0 && index < kNumHostParams ? &kMirrors[index] : nullptr;
}

double Morvane2::MirrorValue(int paramIdx) const {
  const Mirror* m = MirrorOf(paramIdx);
  // NaN signals an index outside the table.
  if (!m) return std::numeric_limits<double>::quiet_NaN();
  return m->intField ? this->*(m->intField) : this->*(m->dblField);
}

void Morvane2::SeedDither(uint32_t seed) {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  // Does nothing while mEngine is null.
  if (mEngine) mEngine->ditherRandom.Seed(seed);
}

void Morvane2::StoreMirrorDefaults() {
  for (const ParamDef& d : kParamDefs) {
    if (const Mirror* m = MirrorOf(d.index)) {
      // Int mirrors take the default truncated toward zero, so 2.0 gives 2.
      if (m->intField) this->*(m->intField) = static_cast<int>(d.defaultVal);
      else this->*(m->dblField) = d.defaultVal;
    }
  }
  mRatioMax = kRatioMax;
}

void Morvane2::TakeMirrorsFromParams() {
  for (const ParamDef& d : kParamDefs) {
    // Online Update Check's field records that the parameter was notified, not its value.
    if (d.index == konline_update_check) continue;
    if (const Mirror* m = MirrorOf(d.index)) {
      const double v = GetParam(d.index)->Value();
      // The value is truncated for int mirrors, so a choice at 3.0 gives 3.
      if (m->intField) this->*(m->intField) = static_cast<int>(v);
      else this->*(m->dblField) = v;
    }
  }
}

namespace {

void InitFromDef(iplug::IParam& p, const ParamDef& d) {
  const int flags = d.cannotAutomate ? iplug::IParam::kFlagCannotAutomate : iplug::IParam::kFlagsNone;
  if (d.isChoice) {
    int n = 0;
    while (n < static_cast<int>(d.texts.size()) && d.texts[static_cast<size_t>(n)]) ++n;
    p.InitEnum(d.name, static_cast<int>(d.defaultVal), n, d.label, flags, d.group);
    for (int i = 0; i < n; ++i) p.SetDisplayText(i, d.texts[static_cast<size_t>(i)]);
  } else {
    // A shape is passed only for a non-linear exponent; an exponent of 1 passes null.
    const iplug::IParam::ShapePowCurve shape(d.shapeExponent);
    p.InitDouble(d.name, d.defaultVal, d.minVal, d.maxVal, d.step, d.label, flags, d.group,
                 d.shapeExponent != 1.0 ? &shape : nullptr);
  }
}

} // namespace

void Morvane2::InitParameters() {
  for (const ParamDef& d : kParamDefs) InitFromDef(*GetParam(d.index), d);
  MakeFactoryPresets();
  // Extra parameters are numbered from kfixed_gui_scale, beyond the host parameters; this adds
  // one.
  mExtraParamBase = kfixed_gui_scale;
  auto fixed = std::make_unique<iplug::IParam>();
  InitFromDef(*fixed, kFixedGuiScaleDef);
  mExtraParams.push_back(std::move(fixed));
}

iplug::IParam* Morvane2::ExtraParamAt(int index) {
  // For example, with base B and one extra, B gives mExtraParams[0], while B+1 or any index below
  // B gives null. A negative base gives null for every index.
  if (mExtraParamBase < 0 || index < mExtraParamBase) return nullptr;
  const size_t i = static_cast<size_t>(index - mExtraParamBase);
  return i < mExtraParams.size() ? mExtraParams[i].get() : nullptr;
}

void Morvane2::ApplyPresetRecord(const iplug::PresetSlot& record, bool listedOnly) {
  // The flag is set only for this restore so the store restores listed parameters; clearing it
  // afterwards keeps later restores full.
  if (listedOnly) mPresetStore.mRestoreListedOnly = true;
  CopyPresetToSlot(&record, 0);
  // The restore hands every value to the editor's controls.
  RestorePreset(0);
  InformHostOfAllParams();
  if (listedOnly) mPresetStore.mRestoreListedOnly = false;
}

int Morvane2::LookUpHost(const char* name) { return LookUpHostId(name); }

void IExtPDCHandler::SendLatencyToHost(Morvane2* plugin, int latency) {
  // Nothing is reported to a host that was not identified.
  if (plugin->GetHost() == kHostUnidentified) return;
  ReportLatency(plugin, latency);
}

void IExtPDCHandler::ReportLatency(Morvane2* plugin, int latency) {
  std::lock_guard<std::mutex> guard(mReportLock);
  plugin->SetLatency(latency);
}

bool IExtPDCHandler::TryReportLatency(Morvane2* plugin, int latency) {
  // Does not wait: when another report holds the lock it returns false and leaves the latency
  // unchanged.
  std::unique_lock<std::mutex> guard(mReportLock, std::try_to_lock);
  if (!guard.owns_lock()) return false;
  plugin->SetLatency(latency);
  return true;
}

// Atomic load, with no lock taken.
int Morvane2::GetCurrentLatency() const { return mLatencyToReport.load(); }
