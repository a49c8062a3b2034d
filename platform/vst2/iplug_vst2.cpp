#include "platform/vst2/iplug_vst2.h"
#include "platform/core/sample_convert.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace iplug {

namespace {

constexpr std::chrono::milliseconds kIdlePeriod{20};

void CopyText(void* dst, const char* src, int size) {
  if (!dst || size <= 0) return;
  char* d = static_cast<char*>(dst);
  const size_t n = src ? ::strnlen(src, static_cast<size_t>(size - 1)) : 0;
  if (n) std::memcpy(d, src, n);
  d[n] = '\0';
}

// A program name handed over by the host: at most kVstMaxProgNameLen - 1 bytes are taken, a
// longer name cut before the character that does not fit whole. The slot makes it UTF-8.
std::string ProgramNameFromHost(const void* ptr) {
  const char* text = static_cast<const char*>(ptr);
  if (!text) return {};
  const size_t max = vst2::kVstMaxProgNameLen - 1;
  // Byte max is only read when the bytes before it are not zero: it is still the host's text.
  const size_t n = ::strnlen(text, max + 1);
  return std::string(text, Utf8CutLength(text, n, max));
}

// A program name into the host's buffer of kVstMaxProgNameLen bytes, cut by whole characters.
void CopyProgramName(void* dst, const char* name) {
  if (dst) CopyNameCut(static_cast<char*>(dst), vst2::kVstMaxProgNameLen, name);
}

int VersionForHost(int packed) {
  return ((packed >> 16) & 0xFFFF) * 1000 + ((packed >> 8) & 0xFF) * 100 + (packed & 0xFF) * 10;
}

} // namespace

IPlugVST2::IPlugVST2(std::unique_ptr<Plugin> plugin, vst2::HostCallback hostCallback)
    : mPlugin(std::move(plugin)), mHostCallback(hostCallback), mEditor(*mPlugin) {
  Plugin& p = *mPlugin;
  // Looked at once: the flag is read at every dispatcher call.
  mDisplayReachable = p.GetConfig().plugHasUI && EditorWindow::DisplayReachable();
  mEditor.SetSizeRequestHandler([this](int w, int h) { ResizeHostWindow(w, h); });
  mAEffect.magic_number = vst2::kEffectMagic;
  mAEffect.control = &IPlugVST2::DispatcherProc;
  mAEffect.process = &IPlugVST2::ProcessAccumulatingProc;
  mAEffect.set_parameter = &IPlugVST2::SetParameterProc;
  mAEffect.get_parameter = &IPlugVST2::GetParameterProc;
  mAEffect.num_programs = p.NPresets();
  mAEffect.num_params = p.NParams();
  mAEffect.num_inputs = p.MaxNInputs();
  mAEffect.num_outputs = p.MaxNOutputs();
  mConnectedMain = p.MaxNMainInputs();
  mConnectedSide = p.MaxNSideChainInputs();
  mConnectedOutputs = p.MaxNOutputs();
  mBaseFlags = vst2::effFlagsCanReplacing | vst2::effFlagsCanDoubleReplacing;
  if (p.DoesStateChunks()) mBaseFlags |= vst2::effFlagsProgramChunks;
  mAEffect.flags = mBaseFlags | (mDisplayReachable ? vst2::effFlagsHasEditor : 0);
  mAEffect.delay = p.GetLatency();
  mAEffect._unknown_float_00 = 1.0f;
  mAEffect.effect_internal = this;
  mAEffect.unique_id = p.GetUniqueID();
  mAEffect.version = VersionForHost(p.GetPluginVersion());
  mAEffect.process_float = &IPlugVST2::ProcessReplacingProc;
  mAEffect.process_double = &IPlugVST2::ProcessDoubleReplacingProc;
  p.SetHostBinding(this);
}

IPlugVST2::~IPlugVST2() {
  mEditor.Close();
  if (mPlugin) mPlugin->SetHostBinding(nullptr);
}

intptr_t IPlugVST2::CallHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  return mHostCallback ? mHostCallback(&mAEffect, opcode, index, value, ptr, opt) : 0;
}

