#include "dsp/compressor_core.h"
#include "dsp/vector_power.h"
#include "tests/dsp/core_settings.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr double kFloor = 1e-15;
const double kOneMinusInvE = 1.0 - std::exp(-1.0); // 63.2 %

using Settings = CoreSettings;

std::unique_ptr<CompressorCore> MakeCore(const Settings& s, double rate = kRate)
{
    auto c = std::make_unique<CompressorCore>();
    c->Init(rate);
    PushCoreSettings(*c, s);
    return c;
}

// The core's silence floor: magnitudes below 1e-15 become +1e-15.
double Floored(double x) { return std::fabs(x) < kFloor ? kFloor : x; }

double Db(double x) { return 20.0 * std::log10(x); }
double Lin(double db) { return std::pow(10.0, db / 20.0); }

// Feeds the same value to all four inputs n times.
void Feed(CompressorCore& c, double x, int n)
{
    for (int i = 0; i < n; ++i)
        c.ProcessSample(x, x, x, x, 100.0);
}

// Deterministic test noise in -1..1.
struct Noise {
    uint64_t s = 0x9e3779b97f4a7c15ull;
    double Next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<double>(s >> 11) / 4503599627370496.0 - 1.0;
    }
};

// ---------------------------------------------------------------- static curve

TEST(CompressorCoreCurve, ModernHardKneeIsTheStandardCurve)
{
    auto c = MakeCore(Settings{});
    // Giannoulis, Massberg, Reiss (JAES 2012), hard knee: out = T + (in - T) / R above T;
    // the boost of upward expansion (R < 1) is limited to +24 dB.
    for (double t : {-40.0, -24.0, -10.0, 0.0, 6.0}) {
        for (double r : {0.5, 1.0, 1.5, 2.0, 4.0, 10.0, 49.9}) {
            Settings s;
            s.thresholdDb = t;
            s.ratio = r;
            PushCoreSettings(*c, s);
            for (double in = t - 24.0; in <= t + 30.0; in += 1.25) {
                if (std::fabs(in - t) < 1e-9)
                    continue;
                const double standard = in <= t ? in : t + (in - t) / r;
                const double expected = r < 1.0 ? std::min(standard, in + 24.0) : standard;
                const double x = Lin(in);
                EXPECT_NEAR(Db(x * c->ComputeGain(x, 0)), expected, 1e-9) << "T " << t << " R " << r << " in " << in;
            }
        }
    }
}

TEST(CompressorCoreCurve, VintageModesFollowTheLinearCurve)
{
    auto c = MakeCore(Settings{});
    // Vintage: output amplitude T + (x - T) / (2R) above the threshold, in linear units.
    for (GainStageMode mode : {GainStageMode::Vintage, GainStageMode::VintageClean}) {
        for (double t : {-30.0, -12.0, 0.0}) {
            for (double r : {0.5, 1.0, 2.0, 8.0}) {
                Settings s;
                s.gainStage = mode;
                s.thresholdDb = t;
                s.ratio = r;
                PushCoreSettings(*c, s);
                const double tl = Lin(t);
                for (double x : {0.3 * tl, 0.99 * tl, 1.01 * tl, 2.0 * tl, 10.0 * tl, 50.0 * tl}) {
                    const double expected = x <= tl ? x : tl + (x - tl) / (2.0 * r);
                    EXPECT_NEAR(x * c->ComputeGain(x, 0), expected, 1e-12 * expected);
                }
            }
        }
    }
}

TEST(CompressorCoreCurve, RatioMaximumIsInfinite)
{
    auto c = MakeCore(Settings{});
    for (GainStageMode mode : {GainStageMode::Modern, GainStageMode::Vintage, GainStageMode::VintageClean}) {
        Settings s;
        s.gainStage = mode;
        s.thresholdDb = -20.0;
        s.ratio = 50.0;
        PushCoreSettings(*c, s);
        EXPECT_EQ(c->infiniteRatio, 1);
        for (double x : {0.2, 1.0, 8.0})
            EXPECT_NEAR(x * c->ComputeGain(x, 0), 0.1, 1e-15);
        // Soft knee: above its top the output is held at the threshold as well.
        s.kneeDb = 6.0;
        PushCoreSettings(*c, s);
        EXPECT_NEAR(4.0 * c->ComputeGain(4.0, 1), 0.1, 1e-14);

        // Just below the maximum the ratio is finite: the output still rises.
        s.kneeDb = 0.0;
        s.ratio = 49.9;
        PushCoreSettings(*c, s);
        EXPECT_EQ(c->infiniteRatio, 0);
        EXPECT_GT(8.0 * c->ComputeGain(8.0, 0), 1.0001 * 0.1);
    }
}

TEST(CompressorCoreCurve, SoftKneeJoinsTheCurveAtBothEnds)
{
    auto c = MakeCore(Settings{});
    for (GainStageMode mode : {GainStageMode::Modern, GainStageMode::Vintage, GainStageMode::VintageClean}) {
        for (double knee : {0.5, 3.0, 3.1, 6.1, 9.1, 24.0}) {
            for (double r : {0.5, 2.0, 4.0, 20.0, 50.0}) {
                Settings s;
                s.gainStage = mode;
                s.thresholdDb = -18.0;
                s.kneeDb = knee;
                s.ratio = r;
                PushCoreSettings(*c, s);
                ASSERT_EQ(c->softKnee, 1);
                const double lo = c->kneeLowLin;
                const double hi = c->kneeHighLin;
                EXPECT_DOUBLE_EQ(lo, Lin(-18.0 - knee));
                EXPECT_DOUBLE_EQ(hi, Lin(-18.0 + knee));
                const double eps = 1e-9;
                EXPECT_EQ(c->ComputeGain(lo, 1), 1.0);
                EXPECT_NEAR(c->ComputeGain(lo * (1.0 + eps), 1), 1.0, 1e-7);
                const double top = c->ComputeGain(hi, 1);
                EXPECT_NEAR(c->ComputeGain(hi * (1.0 + eps), 1), top, 1e-7 * top);
                // At its top the knee meets the Modern hard-knee curve.
                EXPECT_NEAR(Db(top), -knee * (1.0 - (r == 50.0 ? 0.0 : 1.0 / r)), 1e-9);
            }
        }
    }
}

TEST(CompressorCoreCurve, KneeExponentSteps)
{
    auto c = MakeCore(Settings{});
    struct Case {
        double knee;
        int soft;
        double exponent;
    };
    const Case cases[] = {{0.0, 0, 1.5}, {3.0, 1, 1.5}, {3.1, 1, 2.0}, {6.0, 1, 2.0},
                          {6.1, 1, 3.0}, {9.0, 1, 3.0}, {9.1, 1, 4.0}, {24.0, 1, 4.0}};
    for (const Case& k : cases) {
        Settings s;
        s.kneeDb = k.knee;
        PushCoreSettings(*c, s);
        EXPECT_EQ(c->softKnee, k.soft) << k.knee;
        EXPECT_DOUBLE_EQ(c->kneeExponentInv, 1.0 / k.exponent) << k.knee;
    }
}

TEST(CompressorCoreCurve, AutomaticMakeUp)
{
    auto c = MakeCore(Settings{});
    struct Case {
        double threshold, ratio, makeUpDb;
    };
    const Case cases[] = {{-20.0, 4.0, 0.5 * (20.0 - 20.0 / 3.0)}, {-20.0, 2.0, 0.0}, {-20.0, 1.0, 0.0},
                          {-20.0, 0.5, 0.0},   {-36.0, 10.0, 0.5 * (36.0 - 4.0)}, {6.0, 3.0, 0.5 * (6.0 - 3.0)}};
    for (const Case& k : cases) {
        Settings s;
        s.thresholdDb = k.threshold;
        s.ratio = k.ratio;
        s.makeUpDb = -24.0; // replaced by the automatic value
        s.autoMakeUp = 1;
        PushCoreSettings(*c, s);
        EXPECT_NEAR(c->makeUpGainDb, k.makeUpDb, 1e-12);
        EXPECT_NEAR(c->makeUpLin, Lin(k.makeUpDb), 1e-12);
    }
}

