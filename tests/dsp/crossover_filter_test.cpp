#include "dsp/crossover_filter.h"

#include "dsp/filter_response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

using namespace filter_test;

namespace {

constexpr SlopeIndex kAllSlopes[] = {SlopeIndex::Slope24dB,  SlopeIndex::Slope48dB,  SlopeIndex::Slope72dB,
                                     SlopeIndex::Slope96dB,  SlopeIndex::Slope120dB, SlopeIndex::Slope144dB,
                                     SlopeIndex::Slope168dB, SlopeIndex::Slope192dB};

int LastSection(SlopeIndex s) { return 2 * static_cast<int>(s) + 1; }

CrossoverFilter Designed(FilterType type, double f, SlopeIndex s, double fs)
{
    CrossoverFilter filter;
    filter.Design(type, f, s, fs);
    return filter;
}

// Q of a designed high-pass or low-pass section, read back from a2 = (1 - alpha) / (1 + alpha).
double SectionQ(const BiquadSection& section, double f, double fs)
{
    const double alpha = (1.0 - section.a2n) / (1.0 + section.a2n);
    return std::sin(Omega(f, fs)) / (2.0 * alpha);
}

} // namespace

TEST(CrossoverFilter, SectionsCarryTheButterworthQsTwice)
{
    // Section Qs of Butterworth filters of order 2, 4, 6 and 8 (standard filter tables).
    const std::vector<std::vector<double>> table = {
        {0.70710678},
        {0.54119610, 1.30656296},
        {0.51763809, 0.70710678, 1.93185165},
        {0.50979558, 0.60134489, 0.89997622, 2.56291545},
    };
    const double f = 1000.0, fs = 48000.0;
    for (size_t si = 0; si < table.size(); ++si) {
        const CrossoverFilter filter = Designed(FilterType::LowPass, f, static_cast<SlopeIndex>(si), fs);
        for (size_t i = 0; i < table[si].size(); ++i) {
            EXPECT_NEAR(SectionQ(filter.sections[2 * i], f, fs), table[si][i], 1e-7) << si << " " << i;
            EXPECT_NEAR(SectionQ(filter.sections[2 * i + 1], f, fs), table[si][i], 1e-7) << si << " " << i;
        }
        // Sections beyond the slope are designed with Q = 1/sqrt(2).
        for (size_t k = 2 * table[si].size(); k < 16; ++k)
            EXPECT_NEAR(SectionQ(filter.sections[k], f, fs), std::sqrt(0.5), 1e-9) << si << " " << k;
    }
    // The steepest slope: Q_i = 1 / (2 cos((2i + 1) pi / 32)), rising to the last.
    const CrossoverFilter steep = Designed(FilterType::HighPass, f, SlopeIndex::Slope192dB, fs);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(SectionQ(steep.sections[2 * i], f, fs), 1.0 / (2.0 * std::cos((2 * i + 1) * kPi / 32.0)), 1e-9);
}

TEST(CrossoverFilter, SlopeOneSectionsAreQ0Q0Q1Q1)
{
    const double f = 2500.0, fs = 44100.0;
    const CrossoverFilter filter = Designed(FilterType::HighPass, f, SlopeIndex::Slope48dB, fs);
    const double q[] = {1.0 / (2.0 * std::cos(kPi / 8.0)), 1.0 / (2.0 * std::cos(kPi / 8.0)),
                        1.0 / (2.0 * std::cos(3.0 * kPi / 8.0)), 1.0 / (2.0 * std::cos(3.0 * kPi / 8.0))};
    for (int k = 0; k < 4; ++k) {
        BiquadSection ref;
        ref.Design(FilterType::HighPass, f, 0.0, q[k], fs);
        EXPECT_NEAR(filter.sections[k].b0n, ref.b0n, 1e-15) << k;
        EXPECT_NEAR(filter.sections[k].a1n, ref.a1n, 1e-15) << k;
        EXPECT_NEAR(filter.sections[k].a2n, ref.a2n, 1e-15) << k;
    }
}

// Butterworth squared: |LP| = 1 / (1 + W^(4(s+1))), |HP| = W^(4(s+1)) / (1 + W^(4(s+1))),
// W the pre-warped frequency relative to the crossover.
TEST(CrossoverFilter, MagnitudesAreLinkwitzRiley)
{
    for (double fs : {44100.0, 96000.0}) {
        for (double fc : {50.0, 1000.0, 12000.0}) {
            for (SlopeIndex s : kAllSlopes) {
                const CrossoverFilter lp = Designed(FilterType::LowPass, fc, s, fs);
                const CrossoverFilter hp = Designed(FilterType::HighPass, fc, s, fs);
                const double order = 4.0 * (static_cast<int>(s) + 1);
                for (double f : LogFrequencies(fc / 4.0, std::min(4.0 * fc, 0.49 * fs), 25)) {
                    const double w = Omega(f, fs);
                    const double p = std::pow(std::tan(w / 2.0) / std::tan(Omega(fc, fs) / 2.0), order);
                    const double lpMag = std::abs(ChainResponse(lp.sections, LastSection(s), w));
                    const double hpMag = std::abs(ChainResponse(hp.sections, LastSection(s), w));
                    EXPECT_NEAR(lpMag, 1.0 / (1.0 + p), 1e-9) << fs << " " << fc << " " << f;
                    EXPECT_NEAR(hpMag, p / (1.0 + p), 1e-9) << fs << " " << fc << " " << f;
                }
            }
        }
    }
}

