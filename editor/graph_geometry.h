#pragma once

// Plain shapes the graphs are drawn from, in layout points (origin top left).
struct GraphRect {
    float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
    bool Empty() const { return !(right > left && bottom > top); }
};

struct GraphLine {
    float x1 = 0.0f, y1 = 0.0f, x2 = 0.0f, y2 = 0.0f;
};

// A colour as alpha, red, green, blue, each 0 to 255.
struct GraphColour {
    int a = 0, r = 0, g = 0, b = 0;
    bool operator==(const GraphColour&) const = default;
};

// A number drawn with "%d", right-aligned and vertically centred in its box.
struct GraphLabel {
    GraphRect box;
    int value = 0;
};

// Clips a segment to a rectangle (edges included); false when nothing of it is inside.
bool ClipToRect(GraphLine& line, const GraphRect& rect);

// A graph's plot area in its control: 20 points in from the left and topInset from the top,
// 0.8 of the control's width and heightFraction of its height.
GraphRect PlotAreaOf(const GraphRect& control, float topInset, float heightFraction);