// ---------------------------------------------------------------- ballistics

TEST(CompressorCoreBallistics, ClassicEnvelopeReaches632PercentAfterAttackAndRelease)
{
    // Classic runs the level envelope (linear) with one-pole attack and release.
    const double times[] = {0.0, 1.0, 5.0, 50.0};
    const double releases[] = {0.0, 2.0, 20.0, 200.0};
    for (int i = 0; i < 4; ++i) {
        Settings s;
        s.compType = CompType::Classic;
        s.thresholdDb = 12.0;
        s.attackMs = times[i];
        s.releaseMs = releases[i];
        auto c = MakeCore(s);
        Feed(*c, 0.0, 16);
        const double start = c->envelope;

        const int attackSamples = std::max(1, static_cast<int>(std::lround(times[i] * kRate / 1000.0)));
        Feed(*c, 0.5, attackSamples);
        const double riseFraction = (c->envelope - start) / (0.5 - start);
        EXPECT_NEAR(riseFraction, times[i] == 0.0 ? 1.0 : kOneMinusInvE, 1e-9) << times[i];

        Feed(*c, 0.5, 48000);
        const double top = c->envelope;
        const int releaseSamples = std::max(1, static_cast<int>(std::lround(releases[i] * kRate / 1000.0)));
        Feed(*c, 0.05, releaseSamples);
        const double fallFraction = (top - c->envelope) / (top - 0.05);
        EXPECT_NEAR(fallFraction, releases[i] == 0.0 ? 1.0 : kOneMinusInvE, 1e-9) << releases[i];
        // No smoothing after the curve in Classic.
        EXPECT_EQ(c->smoothedGain, c->ComputeGain(c->envelope, 0));
    }
}

// A time of zero is the instant response whatever its sign: the core fed -0 ms runs exactly
// as with +0 ms (coefficients 0), never with exp(-1 / -0) = infinity.
TEST(CompressorCoreBallistics, ZeroTimesAtEitherSignAreInstant)
{
    struct Case {
        const char* what;
        double Settings::*field;
    };
    const Case fields[] = {{"attack", &Settings::attackMs}, {"release", &Settings::releaseMs},
                           {"hold", &Settings::holdMs}, {"rms window", &Settings::rmsWindowMs},
                           {"look-ahead", &Settings::lookAheadMs}};
    for (CompType type : {CompType::Classic, CompType::Clean})
        for (DetectionMode detection : {DetectionMode::Peak, DetectionMode::Rms})
            for (const Case& f : fields) {
                SCOPED_TRACE(std::string(f.what) + (type == CompType::Clean ? " Clean" : " Classic") +
                             (detection == DetectionMode::Rms ? " RMS" : " Peak"));
                Settings plus;
                plus.compType = type;
                plus.detection = detection;
                plus.thresholdDb = -20.0;
                plus.ratio = 4.0;
                plus.*f.field = 0.0;
                Settings minus = plus;
                minus.*f.field = -0.0;
                auto a = MakeCore(plus);
                auto b = MakeCore(minus);
                EXPECT_EQ(b->attackCoef, a->attackCoef);
                EXPECT_EQ(b->releaseCoef, a->releaseCoef);
                EXPECT_EQ(b->fastCoef, a->fastCoef);
                Noise noise;
                for (int i = 0; i < 4800; ++i) {
                    const double x = noise.Next() * (i < 2400 ? 1.0 : 0.01);
                    a->ProcessSample(x, x, x, x, 100.0);
                    b->ProcessSample(x, x, x, x, 100.0);
                    ASSERT_TRUE(std::isfinite(b->coreOutL)) << i;
                    ASSERT_EQ(b->coreOutL, a->coreOutL) << i;
                }
            }
}

TEST(CompressorCoreBallistics, CleanGainFalls632PercentAfterAttack)
{
    // Clean: the envelope jumps, the gain is smoothed with the attack coefficient.
    for (double attack : {0.0, 2.0, 10.0, 80.0}) {
        Settings s;
        s.thresholdDb = -20.0;
        s.ratio = 50.0;
        s.attackMs = attack;
        s.releaseMs = 300.0;
        auto c = MakeCore(s);
        Feed(*c, 0.0, 1000);
        ASSERT_EQ(c->smoothedGain, 1.0);
        const int n = std::max(1, static_cast<int>(std::lround(attack * kRate / 1000.0)));
        Feed(*c, 1.0, n);
        const double g = 0.1; // threshold over level at infinite ratio
        const double fraction = (1.0 - c->smoothedGain) / (1.0 - g);
        EXPECT_NEAR(fraction, attack == 0.0 ? 1.0 : kOneMinusInvE, 1e-9) << attack;
    }
}

TEST(CompressorCoreBallistics, CleanGainRecovers632PercentAfterRelease)
{
    // The release of the gain follows the fast envelope stages (10 ms here), so the
    // recovery lags the release time by a few tens of milliseconds at most.
    for (double release : {100.0, 400.0, 1000.0}) {
        Settings s;
        s.thresholdDb = -20.0;
        s.ratio = 50.0;
        s.attackMs = 0.0;
        s.releaseMs = release;
        auto c = MakeCore(s);
        Feed(*c, 1.0, 4800);
        ASSERT_NEAR(c->smoothedGain, 0.1, 1e-12);
        const double mark = 0.1 + kOneMinusInvE * 0.9;
        int n = 0;
        while (c->smoothedGain < mark && n < 10 * 48000) {
            Feed(*c, 0.0, 1);
            ++n;
        }
        const double ms = n / 48.0;
        EXPECT_GE(ms, release) << release;
        EXPECT_LE(ms, release + 50.0) << release;
    }
}

TEST(CompressorCoreBallistics, HoldDelaysTheReleaseByItsLength)
{
    for (double holdMs : {0.0, 2.5 / 48.0, 1.0, 10.0}) {
        Settings s;
        s.compType = CompType::Classic;
        s.thresholdDb = 12.0;
        s.attackMs = 0.0;
        s.releaseMs = 20.0;
        s.holdMs = holdMs;
        auto c = MakeCore(s);
        ASSERT_NEAR(c->holdSamples, holdMs * 48.0, 1e-9);
        const int held = static_cast<int>(std::floor(c->holdSamples));
        Feed(*c, 0.5, 100);
        ASSERT_EQ(c->envelope, 0.5);
        for (int i = 0; i < held; ++i) {
            Feed(*c, 0.05, 1);
            ASSERT_EQ(c->envelope, 0.5) << holdMs << " sample " << i;
            ASSERT_EQ(c->holdState, static_cast<int>(HoldState::Holding));
        }
        Feed(*c, 0.05, 960); // the release time, counted from the end of the hold
        EXPECT_EQ(c->holdState, static_cast<int>(HoldState::Releasing));
        EXPECT_NEAR((0.5 - c->envelope) / 0.45, kOneMinusInvE, 1e-9) << holdMs;
    }
}

TEST(CompressorCoreBallistics, AutomaticReleaseFollowsItsLaw)
{
    // The smoother covers 90 % of a step in 0.25 s (a meter factor of 20 dB per 0.25 s).
    {
        Settings s;
        s.compType = CompType::Classic;
        s.autoRelease = 1;
        auto c = MakeCore(s);
        Feed(*c, 0.5, 12000);
        EXPECT_NEAR(c->autoReleaseSmoothed, 0.5 * 0.9, 1e-9);
    }
    // Steady state: time = (dB of twice the level above the threshold) / 125 s, or 1 ms.
    struct Case {
        double level, thresholdDb, seconds;
    };
    const Case cases[] = {{0.5, -25.0, 0.2},
                          {0.25, -30.0, (Db(0.5) + 30.0) / 125.0},
                          {0.05, -10.0, 0.001},
                          {0.0, -60.0, 0.001}};
    for (const Case& k : cases) {
        Settings s;
        s.compType = CompType::Classic;
        s.autoRelease = 1;
        s.releaseMs = 5000.0;
        s.thresholdDb = k.thresholdDb;
        auto c = MakeCore(s);
        Feed(*c, k.level, 96000);
        const double expected = std::exp(-1.0 / (k.seconds * kRate));
        EXPECT_NEAR(c->autoReleaseCoef, expected, 1e-12) << k.level;
        EXPECT_EQ(c->releaseCoefActive, c->autoReleaseCoef);

        // The envelope releases with it, not with the manual 5 s.
        if (k.level > 0.0) {
            const double e = c->envelope;
            const double smoothed = (c->autoReleaseSmoothed - 0.01) * c->autoReleaseSmootherCoef + 0.01;
            const double over = std::max(0.0, Db(2.0 * smoothed) - k.thresholdDb);
            const double coef = over > 0.0 ? std::exp(-1.0 / (over / 125.0 * kRate)) : std::exp(-1.0 / 48.0);
            Feed(*c, 0.01, 1);
            EXPECT_NEAR(c->envelope, (e - 0.01) * coef + 0.01, 1e-12) << k.level;
        }
    }
}

