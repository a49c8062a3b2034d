#pragma once

#include "dsp/compressor_types.h"
#include "dsp/decibels.h"
#include "dsp/delay_line.h"
#include "dsp/dither_random.h"
#include "dsp/level_window.h"
#include "dsp/meter_follower.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

// Memory a parameter push may need, made beforehand off the audio thread: longer look-ahead
// rings and level windows built for a new length or kind. A push that takes it leaves what it
// replaced here, to be freed off the audio thread.
struct CoreBuffers {
    DelayRing lookAhead[4];
    LevelWindow windows[5]; // main, detector, main delayed, detector delayed, output
};

// The per-sample compressor: conditions the main and detector samples, measures their
// levels, optionally delays the main signal by the look-ahead, runs the detector level
// through the ballistics, maps the envelope through the static gain curve, smooths and
// floors the gain, applies gain, make-up and dry/wet, and feeds four meter followers.
//
// Set-up: Init(rate) once, then set the parameter fields (or CopyParameters) and call
// UpdateCoefficients before the first ProcessSample. No call may overlap ProcessSample
// on the same core. The engine derives from this record.
//
// Levels are linear amplitudes (1.0 = full scale); parameters are in dB and ms.
struct CompressorCore {
    CompressorCore() = default;
    ~CompressorCore() = default; // windows and delay lines free their own buffers
    CompressorCore(const CompressorCore&) = delete;
    CompressorCore& operator=(const CompressorCore&) = delete;

    // Prepares buffers and defaults for a processing rate; does not set the parameters.
    void Init(double rate);
    // Derives every coefficient from the parameter fields. Allocates only when the
    // level windows change length, kind or rate; otherwise they keep their content.
    void UpdateCoefficients();
    // The same, allocating nothing: what needs memory takes it from `memory` (may be null),
    // and without it stays as it was (the delays keep their length, the windows theirs).
    void UpdateCoefficientsWith(CoreBuffers* memory);
    // Copies the parameter fields (no coefficients, no state) from another core.
    void CopyParameters(const CompressorCore& source);
    // Level followers back to 0, the gain follower back to 1.
    void ResetMeterFollowers();
    // One stereo sample; results in coreOutL/coreOutR, the level fields and the followers.
    void ProcessSample(double inMainL, double inMainR, double inDetectorL, double inDetectorR,
                       double dryWetPercent);
    // ProcessSample over n samples with the dry/wet held; the outputs may be the inputs.
    // Same result as n calls, but each part runs over the whole block: the serial detection
    // and ballistics, then the gain curve, then gain and output, then the followers.
    void ProcessBlock(const double* inMainL, const double* inMainR, const double* inDetectorL,
                      const double* inDetectorR, double dryWetPercent, double* outL, double* outR, int n);
    // ComputeGain(envelope[i], softKnee) for a block of envelopes.
    void GainCurve(const double* envelopes, double* gains, int n) const;
    // Samples each part of ProcessBlock runs before the next part (stack arrays).
    static constexpr int kBlockPiece = 64;
    // Static gain (output over input, linear) for a linear level x; soft: 0 hard knee, 1 soft.
    double ComputeGain(double x, int soft) const;
    // Gain inside the soft knee (kneeLowLin < x <= kneeHighLin).
    double SoftKneeGain(double x) const;

    // Level windows, all of the same kind and length.
    LevelWindow mainWindow;
    LevelWindow detectorWindow;
    LevelWindow mainDelayedWindow;
    LevelWindow detectorDelayedWindow;
    LevelWindow outputWindow;

