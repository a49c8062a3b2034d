#include "platform/core/sample_convert.h"

#include <immintrin.h>

namespace iplug::sample_convert_detail {

// Initialised explicitly: the runtime's own initialiser may not have run yet at load time.
const bool gHasAvx = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") != 0;
}();

// Each form ends with vzeroupper itself: a 256-bit conversion that reads memory and writes only
// an xmm register still leaves the upper halves in use as far as the processor is concerned,
// and the compiler adds no vzeroupper for it. Returned to a host like that, every SSE
// instruction the host runs afterwards (another plug-in, say) pays for the mixed state: x42-darc
// ran 13 times slower after a float block.

__attribute__((target("avx")))
void FloatToDoubleAvx(const float* from, double* to, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_pd(to + i, _mm256_cvtps_pd(_mm_loadu_ps(from + i)));
    _mm256_storeu_pd(to + i + 4, _mm256_cvtps_pd(_mm_loadu_ps(from + i + 4)));
  }
  for (; i < n; ++i) to[i] = static_cast<double>(from[i]);
  _mm256_zeroupper();
}

__attribute__((target("avx")))
void DoubleToFloatAvx(const double* from, float* to, int n, bool accumulate) {
  int i = 0;
  if (accumulate) {
    for (; i + 4 <= n; i += 4)
      _mm_storeu_ps(to + i, _mm_add_ps(_mm_loadu_ps(to + i), _mm256_cvtpd_ps(_mm256_loadu_pd(from + i))));
    for (; i < n; ++i) to[i] += static_cast<float>(from[i]);
    _mm256_zeroupper();
    return;
  }
  for (; i + 8 <= n; i += 8) {
    _mm_storeu_ps(to + i, _mm256_cvtpd_ps(_mm256_loadu_pd(from + i)));
    _mm_storeu_ps(to + i + 4, _mm256_cvtpd_ps(_mm256_loadu_pd(from + i + 4)));
  }
  for (; i < n; ++i) to[i] = static_cast<float>(from[i]);
  _mm256_zeroupper();
}

} // namespace iplug::sample_convert_detail
