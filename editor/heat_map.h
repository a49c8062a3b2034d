#pragma once

#include "editor/graph_geometry.h"

#include <array>

struct LevelHistogram;

// Colour of a heat-map cell for a band count: w = sqrt(count / largest) limited to 0..1
// (0 when undefined, as with an empty histogram); below w = 0.2 transparent, then from
// half-transparent green at w = 0.5 to opaque red at the largest count.
GraphColour HeatColour(double count, double largest);

// The editor's own copy of a level histogram's bands, so that the heat maps never read a
// histogram that a rebuild has freed and never a count the audio thread is writing.
struct HistogramCopy {
    static constexpr int kMaxBins = 128;

    // Copies the counts (atomic reads); a null histogram or one without bands leaves the
    // copy empty. The caller keeps the histogram alive meanwhile (the plug-in's lock).
    void CopyFrom(const LevelHistogram* histogram);
    void Clear();

    // Colour of cell i of a strip of cellCount cells: the band at i * binCount / cellCount.
    // Transparent when the copy is empty.
    GraphColour CellColour(int i, int cellCount) const;

    std::array<double, kMaxBins> bins{};
    int binCount = 0;
    double largest = 0.0;
};
