// The plug-in's AAX description: one effect, one component per channel configuration, and
// the creation procedure that makes the plug-in object for an AAX host.
#include "formats/aax/aax_description.h"

#include "platform/aax/iplug_aax.h"
#include "plugin/morvane2.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr aax::AAX_CTypeID kNativeTypeID1 = aax::CharCode("IEF1");
constexpr aax::AAX_CTypeID kAudioSuiteTypeID1 = aax::CharCode("IEA1");

} // namespace

aax::AAX_Result DescribeAaxEffects(aax::AAX_ICollection* collection) {
  if (!collection) return aax::AAX_ERROR_NULL_OBJECT;
  aax::AAX_IEffectDescriptor* effect = collection->NewDescriptor();
  if (!effect) return aax::AAX_ERROR_NULL_OBJECT;
  const iplug::Config config = MakeConfig(iplug::kAPIAAX);
  aax::AAX_Result result = aax::AAX_SUCCESS;
  auto accumulate = [&result](aax::AAX_Result err) {
    if (err != aax::AAX_SUCCESS && result == aax::AAX_SUCCESS) result = err;
  };

  // Names: the plug-in name split at line feeds; an empty piece ends the list.
  const std::string& names = config.pluginName;
  size_t start = 0;
  while (start < names.size() && names[start] != '\n') {
    const size_t end = std::min(names.find('\n', start), names.size());
    const std::string name = names.substr(start, end - start);
    accumulate(effect->AddName(name.c_str()));
    accumulate(collection->AddPackageName(name.c_str()));
    start = end + 1;
  }
  accumulate(effect->AddCategory(aax::AAX_ePlugInCategory_Dynamics));

  std::vector<iplug::IOConfig> ioConfigs;
  iplug::ParseChannelIOStr(config.channelIOStr, ioConfigs);
  const std::string midiNodeName = config.pluginName + " Midi";
  for (size_t i = 0; i < ioConfigs.size(); ++i) {
    const iplug::IOConfig& io = ioConfigs[i];
    const int inputBuses = 1 + (io.sideChainInputs > 0 ? 1 : 0);
    if (inputBuses != 2) continue;
    iplug::AaxSetup setup;
    setup.inputStemFormat = iplug::StemFormatForChannels(io.mainInputs);
    setup.outputStemFormat = iplug::StemFormatForChannels(io.outputs);
    setup.manufacturerID = static_cast<aax::AAX_CTypeID>(config.mfrID);
    setup.productID = static_cast<aax::AAX_CTypeID>(config.uniqueID);
    setup.nativeTypeID = kNativeTypeID1 + static_cast<aax::AAX_CTypeID>(i);
    setup.audioSuiteTypeID = kAudioSuiteTypeID1 + static_cast<aax::AAX_CTypeID>(i);
    setup.canBypass = true;
    setup.hasSideChainInput = true;
    setup.usesTransport = true;
    setup.inputMidiNodeName = midiNodeName.c_str();
    setup.outputMidiNodeName = midiNodeName.c_str();
    setup.midiChannelMask = 1;
    accumulate(iplug::DescribeAaxConfiguration(*effect, setup));
  }

  accumulate(effect->AddProcPtr(reinterpret_cast<aax::AAX_CProcPtr>(&CreateAaxEffectParameters),
                                aax::AAX_eProcPtrID_Create_EffectParameters));
  accumulate(effect->AddProcPtr(reinterpret_cast<aax::AAX_CProcPtr>(&iplug::CreateAaxEffectGUI),
                                aax::AAX_eProcPtrID_Create_EffectGUI));

  if (result == aax::AAX_SUCCESS) {
    const std::string effectID = "com." + config.mfrName + ".aax." + config.pluginName;
    accumulate(collection->AddEffect(effectID.c_str(), effect));
  }
  collection->SetManufacturerName(config.mfrName.c_str());
  collection->SetPackageVersion(static_cast<uint32_t>(config.vendorVersion));
  return result;
}

aax::AAX_IEffectParameters* CreateAaxEffectParameters() {
  iplug::InstanceInfo info;
  info.api = iplug::kAPIAAX;
  std::unique_ptr<Morvane2> plugin(CreatePluginInstance(info));
  if (!plugin) return nullptr;
  return new (std::nothrow) iplug::IPlugAAX(std::move(plugin));
}
