/*
 * Maps a ResponseCurve onto a drawing area. For caches the area's edges as whole points and its
 * half sizes. The output labels sit at the top and bottom and the time labels at the start, middle
 * and end. Each curve segment is scaled so the curve's duration fills the width and output 1.0
 * fills the height, then clipped to that box. Duration is 0 without a curve, which turns off both
 * the time labels and the segments.
 */
#include "editor/response_plot.h"

#include <algorithm>

namespace {

// Duration of a curve in ms: its last point's time; 0 without a curve of 2 points or more.
double Duration(const ResponseCurve& curve)
{
    if (curve.pointCount < 2)
        return 0.0;
    return curve.timesMs[static_cast<size_t>(curve.pointCount - 1)];
}

} // namespace

GraphRect ResponsePlot::AreaOf(const GraphRect& control)
{
    return PlotAreaOf(control, 4.0f, 0.6f);
}

ResponsePlot ResponsePlot::For(const GraphRect& a)
{
    ResponsePlot p;
    p.area = a;
    p.left = static_cast<int>(a.left);
    p.top = static_cast<int>(a.top);
    p.bottom = static_cast<int>(a.bottom);
    // Integer division truncates; e.g. a height of 61 gives h2 = 30, so the bottom label sits at
    // top + 60, one point above bottom.
    p.h2 = std::max(0, static_cast<int>(a.bottom - a.top) / 2);
    p.w2 = std::max(0, static_cast<int>(a.right - a.left) / 2);
    return p;
}

GraphLabel ResponsePlot::OutputLabel(int k) const
{
    // k = 0 puts the label at the top, reading 100; any other k puts it at top + 2 * h2, reading
    // 0.
    const float y = static_cast<float>(top + 2 * h2 * k);
    return GraphLabel{GraphRect{left - 12.0f, y - 5.0f, left - 2.0f, y + 5.0f}, k == 0 ? 100 : 0};
}

bool ResponsePlot::TimeLabel(const ResponseCurve& curve, int k, GraphLabel& label) const
{
    const double t = Duration(curve);
    // A NaN duration fails this test too.
    if (!(t > 0.0) || k < 0 || k > 2)
        return false;
    const float x = static_cast<float>(left + k * w2);
    const float y = static_cast<float>(top + 2 * h2);
    label.box = GraphRect{x - 5.0f, y + 3.0f, x + 5.0f, y + 13.0f};
    // The middle label truncates half the duration; e.g. 263 ms gives 131.
    label.value = k == 0 ? 0 : static_cast<int>(k == 1 ? t / 2.0 : t);
    return true;
}

bool ResponsePlot::CurveSegment(const ResponseCurve& curve, int k, GraphLine& segment) const
{
    const double t = Duration(curve);
    if (!(t > 0.0) || k < 0 || k + 1 >= curve.pointCount)
        return false;
    const double a = (area.right - area.left) / t; // points per ms
    const double b = area.bottom - area.top;       // points per unit of output
    const size_t i = static_cast<size_t>(k);
    segment = GraphLine{static_cast<float>(left + a * curve.timesMs[i]),
                        static_cast<float>(bottom - b * curve.values[i]),
                        static_cast<float>(left + a * curve.timesMs[i + 1]),
                        static_cast<float>(bottom - b * curve.values[i + 1])};
    // The box spans output 0 to 1 and time 0 to t, so any part of the curve above the full test
    // level is cut off.
    const GraphRect clip{static_cast<float>(left), static_cast<float>(bottom - b), static_cast<float>(left + a * t),
                         static_cast<float>(bottom)};
    return ClipToRect(segment, clip);
}
