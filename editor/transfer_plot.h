#pragma once

#include "editor/graph_geometry.h"
#include "editor/heat_map.h"
#include "editor/transfer_curve.h"

// Geometry of the transfer graph inside its drawing area: a grid of whole layout points
// rows high and cols wide (multiples of 4), -60 to +20 dB on both axes, the input heat
// map along the top edge, the output heat map along the right edge rising from the bottom.
struct TransferPlot {
    static constexpr int kStripDepth = 10; // heat-map strips, layout points

    // The drawing area: left = control left + 20, top = control top + 10, 80 % of the
    // control's width and height.
    static GraphRect AreaOf(const GraphRect& control);
    static TransferPlot For(const GraphRect& area);

    // Position of a level on either axis, unclipped.
    float X(double db) const;
    float Y(double db) const;
    // The grid's rectangle, where the curve is clipped.
    GraphRect Grid() const;

    // Heat-map cells: InputCell(i), i < cols, along the top edge from the left;
    // OutputCell(i), i < rows, along the right edge from the bottom.
    GraphRect InputCell(int i) const;
    GraphRect OutputCell(int i) const;
    // The strips those cells fill: cols cells across the top, rows cells up the right edge.
    GraphRect InputStrip() const;
    GraphRect OutputStrip() const;

    // Axis labels, k = 0 to 4: the output levels 20 to -60 down the left side, the input
    // levels -60 to 20 along the bottom.
    GraphLabel OutputLabel(int k) const;
    GraphLabel InputLabel(int k) const;

    // The threshold's cross: a horizontal line at its output level, a vertical one at its
    // input level (the threshold limited to the graph's range).
    GraphLine ThresholdHorizontal(double thresholdDb) const;
    GraphLine ThresholdVertical(double thresholdDb) const;

    // Segment k (0 to pointCount - 2) of the curve, clipped to the grid; false when there
    // is no such segment or nothing of it lies inside.
    bool CurveSegment(const TransferCurve& curve, int k, GraphLine& segment) const;

    // A marker: from the lower-left corner to the input level across and the output level
    // up; empty at the bottom of the range.
    GraphRect Marker(double inDb, double outDb) const;

    int left = 0, top = 0;
    int rows = 0, cols = 0;
    int bottom = 0;
    int h4 = 0, w4 = 0;      // a quarter of the grid: 20 dB
    double xPerDb = 0.0, yPerDb = 0.0;
};
