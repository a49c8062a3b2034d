#pragma once
// The platform's VST3 binding: a single-component effect. One reference-counted object is
// the component, the audio processor and the edit controller at once, and also answers the
// gain-reduction query. It owns the plug-in and turns the host's calls into the platform's.
//
// Buses come from the channel-I/O text: audio input 0 is the main input, input 1 the
// side-chain, output 0 the main output. The host parameters keep their indices as ids; one
// more parameter, the bypass, follows them. The saved state is the plug-in's state followed
// by a 32-bit bypass flag. Parameter groups reach the host as units (the root unit 0, then
// one per group name in the order the parameters first name it).
//
// Threads: the host's calls to the controller, the component's state and the run loop's
// timer come on the UI thread; process() on the audio thread. restartComponent is only ever
// called on the UI thread: a latency change found on another thread waits for the next call
// the host makes there (the timer, or any controller or state call).
#include "platform/core/ibyte_chunk.h"
#include "platform/core/plugin.h"
#include "platform/vst3/vst3_abi.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace iplug {

class IPlugVST3View;

class IPlugVST3 final : public IHostBinding {
public:
  explicit IPlugVST3(std::unique_ptr<Plugin> plugin);
  ~IPlugVST3() override;
  IPlugVST3(const IPlugVST3&) = delete;
  IPlugVST3& operator=(const IPlugVST3&) = delete;

  // Interfaces handed to hosts; each holds no reference of its own.
  v3_component** ComponentInterface() { return reinterpret_cast<v3_component**>(&mComponentFace); }
  v3_audio_processor** ProcessorInterface() { return reinterpret_cast<v3_audio_processor**>(&mProcessorFace); }

  Plugin& GetPlugin() { return *mPlugin; }
  v3_param_id BypassParamId() const { return static_cast<v3_param_id>(mPlugin->NParams()); }

  uint32_t AddRef() { return ++mRefCount; }
  uint32_t Release();
  v3_result QueryInterface(const v3_tuid iid, void** obj);

  // What the plug-in tells the host.
  void InformHostOfParamChange(int paramIdx, double normalizedValue) override;
  void InformHostOfLatency(int latencySamples) override;

  // Plug-in base (shared by the component and the controller).
  v3_result Initialize(v3_funknown** context);
  v3_result Terminate();

  // Component.
  int32_t GetBusCount(int32_t mediaType, int32_t direction) const;
  v3_result GetBusInfo(int32_t mediaType, int32_t direction, int32_t index, v3_bus_info* info) const;
  v3_result ActivateBus(int32_t mediaType, int32_t direction, int32_t index, bool state);
  v3_result SetState(v3_bstream** stream);
  v3_result GetState(v3_bstream** stream);

  // Audio processor.
  v3_result SetBusArrangements(v3_speaker_arrangement* inputs, int32_t numInputs, v3_speaker_arrangement* outputs,
                               int32_t numOutputs);
  v3_result GetBusArrangement(int32_t direction, int32_t index, v3_speaker_arrangement* arr) const;
  v3_result CanProcessSampleSize(int32_t size) const;
  // The latency the plug-in has now, whether or not the host has been told of the change yet.
  uint32_t GetLatencySamples() const { return static_cast<uint32_t>(std::max(mPlugin->GetCurrentLatency(), 0)); }
  v3_result SetupProcessing(v3_process_setup* setup);
  v3_result SetProcessing(bool state);
  v3_result Process(v3_process_data* data);

  // Edit controller.
  int32_t GetParameterCount() const { return mPlugin->NParams() + 1; }
  v3_result GetParameterInfo(int32_t index, v3_param_info* info) const;
  v3_result GetParameterStringForValue(v3_param_id id, double normalized, int16_t* out) const;
  v3_result GetParameterValueForString(v3_param_id id, const int16_t* text, double* out) const;
  double NormalizedToPlain(v3_param_id id, double normalized) const;
  double PlainToNormalized(v3_param_id id, double plain) const;
  // The controller's value of a parameter: the last one the host set, or the plug-in's own
  // when it changed it (blocks, restores, the editor).
  double GetParamNormalized(v3_param_id id) const;
  v3_result SetParamNormalized(v3_param_id id, double value);
  v3_result SetComponentHandler(v3_component_handler** handler);

  // Units (one per parameter group).
  int32_t GetUnitCount() const { return static_cast<int32_t>(mUnitNames.size()) + 1; }
  v3_result GetUnitInfo(int32_t index, v3_unit_info* info) const;
  int32_t UnitOfParam(int paramIdx) const;

  // MIDI controller assignment: the plug-in takes no MIDI, so no controller maps to a parameter.
  v3_result GetMidiControllerAssignment(int32_t bus, int16_t channel, int16_t cc, v3_param_id* id) const;

  // The channel the plug-in sits on.
  v3_result SetChannelContextInfos(v3_attribute_list** list);

  // A call from the host on its UI thread: the moment to run what may only run there.
  void OnHostUIThreadCall();

  // Gain reduction in dB for the host's meter: 0 while bypassed.
  double GetGainReductionDb() const { return mPlugin->GetBypassed() ? 0.0 : mPlugin->GetGainReductionDb(); }

  // The host's run-loop timer.
  void OnTimer();

  // The editor view (createView "editor"): null when the plug-in offers no editor (no
  // has-editor flag, or no display reachable) or a view of it exists already.
  v3_plugin_view** CreateView(const char* name);
  // The run loop the host context offered (null when none); borrowed.
  v3_run_loop** HostRunLoop() const { return mRunLoop; }
  // A view of this plug-in is being destroyed.
  void OnViewGone(IPlugVST3View* view);

  struct Face {
    const void* vtbl;
    IPlugVST3* owner;
  };

private:
  void AttachRunLoop(v3_funknown** from);
  void RestartComponent(int32_t flags);
  // Tells the host of a latency change that is waiting (UI thread only).
  void FlushLatencyReport();
  bool OnUIThread() const { return std::this_thread::get_id() == mUIThread; }
  void SetControllerValue(v3_param_id id, double value);
  // Every controller value from the plug-in's parameters and bypass.
  void SyncControllerValues();
  void ApplyParameterChanges(v3_param_changes** changes);
  bool ConfigAllowed(int mainIn, int sideChain, int out) const;

  Face mComponentFace;
  Face mProcessorFace;
  Face mControllerFace;
  Face mGainReductionFace;
  Face mTimerFace;
  Face mMidiMappingFace;
  Face mUnitInfoFace;
  Face mInfoListenerFace;
  std::atomic<uint32_t> mRefCount{1};
  std::unique_ptr<Plugin> mPlugin;

  bool mInitialized = false;
  v3_funknown** mHostContext = nullptr;
  v3_run_loop** mRunLoop = nullptr;
  v3_component_handler** mHandler = nullptr;
  IPlugVST3View* mView = nullptr; // the live view, if any

  int mMainInChannels = 2, mSideChainChannels = 2, mOutChannels = 2;
  bool mSideChainActive = false;
  int32_t mSampleSize = V3_SAMPLE_32;

  std::unique_ptr<std::atomic<double>[]> mControllerValues; // by parameter id, bypass last
  std::vector<std::string> mUnitNames;                     // unit id - 1
  std::thread::id mUIThread;
  std::atomic<bool> mLatencyReportPending{false};
  std::atomic<bool> mInProcess{false};
  bool mInUIService = false;
  bool mInRestart = false;
  std::chrono::steady_clock::time_point mLastIdle{};
};

} // namespace iplug
