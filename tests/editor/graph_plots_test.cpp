// Geometry of the transfer and response graphs in the editor's layout, and the heat map's
// colours: what is drawn where, nothing drawn from absent data.
#include "editor/heat_map.h"
#include "dsp/level_histogram.h"
#include "editor/response_plot.h"
#include "editor/transfer_plot.h"

#include "graph_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// The graphs' control rectangles in the editor.
constexpr GraphRect kTransferControl{272.0f, 216.0f, 416.0f, 360.0f};
// Both control rectangles span x 272 to 416, and both laid-out plots are expected to start at x
// 292, so the transfer grid and the response area line up horizontally.
constexpr GraphRect kResponseControl{272.0f, 384.0f, 416.0f, 436.0f};

// The 1e-3 margin lets points that land exactly on an edge after float arithmetic or clipping
// count as inside.
bool Inside(const GraphRect& r, float x, float y)
{
    return x >= r.left - 1e-3f && x <= r.right + 1e-3f && y >= r.top - 1e-3f && y <= r.bottom + 1e-3f;
}

// Checking the top-left and bottom-right corners is enough, provided each rectangle keeps left ≤
// right and top ≤ bottom.
bool Within(const GraphRect& inner, const GraphRect& outer)
{
    return Inside(outer, inner.left, inner.top) && Inside(outer, inner.right, inner.bottom);
}

// Goes from the control rectangle to the drawing area, then to the grid; GridOfTheLayout pins down
// the resulting numbers.
TransferPlot LaidOutTransferPlot() { return TransferPlot::For(TransferPlot::AreaOf(kTransferControl)); }

TEST(HeatColour, ThreeCases)
{
    struct Case {
        double count, largest;
        GraphColour colour;
    };
    const Case cases[] = {
        {1000.0, 1000.0, {255, 255, 0, 0}}, // the largest band: opaque red
        {250.0, 1000.0, {127, 0, 127, 0}},  // a quarter (w = 0.5): half-transparent green
        {39.0, 1000.0, {0, 0, 0, 0}},       // under 4 % (w < 0.2): transparent
        {0.0, 0.0, {0, 0, 0, 0}},           // empty histogram: 0 / 0
        {5.0, 0.0, {255, 255, 0, 0}},       // largest not yet seen: as the largest
        {-1.0, 10.0, {0, 0, 0, 0}},
    };
    // Each failure prints its count and largest, so the failing row of the table can be told
    // apart.
    for (const Case& c : cases)
        EXPECT_EQ(HeatColour(c.count, c.largest), c.colour) << c.count << " of " << c.largest;
    // A quarter of the largest gave w = 0.5 above, so w follows the square root of the share: 810
    // of 1000 gives w = 0.9, and alpha is int(255 * 0.9) = int(229.5) = 229.
    const GraphColour w = HeatColour(0.81 * 1000.0, 1000.0); // w = 0.9
    EXPECT_EQ(w.a, 229);
    EXPECT_EQ(w.r, 183);
    EXPECT_EQ(w.g, 45);
}

TEST(HistogramCopy, CopiesCountsAndMapsCellsToBands)
{
    LevelHistogram h;
    // The range -60 to +20 dB is 80 dB, and the copy expects 80 bins, one per dB; levels beyond
    // either end land in the outermost band.
    ASSERT_TRUE(h.Init(20.0, -60.0));
    for (int i = 0; i < 100; ++i)
        h.Add(100.0); // +40 dB: band 79
    for (int i = 0; i < 25; ++i)
        h.Add(1e-4); // -80 dB: band 0
    HistogramCopy copy;
    copy.CopyFrom(&h);
    ASSERT_EQ(copy.binCount, 80);
    EXPECT_EQ(copy.largest, 100.0);
    const TransferPlot plot = LaidOutTransferPlot();
    // The last cell maps to band 79 (count 100, the largest): opaque red. Cell 0 maps to band 0
    // (count 25, a quarter): half-transparent green. The middle cell maps to a band that was never
    // filled: transparent.
    EXPECT_EQ(copy.CellColour(plot.cols - 1, plot.cols), (GraphColour{255, 255, 0, 0}));
    EXPECT_EQ(copy.CellColour(0, plot.cols), (GraphColour{127, 0, 127, 0}));
    EXPECT_EQ(copy.CellColour(plot.cols / 2, plot.cols), GraphColour{});
    // Clearing the source afterwards shows that the copy keeps its own counts rather than reading
    // through to the histogram.
    h.Clear();
    EXPECT_EQ(copy.largest, 100.0) << "the copy is the editor's own";
}

