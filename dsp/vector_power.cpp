#include "dsp/vector_power.h"

#include <immintrin.h>

// libmvec's entry points by their vector-ABI names: two lanes with SSE, four with AVX2.
extern "C" {
__m128d _ZGVbN2v_exp(__m128d x);
__m128d _ZGVbN2v_log(__m128d x);
}

// Read once when the module loads, so the audio thread never runs a guarded initialiser.
extern const bool gCpuHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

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

namespace {

// Two lanes of QuotientPowerAbove. Lanes not above get base 1: exp(log(1) * e) is exactly 1
// (log(1) is 0, exp(+-0) is 1), so no select after the power, and the vector functions see no
// special input on their account.
inline __m128d QuotientPowerTwo(__m128d x, __m128d above, __m128d numerator, __m128d e)
{
    const __m128d on = _mm_cmpgt_pd(x, above);
    const __m128d base = _mm_or_pd(_mm_and_pd(on, _mm_div_pd(numerator, x)), _mm_andnot_pd(on, _mm_set1_pd(1.0)));
    return _ZGVbN2v_exp(_mm_mul_pd(_ZGVbN2v_log(base), e));
}

} // namespace

void QuotientPowerAboveTwoLanes(const double* x, double above, double numerator, double exponent, double* out,
                                int n)
{
    const __m128d a = _mm_set1_pd(above);
    const __m128d t = _mm_set1_pd(numerator);
    const __m128d e = _mm_set1_pd(exponent);
    const __m128d one = _mm_set1_pd(1.0);
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128d v = _mm_loadu_pd(x + i);
        // Quiet passages sit below the knee for long runs: no power for them.
        if (_mm_movemask_pd(_mm_cmpgt_pd(v, a)) == 0)
            _mm_storeu_pd(out + i, one);
        else
            _mm_storeu_pd(out + i, QuotientPowerTwo(v, a, t, e));
    }
    if (i < n)
        out[i] = _mm_cvtsd_f64(QuotientPowerTwo(_mm_set_sd(x[i]), a, t, e)); // padded with 0: below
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

namespace {

inline __m256d QuotientPowerFour(__m256d x, __m256d above, __m256d numerator, __m256d e)
{
    const __m256d on = _mm256_cmp_pd(x, above, _CMP_GT_OQ);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d base = _mm256_blendv_pd(one, _mm256_div_pd(numerator, x), on);
    return _ZGVdN4v_exp(_mm256_mul_pd(_ZGVdN4v_log(base), e));
}

} // namespace

void QuotientPowerAboveFourLanes(const double* x, double above, double numerator, double exponent, double* out,
                                 int n)
{
    const __m256d a = _mm256_set1_pd(above);
    const __m256d t = _mm256_set1_pd(numerator);
    const __m256d e = _mm256_set1_pd(exponent);
    const __m256d one = _mm256_set1_pd(1.0);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d v = _mm256_loadu_pd(x + i);
        if (_mm256_movemask_pd(_mm256_cmp_pd(v, a, _CMP_GT_OQ)) == 0)
            _mm256_storeu_pd(out + i, one);
        else
            _mm256_storeu_pd(out + i, QuotientPowerFour(v, a, t, e));
    }
    if (i < n) {
        // The rest through the same lanes, padded with 0 (below).
        alignas(32) double rest[4] = {0.0, 0.0, 0.0, 0.0};
        for (int k = 0; i + k < n; ++k)
            rest[k] = x[i + k];
        _mm256_store_pd(rest, QuotientPowerFour(_mm256_load_pd(rest), a, t, e));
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

void QuotientPowerAbove(const double* x, double above, double numerator, double exponent, double* out, int n)
{
    if (gCpuHasAvx2)
        QuotientPowerAboveFourLanes(x, above, numerator, exponent, out, n);
    else
        QuotientPowerAboveTwoLanes(x, above, numerator, exponent, out, n);
}
