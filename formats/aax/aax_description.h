#pragma once
// The plug-in's AAX description and its creation procedure.
#include "platform/aax/aax_interfaces.h"

// Registers the one effect with its names, category, one component per channel
// configuration with a side-chain input, the two creation procedures, the effect
// identifier, the manufacturer name and the package version. 0 on success.
aax::AAX_Result DescribeAaxEffects(aax::AAX_ICollection* collection);

// The effect's first creation procedure: a new plug-in object's effect-parameters part,
// or null.
aax::AAX_IEffectParameters* CreateAaxEffectParameters();
