#include "dsp/compressor_core.h"

#include "dsp/vector_power.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <climits>
#include <cstdint>
#include <utility>
#include <ctime>

#include <immintrin.h>

using namespace compressor_core_detail;

namespace {

// Equal down to the bits (0 and -0 differ, a NaN equals itself): same inputs, same results.
bool SameBits(double a, double b)
{
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// One-pole coefficient exp(-stages / samples) of a time constant in samples. A time of zero
// at either sign (or less, or undefined) is the instant response, coefficient 0: exp(-1/-0)
// would be infinite.
double OnePoleCoef(double samples, double stages = 1.0)
{
    return samples > 0.0 ? std::exp(-stages / samples) : 0.0;
}

// Whether every value is finite: x - x is +0 (all bits clear) for a finite x and NaN
// otherwise. The differences are joined by OR, two at a time: a step of one cycle where a sum
// takes four.
bool AllFinite(const double* x, int n)
{
    __m128d bits = _mm_setzero_pd();
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128d v = _mm_loadu_pd(x + i);
        bits = _mm_or_pd(bits, _mm_sub_pd(v, v));
    }
    if (i < n) {
        const __m128d v = _mm_load_sd(x + i);
        bits = _mm_or_pd(bits, _mm_sub_pd(v, v));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castpd_si128(bits), _mm_setzero_si128())) == 0xffff;
}

// BS.1770 measures through the K-weighting; Peak and RMS windows sum plain squares.
LevelWindowKind WindowKindOf(int detectionMode)
{
    return detectionMode == static_cast<int>(DetectionMode::Bs1770) ? LevelWindowKind::KWeighted
                                                                      : LevelWindowKind::SumOfSquares;
}

} // namespace

// a >= floor && a <= DBL_MAX (false for NaN) picks x, anything else the floor: a compare and
// a select per lane, as Condition.
void compressor_core_detail::ConditionBlockTwoLanes(const double* in, double* out, int n)
{
    const __m128d magnitudeBits = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
    const __m128d floorLin = _mm_set1_pd(kSilenceFloor);
    const __m128d largest = _mm_set1_pd(DBL_MAX);
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128d x = _mm_loadu_pd(in + i);
        const __m128d a = _mm_and_pd(x, magnitudeBits);
        const __m128d keep = _mm_and_pd(_mm_cmple_pd(floorLin, a), _mm_cmple_pd(a, largest));
        _mm_storeu_pd(out + i, _mm_or_pd(_mm_and_pd(keep, x), _mm_andnot_pd(keep, floorLin)));
    }
    for (; i < n; ++i)
        out[i] = Condition(in[i]);
}

__attribute__((target("avx2")))
void compressor_core_detail::ConditionBlockFourLanes(const double* in, double* out, int n)
{
    const __m256d magnitudeBits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    const __m256d floorLin = _mm256_set1_pd(kSilenceFloor);
    const __m256d largest = _mm256_set1_pd(DBL_MAX);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_loadu_pd(in + i);
        const __m256d a = _mm256_and_pd(x, magnitudeBits);
        const __m256d keep =
            _mm256_and_pd(_mm256_cmp_pd(floorLin, a, _CMP_LE_OQ), _mm256_cmp_pd(a, largest, _CMP_LE_OQ));
        _mm256_storeu_pd(out + i, _mm256_blendv_pd(floorLin, x, keep));
    }
    for (; i < n; ++i)
        out[i] = Condition(in[i]);
}

void compressor_core_detail::OutputBlockTwoLanes(const double* mL, const double* mR, double* gains, double floorGain,
                                                 double makeUp, double w, double dry, double* outL, double* outR,
                                                 double* peaks, int n)
{
#pragma omp simd
    for (int i = 0; i < n; ++i) {
        const double g = std::max(floorGain, gains[i]);
        gains[i] = g;
        outL[i] = makeUp * (mL[i] * g) * w + dry * mL[i];
        outR[i] = makeUp * (mR[i] * g) * w + dry * mR[i];
    }
    if (peaks != nullptr) {
#pragma omp simd
        for (int i = 0; i < n; ++i)
            peaks[i] = PeakOf(outL[i], outR[i]);
    }
}

// The same operations in the same order (no fused multiply-add), four lanes at a time.
// max(b, a) is std::max(a, b): b where b > a, a otherwise (NaN included).
__attribute__((target("avx2")))
void compressor_core_detail::OutputBlockFourLanes(const double* mL, const double* mR, double* gains, double floorGain,
                                                  double makeUp, double w, double dry, double* outL, double* outR,
                                                  double* peaks, int n)
{
    const __m256d floorV = _mm256_set1_pd(floorGain);
    const __m256d makeUpV = _mm256_set1_pd(makeUp);
    const __m256d wV = _mm256_set1_pd(w);
    const __m256d dryV = _mm256_set1_pd(dry);
    const __m256d magnitudeBits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d g = _mm256_max_pd(_mm256_loadu_pd(gains + i), floorV);
        _mm256_storeu_pd(gains + i, g);
        const __m256d l = _mm256_loadu_pd(mL + i);
        const __m256d r = _mm256_loadu_pd(mR + i);
        const __m256d oL =
            _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(makeUpV, _mm256_mul_pd(l, g)), wV), _mm256_mul_pd(dryV, l));
        const __m256d oR =
            _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(makeUpV, _mm256_mul_pd(r, g)), wV), _mm256_mul_pd(dryV, r));
        _mm256_storeu_pd(outL + i, oL);
        _mm256_storeu_pd(outR + i, oR);
        if (peaks != nullptr)
            _mm256_storeu_pd(peaks + i,
                             _mm256_max_pd(_mm256_and_pd(oR, magnitudeBits), _mm256_and_pd(oL, magnitudeBits)));
    }
    for (; i < n; ++i) {
        const double g = std::max(floorGain, gains[i]);
        gains[i] = g;
        outL[i] = makeUp * (mL[i] * g) * w + dry * mL[i];
        outR[i] = makeUp * (mR[i] * g) * w + dry * mR[i];
        if (peaks != nullptr)
            peaks[i] = PeakOf(outL[i], outR[i]);
    }
}