    // Parameters and set-up values.
    int envelopeMode = static_cast<int>(EnvelopeMode::AttackHoldRelease); // EnvelopeMode
    int detectionMode = static_cast<int>(DetectionMode::Peak);            // DetectionMode
    double rmsWindowMs = 0.0;
    double thresholdDb = 0.0;
    int gainStageMode = static_cast<int>(GainStageMode::Modern); // GainStageMode
    double ratio = 1.0;
    double ratioMax = 50.0; // a ratio equal to this counts as infinite
    double kneeDb = 0.0;
    int peakHoldEnabled = 0;
    double attackMs = 0.0;
    double holdMs = 0.0;
    double releaseMs = 0.0;
    int autoRelease = 0;
    double makeUpGainDb = 0.0; // holds the automatic value while autoMakeUpGain is 1
    int autoMakeUpGain = 0;
    int delayCapacity = 0; // samples in each look-ahead delay: the look-ahead plus the headroom
    double lookAheadMs = 0.0;
    int lookAheadSamples = 0;
    double maxGrDb = -96.0;
    double minGain = 0.0; // linear floor of the applied gain
    double sampleRate = 0.0;

    // Coefficients (UpdateCoefficients).
    double thresholdLin = 1.0;
    double kneeLowLin = 1.0;
    double kneeHighLin = 1.0;
    double kneeExponentInv = 1.0;
    double kneeTopCorrection = 1.0; // joins the Vintage curve to the top of the soft knee
    int softKnee = 0;
    double makeUpLin = 1.0;
    double attackCoef = 0.0;
    double releaseCoefActive = 0.0;
    double releaseCoef = 0.0;
    double autoReleaseCoef = 0.0;
    double fastCoef = 0.0;
    double logSlope = 0.0;
    double linSlope = 0.0;
    int infiniteRatio = 0;
    // Largest static gain: +24 dB (MakeUpGain's largest value) for a ratio below 1, whose
    // upward expansion would otherwise grow without bound with the level; 1 otherwise.
    double maxGain = 1.0;

    // Running state.
    double envelope = 0.0;
    double envelopeStage1 = 0.0;
    double smoothedGain = 1.0; // before the minGain floor
    double appliedGain = 1.0;
    double peakHoldLength = 0.0; // samples per peak-hold cycle, 0 = off
    double holdSamples = 0.0;
    double peakHoldA = 0.0;
    double peakHoldB = 0.0;
    int holdState = static_cast<int>(HoldState::Idle); // HoldState
    double peakHoldCounterA = 0.0;
    double peakHoldCounterB = 0.0;
    double holdCounter = 0.0;
    double ditherAmplitude = 4.466835921509635e-05; // -87 dB
    int ditherOn = 0;
    DitherRandom ditherRandom; // this core's own noise source
    double mainL = 0.0;
    double mainR = 0.0;
    double detectorL = 0.0;
    double detectorR = 0.0;
    double detectorLevel = 0.0;
    double mainLevel = 0.0;
    double detectorLevelDelayed = 0.0;
    double mainLevelDelayed = 0.0;
    double outputLevel = 0.0;
    MeterFollower inputFollower;
    MeterFollower detectorFollower;
    MeterFollower gainFollower;
    MeterFollower outputFollower;
    DelayLine lookAheadDelays[4]; // main left, main right, detector left, detector right
    // The detector's lines run as the main ones while the detector reads the main input.
    DelayLineSharing lookAheadSharing;
    double autoReleaseSmoothed = 0.0;
    double autoReleaseSmootherCoef = 0.0;
    double coreOutL = 0.0;
    double coreOutR = 0.0;

    // The look-ahead delays keep running after the look-ahead went to 0 until their glide
    // has come down to one sample (no jump); once stopped they are stale and start empty
    // when the look-ahead comes back (they must not replay old audio). Lines that have not
    // run while audio passed them by are stale as well; lines that have heard nothing since
    // Init start at their delay (DelayLine::started).
    int lookAheadDraining = 0;
    int lookAheadStale = 0;

