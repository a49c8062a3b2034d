#include "dsp/graph_settings.h"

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