__attribute__((target("avx2")))
void compressor_core_detail::JoinPeaksFourLanes(const double* l, const double* r, double* levels, double* copy, int n)
{
    const __m256d magnitudeBits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d peak = _mm256_max_pd(_mm256_and_pd(_mm256_loadu_pd(r + i), magnitudeBits),
                                           _mm256_and_pd(_mm256_loadu_pd(l + i), magnitudeBits));
        const __m256d joined = _mm256_max_pd(peak, _mm256_loadu_pd(levels + i));
        _mm256_storeu_pd(levels + i, joined);
        _mm256_storeu_pd(copy + i, joined);
    }
    for (; i < n; ++i) {
        levels[i] = std::max(levels[i], PeakOf(l[i], r[i]));
        copy[i] = levels[i];
    }
}

namespace {

// SmoothGainStep over a piece, in place; per sample the release coefficient is
// releaseCoefs[i], or release where releaseCoefs is null. Returns the last gain. The gain's
// direction changes seldom: a branch on it keeps the compare off the chain from sample to
// sample, which a select would lengthen.
[[gnu::always_inline]] inline double SmoothGainsBody(double previous, double* gains, double attack, double release,
                                                     const double* releaseCoefs, int n)
{
    double smoothed = previous;
    if (releaseCoefs != nullptr) {
        for (int i = 0; i < n; ++i) {
            smoothed = SmoothGainStep(smoothed, gains[i], attack, releaseCoefs[i]);
            gains[i] = smoothed;
        }
    } else {
#pragma GCC unroll 4
        for (int i = 0; i < n; ++i) {
            smoothed = SmoothGainStep(smoothed, gains[i], attack, release);
            gains[i] = smoothed;
        }
    }
    return smoothed;
}

double SmoothGains(double previous, double* gains, double attack, double release, const double* releaseCoefs, int n)
{
    return SmoothGainsBody(previous, gains, attack, release, releaseCoefs, n);
}

// The same operations (no fused multiply-add) with the AVX encoding. Only where CpuHasAvx2().
__attribute__((target("avx2"))) double SmoothGainsAvx2(double previous, double* gains, double attack, double release,
                                                       const double* releaseCoefs, int n)
{
    return SmoothGainsBody(previous, gains, attack, release, releaseCoefs, n);
}

// ConditionBlock's choice, inlined where a piece is conditioned.
[[gnu::always_inline]] inline void ConditionPiece(const double* in, double* out, int n)
{
    if (CpuHasAvx2())
        compressor_core_detail::ConditionBlockFourLanes(in, out, n);
    else
        compressor_core_detail::ConditionBlockTwoLanes(in, out, n);
}

} // namespace

void compressor_core_detail::ConditionBlock(const double* in, double* out, int n) { ConditionPiece(in, out, n); }

void CompressorCore::Init(double rate)
{
    ditherRandom.Seed(static_cast<uint32_t>(std::clock()));
    sampleRate = rate;

    thresholdLin = 1.0;
    kneeLowLin = 1.0;
    kneeHighLin = 1.0;
    softKnee = 0;
    attackCoef = 0.0;
    releaseCoefActive = 0.0;
    fastCoef = 0.0;
    logSlope = 0.0;
    linSlope = 0.0;
    infiniteRatio = 0;
    envelope = 0.0;
    envelopeStage1 = 0.0;
    smoothedGain = 1.0;
    gainStageMode = static_cast<int>(GainStageMode::Modern);
    peakHoldLength = 0.0;
    holdSamples = 0.0;
    peakHoldA = 0.0;
    peakHoldB = 0.0;
    peakHoldCounterA = 0.0;
    peakHoldCounterB = 0.0;
    holdCounter = 0.0;
    holdState = static_cast<int>(HoldState::Idle);
    ditherAmplitude = DbToGain(-87.0);
    ditherOn = 0;

    inputFollower.Init(1.0, MeterFollowerMode::Level, sampleRate);
    detectorFollower.Init(1.0, MeterFollowerMode::Level, sampleRate);
    gainFollower.Init(1.0, MeterFollowerMode::Gain, sampleRate);
    outputFollower.Init(1.0, MeterFollowerMode::Level, sampleRate);

    delayCapacity = DelayHeadroom(sampleRate);
    for (DelayLine& line : lookAheadDelays)
        line.Init(delayCapacity, static_cast<int>(0.2 * sampleRate));
    lookAheadDraining = 0;
    lookAheadStale = 0;
    const double emptyLines[4] = {};
    lookAheadSharing.ShareAlike(lookAheadDelays, 4, emptyLines);

    minGain = 0.0;
    autoReleaseSmoothed = 0.0;
    autoReleaseSmootherCoef = DbToGain(-20.0 / (0.25 * sampleRate)); // 20 dB per 250 ms

    // The windows are (re)built by the next UpdateCoefficients; a core initialised again
    // at its old rate starts them empty as well.
    mainWindow.Clear();
    detectorWindow.Clear();
    mainDelayedWindow.Clear();
    detectorDelayedWindow.Clear();
    outputWindow.Clear();
    peakHoldDetectionMode = -1;
    coefficientKeys.valid = false; // the next UpdateCoefficients derives every coefficient
}

void CompressorCore::UpdateCoefficients() { UpdateCoefficients(nullptr, true); }

void CompressorCore::UpdateCoefficientsWith(CoreBuffers* memory) { UpdateCoefficients(memory, false); }