TEST(HistogramCopy, AbsentOrEmptyHistogramsAreTransparent)
{
    HistogramCopy copy;
    for (int i : {0, 5, 111})
        EXPECT_EQ(copy.CellColour(i, 112), GraphColour{}) << "never copied";
    // A null source leaves zero bins, which every later CellColour call must treat as transparent.
    copy.CopyFrom(nullptr);
    EXPECT_EQ(copy.binCount, 0);
    LevelHistogram noBands; // bins null
    copy.CopyFrom(&noBands);
    EXPECT_EQ(copy.CellColour(0, 112), GraphColour{});
    LevelHistogram empty;
    ASSERT_TRUE(empty.Init(20.0, -60.0));
    copy.CopyFrom(&empty);
    for (int i = 0; i < 112; ++i)
        EXPECT_EQ(copy.CellColour(i, 112), GraphColour{});
    // A cell count of zero and a negative index must both fall back to transparent rather than map
    // to any band.
    EXPECT_EQ(copy.CellColour(0, 0), GraphColour{}) << "no cells";
    EXPECT_EQ(copy.CellColour(-1, 112), GraphColour{});
}

TEST(TransferPlot, GridOfTheLayout)
{
    const TransferPlot p = LaidOutTransferPlot();
    EXPECT_EQ(p.left, 292);
    EXPECT_EQ(p.top, 226);
    // The cols and rows match, so the grid is square in this layout.
    EXPECT_EQ(p.rows, 112); // 4 * int(115.2 / 4)
    EXPECT_EQ(p.cols, 112);
    // The bottom is 226 + 112. h4 = 112 / 4 is the spacing of the five labels, and xPerDb = 112 px
    // / 80 dB = 1.4.
    EXPECT_EQ(p.bottom, 338);
    EXPECT_EQ(p.h4, 28);
    EXPECT_DOUBLE_EQ(p.xPerDb, 1.4);
    EXPECT_FLOAT_EQ(p.X(-60.0), 292.0f);
    EXPECT_FLOAT_EQ(p.Y(20.0), 226.0f);
    const GraphLabel top = p.OutputLabel(0);
    EXPECT_EQ(top.value, 20);
    // The output label's box sits 12 px left of the grid and 5 px above its line (292 - 12, 226 -
    // 5). Input labels sit 5 px below the grid (338 + 5) and 5 px left of their tick.
    EXPECT_EQ(top.box.left, 280.0f);
    EXPECT_EQ(top.box.top, 221.0f);
    // Output labels run from +20 at the top down to -60; input labels run from -60 on the left up
    // to +20.
    EXPECT_EQ(p.OutputLabel(4).value, -60);
    EXPECT_EQ(p.InputLabel(0).value, -60);
    EXPECT_EQ(p.InputLabel(4).value, 20);
    EXPECT_EQ(p.InputLabel(4).box.left, 292.0f + 112.0f - 5.0f);
    EXPECT_EQ(p.InputLabel(4).box.top, 343.0f);
}

