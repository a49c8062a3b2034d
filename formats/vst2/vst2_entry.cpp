// The VST2 module's entry points: one plug-in object per call, its preset slots readied for
// hosts that browse programs, and the host record handed back.
#include "editor/editor_controller.h"
#include "platform/vst2/iplug_vst2.h"
#include "plugin/morvane2.h"

#include <cstdio>
#include <memory>
#include <new>

#define MORVANE2_EXPORT extern "C" __attribute__((visibility("default")))

MORVANE2_EXPORT vst2::AEffect* VSTPluginMain(vst2::HostCallback hostCallback) {
  iplug::InstanceInfo info;
  info.api = iplug::kAPIVST2;
  info.hostCallback = reinterpret_cast<void*>(hostCallback);
  std::unique_ptr<Morvane2> plugin(CreatePluginInstance(info));
  if (!plugin) return nullptr;
  InstallEditor(*plugin);

  // Every slot not yet in use becomes an "Empty" program holding the current state.
  for (int n = 0; n < plugin->NPresets(); ++n) {
    iplug::PresetSlot* free = nullptr;
    for (int i = 0; i < plugin->NPresets() && !free; ++i)
      if (!plugin->GetPreset(i)->mUsed) free = plugin->GetPreset(i);
    if (!free) break;
    free->mUsed = true;
    std::snprintf(free->mName, sizeof free->mName, "%s", "Empty");
    free->mChunk.Clear();
    plugin->SaveState(free->mChunk);
  }

  auto* binding = new (std::nothrow) iplug::IPlugVST2(std::move(plugin), hostCallback);
  if (!binding) return nullptr;
  vst2::AEffect* effect = binding->GetAEffect();
  if (effect->num_programs < 1) effect->num_programs = 1;
  return effect;
}

// The older entry name. A function called main cannot return a pointer in C++, so the
// forwarder gets its exported name from the assembler.
MORVANE2_EXPORT vst2::AEffect* VSTPluginMainLegacy(vst2::HostCallback hostCallback) __asm__("main");
MORVANE2_EXPORT vst2::AEffect* VSTPluginMainLegacy(vst2::HostCallback hostCallback) {
  return VSTPluginMain(hostCallback);
}
