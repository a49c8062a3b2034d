// The VST2 side of the module loader: the host callback and the instance driver.
#include "host/module_loader_internal.h"
#include "platform/vst2/vst2_abi.h"

#include <algorithm>
#include <cstring>

namespace host::detail {

namespace {

constexpr int kSpeakerPropertiesBytes = sizeof(vst_speaker_properties); // one speaker's record after the head
constexpr int kMaxSpeakers = 8;
constexpr int32_t kSpeakerArrMono = VST_ARRANGEMENT_TYPE_MONO, kSpeakerArrStereo = VST_ARRANGEMENT_TYPE_STEREO,
                  kSpeakerArrUserDefined = VST_ARRANGEMENT_TYPE_CUSTOM;

class Vst2Instance;
// The instance whose VSTPluginMain call is running: its effect has no host pointer yet.
thread_local Vst2Instance* tCreating = nullptr;

// Each instance wraps one effect made by the module's VSTPluginMain. Create must succeed before
// any other call, because most methods read mEffect without checking it.
class Vst2Instance final : public PluginInstance {
public:
  // The library is held by shared pointer so the module stays loaded for as long as the effect's
  // code can run.
  Vst2Instance(std::shared_ptr<Module::Library> lib, const InstanceOptions& options)
      : PluginInstance(options), mLib(std::move(lib)) {}
  ~Vst2Instance() override;

  bool Create(std::string* error);

  ModuleFormat Format() const override { return ModuleFormat::kVST2; }
  bool Prepare(double sampleRate, int maxBlockSize) override;
  bool Process(const double* const* mainIn, const double* const* sideChain, double* const* out, int nFrames) override;
  int NumParams() const override { return mEffect->num_params; }
  std::string ParamName(int index) const override { return Text(vst2::effGetParamName, index); }
  std::string ParamDisplay(int index) const override { return Text(vst2::effGetParamDisplay, index); }
  double GetParam(int index) const override {
    // An index outside 0..num_params-1 reads as 0.0 rather than reaching the plug-in.
    return index >= 0 && index < mEffect->num_params ? mEffect->get_parameter(mEffect, index) : 0.0;
  }
  bool SetParam(int index, double normalized) override {
    if (index < 0 || index >= mEffect->num_params) return false;
    // The previous call is saved and restored, so a SetParam made while another call is marked
    // (for example kProcess) leaves that mark in place afterwards.
    const HostCall before = mCall;
    mCall = HostCall::kSetParam;
    mEffect->set_parameter(mEffect, index, static_cast<float>(normalized));
    mCall = before;
    return true;
  }
  // This succeeds only when the plug-in answers effSetBypass with a nonzero value; a plug-in that
  // ignores the opcode reports failure.
  bool SetBypass(bool bypassed) override { return Dispatch(vst2::effSetBypass, 0, bypassed ? 1 : 0, nullptr) != 0; }
  bool SaveState(std::vector<uint8_t>& state) override { return GetChunk(state, true); }
  bool LoadState(const std::vector<uint8_t>& state) override { return SetChunk(state, true); }
  bool SaveBank(std::vector<uint8_t>& bank) override { return GetChunk(bank, false); }
  bool LoadBank(const std::vector<uint8_t>& bank) override { return SetChunk(bank, false); }
  // The delay field is read fresh on each call, so a value the plug-in changes after
  // audioMasterIOChanged is seen at once.
  int Latency() const override { return mEffect->delay; }
  std::optional<double> GainReductionDb() override;
  void Idle() override {
    mCall = HostCall::kIdle;
    // effEditIdle is sent even when no editor window is open, unlike EditorIdle below.
    Dispatch(vst2::effEditIdle, 0, 0, nullptr);
    mCall = HostCall::kNone;
  }

  bool HasEditor() override { return (mEffect->flags & vst2::effFlagsHasEditor) != 0; }
  bool EditorSize(int& width, int& height) override {
    vst2::ERect* r = nullptr;
    // effEditGetRect stores a pointer to a rectangle that the plug-in owns; the host only reads it
    // and never frees it.
    if (!HasEditor() || !Dispatch(vst2::effEditGetRect, 0, 0, &r) || !r) return false;
    width = r->right - r->left;
    height = r->bottom - r->top;
    return width > 0 && height > 0;
  }
  bool OpenEditor() override {
    // An editor that is already open counts as success, and no second window is made.
    if (mWindow) return true;
    int w = 0, h = 0;
    if (!EditorSize(w, h)) return false;
    // The window is sized to the rectangle the plug-in reported before the editor is attached to
    // it.
    mWindow = HostWindow::Create(w, h, MORVANE2_PRODUCT_NAME " (VST2)");
    if (!mWindow) return false;
    if (!Dispatch(vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(mWindow->Id()))) {
      // If the plug-in refuses effEditOpen, the window is destroyed so that mWindow stays null and
      // a later OpenEditor retries from scratch.
      mWindow.reset();
      return false;
    }
    return true;
  }
  void CloseEditor() override {
    if (!mWindow) return;
    // The plug-in is told to close before the window goes away, so it never draws into a destroyed
    // window.
    Dispatch(vst2::effEditClose, 0, 0, nullptr);
    mWindow.reset();
  }
  void EditorIdle() override {
    if (mWindow) Dispatch(vst2::effEditIdle, 0, 0, nullptr);
  }

