#pragma once
// The plug-in's AAX description.
#include "platform/aax/aax_interfaces.h"

// Registers the one effect with its names, category, one component per channel
// configuration with a side-chain input, the two creation procedures, the effect
// identifier, the manufacturer name and the package version. 0 on success. The first
// creation procedure, the module's, makes a new plug-in object's effect-parameters part (or
// null).
using CreateEffectParametersProc = aax::AAX_IEffectParameters* (*)();
aax::AAX_Result DescribeAaxEffects(aax::AAX_ICollection* collection, CreateEffectParametersProc createParameters);