TEST(CompressorCoreBallistics, CleanPeakHoldLengths)
{
    struct Case {
        CompType type;
        double releaseMs, length, fastCoef;
    };
    const Case cases[] = {
        {CompType::Clean, 100.0, 480.0, std::exp(-1.0 / 480.0)},
        {CompType::Clean, 20.0, 240.0, std::exp(-1.0 / 240.0)},
        {CompType::Clean, 0.0, 0.0, 0.0},
        {CompType::Classic, 100.0, 0.0, std::exp(-4.0 / 4800.0)},
    };
    for (const Case& k : cases) {
        Settings s;
        s.compType = k.type;
        s.releaseMs = k.releaseMs;
        auto c = MakeCore(s);
        EXPECT_NEAR(c->peakHoldLength, k.length, 1e-9) << k.releaseMs;
        EXPECT_NEAR(c->fastCoef, k.fastCoef, 1e-15) << k.releaseMs;
    }
    // A single peak is held between half a cycle and a whole cycle.
    for (int offset : {0, 37, 200, 333}) {
        Settings s;
        s.releaseMs = 100.0;
        s.thresholdDb = 12.0;
        auto c = MakeCore(s);
        Feed(*c, 0.0, 1000 + offset);
        Feed(*c, 0.8, 1);
        int held = 1;
        for (int i = 0; i < 2000; ++i) {
            Feed(*c, 0.0, 1);
            if (c->detectorLevel == 0.8)
                ++held;
        }
        EXPECT_GE(held, 240) << offset;
        EXPECT_LE(held, 481) << offset;
    }
}

// ---------------------------------------------------------------- look-ahead and transparency

TEST(CompressorCoreLookAhead, GainFallsBeforeThePeakReachesTheOutput)
{
    Settings s;
    s.compType = CompType::Classic;
    s.thresholdDb = -20.0;
    s.ratio = 50.0;
    s.attackMs = 1.0;
    s.releaseMs = 50.0;
    s.lookAheadMs = 5.0;
    auto c = MakeCore(s);
    ASSERT_EQ(c->lookAheadSamples, 240);
    Feed(*c, 0.0, 20000); // let the delay glide to its length

    std::vector<double> out;
    std::vector<double> gain;
    for (int i = 0; i < 1000; ++i) {
        const double x = i < 100 ? 0.0 : 1.0;
        c->ProcessSample(x, x, x, x, 100.0);
        out.push_back(c->coreOutL);
        gain.push_back(c->appliedGain);
    }
    for (int i = 0; i < 100 + 240; ++i)
        ASSERT_LT(std::fabs(out[i]), 1e-14) << i; // the step has not left the delay yet
    EXPECT_LT(gain[100 + 120], 0.2);              // gain already down half-way through the delay
    EXPECT_GT(out[100 + 240], 0.09);              // the step arrives...
    for (int i = 100 + 240; i < 1000; ++i)
        ASSERT_LT(out[i], 0.101) << i;            // ...already held near the threshold

    // Without look-ahead the same attack lets the first part of the step through.
    s.lookAheadMs = 0.0;
    auto d = MakeCore(s);
    Feed(*d, 0.0, 1000);
    Feed(*d, 1.0, 1);
    EXPECT_GT(d->coreOutL, 0.9);
}

TEST(CompressorCore, TransparentWhenTheThresholdIsAboveEveryLevel)
{
    struct Case {
        CompType type;
        DetectionMode detection;
        GainStageMode stage;
        double kneeDb, windowMs, lookAheadMs;
    };
    const Case cases[] = {
        {CompType::Clean, DetectionMode::Peak, GainStageMode::Modern, 0.0, 0.0, 0.0},
        {CompType::Classic, DetectionMode::Rms, GainStageMode::VintageClean, 0.0, 10.0, 0.0},
        {CompType::Clean, DetectionMode::Bs1770, GainStageMode::Modern, 0.0, 400.0, 0.0},
        {CompType::Classic, DetectionMode::Peak, GainStageMode::Modern, 6.0, 0.0, 0.0},
        {CompType::Clean, DetectionMode::Peak, GainStageMode::VintageClean, 0.0, 0.0, 2.0},
        {CompType::Classic, DetectionMode::Rms, GainStageMode::Modern, 6.0, 50.0, 2.0},
    };
    for (const Case& k : cases) {
        Settings s;
        s.compType = k.type;
        s.detection = k.detection;
        s.gainStage = k.stage;
        s.kneeDb = k.kneeDb;
        s.rmsWindowMs = k.windowMs;
        s.lookAheadMs = k.lookAheadMs;
        s.thresholdDb = 12.0;
        s.ratio = 4.0;
        auto c = MakeCore(s);
        const int delay = c->lookAheadSamples;
        if (delay > 0)
            Feed(*c, 0.0, 20000);
        std::vector<double> inL, inR;
        for (int i = 0; i < 6000; ++i) {
            inL.push_back(0.25 * std::sin(0.0731 * i) + 0.1 * std::sin(0.61 * i));
            inR.push_back(0.2 * std::sin(0.0413 * i + 1.0));
        }
        for (int i = 0; i < 6000; ++i) {
            c->ProcessSample(inL[i], inR[i], inL[i], inR[i], 100.0);
            ASSERT_EQ(c->appliedGain, 1.0);
            if (i < delay)
                continue;
            const double wantL = Floored(inL[i - delay]);
            const double wantR = Floored(inR[i - delay]);
            if (delay == 0) {
                ASSERT_EQ(c->coreOutL, wantL) << i;
                ASSERT_EQ(c->coreOutR, wantR) << i;
            } else { // the delay's crossfading taps may round in the last bit
                ASSERT_NEAR(c->coreOutL, wantL, 1e-15 * std::fabs(wantL)) << i;
                ASSERT_NEAR(c->coreOutR, wantR, 1e-15 * std::fabs(wantR)) << i;
            }
        }
    }
}

TEST(CompressorCore, SilenceAndNonFiniteInputBecomeTheFloor)
{
    Settings s;
    s.detection = DetectionMode::Rms;
    s.rmsWindowMs = 5.0;
    s.thresholdDb = -30.0;
    s.ratio = 4.0;
    auto c = MakeCore(s);
    auto ref = MakeCore(s);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double bad[] = {nan, inf, -inf, 0.0, -1e-20};
    for (int i = 0; i < 3000; ++i) {
        double x = 0.5 * std::sin(0.05 * i);
        double y = x;
        if (i % 400 == 7) {
            x = bad[(i / 400) % 5];
            y = 0.0;
        }
        c->ProcessSample(x, x, x, x, 100.0);
        ref->ProcessSample(y, y, y, y, 100.0);
        ASSERT_TRUE(std::isfinite(c->coreOutL)) << i;
        ASSERT_EQ(c->coreOutL, ref->coreOutL) << i;
        ASSERT_EQ(c->envelope, ref->envelope) << i;
    }
    // Silence comes out as the floor times the gain.
    Feed(*c, 0.0, 1);
    EXPECT_EQ(c->coreOutL, kFloor * c->appliedGain);

    // A state that went bad anyway recovers on the next sample.
    c->envelope = nan;
    c->smoothedGain = nan;
    Feed(*c, 0.1, 1);
    EXPECT_TRUE(std::isfinite(c->envelope) && std::isfinite(c->smoothedGain));
    Feed(*c, 0.1, 48000);
    Feed(*ref, 0.1, 48001);
    EXPECT_NEAR(c->coreOutL, ref->coreOutL, 1e-8);
}

