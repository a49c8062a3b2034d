#include "dsp/level_window.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <ebur128.h>
#include <gtest/gtest.h>

namespace {

constexpr double kPi = std::numbers::pi;

double LevelDb(const LevelWindow& w) { return 20.0 * std::log10(w.Level()); }

TEST(LevelWindow, LengthIsTruncatedAndAtLeastOne) {
    struct Case {
        double seconds, rate;
        int length;
    };
    const Case cases[] = {
        {0.4, 48000.0, 19200},   {0.4, 44100.0, 17640},  {0.0, 48000.0, 1},
        {1e-6, 48000.0, 1},      {2.5 / 48000.0, 48000.0, 2}, {-1.0, 48000.0, 1},
        {std::numeric_limits<double>::quiet_NaN(), 48000.0, 1},
    };
    for (const Case& c : cases) {
        LevelWindow w;
        ASSERT_TRUE(w.Init(c.seconds, c.rate, LevelWindowKind::SumOfSquares));
        EXPECT_EQ(w.N, c.length) << c.seconds << " s at " << c.rate;
    }
}

TEST(LevelWindow, LoudnessFactorFollowsKind) {
    LevelWindow w;
    w.Init(0.1, 48000.0, LevelWindowKind::SumOfSquares);
    EXPECT_EQ(w.loudnessFactor, 1.0);
    w.Init(0.1, 48000.0, LevelWindowKind::KWeighted);
    EXPECT_NEAR(w.loudnessFactor, std::pow(10.0, -0.691 / 20.0), 1e-15);
}

TEST(LevelWindow, OneSampleWindowGivesTheCurrentSample) {
    LevelWindow w;
    w.Init(0.0, 48000.0, LevelWindowKind::SumOfSquares);
    const double samples[][2] = {{0.5, -0.25}, {0.0, 0.0}, {-2.0, 1.0}, {1e-3, 0.0}};
    for (const auto& s : samples) {
        w.Process(s[0], s[1]);
        EXPECT_DOUBLE_EQ(w.meanSquare, s[0] * s[0] + s[1] * s[1]);
    }
}

TEST(LevelWindow, FullScaleSineOnBothChannelsReadsOne) {
    LevelWindow w;
    w.Init(0.01, 48000.0, LevelWindowKind::SumOfSquares); // 480 samples: ten periods of 1 kHz
    for (int i = 0; i < 4800; ++i) {
        const double s = std::sin(2.0 * kPi * 1000.0 * i / 48000.0);
        w.Process(s, s);
    }
    EXPECT_NEAR(w.meanSquare, 1.0, 1e-12);
    EXPECT_NEAR(w.Level(), 1.0, 1e-12);
}

TEST(LevelWindow, FillsAndEmptiesExactly) {
    LevelWindow w;
    w.Init(100.0 / 48000.0, 48000.0, LevelWindowKind::SumOfSquares);
    ASSERT_EQ(w.N, 100);
    const double l = 0.3, r = 0.7, v = l * l + r * r;
    for (int i = 0; i < 100; ++i) {
        w.Process(l, r);
        EXPECT_NEAR(w.meanSquare, v * (i + 1) / 100.0, 1e-14); // rises from 0 while filling
    }
    EXPECT_NEAR(w.meanSquare, v, 1e-14);
    for (int i = 0; i < 100; ++i) {
        w.Process(0.0, 0.0);
        EXPECT_GE(w.meanSquare, 0.0);
    }
    EXPECT_EQ(w.meanSquare, 0.0);
}

// Zeros that start in the middle of a lap: never negative, at most a rounding residue
// after N of them, and exactly 0 once the ring has wrapped.
TEST(LevelWindow, EmptiesExactlyFromAnyPhase) {
    LevelWindow w;
    w.Init(100.0 / 48000.0, 48000.0, LevelWindowKind::SumOfSquares);
    for (int i = 0; i < 137; ++i) {
        w.Process(0.3 + 0.001 * i, -0.7);
    }
    for (int i = 0; i < 200; ++i) {
        w.Process(0.0, 0.0);
        ASSERT_GE(w.meanSquare, 0.0);
        if (i == 99) {
            EXPECT_LT(w.meanSquare, 1e-15);
        }
    }
    EXPECT_EQ(w.meanSquare, 0.0);
}

// A long loud passage must leave no rounding residue that swamps a quiet signal after it.
TEST(LevelWindow, RunningSumDoesNotDrift) {
    LevelWindow w;
    w.Init(1000.0 / 48000.0, 48000.0, LevelWindowKind::SumOfSquares);
    std::mt19937 g(3);
    std::uniform_real_distribution<double> loud(-1.0, 1.0);
    for (int i = 0; i < 2000000; ++i) {
        w.Process(loud(g), loud(g));
    }
    const double quiet = 1e-6; // -120 dBFS, far below the loud passage
    for (int i = 0; i < 1000; ++i) {
        w.Process(quiet, 0.0);
    }
    EXPECT_NEAR(w.meanSquare, quiet * quiet, 1e-9 * quiet * quiet);
}

TEST(LevelWindow, InitDiscardsTheRingEvenAtTheSameLength) {
    LevelWindow w;
    w.Init(0.01, 48000.0, LevelWindowKind::KWeighted);
    for (int i = 0; i < 1000; ++i) {
        w.Process(0.5, 0.5);
    }
    ASSERT_GT(w.meanSquare, 0.0);
    w.Init(0.01, 48000.0, LevelWindowKind::KWeighted);
    EXPECT_EQ(w.meanSquare, 0.0);
    EXPECT_EQ(w.sum, 0.0);
    EXPECT_EQ(w.shelfL.y1, 0.0);
    w.Process(0.0, 0.0);
    EXPECT_LT(w.meanSquare, 1e-40); // nothing of the old ring comes back
}

// Set rebuilds only when length, kind or rate change, so that a parameter push that
// leaves them alone keeps the measured level running.
TEST(LevelWindow, SetKeepsContentUnlessLengthKindOrRateChange) {
    struct Case {
        const char* what;
        double seconds, rate;
        LevelWindowKind kind;
        bool keeps;
    };
    const Case cases[] = {
        {"same settings", 0.01, 48000.0, LevelWindowKind::SumOfSquares, true},
        {"same length in samples", 0.0100001, 48000.0, LevelWindowKind::SumOfSquares, true},
        {"longer", 0.02, 48000.0, LevelWindowKind::SumOfSquares, false},
        {"other kind", 0.01, 48000.0, LevelWindowKind::KWeighted, false},
        {"other rate, same length", 0.005, 96000.0, LevelWindowKind::SumOfSquares, false},
    };
    for (const Case& c : cases) {
        LevelWindow w;
        ASSERT_TRUE(w.Set(0.01, 48000.0, LevelWindowKind::SumOfSquares));
        for (int i = 0; i < 1000; ++i) {
            w.Process(0.5, 0.5);
        }
        const double before = w.meanSquare;
        ASSERT_TRUE(w.Set(c.seconds, c.rate, c.kind)) << c.what;
        EXPECT_TRUE(w.Matches(c.seconds, c.rate, c.kind)) << c.what;
        if (c.keeps) {
            EXPECT_EQ(w.meanSquare, before) << c.what;
            w.Process(0.5, 0.5);
            EXPECT_NEAR(w.meanSquare, 0.5, 1e-15) << c.what;
        } else {
            EXPECT_EQ(w.meanSquare, 0.0) << c.what;
            EXPECT_EQ(w.kind, c.kind) << c.what;
        }
    }
}

TEST(LevelWindow, ProcessBeforeInitDoesNothing) {
    LevelWindow w;
    w.Process(1.0, 1.0);
    EXPECT_EQ(w.meanSquare, 0.0);
    EXPECT_FALSE(w.Matches(0.01, 48000.0, LevelWindowKind::SumOfSquares));
}

TEST(LevelWindow, ClearEmptiesButKeepsTheSettings) {
    LevelWindow w;
    w.Init(0.01, 48000.0, LevelWindowKind::KWeighted);
    for (int i = 0; i < 1000; ++i) {
        w.Process(0.5, -0.5);
    }
    w.Clear();
    EXPECT_EQ(w.meanSquare, 0.0);
    EXPECT_EQ(w.highPassR.y1, 0.0);
    EXPECT_TRUE(w.Matches(0.01, 48000.0, LevelWindowKind::KWeighted));
}

// BS.1770: a 997 Hz full-scale sine on the two front channels reads 0 LKFS, on one -3.01.
// A window restarted after loud audio, cleared ahead of every run as it is fed, reads what a
// window cleared at once reads, bit for bit: whatever its length, the runs' lengths (longer
// than the window too), the kind and where in its ring it stood.
TEST(LevelWindow, RestartedWindowReadsAsAClearedOne) {
    struct Case {
        double seconds;
        int run, before;
        LevelWindowKind kind;
    };
    const Case cases[] = {
        {0.0, 64, 10, LevelWindowKind::SumOfSquares},    {0.01, 64, 1000, LevelWindowKind::SumOfSquares},
        {0.01, 1, 333, LevelWindowKind::SumOfSquares},   {0.01, 1000, 77, LevelWindowKind::KWeighted},
        {0.3, 512, 20000, LevelWindowKind::KWeighted},  {0.3, 4096, 14400, LevelWindowKind::SumOfSquares},
    };
    std::mt19937 g(9);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const Case& c : cases) {
        LevelWindow restarted, cleared;
        ASSERT_TRUE(restarted.Init(c.seconds, 48000.0, c.kind));
        ASSERT_TRUE(cleared.Init(c.seconds, 48000.0, c.kind));
        for (int i = 0; i < c.before; ++i) {
            const double l = u(g), r = u(g);
            restarted.Process(l, r);
            cleared.Process(l, r);
        }
        restarted.Restart();
        cleared.Clear();
        EXPECT_EQ(restarted.meanSquare, 0.0);
        const int total = 3 * restarted.N + 2 * c.run;
        for (int start = 0; start < total; start += c.run) {
            restarted.ClearAhead(c.run);
            for (int i = 0; i < c.run; ++i) {
                const double l = 0.01 * u(g), r = 0.01 * u(g);
                restarted.Process(l, r);
                cleared.Process(l, r);
                ASSERT_EQ(restarted.meanSquare, cleared.meanSquare)
                    << c.seconds << " s, runs of " << c.run << ", sample " << start + i;
            }
        }
    }
}