void CompressorCore::UpdateCoefficients(CoreBuffers* memory, bool allocate)
{
    // A push comes with every automated block, and most change one setting: each group of
    // coefficients is derived again only when a setting it depends on changed (Init starts
    // them all over). Same settings give bit-identical coefficients, so skipping is exact.
    CoefficientKeys& k = coefficientKeys;
    const bool all = !k.valid || !SameBits(k.sampleRate, sampleRate);
    const bool curveChanged = all || !SameBits(k.thresholdDb, thresholdDb) || !SameBits(k.kneeDb, kneeDb);
    const bool slopeChanged = all || !SameBits(k.ratio, ratio) || !SameBits(k.ratioMax, ratioMax);

    // Knee shape, threshold and knee ends.
    if (curveChanged) {
        double exponent = 1.5;
        if (kneeDb > 3.0)
            exponent = 2.0;
        if (kneeDb > 6.0)
            exponent = 3.0;
        if (kneeDb > 9.0)
            exponent = 4.0;
        kneeExponentInv = 1.0 / exponent;
        softKnee = kneeDb > 0.0 ? 1 : 0;
        thresholdLin = DbToGain(thresholdDb);
        kneeLowLin = DbToGain(thresholdDb - kneeDb);
        kneeHighLin = DbToGain(thresholdDb + kneeDb);
        autoReleaseQuietLevel = thresholdLin * 0.999;
    }

    // Make-up: the automatic value follows threshold and ratio, the manual one only itself.
    const bool makeUpChanged =
        all || autoMakeUpGain != k.autoMakeUpGain ||
        (autoMakeUpGain == 1 ? !SameBits(k.thresholdDb, thresholdDb) || !SameBits(k.ratio, ratio)
                             : !SameBits(k.makeUpGainDb, makeUpGainDb));
    if (makeUpChanged) {
        k.makeUpGainDb = makeUpGainDb;
        if (autoMakeUpGain == 1) {
            const double t = std::fabs(thresholdDb);
            makeUpGainDb = 0.5 * (t - t / std::max(1.0, ratio - 1.0));
        }
        makeUpLin = DbToGain(makeUpGainDb);
        k.automaticMakeUpGainDb = makeUpGainDb;
    } else if (autoMakeUpGain == 1) {
        makeUpGainDb = k.automaticMakeUpGainDb;
    }

    // Slopes.
    if (slopeChanged) {
        if (ratio == ratioMax) {
            infiniteRatio = 1;
            logSlope = 1.0;
            linSlope = 1.0;
        } else {
            infiniteRatio = 0;
            logSlope = 1.0 - 1.0 / ratio;
            linSlope = 1.0 - 1.0 / (2.0 * ratio);
        }
        maxGain = ratio < 1.0 ? kMaxExpansionGain : 1.0;
    }

    // Soft-knee gain at its top over the Vintage gain there.
    if (curveChanged || slopeChanged)
        kneeTopCorrection = Power(kneeLowLin / kneeHighLin, logSlope / 2.0) /
                            ((thresholdLin + (kneeHighLin - thresholdLin) * (1.0 - linSlope)) / kneeHighLin);

    // Dither only in Vintage.
    ditherOn = gainStageMode == static_cast<int>(GainStageMode::Vintage) ? 1 : 0;

    // Ballistics.
    if (all || !SameBits(k.attackMs, attackMs))
        attackCoef = OnePoleCoef(attackMs * 0.001 * sampleRate);
    const double releaseSamples = releaseMs * 0.001 * sampleRate;
    if (all || !SameBits(k.releaseMs, releaseMs))
        releaseCoef = OnePoleCoef(releaseSamples);
    releaseCoefActive = releaseCoef;

    // Peak hold and hold. The peak-hold cycle restarts only when its length or the
    // detection changes, and the hold phase carries on: a push on every block (host
    // automation) must not keep restarting the hold, which would freeze the envelope.
    const double newPeakHoldLength =
        std::max(0.0, std::min(peakHoldEnabled ? sampleRate / 100.0 : 0.0, releaseSamples / 4.0));
    if (newPeakHoldLength != peakHoldLength || detectionMode != peakHoldDetectionMode) {
        peakHoldLength = newPeakHoldLength;
        peakHoldCounterA = 0.0;
        peakHoldCounterB = peakHoldLength / 2.0;
        peakHoldA = 0.0;
        peakHoldB = 0.0;
        peakHoldDetectionMode = detectionMode;
    }
    holdSamples = std::max(0.0, holdMs * 0.001 * sampleRate);
    // The fast release follows the peak-hold cycle while there is one, else the release.
    const double fastSamples = peakHoldLength > 0.0 ? peakHoldLength : releaseSamples;
    const double fastStages = peakHoldLength > 0.0 ? 1.0 : 4.0;
    if (all || !SameBits(k.fastSamples, fastSamples) || k.fastStages != fastStages)
        fastCoef = OnePoleCoef(fastSamples, fastStages);

    // Look-ahead; again also while a growth the last time ran out of memory.
    if (all || k.lookAheadSamples != lookAheadSamples || DelayCapacityFor(lookAheadSamples, sampleRate) > delayCapacity) {
        // While stopped, mainL .. detectorR hold the last undelayed inputs.
        const double lastInputs[4] = {mainL, mainR, detectorL, detectorR};
        // Stopped lines that start again start empty (apart from their last input), and so do
        // the windows that measure their output, which were not fed meanwhile.
        if (lookAheadStale == 1 && lookAheadSamples > 0) {
            mainDelayedWindow.Restart();
            detectorDelayedWindow.Restart();
        }
        delayCapacity = FollowSharedLookAhead(lookAheadDelays, lookAheadSharing, 4, delayCapacity, lookAheadSamples,
                                              sampleRate, lookAheadDraining, lookAheadStale, lastInputs,
                                              memory != nullptr ? memory->lookAhead : nullptr, allocate);
    }

    // Level windows: rebuilt (and emptied) only when their length, kind or rate
    // changes; otherwise they keep measuring across the push, which would else read far
    // below the true level while any parameter is automated.
    const LevelWindowKind kind = WindowKindOf(detectionMode);
    if (all || !k.windowsBuilt || !SameBits(k.rmsWindowMs, rmsWindowMs) || k.windowKind != kind) {
        const double seconds = rmsWindowMs / 1000.0;
        LevelWindow* windows[5] = {&mainWindow, &detectorWindow, &mainDelayedWindow, &detectorDelayedWindow,
                                   &outputWindow};
        bool built = true;
        for (int i = 0; i < 5; ++i) {
            LevelWindow& w = *windows[i];
            if (allocate)
                built = w.Set(seconds, sampleRate, kind) && built;
            else if (w.Matches(seconds, sampleRate, kind))
                continue;
            else if (memory != nullptr && memory->windows[i].Matches(seconds, sampleRate, kind))
                w.Swap(memory->windows[i]); // built beforehand exactly as Set would build it
            else if (w.buffer != nullptr && w.N == LevelWindow::LengthFor(seconds, sampleRate))
                w.Init(seconds, sampleRate, kind); // the same length needs no memory
            else
                built = false;
        }
        k.windowsBuilt = built;
    }
    // Peak detection does not feed the windows: when a windowed detection comes back, they
    // start empty rather than from what they heard when it was last on, however long ago.
    // Emptied as they are fed, so that the push costs nothing for any window length.
    const int peak = static_cast<int>(DetectionMode::Peak);
    if (k.valid && k.detectionMode == peak && detectionMode != peak) {
        for (LevelWindow* w : {&mainWindow, &detectorWindow, &mainDelayedWindow, &detectorDelayedWindow, &outputWindow})
            w->Restart();
    }

    // Gain-reduction limit.
    if (all || !SameBits(k.maxGrDb, maxGrDb))
        minGain = DbToGain(maxGrDb);

    if (all)
        autoReleaseIdleCoef = OnePoleCoef(0.001 * sampleRate);

    k.valid = true;
    k.sampleRate = sampleRate;
    k.thresholdDb = thresholdDb;
    k.kneeDb = kneeDb;
    k.ratio = ratio;
    k.ratioMax = ratioMax;
    k.autoMakeUpGain = autoMakeUpGain;
    k.attackMs = attackMs;
    k.releaseMs = releaseMs;
    k.fastSamples = fastSamples;
    k.fastStages = fastStages;
    k.lookAheadSamples = lookAheadSamples;
    k.rmsWindowMs = rmsWindowMs;
    k.windowKind = kind;
    k.detectionMode = detectionMode;
    k.maxGrDb = maxGrDb;
}

