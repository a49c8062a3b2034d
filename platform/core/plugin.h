#pragma once
// The platform's plug-in base: the host-facing part and the audio part on one object.
// The module's format binding talks to it through these two faces.
#include "platform/core/iplug_api_base.h"
#include "platform/core/iplug_processor.h"

namespace iplug {

class Plugin : public IPlugAPIBase, public IPlugProcessor {
public:
  Plugin(const Config& config, EAPI api) : IPlugAPIBase(config, api), IPlugProcessor(config) {}

  void SetHostBinding(IHostBinding* binding) {
    IPlugAPIBase::SetHostBinding(binding);
    mProcessorBinding = binding;
  }

protected:
  // A latency that grew inside a block gets its bypass delay here, off the audio thread.
  void OnPlatformIdle() override { PrepareBypassDelay(); }
};

} // namespace iplug
