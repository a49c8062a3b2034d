/*
 * Checks the window-table builders against values worked out by hand or taken from the standard
 * library. Sinc is checked at closed-form points, and nine kinds at the ends, quarter points and
 * centre of a 9-point table. The Kaiser kinds are checked against std::cyl_bessel_i, and
 * normalisation against a unit sum. MakeWindowTable takes a length, a kind and a normalise flag
 * and gives an indexable table or null; MakeKaiserWindow fills the caller's buffer and returns
 * that same pointer. The last tests cover unknown kinds, which fall back to Hamming, and lengths
 * of 2, 1, 0 and below.
 */
#include "dsp/window_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;

TEST(SincFunction, ClosedForms)
{
    // Zero and arguments as small as 9e-15 of either sign must give exactly 1.0, so no rounding
    // from a sin(x)/x division may show near zero.
    EXPECT_EQ(Sinc(0.0), 1.0);
    EXPECT_EQ(Sinc(9e-15), 1.0);
    EXPECT_EQ(Sinc(-9e-15), 1.0);
    // sin(pi) in double is not exactly zero, so pi gets an absolute tolerance instead of equality.
    EXPECT_NEAR(Sinc(kPi), 0.0, 1e-16);
    // sin(pi/2)/(pi/2) = 2/pi; at -pi/6 the signs cancel, (-1/2)/(-pi/6) = 3/pi.
    EXPECT_DOUBLE_EQ(Sinc(kPi / 2), 2.0 / kPi);
    EXPECT_DOUBLE_EQ(Sinc(-kPi / 6), 3.0 / kPi);
}

// Values at i = 0, N/4 and N/2 of a 9-point window, where phi = 0, pi/2 and pi, so the
// cosines are 0 or +-1 and each value is a plain sum of the window's coefficients.
struct KeyValues {
    WindowKind kind;
    const char* name;
    // end is checked at i = 0 and 8, quarter at 2 and 6, centre at 4.
    double end;
    double quarter;
    double centre;
};

// Lets gtest print a parameter by its name in failure messages.
void PrintTo(const KeyValues& v, std::ostream* os) { *os << v.name; }

class CosineWindows : public ::testing::TestWithParam<KeyValues> {};

TEST_P(CosineWindows, EndpointsQuarterAndCentre)
{
    const KeyValues& v = GetParam();
    const int n = 9;
    // Unnormalised, so the values are raw coefficient sums: Hamming's end 0.07672 and centre 1.0
    // average to its quarter value 0.53836, as cos(phi) is -1, 0 and +1 there; FlatTop's centre is
    // 4.636 for the same reason.
    const auto w = MakeWindowTable(n, v.kind, false);
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(w[0], v.end, 1e-15);
    EXPECT_NEAR(w[n - 1], v.end, 1e-15);
    EXPECT_NEAR(w[2], v.quarter, 1e-15);
    EXPECT_NEAR(w[6], v.quarter, 1e-15);
    EXPECT_NEAR(w[4], v.centre, 1e-15);
    // Every point must mirror its partner, at a looser tolerance than the key points.
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(w[i], w[n - 1 - i], 1e-14) << "symmetry at " << i;
}

// The last argument names each instance by its KeyValues::name instead of its index.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CosineWindows,
    ::testing::Values(
        KeyValues{WindowKind::Hamming, "Hamming", 0.07672, 0.53836, 1.0},
        KeyValues{WindowKind::Blackman, "Blackman", 0.0, 0.34, 1.0},
        KeyValues{WindowKind::Rectangle, "Rectangle", 1.0, 1.0, 1.0},
        KeyValues{WindowKind::Hann, "Hann", 0.0, 0.5, 1.0},
        KeyValues{WindowKind::Bartlett, "Bartlett", 0.0, 0.5, 1.0},
        KeyValues{WindowKind::BlackmanHarris4, "BlackmanHarris4", 6.000056537002786e-05, 0.217470574341647, 1.0},
        KeyValues{WindowKind::FlatTop, "FlatTop", 0.0, -0.262, 4.636},
        KeyValues{WindowKind::HannSquared, "HannSquared", 0.0, 0.25, 1.0},
        KeyValues{WindowKind::BlackmanHarris7, "BlackmanHarris7", 6.333274174609538e-08, 0.06396442411439038, 1.0}),
    [](const ::testing::TestParamInfo<KeyValues>& p) { return std::string(p.param.name); });

