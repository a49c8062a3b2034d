// The transfer curve against the static curve's closed form in dB, and the response
// graph's test: its length rule, its Peak detection and the gain-reduction limit.
#include "editor/response_curve.h"
#include "editor/transfer_curve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

GraphSettings Settings(double thresholdDb, double ratio, double kneeDb = 0.0, double maxGrDb = -96.0,
                       GainStageMode mode = GainStageMode::Modern)
{
    GraphSettings s;
    s.valid = true;
    s.thresholdDb = thresholdDb;
    s.ratio = ratio;
    s.kneeDb = kneeDb;
    s.maxGrDb = maxGrDb;
    s.gainStageMode = static_cast<int>(mode);
    s.attackMs = 10.0;
    s.releaseMs = 50.0;
    return s;
}

double Lin(double db) { return std::pow(10.0, db / 20.0); }
double Db(double x) { return 20.0 * std::log10(x); }

// Knee exponent by knee width: 1.5 up to 3 dB, 2 up to 6, 3 up to 9, 4 beyond.
double KneeExponent(double k) { return k > 9.0 ? 4.0 : k > 6.0 ? 3.0 : k > 3.0 ? 2.0 : 1.5; }

// Output level in dB of the static curve, written from its definition: the diagonal
// below the knee; above it T + (in - T) / R (Modern; T at an infinite ratio) or, in the
// linear domain, t + (x - t) / (2R) (Vintage); inside a soft knee of half-width K the
// gain in dB runs from 0 to -(1 - 1/R) K as (in - (T - K)) grows, shaped by the exponent;
// then floored at in + MaxGr and capped at in + 24 dB.
double ClosedForm(double in, double t, double ratio, double knee, double maxGr, bool vintage)
{
    const double slope = ratio >= 50.0 ? 0.0 : 1.0 / ratio;
    auto above = [&](double level) {
        if (!vintage)
            return t + (level - t) * slope;
        return Db(Lin(t) + (Lin(level) - Lin(t)) * (ratio >= 50.0 ? 0.0 : 1.0 / (2.0 * ratio)));
    };
    double out;
    if (knee <= 0.0) {
        out = in <= t ? in : above(in);
    } else if (in <= t - knee) {
        out = in;
    } else if (in <= t + knee) {
        const double p = std::pow((Lin(in) - Lin(t - knee)) / (Lin(t + knee) - Lin(t - knee)), 1.0 / KneeExponent(knee));
        out = in - p * (1.0 - slope) * 0.5 * (in - (t - knee));
    } else {
        // Vintage joins the top of the knee: its curve is shifted by the knee's gap there.
        out = above(in);
        if (vintage)
            out += (t + knee - (1.0 - slope) * knee) - above(t + knee);
    }
    return std::clamp(out, in + maxGr, in + 24.0);
}

struct CurveCase {
    const char* name;
    double threshold, ratio, knee, maxGr;
    GainStageMode mode;
};

void PrintTo(const CurveCase& c, std::ostream* os) { *os << c.name; }

class TransferCurveTest : public ::testing::TestWithParam<CurveCase> {};

