// The block power against the scalar exp(log(x) * e) it stands in for, on both lane widths.
#include "dsp/vector_power.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// 1e-13 relative is about 1e-12 dB, far inside what a listener or the renders could tell.
constexpr double kRelative = 1e-13;

using Path = void (*)(const double*, double, double*, int);

void ExpectMatchesScalar(Path path, const char* name)
{
    // Exponents of the compressor's curve: ratios 1.05, 2, 4, 49 and an expanding 0.1.
    for (const double e : {1.0 - 1.0 / 1.05, 0.5, 0.75, 1.0 - 1.0 / 49.0, 1.0 - 1.0 / 0.1}) {
        // Every length up to two full vectors plus tails, bases from 1e-7 up to 1.
        for (int n = 0; n <= 11; ++n) {
            std::vector<double> base(static_cast<size_t>(n)), out(static_cast<size_t>(n), -1.0);
            for (int i = 0; i < n; ++i)
                base[static_cast<size_t>(i)] = std::pow(10.0, -7.0 * (i + 0.5) / 11.0);
            path(base.data(), e, out.data(), n);
            for (int i = 0; i < n; ++i) {
                const double want = std::exp(std::log(base[static_cast<size_t>(i)]) * e);
                EXPECT_NEAR(out[static_cast<size_t>(i)], want, want * kRelative)
                    << name << " e=" << e << " n=" << n << " i=" << i;
            }
        }
    }
}

TEST(VectorPower, TwoLanesMatchTheScalarPower) { ExpectMatchesScalar(PowerBlockTwoLanes, "two lanes"); }

TEST(VectorPower, FourLanesMatchTheScalarPower)
{
    if (!CpuHasAvx2())
        GTEST_SKIP() << "no AVX2 on this CPU";
    ExpectMatchesScalar(PowerBlockFourLanes, "four lanes");
}

TEST(VectorPower, InPlaceAndExactAtOne)
{
    std::vector<double> x = {1.0, 0.25, 1.0, 0.5, 1.0};
    PowerBlock(x.data(), 0.75, x.data(), 5);
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(x[4], 1.0);
    EXPECT_NEAR(x[1], std::pow(0.25, 0.75), 1e-15);
    EXPECT_NEAR(x[3], std::pow(0.5, 0.75), 1e-15);
}

} // namespace
