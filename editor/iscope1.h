#pragma once

#include "editor/graph_scope.h"
#include "editor/heat_map.h"
#include "editor/transfer_curve.h"
#include "editor/transfer_plot.h"

// The transfer graph: static output level against input level from -60 to +20 dB, the
// threshold as a cross of lines, heat maps of the recent input (top edge) and output (right
// edge) levels, and translucent rectangles for the detector's held peak and current level.
// It draws only from what it owns: its curve, computed from a settings snapshot the plug-in
// takes under its lock, and copies of the histograms. No mouse input, no parameter.
class IScope1 : public GraphScope<TransferCurve, TransferPlot> {
public:
    using GraphScope::GraphScope;

    void Draw(iplug::igraphics::IGraphics& g) override { DrawScope(g); }
    void DrawScope(iplug::igraphics::IGraphics& g);

    // The detector follower's peak hold and display value (linear): the two markers, placed
    // on the curve at the next draw. UI thread.
    void SetDetectorLevels(double peakHold, double display);
    // The editor's copies of the input and output histograms, filled in place by the meter
    // refresh (for example with Morvane2::CopyHistograms). UI thread.
    HistogramCopy& InputHistogram() { return mInputHistogram; }
    HistogramCopy& OutputHistogram() { return mOutputHistogram; }

    iplug::igraphics::IColor mThresholdColor{64, 95, 95, 191};
    iplug::igraphics::IColor mPeakMarkerColor{64, 255, 0, 0};
    iplug::igraphics::IColor mLevelMarkerColor{64, 255, 255, 255};

private:
    double mPeakLevel = 0.0;
    double mDisplayLevel = 0.0;
    HistogramCopy mInputHistogram;
    HistogramCopy mOutputHistogram;
};
