#include "editor/iscope1.h"

#include "editor/graph_drawing.h"

using namespace iplug::igraphics;
using namespace graph_drawing;

void IScope1::SetDetectorLevels(double peakHold, double display)
{
    mPeakLevel = peakHold;
    mDisplayLevel = display;
}

void IScope1::DrawScope(IGraphics& g)
{
    if (!RefreshCurve())
        return;
    const IBlend* blend = &mBlend;

    // Heat maps: transparent cells are not drawn.
    for (int i = 0; i < mPlot.cols; ++i) {
        const GraphColour c = mInputHistogram.CellColour(i, mPlot.cols);
        if (c.a > 0)
            g.FillRect(ToColor(c), ToRect(mPlot.InputCell(i)), blend);
    }
    for (int i = 0; i < mPlot.rows; ++i) {
        const GraphColour c = mOutputHistogram.CellColour(i, mPlot.rows);
        if (c.a > 0)
            g.FillRect(ToColor(c), ToRect(mPlot.OutputCell(i)), blend);
    }

    const IText style = LabelStyle(mTextSize, mTextColor);
    for (int k = 0; k <= 4; ++k)
        DrawLabel(g, style, mPlot.OutputLabel(k), blend);
    for (int k = 0; k <= 4; ++k)
        DrawLabel(g, style, mPlot.InputLabel(k), blend);

    const GraphLine h = mPlot.ThresholdHorizontal(mSettings.thresholdDb);
    const GraphLine v = mPlot.ThresholdVertical(mSettings.thresholdDb);
    DrawSegment(g, mThresholdColor, h, blend, 1.f);
    DrawSegment(g, mThresholdColor, v, blend, 1.f);

    for (int k = 0; k + 1 < mCurve->pointCount; ++k) {
        GraphLine s;
        if (mPlot.CurveSegment(*mCurve, k, s))
            DrawSegment(g, mCurveColor, s, blend, 2.f);
    }

    const TransferCurve::Marker peak = mCurve->MarkerFor(mPeakLevel);
    const TransferCurve::Marker level = mCurve->MarkerFor(mDisplayLevel);
    const GraphRect peakRect = mPlot.Marker(peak.inDb, peak.outDb);
    const GraphRect levelRect = mPlot.Marker(level.inDb, level.outDb);
    if (!peakRect.Empty())
        g.FillRect(mPeakMarkerColor, ToRect(peakRect), blend);
    if (!levelRect.Empty())
        g.FillRect(mLevelMarkerColor, ToRect(levelRect), blend);
}