    // History kept beyond the look-ahead, so that a growing look-ahead glides over real audio:
    // 10 ms covers the glide of any step up to about 60 ms exactly (a longer step reads silence
    // for a moment where history older than the ring would have been). Kept short: every
    // engine holds eighteen lines of it at the processing rate.
    static int DelayHeadroom(double rate);
    // Grows `lines` to hold `delaySamples` plus the headroom (never shrinks); then sets their
    // target, limited to what they hold. Returns the capacity. Not for the audio thread.
    // With allocate false the lines grow only with `memory` (one ring per line, or null).
    static int PrepareDelays(DelayLine* lines, int count, int capacity, int delaySamples, double rate,
                             DelayRing* memory = nullptr, bool allocate = true);
    // The capacity PrepareDelays wants for a delay: the delay plus the headroom.
    static int DelayCapacityFor(int delaySamples, double rate);
    // True when UpdateCoefficients with these settings would allocate or empty buffers: a
    // look-ahead beyond what the delays hold, or level windows of another length or kind.
    bool NeedsNewBuffers(double rmsWindowMsValue, int detectionModeValue, int lookAheadSamplesValue) const;
    // Whether the five level windows are built for this length and detection.
    bool WindowsMatch(double rmsWindowMsValue, int detectionModeValue) const;
    // What the level windows sum for a detection mode.
    static LevelWindowKind WindowKindFor(int detectionModeValue);
    // PrepareDelays and the start/stop rule above for a set of lines that share one target and
    // may share their state (`sharing`). A shared line is not kept up to date, so it takes its
    // line's state before anything acts on each line by itself (a growth, which may fail for
    // some lines only). Lines that start again share anew, and only the lines they are read
    // through are emptied. lastInputs: per line, the last sample its input saw, which a line
    // that starts again holds. Returns the capacity.
    static int FollowSharedLookAhead(DelayLine* lines, DelayLineSharing& sharing, int count, int capacity,
                                     int delaySamples, double rate, int& draining, int& stale,
                                     const double* lastInputs, DelayRing* memory = nullptr, bool allocate = true);

    // Detection the peak-hold cycle was last started for; a push that changes neither
    // it nor the cycle length keeps the holders running.
    int peakHoldDetectionMode = -1;
    // Automatic-release coefficient below the threshold (1 ms) and the level under
    // which the detector is certainly below the threshold (skips the logarithm).
    double autoReleaseIdleCoef = 0.0;
    double autoReleaseQuietLevel = 0.0;

    // The settings each group of coefficients was last derived from (UpdateCoefficients).
    struct CoefficientKeys {
        bool valid = false; // false: derive every group
        double sampleRate = 0.0;
        double thresholdDb = 0.0;
        double kneeDb = 0.0;
        double ratio = 0.0;
        double ratioMax = 0.0;
        int autoMakeUpGain = 0;
        double makeUpGainDb = 0.0;          // the manual make-up the last derivation saw
        double automaticMakeUpGainDb = 0.0; // what it left in makeUpGainDb
        double attackMs = 0.0;
        double releaseMs = 0.0;
        double fastSamples = 0.0;
        double fastStages = 0.0;
        int lookAheadSamples = 0;
        double rmsWindowMs = 0.0;
        LevelWindowKind windowKind = LevelWindowKind::SumOfSquares;
        bool windowsBuilt = false;
        int detectionMode = -1; // Peak leaves the level windows unfed
        double maxGrDb = 0.0;
    };
    CoefficientKeys coefficientKeys;

protected:
    void UpdateCoefficients(CoreBuffers* memory, bool allocate);

private:
    // The parts of ProcessSample. DetectStep: conditioning, levels, look-ahead, automatic
    // release, peak hold and envelope; returns true when the state went non-finite and
    // started over. OutputStep: gain smoothing, floor, output and output level from the
    // curve's gain g (ignored after a restart). Neither touches the followers.
    bool DetectStep(double inMainL, double inMainR, double inDetectorL, double inDetectorR);
    void OutputStep(double g, bool restarted, double dryWetPercent);
    // One step of the automatic release: smooths the level in `smoothed`, sets
    // autoReleaseCoef and returns it.
    double AutoReleaseStep(double level, double& smoothed);
    // ProcessBlock on at most kBlockPiece samples.
    void ProcessPiece(const double* inMainL, const double* inMainR, const double* inDetectorL,
                      const double* inDetectorR, double dryWetPercent, double* outL, double* outR, int n);
    // The serial part of a piece: automatic release, peak hold, envelope and the restart
    // test, with the settings as template arguments so that the loop carries no switch.
    // It also steps the input and detector followers (Level mode) on the side: their inputs
    // are ready, and their short chains hide in the envelope's. releaseCoefs is written only
    // with the automatic release; restarted only with kMayRestart: a piece whose levels and
    // starting state are finite cannot restart (every step mixes finite values with weights in
    // [0, 1]), and then runs without the test.
    struct LevelRuns {
        MeterFollower::Run input;
        MeterFollower::Run detector;
    };
    template <bool kAutoRelease, bool kPeakHold, bool kTwoStage, bool kMayRestart>
    void Ballistics(const double* mainLevels, double* detectorLevels, double* envelopes, double* releaseCoefs,
                    bool* restarted, LevelRuns& runs, int n);
    // The same operations (no fused multiply-add) with the AVX encoding, whose three operands
    // spare the register copies of the serial loop. Only where CpuHasAvx2().
    template <bool kAutoRelease, bool kPeakHold, bool kTwoStage, bool kMayRestart>
    __attribute__((target("avx2"))) void BallisticsAvx2(const double* mainLevels, double* detectorLevels,
                                                        double* envelopes, double* releaseCoefs, bool* restarted,
                                                        LevelRuns& runs, int n);
    template <bool kAutoRelease, bool kPeakHold, bool kTwoStage, bool kMayRestart>
    [[gnu::always_inline]] inline void BallisticsBody(const double* mainLevels, double* detectorLevels,
                                                      double* envelopes, double* releaseCoefs, bool* restarted,
                                                      LevelRuns& runs, int n);
    double GainAboveThreshold(double x) const;
    double LevelOf(LevelWindow& window, double left, double right);
};

