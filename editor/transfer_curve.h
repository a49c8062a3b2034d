#pragma once

#include "editor/graph_settings.h"

#include <array>

// The transfer graph's curve: the static output level against the input level from -60 to
// +20 dB in even steps, with the gain the audio gets: the static gain of the compressor
// curve, floored at the gain-reduction limit and capped at the boost limit of ratios
// below 1. Make-up gain and look-ahead never move it.
struct TransferCurve {
    static constexpr int kPointCount = 122;
    static constexpr double kBottomDb = -60.0;
    static constexpr double kTopDb = 20.0;
    // The largest gain a ratio below 1 may add above the threshold, as in the audio path.
    static constexpr double kMaxBoostDb = 24.0;

    // Recomputes every point from the settings without allocating. Settings that are not
    // valid leave no curve.
    void Compute(const GraphSettings& s);

    // Output level (dB, -144 for silence) the current curve gives a linear input level.
    double OutputDbFor(double x) const;

    // Marker position for a detector level: input and output in dB rounded to 0.1 dB and
    // limited to the graph's range. Without a curve both are at the bottom of the range.
    struct Marker {
        double inDb = kBottomDb;
        double outDb = kBottomDb;
    };
    Marker MarkerFor(double x) const;

    GraphCore graphCore;
    int pointCount = 0; // 0 or kPointCount
    std::array<double, kPointCount> inputDb{};
    std::array<double, kPointCount> outputDb{};
    int softKnee = 0; // the curve's knee: 1 when kneeDb > 0
};