TEST(CompressorCore, GainReductionLimitAndFollowers)
{
    for (double maxGr : {-96.0, -6.0, 0.0}) {
        Settings s;
        s.compType = CompType::Classic;
        s.attackMs = 0.0;
        s.thresholdDb = -40.0;
        s.ratio = 50.0;
        s.maxGrDb = maxGr;
        auto c = MakeCore(s);
        Feed(*c, 1.0, 100);
        const double expected = std::max(Lin(maxGr), 0.01);
        EXPECT_NEAR(c->minGain, Lin(maxGr), 1e-15);
        EXPECT_NEAR(c->smoothedGain, 0.01, 1e-15); // kept before the floor
        EXPECT_NEAR(c->appliedGain, expected, 1e-15);
        EXPECT_NEAR(c->coreOutL, expected, 1e-15);
        EXPECT_NEAR(c->gainFollower.PeakHold(), expected, 1e-15);
        EXPECT_EQ(c->inputFollower.PeakHold(), 1.0);
        EXPECT_NEAR(c->outputFollower.PeakHold(), expected, 1e-15);
        c->ResetMeterFollowers();
        EXPECT_EQ(c->gainFollower.PeakHold(), 1.0);
        EXPECT_EQ(c->gainFollower.Display(), 1.0);
        EXPECT_EQ(c->outputFollower.PeakHold(), 0.0);
        EXPECT_EQ(c->detectorFollower.Display(), 0.0);
    }
}

TEST(CompressorCore, MakeUpAndDryWetActOnTheWetPartOnly)
{
    Settings s;
    s.compType = CompType::Classic;
    s.attackMs = 0.0;
    s.thresholdDb = -20.0;
    s.ratio = 50.0;
    s.makeUpDb = 6.0;
    auto c = MakeCore(s);
    for (double wet : {0.0, 30.0, 100.0}) {
        c->ProcessSample(0.5, -0.4, 0.5, 0.5, wet);
        const double w = wet / 100.0;
        const double g = 0.1 / 0.5;
        EXPECT_NEAR(c->coreOutL, Lin(6.0) * 0.5 * g * w + (1.0 - w) * 0.5, 1e-15);
        EXPECT_NEAR(c->coreOutR, Lin(6.0) * -0.4 * g * w + (1.0 - w) * -0.4, 1e-15);
    }
}

// ---------------------------------------------------------------- dither

TEST(DitherRandom, SpansFifteenBits)
{
    DitherRandom r;
    r.Seed(12345);
    int lo = 1 << 20, hi = -1;
    double sum = 0.0;
    const int n = 1 << 20;
    for (int i = 0; i < n; ++i) {
        const int v = r.Next();
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 32767);
    EXPECT_NEAR(sum / n, 16383.5, 50.0);
}

TEST(CompressorCore, DitherOnlyInVintage)
{
    for (GainStageMode mode : {GainStageMode::Modern, GainStageMode::Vintage, GainStageMode::VintageClean}) {
        Settings s;
        s.gainStage = mode;
        s.thresholdDb = 12.0;
        auto c = MakeCore(s);
        EXPECT_EQ(c->ditherOn, mode == GainStageMode::Vintage ? 1 : 0);
        double maxDiff = 0.0, sum = 0.0, sameLR = 0.0;
        const int n = 20000;
        for (int i = 0; i < n; ++i) {
            const double x = 0.3 * std::sin(0.01 * i) + 0.31;
            c->ProcessSample(x, x, x, x, 100.0);
            const double d = c->coreOutL - x;
            maxDiff = std::max(maxDiff, std::fabs(d));
            sum += d;
            if (c->coreOutL == c->coreOutR)
                sameLR += 1.0;
        }
        if (mode == GainStageMode::Vintage) {
            EXPECT_GT(maxDiff, 0.9 * c->ditherAmplitude);
            EXPECT_LE(maxDiff, c->ditherAmplitude * (1.0 + 1e-9));
            EXPECT_NEAR(sum / n, 0.0, 0.05 * c->ditherAmplitude);
            EXPECT_LT(sameLR, 0.01 * n); // every sample draws its own noise
        } else {
            EXPECT_EQ(maxDiff, 0.0);
        }
    }
    CompressorCore c;
    c.Init(kRate);
    EXPECT_NEAR(c.ditherAmplitude, 4.466835921509635e-05, 1e-19);
}

TEST(CompressorCore, PrivateCoresLeaveTheLiveDitherAlone)
{
    Settings s;
    s.gainStage = GainStageMode::Vintage;
    s.thresholdDb = -10.0;
    auto a = MakeCore(s);
    auto b = MakeCore(s);
    a->ditherRandom.Seed(77);
    b->ditherRandom.Seed(77);
    for (int block = 0; block < 8; ++block) {
        // An editor graph builds, runs and drops a private copy between two blocks of b.
        {
            CompressorCore graph;
            graph.Init(b->sampleRate);
            graph.CopyParameters(*b);
            graph.UpdateCoefficients();
            Feed(graph, 0.5, 500);
        }
        for (int i = 0; i < 256; ++i) {
            const double x = 0.4 * std::sin(0.02 * (block * 256 + i));
            a->ProcessSample(x, x, x, x, 100.0);
            b->ProcessSample(x, x, x, x, 100.0);
            ASSERT_EQ(a->coreOutL, b->coreOutL);
            ASSERT_EQ(a->coreOutR, b->coreOutR);
        }
    }
}

TEST(CompressorCore, CopyParametersGivesTheSameCurveWithoutState)
{
    Settings s;
    s.thresholdDb = -20.0;
    s.ratio = 4.0;
    s.kneeDb = 5.0;
    s.autoMakeUp = 1;
    s.gainStage = GainStageMode::Vintage;
    s.lookAheadMs = 3.0;
    auto live = MakeCore(s);
    Feed(*live, 0.9, 1000);

    CompressorCore copy;
    copy.Init(live->sampleRate);
    copy.CopyParameters(*live);
    copy.UpdateCoefficients();
    EXPECT_NEAR(copy.makeUpGainDb, 0.5 * (20.0 - 20.0 / 3.0), 1e-12);
    EXPECT_EQ(copy.lookAheadSamples, live->lookAheadSamples);
    EXPECT_EQ(copy.envelope, 0.0);
    for (double db = -60.0; db <= 20.0; db += 0.5)
        EXPECT_EQ(copy.ComputeGain(Lin(db), 1), live->ComputeGain(Lin(db), 1)) << db;
}

// ---------------------------------------------------------------- parameter pushes

TEST(CompressorCorePush, KeepsTheLoudnessWindowWhileParametersMove)
{
    // BS.1770 detection over 400 ms reads the momentary loudness; host automation pushes
    // parameters every 128 samples and must not restart the windows.
    Settings s;
    s.detection = DetectionMode::Bs1770;
    s.rmsWindowMs = 400.0;
    s.thresholdDb = 12.0;
    auto c = MakeCore(s);
    ebur128_state* ref = ebur128_init(2, 48000, EBUR128_MODE_M);
    ASSERT_NE(ref, nullptr);
    Noise noise;
    std::vector<double> frames(2 * 128);
    for (int block = 0; block < 600; ++block) {
        for (int i = 0; i < 128; ++i) {
            const double l = 0.3 * noise.Next();
            const double r = 0.1 * noise.Next() + 0.2 * std::sin(0.03 * (block * 128 + i));
            frames[2 * i] = l;
            frames[2 * i + 1] = r;
            c->ProcessSample(l, r, l, r, 100.0);
        }
        ASSERT_EQ(ebur128_add_frames_double(ref, frames.data(), 128), EBUR128_SUCCESS);
        s.thresholdDb = 12.0 - 0.001 * block; // automation
        PushCoreSettings(*c, s);
    }
    double momentary = 0.0;
    ASSERT_EQ(ebur128_loudness_momentary(ref, &momentary), EBUR128_SUCCESS);
    ebur128_destroy(&ref);
    EXPECT_NEAR(Db(c->detectorLevel), momentary, 0.02);
    EXPECT_NEAR(Db(c->mainLevel), momentary, 0.02);

    // A new length does restart the windows.
    s.rmsWindowMs = 300.0;
    PushCoreSettings(*c, s);
    Feed(*c, 0.0, 1);
    EXPECT_LT(c->detectorLevel, 1e-3);
}

