#include "dsp/compressor_engine.h"
#include "dsp/vector_power.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

// A low rate keeps the 3 s delay lines small; the path itself does not depend on the rate.
constexpr double kRate = 16000.0;
constexpr double kLookAheadMs = 5.0;
constexpr int kLookAheadSamples = 80; // int(5 / 1000 * 16000)
// The alignment and look-ahead delays glide to their length with a time constant of
// 0.2 s / 2 pi at the processing rate; after this many samples they sit on it exactly.
constexpr int kSettle = 4000;
constexpr int kLength = 6000;

// Per-sample settings, the arguments of Process.
struct Routing {
    int detectorSource = 0;
    ChannelMode input = ChannelMode::Stereo;
    int split = 0;
    SlopeIndex mbSlope = SlopeIndex::Slope24dB;
    ChannelMode detector = ChannelMode::Stereo;
    int detectorFilter = 0;
    SlopeIndex detectorSlope = SlopeIndex::Slope24dB;
    double dryWet = 100.0;
    MonitorMode monitor = MonitorMode::Out;
};

// Threshold above every level the tests feed, no make-up: the core leaves the signal alone.
EngineParameters Transparent(double lookAheadMs = 0.0)
{
    EngineParameters p;
    p.threshold = 12.0;
    p.lookAhead = lookAheadMs;
    p.gainStageMode = static_cast<int>(GainStageMode::Modern); // no dither
    return p;
}

struct Stereo {
    std::vector<double> l, r;
};

Stereo Noise(int n, uint32_t seed, double amplitude = 0.3)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-amplitude, amplitude);
    Stereo s{std::vector<double>(static_cast<size_t>(n)), std::vector<double>(static_cast<size_t>(n))};
    for (int i = 0; i < n; ++i) {
        s.l[static_cast<size_t>(i)] = dist(gen);
        s.r[static_cast<size_t>(i)] = dist(gen);
    }
    return s;
}

std::unique_ptr<CompressorEngine> MakeEngine(const EngineParameters& p, double rate = kRate)
{
    auto e = std::make_unique<CompressorEngine>();
    EXPECT_TRUE(e->Init(rate));
    e->SetParameters(p);
    return e;
}

Stereo RunEngine(CompressorEngine& e, const Stereo& main, const Stereo& side, const Routing& r)
{
    const size_t n = main.l.size();
    Stereo out{std::vector<double>(n), std::vector<double>(n)};
    for (size_t i = 0; i < n; ++i) {
        e.Process(main.l[i], main.r[i], side.l[i], side.r[i], r.detectorSource, r.input, r.split, r.mbSlope,
                  r.detector, r.detectorFilter, r.detectorSlope, r.dryWet, r.monitor);
        out.l[i] = e.outL;
        out.r[i] = e.outR;
    }
    return out;
}

// x delayed by d samples (zeros before the start).
std::vector<double> Delayed(const std::vector<double>& x, int d)
{
    std::vector<double> y(x.size(), 0.0);
    for (size_t i = static_cast<size_t>(d); i < x.size(); ++i)
        y[i] = x[i - static_cast<size_t>(d)];
    return y;
}

// Largest difference over the settled part (or from `from` on).
double MaxError(const std::vector<double>& a, const std::vector<double>& b, size_t from = kSettle)
{
    double m = 0.0;
    for (size_t i = from; i < a.size(); ++i)
        m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

void Matrix(ChannelMode mode, double l, double r, double& a, double& b)
{
    switch (mode) {
    case ChannelMode::Stereo: a = l, b = r; break;
    case ChannelMode::Left: a = l, b = l; break;
    case ChannelMode::Right: a = r, b = r; break;
    case ChannelMode::MidSide: a = (l + r) * 0.5, b = (l - r) * 0.5; break;
    case ChannelMode::Mid: a = b = (l + r) * 0.5; break;
    case ChannelMode::Side: a = b = (l - r) * 0.5; break;
    }
}

const ChannelMode kChannelModes[] = {ChannelMode::Stereo, ChannelMode::Left, ChannelMode::Right,
                                     ChannelMode::MidSide, ChannelMode::Mid, ChannelMode::Side};

} // namespace

// Every channel mode decodes back to its input when the core leaves the signal alone.
TEST(CompressorEngine, EveryChannelModeDecodesBackToTheDelayedInput)
{
    const Stereo in = Noise(kLength, 1);
    for (const double lookAheadMs : {0.0, kLookAheadMs}) {
        const int delay = lookAheadMs > 0.0 ? kLookAheadSamples : 0;
        for (const ChannelMode mode : kChannelModes) {
            auto e = MakeEngine(Transparent(lookAheadMs));
            Routing r;
            r.input = mode;
            const Stereo out = RunEngine(*e, in, in, r);
            EXPECT_LT(MaxError(out.l, Delayed(in.l, delay)), 1e-15 * 4)
                << "mode " << static_cast<int>(mode) << ", look-ahead " << lookAheadMs;
            EXPECT_LT(MaxError(out.r, Delayed(in.r, delay)), 1e-15 * 4)
                << "mode " << static_cast<int>(mode) << ", look-ahead " << lookAheadMs;
        }
    }
}

// One-sided modes compress one channel only: the other passes untouched, only delayed.
TEST(CompressorEngine, OneSidedModesLeaveTheOtherChannelUncompressed)
{
    EngineParameters p = Transparent(kLookAheadMs);
    p.threshold = -40.0;
    p.ratio = 50.0;
    p.attack = 0.0;
    const Stereo in = Noise(kLength, 2);
    for (const ChannelMode mode : {ChannelMode::Left, ChannelMode::Right}) {
        auto e = MakeEngine(p);
        Routing r;
        r.input = mode;
        const Stereo out = RunEngine(*e, in, in, r);
        const bool left = mode == ChannelMode::Left;
        EXPECT_EQ(MaxError(left ? out.r : out.l, Delayed(left ? in.r : in.l, kLookAheadSamples)), 0.0);
        EXPECT_GT(MaxError(left ? out.l : out.r, Delayed(left ? in.l : in.r, kLookAheadSamples)), 0.1);
    }
}