// The per-sample step is inline so that a block loop (the engine's) runs it without a call;
// these helpers are shared with the core's set-up.
namespace compressor_core_detail {

constexpr double kSilenceFloor = 1e-15;
constexpr double kLevelFloor = kSilentLevel;
constexpr double kLevelFloorDb = kSilentDb;
constexpr double kMaxExpansionGain = 15.848931924611133; // +24 dB

// x^e as the curve defines it: exp(ln(x) * e).
inline double Power(double x, double e)
{
    return std::exp(std::log(x) * e);
}

// Magnitudes below the floor become +floor (sign dropped). Values that are not finite
// become the floor as well, so a stray NaN or infinity can never settle in the state.
inline double Condition(double x)
{
    const double a = std::fabs(x);
    return (a >= kSilenceFloor && a <= DBL_MAX) ? x : kSilenceFloor;
}

// Condition over a block; ConditionBlock picks the four-lane form where CpuHasAvx2(), the
// two-lane (x86-64 baseline) one otherwise. Both give Condition's values; out may be in.
void ConditionBlock(const double* in, double* out, int n);
void ConditionBlockTwoLanes(const double* in, double* out, int n);
void ConditionBlockFourLanes(const double* in, double* out, int n);

// The output part of a piece: each gain floored at floorGain (in place), then
// out = makeUp * (main * gain) * wet + dry * main per channel and, where peaks is not null,
// PeakOf the two outputs. The four-lane form (only where CpuHasAvx2()) gives the same bits.
void OutputBlockTwoLanes(const double* mainL, const double* mainR, double* gains, double floorGain, double makeUp,
                         double wet, double dry, double* outL, double* outR, double* peaks, int n);
void OutputBlockFourLanes(const double* mainL, const double* mainR, double* gains, double floorGain, double makeUp,
                          double wet, double dry, double* outL, double* outR, double* peaks, int n);

// The look-ahead's delayed peaks joined to the undelayed levels:
// levels[i] = max(levels[i], PeakOf(l[i], r[i])), also stored in copy[i]. Four lanes at a time,
// only where CpuHasAvx2(); the same bits as that loop.
void JoinPeaksFourLanes(const double* l, const double* r, double* levels, double* copy, int n);

inline double PeakOf(double left, double right)
{
    return std::max(std::fabs(left), std::fabs(right));
}

// Two staggered peak holders, each restarting from 0 after `length` samples; returns the
// held level.
inline double PeakHoldStep(double level, double length, double& counterA, double& holdA, double& counterB,
                           double& holdB)
{
    counterA += 1.0;
    if (counterA > length) {
        counterA = 0.0;
        holdA = 0.0;
    }
    holdA = std::max(holdA, level);
    counterB += 1.0;
    if (counterB > length) {
        counterB = 0.0;
        holdB = 0.0;
    }
    holdB = std::max(holdB, level);
    return std::max(holdA, holdB);
}

// How many more PeakHoldStep calls take `counter` past `length` (the last of them restarts
// its holder), or 0 where counting the steps would not be exact. Counters step by 1 from 0 or
// from half the length, so they hold whole or half counts, and counter + k is exact.
inline int StepsToPeakHoldRestart(double counter, double length)
{
    if (!(counter >= 0.0 && counter < 1073741824.0 && length >= 1.0 && length < 1073741824.0))
        return 0;
    const double halves = counter * 2.0;
    if (static_cast<double>(static_cast<int64_t>(halves)) != halves)
        return 0;
    // Exact: both are multiples of length's last place.
    const double left = length - counter;
    return left < 0.0 ? 1 : static_cast<int>(left) + 1;
}

// Two-stage release: rises at once, falls through two one-pole stages. Each pole is written
// y·c + x·(1 − c): from one sample to the next the state passes one multiply and one add (the
// x term is ready ahead), where (y − x)·c + x would put a subtraction on that chain too.
inline void TwoStageEnvelopeStep(double x, double fastCoef, double& stage1, double& envelope)
{
    const double fastRest = 1.0 - fastCoef;
    double s = stage1;
    s = x >= s ? x : s * fastCoef + x * fastRest;
    stage1 = s;
    envelope = s >= envelope ? s : envelope * fastCoef + s * fastRest;
}

// Attack, hold for holdSamples below the envelope, then release.
inline void AttackHoldReleaseStep(double x, double attackCoef, double releaseCoef, double holdSamples,
                                  int& holdState, double& holdCounter, double& envelope)
{
    if (x >= envelope) {
        holdState = static_cast<int>(HoldState::Idle);
        envelope = (envelope - x) * attackCoef + x;
        return;
    }
    if (holdState == static_cast<int>(HoldState::Idle)) {
        holdCounter = 0.0;
        holdState = static_cast<int>(HoldState::Holding);
    }
    if (holdState == static_cast<int>(HoldState::Holding)) {
        holdCounter += 1.0;
        if (holdCounter > holdSamples) {
            holdState = static_cast<int>(HoldState::Releasing);
            envelope = (envelope - x) * releaseCoef + x;
        }
    } else {
        envelope = (envelope - x) * releaseCoef + x;
    }
}

// The gain smoothing of the two-stage release: attack while the gain falls. One pole, written
// as in TwoStageEnvelopeStep so that the gain carried from sample to sample passes one
// multiply and one add.
inline double SmoothGainStep(double previous, double g, double attackCoef, double releaseCoef)
{
    return previous > g ? previous * attackCoef + g * (1.0 - attackCoef)
                        : previous * releaseCoef + g * (1.0 - releaseCoef);
}

} // namespace compressor_core_detail