void IPlugVST2::InformHostOfParamChange(int paramIdx, double normalizedValue) {
  CallHost(vst2::audioMasterBeginEdit, paramIdx, 0, nullptr, 0.0f);
  CallHost(vst2::audioMasterAutomate, paramIdx, 0, nullptr, static_cast<float>(normalizedValue));
  CallHost(vst2::audioMasterEndEdit, paramIdx, 0, nullptr, 0.0f);
}

void IPlugVST2::InformHostOfLatency(int latencySamples) {
  mAEffect.delay = latencySamples;
  CallHost(vst2::audioMasterIOChanged, 0, 0, nullptr, 0.0f);
}

void IPlugVST2::IdentifyHost() {
  char product[vst2::kVstHostStringLen] = {};
  CallHost(vst2::audioMasterGetProductString, 0, 0, product, 0.0f);
  product[sizeof product - 1] = '\0';
  int version = 0;
  if (product[0] != '\0') version = static_cast<int>(CallHost(vst2::audioMasterGetVendorVersion, 0, 0, nullptr, 0.0f));
  mPlugin->SetHost(product, version);
}

bool IPlugVST2::EditorOffered() const { return mDisplayReachable && mPlugin->HasUI(); }

void IPlugVST2::SyncEditorFlag() { mAEffect.flags = mBaseFlags | (EditorOffered() ? vst2::effFlagsHasEditor : 0); }

bool IPlugVST2::OpenEditor(void* parent) {
  if (!EditorOffered()) return false;
  return mEditor.Open(reinterpret_cast<uintptr_t>(parent));
}

void IPlugVST2::ResizeHostWindow(int width, int height) {
  CallHost(vst2::audioMasterSizeWindow, width, height, nullptr, 0.0f);
}

void IPlugVST2::PumpIdle() {
  const auto now = std::chrono::steady_clock::now();
  if (mIdleStarted && now - mLastIdle < kIdlePeriod) return;
  mIdleStarted = true;
  mLastIdle = now;
  mPlugin->OnTimer();
}

bool IPlugVST2::WriteProgramChunk(IByteChunk& out) {
  out.Clear();
  out.Put(kChunkMagic);
  out.Put(kChunkVersion);
  return mPlugin->SaveState(out);
}

bool IPlugVST2::WriteBankChunk(IByteChunk& out) {
  Plugin& p = *mPlugin;
  p.ModifyCurrentPreset();
  out.Clear();
  out.Put(kChunkMagic);
  out.Put(kChunkVersion);
  out.Put(static_cast<int32_t>(p.NPresets()));
  for (int i = 0; i < p.NPresets(); ++i) {
    PresetSlot* slot = p.GetPreset(i);
    out.PutStr(slot->mName);
    out.Put(static_cast<int32_t>(slot->mUsed ? 1 : 0));
    if (slot->mUsed) out.PutBytes(slot->mChunk.GetData(), slot->mChunk.Size());
  }
  out.Put(static_cast<int32_t>(p.GetCurrentPresetIdx()));
  return true;
}

bool IPlugVST2::SetArrangement(int nInputs, int nOutputs) {
  // Main and side-chain counts of the configuration with these totals; a configuration whose
  // main inputs alone match stands for one without its side-chain connected.
  for (const IOConfig& c : mPlugin->GetIOConfigs()) {
    if (c.outputs == nOutputs && c.mainInputs + c.sideChainInputs == nInputs) {
      mConnectedMain = c.mainInputs;
      mConnectedSide = c.sideChainInputs;
      mConnectedOutputs = nOutputs;
      return true;
    }
  }
  for (const IOConfig& c : mPlugin->GetIOConfigs()) {
    if (c.outputs == nOutputs && c.mainInputs == nInputs) {
      mConnectedMain = nInputs;
      mConnectedSide = 0;
      mConnectedOutputs = nOutputs;
      return true;
    }
  }
  return false;
}