// What each monitor choice carries, worked out from the input with the engine's own building
// blocks run separately: input and detector matrices, band split, detector filter, delay.
TEST(CompressorEngine, EveryMonitorChoiceCarriesItsSignal)
{
    const double makeUpDb = 6.0; // tells the core's output from its input
    const double makeUp = std::pow(10.0, makeUpDb / 20.0);
    const Stereo main = Noise(kLength, 3);
    const Stereo side = Noise(kLength, 4);

    Routing r;
    r.detectorSource = 1;
    r.input = ChannelMode::MidSide;
    r.split = 1;
    r.mbSlope = SlopeIndex::Slope48dB;
    r.detector = ChannelMode::Left;
    r.detectorFilter = 1;
    r.detectorSlope = SlopeIndex::Slope72dB;

    for (const double lookAheadMs : {0.0, kLookAheadMs}) {
        EngineParameters p = Transparent(lookAheadMs);
        p.makeUpGain = makeUpDb;
        p.mbSlope = static_cast<int>(r.mbSlope);
        p.mbLowCut = 200.0;
        p.mbHiCut = 5000.0;
        p.detSlope = static_cast<int>(r.detectorSlope);
        p.detLowCut = 500.0;
        p.detHiCut = 2000.0;
        const int d = lookAheadMs > 0.0 ? kLookAheadSamples : 0;

        // Reference signals, undelayed.
        MultibandSplitter splitL, splitR;
        splitL.Design(p.mbLowCut, p.mbHiCut, r.mbSlope, kRate);
        splitR.Design(p.mbLowCut, p.mbHiCut, r.mbSlope, kRate);
        CascadeFilter hpL, hpR, lpL, lpR;
        const int n = 2 * p.detSlope + 1;
        hpL.Design(FilterType::HighPass, p.detLowCut, n, kRate);
        hpR.Design(FilterType::HighPass, p.detLowCut, n, kRate);
        lpL.Design(FilterType::LowPass, p.detHiCut, n, kRate);
        lpR.Design(FilterType::LowPass, p.detHiCut, n, kRate);
        Stereo mid{main.l, main.r}, rest{main.l, main.r}, detFlt{side.l, side.r};
        for (size_t i = 0; i < main.l.size(); ++i) {
            double a, b;
            Matrix(r.input, main.l[i], main.r[i], a, b);
            splitL.Split(a, r.mbSlope);
            splitR.Split(b, r.mbSlope);
            mid.l[i] = splitL.midBand;
            mid.r[i] = splitR.midBand;
            rest.l[i] = splitL.lowBand + splitL.highBand;
            rest.r[i] = splitR.lowBand + splitR.highBand;
            Matrix(r.detector, side.l[i], side.r[i], a, b);
            detFlt.l[i] = lpL.Process(hpL.Process(a, n), n);
            detFlt.r[i] = lpR.Process(hpR.Process(b, n), n);
        }
        // Out: recombined bands, decoded from mid/side; Delta: Out minus the same without
        // the compressor (here only its make-up).
        Stereo outRef{main.l, main.r}, deltaRef{main.l, main.r}, coreOut{main.l, main.r};
        for (size_t i = 0; i < main.l.size(); ++i) {
            coreOut.l[i] = makeUp * mid.l[i];
            coreOut.r[i] = makeUp * mid.r[i];
            const double tL = rest.l[i] + coreOut.l[i];
            const double tR = rest.r[i] + coreOut.r[i];
            outRef.l[i] = tL + tR;
            outRef.r[i] = tL - tR;
            const double uL = rest.l[i] + mid.l[i];
            const double uR = rest.r[i] + mid.r[i];
            deltaRef.l[i] = outRef.l[i] - (uL + uR);
            deltaRef.r[i] = outRef.r[i] - (uL - uR);
        }

        struct Case {
            MonitorMode monitor;
            const Stereo* expected;
        } cases[] = {
            {MonitorMode::Main, &main},        {MonitorMode::MainMB, &mid},  {MonitorMode::MainMBCL, &coreOut},
            {MonitorMode::Det, &side},         {MonitorMode::DetFlt, &detFlt}, {MonitorMode::Out, &outRef},
            {MonitorMode::Delta, &deltaRef},
        };
        // From the first sample: a new engine's delays start at their length, aligned.
        for (const Case& c : cases) {
            auto e = MakeEngine(p);
            r.monitor = c.monitor;
            const Stereo out = RunEngine(*e, main, side, r);
            EXPECT_LT(MaxError(out.l, Delayed(c.expected->l, d), 0), 1e-12)
                << "monitor " << static_cast<int>(c.monitor) << ", look-ahead " << lookAheadMs;
            EXPECT_LT(MaxError(out.r, Delayed(c.expected->r, d), 0), 1e-12)
                << "monitor " << static_cast<int>(c.monitor) << ", look-ahead " << lookAheadMs;
        }
    }
}

// With the band split on, the bands add up to an allpass copy of the input, not to the input:
// Delta must still be silent while nothing is compressed, and carry the change when it is.
TEST(CompressorEngine, DeltaIsSilentWithTheBandSplitOnAndNoCompression)
{
    const Stereo in = Noise(kLength, 5);
    const std::vector<double> zero(in.l.size(), 0.0);
    Routing r;
    r.split = 1;
    r.mbSlope = SlopeIndex::Slope72dB;
    r.monitor = MonitorMode::Delta;
    for (const double lookAheadMs : {0.0, kLookAheadMs}) {
        for (const ChannelMode mode : kChannelModes) {
            r.input = mode;
            EngineParameters p = Transparent(lookAheadMs);
            p.mbSlope = static_cast<int>(r.mbSlope);
            auto e = MakeEngine(p);
            const Stereo out = RunEngine(*e, in, in, r);
            EXPECT_LT(MaxError(out.l, zero), 1e-14) << "mode " << static_cast<int>(mode) << ", la " << lookAheadMs;
            EXPECT_LT(MaxError(out.r, zero), 1e-14) << "mode " << static_cast<int>(mode) << ", la " << lookAheadMs;
        }
    }

    // Compressing, Delta carries what the compressor took away from the middle band.
    EngineParameters p = Transparent(kLookAheadMs);
    p.mbSlope = static_cast<int>(r.mbSlope);
    p.threshold = -30.0;
    p.ratio = 10.0;
    r.input = ChannelMode::MidSide;
    auto e = MakeEngine(p);
    const Stereo changed = RunEngine(*e, in, in, r);
    EXPECT_GT(MaxError(changed.l, zero) + MaxError(changed.r, zero), 0.01);
}

TEST(CompressorEngine, DetectorReadsTheSideChainOnlyWhenSelected)
{
    // Main quiet (-40 dB), side-chain loud: only a side-chain detector compresses.
    EngineParameters p = Transparent();
    p.threshold = -20.0;
    p.ratio = 4.0;
    Stereo main = Noise(kLength, 6, 0.01);
    const Stereo side = Noise(kLength, 7, 0.9);
    for (const int source : {0, 1}) {
        auto e = MakeEngine(p);
        Routing r;
        r.detectorSource = source;
        const Stereo out = RunEngine(*e, main, side, r);
        const double err = MaxError(out.l, main.l) + MaxError(out.r, main.r);
        if (source == 0)
            EXPECT_LT(err, 1e-15) << "main detector";
        else
            EXPECT_GT(err, 0.001) << "side-chain detector";
        EXPECT_EQ(e->gainFollower.peakHold.load() < 1.0, source == 1);
    }
}

