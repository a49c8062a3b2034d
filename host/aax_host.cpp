// The AAX side of the module loader on the stand-in interfaces: the host's description
// collection and descriptors, the per-instance controller, and the instance driver.
#include "host/module_loader_internal.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace host::detail {

namespace {

using namespace aax;

class PropertyMap final : public AAX_IPropertyMap {
public:
  AAX_Result AddProperty(AAX_EProperty property, int32_t value) override {
    values.emplace_back(property, value);
    return AAX_SUCCESS;
  }
  std::vector<std::pair<AAX_EProperty, int32_t>> values;
};

class ComponentDescriptor final : public AAX_IComponentDescriptor {
public:
  AAX_Result AddAudioIn() override { return ++info.audioInputs, AAX_SUCCESS; }
  AAX_Result AddAudioOut() override { return ++info.audioOutputs, AAX_SUCCESS; }
  AAX_Result AddSideChainIn() override { return ++info.sideChainInputs, AAX_SUCCESS; }
  AAX_Result AddMIDINode(const char*, uint32_t, bool) override { return ++info.midiNodes, AAX_SUCCESS; }
  AAX_IPropertyMap* NewPropertyMap() override { return &maps.emplace_back(); }
  AAX_Result AddProcessProc(AAX_CRenderProc proc, AAX_IPropertyMap* properties) override {
    if (!proc || !properties) return AAX_ERROR_NULL_OBJECT;
    info.renderProc = proc;
    info.properties = static_cast<PropertyMap*>(properties)->values;
    return AAX_SUCCESS;
  }
  AaxComponentInfo info;
  std::deque<PropertyMap> maps;
};

class EffectDescriptor final : public AAX_IEffectDescriptor {
public:
  AAX_Result AddName(const char* name) override {
    if (!name) return AAX_ERROR_NULL_OBJECT;
    info.names.emplace_back(name);
    return AAX_SUCCESS;
  }
  AAX_Result AddCategory(uint32_t category) override {
    info.categories.push_back(category);
    return AAX_SUCCESS;
  }
  AAX_IComponentDescriptor* NewComponentDescriptor() override { return &components.emplace_back(); }
  AAX_Result AddComponent(AAX_IComponentDescriptor* component) override {
    if (!component) return AAX_ERROR_NULL_OBJECT;
    info.components.push_back(static_cast<ComponentDescriptor*>(component)->info);
    return AAX_SUCCESS;
  }
  AAX_Result AddProcPtr(AAX_CProcPtr proc, AAX_EProcPtrID id) override {
    if (!proc) return AAX_ERROR_NULL_OBJECT;
    if (id == AAX_eProcPtrID_Create_EffectParameters) info.createEffectParameters = proc;
    else if (id == AAX_eProcPtrID_Create_EffectGUI) info.createEffectGUI = proc;
    else return AAX_ERROR_UNIMPLEMENTED;
    return AAX_SUCCESS;
  }
  AaxEffectInfo info;
  std::deque<ComponentDescriptor> components;
};

// The host as the module sees it: it hands out its description collection.
class HostObjects final : public AAX_ICollection {
public:
  AAX_Result QueryInterface(uint32_t iid, void** out) override {
    if (!out) return AAX_ERROR_NULL_OBJECT;
    if (iid == kIID_Collection) {
      AddRef();
      *out = static_cast<AAX_ICollection*>(this);
      return AAX_SUCCESS;
    }
    *out = nullptr;
    return AAX_ERROR_UNIMPLEMENTED;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }

  AAX_IEffectDescriptor* NewDescriptor() override { return &effects.emplace_back(); }
  AAX_Result AddEffect(const char* effectID, AAX_IEffectDescriptor* effect) override {
    if (!effectID || !effect) return AAX_ERROR_NULL_OBJECT;
    static_cast<EffectDescriptor*>(effect)->info.effectID = effectID;
    return AAX_SUCCESS;
  }
  AAX_Result SetManufacturerName(const char* name) override {
    description.manufacturer = name ? name : "";
    return AAX_SUCCESS;
  }
  AAX_Result AddPackageName(const char* name) override {
    description.packageNames.emplace_back(name ? name : "");
    return AAX_SUCCESS;
  }
  AAX_Result SetPackageVersion(uint32_t version) override {
    description.packageVersion = version;
    return AAX_SUCCESS;
  }