TEST(CrossoverFilter, PairsSumFlatAndCrossAtMinus6dB)
{
    const double minus6 = 20.0 * std::log10(0.5);
    struct Case {
        double fs, fc;
    };
    const Case cases[] = {{44100.0, 300.0},  {44100.0, 3400.0}, {44100.0, 15000.0}, {48000.0, 100.0},
                          {48000.0, 1000.0}, {48000.0, 20000.0}, {96000.0, 5000.0}, {192000.0, 2000.0}};
    for (const Case& c : cases) {
        for (SlopeIndex s : kAllSlopes) {
            const CrossoverFilter lp = Designed(FilterType::LowPass, c.fc, s, c.fs);
            const CrossoverFilter hp = Designed(FilterType::HighPass, c.fc, s, c.fs);
            const int last = LastSection(s);
            for (double f : LogFrequencies(1.0, 0.5 * c.fs, 120)) {
                const double w = Omega(f, c.fs);
                const Complex sum = ChainResponse(lp.sections, last, w) + ChainResponse(hp.sections, last, w);
                ASSERT_NEAR(Db(std::abs(sum)), 0.0, 1e-9) << c.fs << " " << c.fc << " " << static_cast<int>(s) << " " << f;
            }
            const double wc = Omega(c.fc, c.fs);
            EXPECT_NEAR(Db(std::abs(ChainResponse(lp.sections, last, wc))), minus6, 1e-9);
            EXPECT_NEAR(Db(std::abs(ChainResponse(hp.sections, last, wc))), minus6, 1e-9);
        }
    }
}

// Crossovers far below the rate put the poles within about w0^2 of z = 1, where the
// rounding of the direct-form coefficients alone moves the low-pass gain by up to about
// 1e-6 (1 Hz at 384 kHz). Still flat far beyond audibility.
TEST(CrossoverFilter, VeryLowCrossoversStayFlatWithinCoefficientRounding)
{
    for (double fs : {44100.0, 192000.0, 384000.0}) {
        for (double fc : {1.0, 20.0}) {
            for (SlopeIndex s : kAllSlopes) {
                const CrossoverFilter lp = Designed(FilterType::LowPass, fc, s, fs);
                const CrossoverFilter hp = Designed(FilterType::HighPass, fc, s, fs);
                const int last = LastSection(s);
                for (double f : LogFrequencies(0.1, 0.5 * fs, 60)) {
                    const double w = Omega(f, fs);
                    const Complex sum = ChainResponse(lp.sections, last, w) + ChainResponse(hp.sections, last, w);
                    ASSERT_NEAR(Db(std::abs(sum)), 0.0, 1e-4) << fs << " " << fc << " " << static_cast<int>(s) << " " << f;
                }
                EXPECT_NEAR(Db(std::abs(ChainResponse(lp.sections, last, Omega(fc, fs)))), 20.0 * std::log10(0.5), 1e-4);
            }
        }
    }
}

TEST(CrossoverFilter, MeasuredImpulseResponsesSumFlat)
{
    const double fs = 48000.0, fc = 1000.0;
    const double minus6 = 20.0 * std::log10(0.5);
    for (SlopeIndex s : {SlopeIndex::Slope24dB, SlopeIndex::Slope96dB, SlopeIndex::Slope192dB}) {
        CrossoverFilter lp = Designed(FilterType::LowPass, fc, s, fs);
        CrossoverFilter hp = Designed(FilterType::HighPass, fc, s, fs);
        const std::vector<double> hl = Impulse(8192, [&](double x) { return lp.Process(x, s); });
        const std::vector<double> hh = Impulse(8192, [&](double x) { return hp.Process(x, s); });
        std::vector<double> sum(hl.size());
        for (size_t n = 0; n < sum.size(); ++n)
            sum[n] = hl[n] + hh[n];
        for (double f : {30.0, 200.0, 700.0, 1000.0, 1400.0, 5000.0, 20000.0})
            EXPECT_NEAR(Db(std::abs(Dtft(sum, Omega(f, fs)))), 0.0, 1e-6) << static_cast<int>(s) << " " << f;
        EXPECT_NEAR(Db(std::abs(Dtft(hl, Omega(fc, fs)))), minus6, 1e-6);
        EXPECT_NEAR(Db(std::abs(Dtft(hh, Omega(fc, fs)))), minus6, 1e-6);
    }
}