// Both strips cover the grid's edge, one cell per point, and stay inside the grid: the
// input strip along the top from the left, the output strip along the right from the bottom.
TEST(TransferPlot, HeatMapStripsLieInsideTheGrid)
{
    const TransferPlot p = LaidOutTransferPlot();
    const GraphRect grid = p.Grid();
    for (int i = 0; i < p.cols; ++i) {
        const GraphRect c = p.InputCell(i);
        EXPECT_TRUE(Within(c, grid)) << i;
        EXPECT_EQ(c.left, p.left + i);
        // Input cell i starts i px from the grid's left edge, so the 112 one-pixel cells fill the
        // width.
        EXPECT_EQ(c.bottom - c.top, TransferPlot::kStripDepth);
    }
    for (int i = 0; i < p.rows; ++i) {
        const GraphRect c = p.OutputCell(i);
        EXPECT_TRUE(Within(c, grid)) << i;
        // Output cells count upward from the grid bottom and end at its right edge.
        EXPECT_EQ(c.bottom, p.bottom - i);
        EXPECT_EQ(c.right, p.left + p.cols);
    }
    // The last output cell reaches the grid's top exactly, so no row is left uncovered or
    // overshoots.
    EXPECT_EQ(p.OutputCell(p.rows - 1).top, p.top);

    // A grid that is not square: the output strip follows the rows.
    const TransferPlot wide = TransferPlot::For(GraphRect{0.0f, 0.0f, 200.0f, 80.0f});
    // In a 200 x 80 area the rows and columns differ; each strip still ends at its own edge of the
    // grid.
    EXPECT_EQ(wide.OutputCell(wide.rows - 1).top, 0.0f);
    EXPECT_EQ(wide.InputCell(wide.cols - 1).right, 200.0f);
}

TEST(TransferPlot, ThresholdCrossAtTheRangeEnds)
{
    const TransferPlot p = LaidOutTransferPlot();
    struct Case {
        double threshold;
        float x, y;
    };
    // For -20 dB, the point is 40 dB above the -60 end, and 40 * 1.4 = 56 px from both the left
    // and the bottom. The -72 dB case is clamped to the -60 end.
    const Case cases[] = {
        {-60.0, 292.0f, 338.0f}, // lower-left corner
        {20.0, 404.0f, 226.0f},  // upper right
        {-72.0, 292.0f, 338.0f}, // outside the range: at its end
        {-20.0, 292.0f + 56.0f, 338.0f - 56.0f},
    };
    for (const Case& c : cases) {
        const GraphLine h = p.ThresholdHorizontal(c.threshold);
        const GraphLine v = p.ThresholdVertical(c.threshold);
        EXPECT_EQ(h.y1, c.y);
        EXPECT_EQ(h.y2, c.y);
        EXPECT_EQ(h.x1, 292.0f);
        EXPECT_EQ(h.x2, 404.0f);
        EXPECT_EQ(v.x1, c.x);
        EXPECT_EQ(v.x2, c.x);
        EXPECT_EQ(v.y1, 338.0f);
        EXPECT_EQ(v.y2, 226.0f);
    }
}

// Every segment is drawn, end to end, from the lower-left corner to +20 dB in.
TEST(TransferPlot, CurveIsAFullPolyline)
{
    auto curve = std::make_unique<TransferCurve>();
    curve->Compute(Valid(-20.0, 4.0));
    const TransferPlot p = LaidOutTransferPlot();
    GraphLine previous{};
    int drawn = 0;
    // Each segment must start where the previous one ended, so the polyline has no gaps.
    for (int k = 0; k < curve->pointCount - 1; ++k) {
        GraphLine s;
        ASSERT_TRUE(p.CurveSegment(*curve, k, s)) << k;
        if (k > 0) {
            EXPECT_FLOAT_EQ(s.x1, previous.x2);
            EXPECT_FLOAT_EQ(s.y1, previous.y2);
        }
        previous = s;
        ++drawn;
    }
    EXPECT_EQ(drawn, TransferCurve::kPointCount - 1);
    GraphLine first;
    ASSERT_TRUE(p.CurveSegment(*curve, 0, first));
    EXPECT_FLOAT_EQ(first.x1, 292.0f);
    EXPECT_FLOAT_EQ(first.y1, 338.0f);
    EXPECT_FLOAT_EQ(previous.x2, 404.0f);
    // With threshold -20 and ratio 4, input +20 is 40 dB over the threshold, so the output is -20
    // + 40 / 4 = -10 dB.
    EXPECT_NEAR(previous.y2, p.Y(-20.0 + 40.0 / 4.0), 1e-3);
    GraphLine none;
    // Index pointCount - 1 has no following point and -1 is out of range, so neither yields a
    // segment.
    EXPECT_FALSE(p.CurveSegment(*curve, curve->pointCount - 1, none));
    EXPECT_FALSE(p.CurveSegment(*curve, -1, none));
}