  uint32_t refs = 1;
  std::deque<EffectDescriptor> effects;
  AaxDescription description;
};

class AaxInstance;

class Controller final : public AAX_IController {
public:
  explicit Controller(AaxInstance* o) : owner(o) {}
  AAX_Result GetSampleRate(double* rate) override {
    if (!rate) return AAX_ERROR_NULL_OBJECT;
    *rate = sampleRate;
    return AAX_SUCCESS;
  }
  AAX_Result GetMaxBlockSize(int32_t* frames) override {
    if (!frames) return AAX_ERROR_NULL_OBJECT;
    *frames = maxBlock;
    return AAX_SUCCESS;
  }
  AAX_Result SetSignalLatency(int32_t samples) override;
  AAX_Result GetSignalLatency(int32_t* samples) override {
    if (!samples) return AAX_ERROR_NULL_OBJECT;
    *samples = latency;
    return AAX_SUCCESS;
  }
  AAX_Result PostParameterValue(int32_t index, double normalized) override;

  AaxInstance* owner;
  double sampleRate = 44100.0;
  int32_t maxBlock = 512;
  int32_t latency = 0;
};

// The host's window around the effect's view: the view's size requests reach the instance.
class ViewContainer final : public AAX_IViewContainer {
public:
  explicit ViewContainer(AaxInstance* o) : owner(o) {}
  AAX_Result SetViewSize(int32_t width, int32_t height) override;
  AaxInstance* owner;
};

class AaxInstance final : public PluginInstance {
public:
  AaxInstance(std::shared_ptr<Module::Library> lib, const InstanceOptions& options)
      : PluginInstance(options), mLib(std::move(lib)), mController(this), mContainer(this) {}
  ~AaxInstance() override {
    CloseEditor();
    if (!mEffect) return;
    mEffect->Uninitialize();
    mEffect->Release();
  }

  bool Create(std::string* error);

  ModuleFormat Format() const override { return ModuleFormat::kAAX; }
  bool Prepare(double sampleRate, int maxBlockSize) override;
  bool Process(const double* const* mainIn, const double* const* sideChain, double* const* out, int nFrames) override;
  int NumParams() const override {
    int32_t n = 0;
    mEffect->GetNumberOfParameters(&n);
    return n;
  }
  std::string ParamName(int index) const override {
    char buf[256] = {};
    mEffect->GetParameterName(index, buf, sizeof buf);
    return buf;
  }
  std::string ParamDisplay(int index) const override {
    char buf[256] = {};
    mEffect->GetParameterValueString(index, buf, sizeof buf);
    return buf;
  }
  double GetParam(int index) const override {
    double v = 0.0;
    mEffect->GetParameterNormalizedValue(index, &v);
    return v;
  }
  bool SetParam(int index, double normalized) override {
    const HostCall before = mCall;
    mCall = HostCall::kSetParam;
    const bool ok = mEffect->SetParameterNormalizedValue(index, normalized) == AAX_SUCCESS;
    mCall = before;
    return ok;
  }
  // The master bypass goes with every render call, for an effect that says it can bypass.
  bool SetBypass(bool bypassed) override {
    if (!mCanBypass) return false;
    mBypassed = bypassed;
    return true;
  }
  bool SaveState(std::vector<uint8_t>& state) override;
  bool LoadState(const std::vector<uint8_t>& state) override;
  int Latency() const override { return mController.latency; }
  std::optional<double> GainReductionDb() override { return std::nullopt; }
  void Idle() override {
    mCall = HostCall::kIdle;
    mEffect->TimerWakeup();
    mCall = HostCall::kNone;
  }

  bool HasEditor() override {
    AAX_IEffectGUI* gui = MakeGUI();
    if (!gui) return false;
    int32_t w = 0, h = 0;
    const bool ok = gui->GetViewSize(&w, &h) == AAX_SUCCESS && w > 0 && h > 0;
    gui->Uninitialize();
    gui->Release();
    return ok;
  }
  bool EditorSize(int& width, int& height) override {
    int32_t w = 0, h = 0;
    if (!mGUI || mGUI->GetViewSize(&w, &h) != AAX_SUCCESS) return false;
    width = w;
    height = h;
    return w > 0 && h > 0;
  }
  bool OpenEditor() override {
    if (mWindow) return true;
    mGUI = MakeGUI();
    int w = 0, h = 0;
    if (!mGUI || !EditorSize(w, h) || !(mWindow = HostWindow::Create(w, h, MORVANE2_PRODUCT_NAME " (AAX)")) ||
        mGUI->SetViewContainer(mWindow->Id(), &mContainer) != AAX_SUCCESS) {
      CloseEditor();
      return false;
    }
    return true;
  }
  void CloseEditor() override {
    if (!mGUI) return;
    if (mWindow) mGUI->SetViewContainer(0, nullptr);
    mGUI->Uninitialize();
    mGUI->Release();
    mGUI = nullptr;
    mWindow.reset();
  }
  void EditorIdle() override {
    if (mGUI) mGUI->TimerWakeup();
  }
  void OnViewSize(int width, int height) { OnEditorResize(width, height); }

