/*
 * Sets up a private compressor core for the graphs. The constructor initialises it at kRate, loads
 * default settings and restarts it once. Load copies a GraphSettings snapshot into the core and
 * pins the remaining controls to fixed values. Restart recomputes the coefficients and returns the
 * envelope, gain, hold, peak-hold, dither and meter state to its start.
 */
#include "editor/graph_settings.h"

namespace {
constexpr uint32_t kDitherSeed = 1; // graphs repeat exactly
} // namespace

GraphCore::GraphCore()
{
    core.Init(kRate);
    Load(GraphSettings{}, kRate);
    Restart(); // sizes the level windows once: later recomputes find them in place
}

void GraphCore::Load(const GraphSettings& s, double rate)
{
    CompressorCore& c = core;
    c.sampleRate = rate;
    c.envelopeMode = s.envelopeMode;
    c.peakHoldEnabled = s.peakHoldEnabled;
    c.gainStageMode = s.gainStageMode;
    c.thresholdDb = s.thresholdDb;
    c.ratio = s.ratio;
    c.ratioMax = s.ratioMax;
    c.kneeDb = s.kneeDb;
    c.attackMs = s.attackMs;
    c.holdMs = s.holdMs;
    c.releaseMs = s.releaseMs;
    c.maxGrDb = s.maxGrDb;
    // The graphs always use peak detection with no look-ahead, make-up gain or auto release,
    // whatever the snapshot holds.
    c.detectionMode = static_cast<int>(DetectionMode::Peak);
    c.rmsWindowMs = 0.0; // one-sample windows, never used with Peak detection
    c.autoRelease = 0;
    c.makeUpGainDb = 0.0;
    c.autoMakeUpGain = 0;
    c.lookAheadMs = 0.0;
    c.lookAheadSamples = 0;
}

void GraphCore::Restart()
{
    CompressorCore& c = core;
    c.UpdateCoefficients();
    c.envelope = 0.0;
    c.envelopeStage1 = 0.0;
    c.smoothedGain = 1.0;
    c.appliedGain = 1.0;
    c.holdState = static_cast<int>(HoldState::Idle);
    c.holdCounter = 0.0;
    c.peakHoldA = 0.0;
    c.peakHoldB = 0.0;
    c.peakHoldCounterA = 0.0;
    // The second peak-hold counter starts half a hold length ahead of the first.
    c.peakHoldCounterB = c.peakHoldLength / 2.0;
    c.autoReleaseSmoothed = 0.0;
    c.coreOutL = 0.0;
    c.coreOutR = 0.0;
    // The dither generator is reseeded on every restart, so repeated computes produce the same
    // curve.
    c.ditherRandom.Seed(kDitherSeed);
    c.ResetMeterFollowers();
}