int CompressorCore::DelayHeadroom(double rate)
{
    const double samples = 0.01 * rate;
    return samples > 1.0 && samples < 1e9 ? static_cast<int>(samples) : 1;
}

int CompressorCore::DelayCapacityFor(int delaySamples, double rate)
{
    const int64_t wanted = static_cast<int64_t>(std::max(0, delaySamples)) + DelayHeadroom(rate);
    return static_cast<int>(std::min<int64_t>(wanted, INT_MAX - 3));
}

bool CompressorCore::NeedsNewBuffers(double rmsWindowMsValue, int detectionModeValue, int lookAheadSamplesValue) const
{
    if (DelayCapacityFor(lookAheadSamplesValue, sampleRate) > delayCapacity)
        return true;
    return !WindowsMatch(rmsWindowMsValue, detectionModeValue);
}

bool CompressorCore::WindowsMatch(double rmsWindowMsValue, int detectionModeValue) const
{
    const LevelWindowKind kind = WindowKindOf(detectionModeValue);
    // The windows change only in UpdateCoefficients: what it last built them for is enough.
    const CoefficientKeys& k = coefficientKeys;
    if (k.valid && k.windowsBuilt && SameBits(k.sampleRate, sampleRate) && SameBits(k.rmsWindowMs, rmsWindowMsValue) &&
        k.windowKind == kind)
        return true;
    const double seconds = rmsWindowMsValue / 1000.0;
    for (const LevelWindow* w : {&mainWindow, &detectorWindow, &mainDelayedWindow, &detectorDelayedWindow, &outputWindow})
        if (!w->Matches(seconds, sampleRate, kind))
            return false;
    return true;
}

LevelWindowKind CompressorCore::WindowKindFor(int detectionModeValue) { return WindowKindOf(detectionModeValue); }

int CompressorCore::PrepareDelays(DelayLine* lines, int count, int capacity, int delaySamples, double rate,
                                  DelayRing* memory, bool allocate)
{
    const int needed = DelayCapacityFor(delaySamples, rate);
    if (needed > capacity) {
        bool ok = true;
        for (int i = 0; i < count; ++i) {
            const bool grown = allocate ? lines[i].Grow(needed)
                                        : memory != nullptr && memory[i].slots == needed && lines[i].GrowWith(memory[i]);
            ok = grown && ok;
        }
        if (ok)
            capacity = needed;
    }
    for (int i = 0; i < count; ++i)
        lines[i].SetTarget(delaySamples);
    return capacity;
}

int CompressorCore::FollowSharedLookAhead(DelayLine* lines, DelayLineSharing& sharing, int count, int capacity,
                                          int delaySamples, double rate, int& draining, int& stale,
                                          const double* lastInputs, DelayRing* memory, bool allocate)
{
    const bool wasRunning = lines[0].target > 0 || draining == 1;
    const DelayLineSharing before = sharing;
    const int64_t wanted = static_cast<int64_t>(std::max(0, delaySamples)) + DelayHeadroom(rate);
    const bool grows = wanted > capacity;
    if (grows)
        sharing.SeparateAll(lines, count);
    const int grown = PrepareDelays(lines, count, capacity, delaySamples, rate, memory, allocate);
    if (delaySamples > 0) {
        if (stale == 1) {
            // Each line holds only its last input: alike lines share, and only the lines read
            // in their place are filled (a ring at 8x holds up to 100,000 slots or more).
            sharing.ShareAlike(lines, count, lastInputs);
            for (int i = 0; i < count; ++i)
                if (!sharing.Shared(i))
                    lines[i].Restart(lastInputs[i]);
            stale = 0;
        } else if (grows && grown != capacity && grown <= DelayLineSharing::kShareableSlots) {
            // Every line grew alike from the same state as the line it shared: alike again.
            sharing = before;
        }
        draining = 0;
    } else if (wasRunning) {
        draining = 1;
    }
    return grown;
}