// A cascade of slope s runs sections 0 .. 2s + 1 only; a split runs its crossovers likewise.
TEST(CompressorEngine, FilterSlopesRunTheirSectionCounts)
{
    const Stereo in = Noise(256, 8);
    for (int s = 0; s <= 7; ++s) {
        EngineParameters p = Transparent();
        p.detSlope = s;
        p.mbSlope = s;
        auto e = MakeEngine(p);
        Routing r;
        r.split = 1;
        r.mbSlope = static_cast<SlopeIndex>(s);
        r.detectorFilter = 1;
        r.detectorSlope = static_cast<SlopeIndex>(s);
        RunEngine(*e, in, in, r);
        for (const CascadeFilter* f : {&e->detectorHighPassL, &e->detectorHighPassR, &e->detectorLowPassL,
                                       &e->detectorLowPassR, }) {
            for (int k = 0; k < kLinkwitzRileySections; ++k)
                EXPECT_EQ(f->sections[k].lastInput != 0.0, k <= 2 * s + 1) << "slope " << s << " section " << k;
        }
        for (const CrossoverFilter* f : {&e->mbSplitterL.lowSplitHighPass, &e->mbSplitterR.highSplitLowPass}) {
            for (int k = 0; k < kLinkwitzRileySections; ++k)
                EXPECT_EQ(f->sections[k].lastInput != 0.0, k <= 2 * s + 1) << "slope " << s << " section " << k;
        }
    }
}

// Look-ahead: the gain is already down when the delayed peak reaches the output.
TEST(CompressorEngine, LookAheadLowersTheGainBeforeThePeakArrives)
{
    EngineParameters p = Transparent();
    p.compType = static_cast<int>(CompType::Classic);
    p.threshold = -20.0;
    p.ratio = 50.0; // infinite: the output is held at the threshold
    p.attack = 1.0;
    p.release = 200.0;
    const double thresholdLin = 0.1;
    const int burst = kSettle;
    Stereo in{std::vector<double>(kLength, 0.001), std::vector<double>(kLength, 0.001)};
    for (int i = burst; i < kLength; ++i)
        in.l[static_cast<size_t>(i)] = in.r[static_cast<size_t>(i)] = (i % 2 ? 1.0 : -1.0);

    for (const double lookAheadMs : {0.0, kLookAheadMs}) {
        p.lookAhead = lookAheadMs;
        const int d = lookAheadMs > 0.0 ? kLookAheadSamples : 0;
        auto e = MakeEngine(p);
        Routing r;
        double gainBeforeArrival = 1.0;
        double firstPeakOut = 0.0;
        for (int i = 0; i < kLength; ++i) {
            const size_t k = static_cast<size_t>(i);
            e->Process(in.l[k], in.r[k], 0.0, 0.0, 0, r.input, 0, r.mbSlope, r.detector, 0, r.detectorSlope, 100.0,
                       MonitorMode::Out);
            if (i == burst + d - 1)
                gainBeforeArrival = e->appliedGain;
            if (i == burst + d)
                firstPeakOut = std::fabs(e->outL);
        }
        if (d > 0) {
            // 80 samples (5 ms) into a 1 ms attack the gain is at the threshold within 1 %.
            EXPECT_LT(gainBeforeArrival, thresholdLin * 1.01);
            EXPECT_LT(firstPeakOut, thresholdLin * 1.01);
            EXPECT_GT(firstPeakOut, thresholdLin * 0.99);
        } else {
            // Without it the first peak passes almost untouched: the attack has only begun.
            EXPECT_GT(firstPeakOut, 0.9);
        }
    }
}

// One NaN or infinite sample must not leave the filters, envelopes and delays poisoned:
// the engine continues exactly as if the sample had been 0.
TEST(CompressorEngine, NonFiniteInputIsTakenAsSilenceAndLeavesNoTrace)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Stereo main = Noise(kLength, 9);
    const Stereo side = Noise(kLength, 10);
    for (const DetectionMode mode : {DetectionMode::Peak, DetectionMode::Rms, DetectionMode::Bs1770}) {
        EngineParameters p;
        p.threshold = -20.0;
        p.ratio = 4.0;
        p.detectionMode = static_cast<int>(mode);
        p.rmsWindow = 10.0;
        p.lookAhead = 2.0;
        p.autoRelease = 1;
        p.knee = 6.0;
        Routing r;
        r.detectorSource = 1;
        r.split = 1;
        r.detectorFilter = 1;
        r.input = ChannelMode::MidSide;

        Stereo poisonedMain = main, cleanMain = main, poisonedSide = side, cleanSide = side;
        const size_t at = 3000;
        poisonedMain.l[at] = nan;
        poisonedMain.r[at] = -inf;
        poisonedSide.r[at] = inf;
        poisonedMain.l[at + 1] = std::numeric_limits<double>::max();
        cleanMain.l[at] = cleanMain.r[at] = cleanSide.r[at] = cleanMain.l[at + 1] = 0.0;

        auto poisoned = MakeEngine(p);
        auto clean = MakeEngine(p);
        for (const MonitorMode monitor : {MonitorMode::Out, MonitorMode::DetFlt}) {
            r.monitor = monitor;
            const Stereo a = RunEngine(*poisoned, poisonedMain, poisonedSide, r);
            const Stereo b = RunEngine(*clean, cleanMain, cleanSide, r);
            for (size_t i = 0; i < a.l.size(); ++i) {
                ASSERT_TRUE(std::isfinite(a.l[i]) && std::isfinite(a.r[i])) << "sample " << i;
                ASSERT_EQ(a.l[i], b.l[i]) << "sample " << i;
                ASSERT_EQ(a.r[i], b.r[i]) << "sample " << i;
            }
        }
    }
}

// A parameter push keeps the level windows running: under automation (a push per block)
// the RMS and BS.1770 detectors must still read the true level.
TEST(CompressorEngine, PushesKeepTheLevelWindowsFilled)
{
    for (const DetectionMode mode : {DetectionMode::Rms, DetectionMode::Bs1770}) {
        EngineParameters p = Transparent();
        p.detectionMode = static_cast<int>(mode);
        p.rmsWindow = 50.0;
        auto e = MakeEngine(p);
        const double amplitude = 0.5;
        const double w = 2.0 * 3.141592653589793 * 997.0 / kRate;
        Routing r;
        double lowest = 1.0;
        for (int i = 0; i < kLength; ++i) {
            if (i % 64 == 0) {
                p.threshold = 12.0 - (i / 64 % 2) * 0.1; // automation moves the threshold
                e->SetParameters(p);
            }
            const double x = amplitude * std::sin(w * i);
            e->Process(x, x, 0.0, 0.0, 0, r.input, 0, r.mbSlope, r.detector, 0, r.detectorSlope, 100.0, r.monitor);
            if (i > 2000)
                lowest = std::min(lowest, e->detectorLevel);
        }
        // Both channels carry the sine: mean square amplitude^2 (0.5 per channel), and the
        // K-weighting at 997 Hz and its loudness factor cancel to within 0.1 dB.
        EXPECT_GT(lowest, amplitude * 0.98) << "mode " << static_cast<int>(mode);
    }
}