  AAX_IEffectParameters* Effect() const { return mEffect; }
  void OnLatency(int latency) { ReportLatency(latency); }
  void OnParam(int index, double v) { mLog.paramEdits.push_back({index, v}); }

private:
  // The effect's view, initialised with this instance; null when the module makes none.
  AAX_IEffectGUI* MakeGUI() {
    if (!mCreateGUI || !mEffect) return nullptr;
    AAX_IACFUnknown* unknown = reinterpret_cast<AAX_CreateEffectGUIProc>(mCreateGUI)();
    if (!unknown) return nullptr;
    void* out = nullptr;
    const bool ok = unknown->QueryInterface(kIID_EffectGUI, &out) == AAX_SUCCESS && out;
    unknown->Release();
    if (!ok) return nullptr;
    auto* gui = static_cast<AAX_IEffectGUI*>(out);
    if (gui->Initialize(mEffect) != AAX_SUCCESS) {
      gui->Release();
      return nullptr;
    }
    return gui;
  }

  std::shared_ptr<Module::Library> mLib;
  Controller mController;
  ViewContainer mContainer;
  AAX_CProcPtr mCreateGUI = nullptr;
  AAX_IEffectGUI* mGUI = nullptr;
  AAX_IEffectParameters* mEffect = nullptr;
  AAX_CRenderProc mRender = nullptr;
  bool mSideChain = false;
  bool mCanBypass = false;
  bool mBypassed = false;
  std::vector<float> mIn, mSide, mOut;
  // The block's channel pointers, kept from block to block: a host allocates nothing per block.
  std::vector<const float*> mInPins;
  std::vector<float*> mOutPins;
};

AAX_Result ViewContainer::SetViewSize(int32_t width, int32_t height) {
  owner->OnViewSize(width, height);
  return AAX_SUCCESS;
}

AAX_Result Controller::SetSignalLatency(int32_t samples) {
  latency = samples;
  owner->OnLatency(samples);
  return AAX_SUCCESS;
}

AAX_Result Controller::PostParameterValue(int32_t index, double normalized) {
  owner->OnParam(index, normalized);
  return AAX_SUCCESS;
}

bool AaxInstance::Create(std::string* error) {
  mCall = HostCall::kCreate;
  const AaxDescription& d = mLib->aax;
  const AaxEffectInfo* effect = nullptr;
  for (const AaxEffectInfo& e : d.effects)
    if (!e.effectID.empty()) effect = &e;
  if (!effect || !effect->createEffectParameters) {
    SetError(error, "the module registered no effect");
    return false;
  }
  // The component whose stem formats match the layout asked for.
  for (const AaxComponentInfo& c : effect->components) {
    const int in = StemChannelCount(c.Property(AAX_eProperty_InputStemFormat).value_or(-1));
    const int out = StemChannelCount(c.Property(AAX_eProperty_OutputStemFormat).value_or(-1));
    if (in == mOptions.mainInputs && out == mOptions.outputs) {
      mRender = c.renderProc;
      mSideChain = c.sideChainInputs > 0;
      mCanBypass = c.Property(AAX_eProperty_CanBypass).value_or(0) != 0;
    }
  }
  if (!mRender) {
    SetError(error, "the effect has no configuration for this channel layout");
    return false;
  }
  mCreateGUI = effect->createEffectGUI;
  auto create = reinterpret_cast<AAX_CreateEffectParametersProc>(effect->createEffectParameters);
  mEffect = create();
  if (!mEffect) {
    SetError(error, "the effect's creation procedure gave nothing");
    return false;
  }
  mCall = HostCall::kNone;
  return true;
}

bool AaxInstance::Prepare(double sampleRate, int maxBlockSize) {
  if (!(sampleRate > 0.0) || maxBlockSize <= 0) return false;
  mCall = HostCall::kPrepare;
  mController.sampleRate = sampleRate;
  mController.maxBlock = maxBlockSize;
  const bool ok = mEffect->Initialize(&mController) == AAX_SUCCESS;
  mCall = HostCall::kNone;
  return ok;
}

bool AaxInstance::Process(const double* const* mainIn, const double* const* sideChain, double* const* out, int nFrames) {
  if (nFrames < 0) return false;
  mCall = HostCall::kProcess;
  const size_t n = static_cast<size_t>(nFrames);
  const int nIn = mOptions.mainInputs, nOut = mOptions.outputs;
  mIn.assign(n * static_cast<size_t>(nIn), 0.0f);
  mOut.assign(n * static_cast<size_t>(nOut), 0.0f);
  mSide.assign(n, 0.0f);
  std::vector<const float*>& in = mInPins;
  std::vector<float*>& o = mOutPins;
  in.assign(static_cast<size_t>(nIn), nullptr);
  o.assign(static_cast<size_t>(nOut), nullptr);
  for (int c = 0; c < nIn; ++c) {
    float* d = mIn.data() + static_cast<size_t>(c) * n;
    if (mainIn && mainIn[c])
      for (size_t i = 0; i < n; ++i) d[i] = static_cast<float>(mainIn[c][i]);
    in[static_cast<size_t>(c)] = d;
  }
  for (int c = 0; c < nOut; ++c) o[static_cast<size_t>(c)] = mOut.data() + static_cast<size_t>(c) * n;
  const bool side = mSideChain && mOptions.sideChainInputs > 0 && sideChain && sideChain[0];
  if (side)
    for (size_t i = 0; i < n; ++i) mSide[i] = static_cast<float>(sideChain[0][i]);
  AAX_SRenderContext ctx{mEffect, in.data(), nIn, side ? mSide.data() : nullptr, o.data(), nOut, nFrames, mBypassed ? 1 : 0};
  mRender(&ctx);
  for (int c = 0; c < nOut; ++c)
    for (size_t i = 0; i < n; ++i) out[c][i] = static_cast<double>(o[static_cast<size_t>(c)][i]);
  ++mBlocks;
  mCall = HostCall::kNone;
  return true;
}

bool AaxInstance::SaveState(std::vector<uint8_t>& state) {
  AAX_CTypeID id = 0;
  uint32_t size = 0;
  if (mEffect->GetChunkIDFromIndex(0, &id) != AAX_SUCCESS || mEffect->GetChunkSize(id, &size) != AAX_SUCCESS) return false;
  std::vector<uint8_t> storage(ChunkAllocSize(static_cast<int32_t>(size)));
  auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
  chunk->fSize = static_cast<int32_t>(size);
  if (mEffect->GetChunk(id, chunk) != AAX_SUCCESS) return false;
  state.assign(chunk->fData, chunk->fData + chunk->fSize);
  return true;
}

bool AaxInstance::LoadState(const std::vector<uint8_t>& state) {
  AAX_CTypeID id = 0;
  if (mEffect->GetChunkIDFromIndex(0, &id) != AAX_SUCCESS) return false;
  mCall = HostCall::kLoadState;
  std::vector<uint8_t> storage(ChunkAllocSize(static_cast<int32_t>(state.size())));
  auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
  chunk->fSize = static_cast<int32_t>(state.size());
  chunk->fChunkID = id;
  if (!state.empty()) std::memcpy(chunk->fData, state.data(), state.size());
  const bool ok = mEffect->SetChunk(id, chunk) == AAX_SUCCESS;
  mCall = HostCall::kNone;
  return ok;
}

} // namespace

