#include "dsp/meter_follower.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

namespace {

struct Timing {
    double rate, fallTime;
};

void PrintTo(const Timing& t, std::ostream* os) { *os << t.rate << " Hz, fall time " << t.fallTime << " s"; }

class MeterFollowerTiming : public ::testing::TestWithParam<Timing> {};

// 20 dB per fall time: a factor of 10 every fallTime * rate samples, while the peak hold
// keeps the maximum.
TEST_P(MeterFollowerTiming, LevelFallsTwentyDbPerFallTimeAndHoldsThePeak) {
    const Timing t = GetParam();
    const int samplesPerFall = static_cast<int>(std::lround(t.fallTime * t.rate));
    MeterFollower f;
    f.Init(t.fallTime, MeterFollowerMode::Level, t.rate);
    f.Update(1.0);
    for (int i = 1; i <= 2 * samplesPerFall; ++i) {
        f.Update(1e-9);
        if (i == samplesPerFall) {
            EXPECT_NEAR(f.Display(), 0.1, 1e-9);
        }
    }
    EXPECT_NEAR(f.Display(), 0.01, 1e-10);
    EXPECT_EQ(f.PeakHold(), 1.0);
}

TEST_P(MeterFollowerTiming, GainRisesTwentyDbPerFallTimeAndHoldsTheMinimum) {
    const Timing t = GetParam();
    const int samplesPerFall = static_cast<int>(std::lround(t.fallTime * t.rate));
    MeterFollower f;
    f.Init(t.fallTime, MeterFollowerMode::Gain, t.rate);
    f.Update(0.1);
    for (int i = 1; i <= samplesPerFall; ++i) {
        f.Update(1.0);
        if (i < samplesPerFall) {
            ASSERT_LT(f.Display(), 1.0) << i;
        }
    }
    EXPECT_NEAR(f.Display(), 1.0, 1e-9);
    EXPECT_EQ(f.PeakHold(), 0.1);
}

INSTANTIATE_TEST_SUITE_P(Rates, MeterFollowerTiming,
                         ::testing::Values(Timing{48000.0, 1.0}, Timing{44100.0, 0.5},
                                           Timing{384000.0, 1.0}, Timing{96000.0, 2.0}));

TEST(MeterFollower, FollowsNewExtremesAtOnce) {
    struct Case {
        MeterFollowerMode mode;
        double inputs[3];
        double extreme; // the last input, a new maximum (level) or minimum (gain)
    };
    for (const Case& c : {Case{MeterFollowerMode::Level, {0.2, 0.1, 0.5}, 0.5},
                          Case{MeterFollowerMode::Gain, {0.8, 0.9, 0.3}, 0.3}}) {
        MeterFollower f;
        f.Init(1.0, c.mode, 48000.0);
        for (double x : c.inputs) f.Update(x);
        EXPECT_EQ(f.Display(), c.extreme);
        EXPECT_EQ(f.PeakHold(), c.extreme);
    }
}

TEST(MeterFollower, ConstantInputAlternatesByOneStep) {
    MeterFollower gain;
    gain.Init(1.0, MeterFollowerMode::Gain, 48000.0);
    for (int i = 0; i < 6; ++i) {
        gain.Update(1.0);
        EXPECT_EQ(gain.Display(), i % 2 == 0 ? gain.riseFactor : 1.0) << i;
    }
    MeterFollower level;
    level.Init(1.0, MeterFollowerMode::Level, 48000.0);
    level.Update(0.5);
    for (int i = 0; i < 6; ++i) {
        level.Update(0.5);
        EXPECT_EQ(level.Display(), i % 2 == 0 ? 0.5 * level.fallFactor : 0.5) << i;
    }
}

TEST(MeterFollower, ResetReturnsToTheModesStart) {
    MeterFollower level, gain;
    level.Init(1.0, MeterFollowerMode::Level, 48000.0);
    gain.Init(1.0, MeterFollowerMode::Gain, 48000.0);
    level.Update(0.7);
    gain.Update(0.2);
    level.Reset();
    gain.Reset();
    EXPECT_EQ(level.PeakHold(), 0.0);
    EXPECT_EQ(level.Display(), 0.0);
    EXPECT_EQ(gain.PeakHold(), 1.0);
    EXPECT_EQ(gain.Display(), 1.0);

    // The first update after a reset takes the maximum with 0, the minimum with 1.
    level.Update(0.3);
    gain.Update(1.5);
    EXPECT_EQ(level.PeakHold(), 0.3);
    EXPECT_EQ(gain.PeakHold(), 1.0);
}

TEST(MeterFollower, NanIsIgnored) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    MeterFollower level, gain;
    level.Init(1.0, MeterFollowerMode::Level, 48000.0);
    gain.Init(1.0, MeterFollowerMode::Gain, 48000.0);
    level.Update(0.5);
    gain.Update(0.5);
    level.Update(nan);
    gain.Update(nan);
    EXPECT_EQ(level.PeakHold(), 0.5);
    EXPECT_EQ(gain.PeakHold(), 0.5);
    EXPECT_FALSE(std::isnan(level.Display()));
    EXPECT_FALSE(std::isnan(gain.Display()));
}

// Meters read while the audio thread updates; run under ThreadSanitizer to check the
// accesses are race-free, and here that every read is a value that was written.
TEST(MeterFollowerConcurrency, ReadersSeeWholeValues) {
    MeterFollower f;
    f.Init(1.0, MeterFollowerMode::Level, 48000.0);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            const double p = f.PeakHold();
            const double d = f.Display();
            EXPECT_TRUE(p == 0.0 || (p >= 0.25 && p <= 1.0)) << p;
            EXPECT_TRUE(d >= 0.0 && d <= 1.0) << d;
        }
    });
    for (int i = 0; i < 200000; ++i) {
        f.Update((i % 4 + 1) * 0.25);
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(f.PeakHold(), 1.0);
}

}  // namespace