TEST(CompressorCorePush, RmsWindowKeepsItsContentAcrossPushes)
{
    Settings s;
    s.detection = DetectionMode::Rms;
    s.rmsWindowMs = 100.0;
    s.thresholdDb = 12.0;
    auto c = MakeCore(s);
    for (int block = 0; block < 200; ++block) {
        for (int i = 0; i < 64; ++i) {
            const double x = std::sin(0.1 * (block * 64 + i));
            c->ProcessSample(x, x, x, x, 100.0);
        }
        s.ratio = 2.0 + 0.01 * block;
        PushCoreSettings(*c, s);
    }
    // A sine of amplitude 1 on both channels has a mean square of 1.
    EXPECT_NEAR(c->detectorLevel, 1.0, 0.01);
}

TEST(CompressorCorePush, AutomationDoesNotFreezeTheHold)
{
    Settings s;
    s.compType = CompType::Classic;
    s.thresholdDb = 12.0;
    s.attackMs = 0.0;
    s.holdMs = 20.0;
    s.releaseMs = 10.0;
    auto c = MakeCore(s);
    Feed(*c, 0.5, 4800);
    for (int block = 0; block < 20; ++block) { // 20 blocks of 5.3 ms, a push on each
        Feed(*c, 0.0, 256);
        s.thresholdDb = 12.0 - 0.01 * block;
        PushCoreSettings(*c, s);
    }
    // 107 ms after the drop: 20 ms hold, then ten release time constants.
    EXPECT_LT(c->envelope, 1e-3);
}

} // namespace

// The block curve against ComputeGain over every gain-stage mode, knee and ratio kind:
// bit-identical where no power is taken per sample, within 1e-13 relative where the Modern
// curve's power runs through the vector library.
TEST(CompressorCoreBlock, GainCurveMatchesComputeGain)
{
    struct Row {
        GainStageMode stage;
        double ratio;
        double kneeDb;
    };
    const Row rows[] = {{GainStageMode::Modern, 4.0, 0.0},         {GainStageMode::Modern, 4.0, 6.0},
                        {GainStageMode::Modern, 0.1, 0.0},         {GainStageMode::Modern, 0.1, 12.0},
                        {GainStageMode::Modern, 50.0, 3.0},        {GainStageMode::Modern, 1.0, 0.0},
                        {GainStageMode::Vintage, 4.0, 6.0},        {GainStageMode::VintageClean, 0.5, 0.0}};
    // Envelopes from -150 to +30 dB around a -30 dB threshold, more than one block piece.
    const int n = 3 * CompressorCore::kBlockPiece + 5;
    std::vector<double> x(static_cast<size_t>(n)), g(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = Lin(-150.0 + 180.0 * i / (n - 1));
    x[7] = 0.0;
    x[8] = std::numeric_limits<double>::quiet_NaN();
    for (const Row& r : rows) {
        Settings s;
        s.thresholdDb = -30.0;
        s.gainStage = r.stage;
        s.ratio = r.ratio;
        s.kneeDb = r.kneeDb;
        auto c = MakeCore(s);
        c->GainCurve(x.data(), g.data(), n);
        const bool exact = r.stage != GainStageMode::Modern || r.ratio == 50.0;
        for (int i = 0; i < n; ++i) {
            const double want = c->ComputeGain(x[static_cast<size_t>(i)], c->softKnee);
            if (exact)
                EXPECT_EQ(g[static_cast<size_t>(i)], want) << "ratio " << r.ratio << " knee " << r.kneeDb << " i " << i;
            else
                EXPECT_NEAR(g[static_cast<size_t>(i)], want, want * 1e-13)
                    << "ratio " << r.ratio << " knee " << r.kneeDb << " i " << i;
        }
    }
}

// Every value of the four followers after each block equals the per-sample path's, whichever
// ballistics the block runs, also with follower modes other than the usual ones.
TEST(CompressorCoreBlock, FollowersMatchSampleBySampleAfterEveryBlock)
{
    struct Row {
        CompType type;
        int autoRelease;
        double holdMs;
        bool swapModes; // input follower as Gain, gain follower as Level
    };
    const Row rows[] = {{CompType::Classic, 0, 0.0, false}, {CompType::Classic, 0, 2.0, false},
                        {CompType::Clean, 0, 0.0, false},   {CompType::Classic, 1, 0.0, false},
                        {CompType::Clean, 1, 0.0, false},   {CompType::Classic, 0, 0.0, true}};
    const int n = 3000;
    std::vector<double> l(n), r(n), oL(n), oR(n);
    Noise noise;
    for (int i = 0; i < n; ++i) {
        const double burst = (i / 230) % 2 == 0 ? 0.9 : 0.003;
        l[static_cast<size_t>(i)] = burst * noise.Next();
        r[static_cast<size_t>(i)] = burst * std::sin(0.03 * i);
    }
    for (const Row& row : rows) {
        Settings s;
        s.compType = row.type;
        s.gainStage = GainStageMode::VintageClean; // no power per sample: gains agree exactly
        s.autoRelease = row.autoRelease;
        s.holdMs = row.holdMs;
        s.thresholdDb = -30.0;
        s.ratio = 4.0;
        s.attackMs = 0.5;
        s.releaseMs = 5.0;
        auto one = MakeCore(s);
        auto block = MakeCore(s);
        if (row.swapModes) {
            for (CompressorCore* c : {one.get(), block.get()}) {
                c->inputFollower.Init(0.01, MeterFollowerMode::Gain, kRate);
                c->gainFollower.Init(0.01, MeterFollowerMode::Level, kRate);
            }
        }
        for (int start = 0, len = 3; start < n; start += len, len = len * 5 % 131 + 1) {
            const int m = std::min(len, n - start);
            block->ProcessBlock(l.data() + start, r.data() + start, r.data() + start, l.data() + start, 100.0,
                                oL.data() + start, oR.data() + start, m);
            for (int i = start; i < start + m; ++i) {
                const size_t k = static_cast<size_t>(i);
                one->ProcessSample(l[k], r[k], r[k], l[k], 100.0);
            }
            const MeterFollower* pairs[][2] = {{&block->inputFollower, &one->inputFollower},
                                               {&block->detectorFollower, &one->detectorFollower},
                                               {&block->gainFollower, &one->gainFollower},
                                               {&block->outputFollower, &one->outputFollower}};
            for (int f = 0; f < 4; ++f) {
                ASSERT_EQ(pairs[f][0]->PeakHold(), pairs[f][1]->PeakHold())
                    << "follower " << f << " after sample " << start + m << " row " << &row - rows;
                ASSERT_EQ(pairs[f][0]->Display(), pairs[f][1]->Display())
                    << "follower " << f << " after sample " << start + m << " row " << &row - rows;
            }
        }
    }
}

// Both block forms of the silence floor give Condition's value bit for bit: at the edges of
// the kept range, for non-finite values and in the tail that a vector does not fill.
TEST(CompressorCoreBlock, ConditionBlockFormsMatchCondition)
{
    using compressor_core_detail::Condition;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double denormal = std::numeric_limits<double>::denorm_min();
    const std::vector<double> edges = {0.0, -0.0, denormal, -denormal, kFloor, -kFloor,
                                       std::nextafter(kFloor, 0.0), -std::nextafter(kFloor, 0.0),
                                       std::nextafter(kFloor, 1.0), 1e-300, -0.5, 0.25, 1.0, -1.0,
                                       DBL_MAX, -DBL_MAX, inf, -inf, nan, -nan, 3.0e10, -7.0e-16};
    struct Form {
        const char* name;
        void (*run)(const double*, double*, int);
        bool available;
    };
    const Form forms[] = {{"two lanes", compressor_core_detail::ConditionBlockTwoLanes, true},
                          {"four lanes", compressor_core_detail::ConditionBlockFourLanes, CpuHasAvx2()},
                          {"chosen", compressor_core_detail::ConditionBlock, true}};
    for (const Form& form : forms) {
        if (!form.available)
            continue;
        // Every length up to the whole set and every start, so each value meets each lane and
        // the scalar tail.
        for (size_t start = 0; start < edges.size(); ++start) {
            for (size_t len = 0; start + len <= edges.size(); ++len) {
                std::vector<double> out(len, 123.0);
                form.run(edges.data() + start, out.data(), static_cast<int>(len));
                for (size_t i = 0; i < len; ++i) {
                    const double want = Condition(edges[start + i]);
                    uint64_t got = 0;
                    uint64_t expected = 0;
                    std::memcpy(&got, &out[i], sizeof got);
                    std::memcpy(&expected, &want, sizeof expected);
                    ASSERT_EQ(got, expected) << form.name << " value " << edges[start + i];
                }
            }
        }
        // In place.
        std::vector<double> inPlace = edges;
        form.run(inPlace.data(), inPlace.data(), static_cast<int>(inPlace.size()));
        for (size_t i = 0; i < edges.size(); ++i) {
            const double want = Condition(edges[i]);
            EXPECT_EQ(std::memcmp(&inPlace[i], &want, sizeof want), 0) << form.name << " in place " << edges[i];
        }
    }
}

namespace {

// The Modern curve's block form as it was first built: the envelopes above the knee gathered,
// their bases through PowerBlock together, scattered back. The block curve must keep its bits.
std::vector<double> GatheredGainCurve(const CompressorCore& c, const std::vector<double>& x)
{
    std::vector<double> g(x.size());
    const double above = c.softKnee == 0 ? c.thresholdLin : c.kneeHighLin;
    std::vector<double> bases;
    std::vector<size_t> where;
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i] > above) {
            bases.push_back(c.thresholdLin / x[i]);
            where.push_back(i);
        } else {
            g[i] = c.softKnee == 1 && x[i] > c.kneeLowLin ? c.SoftKneeGain(x[i]) : 1.0;
        }
    }
    PowerBlock(bases.data(), c.logSlope, bases.data(), static_cast<int>(bases.size()));
    for (size_t k = 0; k < where.size(); ++k)
        g[where[k]] = bases[k];
    if (c.maxGain > 1.0)
        for (double& v : g)
            v = v > c.maxGain ? c.maxGain : v;
    return g;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

