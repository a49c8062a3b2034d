#include "dsp/compressor_core.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <climits>
#include <cstdint>
#include <ctime>

using namespace compressor_core_detail;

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
    ditherAmplitude = std::pow(10.0, -4.35);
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

    minGain = 0.0;
    autoReleaseSmoothed = 0.0;
    autoReleaseSmootherCoef = std::pow(10.0, -1.0 / (0.25 * sampleRate));

    // The windows are (re)built by the next UpdateCoefficients; a core initialised again
    // at its old rate starts them empty as well.
    mainWindow.Clear();
    detectorWindow.Clear();
    mainDelayedWindow.Clear();
    detectorDelayedWindow.Clear();
    outputWindow.Clear();
    peakHoldDetectionMode = -1;
}

void CompressorCore::UpdateCoefficients()
{
    // Knee shape.
    double exponent = 1.5;
    if (kneeDb > 3.0)
        exponent = 2.0;
    if (kneeDb > 6.0)
        exponent = 3.0;
    if (kneeDb > 9.0)
        exponent = 4.0;
    kneeExponentInv = 1.0 / exponent;
    softKnee = kneeDb > 0.0 ? 1 : 0;

    // Threshold and knee ends.
    thresholdLin = std::pow(10.0, thresholdDb / 20.0);
    kneeLowLin = std::pow(10.0, (thresholdDb - kneeDb) / 20.0);
    kneeHighLin = std::pow(10.0, (thresholdDb + kneeDb) / 20.0);

    // Make-up.
    if (autoMakeUpGain == 1) {
        const double t = std::fabs(thresholdDb);
        makeUpGainDb = 0.5 * (t - t / std::max(1.0, ratio - 1.0));
    }
    makeUpLin = std::pow(10.0, makeUpGainDb / 20.0);

    // Slopes.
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

    // Soft-knee gain at its top over the Vintage gain there.
    kneeTopCorrection = Power(kneeLowLin / kneeHighLin, logSlope / 2.0) /
                        ((thresholdLin + (kneeHighLin - thresholdLin) * (1.0 - linSlope)) / kneeHighLin);

    // Dither only in Vintage.
    ditherOn = gainStageMode == static_cast<int>(GainStageMode::Vintage) ? 1 : 0;

    // Ballistics.
    attackCoef = std::exp(-1.0 / (attackMs * 0.001 * sampleRate));
    const double releaseSamples = releaseMs * 0.001 * sampleRate;
    releaseCoef = std::exp(-1.0 / releaseSamples);
    releaseCoefActive = releaseCoef;
    fastCoef = std::exp(-4.0 / releaseSamples);

    // Peak hold and hold. The peak-hold cycle restarts only when its length or the
    // detection changes, and the hold phase carries on: a push on every block (host
    // automation) must not keep restarting the hold, which would freeze the envelope.
    const double newPeakHoldLength =
        std::min(peakHoldEnabled ? sampleRate / 100.0 : 0.0, releaseSamples / 4.0);
    if (newPeakHoldLength != peakHoldLength || detectionMode != peakHoldDetectionMode) {
        peakHoldLength = newPeakHoldLength;
        peakHoldCounterA = 0.0;
        peakHoldCounterB = peakHoldLength / 2.0;
        peakHoldA = 0.0;
        peakHoldB = 0.0;
        peakHoldDetectionMode = detectionMode;
    }
    holdSamples = holdMs * 0.001 * sampleRate;
    if (peakHoldLength > 0.0)
        fastCoef = std::exp(-1.0 / peakHoldLength);

    // Look-ahead.
    const bool wasRunning = lookAheadDelays[0].target > 0 || lookAheadDraining == 1;
    delayCapacity = PrepareDelays(lookAheadDelays, 4, delayCapacity, lookAheadSamples, sampleRate);
    // While stopped, mainL .. detectorR hold the last undelayed inputs.
    const double lastInputs[4] = {mainL, mainR, detectorL, detectorR};
    FollowLookAhead(lookAheadDelays, 4, lookAheadSamples, lookAheadDraining, lookAheadStale, wasRunning, lastInputs);

    // Level windows: rebuilt (and emptied) only when their length, kind or rate
    // changes; otherwise they keep measuring across the push, which would else read far
    // below the true level while any parameter is automated.
    const double seconds = rmsWindowMs / 1000.0;
    const LevelWindowKind kind = detectionMode == static_cast<int>(DetectionMode::Bs1770)
                                     ? LevelWindowKind::KWeighted
                                     : LevelWindowKind::SumOfSquares;
    mainWindow.Set(seconds, sampleRate, kind);
    detectorWindow.Set(seconds, sampleRate, kind);
    mainDelayedWindow.Set(seconds, sampleRate, kind);
    detectorDelayedWindow.Set(seconds, sampleRate, kind);
    outputWindow.Set(seconds, sampleRate, kind);

    // Gain-reduction limit.
    minGain = std::pow(10.0, maxGrDb / 20.0);

    autoReleaseIdleCoef = std::exp(-1.0 / (0.001 * sampleRate));
    autoReleaseQuietLevel = thresholdLin * 0.999;
}

