/*
 * Binds a Plugin to the reduced AAX interfaces. DescribeAaxConfiguration registers one component
 * per call, with its audio, side-chain and MIDI nodes, its properties and the static render
 * callback. IPlugAAX is the host's effect-parameters object for one instance: Initialize hands the
 * controller's rate and block size to the plug-in, parameters and a single chunk map onto the
 * plug-in's parameters and saved state, and the plug-in's change and latency reports go back
 * through the controller while one is set. IPlugAAXGUI holds a reference on its IPlugAAX and an
 * EditorWindow, which is opened into the host's X window and driven by TimerWakeup.
 */
#include "platform/aax/iplug_aax.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace iplug {

namespace {

// TimerWakeup runs the plug-in's OnTimer at most once per this period, however often the host
// calls it.
constexpr std::chrono::milliseconds kIdlePeriod{20};
// AAX hosts are always named so: the latency rules key on it.
constexpr const char* kAaxHostName = "ProTools";

// Copies at most size-1 bytes and always writes a terminator when dst is usable; a null src gives
// an empty string. Example: size 4 and "Gain" give "Gai".
void CopyText(char* dst, int32_t size, const char* src) {
  if (!dst || size <= 0) return;
  const size_t n = src ? ::strnlen(src, static_cast<size_t>(size - 1)) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Keeps the first failure only, so every step still runs. Example: -20001 then -20004 leaves
// -20001.
void Accumulate(aax::AAX_Result& result, aax::AAX_Result err) {
  if (err != aax::AAX_SUCCESS && result == aax::AAX_SUCCESS) result = err;
}

} // namespace

// The layout index is not the channel count (7 channels is index 8), hence the table. 0 or more
// than 8 channels give None, whose StemChannelCount is 0.
aax::AAX_EStemFormat StemFormatForChannels(int channels) {
  switch (channels) {
    case 1: return aax::AAX_eStemFormat_Mono;
    case 2: return aax::AAX_eStemFormat_Stereo;
    case 3: return aax::AAX_eStemFormat_LCR;
    case 4: return aax::AAX_eStemFormat_Quad;
    case 5: return aax::AAX_eStemFormat_5_0;
    case 6: return aax::AAX_eStemFormat_5_1;
    case 7: return aax::AAX_eStemFormat_6_1;
    case 8: return aax::AAX_eStemFormat_7_1_DTS;
    default: return aax::AAX_eStemFormat_None;
  }
}

// Returns the first failing call's code. A missing component descriptor or property map returns
// NULL_OBJECT at once, and the component is then never added to the effect.
aax::AAX_Result DescribeAaxConfiguration(aax::AAX_IEffectDescriptor& effect, const AaxSetup& setup) {
  aax::AAX_IComponentDescriptor* comp = effect.NewComponentDescriptor();
  if (!comp) return aax::AAX_ERROR_NULL_OBJECT;
  aax::AAX_Result result = aax::AAX_SUCCESS;
  Accumulate(result, comp->AddAudioIn());
  Accumulate(result, comp->AddAudioOut());
  if (setup.hasSideChainInput) Accumulate(result, comp->AddSideChainIn());
  // One input MIDI node serves both the global and the input MIDI request.
  if (setup.needsGlobalMidi || setup.needsInputMidi)
    Accumulate(result, comp->AddMIDINode(setup.inputMidiNodeName, setup.midiChannelMask, true));
  if (setup.needsOutputMidi) Accumulate(result, comp->AddMIDINode(setup.outputMidiNodeName, setup.midiChannelMask, false));

  aax::AAX_IPropertyMap* props = comp->NewPropertyMap();
  if (!props) return aax::AAX_ERROR_NULL_OBJECT;
  using P = aax::AAX_EProperty;
  Accumulate(result, props->AddProperty(P::AAX_eProperty_ManufacturerID, static_cast<int32_t>(setup.manufacturerID)));
  Accumulate(result, props->AddProperty(P::AAX_eProperty_ProductID, static_cast<int32_t>(setup.productID)));
  Accumulate(result, props->AddProperty(P::AAX_eProperty_PlugInID_Native, static_cast<int32_t>(setup.nativeTypeID)));
  Accumulate(result, props->AddProperty(P::AAX_eProperty_PlugInID_AudioSuite, static_cast<int32_t>(setup.audioSuiteTypeID)));
  Accumulate(result, props->AddProperty(P::AAX_eProperty_InputStemFormat, setup.inputStemFormat));
  Accumulate(result, props->AddProperty(P::AAX_eProperty_OutputStemFormat, setup.outputStemFormat));
  Accumulate(result, props->AddProperty(P::AAX_eProperty_CanBypass, setup.canBypass ? 1 : 0));
  Accumulate(result, props->AddProperty(P::AAX_eProperty_SupportsSideChainInput, setup.hasSideChainInput ? 1 : 0));
  Accumulate(result, props->AddProperty(P::AAX_eProperty_UsesTransport, setup.usesTransport ? 1 : 0));
  // The host passes the instance back in the render context's effect field; RenderProc dispatches
  // on it.
  Accumulate(result, comp->AddProcessProc(&IPlugAAX::RenderProc, props));
  Accumulate(result, effect.AddComponent(comp));
  return result;
}

aax::AAX_IACFUnknown* CreateAaxEffectGUI() { return new (std::nothrow) IPlugAAXGUI(); }

// The binding lets the plug-in's host calls reach this object; the destructor clears it before the
// plug-in is destroyed.
IPlugAAX::IPlugAAX(std::unique_ptr<Plugin> plugin) : mPlugin(std::move(plugin)) {
  ++sLiveInstances;
  mPlugin->SetHostBinding(this);
}

IPlugAAX::~IPlugAAX() {
  mPlugin->SetHostBinding(nullptr);
  mPlugin.reset();
  --sLiveInstances;
}

// The object is deleted when the count reaches 0, so nothing may touch it after a call that
// returns 0.
uint32_t IPlugAAX::Release() {
  const uint32_t left = --mRefCount;
  if (left == 0) delete this;
  return left;
}

// Only the effect-parameters interface is offered; a successful query adds a reference the caller
// must release.
aax::AAX_Result IPlugAAX::QueryInterface(uint32_t iid, void** out) {
  if (!out) return aax::AAX_ERROR_NULL_OBJECT;
  if (iid == aax::kIID_EffectParameters) {
    AddRef();
    *out = static_cast<aax::AAX_IEffectParameters*>(this);
    return aax::AAX_SUCCESS;
  }
  *out = nullptr;
  return aax::AAX_ERROR_UNIMPLEMENTED;
}

// The host name is set first; rate and block size are passed on only if the controller reports
// them, otherwise the plug-in keeps its previous values. OnStreamReset comes last so it sees the
// new values.
aax::AAX_Result IPlugAAX::Initialize(aax::AAX_IController* controller) {
  if (!controller) return aax::AAX_ERROR_NULL_OBJECT;
  mController = controller;
  mPlugin->SetHost(kAaxHostName, 0);
  double rate = 0.0;
  int32_t block = 0;
  if (controller->GetSampleRate(&rate) == aax::AAX_SUCCESS) mPlugin->SetSampleRate(rate);
  if (controller->GetMaxBlockSize(&block) == aax::AAX_SUCCESS) mPlugin->SetBlockSize(block);
  mPlugin->OnStreamReset();
  return aax::AAX_SUCCESS;
}

// Without a controller, InformHostOfParamChange and InformHostOfLatency do nothing.
aax::AAX_Result IPlugAAX::Uninitialize() {
  mController = nullptr;
  return aax::AAX_SUCCESS;
}

// Only the offline/real-time switch is handled, by resetting the stream; the payload is ignored.
aax::AAX_Result IPlugAAX::NotificationReceived(int32_t type, const void*, uint32_t) {
  if (type == aax::AAX_eNotificationEvent_OfflineChanged) mPlugin->OnStreamReset();
  return aax::AAX_SUCCESS;
}

aax::AAX_Result IPlugAAX::TimerWakeup() {
  const auto now = std::chrono::steady_clock::now();
  // The first call always runs. Example: calls at 0, 10 and 25 ms run idle work at 0 and 25 ms.
  if (mIdleStarted && now - mLastIdle < kIdlePeriod) return aax::AAX_SUCCESS;
  mIdleStarted = true;
  mLastIdle = now;
  mPlugin->OnTimer();
  return aax::AAX_SUCCESS;
}

aax::AAX_Result IPlugAAX::GetNumberOfParameters(int32_t* count) {
  if (!count) return aax::AAX_ERROR_NULL_OBJECT;
  *count = mPlugin->NParams();
  return aax::AAX_SUCCESS;
}

aax::AAX_Result IPlugAAX::GetParameterName(int32_t index, char* name, int32_t size) {
  const IParam* param = mPlugin->GetParam(index);
  if (!param) return aax::AAX_ERROR_INVALID_PARAMETER_ID;
  CopyText(name, size, param->GetName());
  return aax::AAX_SUCCESS;
}

aax::AAX_Result IPlugAAX::GetParameterValueString(int32_t index, char* text, int32_t size) {
  const IParam* param = mPlugin->GetParam(index);
  if (!param) return aax::AAX_ERROR_INVALID_PARAMETER_ID;
  CopyText(text, size, param->GetDisplay().c_str());
  return aax::AAX_SUCCESS;
}

// A null output pointer is reported as an invalid parameter ID, not as a null object.
aax::AAX_Result IPlugAAX::GetParameterNormalizedValue(int32_t index, double* normalized) {
  const IParam* param = mPlugin->GetParam(index);
  if (!param || !normalized) return aax::AAX_ERROR_INVALID_PARAMETER_ID;
  *normalized = param->GetNormalized();
  return aax::AAX_SUCCESS;
}

aax::AAX_Result IPlugAAX::SetParameterNormalizedValue(int32_t index, double normalized) {
  if (!mPlugin->GetParam(index)) return aax::AAX_ERROR_INVALID_PARAMETER_ID;
  mPlugin->SetParameterValueFromHost(index, normalized);
  return aax::AAX_SUCCESS;
}

// Exactly one chunk exists: index 0, whose ID is ChunkID().
aax::AAX_Result IPlugAAX::GetNumberOfChunks(int32_t* count) {
  if (!count) return aax::AAX_ERROR_NULL_OBJECT;
  *count = 1;
  return aax::AAX_SUCCESS;
}

aax::AAX_Result IPlugAAX::GetChunkIDFromIndex(int32_t index, aax::AAX_CTypeID* chunkID) {
  if (!chunkID) return aax::AAX_ERROR_NULL_OBJECT;
  if (index != 0) return aax::AAX_ERROR_INVALID_CHUNK_INDEX;
  *chunkID = ChunkID();
  return aax::AAX_SUCCESS;
}

// The size comes from serialising the whole state; GetChunk serialises again, so a state that
// grows in between makes GetChunk fail with INCORRECT_CHUNK_SIZE.
aax::AAX_Result IPlugAAX::GetChunkSize(aax::AAX_CTypeID chunkID, uint32_t* size) {
  if (!size) return aax::AAX_ERROR_NULL_OBJECT;
  if (chunkID != ChunkID()) return aax::AAX_ERROR_INVALID_CHUNK_ID;
  IByteChunk fresh;
  mPlugin->SaveState(fresh);
  *size = static_cast<uint32_t>(fresh.Size());
  return aax::AAX_SUCCESS;
}

aax::AAX_Result IPlugAAX::GetChunk(aax::AAX_CTypeID chunkID, aax::AAX_SPlugInChunk* chunk) {
  if (!chunk) return aax::AAX_ERROR_NULL_OBJECT;
  if (chunkID != ChunkID()) return aax::AAX_ERROR_INVALID_CHUNK_ID;
  IByteChunk fresh;
  // A failed save is reported as an invalid chunk ID.
  if (!mPlugin->SaveState(fresh)) return aax::AAX_ERROR_INVALID_CHUNK_ID;
  // On entry fSize is the capacity of fData.
  if (fresh.Size() > chunk->fSize) return aax::AAX_ERROR_INCORRECT_CHUNK_SIZE;
  chunk->fSize = fresh.Size();
  chunk->fVersion = 1;
  chunk->fManufacturerID = static_cast<aax::AAX_CTypeID>(mPlugin->GetMfrID());
  chunk->fProductID = static_cast<aax::AAX_CTypeID>(mPlugin->GetUniqueID());
  // Product ID and plug-in ID both take the plug-in's unique ID.
  chunk->fPlugInID = static_cast<aax::AAX_CTypeID>(mPlugin->GetUniqueID());
  chunk->fChunkID = chunkID;
  CopyText(chunk->fName, static_cast<int32_t>(sizeof chunk->fName), mPlugin->GetPluginName());
  if (fresh.Size() > 0) std::memcpy(chunk->fData, fresh.GetData(), static_cast<size_t>(fresh.Size()));
  return aax::AAX_SUCCESS;
}

aax::AAX_Result IPlugAAX::SetChunk(aax::AAX_CTypeID chunkID, const aax::AAX_SPlugInChunk* chunk) {
  if (!chunk) return aax::AAX_ERROR_NULL_OBJECT;
  if (chunkID != ChunkID()) return aax::AAX_ERROR_INVALID_CHUNK_ID;
  // Zero or negative sizes are refused before anything is copied.
  if (chunk->fSize <= 0) return aax::AAX_ERROR_INCORRECT_CHUNK_SIZE;
  IByteChunk carrier;
  carrier.PutBytes(chunk->fData, chunk->fSize);
  // The chunk must be one state the plug-in takes and nothing more; anything else is refused
  // before a parameter has changed.
  if (carrier.Size() != chunk->fSize || mPlugin->CheckState(carrier, 0) != carrier.Size())
    return aax::AAX_ERROR_INCORRECT_CHUNK_SIZE;
  // Loading runs only after CheckState has consumed exactly the chunk's bytes; the host is then
  // told every parameter's new value.
  mPlugin->LoadState(carrier, 0);
  mPlugin->InformHostOfAllParams();
  return aax::AAX_SUCCESS;
}

aax::AAX_Result IPlugAAX::CompareActiveChunk(const aax::AAX_SPlugInChunk* chunk, bool* isEqual) {
  if (!chunk || !isEqual) return aax::AAX_ERROR_NULL_OBJECT;
  // A chunk with another ID counts as equal.
  if (chunk->fChunkID != ChunkID()) {
    *isEqual = true;
    return aax::AAX_SUCCESS;
  }
  // The chunk's bytes read as one 64-bit value per host parameter, compared with the values.
  // A chunk too short to hold them all differs.
  const int n = mPlugin->NParams();
  // Example: 3 parameters need 24 bytes, so a 16-byte chunk differs.
  if (chunk->fSize < 0 || static_cast<size_t>(chunk->fSize) < sizeof(double) * static_cast<size_t>(n)) {
    *isEqual = false;
    return aax::AAX_SUCCESS;
  }
  bool equal = true;
  // Stops at the first mismatch. Values are compared exactly against Value(), not the normalised
  // value, and a missing parameter counts as different.
  for (int i = 0; i < n && equal; ++i) {
    double v;
    std::memcpy(&v, chunk->fData + sizeof(double) * static_cast<size_t>(i), sizeof v);
    const IParam* param = mPlugin->GetParam(i);
    equal = param != nullptr && v == param->Value();
  }
  *isEqual = equal;
  return aax::AAX_SUCCESS;
}

void IPlugAAX::InformHostOfParamChange(int paramIdx, double normalizedValue) {
  if (mController) mController->PostParameterValue(paramIdx, normalizedValue);
}

void IPlugAAX::InformHostOfLatency(int latencySamples) {
  if (mController) mController->SetSignalLatency(latencySamples);
}

// A null context or effect renders nothing.
void IPlugAAX::RenderProc(aax::AAX_SRenderContext* context) {
  if (!context || !context->effect) return;
  static_cast<IPlugAAX*>(context->effect)->Render(*context);
}

void IPlugAAX::Render(const aax::AAX_SRenderContext& ctx) {
  Plugin& p = *mPlugin;
  // A null output array counts as 0 channels, so the block is skipped. Example: 8 host outputs and
  // a plug-in maximum of 2 give 2.
  const int nOut = std::clamp(ctx.outputs ? ctx.nOutputs : 0, 0, p.MaxNOutputs());
  if (ctx.nFrames <= 0 || nOut == 0) return;
  const int nMain = std::clamp(ctx.inputs ? ctx.nInputs : 0, 0, p.MaxNMainInputs());
  // At most one side-chain channel, and only when connected and accepted; &ctx.sideChain serves as
  // a one-entry channel array.
  const int nSide = ctx.sideChain && p.MaxNSideChainInputs() > 0 ? 1 : 0;
  // The host's bypass state is applied before each block is processed.
  p.SetBypassed(ctx.bypass != 0);
  p.ProcessBuffers(ctx.inputs, nMain, &ctx.sideChain, nSide, ctx.outputs, nOut, ctx.nFrames);
}

// --- the editor view ---

IPlugAAXGUI::~IPlugAAXGUI() { Uninitialize(); }

uint32_t IPlugAAXGUI::Release() {
  const uint32_t left = --mRefCount;
  if (left == 0) delete this;
  return left;
}

aax::AAX_Result IPlugAAXGUI::QueryInterface(uint32_t iid, void** out) {
  if (!out) return aax::AAX_ERROR_NULL_OBJECT;
  if (iid == aax::kIID_EffectGUI) {
    AddRef();
    *out = static_cast<aax::AAX_IEffectGUI*>(this);
    return aax::AAX_SUCCESS;
  }
  *out = nullptr;
  return aax::AAX_ERROR_UNIMPLEMENTED;
}

// The dynamic_cast refuses effects not made by this module. Re-initialising releases the previous
// effect first. The held reference keeps the instance alive as long as the view.
aax::AAX_Result IPlugAAXGUI::Initialize(aax::AAX_IEffectParameters* effect) {
  // Only an effect of this module has a plug-in to show.
  auto* own = dynamic_cast<IPlugAAX*>(effect);
  if (!own) return aax::AAX_ERROR_NULL_OBJECT;
  if (mEffect) Uninitialize();
  own->AddRef();
  mEffect = own;
  mEditor = std::make_unique<EditorWindow>(own->GetPlugin());
  // Size requests reach the host only while a container is set; otherwise they are dropped.
  mEditor->SetSizeRequestHandler([this](int w, int h) {
    if (mContainer) mContainer->SetViewSize(w, h);
  });
  return aax::AAX_SUCCESS;
}

// The editor is destroyed before the effect is released, since it was built on that effect's
// plugin. A second call, as from the destructor, finds nothing to release.
aax::AAX_Result IPlugAAXGUI::Uninitialize() {
  mEditor.reset();
  mContainer = nullptr;
  if (mEffect) mEffect->Release();
  mEffect = nullptr;
  return aax::AAX_SUCCESS;
}

// A parentWindow of 0 closes the view. Opening fails with UNIMPLEMENTED when the plug-in offers no
// editor or Open fails; the container is stored only after a successful open.
aax::AAX_Result IPlugAAXGUI::SetViewContainer(uintptr_t parentWindow, aax::AAX_IViewContainer* container) {
  if (!mEditor) return aax::AAX_ERROR_NOT_INITIALIZED;
  if (!parentWindow) {
    mEditor->Close();
    mContainer = nullptr;
    return aax::AAX_SUCCESS;
  }
  if (!EditorWindow::Offered(mEffect->GetPlugin()) || !mEditor->Open(parentWindow)) return aax::AAX_ERROR_UNIMPLEMENTED;
  mContainer = container;
  return aax::AAX_SUCCESS;
}

aax::AAX_Result IPlugAAXGUI::GetViewSize(int32_t* width, int32_t* height) {
  if (!width || !height) return aax::AAX_ERROR_NULL_OBJECT;
  int w = 0, h = 0;
  // Reports 0×0 unless the editor is open or the plug-in offers one.
  if (mEditor && (mEditor->IsOpen() || EditorWindow::Offered(mEffect->GetPlugin()))) mEditor->GetSize(w, h);
  *width = w;
  *height = h;
  return aax::AAX_SUCCESS;
}

// Needs Initialize first, since mEffect is used here without a check.
aax::AAX_Result IPlugAAXGUI::TimerWakeup() {
  if (!mEditor) return aax::AAX_ERROR_NOT_INITIALIZED;
  // The instance's idle tick first: it may resize the editor before it is drawn.
  mEffect->TimerWakeup();
  mEditor->Idle();
  return aax::AAX_SUCCESS;
}

} // namespace iplug
