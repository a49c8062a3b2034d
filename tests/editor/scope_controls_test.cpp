// The transfer and response graphs as controls, drawn by the recording back end: what each
// draws for the settings and histograms it was given, and nothing from absent data.
#include "editor/iscope1.h"
#include "editor/iscope2.h"
#include "dsp/level_histogram.h"
#include "platform/graphics/igraphics_recording.h"

#include "graph_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace iplug::igraphics;

namespace {

using Kind = DrawRecord::Kind;

// Keeps the records of one kind in their drawing order, since copy_if preserves order; the tests
// index the result (cross[0], curve.front()) and rely on that order.
std::vector<DrawRecord> Of(const std::vector<DrawRecord>& records, Kind kind)
{
    std::vector<DrawRecord> out;
    std::copy_if(records.begin(), records.end(), std::back_inserter(out),
                 [kind](const DrawRecord& r) { return r.kind == kind; });
    return out;
}

// Matches colours exactly on all four channels, which is how the threshold cross and the curve,
// both drawn as lines, are told apart.
std::vector<DrawRecord> WithColor(const std::vector<DrawRecord>& records, const IColor& color)
{
    std::vector<DrawRecord> out;
    std::copy_if(records.begin(), records.end(), std::back_inserter(out),
                 [&color](const DrawRecord& r) { return r.color == color; });
    return out;
}

// An editor of the layout's size with the two graphs at their places.
struct Editor {
    // Each graph is attached at its layout rectangle and given a settings source; the static_cast
    // recovers the concrete control type from what AttachControl returns. The lambdas capture
    // this, so an Editor must stay where it was built and never be copied.
    Editor()
    {
        scope1 = static_cast<IScope1*>(ui.AttachControl(new IScope1(IRECT(272.f, 216.f, 416.f, 360.f))));
        scope2 = static_cast<IScope2*>(ui.AttachControl(new IScope2(IRECT(272.f, 384.f, 416.f, 436.f))));
        // Every call bumps snapshots and returns settings as they are at that moment, so a test
        // can count the fetches and change what the next fetch sees.
        scope1->SetSettingsSource([this] {
            ++snapshots;
            return settings;
        });
        scope2->SetSettingsSource([this] {
            ++snapshots;
            return settings;
        });
    }

    // Records are cleared first so RecordsOf sees one frame only, and every control is marked
    // dirty so both graphs draw even when nothing of theirs changed.
    void Draw()
    {
        ui.ClearRecords();
        ui.SetAllControlsDirty();
        ui.Draw(ui.GetBounds());
    }