// The delay lines follow the processing rate: 3 s of capacity, 0.2 s of glide.
// The delays hold what the look-ahead needs plus 10 ms of headroom for its glide: Init gives
// them the headroom only, a push grows them (never shrinks them) up to the largest look-ahead.
TEST(CompressorEngine, DelaysAreSizedToTheLookAheadForTheProcessingRate)
{
    CompressorEngine e;
    ASSERT_TRUE(e.Init(2 * 22050.5));
    EXPECT_EQ(e.processRate, 44101.0);
    EXPECT_EQ(e.sampleRate, 44101.0);
    const int headroom = 441; // int(0.01 * 44101)
    EXPECT_EQ(e.alignmentCapacity, headroom);
    for (const DelayLine& line : e.alignmentDelays) {
        EXPECT_EQ(line.capacity, headroom);
        EXPECT_EQ(line.smoothingLength, 8820);
    }
    EngineParameters p;
    p.lookAhead = 3000.0;
    e.SetParameters(p);
    EXPECT_EQ(e.alignmentDelaySamples, 132303);
    EXPECT_EQ(e.lookAheadSamples, 132303);
    EXPECT_EQ(e.alignmentCapacity, 132303 + headroom);
    EXPECT_EQ(e.delayCapacity, 132303 + headroom);
    for (const DelayLine& line : e.alignmentDelays) {
        EXPECT_EQ(line.target, 132303);
        EXPECT_EQ(line.capacity, 132303 + headroom);
    }
    for (const DelayLine& line : e.lookAheadDelays)
        EXPECT_EQ(line.capacity, 132303 + headroom);
    p.lookAhead = 2.5;
    e.SetParameters(p);
    EXPECT_EQ(e.alignmentDelaySamples, 110); // 110.2525 truncated
    EXPECT_EQ(e.lookAheadSamples, 110);
    EXPECT_EQ(e.alignmentCapacity, 132303 + headroom);
}

TEST(CompressorEngine, CompTypeSelectsTheBallistics)
{
    EngineParameters p;
    p.compType = static_cast<int>(CompType::Classic);
    auto e = MakeEngine(p);
    EXPECT_EQ(e->envelopeMode, static_cast<int>(EnvelopeMode::AttackHoldRelease));
    EXPECT_EQ(e->peakHoldEnabled, 0);
    p.compType = static_cast<int>(CompType::Clean);
    e->SetParameters(p);
    EXPECT_EQ(e->envelopeMode, static_cast<int>(EnvelopeMode::TwoStageRelease));
    EXPECT_EQ(e->peakHoldEnabled, 1);
}

namespace {

// A stereo sine; its largest step from one sample to the next is about amplitude * 2 pi f / rate.
Stereo Sine(int n, double hz, double amplitude, double rate)
{
    Stereo s{std::vector<double>(static_cast<size_t>(n)), std::vector<double>(static_cast<size_t>(n))};
    for (int i = 0; i < n; ++i)
        s.l[static_cast<size_t>(i)] = s.r[static_cast<size_t>(i)] = amplitude * std::sin(2.0 * M_PI * hz * i / rate);
    return s;
}

Stereo Silence(int n)
{
    return {std::vector<double>(static_cast<size_t>(n)), std::vector<double>(static_cast<size_t>(n))};
}

double LargestStep(const std::vector<double>& x)
{
    double worst = 0.0;
    for (size_t i = 1; i < x.size(); ++i)
        worst = std::max(worst, std::fabs(x[i] - x[i - 1]));
    return worst;
}

double Loudest(const std::vector<double>& x)
{
    double worst = 0.0;
    for (double v : x)
        worst = std::max(worst, std::fabs(v));
    return worst;
}

} // namespace

// Look-ahead switched off, then on again after a while: the delays must not replay what they
// held when they stopped (10 ms of an old sine into silence), at every monitor choice.
TEST(CompressorEngine, LookAheadBackFromZeroReplaysNothingOld)
{
    const double rate = 48000.0;
    for (MonitorMode monitor : {MonitorMode::Out, MonitorMode::Main, MonitorMode::Delta, MonitorMode::MainMB}) {
        auto e = MakeEngine(Transparent(10.0), rate);
        Routing r;
        r.monitor = monitor;
        RunEngine(*e, Sine(24000, 1000.0, 0.5, rate), Silence(24000), r);
        e->SetParameters(Transparent(0.0));
        RunEngine(*e, Silence(24000), Silence(24000), r);
        e->SetParameters(Transparent(10.0));
        const Stereo out = RunEngine(*e, Silence(4800), Silence(4800), r);
        EXPECT_LT(Loudest(out.l) + Loudest(out.r), 1e-9) << "monitor " << static_cast<int>(monitor);
    }
}

// Look-ahead switched to 0 while a sine plays, and back to 5 ms: the output glides (a moving
// delay raises the pitch a little, so steps grow a little), it does not jump. The sine's own
// largest step is 0.08; a jump from the 5 ms delayed sine to the undelayed one would be 0.34.
TEST(CompressorEngine, LookAheadToAndFromZeroDoesNotJump)
{
    const double rate = 48000.0;
    const Stereo sine = Sine(24000, 1222.0, 0.5, rate);
    const double ownStep = LargestStep(sine.l);
    ASSERT_NEAR(ownStep, 0.08, 0.001);
    for (MonitorMode monitor : {MonitorMode::Out, MonitorMode::Main}) {
        auto e = MakeEngine(Transparent(5.0), rate);
        Routing r;
        r.monitor = monitor;
        RunEngine(*e, sine, sine, r);
        e->SetParameters(Transparent(0.0));
        std::vector<double> joined(1, e->outL);
        const Stereo off = RunEngine(*e, sine, sine, r);
        joined.insert(joined.end(), off.l.begin(), off.l.end());
        e->SetParameters(Transparent(5.0));
        const Stereo on = RunEngine(*e, sine, sine, r);
        joined.insert(joined.end(), on.l.begin(), on.l.end());
        size_t at = 0;
        for (size_t i = 1; i < joined.size(); ++i)
            if (std::fabs(joined[i] - joined[i - 1]) > std::fabs(joined[at] - (at ? joined[at - 1] : joined[0])))
                at = i;
        EXPECT_LT(LargestStep(joined), 1.5 * ownStep) << "monitor " << static_cast<int>(monitor) << " at " << at;
    }
}