// The Modern block curve bit for bit against the gathered form, for compressing and expanding
// ratios, hard and soft knees: a fine sweep, the knee edges and their neighbours, and what a
// broken detector could give.
TEST(CompressorCoreBlock, GainCurveKeepsTheGatheredBits)
{
    const double inf = std::numeric_limits<double>::infinity();
    for (const double ratio : {1.05, 2.0, 4.0, 20.0, 49.9, 0.1, 0.5, 1.0}) {
        for (const double kneeDb : {0.0, 6.0, 24.0}) {
            Settings s;
            s.thresholdDb = -30.0;
            s.ratio = ratio;
            s.kneeDb = kneeDb;
            auto c = MakeCore(s);
            std::vector<double> x;
            for (int i = 0; i < 2000; ++i)
                x.push_back(Lin(-150.0 + 180.0 * i / 1999.0));
            for (const double edge : {c->thresholdLin, c->kneeLowLin, c->kneeHighLin})
                for (const double v : {std::nextafter(edge, 0.0), edge, std::nextafter(edge, inf)})
                    x.push_back(v);
            for (const double v : {0.0, -0.5, inf, std::numeric_limits<double>::quiet_NaN(), 1e-310, 1e300})
                x.push_back(v);
            // Quiet and loud runs longer than a vector, so whole lane groups fall on either side.
            for (int i = 0; i < 37; ++i)
                x.push_back(i % 19 < 9 ? 1e-4 : 0.8);
            std::vector<double> g(x.size(), -1.0);
            c->GainCurve(x.data(), g.data(), static_cast<int>(x.size()));
            const std::vector<double> want = GatheredGainCurve(*c, x);
            for (size_t i = 0; i < x.size(); ++i)
                EXPECT_TRUE(SameBits(g[i], want[i]))
                    << "ratio " << ratio << " knee " << kneeDb << " x " << x[i] << ": " << g[i] << " vs " << want[i];
        }
    }
}

// A block gives what the same samples one by one give: outputs, level fields and followers.
TEST(CompressorCoreBlock, BlockMatchesSampleBySample)
{
    struct Row {
        CompType type;
        DetectionMode detection;
        GainStageMode stage;
        double lookAheadMs;
        int autoRelease;
    };
    const Row rows[] = {{CompType::Classic, DetectionMode::Peak, GainStageMode::Modern, 0.0, 0},
                        {CompType::Clean, DetectionMode::Peak, GainStageMode::Modern, 2.0, 1},
                        {CompType::Classic, DetectionMode::Rms, GainStageMode::VintageClean, 1.0, 1},
                        {CompType::Clean, DetectionMode::Bs1770, GainStageMode::Modern, 0.0, 0}};
    const int n = 1000;
    std::vector<double> l(n), r(n), d(n);
    for (int i = 0; i < n; ++i) {
        const double burst = (i / 150) % 2 == 0 ? 0.9 : 0.02;
        l[static_cast<size_t>(i)] = burst * std::sin(0.07 * i);
        r[static_cast<size_t>(i)] = burst * std::cos(0.05 * i);
        d[static_cast<size_t>(i)] = 0.5 * std::sin(0.011 * i);
    }
    for (const Row& row : rows) {
        Settings s;
        s.compType = row.type;
        s.detection = row.detection;
        s.rmsWindowMs = 5.0;
        s.gainStage = row.stage;
        s.lookAheadMs = row.lookAheadMs;
        s.autoRelease = row.autoRelease;
        s.thresholdDb = -20.0;
        s.ratio = 4.0;
        s.attackMs = 1.0;
        s.releaseMs = 20.0;
        auto one = MakeCore(s);
        auto block = MakeCore(s);
        std::vector<double> oL(n), oR(n);
        // Uneven pieces, so that pieces of the block do not line up with anything.
        for (int start = 0, len = 1; start < n; start += len, len = len * 3 % 97 + 1)
            block->ProcessBlock(l.data() + start, r.data() + start, d.data() + start, l.data() + start, 80.0,
                                oL.data() + start, oR.data() + start, std::min(len, n - start));
        for (int i = 0; i < n; ++i) {
            const size_t k = static_cast<size_t>(i);
            one->ProcessSample(l[k], r[k], d[k], l[k], 80.0);
            const double tolerance = row.stage == GainStageMode::Modern ? 1e-13 * std::fabs(one->coreOutL) : 0.0;
            ASSERT_NEAR(oL[k], one->coreOutL, tolerance) << "sample " << i;
            ASSERT_NEAR(oR[k], one->coreOutR, 1e-13 * std::fabs(one->coreOutR)) << "sample " << i;
        }
        EXPECT_EQ(block->envelope, one->envelope);
        EXPECT_EQ(block->mainLevel, one->mainLevel);
        EXPECT_EQ(block->detectorLevel, one->detectorLevel);
        EXPECT_EQ(block->mainL, one->mainL);
        EXPECT_EQ(block->detectorR, one->detectorR);
        EXPECT_EQ(block->inputFollower.PeakHold(), one->inputFollower.PeakHold());
        EXPECT_EQ(block->detectorFollower.Display(), one->detectorFollower.Display());
        EXPECT_NEAR(block->gainFollower.PeakHold(), one->gainFollower.PeakHold(), 1e-13);
        EXPECT_NEAR(block->outputFollower.Display(), one->outputFollower.Display(), 1e-13);
    }
}

