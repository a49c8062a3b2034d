#include "dsp/vector_power.h"

#include <immintrin.h>

// libmvec's entry points by their vector-ABI names: two lanes with SSE (four with AVX2 in
// vector_power_avx2.cpp).
extern "C" {
__m128d _ZGVbN2v_exp(__m128d x);
__m128d _ZGVbN2v_log(__m128d x);
}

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

void PowerBlock(const double* base, double exponent, double* out, int n)
{
    if (CpuHasAvx2())
        PowerBlockFourLanes(base, exponent, out, n);
    else
        PowerBlockTwoLanes(base, exponent, out, n);
}

void QuotientPowerAbove(const double* x, double above, double numerator, double exponent, double* out, int n)
{
    if (CpuHasAvx2())
        QuotientPowerAboveFourLanes(x, above, numerator, exponent, out, n);
    else
        QuotientPowerAboveTwoLanes(x, above, numerator, exponent, out, n);
}