inline double CompressorCore::GainAboveThreshold(double x) const
{
    using namespace compressor_core_detail;
    const double t = thresholdLin;
    if (gainStageMode == static_cast<int>(GainStageMode::Modern))
        return infiniteRatio == 1 ? t / x : Power(t / x, logSlope);
    return (t + (x - t) * (1.0 - linSlope)) / x;
}

inline double CompressorCore::ComputeGain(double x, int soft) const
{
    using namespace compressor_core_detail;
    double g = 1.0;
    if (soft == 0) {
        if (x > thresholdLin)
            g = GainAboveThreshold(x);
    } else if (x > kneeHighLin) {
        g = GainAboveThreshold(x);
        if (gainStageMode != static_cast<int>(GainStageMode::Modern))
            g *= kneeTopCorrection;
    } else if (x > kneeLowLin) {
        g = SoftKneeGain(x);
    }
    // Only upward expansion can reach the ceiling; compression stays below 1.
    return maxGain > 1.0 && g > maxGain ? maxGain : g;
}

inline double CompressorCore::SoftKneeGain(double x) const
{
    using namespace compressor_core_detail;
    const double p = Power((x - kneeLowLin) / (kneeHighLin - kneeLowLin), kneeExponentInv);
    return Power(kneeLowLin / x, p * logSlope * 0.5);
}

