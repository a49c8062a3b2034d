// The AAX module's seven ACF entry points and the registration layer behind them: the host
// hands in its description collection, the plug-in's description fills it.
#include "formats/aax/aax_entry.h"

#include "formats/aax/aax_description.h"
#include "platform/aax/iplug_aax.h"

namespace {

// Version of the stand-in interfaces this module was built against.
constexpr uint64_t kSDKVersion = 0x0002000100000000ull;

} // namespace

ACF_EXPORT aax::AAX_Result ACFRegisterPlugin(aax::AAX_IACFUnknown* host, aax::AAX_IACFUnknown** pluginDefinition) {
  if (pluginDefinition) *pluginDefinition = nullptr;
  if (!host) return aax::AAX_ERROR_NULL_OBJECT;
  void* obj = nullptr;
  if (host->QueryInterface(aax::kIID_Collection, &obj) != aax::AAX_SUCCESS || !obj) return aax::AAX_ERROR_NULL_OBJECT;
  auto* collection = static_cast<aax::AAX_ICollection*>(obj);
  const aax::AAX_Result result = DescribeAaxEffects(collection);
  if (result == aax::AAX_SUCCESS && pluginDefinition) *pluginDefinition = collection;
  else collection->Release();
  return result;
}

ACF_EXPORT aax::AAX_Result ACFRegisterComponent(aax::AAX_IACFUnknown*, uint32_t, aax::AAX_IACFUnknown** componentDefinition) {
  if (componentDefinition) *componentDefinition = nullptr;
  return aax::AAX_ERROR_UNIMPLEMENTED;
}

ACF_EXPORT aax::AAX_Result ACFGetClassFactory(aax::AAX_IACFUnknown*, uint32_t, uint32_t, void** out) {
  if (out) *out = nullptr;
  return aax::AAX_ERROR_UNIMPLEMENTED;
}

ACF_EXPORT aax::AAX_Result ACFCanUnloadNow(aax::AAX_IACFUnknown*) {
  return iplug::IPlugAAX::LiveInstances() == 0 ? aax::ACF_OK : aax::ACF_FALSE;
}

ACF_EXPORT aax::AAX_Result ACFStartup(aax::AAX_IACFUnknown*) { return aax::AAX_SUCCESS; }

ACF_EXPORT aax::AAX_Result ACFShutdown(aax::AAX_IACFUnknown*) { return aax::AAX_SUCCESS; }

ACF_EXPORT aax::AAX_Result ACFGetSDKVersion(uint64_t* version) {
  if (!version) return aax::AAX_ERROR_NULL_OBJECT;
  *version = kSDKVersion;
  return aax::AAX_SUCCESS;
}
