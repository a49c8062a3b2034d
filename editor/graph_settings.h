#pragma once

#include "dsp/compressor_core.h"
#include "dsp/graph_settings.h"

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