TEST(LevelWindow, KWeighted997HzSineReadsZeroDb) {
    const double rate = 48000.0;
    LevelWindow both, one;
    both.Init(1.0, rate, LevelWindowKind::KWeighted);
    one.Init(1.0, rate, LevelWindowKind::KWeighted);
    for (int i = 0; i < 3 * 48000; ++i) {
        const double s = std::sin(2.0 * kPi * 997.0 * i / rate);
        both.Process(s, s);
        one.Process(s, 0.0);
    }
    EXPECT_NEAR(LevelDb(both), 0.0, 0.001);
    EXPECT_NEAR(LevelDb(one), -10.0 * std::log10(2.0), 0.001);
}

// The stages are prewarped at every rate, so oversampled processing reads the same loudness
// as at 48 kHz.
TEST(LevelWindow, KWeightedLevelIsTheSameAtEveryRate) {
    const auto level = [](double rate, double freq) {
        LevelWindow w;
        w.Init(0.5, rate, LevelWindowKind::KWeighted);
        for (int i = 0; i < static_cast<int>(rate); ++i) {
            const double s = std::sin(2.0 * kPi * freq * i / rate);
            w.Process(s, 0.5 * s);
        }
        return LevelDb(w);
    };
    for (double freq : {100.0, 997.0, 5000.0}) {
        const double at48k = level(48000.0, freq);
        for (double rate : {44100.0, 96000.0, 192000.0, 384000.0}) {
            EXPECT_NEAR(level(rate, freq), at48k, 0.01) << freq << " Hz at " << rate;
        }
    }
}

