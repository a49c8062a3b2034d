#pragma once

#include "editor/graph_settings.h"

#include <array>

// The response graph's curve: the compressor's output over time for a stepped test level
// (silence, full level, half level), so that attack, hold and release can be seen. The
// test runs on the graph's private core with a threshold of -3 dB, an infinite ratio and
// a hard knee; the points are spread evenly from the first to the last sample.
struct ResponseCurve {
    static constexpr int kPointCount = 122;
    // The test never runs more samples than this, so a recompute stays well inside a frame:
    // a test longer than kMaxSamples at the graph rate runs at a proportionally lower rate
    // (its shortest time constant still spans several samples).
    static constexpr int kMaxSamples = 1 << 16;

    // Ends of the test's segments in ms: silence to t0, full level to t1, half level to t3
    // (t2 splits the half-level part after the hold).
    struct TestSegments {
        double t0 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0;
    };
    static TestSegments SegmentsFor(const GraphSettings& s);

    // Rate the test runs at for a test length in ms: GraphCore::kRate, or lower so that
    // the test takes at most kMaxSamples samples.
    static double RateFor(double lengthMs);

    // Runs the test and fills the points without allocating. Settings that are not valid
    // leave no curve.
    void Compute(const GraphSettings& s);

    GraphCore graphCore;
    int pointCount = 0; // 0 or kPointCount
    std::array<double, kPointCount> timesMs{};
    std::array<double, kPointCount> values{}; // output, 1.0 = the full test level
    double rate = 0.0;  // rate of the last test
    int samples = 0;    // samples of the last test
};
