#include "editor/heat_map.h"

#include "dsp/level_histogram.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

GraphColour HeatColour(double count, double largest)
{
    double w = std::sqrt(count / largest);
    if (!(w > 0.0)) // also an undefined quotient
        w = 0.0;
    w = std::min(w, 1.0);
    const double s = w < 0.2 ? 0.0 : w;
    GraphColour c;
    c.a = static_cast<int>(255.0 * s);
    c.r = static_cast<int>(255.0 * s * std::max(0.0, 2.0 * (w - 0.5)));
    c.g = static_cast<int>(255.0 * s * (1.0 - std::fabs(2.0 * w - 1.0)));
    c.b = 0;
    return c;
}

void HistogramCopy::Clear()
{
    binCount = 0;
    largest = 0.0;
}

void HistogramCopy::CopyFrom(const LevelHistogram* histogram)
{
    Clear();
    if (histogram == nullptr || histogram->bins == nullptr || histogram->binCount <= 0)
        return;
    const int n = std::min(histogram->binCount, kMaxBins);
    double top = 0.0;
    for (int i = 0; i < n; ++i) {
        const double v = LevelHistogram::Load(histogram->bins[i]);
        bins[static_cast<size_t>(i)] = v;
        top = std::max(top, v);
    }
    // The counts keep rising while they are copied: a band read after `largest` may be
    // above it, so the copy's largest is at least its largest band.
    largest = std::max(LevelHistogram::Load(histogram->largest), top);
    binCount = n;
}

GraphColour HistogramCopy::CellColour(int i, int cellCount) const
{
    if (binCount <= 0 || cellCount <= 0 || i < 0 || i >= cellCount)
        return GraphColour{};
    const int band = static_cast<int>(static_cast<int64_t>(i) * binCount / cellCount);
    return HeatColour(bins[static_cast<size_t>(band)], largest);
}
