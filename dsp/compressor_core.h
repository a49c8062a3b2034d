#pragma once

#include "dsp/compressor_types.h"
#include "dsp/delay_line.h"
#include "dsp/dither_random.h"
#include "dsp/level_window.h"
#include "dsp/meter_follower.h"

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
    // Copies the parameter fields (no coefficients, no state) from another core.
    void CopyParameters(const CompressorCore& source);
    // Level followers back to 0, the gain follower back to 1.
    void ResetMeterFollowers();
    // One stereo sample; results in coreOutL/coreOutR, the level fields and the followers.
    void ProcessSample(double inMainL, double inMainR, double inDetectorL, double inDetectorR,
                       double dryWetPercent);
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
    double autoReleaseSmoothed = 0.0;
    double autoReleaseSmootherCoef = 0.0;
    double coreOutL = 0.0;
    double coreOutR = 0.0;

    // The look-ahead delays keep running after the look-ahead went to 0 until their glide
    // has come down to one sample (no jump); once stopped they are stale and start empty
    // when the look-ahead comes back (they must not replay old audio).
    int lookAheadDraining = 0;
    int lookAheadStale = 0;

    // History kept beyond the look-ahead, so that a growing look-ahead glides over real audio:
    // 0.1 s covers the glide of any step up to about 0.19 s exactly.
    static int DelayHeadroom(double rate);
    // Grows `lines` to hold `delaySamples` plus the headroom (never shrinks); then sets their
    // target, limited to what they hold. Returns the capacity. Not for the audio thread.
    static int PrepareDelays(DelayLine* lines, int count, int capacity, int delaySamples, double rate);
    // The start/stop rule above for a set of lines that share one target; `wasRunning` tells
    // whether they ran until now. Call with the new target set.
    // lastInputs: per line, the last sample its input saw, for a line that starts again.
    static void FollowLookAhead(DelayLine* lines, int count, int delaySamples, int& draining, int& stale,
                                bool wasRunning, const double* lastInputs);

    // Detection the peak-hold cycle was last started for; a push that changes neither
    // it nor the cycle length keeps the holders running.
    int peakHoldDetectionMode = -1;
    // Automatic-release coefficient below the threshold (1 ms) and the level under
    // which the detector is certainly below the threshold (skips the logarithm).
    double autoReleaseIdleCoef = 0.0;
    double autoReleaseQuietLevel = 0.0;

private:
    double GainAboveThreshold(double x) const;
    double LevelOf(LevelWindow& window, double left, double right);
};