int IPlugVST2::CheckBank(const IByteChunk& in, int pos) const {
  const Plugin& p = *mPlugin;
  int32_t n = 0;
  pos = in.Get(&n, pos);
  if (pos < 0 || n < 0) return -1;
  for (int i = 0; i < n; ++i) {
    int32_t length = 0, used = 0;
    // The slot's name: a length and that many bytes, checked without being read.
    pos = in.Get(&length, pos);
    if (pos < 0 || !in.Fits(pos, length)) return -1;
    pos = in.Get(&used, pos + length);
    if (pos < 0) return -1;
    if (!used) continue;
    const int end = p.CheckState(in, pos);
    if (end <= pos) return -1;
    pos = end;
  }
  int32_t current = 0;
  return in.Get(&current, pos);
}

int IPlugVST2::ReadBank(const IByteChunk& in, int pos) {
  // Checked whole first: a bank that fails part-way changes neither a slot nor a parameter.
  const int end = CheckBank(in, pos);
  if (end < 0) return -1;
  Plugin& p = *mPlugin;
  int32_t n = 0;
  pos = in.Get(&n, pos);
  for (int i = 0; i < n; ++i) {
    std::string name;
    int32_t used = 0;
    pos = in.GetStr(name, pos);
    pos = in.Get(&used, pos);
    if (!used) continue;
    const int next = p.LoadState(in, pos);
    if (PresetSlot* slot = p.GetPreset(i)) {
      slot->mChunk.Clear();
      slot->mChunk.PutBytes(in.GetData() + pos, next - pos);
      slot->mUsed = true;
      slot->SetName(name.c_str());
    }
    pos = next;
  }
  int32_t current = 0;
  in.Get(&current, pos);
  if (current != p.GetCurrentPresetIdx() && p.GetPreset(current)) p.RestorePreset(current);
  return end;
}

