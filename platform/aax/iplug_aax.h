#pragma once
// The platform's AAX binding on the stand-in interfaces: the effect-parameters object that
// owns the plug-in (host identity, parameters, chunks, render callback, latency through the
// host's controller), and the per-configuration describe operation.
#include "platform/aax/aax_interfaces.h"
#include "platform/core/ibyte_chunk.h"
#include "platform/core/plugin.h"
#include "platform/graphics/editor_window.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace iplug {

// What the describe operation puts into one component (one channel configuration).
struct AaxSetup {
  aax::AAX_EStemFormat inputStemFormat = aax::AAX_eStemFormat_None;
  aax::AAX_EStemFormat outputStemFormat = aax::AAX_eStemFormat_None;
  aax::AAX_CTypeID manufacturerID = 0;
  aax::AAX_CTypeID productID = 0;
  aax::AAX_CTypeID nativeTypeID = 0;
  aax::AAX_CTypeID audioSuiteTypeID = 0;
  bool canBypass = false;
  bool hasSideChainInput = false;
  bool usesTransport = false;
  const char* inputMidiNodeName = "";
  const char* outputMidiNodeName = "";
  uint32_t midiChannelMask = 0;
  bool needsGlobalMidi = false;
  bool needsInputMidi = false;
  bool needsOutputMidi = false;
  int numMeters = 0;
};

// The stem format for a channel count: 1 mono, 2 stereo, 3 LCR, 4 quad, 5 5.0, 6 5.1,
// 7 6.1, 8 7.1; anything else none.
aax::AAX_EStemFormat StemFormatForChannels(int channels);

// Adds one component (audio ports, side-chain port, properties, render callback) to the
// effect. Returns the first error met, or AAX_SUCCESS.
aax::AAX_Result DescribeAaxConfiguration(aax::AAX_IEffectDescriptor& effect, const AaxSetup& setup);

// The platform's GUI creation procedure: a new view (IPlugAAXGUI) with one reference.
aax::AAX_IACFUnknown* CreateAaxEffectGUI();

class IPlugAAX final : public aax::AAX_IEffectParameters, public IHostBinding {
public:
  // Takes the plug-in; the new object holds one reference.
  explicit IPlugAAX(std::unique_ptr<Plugin> plugin);
  ~IPlugAAX() override;
  IPlugAAX(const IPlugAAX&) = delete;
  IPlugAAX& operator=(const IPlugAAX&) = delete;

  Plugin& GetPlugin() { return *mPlugin; }
  // Instances alive in this module (the module may be unloaded at 0).
  static int LiveInstances() { return sLiveInstances.load(); }
  static void RenderProc(aax::AAX_SRenderContext* context);

  aax::AAX_Result QueryInterface(uint32_t iid, void** out) override;
  uint32_t AddRef() override { return ++mRefCount; }
  uint32_t Release() override;

  aax::AAX_Result Initialize(aax::AAX_IController* controller) override;
  aax::AAX_Result Uninitialize() override;
  aax::AAX_Result NotificationReceived(int32_t type, const void* data, uint32_t size) override;
  aax::AAX_Result TimerWakeup() override;

  aax::AAX_Result GetNumberOfParameters(int32_t* count) override;
  aax::AAX_Result GetParameterName(int32_t index, char* name, int32_t size) override;
  aax::AAX_Result GetParameterValueString(int32_t index, char* text, int32_t size) override;
  aax::AAX_Result GetParameterNormalizedValue(int32_t index, double* normalized) override;
  aax::AAX_Result SetParameterNormalizedValue(int32_t index, double normalized) override;

  aax::AAX_Result GetNumberOfChunks(int32_t* count) override;
  aax::AAX_Result GetChunkIDFromIndex(int32_t index, aax::AAX_CTypeID* chunkID) override;
  aax::AAX_Result GetChunkSize(aax::AAX_CTypeID chunkID, uint32_t* size) override;
  aax::AAX_Result GetChunk(aax::AAX_CTypeID chunkID, aax::AAX_SPlugInChunk* chunk) override;
  aax::AAX_Result SetChunk(aax::AAX_CTypeID chunkID, const aax::AAX_SPlugInChunk* chunk) override;
  aax::AAX_Result CompareActiveChunk(const aax::AAX_SPlugInChunk* chunk, bool* isEqual) override;

  void InformHostOfParamChange(int paramIdx, double normalizedValue) override;
  void InformHostOfLatency(int latencySamples) override;

private:
  void Render(const aax::AAX_SRenderContext& context);
  aax::AAX_CTypeID ChunkID() const { return static_cast<aax::AAX_CTypeID>(mPlugin->GetUniqueID()); }

  static inline std::atomic<int> sLiveInstances{0};

  std::atomic<uint32_t> mRefCount{1};
  std::unique_ptr<Plugin> mPlugin;
  aax::AAX_IController* mController = nullptr;
  std::chrono::steady_clock::time_point mLastIdle{};
  bool mIdleStarted = false;
};

// The effect's editor view: the plug-in's editor in the host's window. It holds a reference
// on its effect while initialised. No display, or an effect that offers no editor: the view
// does not open and its size is 0 x 0.
class IPlugAAXGUI final : public aax::AAX_IEffectGUI {
public:
  IPlugAAXGUI() = default;
  ~IPlugAAXGUI();
  IPlugAAXGUI(const IPlugAAXGUI&) = delete;
  IPlugAAXGUI& operator=(const IPlugAAXGUI&) = delete;

  aax::AAX_Result QueryInterface(uint32_t iid, void** out) override;
  uint32_t AddRef() override { return ++mRefCount; }
  uint32_t Release() override;

  aax::AAX_Result Initialize(aax::AAX_IEffectParameters* effect) override;
  aax::AAX_Result Uninitialize() override;
  aax::AAX_Result SetViewContainer(uintptr_t parentWindow, aax::AAX_IViewContainer* container) override;
  aax::AAX_Result GetViewSize(int32_t* width, int32_t* height) override;
  aax::AAX_Result TimerWakeup() override;

private:
  std::atomic<uint32_t> mRefCount{1};
  IPlugAAX* mEffect = nullptr;
  std::unique_ptr<EditorWindow> mEditor;
  aax::AAX_IViewContainer* mContainer = nullptr;
};

} // namespace iplug
