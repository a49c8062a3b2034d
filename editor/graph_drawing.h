#pragma once

#include "editor/graph_geometry.h"
#include "platform/graphics/igraphics.h"

#include <cstdio>

// The graphs' plain shapes as the graphics context takes them.
namespace graph_drawing {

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
    char text[16];
    std::snprintf(text, sizeof text, "%d", label.value);
    g.DrawText(style, text, ToRect(label.box), blend);
}

inline void DrawSegment(iplug::igraphics::IGraphics& g, const iplug::igraphics::IColor& color, const GraphLine& s,
                        const iplug::igraphics::IBlend* blend, float thickness)
{
    g.DrawLine(color, s.x1, s.y1, s.x2, s.y2, blend, thickness);
}

} // namespace graph_drawing