// A look-ahead that comes while audio runs, on an engine that ran without one since it was
// made, glides in as well: its lines have heard nothing, but audio passed them by.
TEST(CompressorEngine, LookAheadFirstSetWhileAudioRunsGlidesIn)
{
    const double rate = 48000.0;
    const Stereo sine = Sine(24000, 1222.0, 0.5, rate);
    const double ownStep = LargestStep(sine.l);
    for (MonitorMode monitor : {MonitorMode::Out, MonitorMode::Main}) {
        auto e = MakeEngine(Transparent(0.0), rate);
        Routing r;
        r.monitor = monitor;
        const Stereo before = RunEngine(*e, sine, sine, r);
        e->SetParameters(Transparent(5.0));
        const Stereo after = RunEngine(*e, sine, sine, r);
        std::vector<double> joined(before.l.end() - 100, before.l.end());
        joined.insert(joined.end(), after.l.begin(), after.l.end());
        EXPECT_LT(LargestStep(joined), 1.5 * ownStep) << "monitor " << static_cast<int>(monitor);
    }
}

// The alignment lines that share one go on sharing while they drain: what a heard line gives
// is what one line of its own gives, fed sample by sample and stopped once it reaches its
// shortest delay (the input undelayed after that), through a drain the look-ahead comes back
// from, drains that end inside blocks of every length, and a restart.
TEST(CompressorEngine, SharedAlignmentLinesDrainAsALineOfItsOwn)
{
    struct Stage {
        double lookAheadMs;
        int samples;
    };
    const Stage stages[] = {{5.0, 6000}, {0.0, 1000}, {3.0, 3000}, {0.0, 8000}, {4.0, 3000}, {0.0, 8000}};
    for (MonitorMode monitor : {MonitorMode::Main, MonitorMode::Det}) {
        SCOPED_TRACE(static_cast<int>(monitor));
        auto e = MakeEngine(Transparent(stages[0].lookAheadMs));
        // One reference line per channel: the left and right lines glide as one, each with its
        // own audio.
        DelayLine reference[2];
        for (DelayLine& line : reference)
            ASSERT_TRUE(line.Init(e->alignmentDelays[0].capacity, e->alignmentDelays[0].smoothingLength));
        bool referenceRuns = true;
        double lastInput[2] = {}; // a stopped line starts again holding its input's last sample
        int len = 1;
        int position = 0;
        for (const Stage& stage : stages) {
            e->SetParameters(Transparent(stage.lookAheadMs));
            const int target = static_cast<int>(stage.lookAheadMs / 1000.0 * kRate);
            if (target > 0 && !referenceRuns) {
                reference[0].Restart(lastInput[0]);
                reference[1].Restart(lastInput[1]);
                referenceRuns = true;
            }
            reference[0].SetTarget(target);
            reference[1].SetTarget(target);
            const Stereo in = Noise(stage.samples, 31 + static_cast<uint32_t>(position));
            Stereo out{std::vector<double>(in.l.size()), std::vector<double>(in.l.size())};
            for (int start = 0; start < stage.samples; start += len, len = len * 7 % 211 + 1) {
                const int n = std::min(len, stage.samples - start);
                const size_t f = static_cast<size_t>(start);
                e->ProcessBlock(&in.l[f], &in.r[f], &in.l[f], &in.r[f], &out.l[f], &out.r[f], n, 0,
                                ChannelMode::Stereo, 0, SlopeIndex::Slope24dB, ChannelMode::Stereo, 0,
                                SlopeIndex::Slope24dB, 100.0, monitor);
            }
            for (size_t i = 0; i < in.l.size(); ++i) {
                double wantL = in.l[i];
                double wantR = in.r[i];
                if (referenceRuns) {
                    wantL = reference[0].Process(in.l[i]);
                    wantR = reference[1].Process(in.r[i]);
                    referenceRuns = target > 0 || !reference[0].AtShortestDelay();
                }
                ASSERT_EQ(out.l[i], wantL) << "sample " << position + static_cast<int>(i);
                ASSERT_EQ(out.r[i], wantR) << "right, sample " << position + static_cast<int>(i);
            }
            lastInput[0] = in.l.back();
            lastInput[1] = in.r.back();
            position += stage.samples;
        }
        EXPECT_FALSE(referenceRuns); // the last drain ended
    }
}

// Delays sized to the look-ahead still reach its largest value: 3000 ms at 48 kHz, after the
// glide has settled, is the input delayed by 144000 samples.
TEST(CompressorEngine, LargestLookAheadDelaysByItsWholeLength)
{
    const double rate = 48000.0;
    auto e = MakeEngine(Transparent(0.0), rate);
    e->SetParameters(Transparent(3000.0));
    Routing r;
    r.monitor = MonitorMode::Main;
    const Stereo in = Noise(200000, 9, 0.3);
    const Stereo out = RunEngine(*e, in, in, r);
    const std::vector<double> expected = Delayed(in.l, 144000);
    double err = 0.0;
    for (size_t i = 190000; i < out.l.size(); ++i)
        err = std::max(err, std::fabs(out.l[i] - expected[i]));
    EXPECT_EQ(err, 0.0);
}

// A push redesigns a filter only when its own settings change: automating Threshold, Ratio,
// Attack or Release must not redesign (and so cost) the 224 sections of the filters. A marked
// coefficient shows whether a push designed the filter again.
TEST(CompressorEngine, PushRedesignsOnlyTheFiltersWhoseSettingsChanged)
{
    struct Change {
        const char* name;
        void (*apply)(EngineParameters&);
        bool splitter, detector; // redesigned
    };
    const Change changes[] = {
        {"threshold", [](EngineParameters& p) { p.threshold -= 1.0; }, false, false},
        {"ratio", [](EngineParameters& p) { p.ratio += 1.0; }, false, false},
        {"attack", [](EngineParameters& p) { p.attack += 1.0; }, false, false},
        {"release", [](EngineParameters& p) { p.release += 10.0; }, false, false},
        {"look-ahead", [](EngineParameters& p) { p.lookAhead += 1.0; }, false, false},
        {"band low cut", [](EngineParameters& p) { p.mbLowCut += 10.0; }, true, false},
        {"band high cut", [](EngineParameters& p) { p.mbHiCut += 10.0; }, true, false},
        {"band slope", [](EngineParameters& p) { p.mbSlope = 3; }, true, false},
        {"detector low cut", [](EngineParameters& p) { p.detLowCut += 10.0; }, false, true},
        {"detector high cut", [](EngineParameters& p) { p.detHiCut += 10.0; }, false, true},
        {"detector slope", [](EngineParameters& p) { p.detSlope = 2; }, false, true},
    };
    constexpr double kMark = 12345.0;
    for (const Change& c : changes) {
        EngineParameters p = Transparent();
        auto e = MakeEngine(p);
        e->mbSplitterR.highSplitLowPass.sections[0].b0n = kMark;
        e->detectorLowPassR.sections[0].b0n = kMark;
        e->SetParameters(p); // nothing changed
        EXPECT_EQ(e->mbSplitterR.highSplitLowPass.sections[0].b0n, kMark) << c.name;
        EXPECT_EQ(e->detectorLowPassR.sections[0].b0n, kMark) << c.name;
        c.apply(p);
        e->SetParameters(p);
        EXPECT_EQ(e->mbSplitterR.highSplitLowPass.sections[0].b0n == kMark, !c.splitter) << c.name;
        EXPECT_EQ(e->detectorLowPassR.sections[0].b0n == kMark, !c.detector) << c.name;
    }
    // A rebuild resets the filters: the next push designs them all again.
    EngineParameters p = Transparent();
    auto e = MakeEngine(p);
    const double splitterB0 = e->mbSplitterL.lowSplitHighPass.sections[0].b0n;
    e->Init(kRate);
    e->SetParameters(p);
    EXPECT_EQ(e->mbSplitterL.lowSplitHighPass.sections[0].b0n, splitterB0);
}