bool IPlugVST2::ReadChunk(const IByteChunk& in, bool isPreset) {
  int start = 0;
  int32_t magic = 0, version = 0;
  if (in.Get(&magic, 0) >= 0 && magic == kChunkMagic && in.Get(&version, 4) >= 0) start = 8;
  // The whole carrier must hold what it says and nothing more; anything else is refused
  // before a parameter, a slot or a name has changed.
  if (!isPreset && start == 8 && version >= kChunkVersion) {
    if (CheckBank(in, start) != in.Size()) return false;
    ReadBank(in, start);
  } else {
    if (mPlugin->CheckState(in, start) != in.Size() || in.Size() <= start) return false;
    mPlugin->LoadState(in, start);
    mPlugin->ModifyCurrentPreset();
  }
  // The host's generic view and program list read everything again.
  CallHost(vst2::audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
  return true;
}

intptr_t IPlugVST2::Dispatch(vst2::Opcode opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  Plugin& p = *mPlugin;
  SyncEditorFlag();
  switch (opcode) {
    case vst2::effOpen:
      IdentifyHost();
      p.OnParamReset(kReset);
      return 0;
    case vst2::effClose:
      delete this;
      return 1;
    case vst2::effSetProgram:
      if (value >= 0 && value < p.NPresets() && value != p.GetCurrentPresetIdx()) p.RestorePreset(static_cast<int>(value));
      return 0;
    case vst2::effGetProgram:
      return p.GetCurrentPresetIdx();
    case vst2::effSetProgramName:
      if (PresetSlot* slot = p.GetPreset(p.GetCurrentPresetIdx())) slot->SetName(ProgramNameFromHost(ptr).c_str());
      return 0;
    case vst2::effGetProgramName:
      CopyProgramName(ptr, p.GetPresetName(p.GetCurrentPresetIdx()));
      return 0;
    case vst2::effGetProgramNameIndexed:
      if (index < 0 || index >= p.NPresets()) return 0;
      CopyProgramName(ptr, p.GetPresetName(index));
      return 1;
    case vst2::effGetParamLabel:
      if (const IParam* param = p.GetParam(index)) CopyText(ptr, param->GetLabel(), vst2::kVstMaxParamStrLen);
      return 0;
    case vst2::effGetParamDisplay:
      if (const IParam* param = p.GetParam(index)) CopyText(ptr, param->GetDisplay().c_str(), vst2::kVstMaxParamStrLen);
      return 0;
    case vst2::effGetParamName:
      if (const IParam* param = p.GetParam(index)) CopyText(ptr, param->GetName(), vst2::kVstMaxParamStrLen);
      return 0;
    case vst2::effCanBeAutomated: {
      const IParam* param = p.GetParam(index);
      return param && param->GetCanAutomate() ? 1 : 0;
    }
    case vst2::effString2Parameter: {
      IParam* param = p.GetParam(index);
      double v = 0.0;
      if (!param || !ptr || !param->StringToValue(static_cast<const char*>(ptr), &v)) return 0;
      return p.SetParameterValueFromHost(index, param->ToNormalized(param->Constrain(v))) ? 1 : 0;
    }
    case vst2::effSetSampleRate:
      if (p.SetSampleRate(opt)) p.OnStreamReset();
      return 0;
    case vst2::effSetBlockSize:
      // An absurd size is refused: the previous set-up stays and processing goes on.
      if (Plugin::IsUsableBlockSize(value) && p.SetBlockSize(static_cast<int>(value))) p.OnStreamReset();
      return 0;
    case vst2::effMainsChanged:
      if (value == 0) p.OnStreamReset();
      return 0;
    case vst2::effEditGetRect: {
      if (!ptr) return 0;
      if (!EditorOffered()) {
        *static_cast<vst2::ERect**>(ptr) = nullptr;
        return 0;
      }
      int w = 0, h = 0;
      mEditor.GetSize(w, h);
      mEditorRect = vst2::ERect{0, 0, static_cast<int16_t>(std::min(h, 32767)), static_cast<int16_t>(std::min(w, 32767))};
      *static_cast<vst2::ERect**>(ptr) = &mEditorRect;
      return 1;
    }
    case vst2::effEditOpen:
      return OpenEditor(ptr) ? 1 : 0;
    case vst2::effEditClose:
      mEditor.Close();
      return 0;
    case vst2::effEditIdle:
      // The plug-in's idle tick first: it may resize the editor before it is drawn.
      PumpIdle();
      mEditor.Idle();
      return 0;
    case vst2::effIdle:
      PumpIdle();
      return 0;
    case vst2::effGetChunk: {
      if (!ptr) return 0;
      const bool ok = index ? WriteProgramChunk(mChunk) : WriteBankChunk(mChunk);
      if (!ok) {
        *static_cast<void**>(ptr) = nullptr;
        return 0;
      }
      *static_cast<void**>(ptr) = mChunk.GetData();
      return mChunk.Size();
    }
    case vst2::effSetChunk: {
      if (!ptr || value <= 0 || value > INT_MAX) return 0;
      IByteChunk in;
      in.PutBytes(ptr, static_cast<int>(value));
      return ReadChunk(in, index != 0) ? 1 : 0;
    }
    case vst2::effGetPlugCategory:
      return vst2::kPlugCategEffect;
    case vst2::effSetSpeakerArrangement: {
      const auto* ins = reinterpret_cast<const vst2::VstSpeakerArrangementHead*>(value);
      const auto* outs = static_cast<const vst2::VstSpeakerArrangementHead*>(ptr);
      if (!ins || !outs) return 0;
      return SetArrangement(ins->numChannels, outs->numChannels) ? 1 : 0;
    }
    case vst2::effSetBypass:
      p.SetBypassed(value != 0);
      return 1;
    case vst2::effGetEffectName:
      CopyText(ptr, p.GetPluginName(), vst2::kVstMaxEffectNameLen);
      return 1;
    case vst2::effGetVendorString:
      CopyText(ptr, p.GetMfrName(), vst2::kVstMaxVendorStrLen);
      return 1;
    case vst2::effGetProductString:
      CopyText(ptr, p.GetProductName(), vst2::kVstMaxProductStrLen);
      return 1;
    case vst2::effGetVendorVersion:
      return mAEffect.version;
    case vst2::effVendorSpecific:
      if (index == vst2::kPreSonusVendorID && value == vst2::kGetGainReductionValueInDb && ptr) {
        *static_cast<float*>(ptr) = p.GetBypassed() ? 0.0f : static_cast<float>(p.GetGainReductionDb());
        return 1;
      }
      return 0;
    case vst2::effCanDo:
      if (!ptr) return 0;
      if (std::strcmp(static_cast<const char*>(ptr), vst2::kCanDoGainReductionInfo) == 0) return 1;
      if (std::strcmp(static_cast<const char*>(ptr), "bypass") == 0) return 1;
      return 0;
    case vst2::effGetVstVersion:
      return vst2::kVstVersion;
    case vst2::effSetProcessPrecision:
      // Both precisions are processed.
      return value == vst2::kVstProcessPrecision32 || value == vst2::kVstProcessPrecision64 ? 1 : 0;
    case vst2::effStartProcess:
    case vst2::effStopProcess:
      // The stream reset follows the host's switching on and off (effMainsChanged).
      return 1;
    default:
      return 0;
  }
}

void IPlugVST2::ProcessDoubles(const double* const* inputs, double* const* outputs, int nFrames) {
  if (!outputs) return;
  // The host's pins: main inputs first, then the side-chain, as the arrangement connects them.
  // The inputs are only read.
  double* const* in = const_cast<double* const*>(inputs);
  double* const* side = in ? in + mConnectedMain : nullptr;
  mPlugin->ProcessBuffers(in, mConnectedMain, side, mConnectedSide, outputs, mConnectedOutputs, nFrames);
}

void IPlugVST2::RefreshDelay() {
  // A plain 32-bit field the host reads from any of its threads.
  __atomic_store_n(&mAEffect.delay, static_cast<int32_t>(mPlugin->GetCurrentLatency()), __ATOMIC_RELAXED);
}

void IPlugVST2::ProcessFloat(const float* const* inputs, float** outputs, int nFrames, bool accumulate) {
  // The host's pins as for 64-bit samples; the platform widens and narrows them.
  const float* const* side = inputs ? inputs + mConnectedMain : nullptr;
  mPlugin->ProcessBuffers(inputs, mConnectedMain, side, mConnectedSide, outputs, mConnectedOutputs, nFrames, accumulate);
}

intptr_t IPlugVST2::DispatcherProc(vst2::AEffect* e, vst2::Opcode opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  IPlugVST2* self = FromEffect(e);
  if (!self) return 0;
  const intptr_t result = self->Dispatch(opcode, index, value, ptr, opt);
  if (opcode != vst2::effClose) self->RefreshDelay();
  return result;
}

void IPlugVST2::ProcessAccumulatingProc(vst2::AEffect* e, const float* const* inputs, float** outputs, int32_t n) {
  if (IPlugVST2* self = FromEffect(e)) {
    self->ProcessFloat(inputs, outputs, n, true);
    self->RefreshDelay();
  }
}

void IPlugVST2::ProcessReplacingProc(vst2::AEffect* e, const float* const* inputs, float** outputs, int32_t n) {
  if (IPlugVST2* self = FromEffect(e)) {
    self->ProcessFloat(inputs, outputs, n, false);
    self->RefreshDelay();
  }
}

void IPlugVST2::ProcessDoubleReplacingProc(vst2::AEffect* e, const double* const* inputs, double** outputs, int32_t n) {
  if (IPlugVST2* self = FromEffect(e)) {
    self->ProcessDoubles(inputs, outputs, n);
    self->RefreshDelay();
  }
}

void IPlugVST2::SetParameterProc(vst2::AEffect* e, uint32_t index, float value) {
  if (IPlugVST2* self = FromEffect(e)) {
    if (index <= static_cast<uint32_t>(INT_MAX)) self->mPlugin->SetParameterValueFromHost(static_cast<int>(index), value);
    self->RefreshDelay();
  }
}

float IPlugVST2::GetParameterProc(vst2::AEffect* e, uint32_t index) {
  IPlugVST2* self = FromEffect(e);
  const IParam* param = self && index <= static_cast<uint32_t>(INT_MAX) ? self->mPlugin->GetParam(static_cast<int>(index)) : nullptr;
  return param ? static_cast<float>(param->GetNormalized()) : 0.0f;
}

} // namespace iplug