// Clean's peak hold over a block, stepped run by run between the holders' restarts, holds
// what the per-sample step holds, bit for bit: whole cycles (480), half counts in the second
// holder (441 at 44.1 kHz), a cycle of a fractional length (10.3 ms release: 123.6 samples,
// the second holder starting at 61.8), cycles shorter than a piece (1 ms release: 12), with
// the automatic release, and pushes that restart the cycle on the way.
TEST(CompressorCoreBlock, PeakHoldMatchesSampleBySampleAcrossItsRestarts)
{
    struct Row {
        double rate;
        double releaseMs;
        double pushedReleaseMs; // pushed a third of the way in
        int autoRelease;
    };
    const Row rows[] = {{48000.0, 100.0, 90.0, 0}, {44100.0, 100.0, 100.0, 0}, {48000.0, 10.3, 7.7, 0},
                        {48000.0, 1.0, 1.3, 0},    {44100.0, 100.0, 10.3, 1}, {48000.0, 1.0, 2.0, 1}};
    const int n = 4000;
    std::vector<double> l(n), r(n), oL(n), oR(n);
    Noise noise;
    for (int i = 0; i < n; ++i) {
        const double burst = (i / 170) % 3 == 0 ? 0.9 : 0.05;
        l[static_cast<size_t>(i)] = burst * noise.Next();
        r[static_cast<size_t>(i)] = burst * noise.Next();
    }
    for (const Row& row : rows) {
        Settings s;
        s.compType = CompType::Clean;
        s.gainStage = GainStageMode::VintageClean;
        s.autoRelease = row.autoRelease;
        s.thresholdDb = -30.0;
        s.ratio = 4.0;
        s.attackMs = 0.5;
        s.releaseMs = row.releaseMs;
        auto one = MakeCore(s, row.rate);
        auto block = MakeCore(s, row.rate);
        ASSERT_GT(one->peakHoldLength, 0.0);
        bool pushed = false;
        for (int start = 0, len = 5; start < n; start += len, len = len * 7 % 139 + 1) {
            if (!pushed && start > n / 3) {
                s.releaseMs = row.pushedReleaseMs;
                PushCoreSettings(*one, s);
                PushCoreSettings(*block, s);
                pushed = true;
            }
            const int m = std::min(len, n - start);
            block->ProcessBlock(l.data() + start, r.data() + start, l.data() + start, r.data() + start, 100.0,
                                oL.data() + start, oR.data() + start, m);
            for (int i = start; i < start + m; ++i) {
                const size_t k = static_cast<size_t>(i);
                one->ProcessSample(l[k], r[k], l[k], r[k], 100.0);
            }
            const auto where = [&] { return ::testing::Message() << "row " << &row - rows << " after " << start + m; };
            ASSERT_EQ(block->detectorLevel, one->detectorLevel) << where();
            ASSERT_EQ(block->peakHoldA, one->peakHoldA) << where();
            ASSERT_EQ(block->peakHoldB, one->peakHoldB) << where();
            ASSERT_EQ(block->peakHoldCounterA, one->peakHoldCounterA) << where();
            ASSERT_EQ(block->peakHoldCounterB, one->peakHoldCounterB) << where();
            ASSERT_EQ(block->envelopeStage1, one->envelopeStage1) << where();
            ASSERT_EQ(block->envelope, one->envelope) << where();
            ASSERT_EQ(block->smoothedGain, one->smoothedGain) << where();
            ASSERT_EQ(block->detectorFollower.Display(), one->detectorFollower.Display()) << where();
            ASSERT_EQ(oL[static_cast<size_t>(start + m - 1)], one->coreOutL) << where();
        }
    }
}

// A level that overflows (RMS of samples near the largest double) makes the state start over;
// a block does so at the same samples as the per-sample step, for both envelopes, and stays
// finite.
TEST(CompressorCoreBlock, NonFiniteLevelsStartOverAsSampleBySample)
{
    const int n = 600;
    std::vector<double> l(n), r(n), oL(n), oR(n);
    for (int i = 0; i < n; ++i) {
        const double x = i >= 200 && i < 230 ? DBL_MAX : 0.5 * std::sin(0.05 * i);
        l[static_cast<size_t>(i)] = x;
        r[static_cast<size_t>(i)] = x;
    }
    for (CompType type : {CompType::Classic, CompType::Clean}) {
        Settings s;
        s.compType = type;
        s.detection = DetectionMode::Rms;
        s.rmsWindowMs = 1.0;
        s.gainStage = GainStageMode::VintageClean;
        s.thresholdDb = -30.0;
        s.ratio = 4.0;
        auto one = MakeCore(s);
        auto block = MakeCore(s);
        bool restarted = false;
        for (int start = 0, len = 7; start < n; start += len, len = len * 3 % 61 + 1) {
            const int m = std::min(len, n - start);
            block->ProcessBlock(l.data() + start, r.data() + start, l.data() + start, r.data() + start, 100.0,
                                oL.data() + start, oR.data() + start, m);
            for (int i = start; i < start + m; ++i) {
                const size_t k = static_cast<size_t>(i);
                one->ProcessSample(l[k], r[k], l[k], r[k], 100.0);
                restarted = restarted || !std::isfinite(one->detectorLevel);
                ASSERT_TRUE(std::isfinite(oL[k]) && std::isfinite(oR[k])) << "sample " << i;
            }
            ASSERT_EQ(block->envelope, one->envelope) << "after " << start + m;
            ASSERT_EQ(block->envelopeStage1, one->envelopeStage1) << "after " << start + m;
            ASSERT_EQ(block->smoothedGain, one->smoothedGain) << "after " << start + m;
            ASSERT_EQ(oL[static_cast<size_t>(start + m - 1)], one->coreOutL) << "after " << start + m;
        }
        EXPECT_TRUE(restarted) << "the level never overflowed";
    }
}

// A detector that reads the main input's own buffers shares the main look-ahead lines; the
// result is the same as with a copy of the input in buffers of its own, through a change to
// another detector signal and back, and a look-ahead that goes to 0 (the lines drain and
// stop) and comes back.
TEST(CompressorCoreLookAhead, ADetectorReadingTheMainInputGivesWhatACopyGives)
{
    Settings s;
    s.compType = CompType::Classic;
    s.thresholdDb = -30.0;
    s.ratio = 8.0;
    s.attackMs = 1.0;
    s.releaseMs = 30.0;
    s.lookAheadMs = 5.0;
    auto shared = MakeCore(s);
    auto copied = MakeCore(s);
    constexpr int kBlock = 64;
    constexpr int kStage = 188 * kBlock; // 250 ms: the lines drain and stop within one
    Noise noise;
    std::vector<double> mainL(kStage), mainR(kStage), otherL(kStage), otherR(kStage);
    for (int i = 0; i < kStage; ++i) {
        mainL[static_cast<size_t>(i)] = 0.5 * noise.Next();
        mainR[static_cast<size_t>(i)] = 0.5 * noise.Next();
        otherL[static_cast<size_t>(i)] = 0.9 * noise.Next();
        otherR[static_cast<size_t>(i)] = 0.9 * noise.Next();
    }
    const std::vector<double> copyL = mainL, copyR = mainR;
    // Stages: the detector on the main input, on another signal, on the main input again; the
    // look-ahead at 0, then back at 5 ms.
    const bool detectorIsMain[] = {true, false, true, true, true};
    const double lookAheadMs[] = {5.0, 5.0, 5.0, 0.0, 5.0};
    for (int stage = 0; stage < 5; ++stage) {
        SCOPED_TRACE(stage);
        if (lookAheadMs[stage] != s.lookAheadMs) {
            s.lookAheadMs = lookAheadMs[stage];
            for (CompressorCore* c : {shared.get(), copied.get()}) {
                c->lookAheadMs = s.lookAheadMs;
                c->lookAheadSamples = static_cast<int>(s.lookAheadMs / 1000.0 * c->sampleRate);
                c->UpdateCoefficients();
            }
        }
        for (int start = 0; start < kStage; start += kBlock) {
            const size_t f = static_cast<size_t>(start);
            double aL[kBlock], aR[kBlock], bL[kBlock], bR[kBlock];
            const double* detL = detectorIsMain[stage] ? &mainL[f] : &otherL[f];
            const double* detR = detectorIsMain[stage] ? &mainR[f] : &otherR[f];
            shared->ProcessBlock(&mainL[f], &mainR[f], detL, detR, 100.0, aL, aR, kBlock);
            copied->ProcessBlock(&mainL[f], &mainR[f], detectorIsMain[stage] ? &copyL[f] : detL,
                                 detectorIsMain[stage] ? &copyR[f] : detR, 100.0, bL, bR, kBlock);
            for (int i = 0; i < kBlock; ++i) {
                ASSERT_EQ(aL[i], bL[i]) << "sample " << start + i;
                ASSERT_EQ(aR[i], bR[i]) << "sample " << start + i;
            }
            ASSERT_EQ(shared->detectorFollower.Display(), copied->detectorFollower.Display());
        }
    }
    // The look-ahead came back after its lines had stopped: they restarted and run as one again.
    EXPECT_EQ(shared->lookAheadStale, 0);
    EXPECT_TRUE(shared->lookAheadSharing.Shared(2));
    EXPECT_TRUE(shared->lookAheadSharing.Shared(3));
}

