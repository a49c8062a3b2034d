/*
 * Runs a stepped test signal through the graph's compressor core and samples its output for the
 * response graph. SegmentsFor turns the attack, hold and release times into segment ends. RateFor
 * picks a rate that keeps the run within kMaxSamples. Compute then loads the settings, fixes
 * threshold, knee and ratio, restarts the core and feeds the levels one sample at a time.
 */
#include "editor/response_curve.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

ResponseCurve::TestSegments ResponseCurve::SegmentsFor(const GraphSettings& s)
{
    TestSegments t;
    t.t0 = 10.0;
    // Each time counts twice and at least 10 ms; e.g. attackMs 5 gives t1 = 10 + 2 * 10 = 30.
    t.t1 = t.t0 + 2.0 * std::max(s.attackMs, 10.0);
    t.t2 = t.t1 + 2.0 * std::max(s.holdMs, 10.0);
    // The whole test lasts at least 200 ms, even when all three times are short.
    t.t3 = std::max(t.t2 + 2.0 * std::max(s.releaseMs, 10.0), 200.0);
    return t;
}

double ResponseCurve::RateFor(double lengthMs)
{
    const double samples = lengthMs * GraphCore::kRate / 1000.0;
    // The negated test also keeps the graph rate when the sample count is NaN.
    if (!(samples > kMaxSamples))
        return GraphCore::kRate;
    return kMaxSamples * 1000.0 / lengthMs;
}

void ResponseCurve::Compute(const GraphSettings& s)
{
    pointCount = 0;
    if (!s.valid)
        return;
    const TestSegments t = SegmentsFor(s);
    if (!std::isfinite(t.t3))
        return;
    rate = RateFor(t.t3);

    graphCore.Load(s, rate);
    CompressorCore& c = graphCore.core;
    c.thresholdDb = -3.0;
    c.kneeDb = 0.0;
    c.ratio = c.ratioMax; // infinite
    graphCore.Restart();

    const double perMs = rate / 1000.0;
    samples = std::min(static_cast<int>(t.t3 * perMs), kMaxSamples);
    const int ends[3] = {static_cast<int>(t.t0 * perMs), static_cast<int>(t.t1 * perMs),
                         static_cast<int>(t.t3 * perMs)};
    const double levels[3] = {0.0, 1.0, 0.5};

    // Point i at sample i (N - 1) / (n - 1): the first point at the start, the last at the
    // test's last sample, the rest evenly between.
    const int n = std::min(kPointCount, samples);
    const int64_t span = samples - 1;
    int point = 0;
    int64_t next = 0;
    int segment = 0;
    for (int j = 0; j < samples && point < n; ++j) {
        while (segment < 3 && j >= ends[segment])
            ++segment;
        const double level = segment < 3 ? levels[segment] : 0.0;
        c.ProcessSample(level, level, level, level, 100.0);
        if (j == next) {
            timesMs[static_cast<size_t>(point)] = j / perMs;
            values[static_cast<size_t>(point)] = c.coreOutL;
            ++point;
            // With n = 122 and samples = 1000, span is 999, so point 1 lands at sample 999 / 121 =
            // 8 and point 121 at sample 999.
            next = n > 1 ? (point * span) / (n - 1) : samples;
        }
    }
    pointCount = point;
}
