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

// Every length around the four-sample steps gives each sample what a cast gives, bit for bit.
TEST(SampleConvert, VectorsGiveWhatACastGives) {
  for (int n : {0, 1, 3, 4, 5, 8, 13, 64, 67}) {
    const std::vector<double> d = Awkward(n);
    std::vector<float> f(static_cast<size_t>(n) + 1, 7.0f);
    iplug::DoubleToFloat(d.data(), f.data(), n);
    for (int i = 0; i < n; ++i)
      EXPECT_TRUE(SameBits(f[static_cast<size_t>(i)], static_cast<float>(d[static_cast<size_t>(i)]))) << n << " " << i;
    EXPECT_EQ(f[static_cast<size_t>(n)], 7.0f) << "nothing written past the end";

    std::vector<float> acc(static_cast<size_t>(n), 0.25f);
    iplug::DoubleToFloat(d.data(), acc.data(), n, true);
    for (int i = 0; i < n; ++i)
      EXPECT_TRUE(SameBits(acc[static_cast<size_t>(i)], 0.25f + static_cast<float>(d[static_cast<size_t>(i)]))) << n << " " << i;

    std::vector<double> back(static_cast<size_t>(n) + 1, 7.0);
    iplug::FloatToDouble(f.data(), back.data(), n);
    for (int i = 0; i < n; ++i)
      EXPECT_TRUE(SameBits(back[static_cast<size_t>(i)], static_cast<double>(f[static_cast<size_t>(i)]))) << n << " " << i;
    EXPECT_EQ(back[static_cast<size_t>(n)], 7.0);
  }
}