  vst2::AEffect* Effect() const { return mEffect; }
  intptr_t HostCallback(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
  static intptr_t Callback(vst2::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

private:
  intptr_t Dispatch(vst2::Opcode opcode, int32_t index, intptr_t value, void* ptr, float opt = 0.0f) const {
    return mEffect->control(mEffect, opcode, index, value, ptr, opt);
  }
  std::string Text(vst2::Opcode opcode, int index) const {
    char buf[256] = {};
    Dispatch(opcode, index, 0, buf);
    // The last byte is forced to NUL, so a plug-in that fills all 256 bytes still yields a
    // terminated string of at most 255 characters.
    buf[sizeof buf - 1] = '\0';
    return buf;
  }
  void Stop();
  // effGetChunk / effSetChunk of the current program or of the whole bank.
  bool GetChunk(std::vector<uint8_t>& data, bool program);
  bool SetChunk(const std::vector<uint8_t>& data, bool program);

  std::shared_ptr<Module::Library> mLib;
  vst2::AEffect* mEffect = nullptr;
  // True between a successful Prepare and Stop; Process refuses to run while it is false.
  bool mRunning = false;
  // Chosen in Prepare: the 64-bit path is used only when it was asked for, the flag is set and
  // process_double is present.
  bool mUseDouble = false;
  double mSampleRate = 44100.0;
  int mMaxBlock = 0;
  // Zeroed buffer that grows but never shrinks; any input pin without a signal points here.
  std::vector<double> mSilence;
  std::vector<float> mFloatIn, mFloatOut;
  // The block's pins and copies, kept from block to block: a host allocates nothing per block.
  std::vector<const double*> mPins;
  std::vector<double*> mOutPins, mCopyPins;
  // mSpare takes outputs the caller did not ask for, and mCopy holds the 64-bit copies of the
  // inputs.
  std::vector<double> mSpare, mCopy;
  std::vector<float*> mFloatInPins, mFloatOutPins;
};

intptr_t Vst2Instance::Callback(vst2::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  // Once Create has stored the instance in host_internal, callbacks find it there; during
  // VSTPluginMain that field is still empty, so the thread-local tCreating is used instead.
  Vst2Instance* self = effect && effect->host_internal ? static_cast<Vst2Instance*>(effect->host_internal) : tCreating;
  // The version is answered even when no instance can be found, because a plug-in may ask for it
  // before it has any host pointer.
  if (opcode == vst2::audioMasterVersion) return vst2::kVstVersion;
  // A callback with no instance behind it is answered with 0.
  return self ? self->HostCallback(opcode, index, value, ptr, opt) : 0;
}

intptr_t Vst2Instance::HostCallback(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  switch (opcode) {
    case vst2::audioMasterAutomate:
      // Automation is logged by the plug-in's parameter index together with the value it sent in
      // opt.
      mLog.paramEdits.push_back({index, static_cast<double>(opt)});
      return 1;
    case vst2::audioMasterIOChanged:
      if (mEffect) ReportLatency(mEffect->delay);
      return 1;
    case vst2::audioMasterGetSampleRate:
      return static_cast<intptr_t>(mSampleRate);
    case vst2::audioMasterGetBlockSize:
      return mMaxBlock;
    case vst2::audioMasterGetProductString:
      if (ptr) {
        // The host name is cut to fit the product buffer with room left for the NUL: a limit of 64
        // and a 70-character name copy 63 bytes.
        const size_t n = std::min(mOptions.hostName.size(), static_cast<size_t>(vst2::kVstMaxProductStrLen - 1));
        std::memcpy(ptr, mOptions.hostName.data(), n);
        static_cast<char*>(ptr)[n] = '\0';
      }
      return 1;
    case vst2::audioMasterGetVendorString:
      if (ptr) std::strcpy(static_cast<char*>(ptr), identity::kProductName);
      return 1;
    case vst2::audioMasterGetVendorVersion:
      return 1;
    case vst2::audioMasterSizeWindow:
      // The requested size arrives as width in index and height in value.
      OnEditorResize(index, static_cast<int>(value));
      return 1;
    case vst2::audioMasterCanDo:
      // sizeWindow is the only capability the host reports; any other query, or a null string,
      // gets 0.
      return ptr && std::strcmp(static_cast<const char*>(ptr), "sizeWindow") == 0 ? 1 : 0;
    case vst2::audioMasterUpdateDisplay:
      ++mLog.paramValuesChanged;
      return 1;
    case vst2::audioMasterBeginEdit:
    case vst2::audioMasterEndEdit:
      return 1;
    default:
      return 0;
  }
}

Vst2Instance::~Vst2Instance() {
  // If Create failed before an effect existed, there is nothing to close.
  if (!mEffect) return;
  CloseEditor();
  // The editor is closed and processing stopped before effClose, so the plug-in is never closed
  // while running or showing its window.
  Stop();
  Dispatch(vst2::effClose, 0, 0, nullptr);
}

bool Vst2Instance::Create(std::string* error) {
  mCall = HostCall::kCreate;
  // tCreating is set only for the span of VSTPluginMain, so callbacks made during creation reach
  // this instance and later calls on this thread do not.
  tCreating = this;
  void* e = mLib->vst2.pluginMain(reinterpret_cast<void*>(&Vst2Instance::Callback));
  tCreating = nullptr;
  auto* effect = static_cast<vst2::AEffect*>(e);
  if (!effect || effect->magic_number != vst2::kEffectMagic) {
    SetError(error, "the module's VSTPluginMain gave no plug-in");
    return false;
  }
  mEffect = effect;
  // From here on, Callback finds this instance through the effect itself.
  mEffect->host_internal = this;
  Dispatch(vst2::effOpen, 0, 0, nullptr);
  const int nIn = mOptions.mainInputs + mOptions.sideChainInputs;
  // The layout may use fewer pins than the plug-in has, never more; for example, 2 main plus 1
  // side-chain input needs at least 3 input pins.
  if (nIn > mEffect->num_inputs || mOptions.outputs > mEffect->num_outputs) {
    SetError(error, "the plug-in has too few inputs or outputs for this layout");
    return false;
  }
  if (nIn != mEffect->num_inputs || mOptions.outputs != mEffect->num_outputs) {
    // Tells the plug-in which of its pins carry signal.
    auto arrangement = [](int channels) {
      // The record is a 4-byte arrangement type, then a 4-byte channel count, then room for eight
      // zeroed speaker records.
      std::vector<uint8_t> buf(8 + kSpeakerPropertiesBytes * kMaxSpeakers, 0);
      // One channel maps to mono and two to stereo; any other count, such as 3, is sent as
      // user-defined.
      const int32_t type = channels == 1 ? kSpeakerArrMono : channels == 2 ? kSpeakerArrStereo : kSpeakerArrUserDefined;
      std::memcpy(buf.data(), &type, 4);
      std::memcpy(buf.data() + 4, &channels, 4);
      return buf;
    };
    std::vector<uint8_t> ins = arrangement(nIn), outs = arrangement(mOptions.outputs);
    // The input arrangement travels through the value argument and the output arrangement through
    // ptr.
    Dispatch(vst2::effSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(ins.data()), outs.data());
  }
  mCall = HostCall::kNone;
  return true;
}

void Vst2Instance::Stop() {
  if (!mRunning) return;
  // Processing is stopped before the plug-in is switched off, the reverse of the order Prepare
  // uses to start it.
  Dispatch(vst2::effStopProcess, 0, 0, nullptr);
  Dispatch(vst2::effMainsChanged, 0, 0, nullptr);
  mRunning = false;
}

bool Vst2Instance::Prepare(double sampleRate, int maxBlockSize) {
  mCall = HostCall::kPrepare;
  // The plug-in is switched off before its rate and block size change, then switched on again
  // below.
  Stop();
  mSampleRate = sampleRate;
  mMaxBlock = maxBlockSize;
  Dispatch(vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
  Dispatch(vst2::effSetBlockSize, 0, maxBlockSize, nullptr);
  mUseDouble = mOptions.doublePrecision && (mEffect->flags & vst2::effFlagsCanDoubleReplacing) &&
               mEffect->process_double;
  Dispatch(vst2::effSetProcessPrecision, 0, mUseDouble ? vst2::kVstProcessPrecision64 : vst2::kVstProcessPrecision32, nullptr);
  Dispatch(vst2::effMainsChanged, 0, 1, nullptr);
  Dispatch(vst2::effStartProcess, 0, 0, nullptr);
  mRunning = true;
  mCall = HostCall::kNone;
  // The plug-in is started regardless; the result only says whether both arguments were positive.
  return sampleRate > 0.0 && maxBlockSize > 0;
}

bool Vst2Instance::Process(const double* const* mainIn, const double* const* sideChain, double* const* out, int nFrames) {
  if (!mRunning || nFrames < 0) return false;
  mCall = HostCall::kProcess;
  const size_t n = static_cast<size_t>(nFrames);
  const int pinsIn = mEffect->num_inputs, pinsOut = mEffect->num_outputs;
  if (mSilence.size() < n) mSilence.assign(n, 0.0);
  // Pins: the main channels, then the side-chain, then silence.
  std::vector<const double*>& in = mPins;
  // Every pin starts on silence, so pins the caller does not feed read zeros.
  in.assign(static_cast<size_t>(pinsIn), mSilence.data());
  for (int c = 0; c < mOptions.mainInputs && c < pinsIn; ++c)
    if (mainIn && mainIn[c]) in[static_cast<size_t>(c)] = mainIn[c];
  for (int c = 0; c < mOptions.sideChainInputs && mOptions.mainInputs + c < pinsIn; ++c)
    if (sideChain && sideChain[c]) in[static_cast<size_t>(mOptions.mainInputs + c)] = sideChain[c];
  std::vector<double>& spare = mSpare;
  // Output pins beyond the requested outputs write into spare, which is thrown away; with 4 pins,
  // 2 outputs and 128 frames, spare holds 256 doubles, pin 2 starts at spare+0 and pin 3 at
  // spare+128.
  spare.assign(n * static_cast<size_t>(std::max(pinsOut - mOptions.outputs, 0)), 0.0);
  std::vector<double*>& o = mOutPins;
  o.assign(static_cast<size_t>(pinsOut), nullptr);
  for (int c = 0; c < pinsOut; ++c)
    o[static_cast<size_t>(c)] = c < mOptions.outputs ? out[c] : spare.data() + static_cast<size_t>(c - mOptions.outputs) * n;

  if (mUseDouble) {
    // Inputs are copied: a plug-in may write its outputs before it has read every input.
    std::vector<double>& copy = mCopy;
    copy.assign(n * static_cast<size_t>(pinsIn), 0.0);
    std::vector<double*>& ip = mCopyPins;
    ip.assign(static_cast<size_t>(pinsIn), nullptr);
    for (int c = 0; c < pinsIn; ++c) {
      ip[static_cast<size_t>(c)] = copy.data() + static_cast<size_t>(c) * n;
      std::copy(in[static_cast<size_t>(c)], in[static_cast<size_t>(c)] + n, ip[static_cast<size_t>(c)]);
    }
    // The plug-in reads the private copies, so writing to an output that aliases a caller's input
    // cannot change what it reads later in the block.
    mEffect->process_double(mEffect, ip.data(), o.data(), nFrames);
  } else {
    // The 32-bit path converts every input pin to float scratch and later converts every output
    // pin back, including the spare ones.
    mFloatIn.assign(n * static_cast<size_t>(pinsIn), 0.0f);
    mFloatOut.assign(n * static_cast<size_t>(pinsOut), 0.0f);
    std::vector<float*>& fi = mFloatInPins;
    std::vector<float*>& fo = mFloatOutPins;
    fi.assign(static_cast<size_t>(pinsIn), nullptr);
    fo.assign(static_cast<size_t>(pinsOut), nullptr);
    for (int c = 0; c < pinsIn; ++c) {
      fi[static_cast<size_t>(c)] = mFloatIn.data() + static_cast<size_t>(c) * n;
      for (size_t i = 0; i < n; ++i) fi[static_cast<size_t>(c)][i] = static_cast<float>(in[static_cast<size_t>(c)][i]);
    }
    for (int c = 0; c < pinsOut; ++c) fo[static_cast<size_t>(c)] = mFloatOut.data() + static_cast<size_t>(c) * n;
    mEffect->process_float(mEffect, fi.data(), fo.data(), nFrames);
    for (int c = 0; c < pinsOut; ++c)
      for (size_t i = 0; i < n; ++i) o[static_cast<size_t>(c)][i] = static_cast<double>(fo[static_cast<size_t>(c)][i]);
  }
  // Only blocks that reached the plug-in are counted; a refused call returns before this point.
  ++mBlocks;
  mCall = HostCall::kNone;
  return true;
}

bool Vst2Instance::GetChunk(std::vector<uint8_t>& data, bool program) {
  // Chunks are used only by plug-ins that set effFlagsProgramChunks; with any other plug-in, state
  // is reported as unavailable.
  if (!(mEffect->flags & vst2::effFlagsProgramChunks)) return false;
  void* bytes = nullptr;
  // Index 1 asks for the current program and 0 for the whole bank; the plug-in keeps ownership of
  // the bytes it points to.
  const intptr_t size = Dispatch(vst2::effGetChunk, program ? 1 : 0, 0, &bytes);
  if (size <= 0 || !bytes) return false;
  const auto* b = static_cast<const uint8_t*>(bytes);
  // The bytes are copied at once, because the plug-in's buffer may change on its next call.
  data.assign(b, b + size);
  return true;
}

bool Vst2Instance::SetChunk(const std::vector<uint8_t>& data, bool program) {
  if (!(mEffect->flags & vst2::effFlagsProgramChunks) || data.empty()) return false;
  mCall = HostCall::kLoadState;
  // The plug-in is given a writable copy, since the ABI passes a non-const pointer and the
  // caller's vector must stay untouched.
  std::vector<uint8_t> copy = data;
  const bool ok = Dispatch(vst2::effSetChunk, program ? 1 : 0, static_cast<intptr_t>(copy.size()), copy.data()) != 0;
  mCall = HostCall::kNone;
  return ok;
}

std::optional<double> Vst2Instance::GainReductionDb() {
  char canDo[64];
  // The capability string is copied into a local buffer because effCanDo takes a non-const
  // pointer.
  std::strcpy(canDo, vst2::kCanDoGainReductionInfo);
  // Only a positive answer counts as support; 0 and -1 both mean no reading.
  if (Dispatch(vst2::effCanDo, 0, 0, canDo) <= 0) return std::nullopt;
  float db = 0.0f;
  // The plug-in writes its gain reduction into db; a zero result means no value was given.
  if (!Dispatch(vst2::effVendorSpecific, vst2::kPreSonusVendorID, vst2::kGetGainReductionValueInDb, &db)) return std::nullopt;
  return static_cast<double>(db);
}

} // namespace

bool OpenVst2(Module::Library& lib, std::string* error) {
  if (!lib.vst2.pluginMain) {
    SetError(error, "the module exports neither VSTPluginMain nor main");
    return false;
  }
  // A first instance tells the module's name and maker.
  InstanceOptions probe;
  // The no-op deleter lends the caller's library to the probe instance without taking ownership of
  // it.
  auto shared = std::shared_ptr<Module::Library>(&lib, [](Module::Library*) {});
  // The probe never gets a host_internal pointer; only during VSTPluginMain, through tCreating, do
  // callbacks reach it, and after that they get 0.
  Vst2Instance instance(shared, probe);
  tCreating = &instance;
  auto* effect = static_cast<vst2::AEffect*>(lib.vst2.pluginMain(reinterpret_cast<void*>(&Vst2Instance::Callback)));
  tCreating = nullptr;
  if (!effect || effect->magic_number != vst2::kEffectMagic) {
    SetError(error, "the module's VSTPluginMain gave no plug-in");
    return false;
  }
  char text[256] = {};
  effect->control(effect, vst2::effGetEffectName, 0, 0, text, 0.0f);
  lib.info.name = text;
  std::memset(text, 0, sizeof text);
  effect->control(effect, vst2::effGetVendorString, 0, 0, text, 0.0f);
  lib.info.vendor = text;
  const int32_t id = effect->unique_id;
  // The 32-bit id becomes four characters, most significant byte first: 0x41424344 gives bytes
  // 0x41, 0x42, 0x43, 0x44.
  for (int shift = 24; shift >= 0; shift -= 8) lib.info.classID.push_back(static_cast<char>((id >> shift) & 0xFF));
  lib.info.version = std::to_string(effect->version);
  lib.info.category = "Effect";
  // The probe effect is closed by hand here; the probe instance never owns it, so its destructor
  // finds mEffect null and does nothing.
  effect->control(effect, vst2::effClose, 0, 0, nullptr, 0.0f);
  return true;
}

std::unique_ptr<PluginInstance> CreateVst2Instance(std::shared_ptr<Module::Library> lib, const InstanceOptions& options,
                                                   std::string* error) {
  return MakeInstance<Vst2Instance>(std::move(lib), options, error);
}

} // namespace host::detail
