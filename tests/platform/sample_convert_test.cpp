#include "platform/core/sample_convert.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Values where a conversion can go wrong: rounding halfway between floats, beyond the float
// range, subnormals on either side, signed zeros, infinities and NaN.
std::vector<double> Awkward(int n) {
  const double special[] = {0.0, -0.0, 1.0 + 1.0 / (1 << 24), -(1.0 + 3.0 / (1 << 25)), 1e39, -1e39, 1e-40, -1e-310,
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), 0.3, -0.7071067811865476};
  std::vector<double> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = special[i % 13] * (i % 2 ? 1.0 : 0.5) + (i % 13 == 11 ? i * 1e-3 : 0.0);
  return v;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Each form, at every length around its vector steps, gives each sample what a cast gives, bit
// for bit, and writes nothing past the end.
TEST(SampleConvert, EachFormGivesWhatACastGives) {
  namespace detail = iplug::sample_convert_detail;
  struct Form {
    const char* name;
    void (*toFloat)(const double*, float*, int, bool);
    void (*toDouble)(const float*, double*, int);
    bool available;
  };
  const Form forms[] = {
      {"SSE2", detail::DoubleToFloatSse2, detail::FloatToDoubleSse2, true},
      {"AVX", detail::DoubleToFloatAvx, detail::FloatToDoubleAvx, detail::HasAvx()},
      {"chosen", [](const double* d, float* f, int n, bool a) { iplug::DoubleToFloat(d, f, n, a); }, iplug::FloatToDouble, true}};
  for (const Form& form : forms) {
    if (!form.available) continue;
    for (int n : {0, 1, 3, 4, 5, 7, 8, 9, 13, 16, 17, 64, 67}) {
      const std::vector<double> d = Awkward(n);
      std::vector<float> f(static_cast<size_t>(n) + 1, 7.0f);
      form.toFloat(d.data(), f.data(), n, false);
      for (int i = 0; i < n; ++i)
        EXPECT_TRUE(SameBits(f[static_cast<size_t>(i)], static_cast<float>(d[static_cast<size_t>(i)]))) << form.name << " " << n << " " << i;
      EXPECT_EQ(f[static_cast<size_t>(n)], 7.0f) << form.name << ": nothing written past the end";

      std::vector<float> acc(static_cast<size_t>(n) + 1, 0.25f);
      form.toFloat(d.data(), acc.data(), n, true);
      for (int i = 0; i < n; ++i)
        EXPECT_TRUE(SameBits(acc[static_cast<size_t>(i)], 0.25f + static_cast<float>(d[static_cast<size_t>(i)]))) << form.name << " " << n << " " << i;
      EXPECT_EQ(acc[static_cast<size_t>(n)], 0.25f) << form.name;

      std::vector<double> back(static_cast<size_t>(n) + 1, 7.0);
      form.toDouble(f.data(), back.data(), n);
      for (int i = 0; i < n; ++i)
        EXPECT_TRUE(SameBits(back[static_cast<size_t>(i)], static_cast<double>(f[static_cast<size_t>(i)]))) << form.name << " " << n << " " << i;
      EXPECT_EQ(back[static_cast<size_t>(n)], 7.0) << form.name;
    }
  }
}