namespace {

// Both filters on, 192 dB/oct; the output carries the band split (Out) or the filtered
// detector (DetFlt).
Routing FiltersOn(MonitorMode monitor)
{
    Routing r;
    r.split = 1;
    r.mbSlope = SlopeIndex::Slope192dB;
    r.detectorFilter = 1;
    r.detectorSlope = SlopeIndex::Slope192dB;
    r.monitor = monitor;
    return r;
}

EngineParameters WithFilters(double lowCutHz, double highCutHz, int slope)
{
    EngineParameters p = Transparent();
    p.mbLowCut = p.detLowCut = lowCutHz;
    p.mbHiCut = p.detHiCut = highCutHz;
    p.mbSlope = p.detSlope = slope;
    return p;
}

} // namespace

// Filters that have not run yet hold no state: settings pushed before the first sample are
// designed in place, and the output is that of an engine pushed the last setting only.
TEST(CompressorEngine, FilterSettingsBeforeTheFirstSampleAreDesignedInPlace)
{
    const Stereo in = Noise(2000, 5);
    for (MonitorMode monitor : {MonitorMode::Out, MonitorMode::DetFlt}) {
        auto pushedTwice = MakeEngine(WithFilters(300.0, 3400.0, 0));
        pushedTwice->SetParameters(WithFilters(40.0, 6000.0, 7));
        EXPECT_FALSE(pushedTwice->mbMove.Moving());
        EXPECT_FALSE(pushedTwice->detectorMove.Moving());
        auto pushedOnce = MakeEngine(WithFilters(40.0, 6000.0, 7));
        const Stereo a = RunEngine(*pushedTwice, in, in, FiltersOn(monitor));
        const Stereo b = RunEngine(*pushedOnce, in, in, FiltersOn(monitor));
        EXPECT_EQ(a.l, b.l);
        EXPECT_EQ(a.r, b.r);
    }
}

// A new setting every few samples while audio runs: the settings that arrive during a move
// wait for it, the latest one wins, and once the pushes stop the filters arrive at it and the
// move ends.
TEST(CompressorEngine, FiltersMovedEveryBlockArriveAtTheLastSetting)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> octave(0.0, 14.0);
    std::uniform_int_distribution<int> slope(0, 7);
    auto e = MakeEngine(WithFilters(300.0, 3400.0, 0));
    Routing r = FiltersOn(MonitorMode::Out);
    const Stereo piece = Noise(64, 9);
    EngineParameters last;
    for (int block = 0; block < 100; ++block) {
        last = WithFilters(std::exp2(octave(random)), std::exp2(octave(random)), slope(random));
        e->SetParameters(last);
        r.mbSlope = r.detectorSlope = static_cast<SlopeIndex>(last.mbSlope); // as the plug-in passes it
        RunEngine(*e, piece, piece, r);
    }
    EXPECT_TRUE(e->mbMove.Moving());
    EXPECT_TRUE(e->detectorMove.Moving());
    // One move to end and the next (the last setting's) to run: at most twice the move time.
    const int moveSamples = e->mbMove.settleSamples + e->mbMove.fadeSamples;
    const Stereo rest = Noise(2 * moveSamples + 64, 10);
    RunEngine(*e, rest, rest, r);
    EXPECT_FALSE(e->mbMove.Moving());
    EXPECT_FALSE(e->detectorMove.Moving());
    MultibandSplitter split;
    split.Design(last.mbLowCut, last.mbHiCut, static_cast<SlopeIndex>(last.mbSlope), kRate);
    CascadeFilter highPass, lowPass;
    highPass.Design(FilterType::HighPass, last.detLowCut, 2 * last.detSlope + 1, kRate);
    lowPass.Design(FilterType::LowPass, last.detHiCut, 2 * last.detSlope + 1, kRate);
    for (int k = 0; k < kLinkwitzRileySections; ++k) {
        EXPECT_EQ(e->mbSplitterL.lowSplitHighPass.sections[k].b0n, split.lowSplitHighPass.sections[k].b0n) << k;
        EXPECT_EQ(e->mbSplitterR.highSplitLowPass.sections[k].a1n, split.highSplitLowPass.sections[k].a1n) << k;
        EXPECT_EQ(e->mbSplitterR.lowBandAllpassHighPass.sections[k].a2n,
                  split.lowBandAllpassHighPass.sections[k].a2n) << k;
        EXPECT_EQ(e->detectorHighPassL.sections[k].b1n, highPass.sections[k].b1n) << k;
        EXPECT_EQ(e->detectorLowPassR.sections[k].a1n, lowPass.sections[k].a1n) << k;
    }
}

