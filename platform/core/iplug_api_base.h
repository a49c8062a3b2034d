#pragma once
// The host-facing side of the platform base: host identity, the roads by which parameter
// values arrive from the host, the editor and restores, and the 20 ms idle timer, which has
// no thread of its own and is pumped by whoever drives the plug-in.
#include "platform/core/host_binding.h"
#include "platform/core/ieditor_delegate.h"
#include "platform/core/iplugin_base.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace iplug {

class IPlugAPIBase : public IPluginBase, public IEditorDelegate {
public:
  static constexpr double kIdleTimerPeriodMs = 20.0;

  IPlugAPIBase(const Config& config, EAPI api);
  ~IPlugAPIBase() override;

  // Idle hook of the 20 ms timer.
  virtual void IdleTick() {}

  // The platform's open step: every parameter's value goes to the editor's controls.
  void OnEditorOpen() override;

  EAPI GetAPI() const { return mAPI; }

  // HostId: -1 until the format binding names the host, then the plug-in's number for it.
  int GetHost() const { return mHost.load(std::memory_order_relaxed); }
  const std::string& GetHostName() const { return mHostName; }
  int GetHostVersion() const { return mHostVersion; }
  // Names the host; the plug-in's lookup runs only while HostId is -1.
  void SetHost(const char* name, int version);

  // Host changes a parameter (normalised value). Refused (false, nothing stored) for an index
  // outside the list, a NaN value, or a parameter that is not automatable: what the plug-in
  // keeps and what it applies must never differ.
  bool SetParameterValueFromHost(int paramIdx, double normalized, int sampleOffset = -1);
  // The editor changes a bound parameter: store, inform the host, notify with source kUI.
  void SetParameterValueFromUI(int paramIdx, double normalized);
  // The editor's controls reach the parameters through these.
  IParam* GetParamFromUI(int paramIdx) override { return GetParam(paramIdx); }
  void SendParameterValueFromUI(int paramIdx, double normalized) override { SetParameterValueFromUI(paramIdx, normalized); }
  // Notifies every parameter in index order with the given source.
  void OnParamReset(ParamSource source);
  // Every parameter's value to the editor's controls: at once when called on the editor's
  // thread, otherwise by the next idle tick (controls are only touched on their own thread).
  void SendAllParamsToEditor();
  // Tells the host of one parameter's normalised value, or of all of them.
  void InformHostOfParamChange(int paramIdx, double normalized);
  void InformHostOfAllParams();

  // Pumps the idle timer: every 20 ms of elapsed time, queued parameter values go to the
  // editor's controls, then IdleTick runs, then the editor's own idle work. Returns true when
  // the timer fired.
  bool PumpIdleTimer(double elapsedMs);
  // Fires the timer at once.
  void OnTimer();

  void SetHostBinding(IHostBinding* binding);

protected:
  // The plug-in's host lookup by name (0 when nothing matches).
  virtual int LookUpHost(const char* name) { return 0; }
  // The platform's own idle work, after the plug-in's idle tick.
  virtual void OnPlatformIdle() {}

  IHostBinding* mBinding = nullptr;

private:
  EAPI mAPI;
  std::atomic<int> mHost{-1};
  std::string mHostName;
  int mHostVersion = 0;
  double mTimerElapsedMs = 0.0;
  // One flag per parameter: its value waits to be pushed to the editor's controls.
  std::unique_ptr<std::atomic<bool>[]> mParamsPendingForEditor;
  int mNPendingFlags = 0;
  // The thread that opened the editor: the only one that may touch its controls.
  std::atomic<std::thread::id> mEditorThread{};
};

} // namespace iplug
