/*
 * Turns the graphs' plain geometry (rects, lines, colours, labels) into graphics-context types and
 * draw calls. Labels are printed with "%d" in a right-aligned, vertically centred style. DrawCurve
 * asks the plot for each clipped segment of a curve, then draws all surviving segments in one
 * DrawLines call.
 */
#pragma once

#include "editor/graph_geometry.h"
#include "platform/graphics/igraphics.h"

#include <algorithm>
#include <cstdio>
#include <vector>

// The graphs' plain shapes as the graphics context takes them.
namespace graph_drawing {

// IColor takes alpha first, then red, green and blue, matching GraphColour's field order.
inline iplug::igraphics::IColor ToColor(const GraphColour& c) { return {c.a, c.r, c.g, c.b}; }
inline iplug::igraphics::IRECT ToRect(const GraphRect& r) { return {r.left, r.top, r.right, r.bottom}; }
inline GraphRect FromRect(const iplug::igraphics::IRECT& r) { return GraphRect{r.L, r.T, r.R, r.B}; }

// The graphs' labels: white "Roboto-Regular", right-aligned and vertically centred.
inline iplug::igraphics::IText LabelStyle(float size, const iplug::igraphics::IColor& color)
{
    return iplug::igraphics::IText(size, color, "Roboto-Regular", iplug::igraphics::EAlign::Far,
                                   iplug::igraphics::EVAlign::Middle);
}

inline void DrawLabel(iplug::igraphics::IGraphics& g, const iplug::igraphics::IText& style, const GraphLabel& label,
                      const iplug::igraphics::IBlend* blend)
{
    // Sixteen characters hold any int printed with "%d", including its sign and terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", label.value);
    g.DrawText(style, text, ToRect(label.box), blend);
}

inline void DrawSegment(iplug::igraphics::IGraphics& g, const iplug::igraphics::IColor& color, const GraphLine& s,
                        const iplug::igraphics::IBlend* blend, float thickness)
{
    g.DrawLine(color, s.x1, s.y1, s.x2, s.y2, blend, thickness);
}

// A plot's curve as one set of lines: each segment the plot keeps within its area.
template <class Curve, class Plot>
void DrawCurve(iplug::igraphics::IGraphics& g, const iplug::igraphics::IColor& color, const Curve& curve, const Plot& plot,
               const iplug::igraphics::IBlend* blend, float thickness)
{
    std::vector<float> segments;
    // Four floats per segment: 5 points give 4 segments and 16 floats. The max keeps the count at
    // zero for curves with 0 or 1 point.
    segments.reserve(4 * static_cast<size_t>(std::max(curve.pointCount - 1, 0)));
    for (int k = 0; k + 1 < curve.pointCount; ++k) {
        GraphLine s;
        if (plot.CurveSegment(curve, k, s))
            segments.insert(segments.end(), {s.x1, s.y1, s.x2, s.y2});
    }
    // Skips the draw call when the plot rejected every segment.
    if (!segments.empty())
        g.DrawLines(color, segments, blend, thickness);
}

} // namespace graph_drawing