inline double CompressorCore::AutoReleaseStep(double level, double& smoothed)
{
    using namespace compressor_core_detail;
    // The further the smoothed level is above the threshold, the slower the release
    // (1 s per 125 dB).
    smoothed = (smoothed - level) * autoReleaseSmootherCoef + level;
    const double v = std::fabs(2.0 * smoothed);
    double over = 0.0;
    if (v <= kLevelFloor)
        over = std::max(0.0, kLevelFloorDb - thresholdDb);
    else if (v >= autoReleaseQuietLevel)
        over = std::max(0.0, std::log(v) * kDbPerNeper - thresholdDb);
    if (over > 0.0) {
        const double time = over / 125.0;
        autoReleaseCoef = std::exp(-1.0 / (time * sampleRate));
    } else {
        autoReleaseCoef = autoReleaseIdleCoef;
    }
    return autoReleaseCoef;
}

inline double CompressorCore::LevelOf(LevelWindow& window, double left, double right)
{
    using namespace compressor_core_detail;
    window.Process(left, right);
    return std::sqrt(window.meanSquare) * window.loudnessFactor;
}

[[gnu::always_inline]] inline bool CompressorCore::DetectStep(double inMainL, double inMainR, double inDetectorL,
                                                              double inDetectorR)
{
    using namespace compressor_core_detail;
    // Denormal floor.
    mainL = Condition(inMainL);
    mainR = Condition(inMainR);
    detectorL = Condition(inDetectorL);
    detectorR = Condition(inDetectorR);

    // Dither, one draw per sample in a fixed order.
    if (ditherOn == 1) {
        mainL += (ditherRandom.Next() / 32767.0 * 2.0 - 1.0) * ditherAmplitude;
        mainR += (ditherRandom.Next() / 32767.0 * 2.0 - 1.0) * ditherAmplitude;
        detectorL += (ditherRandom.Next() / 32767.0 * 2.0 - 1.0) * ditherAmplitude;
        detectorR += (ditherRandom.Next() / 32767.0 * 2.0 - 1.0) * ditherAmplitude;
    }

    // Levels.
    const bool peakDetection = detectionMode == static_cast<int>(DetectionMode::Peak);
    if (peakDetection) {
        mainLevel = PeakOf(mainL, mainR);
        detectorLevel = PeakOf(detectorL, detectorR);
    } else {
        mainWindow.ClearAhead(1);
        detectorWindow.ClearAhead(1);
        mainLevel = LevelOf(mainWindow, mainL, mainR);
        detectorLevel = LevelOf(detectorWindow, detectorL, detectorR);
    }

    // Look-ahead: the level is the larger of what enters and what leaves the delay,
    // so the gain is already down when a peak reaches the output.
    if (lookAheadSamples > 0 || lookAheadDraining == 1) {
        // A line that shares one is read through it while its input is that one's, bit for bit.
        const double in[4] = {mainL, mainR, detectorL, detectorR};
        const int* shared = lookAheadSharing.sharedWith;
        for (int k = 1; k < 4; ++k)
            if (shared[k] != k && std::bit_cast<uint64_t>(in[k]) != std::bit_cast<uint64_t>(in[shared[k]]))
                lookAheadSharing.Separate(lookAheadDelays, k);
        double out[4] = {}; // a line shares only with one before it, read already
        for (int k = 0; k < 4; ++k)
            out[k] = shared[k] == k ? lookAheadDelays[k].Process(in[k]) : out[shared[k]];
        mainL = out[0];
        mainR = out[1];
        detectorL = out[2];
        detectorR = out[3];
        if (peakDetection) {
            mainLevelDelayed = PeakOf(mainL, mainR);
            detectorLevelDelayed = PeakOf(detectorL, detectorR);
        } else {
            mainDelayedWindow.ClearAhead(1);
            detectorDelayedWindow.ClearAhead(1);
            mainLevelDelayed = LevelOf(mainDelayedWindow, mainL, mainR);
            detectorLevelDelayed = LevelOf(detectorDelayedWindow, detectorL, detectorR);
        }
        mainLevel = std::max(mainLevel, mainLevelDelayed);
        detectorLevel = std::max(detectorLevel, detectorLevelDelayed);
        if (lookAheadDraining == 1 && lookAheadDelays[0].AtShortestDelay()) {
            lookAheadDraining = 0;
            lookAheadStale = 1;
        }
    } else {
        lookAheadStale = 1; // audio passes them by: a look-ahead that comes now glides in
    }

    // Automatic release: the further the smoothed level is above the threshold,
    // the slower the release (1 s per 125 dB).
    releaseCoefActive = autoRelease == 1 ? AutoReleaseStep(detectorLevel, autoReleaseSmoothed) : releaseCoef;

    // Peak hold: two holders half a cycle apart.
    if (peakDetection && peakHoldLength > 0.0)
        detectorLevel =
            PeakHoldStep(detectorLevel, peakHoldLength, peakHoldCounterA, peakHoldA, peakHoldCounterB, peakHoldB);

    // Envelope.
    if (envelopeMode == static_cast<int>(EnvelopeMode::TwoStageRelease))
        TwoStageEnvelopeStep(detectorLevel, fastCoef, envelopeStage1, envelope);
    else
        AttackHoldReleaseStep(detectorLevel, attackCoef, releaseCoefActive, holdSamples, holdState, holdCounter,
                              envelope);

    // A state that went non-finite (it cannot from conditioned input) starts over rather
    // than staying stuck. The gain is finite whenever the envelope is, so the gain need not
    // be part of the test.
    if (!std::isfinite(envelope + envelopeStage1 + autoReleaseSmoothed)) {
        envelope = 0.0;
        envelopeStage1 = 0.0;
        autoReleaseSmoothed = 0.0;
        peakHoldA = 0.0;
        peakHoldB = 0.0;
        return true;
    }
    return false;
}

