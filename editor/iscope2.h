#pragma once

#include "editor/graph_settings.h"
#include "editor/response_curve.h"
#include "editor/response_plot.h"
#include "platform/graphics/igraphics.h"

#include <atomic>
#include <functional>
#include <memory>

// The response graph: the compressor's output over time for a stepped test level
// (silence, full level, half level), so that attack, hold and release can be seen. It draws
// only from its own curve, computed from a settings snapshot the plug-in takes under its
// lock. No mouse input, no parameter.
class IScope2 : public iplug::igraphics::IControl {
public:
    // Gives the settings to draw from: the plug-in's snapshot (not valid without an engine).
    // Called on the UI thread, inside the draw that follows MarkForRecompute.
    using SettingsSource = std::function<GraphSettings()>;

    explicit IScope2(const iplug::igraphics::IRECT& bounds);

    void Draw(iplug::igraphics::IGraphics& g) override { DrawScope(g); }
    void DrawScope(iplug::igraphics::IGraphics& g);
    void OnResize() override;

    void SetSettingsSource(SettingsSource source) { mSettingsSource = std::move(source); }
    // The curve is recomputed from a fresh snapshot at the next draw. Any thread.
    void MarkForRecompute() { mRecompute.store(true, std::memory_order_release); }
    bool RecomputePending() const { return mRecompute.load(std::memory_order_acquire); }

    const ResponseCurve& Curve() const { return *mCurve; }
    const ResponsePlot& Plot() const { return mPlot; }
    const GraphSettings& Settings() const { return mSettings; }

    float mTextSize = 11.f;
    iplug::igraphics::IColor mTextColor{255, 255, 255, 255};
    iplug::igraphics::IColor mCurveColor{191, 223, 223, 223};

private:
    ResponsePlot mPlot;
    SettingsSource mSettingsSource;
    GraphSettings mSettings;
    std::unique_ptr<ResponseCurve> mCurve; // holds a private core: made once
    std::atomic<bool> mRecompute{false};
};
