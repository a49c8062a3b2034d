/*
 * Draws the response graph after refreshing its curve: the two output-level labels, up to three
 * time labels, then the curve.
 */
#include "editor/iscope2.h"

#include "editor/graph_drawing.h"

using namespace iplug::igraphics;
using namespace graph_drawing;

void IScope2::DrawScope(IGraphics& g)
{
    if (!RefreshCurve())
        return;
    const IBlend* blend = &mBlend;

    const IText style = LabelStyle(mTextSize, mTextColor);
    DrawLabel(g, style, mPlot.OutputLabel(0), blend);
    DrawLabel(g, style, mPlot.OutputLabel(1), blend);
    for (int k = 0; k <= 2; ++k) {
        GraphLabel label;
        // TimeLabel may decline a label, which is then skipped.
        if (mPlot.TimeLabel(*mCurve, k, label))
            DrawLabel(g, style, label, blend);
    }

    DrawCurve(g, mCurveColor, *mCurve, mPlot, blend, 1.f);
}
