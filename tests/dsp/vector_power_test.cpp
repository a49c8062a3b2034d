// The block power against the scalar exp(log(x) * e) it stands in for, on both lane widths.
#include "dsp/vector_power.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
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

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A lane's result must not depend on its neighbours: the block curve takes the power of any
// subset of a block together. Mixed with the vector functions' special inputs (0, infinity, a
// subnormal, an overflow), which they hand to a scalar fallback.
TEST(VectorPower, EachLaneIsItsOwn)
{
    const std::vector<double> base = {0.3,  1e-300, 0.7, 0.0,    0.999, 4.9e-324, 1e-7, kInf, 0.5,
                                      1.0,  2.0,    1e300, 0.01, 0.123, 1e-50,   0.8,  0.25};
    struct Form {
        Path path;
        const char* name;
        bool here;
    };
    const Form forms[] = {{PowerBlockTwoLanes, "two lanes", true}, {PowerBlockFourLanes, "four lanes", CpuHasAvx2()}};
    for (const Form& f : forms) {
        if (!f.here)
            continue;
        for (const double e : {-0.75, -0.02, 0.0, 0.5, 9.0}) {
            const int n = static_cast<int>(base.size());
            std::vector<double> block(base.size());
            f.path(base.data(), e, block.data(), n);
            for (int i = 0; i < n; ++i) {
                double alone = 0.0;
                f.path(&base[static_cast<size_t>(i)], e, &alone, 1);
                EXPECT_TRUE(SameBits(block[static_cast<size_t>(i)], alone))
                    << f.name << " e=" << e << " i=" << i << ": " << block[static_cast<size_t>(i)] << " vs " << alone;
            }
        }
    }
}

using QuotientPath = void (*)(const double*, double, double, double, double*, int);

// The branch-free curve power against the block power it replaces, bit for bit, per form: every
// length up to two full vectors plus tails, envelopes on both sides of and at the knee, and
// the inputs a broken detector could give (NaN, 0, negative, infinity, subnormal).
TEST(VectorPower, QuotientPowerAboveMatchesThePowerOfTheQuotient)
{
    struct Form {
        QuotientPath quotient;
        Path power;
        const char* name;
        bool here;
    };
    const Form forms[] = {{QuotientPowerAboveTwoLanes, PowerBlockTwoLanes, "two lanes", true},
                          {QuotientPowerAboveFourLanes, PowerBlockFourLanes, "four lanes", CpuHasAvx2()},
                          {QuotientPowerAbove, PowerBlock, "dispatch", true}};
    struct Curve {
        double above;
        double numerator;
        double exponent;
    };
    // Hard knee at -20 dB ratio 4, a soft knee's top above a -30 dB threshold, an expander,
    // ratios 1 and 1.02 (lanes below must still give exactly 1 beside them).
    const Curve curves[] = {{0.1, 0.1, -0.75},  {0.0631, 0.0316, -0.5}, {0.001, 0.001, 9.0},
                            {0.1, 0.1, 0.0},    {0.1, 0.1, -0.02}};
    const std::vector<double> envelopes = {0.5,   0.01, 0.1,  kNaN, 2.0,    0.0,    0.0631, 0.2, -0.4, kInf,
                                           1e-310, 0.11, 0.09, 0.3, 0.0011, 1e300,  0.07,   0.0316, 0.9};
    for (const Form& f : forms) {
        if (!f.here)
            continue;
        for (const Curve& c : curves) {
            for (int n = 0; n <= static_cast<int>(envelopes.size()); ++n) {
                for (int offset = 0; offset + n <= static_cast<int>(envelopes.size()); offset += 5) {
                    const double* x = envelopes.data() + offset;
                    std::vector<double> out(static_cast<size_t>(n), -1.0);
                    f.quotient(x, c.above, c.numerator, c.exponent, out.data(), n);
                    for (int i = 0; i < n; ++i) {
                        double want = 1.0;
                        if (x[i] > c.above) {
                            const double base = c.numerator / x[i];
                            f.power(&base, c.exponent, &want, 1);
                        }
                        EXPECT_TRUE(SameBits(out[static_cast<size_t>(i)], want))
                            << f.name << " above=" << c.above << " n=" << n << " x=" << x[i] << ": "
                            << out[static_cast<size_t>(i)] << " vs " << want;
                    }
                }
            }
            // In place.
            std::vector<double> inPlace = envelopes, apart(envelopes.size());
            const int n = static_cast<int>(envelopes.size());
            f.quotient(envelopes.data(), c.above, c.numerator, c.exponent, apart.data(), n);
            f.quotient(inPlace.data(), c.above, c.numerator, c.exponent, inPlace.data(), n);
            for (int i = 0; i < n; ++i)
                EXPECT_TRUE(SameBits(inPlace[static_cast<size_t>(i)], apart[static_cast<size_t>(i)])) << f.name << " i=" << i;
        }
    }
}

} // namespace
