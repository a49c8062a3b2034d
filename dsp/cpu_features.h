#pragma once

// What this processor runs, with the system's support for the wider registers: the one place
// the signal path asks. Read once when the module loads (until then every answer is false, the
// baseline), and inline, as block code asks it for every piece: no guarded initialiser and no
// lock on the audio thread. Every form chosen by these gives the same bits as the baseline.

namespace cpu_features_detail {
struct Features {
    bool avx;
    bool avx2;
    bool avx512; // F and VL: AVX's operations on 256-bit vectors, with 32 registers
};
extern const Features gFeatures;
} // namespace cpu_features_detail

inline bool CpuHasAvx() { return cpu_features_detail::gFeatures.avx; }
inline bool CpuHasAvx2() { return cpu_features_detail::gFeatures.avx2; }
inline bool CpuHasAvx512() { return cpu_features_detail::gFeatures.avx512; }
