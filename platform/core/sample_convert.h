#pragma once
// Conversions between a host's 32-bit samples and the plug-in's 64-bit ones, four samples at a
// time in SSE2 vectors (the x86-64 baseline): the same values as a cast per sample, since
// widening is exact and narrowing rounds to nearest either way.
#include <emmintrin.h>

namespace iplug {

inline void FloatToDouble(const float* from, double* to, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_loadu_ps(from + i);
    _mm_storeu_pd(to + i, _mm_cvtps_pd(x));
    _mm_storeu_pd(to + i + 2, _mm_cvtps_pd(_mm_movehl_ps(x, x)));
  }
  for (; i < n; ++i) to[i] = static_cast<double>(from[i]);
}

// accumulate: adds to what `to` holds (a host's accumulating process call).
inline void DoubleToFloat(const double* from, float* to, int n, bool accumulate = false) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(from + i)), _mm_cvtpd_ps(_mm_loadu_pd(from + i + 2)));
    _mm_storeu_ps(to + i, accumulate ? _mm_add_ps(_mm_loadu_ps(to + i), x) : x);
  }
  for (; i < n; ++i) to[i] = accumulate ? to[i] + static_cast<float>(from[i]) : static_cast<float>(from[i]);
}

} // namespace iplug