int CompressorCore::DelayHeadroom(double rate)
{
    const double samples = 0.1 * rate;
    return samples > 1.0 && samples < 1e9 ? static_cast<int>(samples) : 1;
}

int CompressorCore::PrepareDelays(DelayLine* lines, int count, int capacity, int delaySamples, double rate)
{
    const int64_t wanted = static_cast<int64_t>(std::max(0, delaySamples)) + DelayHeadroom(rate);
    const int needed = static_cast<int>(std::min<int64_t>(wanted, INT_MAX - 3));
    if (needed > capacity) {
        bool ok = true;
        for (int i = 0; i < count; ++i)
            ok = lines[i].Grow(needed) && ok;
        if (ok)
            capacity = needed;
    }
    for (int i = 0; i < count; ++i)
        lines[i].SetTarget(delaySamples);
    return capacity;
}

void CompressorCore::FollowLookAhead(DelayLine* lines, int count, int delaySamples, int& draining, int& stale,
                                     bool wasRunning, const double* lastInputs)
{
    if (delaySamples > 0) {
        if (stale == 1) {
            for (int i = 0; i < count; ++i)
                lines[i].Restart(lastInputs[i]);
            stale = 0;
        }
        draining = 0;
    } else if (wasRunning) {
        draining = 1;
    }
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
    for (int i = 0; i < n; ++i)
        gains[i] = ComputeGain(envelopes[i], softKnee);
}

void CompressorCore::ProcessBlock(const double* inMainL, const double* inMainR, const double* inDetectorL,
                                  const double* inDetectorR, double dryWetPercent, double* outL, double* outR, int n)
{
    for (int start = 0; start < n; start += kBlockPiece) {
        const int m = std::min(kBlockPiece, n - start);
        double workL[kBlockPiece];
        double workR[kBlockPiece];
        double envelopes[kBlockPiece];
        double releaseCoefs[kBlockPiece];
        double mainLevels[kBlockPiece];
        double detectorLevels[kBlockPiece];
        bool restarted[kBlockPiece];
        for (int i = 0; i < m; ++i) {
            const int t = start + i;
            restarted[i] = DetectStep(inMainL[t], inMainR[t], inDetectorL[t], inDetectorR[t]);
            workL[i] = mainL;
            workR[i] = mainR;
            envelopes[i] = envelope;
            releaseCoefs[i] = releaseCoefActive;
            mainLevels[i] = mainLevel;
            detectorLevels[i] = detectorLevel;
        }

        double gains[kBlockPiece];
        GainCurve(envelopes, gains, m);

        // The gains and output levels reuse the envelope and release arrays.
        double* applied = envelopes;
        double* outputLevels = releaseCoefs;
        for (int i = 0; i < m; ++i) {
            const int t = start + i;
            mainL = workL[i];
            mainR = workR[i];
            releaseCoefActive = releaseCoefs[i];
            OutputStep(gains[i], restarted[i], dryWetPercent);
            outL[t] = coreOutL;
            outR[t] = coreOutR;
            applied[i] = appliedGain;
            outputLevels[i] = outputLevel;
        }

        inputFollower.UpdateBlock(mainLevels, m);
        detectorFollower.UpdateBlock(detectorLevels, m);
        gainFollower.UpdateBlock(applied, m);
        outputFollower.UpdateBlock(outputLevels, m);
    }
}
