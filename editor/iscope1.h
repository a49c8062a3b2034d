#pragma once

#include "editor/graph_scope.h"
#include "editor/heat_map.h"
#include "editor/transfer_curve.h"
#include "editor/transfer_plot.h"

#include <vector>

// The transfer graph: static output level against input level from -60 to +20 dB, the
// threshold as a cross of lines, heat maps of the recent input (top edge) and output (right
// edge) levels, and translucent rectangles for the detector's held peak and current level.
// It draws only from what it owns: its curve, computed from a settings snapshot the plug-in
// takes under its lock, and copies of the histograms. No mouse input, no parameter.
class IScope1 : public GraphScope<TransferCurve, TransferPlot> {
public:
    using GraphScope::GraphScope;

    void Draw(iplug::igraphics::IGraphics& g) override;
    void DrawScope(iplug::igraphics::IGraphics& g);
    void Hide(bool hide) override;
    // The meter refresh marks the graph ten times a second; mostly only the markers and a few
    // heat-map cells change, and only those parts are redrawn.
    void GetDirtyAreas(std::vector<iplug::igraphics::IRECT>& areas) const override;

    // The detector follower's peak hold and display value (linear): the two markers, placed
    // on the curve at the next draw. UI thread.
    void SetDetectorLevels(double peakHold, double display);
    // The editor's copies of the input and output histograms, filled in place by the meter
    // refresh (for example with CopyHistograms of editor_controller.h). UI thread.
    HistogramCopy& InputHistogram() { return mInputHistogram; }
    HistogramCopy& OutputHistogram() { return mOutputHistogram; }

    iplug::igraphics::IColor mThresholdColor{64, 95, 95, 191};
    iplug::igraphics::IColor mPeakMarkerColor{64, 255, 0, 0};
    iplug::igraphics::IColor mLevelMarkerColor{64, 255, 255, 255};

private:
    // What changes between refreshes: the heat-map cells' colours and the two markers.
    struct Picture {
        std::vector<GraphColour> input, output;
        GraphRect peak, level;
    };
    Picture CurrentPicture() const;

    double mPeakLevel = 0.0;
    // What the whole rectangle shows (valid: drawn whole since the last change of anything else).
    bool mShownValid = false;
    Picture mShown;
    iplug::igraphics::IRECT mShownRect;
    float mShownWeight = 1.f;
    double mDisplayLevel = 0.0;
    HistogramCopy mInputHistogram;
    HistogramCopy mOutputHistogram;
};