TEST_P(TransferCurveTest, EveryPointOnTheClosedForm)
{
    const CurveCase& c = GetParam();
    auto curve = std::make_unique<TransferCurve>();
    curve->Compute(Settings(c.threshold, c.ratio, c.knee, c.maxGr, c.mode));
    ASSERT_EQ(curve->pointCount, TransferCurve::kPointCount);
    const bool vintage = c.mode != GainStageMode::Modern;
    for (int i = 0; i < curve->pointCount; ++i) {
        const double in = curve->inputDb[static_cast<size_t>(i)];
        EXPECT_NEAR(in, -60.0 + i * 80.0 / 121.0, 1e-9) << "even steps, point " << i;
        EXPECT_NEAR(curve->outputDb[static_cast<size_t>(i)], ClosedForm(in, c.threshold, c.ratio, c.knee, c.maxGr, vintage),
                    1e-9)
            << c.name << " at " << in << " dB";
    }
    EXPECT_EQ(curve->inputDb.front(), -60.0);
    EXPECT_NEAR(curve->inputDb.back(), 20.0, 1e-12) << "the last point is +20 dB";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferCurveTest,
    ::testing::Values(CurveCase{"hard 4:1", -20.0, 4.0, 0.0, -96.0, GainStageMode::Modern},
                      CurveCase{"hard ratio 50 is infinite", -30.0, 50.0, 0.0, -96.0, GainStageMode::Modern},
                      CurveCase{"soft 2 dB", -20.0, 4.0, 2.0, -96.0, GainStageMode::Modern},
                      CurveCase{"soft 6 dB", -24.0, 3.0, 6.0, -96.0, GainStageMode::Modern},
                      CurveCase{"soft 12 dB infinite", -20.0, 50.0, 12.0, -96.0, GainStageMode::Modern},
                      CurveCase{"MaxGr -12 dB", -40.0, 50.0, 0.0, -12.0, GainStageMode::Modern},
                      CurveCase{"MaxGr 0 dB", -40.0, 8.0, 4.0, 0.0, GainStageMode::Modern},
                      CurveCase{"ratio 1", -20.0, 1.0, 0.0, -96.0, GainStageMode::Modern},
                      CurveCase{"ratio below 1 boosts at most 24 dB", -20.0, 0.5, 0.0, -96.0, GainStageMode::Modern},
                      CurveCase{"Vintage hard", -20.0, 4.0, 0.0, -96.0, GainStageMode::Vintage},
                      CurveCase{"Vintage Clean soft", -20.0, 4.0, 6.0, -96.0, GainStageMode::VintageClean}),
    [](const ::testing::TestParamInfo<CurveCase>& param) {
        std::string n = param.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(TransferCurve, HardKneeLeavesTheDiagonalAtTheThreshold)
{
    auto curve = std::make_unique<TransferCurve>();
    curve->Compute(Settings(-20.0, 4.0));
    EXPECT_DOUBLE_EQ(curve->OutputDbFor(Lin(-20.0)), -20.0);
    EXPECT_NEAR(curve->OutputDbFor(Lin(-19.0)), -19.75, 1e-9);
    EXPECT_NEAR(curve->OutputDbFor(Lin(-21.0)), -21.0, 1e-9);
}

// The settings are taken from an engine's core; its make-up gain (manual or automatic) and
// look-ahead never move the curve.
TEST(TransferCurve, MakeUpAndLookAheadNeverMoveIt)
{
    auto core = std::make_unique<CompressorCore>();
    core->Init(48000.0);
    core->thresholdDb = -30.0;
    core->ratio = 3.0;
    core->kneeDb = 5.0;
    core->UpdateCoefficients();
    auto plain = std::make_unique<TransferCurve>();
    plain->Compute(GraphSettingsOf(*core));

    core->makeUpGainDb = 12.0;
    core->autoMakeUpGain = 1;
    core->lookAheadMs = 5.0;
    core->lookAheadSamples = 240;
    core->UpdateCoefficients();
    auto moved = std::make_unique<TransferCurve>();
    moved->Compute(GraphSettingsOf(*core));
    EXPECT_EQ(plain->outputDb, moved->outputDb);
    EXPECT_NEAR(plain->OutputDbFor(Lin(-60.0)), -60.0, 1e-9);
}

TEST(TransferCurve, NoCurveWithoutValidSettingsAndMarkersAtTheBottom)
{
    auto curve = std::make_unique<TransferCurve>();
    curve->Compute(Settings(-20.0, 4.0));
    ASSERT_EQ(curve->pointCount, TransferCurve::kPointCount);
    curve->Compute(GraphSettings{});
    EXPECT_EQ(curve->pointCount, 0);
    const TransferCurve::Marker m = curve->MarkerFor(1.0);
    EXPECT_EQ(m.inDb, -60.0);
    EXPECT_EQ(m.outDb, -60.0);
}

// Markers show what the audio gets: the static gain floored at MaxGr, to 0.1 dB, in range.
TEST(TransferCurve, MarkersApplyTheLimitRoundAndStayInRange)
{
    auto curve = std::make_unique<TransferCurve>();
    curve->Compute(Settings(-40.0, 50.0, 0.0, -12.0));
    struct Case {
        double x, inDb, outDb;
    };
    const Case cases[] = {
        {1.0, 0.0, -12.0},                  // 40 dB over an infinite ratio, limited to 12 dB
        {Lin(-45.04), -45.0, -45.0},        // below the threshold, rounded
        {Lin(-45.06), -45.1, -45.1},
        {Lin(30.0), 20.0, 18.0},            // in clamped to +20; out 30 - 12
        {0.0, -60.0, -60.0},                // silence
        {std::nan(""), -60.0, -60.0},
        {kInf, 20.0, 20.0},                 // held up by the limit, then clamped
    };
    for (const Case& c : cases) {
        const TransferCurve::Marker m = curve->MarkerFor(c.x);
        EXPECT_DOUBLE_EQ(m.inDb, c.inDb) << c.x;
        EXPECT_DOUBLE_EQ(m.outDb, c.outDb) << c.x;
        EXPECT_GE(m.outDb, -60.0);
        EXPECT_LE(m.outDb, 20.0);
    }
}

// t3 = max(10 + 2 max(A, 10) + 2 max(H, 10) + 2 max(R, 10), 200) ms; the last point lies
// on the test's last sample, the first at 0.
TEST(ResponseCurve, LengthRule)
{
    struct Case {
        double attack, hold, release, lengthMs;
    };
    const Case cases[] = {
        {10.0, 0.0, 50.0, 200.0},     // short settings: at least 200 ms
        {1.0, 0.0, 0.0, 200.0},
        {100.0, 50.0, 300.0, 910.0},
        {1000.0, 2000.0, 5000.0, 16010.0}, // the longest settings
        {0.0, 0.0, 120.0, 290.0},
    };
    for (const Case& c : cases) {
        GraphSettings s = Settings(-20.0, 4.0);
        s.attackMs = c.attack;
        s.holdMs = c.hold;
        s.releaseMs = c.release;
        EXPECT_DOUBLE_EQ(ResponseCurve::SegmentsFor(s).t3, c.lengthMs);
        auto curve = std::make_unique<ResponseCurve>();
        curve->Compute(s);
        ASSERT_EQ(curve->pointCount, ResponseCurve::kPointCount);
        EXPECT_LE(curve->samples, ResponseCurve::kMaxSamples);
        EXPECT_EQ(curve->timesMs.front(), 0.0);
        const double last = curve->timesMs.back();
        EXPECT_LE(last, c.lengthMs);
        EXPECT_GT(last, c.lengthMs - 2000.0 / curve->rate) << "within two samples of the end";
        for (int i = 1; i < curve->pointCount; ++i) {
            const double step = curve->timesMs[static_cast<size_t>(i)] - curve->timesMs[static_cast<size_t>(i - 1)];
            EXPECT_NEAR(step, last / (curve->pointCount - 1), 1000.0 / curve->rate) << "even spacing";
        }
    }
}

TEST(ResponseCurve, FullLevelSegmentLastsAtLeastTwentyMs)
{
    GraphSettings s = Settings(-20.0, 4.0);
    s.attackMs = 1.0;
    const ResponseCurve::TestSegments t = ResponseCurve::SegmentsFor(s);
    EXPECT_EQ(t.t0, 10.0);
    EXPECT_EQ(t.t1 - t.t0, 20.0);
    s.attackMs = 30.0;
    s.holdMs = 40.0;
    const ResponseCurve::TestSegments u = ResponseCurve::SegmentsFor(s);
    EXPECT_EQ(u.t1 - u.t0, 60.0);
    EXPECT_EQ(u.t2 - u.t1, 80.0);
}

// Classic (attack, hold, release) at the default times: silence, then the full level
// pulled towards the -3 dB threshold by the infinite ratio, then the half level, below the
// threshold, released back to unity gain.
TEST(ResponseCurve, ShowsAttackAndRelease)
{
    GraphSettings s = Settings(-20.0, 4.0);
    s.envelopeMode = static_cast<int>(EnvelopeMode::AttackHoldRelease);
    auto curve = std::make_unique<ResponseCurve>();
    curve->Compute(s);
    const double threshold = Lin(-3.0);
    double atFullStart = -1.0, beforeHalf = -1.0, atEnd = curve->values.back();
    for (int i = 0; i < curve->pointCount; ++i) {
        const double t = curve->timesMs[static_cast<size_t>(i)];
        const double v = curve->values[static_cast<size_t>(i)];
        if (t < 10.0) {
            EXPECT_LT(v, 1e-9) << "silence at " << t;
        }
        if (atFullStart < 0.0 && t >= 10.0)
            atFullStart = v;
        if (t < 30.0)
            beforeHalf = v;
    }
    EXPECT_GT(atFullStart, 0.85) << "the attack takes time";
    EXPECT_LT(beforeHalf, atFullStart);
    EXPECT_GT(beforeHalf, threshold);
    EXPECT_LT(beforeHalf, threshold * Lin(1.5)) << "two attack times in: near the threshold";
    EXPECT_NEAR(atEnd, 0.5, 0.01) << "released to unity gain at the half level";
}

// The engine's detection mode is not the graph's: a BS.1770 detector would remove the
// steps' DC and show no compression. The graph's settings carry no detection, and the curve
// of an engine set to BS.1770 is that of Peak detection.
TEST(ResponseCurve, UsesPeakDetectionWhateverTheEngineUses)
{
    auto engineCore = std::make_unique<CompressorCore>();
    engineCore->Init(96000.0);
    engineCore->thresholdDb = -10.0;
    engineCore->ratio = 4.0;
    engineCore->attackMs = 5.0;
    engineCore->releaseMs = 80.0;
    engineCore->rmsWindowMs = 300.0;
    engineCore->detectionMode = static_cast<int>(DetectionMode::Bs1770);
    engineCore->UpdateCoefficients();
    auto bs1770 = std::make_unique<ResponseCurve>();
    bs1770->Compute(GraphSettingsOf(*engineCore));

    engineCore->detectionMode = static_cast<int>(DetectionMode::Peak);
    engineCore->UpdateCoefficients();
    auto peak = std::make_unique<ResponseCurve>();
    peak->Compute(GraphSettingsOf(*engineCore));

    ASSERT_EQ(bs1770->pointCount, ResponseCurve::kPointCount);
    double lowestAtFull = 1.0;
    for (int i = 0; i < bs1770->pointCount; ++i) {
        EXPECT_EQ(bs1770->values[static_cast<size_t>(i)], peak->values[static_cast<size_t>(i)]);
        if (bs1770->timesMs[static_cast<size_t>(i)] > 10.0 && bs1770->timesMs[static_cast<size_t>(i)] < 30.0)
            lowestAtFull = std::min(lowestAtFull, bs1770->values[static_cast<size_t>(i)]);
    }
    EXPECT_LT(lowestAtFull, 0.85) << "the full-level step is compressed";
}

TEST(ResponseCurve, GainReductionLimitHoldsTheOutputUp)
{
    GraphSettings s = Settings(-20.0, 4.0, 0.0, -1.0);
    auto curve = std::make_unique<ResponseCurve>();
    curve->Compute(s);
    for (int i = 0; i < curve->pointCount; ++i) {
        const double t = curve->timesMs[static_cast<size_t>(i)];
        if (t >= 10.0 && t < 30.0) {
            EXPECT_GE(curve->values[static_cast<size_t>(i)], Lin(-1.0) - 1e-12) << t;
        }
    }
}

TEST(ResponseCurve, RepeatsExactlyAndForgetsThePreviousTest)
{
    GraphSettings a = Settings(-20.0, 4.0);
    a.envelopeMode = static_cast<int>(EnvelopeMode::TwoStageRelease);
    a.peakHoldEnabled = 1;
    a.gainStageMode = static_cast<int>(GainStageMode::Vintage); // with dither
    auto first = std::make_unique<ResponseCurve>();
    first->Compute(a);
    auto second = std::make_unique<ResponseCurve>();
    GraphSettings b = a;
    b.releaseMs = 4000.0; // a long test at a lower rate in between
    second->Compute(b);
    second->Compute(a);
    EXPECT_EQ(first->values, second->values);
    EXPECT_EQ(first->timesMs, second->timesMs);
}

TEST(ResponseCurve, NoCurveWithoutValidSettings)
{
    auto curve = std::make_unique<ResponseCurve>();
    curve->Compute(Settings(-20.0, 4.0));
    curve->Compute(GraphSettings{});
    EXPECT_EQ(curve->pointCount, 0);
    GraphSettings odd = Settings(-20.0, 4.0);
    odd.releaseMs = std::nan("");
    curve->Compute(odd);
    EXPECT_EQ(curve->pointCount, 0) << "a test without a length";
}

} // namespace