// A boost (ratio below 1) leaves the grid at its top: that segment is cut at the edge, the
// ones above are not drawn, nothing is drawn outside.
TEST(TransferPlot, CurveLeavingTheGridIsCutAtItsEdge)
{
    auto curve = std::make_unique<TransferCurve>();
    // At ratio 0.5 the output rises 2 dB per dB above -20, so it reaches +20 at input 0 dB and
    // leaves the grid's top there.
    curve->Compute(Valid(-20.0, 0.5));
    const TransferPlot p = LaidOutTransferPlot();
    const GraphRect grid = p.Grid();
    int drawn = 0;
    bool touchedTop = false;
    for (int k = 0; k < curve->pointCount - 1; ++k) {
        GraphLine s;
        if (!p.CurveSegment(*curve, k, s))
            continue;
        ++drawn;
        EXPECT_TRUE(Inside(grid, s.x1, s.y1) && Inside(grid, s.x2, s.y2)) << k;
        // A segment clipped at the top ends on the grid's top edge, within the float margin.
        touchedTop = touchedTop || std::fabs(s.y2 - grid.top) < 1e-3f;
    }
    EXPECT_TRUE(touchedTop);
    EXPECT_GT(drawn, 60);
    EXPECT_LT(drawn, TransferCurve::kPointCount - 1);
}

TEST(TransferPlot, MarkersStartAtTheLowerLeftCorner)
{
    const TransferPlot p = LaidOutTransferPlot();
    const GraphRect bottom = p.Marker(-60.0, -60.0);
    EXPECT_TRUE(bottom.Empty()) << "markers at -60 dB draw nothing";
    // A marker is a rectangle from the lower-left corner: its width comes from the first level and
    // its height from the second, each measured from -60 dB.
    const GraphRect m = p.Marker(0.0, -12.0);
    EXPECT_EQ(m.left, 292.0f);
    EXPECT_EQ(m.bottom, 338.0f);
    EXPECT_EQ(m.right, 292.0f + 84.0f); // int(60 * 1.4)
    EXPECT_EQ(m.top, 338.0f - 67.0f);   // int(48 * 1.4)
    // A NaN level gives an empty rectangle, so nothing is drawn.
    EXPECT_TRUE(p.Marker(std::nan(""), 0.0).Empty());
}

TEST(TransferPlot, NothingFromAnEmptyOrSinglePointCurve)
{
    const TransferPlot p = LaidOutTransferPlot();
    auto curve = std::make_unique<TransferCurve>();
    GraphLine s;
    EXPECT_FALSE(p.CurveSegment(*curve, 0, s)) << "never computed";
    curve->Compute(Valid(-20.0, 4.0));
    // Forcing one point leaves no segment, even though the curve was computed.
    curve->pointCount = 1;
    EXPECT_FALSE(p.CurveSegment(*curve, 0, s));
    // A 2 x 2 area leaves zero rows, so even a full curve draws nothing.
    const TransferPlot degenerate = TransferPlot::For(GraphRect{10.0f, 10.0f, 12.0f, 12.0f});
    EXPECT_EQ(degenerate.rows, 0);
    curve->Compute(Valid(-20.0, 4.0));
    EXPECT_FALSE(degenerate.CurveSegment(*curve, 3, s));
}

