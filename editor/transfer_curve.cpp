/*
 * Samples the compressor's static gain curve as pairs of input and output dB, and gives marker
 * positions for a detector level. Compute loads the settings into the private core at the graph
 * rate. It then evaluates OutputDbFor at evenly spaced input levels. MarkerFor reuses OutputDbFor,
 * so it follows the settings of the last Compute.
 */
#include "editor/transfer_curve.h"

#include "dsp/decibels.h"

#include <algorithm>
#include <cmath>

namespace {

// r(dB): to one decimal, halves rounded up.
double Tenths(double db) { return std::floor(10.0 * db + 0.5) / 10.0; }

} // namespace

void TransferCurve::Compute(const GraphSettings& s)
{
    pointCount = 0;
    if (!s.valid)
        return;
    graphCore.Load(s, GraphCore::kRate);
    graphCore.Restart();
    // The same knee flag goes to ComputeGain for every point and every marker.
    softKnee = graphCore.core.kneeDb > 0.0 ? 1 : 0;

    // Even steps, both ends included.
    const double step = (kTopDb - kBottomDb) / (kPointCount - 1);
    for (int i = 0; i < kPointCount; ++i) {
        // The last point is set to kTopDb exactly, so float error in i * step cannot leave it
        // short.
        const double level = i == kPointCount - 1 ? kTopDb : kBottomDb + i * step;
        const double x = DbToGain(level);
        inputDb[static_cast<size_t>(i)] = LevelDb(x);
        outputDb[static_cast<size_t>(i)] = OutputDbFor(x);
    }
    pointCount = kPointCount;
}

double TransferCurve::OutputDbFor(double x) const
{
    const CompressorCore& c = graphCore.core;
    // The static is computed once, on the first call.
    static const double maxBoost = DbToGain(kMaxBoostDb);
    const double gain = std::clamp(c.ComputeGain(x, softKnee), c.minGain, maxBoost);
    return LevelDb(gain * x);
}

TransferCurve::Marker TransferCurve::MarkerFor(double x) const
{
    Marker m;
    if (pointCount == 0)
        return m;
    m.inDb = std::clamp(Tenths(LevelDb(x)), kBottomDb, kTopDb);
    m.outDb = std::clamp(Tenths(OutputDbFor(x)), kBottomDb, kTopDb);
    return m;
}