void CompressorCore::CopyParameters(const CompressorCore& source)
{
    sampleRate = source.sampleRate;
    envelopeMode = source.envelopeMode;
    detectionMode = source.detectionMode;
    rmsWindowMs = source.rmsWindowMs;
    lookAheadSamples = source.lookAheadSamples;
    lookAheadMs = source.lookAheadMs;
    thresholdDb = source.thresholdDb;
    gainStageMode = source.gainStageMode;
    ratio = source.ratio;
    ratioMax = source.ratioMax;
    kneeDb = source.kneeDb;
    peakHoldEnabled = source.peakHoldEnabled;
    attackMs = source.attackMs;
    holdMs = source.holdMs;
    releaseMs = source.releaseMs;
    autoRelease = source.autoRelease;
    makeUpGainDb = source.makeUpGainDb;
    autoMakeUpGain = source.autoMakeUpGain;
    maxGrDb = source.maxGrDb;
    minGain = source.minGain;
}

void CompressorCore::ResetMeterFollowers()
{
    inputFollower.Reset();
    detectorFollower.Reset();
    gainFollower.Reset();
    outputFollower.Reset();
}

void CompressorCore::GainCurve(const double* envelopes, double* gains, int n) const
{
    // Only the Modern curve at a finite ratio takes a power per sample above the knee: it runs
    // over the whole block in vector lanes, with no branch per sample. Everything else is as
    // ComputeGain.
    if (gainStageMode != static_cast<int>(GainStageMode::Modern) || infiniteRatio == 1) {
        for (int i = 0; i < n; ++i)
            gains[i] = ComputeGain(envelopes[i], softKnee);
        return;
    }
    const double above = softKnee == 0 ? thresholdLin : kneeHighLin;
    QuotientPowerAbove(envelopes, above, thresholdLin, logSlope, gains, n);
    if (softKnee == 1)
        for (int i = 0; i < n; ++i)
            if (envelopes[i] > kneeLowLin && !(envelopes[i] > above))
                gains[i] = SoftKneeGain(envelopes[i]);
    // Only upward expansion can reach the ceiling.
    if (maxGain > 1.0)
        for (int i = 0; i < n; ++i)
            gains[i] = gains[i] > maxGain ? maxGain : gains[i];
}

void CompressorCore::ProcessBlock(const double* inMainL, const double* inMainR, const double* inDetectorL,
                                  const double* inDetectorR, double dryWetPercent, double* outL, double* outR, int n)
{
    for (int start = 0; start < n; start += kBlockPiece)
        ProcessPiece(inMainL + start, inMainR + start, inDetectorL + start, inDetectorR + start, dryWetPercent,
                     outL + start, outR + start, std::min(kBlockPiece, n - start));
}

template <bool kAutoRelease, bool kPeakHold, bool kTwoStage, bool kMayRestart>
void CompressorCore::Ballistics(const double* mainLevels, double* detectorLevels, double* envelopes,
                                double* releaseCoefs, bool* restarted, LevelRuns& runs, int n)
{
    BallisticsBody<kAutoRelease, kPeakHold, kTwoStage, kMayRestart>(mainLevels, detectorLevels, envelopes,
                                                                    releaseCoefs, restarted, runs, n);
}

template <bool kAutoRelease, bool kPeakHold, bool kTwoStage, bool kMayRestart>
__attribute__((target("avx2"))) void CompressorCore::BallisticsAvx2(const double* mainLevels,
                                                                    double* detectorLevels, double* envelopes,
                                                                    double* releaseCoefs, bool* restarted,
                                                                    LevelRuns& runs, int n)
{
    BallisticsBody<kAutoRelease, kPeakHold, kTwoStage, kMayRestart>(mainLevels, detectorLevels, envelopes,
                                                                    releaseCoefs, restarted, runs, n);
}