// Look-ahead lines that share go on sharing while they drain: blocks give what the same
// samples one by one give (every line running by itself), through drains that end inside a
// block, a look-ahead back before a drain ends, and back after the lines stopped.
TEST(CompressorCoreLookAhead, SharedLinesDrainAsLinesOfTheirOwn)
{
    struct Stage {
        double lookAheadMs;
        int samples;
    };
    const Stage stages[] = {{5.0, 6000}, {0.0, 16000}, {5.0, 6000}, {0.0, 3000}, {3.0, 5000}, {0.0, 16000}, {2.0, 2000}};
    Settings s;
    s.compType = CompType::Classic;
    s.thresholdDb = -30.0;
    s.ratio = 6.0;
    s.attackMs = 1.0;
    s.releaseMs = 40.0;
    s.lookAheadMs = stages[0].lookAheadMs;
    auto block = MakeCore(s);
    auto one = MakeCore(s);
    Noise noise;
    int len = 1;
    int position = 0;
    for (const Stage& stage : stages) {
        if (stage.lookAheadMs != s.lookAheadMs) {
            s.lookAheadMs = stage.lookAheadMs;
            PushCoreSettings(*block, s);
            PushCoreSettings(*one, s);
        }
        std::vector<double> l(static_cast<size_t>(stage.samples)), r(l.size());
        for (size_t i = 0; i < l.size(); ++i) {
            const double burst = ((position + static_cast<int>(i)) / 700) % 2 == 0 ? 0.8 : 0.05;
            l[i] = burst * noise.Next();
            r[i] = burst * noise.Next();
        }
        std::vector<double> oL(l.size()), oR(l.size());
        for (int start = 0; start < stage.samples; start += len, len = len * 5 % 263 + 1)
            block->ProcessBlock(l.data() + start, r.data() + start, l.data() + start, r.data() + start, 100.0,
                                oL.data() + start, oR.data() + start, std::min(len, stage.samples - start));
        for (int i = 0; i < stage.samples; ++i) {
            const size_t k = static_cast<size_t>(i);
            one->ProcessSample(l[k], r[k], l[k], r[k], 100.0);
            ASSERT_NEAR(oL[k], one->coreOutL, 1e-13 * std::fabs(one->coreOutL)) << "sample " << position + i;
            ASSERT_NEAR(oR[k], one->coreOutR, 1e-13 * std::fabs(one->coreOutR)) << "sample " << position + i;
        }
        EXPECT_EQ(block->lookAheadDraining, one->lookAheadDraining);
        EXPECT_EQ(block->lookAheadStale, one->lookAheadStale);
        EXPECT_EQ(block->envelope, one->envelope);
        position += stage.samples;
    }
    // The detector's lines ran as the main ones through the drains.
    EXPECT_TRUE(block->lookAheadSharing.Shared(2));
    EXPECT_TRUE(block->lookAheadSharing.Shared(3));
}

// The four-lane output step gives the plain one's bits, gains and peaks included: NaN and
// infinite gains, gains below the floor, signed zeros, large and denormal samples, every
// length (so each value meets each lane and the tail), with and without the peaks.
TEST(CompressorCoreOutputStep, FourLanesGiveThePlainFormsBits)
{
    if (!CpuHasAvx2())
        GTEST_SKIP() << "no AVX2 on this processor";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double denormal = std::numeric_limits<double>::denorm_min();
    const std::vector<double> samples = {0.0, -0.0, 0.25, -0.5, 1.0, -1e-300, denormal, 3e150, -2.0, 0.7, -0.3, 1e-15, 0.9};
    const std::vector<double> gainValues = {1.0, 0.5, 0.0, -0.0, 1e-6, nan, inf, 0.9, 2.0, 1e-300, 0.25, 0.75, 0.1};
    std::mt19937 random(23);
    for (int trial = 0; trial < 40; ++trial) {
        const int n = 1 + trial % 13;
        std::vector<double> l(n), r(n), g(n);
        for (int i = 0; i < n; ++i) {
            l[i] = samples[random() % samples.size()];
            r[i] = samples[random() % samples.size()];
            g[i] = gainValues[random() % gainValues.size()];
        }
        const double floorGain = trial % 3 == 0 ? 0.0 : 0.01 * (trial % 7);
        const double makeUp = 1.0 + 0.1 * (trial % 5);
        const double wet = (trial % 4) / 3.0;
        const double dry = 1.0 - wet;
        for (const bool withPeaks : {true, false}) {
            std::vector<double> g2 = g, g4 = g, oL2(n), oR2(n), oL4(n), oR4(n), p2(n, 7.0), p4(n, 7.0);
            compressor_core_detail::OutputBlockTwoLanes(l.data(), r.data(), g2.data(), floorGain, makeUp, wet, dry,
                                                        oL2.data(), oR2.data(), withPeaks ? p2.data() : nullptr, n);
            compressor_core_detail::OutputBlockFourLanes(l.data(), r.data(), g4.data(), floorGain, makeUp, wet, dry,
                                                         oL4.data(), oR4.data(), withPeaks ? p4.data() : nullptr, n);
            for (int i = 0; i < n; ++i) {
                const auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
                ASSERT_EQ(bits(g2[i]), bits(g4[i])) << "gain " << i << " trial " << trial;
                ASSERT_EQ(bits(oL2[i]), bits(oL4[i])) << "left " << i << " trial " << trial;
                ASSERT_EQ(bits(oR2[i]), bits(oR4[i])) << "right " << i << " trial " << trial;
                ASSERT_EQ(bits(p2[i]), bits(p4[i])) << "peak " << i << " trial " << trial;
            }
        }
    }
}

// The four-lane join of the look-ahead's delayed peaks gives the plain loop's bits: signed
// zeros, NaN, ties and every length (each value meets each lane and the tail).
TEST(CompressorCoreLookAhead, FourLaneJoinOfDelayedPeaksGivesThePlainLoopsBits)
{
    if (!CpuHasAvx2())
        GTEST_SKIP() << "no AVX2 on this processor";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> values = {0.0, -0.0, 0.25, -0.25, 1.0, -1e-300, nan, 3e150, 1e-15, 0.5};
    const auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
    std::mt19937 random(29);
    for (int trial = 0; trial < 60; ++trial) {
        const int n = 1 + trial % 13;
        std::vector<double> l(n), r(n), levels(n);
        for (int i = 0; i < n; ++i) {
            l[i] = values[random() % values.size()];
            r[i] = values[random() % values.size()];
            levels[i] = std::fabs(values[random() % values.size()]);
        }
        std::vector<double> joined = levels, copy(n, 7.0);
        compressor_core_detail::JoinPeaksFourLanes(l.data(), r.data(), joined.data(), copy.data(), n);
        for (int i = 0; i < n; ++i) {
            const double plain = std::max(levels[i], compressor_core_detail::PeakOf(l[i], r[i]));
            ASSERT_EQ(bits(joined[i]), bits(plain)) << i << " trial " << trial;
            ASSERT_EQ(bits(copy[i]), bits(plain)) << i << " trial " << trial;
        }
    }
}