    IGraphicsRecording ui{664, 462, 1.0};
    IScope1* scope1 = nullptr;
    IScope2* scope2 = nullptr;
    GraphSettings settings;
    // Shared by both graphs' sources, so the counts below hold because each test marks only one
    // graph.
    int snapshots = 0;
};

TEST(IScope1, NothingWithoutSettings)
{
    Editor e;
    e.Draw();
    EXPECT_TRUE(e.ui.RecordsOf(e.scope1).empty()) << "never handed any settings";
    e.scope1->MarkForRecompute();
    e.Draw(); // the source gives settings that are not valid: no engine
    // One fetch in two draws: the unmarked first draw never asked the source.
    EXPECT_EQ(e.snapshots, 1);
    EXPECT_TRUE(e.ui.RecordsOf(e.scope1).empty());
}

TEST(IScope1, DrawsLabelsThresholdCrossAndTheWholeCurve)
{
    Editor e;
    // Threshold -20 dB and a 4:1 ratio, as the check on the curve's last point reads them.
    e.settings = Valid(-20.0, 4.0);
    e.scope1->MarkForRecompute();
    e.Draw();
    const std::vector<DrawRecord> records = e.ui.RecordsOf(e.scope1);
    const TransferPlot& p = e.scope1->Plot();

    const std::vector<DrawRecord> texts = Of(records, Kind::Text);
    std::vector<std::string> labels;
    for (const DrawRecord& t : texts) {
        labels.push_back(t.text);
        EXPECT_EQ(t.style.mFont, "Roboto-Regular");
        EXPECT_EQ(t.style.mSize, 11.f);
        EXPECT_EQ(t.style.mAlign, EAlign::Far);
        EXPECT_EQ(t.style.mVAlign, EVAlign::Middle);
        EXPECT_EQ(t.color, (IColor{255, 255, 255, 255}));
    }
    // Five labels per axis, 20 dB apart over -60..20: one axis runs down from 20, the other up
    // from -60.
    EXPECT_EQ(labels, (std::vector<std::string>{"20", "0", "-20", "-40", "-60", "-60", "-40", "-20", "0", "20"}));

    const std::vector<DrawRecord> lines = Of(records, Kind::Line);
    const std::vector<DrawRecord> cross = WithColor(lines, IColor{64, 95, 95, 191});
    ASSERT_EQ(cross.size(), 2u);
    // The plot spans 112 points for 80 dB (1.4 points per dB), from 292 to 404 across and from 338
    // up to 226; -20 dB is 40 dB above -60, so 56 points in from the bottom-left corner.
    EXPECT_EQ(cross[0].rect, (IRECT(292.f, 338.f - 56.f, 404.f, 338.f - 56.f))) << "horizontal at -20 dB out";
    EXPECT_EQ(cross[1].rect, (IRECT(292.f + 56.f, 338.f, 292.f + 56.f, 226.f))) << "vertical at -20 dB in";
    EXPECT_EQ(cross[0].thickness, 1.f);

    const std::vector<DrawRecord> curve = WithColor(lines, IColor{191, 223, 223, 223});
    ASSERT_EQ(curve.size(), static_cast<size_t>(TransferCurve::kPointCount - 1)) << "every segment";
    for (size_t k = 0; k < curve.size(); ++k) {
        EXPECT_EQ(curve[k].thickness, 2.f);
        if (k > 0) {
            EXPECT_FLOAT_EQ(curve[k].rect.L, curve[k - 1].rect.R);
            EXPECT_FLOAT_EQ(curve[k].rect.T, curve[k - 1].rect.B);
        }
    }
    // The curve starts at the bottom-left corner, where -60 dB in gives -60 dB out.
    EXPECT_FLOAT_EQ(curve.front().rect.L, 292.f);
    EXPECT_FLOAT_EQ(curve.front().rect.T, 338.f);
    EXPECT_FLOAT_EQ(curve.back().rect.R, 404.f);
    // +20 dB in is 40 dB over the threshold; at 4:1 that leaves 10 dB over it, -20 + 40 / 4 = -10
    // dB out.
    EXPECT_NEAR(curve.back().rect.B, p.Y(-10.0), 1e-3) << "+20 dB in, 4:1 above -20 dB";

    EXPECT_TRUE(Of(records, Kind::FillRect).empty()) << "empty histograms and markers at -60 dB draw nothing";
}

TEST(IScope1, RecomputesOnlyWhenMarked)
{
    Editor e;
    e.settings = Valid(-20.0, 4.0);
    e.scope1->MarkForRecompute();
    e.Draw();
    e.settings = Valid(-40.0, 4.0);
    // New settings without a mark: the draw keeps the curve already built and the source is not
    // asked, so snapshots stays 1.
    e.Draw();
    EXPECT_EQ(e.snapshots, 1);
    EXPECT_EQ(e.scope1->Settings().thresholdDb, -20.0) << "the curve keeps its last settings";
    e.scope1->MarkForRecompute();
    EXPECT_TRUE(e.scope1->RecomputePending());
    e.Draw();
    EXPECT_EQ(e.scope1->Settings().thresholdDb, -40.0);
    EXPECT_FALSE(e.scope1->RecomputePending());
}

TEST(IScope1, HeatMapColoursByCount)
{
    Editor e;
    e.settings = Valid(-20.0, 4.0);
    e.scope1->MarkForRecompute();
    // Cell colour goes by each band's count against the strip's largest: the input's 100 draws
    // red, its 25 green and its 3 nothing; the output's only band, 10, is its own largest and
    // draws red.
    LevelHistogram input, output;
    ASSERT_TRUE(input.Init(20.0, -60.0));
    ASSERT_TRUE(output.Init(20.0, -60.0));
    for (int i = 0; i < 100; ++i)
        input.Add(100.0); // band 79: the largest
    for (int i = 0; i < 25; ++i)
        input.Add(1e-4); // band 0: a quarter of it
    for (int i = 0; i < 3; ++i)
        input.Add(1.0); // band 59: 3 %, transparent
    for (int i = 0; i < 10; ++i)
        output.Add(1.0); // band 59 only
    e.scope1->InputHistogram().CopyFrom(&input);
    e.scope1->OutputHistogram().CopyFrom(&output);
    e.Draw();
    const TransferPlot& p = e.scope1->Plot();
    const std::vector<DrawRecord> fills = Of(e.ui.RecordsOf(e.scope1), Kind::FillRect);
    const IColor red{255, 255, 0, 0};
    const IColor green{127, 0, 127, 0};
    int inputRed = 0, inputGreen = 0, outputRed = 0;
    for (const DrawRecord& f : fills) {
        // The input strip runs along the plot's top edge and the output strip down its right edge,
        // both kStripDepth deep; every cell must lie wholly in one of them.
        const bool inInputStrip = f.rect.T == p.top && f.rect.B == p.top + TransferPlot::kStripDepth;
        const bool inOutputStrip = f.rect.L == p.left + p.cols - TransferPlot::kStripDepth && f.rect.R == p.left + p.cols;
        ASSERT_TRUE(inInputStrip || inOutputStrip) << "cells only in the strips";
        EXPECT_EQ(f.rect.W() * f.rect.H(), 10.f) << "one point by the strip depth";
        if (inInputStrip && f.color == red) {
            ++inputRed;
            // Band 79 of 80 sits in the last two eightieths of the width, with one point of slack
            // for rounding.
            EXPECT_GT(f.rect.L, p.left + p.cols * 78 / 80 - 1) << "the loudest band is at the right end";
        }
        if (inInputStrip && f.color == green) {
            ++inputGreen;
            EXPECT_LT(f.rect.R, p.left + p.cols / 80 + 2) << "the quietest band is at the left end";
        }
        if (inOutputStrip) {
            EXPECT_EQ(f.color, red);
            ++outputRed;
            // Band 59 is 0 dB, so its cell lies between the heights of 0 dB and -1 dB, within two
            // points; Y grows downward, so Y(0) is the upper bound.
            EXPECT_GE(f.rect.T, p.Y(0.0) - 2.f);
            EXPECT_LE(f.rect.B, p.Y(-1.0) + 2.f);
        }
    }
    EXPECT_GT(inputRed, 0);
    EXPECT_GT(inputGreen, 0);
    EXPECT_GT(outputRed, 0);
    // Every cell was counted once above, so equality shows the input's 3-count band drew no cell.
    EXPECT_EQ(static_cast<int>(fills.size()), inputRed + inputGreen + outputRed) << "3 % band transparent";
}

TEST(IScope1, MarkersFollowTheCurveWithTheLimit)
{
    Editor e;
    // Ratio 50 alone would bring 0 dB in down to -40 + 40 / 50 = -39.2 dB out; maxGrDb of -12
    // holds the reduction to 12 dB, so the marker reaches -12 dB.
    GraphSettings s = Valid(-40.0, 50.0);
    s.maxGrDb = -12.0;
    e.settings = s;
    e.scope1->MarkForRecompute();
    // 1.0 puts the first level at 0 dB; 0.0 for the second lies at the plot's -60 dB floor.
    e.scope1->SetDetectorLevels(1.0, 0.0);
    e.Draw();
    const std::vector<DrawRecord> fills = Of(e.ui.RecordsOf(e.scope1), Kind::FillRect);
    ASSERT_EQ(fills.size(), 1u) << "the level marker at -60 dB draws nothing";
    const TransferPlot& p = e.scope1->Plot();
    EXPECT_EQ(fills[0].color, (IColor{64, 255, 0, 0}));
    // Width for 0 dB in: 60 dB above -60 at 1.4 points per dB is 84; height for -12 dB out: 48 dB
    // above -60 is 67.2, which the test expects as a whole 67.
    EXPECT_EQ(fills[0].rect, (IRECT(292.f, p.bottom - 67.f, 292.f + 84.f, p.bottom))) << "0 dB in, -12 dB out";

    // 0.1 is -20 dB, above the floor, so the second marker now draws as well, in white after the
    // red one.
    e.scope1->SetDetectorLevels(1.0, 0.1);
    e.Draw();
    const std::vector<DrawRecord> both = Of(e.ui.RecordsOf(e.scope1), Kind::FillRect);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1].color, (IColor{64, 255, 255, 255}));
}