// Alignment delays fed the same signal run as one until their inputs part: a routing change
// after the delays settled finds each monitor source holding its own history, the old routing's
// signal for the look-ahead's length and the new one's after it. Blocks of 64, the change
// inside one.
TEST(CompressorEngine, MonitorSourcesKeepTheirHistoryWhenTheRoutingChanges)
{
    struct Case {
        const char* name;
        Routing after;
    };
    Routing midSide;
    midSide.input = ChannelMode::MidSide;
    midSide.monitor = MonitorMode::MainMB;
    Routing sideChain;
    sideChain.detectorSource = 1;
    sideChain.monitor = MonitorMode::Det;
    Routing detectorLeft;
    detectorLeft.detectorSource = 1;
    detectorLeft.detector = ChannelMode::Side;
    detectorLeft.monitor = MonitorMode::DetFlt;
    Routing mainMonitor;
    mainMonitor.input = ChannelMode::Right;
    mainMonitor.monitor = MonitorMode::Main;
    Routing leftOnly; // the right channel is decoded from the delayed input, unread before
    leftOnly.input = ChannelMode::Left;
    const Case cases[] = {{"decoding input, Left", leftOnly},
                          {"core input, Mid+Side", midSide},
                          {"detector source, side-chain", sideChain},
                          {"filtered detector, Side of the side-chain", detectorLeft},
                          {"main input, Right", mainMonitor}};
    const Stereo main = Noise(kLength, 11);
    const Stereo side = Noise(kLength, 12);
    const int change = kSettle + 37;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = MakeEngine(Transparent(kLookAheadMs));
        const Routing before; // Stereo, main detector, Out: every source carries the main input
        Stereo out{std::vector<double>(kLength), std::vector<double>(kLength)};
        for (int start = 0; start < kLength; start += 64) {
            // The block holding the change is cut there, as a host's parameter change cuts it.
            const int end = std::min(kLength, start + 64);
            for (int from = start; from < end;) {
                const bool old = from < change;
                const int to = old ? std::min(end, change) : end;
                const Routing& r = old ? before : c.after;
                const size_t f = static_cast<size_t>(from);
                e->ProcessBlock(&main.l[f], &main.r[f], &side.l[f], &side.r[f], &out.l[f], &out.r[f], to - from,
                                r.detectorSource, r.input, r.split, r.mbSlope, r.detector, r.detectorFilter,
                                r.detectorSlope, r.dryWet, r.monitor);
                from = to;
            }
        }
        // What the new monitor source was fed at every sample, old routing first.
        Stereo fed{std::vector<double>(kLength), std::vector<double>(kLength)};
        for (int i = 0; i < kLength; ++i) {
            const size_t k = static_cast<size_t>(i);
            const Routing& r = i < change ? before : c.after;
            double a = r.detectorSource == 1 ? side.l[k] : main.l[k];
            double b = r.detectorSource == 1 ? side.r[k] : main.r[k];
            if (r.monitor == MonitorMode::MainMB)
                Matrix(r.input, main.l[k], main.r[k], a, b);
            else if (r.monitor == MonitorMode::DetFlt)
                Matrix(r.detector, a, b, a, b);
            else if (r.monitor == MonitorMode::Main)
                a = main.l[k], b = main.r[k];
            fed.l[k] = a;
            fed.r[k] = b;
        }
        const std::vector<double> wantL = Delayed(fed.l, kLookAheadSamples);
        const std::vector<double> wantR = Delayed(fed.r, kLookAheadSamples);
        for (int i = kSettle; i < kLength; ++i) {
            if (i < change)
                continue; // before the change the engine's output is the Out monitor
            const size_t k = static_cast<size_t>(i);
            ASSERT_EQ(out.l[k], wantL[k]) << "sample " << i;
            ASSERT_EQ(out.r[k], wantR[k]) << "sample " << i;
        }
    }
}

namespace {

EngineParameters Compressing(double lookAheadMs, int detectionMode, double rmsWindowMs)
{
    EngineParameters p;
    p.threshold = -24.0;
    p.ratio = 4.0;
    p.attack = 2.0;
    p.release = 60.0;
    p.lookAhead = lookAheadMs;
    p.detectionMode = detectionMode;
    p.rmsWindow = rmsWindowMs;
    p.gainStageMode = static_cast<int>(GainStageMode::Modern); // no dither
    return p;
}

} // namespace

// A push that needs new buffers, made with memory built beforehand for its plan, leaves the
// engine exactly as the push that allocates them itself: the delays keep their history and
// glide on, the new windows start empty, and every output sample is the same.
TEST(CompressorEngine, APushWithMemoryMadeBeforehandMatchesOneThatAllocates)
{
    const int peak = static_cast<int>(DetectionMode::Peak);
    const int rms = static_cast<int>(DetectionMode::Rms);
    const int bs1770 = static_cast<int>(DetectionMode::Bs1770);
    struct Case {
        const char* name;
        EngineParameters before, after;
        int split;
    };
    const Case cases[] = {
        {"look-ahead 0 to 50 ms", Compressing(0.0, peak, 0.0), Compressing(50.0, peak, 0.0), 0},
        {"look-ahead 5 to 50 ms, bands split", Compressing(5.0, peak, 0.0), Compressing(50.0, peak, 0.0), 1},
        {"RMS window 10 to 50 ms", Compressing(5.0, rms, 10.0), Compressing(5.0, rms, 50.0), 0},
        {"Peak to BS.1770", Compressing(0.0, peak, 20.0), Compressing(0.0, bs1770, 20.0), 0},
        {"everything at once", Compressing(1.0, rms, 5.0), Compressing(80.0, bs1770, 40.0), 1},
    };
    const Stereo first = Noise(3000, 21);
    const Stereo second = Noise(6000, 22);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Routing r;
        r.split = c.split;
        auto grown = MakeEngine(c.before);
        auto handed = MakeEngine(c.before);
        RunEngine(*grown, first, first, r);
        RunEngine(*handed, first, first, r);
        ASSERT_TRUE(handed->NeedsNewBuffers(c.after));
        const EngineBuffers::Plan plan = handed->PlanBuffers(c.after);
        EngineBuffers memory;
        ASSERT_TRUE(memory.Allocate(plan));
        grown->SetParameters(c.after);
        handed->SetParametersWith(c.after, &memory);
        EXPECT_FALSE(handed->NeedsNewBuffers(c.after));
        EXPECT_EQ(handed->alignmentCapacity, grown->alignmentCapacity);
        EXPECT_EQ(handed->delayCapacity, grown->delayCapacity);
        // What the push replaced is left in the memory, for its maker to free.
        if (plan.alignmentCapacity > 0) {
            EXPECT_LT(memory.alignment[0].slots, plan.alignmentCapacity);
        }
        const Stereo a = RunEngine(*grown, second, second, r);
        const Stereo b = RunEngine(*handed, second, second, r);
        int differing = 0;
        for (size_t i = 0; i < a.l.size(); ++i)
            differing += (a.l[i] != b.l[i] || a.r[i] != b.r[i]) ? 1 : 0;
        EXPECT_EQ(differing, 0);
    }
}

// Without the memory it needs, the push allocates nothing and leaves the delays and windows as
// they were; the same push with the memory completes it later.
TEST(CompressorEngine, APushWithoutItsMemoryKeepsTheBuffersItHas)
{
    auto e = MakeEngine(Compressing(0.0, static_cast<int>(DetectionMode::Rms), 10.0));
    const int capacity = e->alignmentCapacity;
    const int windowLength = e->mainWindow.N;
    const EngineParameters after = Compressing(50.0, static_cast<int>(DetectionMode::Rms), 50.0);
    e->SetParametersWith(after, nullptr);
    EXPECT_EQ(e->alignmentCapacity, capacity);
    EXPECT_EQ(e->mainWindow.N, windowLength);
    EXPECT_EQ(e->thresholdDb, after.threshold);
    EngineBuffers memory;
    ASSERT_TRUE(memory.Allocate(e->PlanBuffers(after)));
    e->SetParametersWith(after, &memory);
    EXPECT_EQ(e->alignmentCapacity, CompressorCore::DelayCapacityFor(800, kRate));
    EXPECT_EQ(e->mainWindow.N, 800);
    EXPECT_FALSE(e->NeedsNewBuffers(after));
}

