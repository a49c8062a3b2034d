#include "dsp/graph_settings.h"

#include "dsp/compressor_types.h"

GraphSettings GraphSettingsOf(const CompressorCore& core)
{
    GraphSettings s;
    s.valid = true;
    s.envelopeMode = core.envelopeMode;
    s.peakHoldEnabled = core.peakHoldEnabled;
    s.gainStageMode = core.gainStageMode;
    s.thresholdDb = core.thresholdDb;
    s.ratio = core.ratio;
    s.ratioMax = core.ratioMax;
    s.kneeDb = core.kneeDb;
    s.attackMs = core.attackMs;
    s.holdMs = core.holdMs;
    s.releaseMs = core.releaseMs;
    s.maxGrDb = core.maxGrDb;
    return s;
}

GraphSettings GraphSettingsOf(const EngineParameters& p)
{
    GraphSettings s;
    s.valid = true;
    s.envelopeMode = static_cast<int>(EnvelopeModeOf(p.compType));
    s.peakHoldEnabled = PeakHoldOf(p.compType);
    s.gainStageMode = p.gainStageMode;
    s.thresholdDb = p.threshold;
    s.ratio = p.ratio;
    s.ratioMax = p.ratioMax;
    s.kneeDb = p.knee;
    s.attackMs = p.attack;
    s.holdMs = p.hold;
    s.releaseMs = p.release;
    s.maxGrDb = p.maxGr;
    return s;
}
