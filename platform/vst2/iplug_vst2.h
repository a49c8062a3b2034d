#pragma once
// The platform's VST2 binding: one object per instance that owns the plug-in, holds the host
// record (AEffect) the host talks to, and turns dispatcher calls, parameter calls and the
// processing entries into the platform's calls. Everything the plug-in tells its host goes
// back through the host callback.
#include "platform/core/ibyte_chunk.h"
#include "platform/core/plugin.h"
#include "platform/graphics/editor_window.h"
#include "platform/vst2/vst2_abi.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace iplug {

class IPlugVST2 final : public IHostBinding {
public:
  // The header in front of every chunk handed to a host: magic, then the platform version.
  static constexpr int32_t kChunkMagic = 0x70666674;
  static constexpr int32_t kChunkVersion = 0x10000;

  // Takes the plug-in and fills the host record from its configuration.
  IPlugVST2(std::unique_ptr<Plugin> plugin, vst2::HostCallback hostCallback);
  ~IPlugVST2() override;
  IPlugVST2(const IPlugVST2&) = delete;
  IPlugVST2& operator=(const IPlugVST2&) = delete;

  vst2::AEffect* GetAEffect() { return &mAEffect; }
  Plugin& GetPlugin() { return *mPlugin; }
  static IPlugVST2* FromEffect(vst2::AEffect* effect) {
    return effect ? static_cast<IPlugVST2*>(effect->effect_internal) : nullptr;
  }

  // What the plug-in tells the host.
  void InformHostOfParamChange(int paramIdx, double normalizedValue) override;
  void InformHostOfLatency(int latencySamples) override;

  // Chunk carriers: the program chunk (header + state) and the bank (header + every slot).
  bool WriteProgramChunk(IByteChunk& out);
  bool WriteBankChunk(IByteChunk& out);
  // Reads a chunk from the host; true when its state was taken.
  bool ReadChunk(const IByteChunk& in, bool isPreset);

private:
  intptr_t Dispatch(vst2::Opcode opcode, int32_t index, intptr_t value, void* ptr, float opt);
  intptr_t CallHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
  void IdentifyHost();
  void SyncEditorFlag();
  bool SetArrangement(int nInputs, int nOutputs);
  void ProcessDoubles(const double* const* inputs, double* const* outputs, int nFrames);
  // The delay field holds the latency the plug-in has now: hosts such as Ardour read it
  // after every call without waiting for a report.
  void RefreshDelay();
  void ProcessFloat(const float* const* inputs, float** outputs, int nFrames, bool accumulate);
  void PumpIdle();
  // The editor: offered while the plug-in has one and a display was reachable at creation.
  bool EditorOffered() const;
  bool OpenEditor(void* parent);
  void ResizeHostWindow(int width, int height);
  // Checks the platform's bank at pos, every used slot's state included, changing nothing;
  // the position after it, or -1.
  int CheckBank(const IByteChunk& in, int pos) const;
  // Reads the platform's bank at pos when all of it checks; the position after it, or -1.
  int ReadBank(const IByteChunk& in, int pos);

  static intptr_t DispatcherProc(vst2::AEffect* e, vst2::Opcode opcode, int32_t index, intptr_t value, void* ptr, float opt);
  static void ProcessAccumulatingProc(vst2::AEffect* e, const float* const* inputs, float** outputs, int32_t n);
  static void ProcessReplacingProc(vst2::AEffect* e, const float* const* inputs, float** outputs, int32_t n);
  static void ProcessDoubleReplacingProc(vst2::AEffect* e, const double* const* inputs, double** outputs, int32_t n);
  static void SetParameterProc(vst2::AEffect* e, uint32_t index, float value);
  static float GetParameterProc(vst2::AEffect* e, uint32_t index);

  vst2::AEffect mAEffect{};
  std::unique_ptr<Plugin> mPlugin;
  vst2::HostCallback mHostCallback = nullptr;
  int32_t mBaseFlags = 0;
  int mConnectedMain = 0, mConnectedSide = 0, mConnectedOutputs = 0;
  IByteChunk mChunk;                 // the last chunk handed out; valid until the next request
  std::chrono::steady_clock::time_point mLastIdle{};
  bool mIdleStarted = false;
  bool mDisplayReachable = false;
  EditorWindow mEditor;
  vst2::ERect mEditorRect{}; // handed to the host by effEditGetRect
};

} // namespace iplug