template <bool kAutoRelease, bool kPeakHold, bool kTwoStage, bool kMayRestart>
void CompressorCore::BallisticsBody(const double* mainLevels, double* detectorLevels, double* envelopes,
                                    double* releaseCoefs, bool* restarted, LevelRuns& runs, int n)
{
    // The running state in locals, stored back once.
    double env = envelope;
    double stage1 = envelopeStage1;
    double smoothed = autoReleaseSmoothed;
    double holdA = peakHoldA;
    double holdB = peakHoldB;
    double counterA = peakHoldCounterA;
    double counterB = peakHoldCounterB;
    int state = holdState;
    double counter = holdCounter;
    double release = releaseCoef;
    MeterFollower::Run inputRun = runs.input;
    MeterFollower::Run detectorRun = runs.detector;
    const double inputFall = inputFollower.fallFactor;
    const double detectorFall = detectorFollower.fallFactor;
    // Settings in locals too: the stores to the arrays could otherwise change them.
    const double attack = attackCoef;
    const double fast = fastCoef;
    const double hold = holdSamples;
    const double holdLength = peakHoldLength;

    // One sample, its detector level before (level) and after (held) the peak hold.
    const auto sample = [&](int i, double level, double held) __attribute__((always_inline)) {
        MeterFollower::StepLevel(inputRun, mainLevels[i], inputFall);
        if constexpr (kAutoRelease) {
            release = AutoReleaseStep(level, smoothed);
            // Only the two-stage gain smoothing reads the coefficient per sample.
            if constexpr (kTwoStage)
                releaseCoefs[i] = release;
        }
        if constexpr (kPeakHold)
            detectorLevels[i] = held;
        if constexpr (kTwoStage)
            TwoStageEnvelopeStep(held, fast, stage1, env);
        else
            AttackHoldReleaseStep(held, attack, release, hold, state, counter, env);
        MeterFollower::StepLevel(detectorRun, held, detectorFall);
        if constexpr (kMayRestart) {
            // As in DetectStep: a non-finite state starts over.
            restarted[i] = !std::isfinite(env + stage1 + smoothed);
            if (restarted[i]) {
                env = 0.0;
                stage1 = 0.0;
                smoothed = 0.0;
                holdA = 0.0;
                holdB = 0.0;
            }
        }
        envelopes[i] = env;
    };

    if constexpr (kPeakHold && !kMayRestart) {
        // Between two restarts of either holder each holds the larger of where it stood and
        // the levels since, so the held level is one running maximum (the levels are positive
        // and never NaN, so the maxima are the same values in any order), and the counters
        // take one step for the run. A restart, or counts that cannot be stepped at once, goes
        // by PeakHoldStep.
        int i = 0;
        while (i < n) {
            const int toA = StepsToPeakHoldRestart(counterA, holdLength);
            const int toB = StepsToPeakHoldRestart(counterB, holdLength);
            const int run = toA == 0 || toB == 0 ? 0 : std::min(n - i, std::min(toA, toB) - 1);
            if (run > 0) {
                const double top = std::max(holdA, holdB);
                double runMax = 0.0;
                const int end = i + run;
                for (; i < end; ++i) {
                    const double level = detectorLevels[i];
                    runMax = std::max(runMax, level);
                    sample(i, level, std::max(top, runMax));
                }
                holdA = std::max(holdA, runMax);
                holdB = std::max(holdB, runMax);
                counterA += run;
                counterB += run;
            }
            if (i < n) {
                const double level = detectorLevels[i];
                sample(i, level, PeakHoldStep(level, holdLength, counterA, holdA, counterB, holdB));
                ++i;
            }
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const double level = detectorLevels[i];
            if constexpr (kPeakHold)
                sample(i, level, PeakHoldStep(level, holdLength, counterA, holdA, counterB, holdB));
            else
                sample(i, level, level);
        }
    }
    envelope = env;
    envelopeStage1 = stage1;
    autoReleaseSmoothed = smoothed;
    peakHoldA = holdA;
    peakHoldB = holdB;
    peakHoldCounterA = counterA;
    peakHoldCounterB = counterB;
    holdState = state;
    holdCounter = counter;
    releaseCoefActive = release;
    runs.input = inputRun;
    runs.detector = detectorRun;
}