TEST(CrossoverFilter, ProcessRunsTwoSectionsPerSlopeStep)
{
    // Section k as a plain gain of 2^(k+1): the output tells how many sections ran.
    CrossoverFilter filter;
    for (int k = 0; k < 16; ++k)
        filter.sections[k].Design(FilterType::Gain, 0.0, 20.0 * std::log10(std::pow(2.0, k + 1)), 1.0, 48000.0);
    for (int s = -1; s <= 9; ++s) {
        CrossoverFilter f = filter;
        const int last = s < 0 ? -1 : 2 * std::min(s, 7) + 1; // slopes beyond 192 dB run all sixteen
        double expected = 1.0;
        for (int k = 0; k <= last; ++k)
            expected *= std::pow(2.0, k + 1);
        EXPECT_NEAR(f.Process(1.0, static_cast<SlopeIndex>(s)), expected, expected * 1e-12) << s;
    }
}

TEST(CrossoverFilter, SteeperSlopeThanDesignedRunsButterworthSections)
{
    const double fs = 48000.0, fc = 2000.0;
    CrossoverFilter filter = Designed(FilterType::LowPass, fc, SlopeIndex::Slope48dB, fs);
    BiquadSection ref[16];
    const double q0 = 1.0 / (2.0 * std::cos(kPi / 8.0)), q1 = 1.0 / (2.0 * std::cos(3.0 * kPi / 8.0));
    const double qs[8] = {q0, q0, q1, q1, std::sqrt(0.5), std::sqrt(0.5), std::sqrt(0.5), std::sqrt(0.5)};
    for (int k = 0; k < 8; ++k)
        ref[k].Design(FilterType::LowPass, fc, 0.0, qs[k], fs);
    for (double f : {100.0, 1000.0, 2000.0, 5000.0}) {
        const double w = Omega(f, fs);
        EXPECT_NEAR(std::abs(ChainResponse(filter.sections, 7, w) - ChainResponse(ref, 7, w)), 0.0, 1e-12);
    }
    const std::vector<double> h = Impulse(64, [&](double x) { return filter.Process(x, SlopeIndex::Slope96dB); });
    const std::vector<double> r = Impulse(64, [&](double x) {
        for (int k = 0; k < 8; ++k)
            x = ref[k].Process(x);
        return x;
    });
    for (size_t n = 0; n < h.size(); ++n)
        EXPECT_NEAR(h[n], r[n], 1e-15);
}

TEST(CrossoverFilter, ResetClearsStateAndCoefficients)
{
    CrossoverFilter filter = Designed(FilterType::HighPass, 500.0, SlopeIndex::Slope72dB, 48000.0);
    for (int n = 0; n < 100; ++n)
        filter.Process(std::sin(0.1 * n), SlopeIndex::Slope72dB);
    filter.Reset();
    for (const BiquadSection& s : filter.sections) {
        EXPECT_EQ(s.x1, 0.0);
        EXPECT_EQ(s.y2, 0.0);
        EXPECT_EQ(s.b0n, 0.0);
    }
    // Redesigned after a reset it behaves exactly like a new filter.
    filter.Design(FilterType::HighPass, 500.0, SlopeIndex::Slope72dB, 48000.0);
    CrossoverFilter fresh = Designed(FilterType::HighPass, 500.0, SlopeIndex::Slope72dB, 48000.0);
    for (int n = 0; n < 50; ++n) {
        const double x = std::cos(0.3 * n);
        EXPECT_EQ(filter.Process(x, SlopeIndex::Slope72dB), fresh.Process(x, SlopeIndex::Slope72dB));
    }
}

// Host frequencies reach 22049 Hz and the processing rate may be as low as 1 kHz: no
// slope may turn unstable anywhere in that range.
TEST(CrossoverFilter, NoSlopeGrowsAtAnyRate)
{
    const double rates[] = {1000.0, 1234.568, 8000.0,  11025.0,  16000.0,  22050.0,  32000.0,  44100.0, 48000.0,
                            88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0};
    uint32_t seed = 12345;
    std::vector<double> noise(4096);
    for (double& v : noise) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<double>(seed) / 4294967296.0 * 2.0 - 1.0;
    }
    for (double fs : rates) {
        for (double fc : {1.0, 1000.0, 0.45 * fs, 0.5 * fs, 22049.0, 30000.0}) {
            for (FilterType type : {FilterType::HighPass, FilterType::LowPass}) {
                for (SlopeIndex s : kAllSlopes) {
                    CrossoverFilter filter = Designed(type, fc, s, fs);
                    for (int k = 0; k <= LastSection(s); ++k)
                        ASSERT_TRUE(PolesInside(filter.sections[k])) << fs << " " << fc << " " << k;
                    double peak = 0.0;
                    for (double x : noise)
                        peak = std::max(peak, std::fabs(filter.Process(x, s)));
                    ASSERT_TRUE(std::isfinite(peak) && peak < 16.0) << fs << " " << fc << " " << static_cast<int>(s);
                    if (fc < 1000.0)
                        continue; // rings for seconds; the pole test above covers it
                    // Then silence: a stable filter rings down instead of growing.
                    double tail = 0.0;
                    for (int n = 0; n < 4096; ++n) {
                        const double y = std::fabs(filter.Process(0.0, s));
                        if (n >= 3072)
                            tail = std::max(tail, y);
                    }
                    ASSERT_LE(tail, 0.25 * peak) << fs << " " << fc << " " << static_cast<int>(s);
                }
            }
        }
    }
}