// A push derives again only the coefficients whose settings changed: after any chain of pushes
// every coefficient is what one push of the last settings gives a new engine.
TEST(CompressorEngine, ChainedPushesLeaveTheCoefficientsOfOneFreshPush)
{
    std::mt19937 gen(31);
    auto pick = [&gen](std::initializer_list<double> values) {
        std::uniform_int_distribution<size_t> d(0, values.size() - 1);
        return *(values.begin() + d(gen));
    };
    auto chained = MakeEngine(Compressing(0.0, 0, 0.0));
    for (int step = 0; step < 300; ++step) {
        EngineParameters p = Compressing(pick({0.0, 0.0, 2.0}), static_cast<int>(pick({0, 0, 1, 2})),
                                         pick({0.0, 10.0}));
        p.threshold = pick({-40.0, -24.0, -3.0, 0.0});
        p.ratio = pick({0.5, 1.0, 4.0, 50.0});
        p.knee = pick({0.0, 4.0, 12.0});
        p.attack = pick({0.0, 2.0, 30.0});
        p.release = pick({0.0, 5.0, 60.0, 900.0});
        p.hold = pick({0.0, 20.0});
        p.compType = static_cast<int>(pick({0, 1, 2, 3}));
        p.makeUpGain = pick({-6.0, 0.0, 9.0});
        p.autoMakeUpGain = static_cast<int>(pick({0, 1}));
        p.maxGr = pick({-96.0, -12.0});
        p.gainStageMode = static_cast<int>(pick({0, 1}));
        chained->SetParameters(p);
        auto fresh = MakeEngine(p);
        SCOPED_TRACE(step);
        const CompressorEngine& a = *chained;
        const CompressorEngine& b = *fresh;
        ASSERT_EQ(a.thresholdLin, b.thresholdLin);
        ASSERT_EQ(a.kneeLowLin, b.kneeLowLin);
        ASSERT_EQ(a.kneeHighLin, b.kneeHighLin);
        ASSERT_EQ(a.kneeExponentInv, b.kneeExponentInv);
        ASSERT_EQ(a.kneeTopCorrection, b.kneeTopCorrection);
        ASSERT_EQ(a.softKnee, b.softKnee);
        ASSERT_EQ(a.makeUpGainDb, b.makeUpGainDb);
        ASSERT_EQ(a.makeUpLin, b.makeUpLin);
        ASSERT_EQ(a.attackCoef, b.attackCoef);
        ASSERT_EQ(a.releaseCoef, b.releaseCoef);
        ASSERT_EQ(a.releaseCoefActive, b.releaseCoefActive);
        ASSERT_EQ(a.fastCoef, b.fastCoef);
        ASSERT_EQ(a.logSlope, b.logSlope);
        ASSERT_EQ(a.linSlope, b.linSlope);
        ASSERT_EQ(a.infiniteRatio, b.infiniteRatio);
        ASSERT_EQ(a.maxGain, b.maxGain);
        ASSERT_EQ(a.ditherOn, b.ditherOn);
        ASSERT_EQ(a.minGain, b.minGain);
        ASSERT_EQ(a.holdSamples, b.holdSamples);
        ASSERT_EQ(a.peakHoldLength, b.peakHoldLength);
        ASSERT_EQ(a.autoReleaseQuietLevel, b.autoReleaseQuietLevel);
        ASSERT_EQ(a.autoReleaseIdleCoef, b.autoReleaseIdleCoef);
        ASSERT_EQ(a.lookAheadSamples, b.lookAheadSamples);
        ASSERT_EQ(a.alignmentDelaySamples, b.alignmentDelaySamples);
        ASSERT_EQ(a.mainWindow.N, b.mainWindow.N);
        ASSERT_EQ(a.mainWindow.kind, b.mainWindow.kind);
        ASSERT_EQ(a.lookAheadDelays[0].target, b.lookAheadDelays[0].target);
        ASSERT_EQ(a.alignmentDelays[0].target, b.alignmentDelays[0].target);
    }
}

// The input guard in each form keeps every sample up to 1e100 in magnitude bit for bit (signed
// zeros and denormals included) and turns louder ones, infinities and NaN into +0, at every
// start and length (each value in each lane and in the tail), in place too.
TEST(CompressorEngineInputGuard, EachFormKeepsWhatIsInRangeAndZeroesTheRest)
{
    const double limit = CompressorEngine::kMaxInputMagnitude;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double denormal = std::numeric_limits<double>::denorm_min();
    const std::vector<double> values = {0.0, -0.0, denormal, -denormal, 1e-300, -0.5, 1.0, limit, -limit,
                                        std::nextafter(limit, inf), -std::nextafter(limit, inf),
                                        std::nextafter(limit, 0.0), 1e300, -1e300, inf, -inf, nan, -nan, 3.0e10};
    const auto expected = [&](double x) { return std::fabs(x) <= 1e100 ? x : 0.0; };
    struct Form {
        const char* name;
        void (*run)(const double*, double*, int);
        bool available;
    };
    const Form forms[] = {{"plain", compressor_engine_detail::SanitizeBlockPlain, true},
                          {"four lanes", compressor_engine_detail::SanitizeBlockFourLanes, CpuHasAvx2()},
                          {"chosen", compressor_engine_detail::SanitizeBlock, true}};
    for (const Form& form : forms) {
        if (!form.available)
            continue;
        for (size_t start = 0; start < values.size(); ++start) {
            for (size_t len = 0; start + len <= values.size(); ++len) {
                std::vector<double> out(len, 123.0);
                form.run(values.data() + start, out.data(), static_cast<int>(len));
                for (size_t i = 0; i < len; ++i) {
                    const double want = expected(values[start + i]);
                    ASSERT_EQ(std::bit_cast<uint64_t>(out[i]), std::bit_cast<uint64_t>(want))
                        << form.name << " value " << values[start + i];
                }
            }
        }
        std::vector<double> inPlace = values;
        form.run(inPlace.data(), inPlace.data(), static_cast<int>(inPlace.size()));
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(std::bit_cast<uint64_t>(inPlace[i]), std::bit_cast<uint64_t>(expected(values[i])))
                << form.name << " in place " << values[i];
    }
}
