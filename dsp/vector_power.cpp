#include "dsp/vector_power.h"

#include <immintrin.h>

// libmvec's entry points by their vector-ABI names: two lanes with SSE, four with AVX2.
extern "C" {
__m128d _ZGVbN2v_exp(__m128d x);
__m128d _ZGVbN2v_log(__m128d x);
}

namespace {

// Read once when the module loads, so the audio thread never runs a guarded initialiser.
const bool gCpuHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

} // namespace

bool CpuHasAvx2() { return gCpuHasAvx2; }

void PowerBlockTwoLanes(const double* base, double exponent, double* out, int n)
{
    const __m128d e = _mm_set1_pd(exponent);
    int i = 0;
    for (; i + 2 <= n; i += 2)
        _mm_storeu_pd(out + i, _ZGVbN2v_exp(_mm_mul_pd(_ZGVbN2v_log(_mm_loadu_pd(base + i)), e)));
    if (i < n) {
        // The last odd one through the same lanes, padded with 1.
        const __m128d r = _ZGVbN2v_exp(_mm_mul_pd(_ZGVbN2v_log(_mm_set_pd(1.0, base[i])), e));
        out[i] = _mm_cvtsd_f64(r);
    }
}

#pragma GCC push_options
#pragma GCC target("avx2")

extern "C" {
__m256d _ZGVdN4v_exp(__m256d x);
__m256d _ZGVdN4v_log(__m256d x);
}

void PowerBlockFourLanes(const double* base, double exponent, double* out, int n)
{
    const __m256d e = _mm256_set1_pd(exponent);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd(out + i, _ZGVdN4v_exp(_mm256_mul_pd(_ZGVdN4v_log(_mm256_loadu_pd(base + i)), e)));
    if (i < n) {
        // The rest through the same lanes, padded with 1.
        alignas(32) double rest[4] = {1.0, 1.0, 1.0, 1.0};
        for (int k = 0; i + k < n; ++k)
            rest[k] = base[i + k];
        _mm256_store_pd(rest, _ZGVdN4v_exp(_mm256_mul_pd(_ZGVdN4v_log(_mm256_load_pd(rest)), e)));
        for (int k = 0; i + k < n; ++k)
            out[i + k] = rest[k];
    }
}

#pragma GCC pop_options

void PowerBlock(const double* base, double exponent, double* out, int n)
{
    if (gCpuHasAvx2)
        PowerBlockFourLanes(base, exponent, out, n);
    else
        PowerBlockTwoLanes(base, exponent, out, n);
}
