#pragma once
// The AAX module's exports.
#include "platform/aax/aax_interfaces.h"

#define ACF_EXPORT extern "C" __attribute__((visibility("default")))

ACF_EXPORT aax::AAX_Result ACFRegisterPlugin(aax::AAX_IACFUnknown* host, aax::AAX_IACFUnknown** pluginDefinition);
ACF_EXPORT aax::AAX_Result ACFRegisterComponent(aax::AAX_IACFUnknown* host, uint32_t index,
                                                aax::AAX_IACFUnknown** componentDefinition);
ACF_EXPORT aax::AAX_Result ACFGetClassFactory(aax::AAX_IACFUnknown* host, uint32_t classID, uint32_t iid, void** out);
ACF_EXPORT aax::AAX_Result ACFCanUnloadNow(aax::AAX_IACFUnknown* host);
ACF_EXPORT aax::AAX_Result ACFStartup(aax::AAX_IACFUnknown* host);
ACF_EXPORT aax::AAX_Result ACFShutdown(aax::AAX_IACFUnknown* host);
ACF_EXPORT aax::AAX_Result ACFGetSDKVersion(uint64_t* version);
