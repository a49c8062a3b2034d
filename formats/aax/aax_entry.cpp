// The AAX module's description and creation procedure: one plug-in object with its editor,
// behind the binding's effect-parameters part.
#include "editor/editor_controller.h"
#include "platform/aax/acf_entry.h"
#include "platform/aax/iplug_aax.h"
#include "plugin/aax_description.h"
#include "plugin/morvane2.h"

#include <memory>
#include <new>

namespace {

aax::AAX_IEffectParameters* CreateAaxEffectParameters() {
  iplug::InstanceInfo info;
  info.api = iplug::kAPIAAX;
  std::unique_ptr<Morvane2> plugin(CreatePluginInstance(info));
  if (!plugin) return nullptr;
  InstallEditor(*plugin);
  return new (std::nothrow) iplug::IPlugAAX(std::move(plugin));
}

} // namespace

aax::AAX_Result GetEffectDescriptions(aax::AAX_ICollection* collection) {
  return DescribeAaxEffects(collection, &CreateAaxEffectParameters);
}
