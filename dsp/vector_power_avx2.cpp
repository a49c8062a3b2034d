// The four-lane forms. This file alone is compiled for AVX2 (-mavx2, set in CMakeLists.txt):
// libmvec's four-lane functions take and return their vectors in AVX registers, and clang
// passes them so only where the whole file is compiled for AVX, not under a per-function target. They run only where the
// processor has AVX2.
#include "dsp/vector_power.h"

#include <immintrin.h>

// libmvec's four-lane entry points by their vector-ABI names.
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
