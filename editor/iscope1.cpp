/*
 * Draws the transfer graph and works out which of its parts need redrawing. mShown keeps the
 * heat-map colours and marker rectangles the control last showed as a whole, and Draw updates or
 * drops that record after each draw. GetDirtyAreas compares the current picture against it and
 * reports only the changed cell runs and marker strips. Whenever the record is not valid, it
 * reports the whole rectangle instead. CurrentPicture uses the same cell colours and marker
 * placement as DrawScope, so a comparison matches what is drawn.
 */
#include "editor/iscope1.h"

#include "editor/graph_drawing.h"

#include <algorithm>

using namespace iplug::igraphics;
using namespace graph_drawing;

namespace {
bool SameRect(const GraphRect& a, const GraphRect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
} // namespace

// Only stores the levels; the markers are placed on the curve when CurrentPicture or DrawScope
// runs.
void IScope1::SetDetectorLevels(double peakHold, double display)
{
    mPeakLevel = peakHold;
    mDisplayLevel = display;
}

IScope1::Picture IScope1::CurrentPicture() const
{
    Picture p;
    // A negative column or row count gives an empty strip rather than an enormous size.
    p.input.resize(static_cast<size_t>(std::max(mPlot.cols, 0)));
    for (int i = 0; i < mPlot.cols; ++i)
        p.input[static_cast<size_t>(i)] = mInputHistogram.CellColour(i, mPlot.cols);
    p.output.resize(static_cast<size_t>(std::max(mPlot.rows, 0)));
    for (int i = 0; i < mPlot.rows; ++i)
        p.output[static_cast<size_t>(i)] = mOutputHistogram.CellColour(i, mPlot.rows);
    const TransferCurve::Marker peak = mCurve->MarkerFor(mPeakLevel);
    const TransferCurve::Marker level = mCurve->MarkerFor(mDisplayLevel);
    p.peak = mPlot.Marker(peak.inDb, peak.outDb);
    p.level = mPlot.Marker(level.inDb, level.outDb);
    return p;
}

void IScope1::Draw(IGraphics& g)
{
    // The clip equals the whole rectangle only when this frame redraws all of it, the one case
    // where the picture can be recorded as a whole.
    const bool whole = g.GetClip() == mRECT;
    // Read before DrawScope, so the pending state this frame began with decides.
    const bool recompute = RecomputePending();
    DrawScope(g);
    if (whole) {
        // An invalid settings snapshot leaves the record invalid even after a whole draw, so the
        // next GetDirtyAreas asks for the whole rectangle.
        mShownValid = mSettings.valid;
        mShown = CurrentPicture();
        mShownRect = mRECT;
        mShownWeight = mBlend.mWeight;
    } else if (recompute || (mShownValid && !(mRECT == mShownRect))) {
        mShownValid = false; // part of the rectangle shows a new curve
    } else if (mShownValid) {
        const Picture now = CurrentPicture();
        if (!(now.input == mShown.input) || !(now.output == mShown.output) || !SameRect(now.peak, mShown.peak) ||
            !SameRect(now.level, mShown.level) || mBlend.mWeight != mShownWeight) {
            // Dirty: this frame draws every part that changed (GetDirtyAreas), so the whole
            // shows the current picture after it. Not dirty: only some other control's part
            // is drawn, and what the rest shows is not known any more.
            if (IsDirty() && mBlend.mWeight == mShownWeight)
                mShown = now;
            else
                mShownValid = false;
        }
    }
}

void IScope1::Hide(bool hide)
{
    // Showing the control again must redraw its whole rectangle, so the record is dropped.
    mShownValid = false;
    IControl::Hide(hide);
}

namespace {
// The strips of the editor between two marker rectangles that share their lower-left corner.
void MarkerChange(const GraphRect& a, const GraphRect& b, std::vector<IRECT>& areas)
{
    if (SameRect(a, b))
        return;
    // When one rectangle is empty, the other is dirty as a whole; when both are empty, nothing is
    // added.
    if (a.Empty() || b.Empty()) {
        const GraphRect& r = a.Empty() ? b : a;
        if (!r.Empty())
            areas.push_back(ToRect(r));
        return;
    }
    // Example: a = (10, 50, 20, 100) and b = (10, 40, 30, 100) give a right strip (20, 40, 30,
    // 100) and a top strip (10, 40, 30, 50), which together cover all that only one of them
    // covers.
    const float top = std::min(a.top, b.top), right = std::max(a.right, b.right);
    if (a.right != b.right)
        areas.push_back(IRECT(std::min(a.right, b.right), top, right, a.bottom));
    if (a.top != b.top)
        areas.push_back(IRECT(a.left, top, right, std::max(a.top, b.top)));
}
} // namespace

void IScope1::GetDirtyAreas(std::vector<IRECT>& areas) const
{
    if (!mShownValid || IsHidden() || RecomputePending() || !(mRECT == mShownRect) || mBlend.mWeight != mShownWeight ||
        !mSettings.valid) {
        areas.push_back(mRECT);
        return;
    }
    const Picture now = CurrentPicture();
    // A change in the column or row count makes cell indices incomparable.
    if (now.input.size() != mShown.input.size() || now.output.size() != mShown.output.size()) {
        areas.push_back(mRECT);
        return;
    }
    // Changed cells of each strip, as one run from the first to the last.
    auto cells = [&](const std::vector<GraphColour>& a, const std::vector<GraphColour>& b, bool input) {
        // Example: changes at cells 3 and 7 only give one area from cell 3 to cell 7, including
        // the unchanged cells between them.
        int first = -1, last = -1;
        for (size_t i = 0; i < a.size(); ++i)
            if (!(a[i] == b[i])) {
                if (first < 0)
                    first = static_cast<int>(i);
                last = static_cast<int>(i);
            }
        if (first < 0)
            return;
        const GraphRect f = input ? mPlot.InputCell(first) : mPlot.OutputCell(first);
        const GraphRect l = input ? mPlot.InputCell(last) : mPlot.OutputCell(last);
        areas.push_back(ToRect(f).Union(ToRect(l)));
    };
    cells(now.input, mShown.input, true);
    cells(now.output, mShown.output, false);
    // Each marker's old and new rectangles are compared, dirtying what it left and what it now
    // covers.
    MarkerChange(mShown.peak, now.peak, areas);
    MarkerChange(mShown.level, now.level, areas);
    // Anti-aliased edges at fractional scales reach into the next pixel.
    for (IRECT& r : areas)
        r = r.GetPadded(1.f);
}

void IScope1::DrawScope(IGraphics& g)
{
    if (!RefreshCurve())
        return;
    const IBlend* blend = &mBlend;

    // Heat maps: each strip in one go (transparent cells show nothing).
    std::vector<IColor> cells(static_cast<size_t>(std::max(mPlot.cols, 0)));
    for (int i = 0; i < mPlot.cols; ++i)
        cells[static_cast<size_t>(i)] = ToColor(mInputHistogram.CellColour(i, mPlot.cols));
    if (!cells.empty())
        g.FillCells(cells, ToRect(mPlot.InputStrip()), EDirection::Horizontal, blend);
    // The same vector is reused for the rows, with every cell reset to the default colour.
    cells.assign(static_cast<size_t>(std::max(mPlot.rows, 0)), IColor());
    for (int i = 0; i < mPlot.rows; ++i)
        cells[static_cast<size_t>(i)] = ToColor(mOutputHistogram.CellColour(i, mPlot.rows));
    if (!cells.empty())
        g.FillCells(cells, ToRect(mPlot.OutputStrip()), EDirection::Vertical, blend);

    const IText style = LabelStyle(mTextSize, mTextColor);
    // Five labels per axis, for k from 0 to 4.
    for (int k = 0; k <= 4; ++k)
        DrawLabel(g, style, mPlot.OutputLabel(k), blend);
    for (int k = 0; k <= 4; ++k)
        DrawLabel(g, style, mPlot.InputLabel(k), blend);

    const GraphLine h = mPlot.ThresholdHorizontal(mSettings.thresholdDb);
    const GraphLine v = mPlot.ThresholdVertical(mSettings.thresholdDb);
    DrawSegment(g, mThresholdColor, h, blend, 1.f);
    DrawSegment(g, mThresholdColor, v, blend, 1.f);

    // The curve is drawn after the threshold lines and before the markers, so the markers lie over
    // it.
    DrawCurve(g, mCurveColor, *mCurve, mPlot, blend, 2.f);

    const TransferCurve::Marker peak = mCurve->MarkerFor(mPeakLevel);
    const TransferCurve::Marker level = mCurve->MarkerFor(mDisplayLevel);
    const GraphRect peakRect = mPlot.Marker(peak.inDb, peak.outDb);
    const GraphRect levelRect = mPlot.Marker(level.inDb, level.outDb);
    if (!peakRect.Empty())
        g.FillRect(mPeakMarkerColor, ToRect(peakRect), blend);
    if (!levelRect.Empty())
        g.FillRect(mLevelMarkerColor, ToRect(levelRect), blend);
}
