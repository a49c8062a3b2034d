#include "editor/iscope2.h"

#include "editor/graph_drawing.h"

using namespace iplug::igraphics;
using namespace graph_drawing;

IScope2::IScope2(const IRECT& bounds) : IControl(bounds), mCurve(std::make_unique<ResponseCurve>())
{
    OnResize();
}

void IScope2::OnResize() { mPlot = ResponsePlot::For(ResponsePlot::AreaOf(FromRect(mRECT))); }

void IScope2::DrawScope(IGraphics& g)
{
    if (mRecompute.exchange(false, std::memory_order_acq_rel)) {
        mSettings = mSettingsSource ? mSettingsSource() : GraphSettings{};
        mCurve->Compute(mSettings);
    }
    if (!mSettings.valid)
        return;
    const IBlend* blend = &mBlend;

    const IText style = LabelStyle(mTextSize, mTextColor);
    DrawLabel(g, style, mPlot.OutputLabel(0), blend);
    DrawLabel(g, style, mPlot.OutputLabel(1), blend);
    for (int k = 0; k <= 2; ++k) {
        GraphLabel label;
        if (mPlot.TimeLabel(*mCurve, k, label))
            DrawLabel(g, style, label, blend);
    }

    for (int k = 0; k + 1 < mCurve->pointCount; ++k) {
        GraphLine s;
        if (mPlot.CurveSegment(*mCurve, k, s))
            DrawSegment(g, mCurveColor, s, blend, 1.f);
    }
}
