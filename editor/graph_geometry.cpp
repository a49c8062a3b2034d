/*
 * Holds the graphs' geometry helpers. ClipToRect trims a segment to a rectangle by finding the
 * range of its parameter that lies inside every edge, computed in double and written back as
 * float. PlotAreaOf places a plot area inside a control's rectangle at a fixed left inset and
 * width fraction.
 */
#include "editor/graph_geometry.h"

#include <cmath>

// Liang-Barsky: the part of the segment for which every edge's test holds.
bool ClipToRect(GraphLine& line, const GraphRect& rect)
{
    if (!(std::isfinite(line.x1) && std::isfinite(line.y1) && std::isfinite(line.x2) && std::isfinite(line.y2)))
        return false;
    const double dx = static_cast<double>(line.x2) - line.x1;
    const double dy = static_cast<double>(line.y2) - line.y1;
    // For each edge, inside means p * u <= q, with u running from 0 at the first point to 1 at the
    // second.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {static_cast<double>(line.x1) - rect.left, static_cast<double>(rect.right) - line.x1,
                         static_cast<double>(line.y1) - rect.top, static_cast<double>(rect.bottom) - line.y1};
    double enter = 0.0;
    double leave = 1.0;
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0)
                return false; // parallel to this edge and outside it
            continue;
        }
        const double u = q[i] / p[i];
        // A negative p marks an edge that the segment enters, which raises enter; a positive p
        // marks one it leaves, which lowers leave. For (-10,5)-(10,5) in a 0..20 square, enter
        // becomes 0.5 and leave stays 1, giving (0,5)-(10,5).
        if (p[i] < 0.0) {
            if (u > enter)
                enter = u;
        } else if (u < leave) {
            leave = u;
        }
    }
    // Written as a negation so that a NaN parameter also rejects the segment.
    if (!(enter <= leave))
        return false;
    // Both new endpoints are measured from the original first point, so it is saved before being
    // overwritten.
    const float x1 = line.x1;
    const float y1 = line.y1;
    line.x1 = static_cast<float>(x1 + enter * dx);
    line.y1 = static_cast<float>(y1 + enter * dy);
    line.x2 = static_cast<float>(x1 + leave * dx);
    line.y2 = static_cast<float>(y1 + leave * dy);
    return true;
}

// A control at (0,0)-(200,100) with topInset 10 and heightFraction 0.5 gives (20,10)-(180,60).
GraphRect PlotAreaOf(const GraphRect& control, float topInset, float heightFraction)
{
    const float w = control.right - control.left;
    const float h = control.bottom - control.top;
    GraphRect a;
    a.left = control.left + 20.0f;
    a.top = control.top + topInset;
    a.right = a.left + 0.8f * w;
    a.bottom = a.top + heightFraction * h;
    return a;
}
