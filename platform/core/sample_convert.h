#pragma once
// Conversions between a host's 32-bit samples and the plug-in's 64-bit ones: the same values as
// a cast per sample, since widening is exact and narrowing rounds to nearest in every form.
// Two forms: four samples at a time in SSE2 vectors (the x86-64 baseline), and eight at a time
// in AVX vectors, taken where the processor has AVX.
#include <emmintrin.h>

namespace iplug {

namespace sample_convert_detail {

inline void FloatToDoubleSse2(const float* from, double* to, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_loadu_ps(from + i);
    _mm_storeu_pd(to + i, _mm_cvtps_pd(x));
    _mm_storeu_pd(to + i + 2, _mm_cvtps_pd(_mm_movehl_ps(x, x)));
  }
  for (; i < n; ++i) to[i] = static_cast<double>(from[i]);
}

// accumulate: adds to what `to` holds (a host's accumulating process call).
inline void DoubleToFloatSse2(const double* from, float* to, int n, bool accumulate) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(from + i)), _mm_cvtpd_ps(_mm_loadu_pd(from + i + 2)));
    _mm_storeu_ps(to + i, accumulate ? _mm_add_ps(_mm_loadu_ps(to + i), x) : x);
  }
  for (; i < n; ++i) to[i] = accumulate ? to[i] + static_cast<float>(from[i]) : static_cast<float>(from[i]);
}

// Only where the processor has AVX (see HasAvx).
void FloatToDoubleAvx(const float* from, double* to, int n);
void DoubleToFloatAvx(const double* from, float* to, int n, bool accumulate);

// Whether this processor runs AVX, taken once when the module loads.
extern const bool gHasAvx;
inline bool HasAvx() { return gHasAvx; }

} // namespace sample_convert_detail

inline void FloatToDouble(const float* from, double* to, int n) {
  if (sample_convert_detail::HasAvx()) sample_convert_detail::FloatToDoubleAvx(from, to, n);
  else sample_convert_detail::FloatToDoubleSse2(from, to, n);
}

inline void DoubleToFloat(const double* from, float* to, int n, bool accumulate = false) {
  if (sample_convert_detail::HasAvx()) sample_convert_detail::DoubleToFloatAvx(from, to, n, accumulate);
  else sample_convert_detail::DoubleToFloatSse2(from, to, n, accumulate);
}

} // namespace iplug