TEST(ResponsePlot, LabelsAndCurveInTheLayout)
{
    auto curve = std::make_unique<ResponseCurve>();
    curve->Compute(Valid(-20.0, 4.0));
    const ResponsePlot p = ResponsePlot::For(ResponsePlot::AreaOf(kResponseControl));
    EXPECT_EQ(p.left, 292);
    EXPECT_EQ(p.top, 388);
    // The label's box top is top + 2 * h2 - 5 = 388 + 30 - 5.
    EXPECT_EQ(p.h2, 15); // int(31.2) / 2
    EXPECT_EQ(p.OutputLabel(0).value, 100);
    EXPECT_EQ(p.OutputLabel(1).value, 0);
    EXPECT_EQ(p.OutputLabel(1).box.top, 388.0f + 30.0f - 5.0f);
    const double t = curve->timesMs.back();
    // Time labels sit at 0, half and all of the last sample's time, each truncated to an int.
    const int expected[3] = {0, static_cast<int>(t / 2.0), static_cast<int>(t)};
    for (int k = 0; k < 3; ++k) {
        GraphLabel label;
        ASSERT_TRUE(p.TimeLabel(*curve, k, label));
        EXPECT_EQ(label.value, expected[k]);
        EXPECT_EQ(label.box.left, 292.0f + k * p.w2 - 5.0f);
    }
    EXPECT_EQ(expected[2], 199) << "200 ms test, last sample";
    GraphLine previous{};
    for (int k = 0; k < curve->pointCount - 1; ++k) {
        GraphLine s;
        ASSERT_TRUE(p.CurveSegment(*curve, k, s)) << k;
        if (k > 0) {
            EXPECT_FLOAT_EQ(s.x1, previous.x2);
        }
        previous = s;
    }
    // The last segment ends on the area's right edge.
    EXPECT_FLOAT_EQ(previous.x2, p.area.right) << "the curve spans the area";
}

TEST(ResponsePlot, NothingFromAnEmptyOrSinglePointCurve)
{
    const ResponsePlot p = ResponsePlot::For(ResponsePlot::AreaOf(kResponseControl));
    auto curve = std::make_unique<ResponseCurve>();
    GraphLabel label;
    GraphLine s;
    EXPECT_FALSE(p.TimeLabel(*curve, 0, label));
    EXPECT_FALSE(p.CurveSegment(*curve, 0, s));
    curve->Compute(Valid(-20.0, 4.0));
    curve->pointCount = 1; // one point: no duration to divide by
    EXPECT_FALSE(p.TimeLabel(*curve, 2, label));
    EXPECT_FALSE(p.CurveSegment(*curve, 0, s));
}

TEST(GraphGeometry, ClipToRect)
{
    const GraphRect r{0.0f, 0.0f, 10.0f, 10.0f};
    GraphLine inside{1, 1, 9, 9};
    EXPECT_TRUE(ClipToRect(inside, r));
    EXPECT_EQ(inside.x2, 9.0f);
    GraphLine across{-5, 5, 15, 5};
    // The horizontal line from x -5 to 15 is cut to x 0 to 10; its y stays 5.
    EXPECT_TRUE(ClipToRect(across, r));
    EXPECT_FLOAT_EQ(across.x1, 0.0f);
    EXPECT_FLOAT_EQ(across.x2, 10.0f);
    // Both ends have x < 0, so the line never enters the rectangle and the clip reports false.
    GraphLine outside{-5, -5, -1, 20};
    EXPECT_FALSE(ClipToRect(outside, r));
    // A NaN coordinate makes the clip report false, so nothing is drawn.
    GraphLine nan{std::nanf(""), 1, 5, 5};
    EXPECT_FALSE(ClipToRect(nan, r));
}

} // namespace