void CompressorCore::ProcessPiece(const double* inMainL, const double* inMainR, const double* inDetectorL,
                                  const double* inDetectorR, double dryWetPercent, double* outL, double* outR, int n)
{
    // Each step of ProcessSample as a pass over the piece; only the ballistics and the
    // two-stage gain smoothing carry state from sample to sample.
    double mainBuffer[2][kBlockPiece];
    double* mL = mainBuffer[0];
    double* mR = mainBuffer[1];
    double detectorBuffer[2][kBlockPiece];
    double* dL = detectorBuffer[0];
    double* dR = detectorBuffer[1];

    // Denormal floor and dither (one draw per sample in a fixed order). A detector that reads
    // the main input without dither is the conditioned main input itself, unless the
    // look-ahead lines of the two run apart (then each is delayed by its own lines, in place);
    // its levels are then the main ones.
    const bool linesRun = lookAheadSamples > 0 || lookAheadDraining == 1;
    if (!linesRun)
        lookAheadStale = 1; // audio passes them by: a look-ahead that comes now glides in
    const int* shared = lookAheadSharing.sharedWith;
    const bool detectorIsMain =
        inDetectorL == inMainL && inDetectorR == inMainR && ditherOn == 0 &&
        (!linesRun || (shared[2] == 0 && shared[3] == shared[1]));
    // The right line never shares the left one's input, and the detector's lines share only
    // while the detector is the main signal; otherwise no line parts this piece. Then a main
    // line that will hand out its ring for the piece takes the conditioned input straight
    // into it, and the look-ahead copies nothing in or out.
    const bool linesPart =
        linesRun && (shared[1] != 1 || (!detectorIsMain && (shared[2] != 2 || shared[3] != 3)));
    if (lookAheadSamples > 0 && !linesPart) {
        if (double* span = lookAheadDelays[0].InputSpan(n))
            mL = span;
        if (double* span = lookAheadDelays[1].InputSpan(n))
            mR = span;
    }
    ConditionPiece(inMainL, mL, n);
    ConditionPiece(inMainR, mR, n);
    if (detectorIsMain) {
        dL = mL;
        dR = mR;
    } else {
        ConditionPiece(inDetectorL, dL, n);
        ConditionPiece(inDetectorR, dR, n);
    }
    if (ditherOn == 1) {
        for (int i = 0; i < n; ++i) {
            mL[i] += (ditherRandom.Next() / 32767.0 * 2.0 - 1.0) * ditherAmplitude;
            mR[i] += (ditherRandom.Next() / 32767.0 * 2.0 - 1.0) * ditherAmplitude;
            dL[i] += (ditherRandom.Next() / 32767.0 * 2.0 - 1.0) * ditherAmplitude;
            dR[i] += (ditherRandom.Next() / 32767.0 * 2.0 - 1.0) * ditherAmplitude;
        }
    }

    // Levels.
    const bool peakDetection = detectionMode == static_cast<int>(DetectionMode::Peak);
    double mainLevels[kBlockPiece];
    double detectorLevels[kBlockPiece];
    if (peakDetection && detectorIsMain) {
#pragma omp simd
        for (int i = 0; i < n; ++i) {
            mainLevels[i] = PeakOf(mL[i], mR[i]);
            detectorLevels[i] = mainLevels[i];
        }
    } else if (peakDetection) {
#pragma omp simd
        for (int i = 0; i < n; ++i) {
            mainLevels[i] = PeakOf(mL[i], mR[i]);
            detectorLevels[i] = PeakOf(dL[i], dR[i]);
        }
    } else {
        mainWindow.ClearAhead(n);
        detectorWindow.ClearAhead(n);
        for (int i = 0; i < n; ++i) {
            mainLevels[i] = LevelOf(mainWindow, mL[i], mR[i]);
            detectorLevels[i] = LevelOf(detectorWindow, dL[i], dR[i]);
        }
    }

    // Look-ahead: while it runs, each delay over the piece, read where its output lies (a
    // settled line's own ring, uncopied); while it drains, in place up to where it stops (the
    // first line finds where; they glide alike). From here on the core works on delayedL ..
    // delayedDR.
    const double* delayedL = mL;
    const double* delayedR = mR;
    const double* delayedDL = dL;
    const double* delayedDR = dR;
    if (lookAheadSamples > 0) {
        double* signals[4] = {mL, mR, dL, dR};
        constexpr bool kRuns[4] = {true, true, true, true};
        if (linesPart)
            lookAheadSharing.Part(lookAheadDelays, 4, signals, kRuns);
        // A line shares one below it, which has run by then. The main pair, while it glides
        // alike, is stepped as one.
        const double* delayed[4];
        int first = 0;
        if (shared[0] == 0 && shared[1] == 1 && lookAheadDelays[0].GlidesAlike(lookAheadDelays[1])) {
            DelayLine::ProcessPair<false>(lookAheadDelays[0], lookAheadDelays[1], mL, mL, mR, mR, n);
            delayed[0] = mL;
            delayed[1] = mR;
            first = 2;
        }
        for (int k = first; k < 4; ++k)
            delayed[k] = shared[k] == k ? lookAheadDelays[k].ProcessBlockInPlace(signals[k], n) : delayed[shared[k]];
        delayedL = delayed[0];
        delayedR = delayed[1];
        delayedDL = delayed[2];
        delayedDR = delayed[3];
        if (peakDetection && detectorIsMain && CpuHasAvx2()) {
            JoinPeaksFourLanes(delayedL, delayedR, mainLevels, detectorLevels, n);
            mainLevelDelayed = PeakOf(delayedL[n - 1], delayedR[n - 1]);
            detectorLevelDelayed = mainLevelDelayed;
        } else if (peakDetection && detectorIsMain) {
#pragma omp simd
            for (int i = 0; i < n; ++i) {
                mainLevels[i] = std::max(mainLevels[i], PeakOf(delayedL[i], delayedR[i]));
                detectorLevels[i] = mainLevels[i];
            }
            mainLevelDelayed = PeakOf(delayedL[n - 1], delayedR[n - 1]);
            detectorLevelDelayed = mainLevelDelayed;
        } else if (peakDetection) {
#pragma omp simd
            for (int i = 0; i < n; ++i) {
                mainLevels[i] = std::max(mainLevels[i], PeakOf(delayedL[i], delayedR[i]));
                detectorLevels[i] = std::max(detectorLevels[i], PeakOf(delayedDL[i], delayedDR[i]));
            }
            mainLevelDelayed = PeakOf(delayedL[n - 1], delayedR[n - 1]);
            detectorLevelDelayed = PeakOf(delayedDL[n - 1], delayedDR[n - 1]);
        } else {
            mainDelayedWindow.ClearAhead(n);
            detectorDelayedWindow.ClearAhead(n);
            for (int i = 0; i < n; ++i) {
                mainLevelDelayed = LevelOf(mainDelayedWindow, delayedL[i], delayedR[i]);
                detectorLevelDelayed = LevelOf(detectorDelayedWindow, delayedDL[i], delayedDR[i]);
                mainLevels[i] = std::max(mainLevels[i], mainLevelDelayed);
                detectorLevels[i] = std::max(detectorLevels[i], detectorLevelDelayed);
            }
        }
    }
    if (lookAheadSamples <= 0 && lookAheadDraining == 1) {
        double* signals[4] = {mL, mR, dL, dR};
        constexpr bool kRuns[4] = {true, true, true, true};
        if (linesPart)
            lookAheadSharing.Part(lookAheadDelays, 4, signals, kRuns);
        // A line that still shares one has that one's input, already delayed in place.
        int drained;
        int next = 1;
        if (shared[1] == 1 && lookAheadDelays[0].GlidesAlike(lookAheadDelays[1])) {
            drained = DelayLine::ProcessPair<true>(lookAheadDelays[0], lookAheadDelays[1], mL, mL, mR, mR, n);
            next = 2;
        } else {
            drained = lookAheadDelays[0].ProcessUntilShortest(mL, mL, n);
        }
        for (int k = next; k < 4; ++k)
            if (shared[k] == k)
                lookAheadDelays[k].ProcessBlock(signals[k], signals[k], drained);
        if (!peakDetection) {
            mainDelayedWindow.ClearAhead(drained);
            detectorDelayedWindow.ClearAhead(drained);
        }
        for (int i = 0; i < drained; ++i) {
            if (peakDetection) {
                mainLevelDelayed = PeakOf(mL[i], mR[i]);
                detectorLevelDelayed = PeakOf(dL[i], dR[i]);
            } else {
                mainLevelDelayed = LevelOf(mainDelayedWindow, mL[i], mR[i]);
                detectorLevelDelayed = LevelOf(detectorDelayedWindow, dL[i], dR[i]);
            }
            mainLevels[i] = std::max(mainLevels[i], mainLevelDelayed);
            detectorLevels[i] = std::max(detectorLevels[i], detectorLevelDelayed);
        }
        if (lookAheadDelays[0].AtShortestDelay()) {
            lookAheadDraining = 0;
            lookAheadStale = 1;
        }
    }

    // Automatic release, peak hold, envelope.
    double envelopes[kBlockPiece];
    double releaseCoefs[kBlockPiece];
    bool restarted[kBlockPiece];
    const bool autoRel = autoRelease == 1;
    const bool peakHold = peakDetection && peakHoldLength > 0.0;
    const bool twoStage = envelopeMode == static_cast<int>(EnvelopeMode::TwoStageRelease);
    const bool mayRestart =
        !AllFinite(detectorLevels, n) ||
        !std::isfinite(envelope + envelopeStage1 + autoReleaseSmoothed + peakHoldA + peakHoldB);
    // The modes are fixed by Init; should they differ, the followers' loop steps all four.
    const bool levelFollowersInBallistics =
        inputFollower.mode == MeterFollowerMode::Level && detectorFollower.mode == MeterFollowerMode::Level &&
        gainFollower.mode == MeterFollowerMode::Gain && outputFollower.mode == MeterFollowerMode::Level;
    LevelRuns levelRuns{inputFollower.Begin(), detectorFollower.Begin()};
    using Pass = void (CompressorCore::*)(const double*, double*, double*, double*, bool*, LevelRuns&, int);
    // Pass i has automatic release in bit 2, peak hold in bit 1, two stages in bit 0 and the
    // restart test in bit 3; the second row is the AVX form of the first.
    static constexpr auto kPasses = []<size_t... I>(std::index_sequence<I...>) {
        return std::array<std::array<Pass, 16>, 2>{
            {{&CompressorCore::Ballistics<(I & 4) != 0, (I & 2) != 0, (I & 1) != 0, (I & 8) != 0>...},
             {&CompressorCore::BallisticsAvx2<(I & 4) != 0, (I & 2) != 0, (I & 1) != 0, (I & 8) != 0>...}}};
    }(std::make_index_sequence<16>{});
    const int pass = (mayRestart ? 8 : 0) + (autoRel ? 4 : 0) + (peakHold ? 2 : 0) + (twoStage ? 1 : 0);
    (this->*kPasses[CpuHasAvx2() ? 1 : 0][pass])(mainLevels, detectorLevels, envelopes, releaseCoefs, restarted,
                                                 levelRuns, n);
    if (levelFollowersInBallistics) {
        inputFollower.End(levelRuns.input);
        detectorFollower.End(levelRuns.detector);
    }

    // Gain curve.
    double gains[kBlockPiece];
    GainCurve(envelopes, gains, n);

    // Smoothing; the smoothed gains replace the curve's. The floor is the output's.
    if (twoStage && mayRestart) {
        double smoothed = smoothedGain;
        for (int i = 0; i < n; ++i) {
            smoothed = restarted[i] ? 1.0
                                    : SmoothGainStep(smoothed, gains[i], attackCoef,
                                                     autoRel ? releaseCoefs[i] : releaseCoefActive);
            gains[i] = smoothed;
        }
        smoothedGain = smoothed;
    } else if (twoStage) {
        const double* coefs = autoRel ? releaseCoefs : nullptr;
        smoothedGain = CpuHasAvx2() ? SmoothGainsAvx2(smoothedGain, gains, attackCoef, releaseCoefActive, coefs, n)
                                    : SmoothGains(smoothedGain, gains, attackCoef, releaseCoefActive, coefs, n);
    } else if (mayRestart) {
        smoothedGain = restarted[n - 1] ? 1.0 : gains[n - 1];
        // A restart is rare: without one the floor is a plain vector maximum, taken in the
        // output loop. The flags are tested eight at a time.
        uint64_t anyRestart = 0;
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t eight;
            std::memcpy(&eight, restarted + i, sizeof eight);
            anyRestart |= eight;
        }
        for (; i < n; ++i)
            anyRestart |= restarted[i] ? 1 : 0;
        if (anyRestart != 0)
            for (int k = 0; k < n; ++k)
                gains[k] = restarted[k] ? 1.0 : gains[k];
    } else {
        smoothedGain = gains[n - 1];
    }

    // Output: make-up acts on the wet part only. The floor is applied here.
    // Output levels go into the envelope array, no longer needed; the peaks come with the output.
    const double w = dryWetPercent / 100.0;
    const double dry = 1.0 - w;
    double* outputLevels = envelopes;
    double* peaks = peakDetection ? outputLevels : nullptr;
    if (CpuHasAvx2())
        OutputBlockFourLanes(delayedL, delayedR, gains, minGain, makeUpLin, w, dry, outL, outR, peaks, n);
    else
        OutputBlockTwoLanes(delayedL, delayedR, gains, minGain, makeUpLin, w, dry, outL, outR, peaks, n);
    if (!peakDetection) {
        outputWindow.ClearAhead(n);
        for (int i = 0; i < n; ++i)
            outputLevels[i] = LevelOf(outputWindow, outL[i], outR[i]);
    }

    // The gain and output followers (the input and detector ones ran in the ballistics).
    MeterFollower::Run gainRun = gainFollower.Begin();
    MeterFollower::Run outputRun = outputFollower.Begin();
    if (levelFollowersInBallistics) {
        const double rise = gainFollower.riseFactor;
        const double fall = outputFollower.fallFactor;
        for (int i = 0; i < n; ++i) {
            MeterFollower::StepGain(gainRun, gains[i], rise);
            MeterFollower::StepLevel(outputRun, outputLevels[i], fall);
        }
    } else {
        MeterFollower::Run inputRun = inputFollower.Begin();
        MeterFollower::Run detectorRun = detectorFollower.Begin();
        for (int i = 0; i < n; ++i) {
            inputFollower.Step(inputRun, mainLevels[i]);
            detectorFollower.Step(detectorRun, detectorLevels[i]);
            gainFollower.Step(gainRun, gains[i]);
            outputFollower.Step(outputRun, outputLevels[i]);
        }
        inputFollower.End(inputRun);
        detectorFollower.End(detectorRun);
    }
    gainFollower.End(gainRun);
    outputFollower.End(outputRun);

    // The fields of the last sample, as ProcessSample leaves them.
    const int last = n - 1;
    mainL = delayedL[last];
    mainR = delayedR[last];
    detectorL = delayedDL[last];
    detectorR = delayedDR[last];
    mainLevel = mainLevels[last];
    detectorLevel = detectorLevels[last];
    appliedGain = gains[last];
    coreOutL = outL[last];
    coreOutR = outR[last];
    outputLevel = outputLevels[last];
}