// Independent reference: libebur128's momentary loudness (400 ms) of the same stereo signal,
// compared with 10 log10(meanSquare) - 0.691 of a 400 ms K-weighted window.
struct Signal {
    const char* name;
    double (*left)(double t, std::mt19937& g);
    double (*right)(double t, std::mt19937& g);
};

double Noise(std::mt19937& g, double amplitude) {
    return std::uniform_real_distribution<double>(-amplitude, amplitude)(g);
}

const Signal kSignals[] = {
    {"997 Hz sine, both",
     [](double t, std::mt19937&) { return std::sin(2.0 * kPi * 997.0 * t); },
     [](double t, std::mt19937&) { return std::sin(2.0 * kPi * 997.0 * t); }},
    {"60 Hz and 12 kHz sines",
     [](double t, std::mt19937&) { return 0.8 * std::sin(2.0 * kPi * 60.0 * t); },
     [](double t, std::mt19937&) { return 0.3 * std::sin(2.0 * kPi * 12000.0 * t); }},
    {"25 Hz sine, left only",
     [](double t, std::mt19937&) { return 0.5 * std::sin(2.0 * kPi * 25.0 * t); },
     [](double, std::mt19937&) { return 0.0; }},
    {"white noise, unequal channels",
     [](double, std::mt19937& g) { return Noise(g, 0.9); },
     [](double, std::mt19937& g) { return Noise(g, 0.1); }},
    {"quiet 5 kHz sine plus noise",
     [](double t, std::mt19937& g) { return 0.01 * std::sin(2.0 * kPi * 5000.0 * t) + Noise(g, 0.001); },
     [](double t, std::mt19937& g) { return 0.01 * std::cos(2.0 * kPi * 5000.0 * t) + Noise(g, 0.001); }},
};

