#pragma once

#include "editor/graph_drawing.h"
#include "editor/graph_settings.h"
#include "platform/graphics/igraphics.h"

#include <atomic>
#include <functional>
#include <memory>

// What the two graphs share: a curve of their own (it holds a private core, so it is made
// once), computed from a settings snapshot the plug-in takes under its lock, and the plot
// that places it in the control's bounds.
template <class CurveT, class PlotT>
class GraphScope : public iplug::igraphics::IControl {
public:
    // Gives the settings to draw from: the plug-in's snapshot (not valid without an engine).
    // Called on the UI thread, inside the draw that follows MarkForRecompute.
    using SettingsSource = std::function<GraphSettings()>;

    explicit GraphScope(const iplug::igraphics::IRECT& bounds)
        : IControl(bounds), mCurve(std::make_unique<CurveT>())
    {
        OnResize();
    }

    void OnResize() override { mPlot = PlotT::For(PlotT::AreaOf(graph_drawing::FromRect(mRECT))); }

    void SetSettingsSource(SettingsSource source) { mSettingsSource = std::move(source); }
    // The curve is recomputed from a fresh snapshot at the next draw. Any thread.
    void MarkForRecompute() { mRecompute.store(true, std::memory_order_release); }
    bool RecomputePending() const { return mRecompute.load(std::memory_order_acquire); }

    const CurveT& Curve() const { return *mCurve; }
    const PlotT& Plot() const { return mPlot; }
    const GraphSettings& Settings() const { return mSettings; }

    float mTextSize = 11.f;
    iplug::igraphics::IColor mTextColor{255, 255, 255, 255};
    iplug::igraphics::IColor mCurveColor{191, 223, 223, 223};

protected:
    // At the start of a draw: recomputes the curve if asked to; false when there is nothing
    // to draw (no engine behind the snapshot).
    bool RefreshCurve()
    {
        if (mRecompute.exchange(false, std::memory_order_acq_rel)) {
            mSettings = mSettingsSource ? mSettingsSource() : GraphSettings{};
            mCurve->Compute(mSettings);
        }
        return mSettings.valid;
    }

    PlotT mPlot;
    SettingsSource mSettingsSource;
    GraphSettings mSettings;
    std::unique_ptr<CurveT> mCurve;
    std::atomic<bool> mRecompute{false};
};
