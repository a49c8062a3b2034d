/*
 * Lays out the transfer graph in layout points: the grid, the heat-map strips and cells, the axis
 * labels, the threshold lines, the curve and the marker. For rounds the area down to a multiple of
 * 4 points each way, so each 20 dB quarter is a whole number of points. It derives the per-dB
 * scales from that rounded size. The other methods read only these cached integers and scales. X
 * and Y map dB linearly, with -60 dB at the lower-left corner on both axes.
 */
#include "editor/transfer_plot.h"

#include <algorithm>

namespace {
constexpr double kBottomDb = TransferCurve::kBottomDb;
constexpr double kRangeDb = TransferCurve::kTopDb - TransferCurve::kBottomDb;

// Limited to the graph's range; anything that is not a number sits at the bottom.
double InRange(double db)
{
    // NaN fails this comparison and is placed at the bottom.
    if (!(db > kBottomDb))
        return kBottomDb;
    return std::min(db, TransferCurve::kTopDb);
}
} // namespace

GraphRect TransferPlot::AreaOf(const GraphRect& control)
{
    return PlotAreaOf(control, 10.0f, 0.8f);
}

TransferPlot TransferPlot::For(const GraphRect& area)
{
    TransferPlot p;
    // e.g. a height of 203 gives h4 = 50 and rows = 200, so bottom = top + 200 and the last 3
    // points of the area stay unused.
    p.h4 = std::max(0, static_cast<int>(area.bottom - area.top) / 4);
    p.w4 = std::max(0, static_cast<int>(area.right - area.left) / 4);
    p.rows = 4 * p.h4;
    p.cols = 4 * p.w4;
    p.left = static_cast<int>(area.left);
    p.top = static_cast<int>(area.top);
    p.bottom = p.top + p.rows;
    // e.g. cols = 400 over the 80 dB range gives 5 points per dB.
    p.xPerDb = p.cols / kRangeDb;
    p.yPerDb = p.rows / kRangeDb;
    return p;
}

float TransferPlot::X(double db) const { return static_cast<float>(left + (db - kBottomDb) * xPerDb); }

float TransferPlot::Y(double db) const { return static_cast<float>(bottom - (db - kBottomDb) * yPerDb); }

GraphRect TransferPlot::Grid() const
{
    return GraphRect{static_cast<float>(left), static_cast<float>(top), static_cast<float>(left + cols),
                     static_cast<float>(bottom)};
}

GraphRect TransferPlot::InputCell(int i) const
{
    // Each input cell is one point wide, so i runs over cols cells from the left edge.
    return GraphRect{static_cast<float>(left + i), static_cast<float>(top), static_cast<float>(left + i + 1),
                     static_cast<float>(top + kStripDepth)};
}

GraphRect TransferPlot::OutputCell(int i) const
{
    // Cell i is the row i points above bottom; i = 0 is the lowest row.
    return GraphRect{static_cast<float>(left + cols - kStripDepth), static_cast<float>(bottom - i - 1),
                     static_cast<float>(left + cols), static_cast<float>(bottom - i)};
}

GraphRect TransferPlot::InputStrip() const
{
    return GraphRect{static_cast<float>(left), static_cast<float>(top), static_cast<float>(left + cols),
                     static_cast<float>(top + kStripDepth)};
}

GraphRect TransferPlot::OutputStrip() const
{
    return GraphRect{static_cast<float>(left + cols - kStripDepth), static_cast<float>(top),
                     static_cast<float>(left + cols), static_cast<float>(bottom)};
}

GraphLabel TransferPlot::OutputLabel(int k) const
{
    const float y = static_cast<float>(top + k * h4);
    // k = 0 labels 20 at the top, and k = 4 labels -60 at top + 4 * h4, which is bottom.
    return GraphLabel{GraphRect{left - 12.0f, y - 5.0f, left - 2.0f, y + 5.0f}, 20 - 20 * k};
}

GraphLabel TransferPlot::InputLabel(int k) const
{
    const float x = static_cast<float>(left + k * w4);
    // k = 0 labels -60 at left, and k = 4 labels 20 at left + cols.
    return GraphLabel{GraphRect{x - 5.0f, bottom + 5.0f, x + 5.0f, bottom + 15.0f}, -60 + 20 * k};
}

GraphLine TransferPlot::ThresholdHorizontal(double thresholdDb) const
{
    // Truncated to whole points; e.g. -20 dB with yPerDb 2.5 gives 40 * 2.5 = 100, so y = bottom -
    // 100.
    const int t = static_cast<int>((InRange(thresholdDb) - kBottomDb) * yPerDb);
    const float y = static_cast<float>(bottom - t);
    return GraphLine{static_cast<float>(left), y, static_cast<float>(left + cols), y};
}

GraphLine TransferPlot::ThresholdVertical(double thresholdDb) const
{
    const int t = static_cast<int>((InRange(thresholdDb) - kBottomDb) * xPerDb);
    const float x = static_cast<float>(left + t);
    return GraphLine{x, static_cast<float>(bottom), x, static_cast<float>(top)};
}

bool TransferPlot::CurveSegment(const TransferCurve& curve, int k, GraphLine& segment) const
{
    // A grid with no rows or no columns, from an area under 4 points, has no segments.
    if (k < 0 || k + 1 >= curve.pointCount || rows <= 0 || cols <= 0)
        return false;
    const size_t a = static_cast<size_t>(k);
    const size_t b = a + 1;
    segment = GraphLine{X(curve.inputDb[a]), Y(curve.outputDb[a]), X(curve.inputDb[b]), Y(curve.outputDb[b])};
    return ClipToRect(segment, Grid());
}

GraphRect TransferPlot::Marker(double inDb, double outDb) const
{
    // Both edges are truncated the same way as the threshold lines, so the same level gives the
    // same position.
    const int across = static_cast<int>((InRange(inDb) - kBottomDb) * xPerDb);
    const int up = static_cast<int>((InRange(outDb) - kBottomDb) * yPerDb);
    return GraphRect{static_cast<float>(left), static_cast<float>(bottom - up), static_cast<float>(left + across),
                     static_cast<float>(bottom)};
}
