#pragma once

#include "dsp/compressor_core.h"
#include "dsp/engine_parameters.h"

// The compressor settings the transfer and response graphs are computed from. The plug-in
// takes them from its parameter settings; the graphs never read the live engine, which the
// audio thread runs and a rebuild may replace at any time.
struct GraphSettings {
    bool valid = false; // false: there is no engine, and the graphs draw nothing
    int envelopeMode = static_cast<int>(EnvelopeMode::AttackHoldRelease);
    int peakHoldEnabled = 0;
    int gainStageMode = static_cast<int>(GainStageMode::Modern);
    double thresholdDb = 0.0;
    double ratio = 1.0;
    double ratioMax = 50.0; // a ratio equal to this counts as infinite
    double kneeDb = 0.0;
    double attackMs = 0.0;
    double holdMs = 0.0;
    double releaseMs = 0.0;
    double maxGrDb = -96.0; // gain-reduction limit
};

// The settings of a core's parameter fields, marked valid. The caller keeps the core from
// changing meanwhile (the plug-in holds its lock).
GraphSettings GraphSettingsOf(const CompressorCore& core);

// The settings an engine given these parameters runs its cores with, marked valid.
GraphSettings GraphSettingsOf(const EngineParameters& p);
