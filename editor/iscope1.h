#pragma once

#include "editor/graph_settings.h"
#include "editor/heat_map.h"
#include "editor/transfer_curve.h"
#include "editor/transfer_plot.h"
#include "platform/graphics/igraphics.h"

#include <atomic>
#include <functional>
#include <memory>

// The transfer graph: static output level against input level from -60 to +20 dB, the
// threshold as a cross of lines, heat maps of the recent input (top edge) and output (right
// edge) levels, and translucent rectangles for the detector's held peak and current level.
// It draws only from what it owns: its curve, computed from a settings snapshot the plug-in
// takes under its lock, and copies of the histograms. No mouse input, no parameter.
class IScope1 : public iplug::igraphics::IControl {
public:
    // Gives the settings to draw from: the plug-in's snapshot (not valid without an engine).
    // Called on the UI thread, inside the draw that follows MarkForRecompute.
    using SettingsSource = std::function<GraphSettings()>;

    explicit IScope1(const iplug::igraphics::IRECT& bounds);

    void Draw(iplug::igraphics::IGraphics& g) override { DrawScope(g); }
    void DrawScope(iplug::igraphics::IGraphics& g);
    void OnResize() override;

    void SetSettingsSource(SettingsSource source) { mSettingsSource = std::move(source); }
    // The curve is recomputed from a fresh snapshot at the next draw. Any thread.
    void MarkForRecompute() { mRecompute.store(true, std::memory_order_release); }
    bool RecomputePending() const { return mRecompute.load(std::memory_order_acquire); }

    // The detector follower's peak hold and display value (linear): the two markers, placed
    // on the curve at the next draw. UI thread.
    void SetDetectorLevels(double peakHold, double display);
    // The editor's copies of the input and output histograms, filled in place by the meter
    // refresh (for example with Morvane2::CopyHistograms). UI thread.
    HistogramCopy& InputHistogram() { return mInputHistogram; }
    HistogramCopy& OutputHistogram() { return mOutputHistogram; }

    const TransferCurve& Curve() const { return *mCurve; }
    const TransferPlot& Plot() const { return mPlot; }
    const GraphSettings& Settings() const { return mSettings; }

    float mTextSize = 11.f;
    iplug::igraphics::IColor mTextColor{255, 255, 255, 255};
    iplug::igraphics::IColor mCurveColor{191, 223, 223, 223};
    iplug::igraphics::IColor mThresholdColor{64, 95, 95, 191};
    iplug::igraphics::IColor mPeakMarkerColor{64, 255, 0, 0};
    iplug::igraphics::IColor mLevelMarkerColor{64, 255, 255, 255};

private:
    TransferPlot mPlot;
    SettingsSource mSettingsSource;
    GraphSettings mSettings;
    std::unique_ptr<TransferCurve> mCurve; // holds a private core: made once
    std::atomic<bool> mRecompute{false};
    double mPeakLevel = 0.0;
    double mDisplayLevel = 0.0;
    HistogramCopy mInputHistogram;
    HistogramCopy mOutputHistogram;
};
