#pragma once

#include "editor/graph_scope.h"
#include "editor/response_curve.h"
#include "editor/response_plot.h"

// The response graph: the compressor's output over time for a stepped test level
// (silence, full level, half level), so that attack, hold and release can be seen. It draws
// only from its own curve, computed from a settings snapshot the plug-in takes under its
// lock. No mouse input, no parameter.
class IScope2 : public GraphScope<ResponseCurve, ResponsePlot> {
public:
    using GraphScope::GraphScope;

    void Draw(iplug::igraphics::IGraphics& g) override { DrawScope(g); }
    void DrawScope(iplug::igraphics::IGraphics& g);
};