struct RateCase {
    double rate;
    double toleranceDb;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.rate << " Hz, within " << c.toleranceDb << " dB"; }

std::string RateName(const ::testing::TestParamInfo<RateCase>& p) {
    return std::to_string(static_cast<int>(p.param.rate)) + "Hz";
}

class LevelWindowVersusLibebur128 : public ::testing::TestWithParam<RateCase> {};

TEST_P(LevelWindowVersusLibebur128, MomentaryLoudnessAgrees) {
    const RateCase rc = GetParam();
    const int frames = static_cast<int>(2.0 * rc.rate);
    const int checkEvery = static_cast<int>(0.25 * rc.rate);
    for (const Signal& sig : kSignals) {
        ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(rc.rate), EBUR128_MODE_M);
        ASSERT_NE(st, nullptr);
        LevelWindow w;
        ASSERT_TRUE(w.Init(0.4, rc.rate, LevelWindowKind::KWeighted));
        std::mt19937 g(7);
        int compared = 0;
        for (int i = 1; i <= frames; ++i) {
            const double t = (i - 1) / rc.rate;
            const double frame[2] = {sig.left(t, g), sig.right(t, g)};
            w.Process(frame[0], frame[1]);
            ASSERT_EQ(ebur128_add_frames_double(st, frame, 1), EBUR128_SUCCESS);
            if (i >= static_cast<int>(0.5 * rc.rate) && i % checkEvery == 0) {
                double reference = 0.0;
                ASSERT_EQ(ebur128_loudness_momentary(st, &reference), EBUR128_SUCCESS);
                const double ours = 10.0 * std::log10(w.meanSquare) - 0.691;
                EXPECT_NEAR(ours, reference, rc.toleranceDb) << sig.name << " at sample " << i;
                EXPECT_NEAR(LevelDb(w), reference, rc.toleranceDb) << sig.name;
                ++compared;
            }
        }
        EXPECT_GE(compared, 5);
        ebur128_destroy(&st);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, LevelWindowVersusLibebur128,
                         ::testing::Values(RateCase{48000.0, 0.001}, RateCase{44100.0, 0.05},
                                           RateCase{96000.0, 0.05}),
                         RateName);

}  // namespace