bool OpenAax(Module::Library& lib, std::string* error) {
  const AaxEntryPoints& e = lib.aaxEntry;
  if (!e.registerPlugin) {
    SetError(error, "the module does not export ACFRegisterPlugin");
    return false;
  }
  auto hostObjects = std::make_shared<HostObjects>();
  lib.aaxHost = hostObjects;
  if (e.startup && e.startup(hostObjects.get()) != AAX_SUCCESS) {
    SetError(error, "ACFStartup failed");
    return false;
  }
  lib.shutdown = [&lib] {
    if (lib.aaxEntry.shutdown) lib.aaxEntry.shutdown(static_cast<HostObjects*>(lib.aaxHost.get()));
  };
  AAX_IACFUnknown* definition = nullptr;
  const AAX_Result r = e.registerPlugin(hostObjects.get(), &definition);
  if (definition) definition->Release();
  lib.aax = hostObjects->description;
  lib.aax.result = r;
  for (const EffectDescriptor& d : hostObjects->effects) lib.aax.effects.push_back(d.info);
  if (r != AAX_SUCCESS) {
    SetError(error, "ACFRegisterPlugin failed with " + std::to_string(r));
    return false;
  }
  for (const AaxEffectInfo& d : lib.aax.effects) {
    if (d.effectID.empty()) continue;
    lib.info.classID = d.effectID;
    lib.info.name = d.names.empty() ? "" : d.names.front();
  }
  lib.info.vendor = lib.aax.manufacturer;
  const uint32_t v = lib.aax.packageVersion;
  lib.info.version = std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
  return true;
}

std::unique_ptr<PluginInstance> CreateAaxInstance(std::shared_ptr<Module::Library> lib, const InstanceOptions& options,
                                                  std::string* error) {
  return MakeInstance<AaxInstance>(std::move(lib), options, error);
}

} // namespace host::detail