TEST(IScope1, DisabledBlend)
{
    Editor e;
    e.settings = Valid(-20.0, 4.0);
    e.scope1->MarkForRecompute();
    e.scope1->SetDisabled(true);
    e.Draw();
    const std::vector<DrawRecord> records = e.ui.RecordsOf(e.scope1);
    ASSERT_FALSE(records.empty());
    for (const DrawRecord& r : records)
        EXPECT_EQ(r.blend, 0.25f);
}

TEST(IScope2, DrawsLabelsAndTheWholeCurve)
{
    Editor e;
    e.settings = Valid(-20.0, 4.0);
    e.scope2->MarkForRecompute();
    e.Draw();
    const std::vector<DrawRecord> records = e.ui.RecordsOf(e.scope2);
    std::vector<std::string> labels;
    for (const DrawRecord& t : Of(records, Kind::Text))
        labels.push_back(t.text);
    EXPECT_EQ(labels, (std::vector<std::string>{"100", "0", "0", "99", "199"}));
    const std::vector<DrawRecord> lines = Of(records, Kind::Line);
    ASSERT_EQ(lines.size(), static_cast<size_t>(ResponseCurve::kPointCount - 1));
    for (const DrawRecord& l : lines) {
        EXPECT_EQ(l.color, (IColor{191, 223, 223, 223}));
        EXPECT_EQ(l.thickness, 1.f);
    }
    const ResponsePlot& p = e.scope2->Plot();
    EXPECT_FLOAT_EQ(lines.front().rect.L, static_cast<float>(p.left));
    EXPECT_FLOAT_EQ(lines.front().rect.T, static_cast<float>(p.bottom)) << "silence at the start";
    EXPECT_FLOAT_EQ(lines.back().rect.R, p.area.right);
}

TEST(IScope2, NothingWithoutSettings)
{
    Editor e;
    e.scope2->MarkForRecompute();
    e.Draw();
    EXPECT_TRUE(e.ui.RecordsOf(e.scope2).empty());
}

} // namespace
