#pragma once

#include "dsp/compressor_core.h"

// The compressor settings the transfer and response graphs are computed from. The plug-in
// copies them from its engine under its lock; the graphs never read the live engine, which
// the audio thread runs and a rebuild may replace at any time.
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

// A graph's private core, made once and reused for every recompute so that a recompute
// never allocates: Init at a fixed rate, then Load per recompute.
struct GraphCore {
    // The graphs' processing rate: their curves do not depend on the plug-in's rate.
    static constexpr double kRate = 48000.0;

    GraphCore();

    // Stores the settings at a rate (kRate or lower) with what no graph shows switched
    // off: Peak detection (the graph's test levels are steps, whose DC a K-weighting would
    // remove), no level window, look-ahead, automatic release or make-up. The caller may
    // change fields further, then calls Restart.
    void Load(const GraphSettings& s, double rate);

    // Derives the coefficients and puts the running state back where a fresh core starts,
    // so every recompute starts from silence and repeats exactly (fixed dither seed).
    void Restart();

    CompressorCore core;
};