TEST(WindowTable, SincKindFollowsItsArgument)
{
    const int n = 8;
    // For n = 8 the three points fit x = (i - 4) / (4 pi): i = 4 gives 0, i = 0 gives -1/pi and i
    // = 6 gives 1/(2 pi), so the peak sits at n/2.
    const auto w = MakeWindowTable(n, WindowKind::Sinc, false);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w[4], 1.0);                                // x = 0
    // Sinc(-1/pi) = sin(-1/pi) / (-1/pi) = pi sin(1/pi).
    EXPECT_DOUBLE_EQ(w[0], std::sin(1.0 / kPi) * kPi);   // x = -1/pi
    EXPECT_DOUBLE_EQ(w[6], std::sin(0.5 / kPi) * 2 * kPi); // x = 1/(2 pi)
}

// Kaiser windows against the standard library's I0, with the window's own index offset
// d = i - trunc(N/2) and its (N - 1) denominator.
struct KaiserCase {
    WindowKind kind;
    double beta;
};

// Names a case by its beta in failure messages.
void PrintTo(const KaiserCase& c, std::ostream* os) { *os << "beta " << c.beta; }

class KaiserWindows : public ::testing::TestWithParam<KaiserCase> {};

TEST_P(KaiserWindows, MatchesBesselRatioForOddAndEvenLengths)
{
    const KaiserCase& c = GetParam();
    // Odd lengths 5 and 33 and even lengths 4 and 2, where the offset range is lopsided.
    for (const int n : {5, 4, 2, 33}) {
        const auto w = MakeWindowTable(n, c.kind, false);
        ASSERT_NE(w, nullptr);
        const double i0Beta = std::cyl_bessel_i(0.0, c.beta);
        for (int i = 0; i < n; ++i) {
            // d = i - trunc(n/2): for n = 5 it runs -2..2, for n = 4 it runs -2..1.
            const double d = -(n / 2) + i;
            // Dividing by n - 1 keeps the ends off zero: for n = 5, d = -2 gives -0.5 and r =
            // sqrt(0.75); only n = 2 reaches r = 0, at d = -1.
            const double r = std::sqrt(1.0 - (d / (n - 1)) * (d / (n - 1)));
            const double expected = std::cyl_bessel_i(0.0, c.beta * r) / i0Beta;
            // Relative tolerance, since the n = 2 end is 1/I0(beta), far below 1.
            EXPECT_NEAR(w[i], expected, 1e-14 * expected) << "n " << n << " i " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Betas, KaiserWindows,
                         ::testing::Values(KaiserCase{WindowKind::Kaiser4, 4.0}, KaiserCase{WindowKind::Kaiser5, 5.0},
                                           KaiserCase{WindowKind::Kaiser6, 6.0}, KaiserCase{WindowKind::Kaiser8, 8.0}));

TEST(KaiserWindow, OffsetRunsFromMinusHalfLengthSoEvenLengthsAreAsymmetric)
{
    // N = 4: d = -2, -1, 0, 1, so w[0] is the smallest value and w[2] the peak of 1.
    std::vector<double> w(4);
    // The Kaiser builder writes into the given buffer and hands back that pointer.
    double* result = MakeKaiserWindow(w.data(), 4, 6.0, false);
    EXPECT_EQ(result, w.data());
    // d = 0 makes r = 1, so the value is I0(6)/I0(6) and exact comparison holds.
    EXPECT_EQ(w[2], 1.0);
    // d = -1 and d = 1 give the same r.
    EXPECT_NEAR(w[1], w[3], 1e-15);
    // d = -2 has no partner at +2, so w[0] is the lowest point.
    EXPECT_LT(w[0], w[1]);
}

TEST(KaiserWindow, NormaliseScalesToUnitSum)
{
    std::vector<double> plain(16), normalised(16);
    MakeKaiserWindow(plain.data(), 16, 8.0, false);
    // With normalise set, each value is the plain value divided by the plain table's sum.
    MakeKaiserWindow(normalised.data(), 16, 8.0, true);
    const double sum = std::accumulate(plain.begin(), plain.end(), 0.0);
    EXPECT_NEAR(std::accumulate(normalised.begin(), normalised.end(), 0.0), 1.0, 1e-15);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(normalised[i], plain[i] / sum, 1e-16);
}

TEST(WindowTable, NormalisedRectangleIsOneOverN)
{
    for (const int n : {2, 7, 64}) {
        // A table of ones divided by its sum n gives 1/n at every point.
        const auto w = MakeWindowTable(n, WindowKind::Rectangle, true);
        ASSERT_NE(w, nullptr);
        for (int i = 0; i < n; ++i)
            EXPECT_DOUBLE_EQ(w[i], 1.0 / n) << "n " << n;
    }
}

TEST(WindowTable, NormaliseGivesUnitSumForEveryKind)
{
    const int n = 32;
    // Kinds 0 to 13 are treated as known here; 14 and beyond fall back in the test below.
    for (int k = 0; k <= 13; ++k) {
        const auto kind = static_cast<WindowKind>(k);
        const auto plain = MakeWindowTable(n, kind, false);
        const auto scaled = MakeWindowTable(n, kind, true);
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += scaled[i];
        EXPECT_NEAR(sum, 1.0, 1e-14) << "kind " << k;
        // Scaling multiplies every point by one factor, so the ratio of points 10 and 16 must
        // survive it.
        EXPECT_NEAR(scaled[n / 3] / scaled[n / 2], plain[n / 3] / plain[n / 2], 1e-12) << "kind " << k;
    }
}

TEST(WindowTable, UnknownKindsGiveHamming)
{
    const auto hamming = MakeWindowTable(12, WindowKind::Hamming, true);
    // Out-of-range values both ways, compared bit for bit with normalised Hamming.
    for (const int k : {14, -1, 1000}) {
        const auto w = MakeWindowTable(12, static_cast<WindowKind>(k), true);
        ASSERT_NE(w, nullptr);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(w[i], hamming[i]) << "kind " << k << " i " << i;
    }
}

TEST(WindowTable, ShortLengthsGiveDefinedTables)
{
    // Runs to 14 so one fallback kind is covered as well.
    for (int k = 0; k <= 14; ++k) {
        const auto kind = static_cast<WindowKind>(k);
        for (const bool normalise : {false, true}) {
            const auto one = MakeWindowTable(1, kind, normalise);
            ASSERT_NE(one, nullptr);
            EXPECT_TRUE(std::isfinite(one[0])) << "kind " << k;
            // One point divided by its own sum is 1 whatever it was; only unnormalised Sinc is
            // exempt.
            if (kind != WindowKind::Sinc || normalise) {
                EXPECT_EQ(one[0], 1.0) << "kind " << k;
            }

            // Two points: ends only. Windows that are zero at both ends cannot be scaled to a
            // unit sum and stay as they are.
            const auto two = MakeWindowTable(2, kind, normalise);
            ASSERT_NE(two, nullptr);
            EXPECT_TRUE(std::isfinite(two[0]) && std::isfinite(two[1])) << "kind " << k;

            // Zero and negative lengths give no table at all.
            EXPECT_EQ(MakeWindowTable(0, kind, normalise), nullptr);
            EXPECT_EQ(MakeWindowTable(-3, kind, normalise), nullptr);
        }
    }
    // Hann's two points are both zero, so the zero-sum case is checked with it.
    const auto hann = MakeWindowTable(2, WindowKind::Hann, true);
    EXPECT_EQ(hann[0], 0.0);
    EXPECT_EQ(hann[1], 0.0);

    // The -1 fill shows the point is overwritten: one Kaiser point has d = 0 and r = 1, so 1
    // before and after normalising.
    std::vector<double> single(1, -1.0);
    MakeKaiserWindow(single.data(), 1, 5.0, true);
    EXPECT_EQ(single[0], 1.0);
}

} // namespace