[[gnu::always_inline]] inline void CompressorCore::OutputStep(double g, bool restarted, double dryWetPercent)
{
    using namespace compressor_core_detail;
    // Smoothing and floor.
    if (restarted) {
        smoothedGain = 1.0;
    } else if (envelopeMode == static_cast<int>(EnvelopeMode::TwoStageRelease)) {
        smoothedGain = SmoothGainStep(smoothedGain, g, attackCoef, releaseCoefActive);
    } else {
        smoothedGain = g;
    }
    appliedGain = std::max(minGain, smoothedGain);

    // Output: make-up acts on the wet part only.
    const double w = dryWetPercent / 100.0;
    coreOutL = makeUpLin * (mainL * appliedGain) * w + (1.0 - w) * mainL;
    coreOutR = makeUpLin * (mainR * appliedGain) * w + (1.0 - w) * mainR;

    // Output level.
    if (detectionMode == static_cast<int>(DetectionMode::Peak)) {
        outputLevel = PeakOf(coreOutL, coreOutR);
    } else {
        outputWindow.ClearAhead(1);
        outputLevel = LevelOf(outputWindow, coreOutL, coreOutR);
    }
}

[[gnu::always_inline]] inline void CompressorCore::ProcessSample(double inMainL, double inMainR, double inDetectorL,
                                                                 double inDetectorR, double dryWetPercent)
{
    const bool restarted = DetectStep(inMainL, inMainR, inDetectorL, inDetectorR);
    OutputStep(ComputeGain(envelope, softKnee), restarted, dryWetPercent);
    inputFollower.Update(mainLevel);
    detectorFollower.Update(detectorLevel);
    gainFollower.Update(appliedGain);
    outputFollower.Update(outputLevel);
}
