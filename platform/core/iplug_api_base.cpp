/*
 * Routes parameter values between host, editor and plug-in. Host changes are stored and then
 * flagged per parameter. The idle timer, pumped by the caller, pushes those flags to the editor's
 * controls. Direct pushes happen only on the thread recorded when the editor opened. Editor
 * changes are stored, reported to the host through the binding, and passed to OnParamChange.
 */
#include "platform/core/iplug_api_base.h"

#include <cmath>

namespace iplug {

IPlugAPIBase::IPlugAPIBase(const Config& config, EAPI api)
    : IPluginBase(config), mAPI(api),
      mParamsPendingForEditor(new std::atomic<bool>[static_cast<size_t>(config.nParams > 0 ? config.nParams : 1)]),
      mNPendingFlags(config.nParams) {
  for (int i = 0; i < mNPendingFlags; ++i) mParamsPendingForEditor[static_cast<size_t>(i)].store(false);
  SetHasUI(config.plugHasUI);
}

IPlugAPIBase::~IPlugAPIBase() = default;

void IPlugAPIBase::OnEditorOpen() {
  // Recorded before the first push, so SendAllParamsToEditor can tell whether it runs on the
  // editor's thread.
  mEditorThread.store(std::this_thread::get_id());
  for (int i = 0; i < NParams(); ++i) SendParameterValueFromDelegate(i, GetParam(i)->GetNormalized(), true);
}

void IPlugAPIBase::SetHost(const char* name, int version) {
  // Only the first naming takes effect; later calls keep the original host.
  if (mHost.load() != -1) return;
  mHostName = name ? name : "";
  mHostVersion = version;
  mHost.store(LookUpHost(mHostName.c_str()));
}

bool IPlugAPIBase::SetParameterValueFromHost(int paramIdx, double normalized, int sampleOffset) {
  IParam* param = GetParam(paramIdx);
  if (!param || std::isnan(normalized)) return false;
  if (!param->GetCanAutomate()) return false;
  param->SetNormalized(normalized);
  // The editor is not touched from the host's thread; the next timer tick delivers the value.
  if (paramIdx < mNPendingFlags) mParamsPendingForEditor[static_cast<size_t>(paramIdx)].store(true);
  OnParamChange(paramIdx, kHost, sampleOffset);
  return true;
}

void IPlugAPIBase::SetParameterValueFromUI(int paramIdx, double normalized) {
  IParam* param = GetParam(paramIdx);
  if (!param || std::isnan(normalized)) return;
  param->SetNormalized(normalized);
  // The host hears the snapped, clamped value that was stored, not the raw input.
  InformHostOfParamChange(paramIdx, param->GetNormalized());
  OnParamChange(paramIdx, kUI, -1);
}

void IPlugAPIBase::OnParamReset(ParamSource source) {
  for (int i = 0; i < NParams(); ++i) OnParamChange(i, source, -1);
}

void IPlugAPIBase::SendAllParamsToEditor() {
  // Outside the editor's thread, or with no editor, every flag is raised instead and the timer
  // delivers the values later.
  if (std::this_thread::get_id() == mEditorThread.load() && EditorExists()) {
    for (int i = 0; i < NParams(); ++i) {
      if (i < mNPendingFlags) mParamsPendingForEditor[static_cast<size_t>(i)].store(false);
      if (const IParam* param = GetParam(i)) SendParameterValueFromDelegate(i, param->GetNormalized(), true);
    }
    return;
  }
  for (int i = 0; i < mNPendingFlags; ++i) mParamsPendingForEditor[static_cast<size_t>(i)].store(true);
}

void IPlugAPIBase::InformHostOfParamChange(int paramIdx, double normalized) {
  if (mBinding) mBinding->InformHostOfParamChange(paramIdx, normalized);
}

void IPlugAPIBase::InformHostOfAllParams() {
  for (int i = 0; i < NParams(); ++i) InformHostOfParamChange(i, GetParam(i)->GetNormalized());
}

bool IPlugAPIBase::PumpIdleTimer(double elapsedMs) {
  // Zero, negative and NaN durations are ignored.
  if (!(elapsedMs > 0.0)) return false;
  mTimerElapsedMs += elapsedMs;
  if (mTimerElapsedMs < kIdleTimerPeriodMs) return false;
  // Keeps the remainder, so 45 ms accumulated fires once and leaves 5 ms; a longer gap still fires
  // only once.
  mTimerElapsedMs = std::fmod(mTimerElapsedMs, kIdleTimerPeriodMs);
  OnTimer();
  return true;
}

void IPlugAPIBase::OnTimer() {
  if (HasUI()) {
    for (int i = 0; i < mNPendingFlags; ++i) {
      // exchange clears each flag as it is read, so a host change arriving right after raises it
      // again for the next tick.
      if (mParamsPendingForEditor[static_cast<size_t>(i)].exchange(false))
        SendParameterValueFromDelegate(i, GetParam(i)->GetNormalized(), true);
    }
  }
  IdleTick();
  if (mEditorHooks) mEditorHooks->OnEditorIdle();
  OnPlatformIdle();
}

void IPlugAPIBase::SetHostBinding(IHostBinding* binding) { mBinding = binding; }

} // namespace iplug
