#pragma once

#include "editor/graph_geometry.h"
#include "editor/response_curve.h"

// Geometry of the response graph inside its drawing area: output 0 to 1 (0 to 100 % of
// the full test level) upwards, time from 0 to the last point's time across.
struct ResponsePlot {
    // The drawing area: left = control left + 20, top = control top + 4, 80 % of the
    // control's width and 60 % of its height.
    static GraphRect AreaOf(const GraphRect& control);
    static ResponsePlot For(const GraphRect& area);

    // Output labels: 100 at the top (k = 0) and 0 at the bottom (k = 1).
    GraphLabel OutputLabel(int k) const;
    // Time labels, k = 0 to 2: 0, half and all of the curve's duration (ms); false when
    // there is no curve to give a duration.
    bool TimeLabel(const ResponseCurve& curve, int k, GraphLabel& label) const;
    // Segment k (0 to pointCount - 2) of the curve, clipped to the area; false when there
    // is no such segment or nothing of it lies inside.
    bool CurveSegment(const ResponseCurve& curve, int k, GraphLine& segment) const;

    GraphRect area;
    int left = 0, top = 0, bottom = 0;
    int h2 = 0, w2 = 0; // half the area's height and width, whole points
};
