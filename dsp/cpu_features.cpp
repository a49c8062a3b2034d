#include "dsp/cpu_features.h"

// The runtime's probe, which also asks the system whether it saves the wider registers.
// Initialised explicitly: the runtime's own initialiser may not have run yet at load time.
extern const cpu_features_detail::Features cpu_features_detail::gFeatures = [] {
    __builtin_cpu_init();
    return Features{__builtin_cpu_supports("avx") != 0, __builtin_cpu_supports("avx2") != 0,
                    __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0};
}();
