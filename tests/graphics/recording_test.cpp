// The graphics context on the recording back end: what the base controls draw, what is
// redrawn, hit testing, double clicks, the value prompt, popup menus, the message box,
// tooltips, the corner resizer and the road from a control to the plug-in.
#include "graphics_support.h"

#include "platform/core/iparam.h"
#include "platform/graphics/igraphics_recording.h"
#include "platform/graphics/igraphics_widgets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace iplug::igraphics;
using namespace graphics_test;

namespace {

// A control that counts what reaches it.
struct Probe : IControl {
  // Counts every kind of mouse call and menu result that reaches it, so a test can see which
  // control got an event and how often.
  explicit Probe(const IRECT& r, int param = kNoParameter) : IControl(r, param) {}
  void OnMouseDown(float, float, const IMouseMod& m) override {
    ++downs;
    lastMod = m;
  }
  void OnMouseUp(float, float, const IMouseMod&) override { ++ups; }
  void OnMouseDblClick(float, float, const IMouseMod&) override { ++dbls; }
  void OnMouseDrag(float, float, float dX, float dY, const IMouseMod&) override {
    ++drags;
    sumDY += dY;
  }
  void OnMouseWheel(float, float, const IMouseMod&, float d) override { wheel += d; }
  void OnPopupMenuSelection(IPopupMenu* menu, int valIdx) override {
    ++menuResults;
    resultMenu = menu;
    // resultIdx reads the chosen item from the menu handed back, not valIdx; it is -1 when no menu
    // comes back, as on a dismissal, and stays -2 while no result has arrived.
    resultIdx = menu ? menu->GetChosenItemIdx() : -1;
  }
  // Filled with mBlend, so each record carries the control's blend.
  void Draw(IGraphics& g) override { g.FillRect(COLOR_WHITE, mRECT, &mBlend); }
  int downs = 0, ups = 0, dbls = 0, drags = 0, menuResults = 0, resultIdx = -2;
  float sumDY = 0.f, wheel = 0.f;
  IPopupMenu* resultMenu = nullptr;
  IMouseMod lastMod;
};

// Members are destroyed in reverse order: resources, declared first, outlives the plug-in, which
// owns the graphics whose resource lookup points into resources.
struct Editor {
  Resources resources;
  TestPlugin plugin;
  IGraphicsRecording* g = nullptr;

  Editor() {
    // g keeps a plain pointer taken before the unique_ptr is moved into the plug-in.
    auto graphics = std::make_unique<IGraphicsRecording>(664, 462, 60, 1.0);
    g = graphics.get();
    g->SetResourceLookup(resources.Lookup());
    plugin.OpenEditor(std::move(graphics));
    // "Verdana Normal" is read from verdana.ttf, which Resources fills from DejaVu Sans; the text
    // measurements below depend on that font.
    g->LoadFont("Verdana Normal", "verdana.ttf");
    // The text entry and popup menu controls are attached up front, as the value prompt, menu and
    // text entry tests open them.
    g->AttachTextEntryControl();
    g->AttachPopupMenuControl();
    g->EnableMouseOver(true);
  }
  // A click: press and release, time in ms.
  void Click(float x, float y, double t, IMouseMod mod = IMouseMod(true, false)) {
    // Only the press takes a time, since double clicks are told apart by the times of presses.
    g->ProcessMouseDown(x, y, mod, t);
    g->ProcessMouseUp(x, y, mod);
  }
  // Key sends a key with no position; Type sends one key per byte, so it suits only single-byte
  // characters, and the UTF-8 tests send whole characters with ProcessKeyDown.
  void Key(int vk, const char* text = nullptr) { g->ProcessKeyDown(0, 0, IKeyPress(vk, text)); }
  void Type(const char* text) {
    for (const char* c = text; *c; ++c) {
      const char s[2] = {*c, 0};
      g->ProcessKeyDown(0, 0, IKeyPress(kVK_NONE, s));
    }
  }
};

} // namespace

TEST(Bitmaps, FrameByValueCentredWithTheControlsBlend) {
  Editor e;
  // 20 x 10 points in 4 stacked frames: 40 x 80 pixels at 2x.
  e.resources.files["knob.png"] = MakeFramesPNG(40, 80, {0xff0000ff, 0x00ff00ff, 0x0000ffff, 0xffffffff}, false);
  // Four frames stacked: W and H give the whole image in points, half its 40 x 80 pixels, and FW
  // and FH one frame of it.
  const IBitmap b = e.g->LoadBitmap("knob.png", 4);
  ASSERT_TRUE(b.IsValid());
  EXPECT_EQ(b.W(), 20);
  EXPECT_EQ(b.H(), 40);
  EXPECT_EQ(b.FW(), 20);
  EXPECT_EQ(b.FH(), 10);
  // The control's rectangle is placed at 100, 50 and takes the size of one frame, 20 x 10.
  auto* c = new IBitmapControl(100, 50, b);
  e.g->AttachControl(c);
  EXPECT_EQ(c->GetRECT(), IRECT(100, 50, 120, 60));
  struct Case {
    double value;
    int frame;
  };
  // frame = 1 + floor(v (N - 1) + 0.5), within 1..N.
  for (const Case& k : {Case{0.0, 1}, Case{0.16, 1}, Case{0.17, 2}, Case{0.5, 3}, Case{0.84, 4}, Case{1.0, 4},
                        Case{-3.0, 1}, Case{7.0, 4}}) {
    // Traced: 0.16 × 3 + 0.5 = 0.98 floors to 0, frame 1; 0.17 × 3 + 0.5 = 1.01 floors to 1, frame
    // 2; -3 and 7 fall outside and end at frames 1 and 4.
    c->SetValue(k.value);
    // Marks the control for redraw so DrawDirty below draws its new frame; RecordsOf then keeps
    // only this control's records.
    c->SetDirty(false);
    e.g->ClearRecords();
    ASSERT_TRUE(e.g->DrawDirty());
    const auto r = e.g->RecordsOf(c);
    ASSERT_EQ(r.size(), 1u) << k.value;
    EXPECT_EQ(r[0].kind, DrawRecord::Kind::Bitmap);
    EXPECT_EQ(r[0].bitmap, "knob.png");
    EXPECT_EQ(r[0].frame, k.frame) << k.value;
    EXPECT_EQ(r[0].rect, IRECT(100, 50, 120, 60));
    EXPECT_FLOAT_EQ(r[0].blend, 1.f);
  }
  c->SetDisabled(true);
  e.g->ClearRecords();
  e.g->DrawDirty();
  // A disabled control draws at a quarter blend and returns to full blend once enabled again.
  EXPECT_FLOAT_EQ(e.g->RecordsOf(c).at(0).blend, 0.25f);
  c->SetDisabled(false);
  e.g->ClearRecords();
  e.g->DrawDirty();
  EXPECT_FLOAT_EQ(e.g->RecordsOf(c).at(0).blend, 1.f);
}

TEST(Bitmaps, SideBySideFramesAndThe2xName) {
  Editor e;
  e.resources.files["meter@2x.png"] = MakeFramesPNG(60, 20, {0xff0000ff, 0x00ff00ff, 0x0000ffff}, true);
  e.resources.files["meter.png"] = MakeFramesPNG(30, 10, {0xff0000ff, 0x00ff00ff, 0x0000ffff}, true);
  const IBitmap b = e.g->LoadBitmap("meter.png", 3, true);
  ASSERT_TRUE(b.IsValid());
  EXPECT_EQ(b.W(), 30) << "the 2x file is found and counted at half size";
  EXPECT_EQ(b.FW(), 10);
  EXPECT_EQ(b.FH(), 10);
  // A name with no file and bytes that do not decode both give an invalid bitmap.
  EXPECT_FALSE(e.g->LoadBitmap("missing.png").IsValid());
  e.resources.files["broken.png"] = {1, 2, 3};
  EXPECT_FALSE(e.g->LoadBitmap("broken.png").IsValid());
}

TEST(Fonts, LoadedByNameAndMeasuredWithSizeAscenderMinusDescender) {
  Editor e;
  EXPECT_TRUE(e.g->LoadFont("Roboto-Regular", "Roboto-Regular.ttf"));
  EXPECT_TRUE(e.g->LoadFont("Verdana Bold", "verdanab.ttf"));
  EXPECT_FALSE(e.g->LoadFont("Nothing", "nothing.ttf"));
  const IText t(10.f, COLOR_WHITE, "Verdana Normal", EAlign::Far, EVAlign::Middle);
  IRECT r(0, 0, 100, 20);
  // MeasureText returns the width and rewrites r to the text's box inside it.
  const float w = e.g->MeasureText(t, "000000", r);
  // DejaVu Sans: digits advance 1303 of 2048 units; ascender 1901, descender -483.
  EXPECT_NEAR(w, 6 * 1303.0 * 10.0 / (1901.0 + 483.0), 1e-3);
  // The box is 10 high, the font size; far alignment keeps its right edge at 100 and middle
  // alignment centres it, (20 - 10) / 2 = 5 from the top.
  EXPECT_FLOAT_EQ(r.H(), 10.f);
  EXPECT_FLOAT_EQ(r.R, 100.f) << "far alignment";
  EXPECT_FLOAT_EQ(r.T, 5.f) << "middle alignment";
  IRECT bold(0, 0, 100, 20);
  EXPECT_GT(e.g->MeasureText(IText(10.f, COLOR_WHITE, "Verdana Bold"), "000000", bold), w);
}

TEST(Drawing, OnlyDirtyControlsAndWhatTheyCoverAreRedrawn) {
  Editor e;
  auto* back = new Probe(IRECT(0, 0, 664, 462));
  auto* a = new Probe(IRECT(10, 10, 50, 50));
  auto* b = new Probe(IRECT(300, 300, 350, 350));
  auto* over = new Probe(IRECT(40, 40, 60, 60)); // overlaps a
  e.g->AttachControl(back);
  e.g->AttachControl(a);
  e.g->AttachControl(b);
  e.g->AttachControl(over);
  ASSERT_TRUE(e.g->DrawDirty());
  EXPECT_EQ(e.g->DrawnControls(), (std::vector<int>{0, 1, 2, 3})) << "first frame: everything, in list order";
  e.g->ClearRecords();
  EXPECT_FALSE(e.g->DrawDirty()) << "an idle editor draws nothing";
  EXPECT_TRUE(e.g->Records().empty());
  // a alone is marked, so its rectangle becomes the area to redraw.
  a->SetDirty(false);
  ASSERT_TRUE(e.g->DrawDirty());
  // The background under a, a itself and the control over it; not b.
  EXPECT_EQ(e.g->DrawnControls(), (std::vector<int>{0, 1, 3}));
  // Every record is clipped to the part of its rectangle inside a's, so controls that cover the
  // dirty area only partly draw only that part.
  for (const DrawRecord& r : e.g->Records()) EXPECT_EQ(r.clip, r.rect.Intersect(IRECT(10, 10, 50, 50))) << r.controlIdx;
  e.g->ClearRecords();
  // Hiding b leaves its area to be repainted by the background while b itself is skipped.
  b->Hide(true);
  e.g->DrawDirty();
  EXPECT_EQ(e.g->DrawnControls(), (std::vector<int>{0})) << "a hidden control is not drawn";
}

TEST(Drawing, DirtyRectanglesBecomeDisjointAndStillCoverEverything) {
  struct Case {
    const char* what;
    std::vector<IRECT> rects;
    size_t count; // how many rectangles come out
  };
  const Case cases[] = {
      {"apart stay apart", {IRECT(0, 0, 10, 10), IRECT(20, 0, 30, 10)}, 2},
      {"touching edges do not overlap", {IRECT(0, 0, 10, 10), IRECT(10, 0, 20, 10)}, 2},
      {"one inside another", {IRECT(0, 0, 40, 40), IRECT(10, 10, 20, 20)}, 1},
      {"nearly the same become their union", {IRECT(0, 0, 40, 40), IRECT(2, 2, 42, 42)}, 1},
      // A marker growing by a few points: a strip on its right and one on its top, meeting
      // at the corner. Their union would be the whole square.
      {"an L stays two strips", {IRECT(60, 0, 66, 80), IRECT(0, 0, 66, 6)}, 2},
      {"a cross", {IRECT(40, 0, 50, 100), IRECT(0, 40, 100, 50)}, 3},
      {"a chain", {IRECT(0, 0, 30, 5), IRECT(25, 0, 30, 60), IRECT(25, 55, 90, 60), IRECT(85, 0, 90, 60)}, 0},
  };
  for (const Case& c : cases) {
    std::vector<IRECT> out = c.rects;
    MakeDisjoint(out);
    // A count of 0 leaves the number of pieces unchecked, as for the chain; the disjointness and
    // coverage checks still run.
    if (c.count) {
      EXPECT_EQ(out.size(), c.count) << c.what;
    }
    for (size_t i = 0; i < out.size(); ++i)
      for (size_t j = i + 1; j < out.size(); ++j) EXPECT_FALSE(out[i].Intersects(out[j])) << c.what << ": " << i << ", " << j;
    // Every point the rectangles covered is covered still, and nothing far from them is.
    float area = 0.f, before = 0.f;
    for (const IRECT& r : out) area += r.W() * r.H();
    // A grid of sample points half a point apart over the 100 x 100 square in which every case
    // lies; each point stands for a quarter square point of covered area.
    for (float y = 0.25f; y < 100.f; y += 0.5f)
      for (float x = 0.25f; x < 100.f; x += 0.5f) {
        const auto in = [&](const std::vector<IRECT>& rs) {
          return std::any_of(rs.begin(), rs.end(), [&](const IRECT& r) { return r.Contains(x, y); });
        };
        if (in(c.rects)) {
          before += 0.25f;
          EXPECT_TRUE(in(out)) << c.what << ": " << x << ", " << y;
        }
      }
    // Merging may cover extra area, but at most a quarter more than the input did: "nearly the
    // same" grows from 1756 to 1764, while an L of 840 turned into its 5280 square would fail.
    EXPECT_LE(area, 1.25f * before + 1e-3f) << c.what;
  }
}

TEST(Input, HitTestingRunsFromTheLastControlToTheFirst) {
  Editor e;
  auto* under = new Probe(IRECT(0, 0, 100, 100));
  auto* top = new Probe(IRECT(50, 50, 100, 100));
  auto* ignoring = new Probe(IRECT(0, 0, 100, 100));
  ignoring->SetIgnoreMouse(true);
  e.g->AttachControl(under);
  e.g->AttachControl(top);
  e.g->AttachControl(ignoring);
  e.g->AttachControl(new Probe(IRECT())); // no area: never hit
  // At 60, 60 ignoring is skipped and top, attached after under, wins; 10, 10 lies outside top, so
  // under gets it.
  EXPECT_EQ(e.g->GetMouseControlIdx(60, 60), 1);
  EXPECT_EQ(e.g->GetMouseControlIdx(10, 10), 0);
  EXPECT_EQ(e.g->GetMouseControlIdx(100, 100), -1) << "right and bottom edges are outside";
  // The left and top edges count as inside.
  EXPECT_EQ(e.g->GetMouseControlIdx(0, 0), 0);
  top->Hide(true);
  // A hidden control is passed over in the same way as one that ignores the mouse.
  EXPECT_EQ(e.g->GetMouseControlIdx(60, 60), 0);
}

TEST(Input, DoubleClicksAreSynthesisedFromTwoPresses) {
  struct Case {
    double dt;
    float dx, dy;
    bool sameButton;
    bool dbl;
  };
  // Pairs form within 400 ms, 401 being too late, and within a limit between 4 and 4.5 points on
  // each axis: 4, 4 passes although it lies 5.66 away while 4.5 on x or 5 on y fails, so the limit
  // is per axis. A press with the other button never pairs.
  const Case cases[] = {{0, 0, 0, true, true},     {400, 0, 0, true, true},  {401, 0, 0, true, false},
                        {100, 4, 4, true, true},   {100, 4.5f, 0, true, false}, {100, 0, -5, true, false},
                        {100, 0, 0, false, false}};
  for (const Case& c : cases) {
    Editor e;
    auto* p = new Probe(IRECT(0, 0, 200, 200));
    e.g->AttachControl(p);
    e.Click(50, 50, 1000.0);
    // When sameButton is false the second press uses the other button.
    e.Click(50 + c.dx, 50 + c.dy, 1000.0 + c.dt, IMouseMod(c.sameButton, !c.sameButton));
    EXPECT_EQ(p->dbls, c.dbl ? 1 : 0) << c.dt << " " << c.dx << " " << c.dy;
    // A double click stands in for the second press, so the control sees one down.
    EXPECT_EQ(p->downs, c.dbl ? 1 : 2);
  }
  // A third press starts a new pair; a control may take double clicks as clicks.
  Editor e;
  auto* p = new Probe(IRECT(0, 0, 200, 200));
  e.g->AttachControl(p);
  e.Click(10, 10, 0);
  e.Click(10, 10, 100);
  // The third press comes 100 ms after the second yet starts a new pair instead of forming a
  // second double click, so it counts as a down.
  e.Click(10, 10, 200);
  EXPECT_EQ(p->dbls, 1);
  EXPECT_EQ(p->downs, 2);
  // Both clicks of the new pair reach the control as downs, and no double click is sent.
  p->SetMouseDblAsSingleClick(true);
  e.Click(10, 10, 1000);
  e.Click(10, 10, 1100);
  EXPECT_EQ(p->dbls, 1);
  EXPECT_EQ(p->downs, 4);
}

TEST(Input, DragsGoToTheControlPressedWithTheCursorHiddenUntilRelease) {
  Editor e;
  // Bound to kGain, the knob starts at the parameter's 0 dB, 0.5 of -24..24; 2.0 is its gearing.
  auto* knob = new IKnobControlBase(IRECT(100, 100, 140, 120), kGain, EDirection::Vertical, 2.0);
  e.g->AttachControl(knob);
  const IMouseMod left(true, false);
  e.g->ProcessMouseDown(120, 110, left, 0);
  EXPECT_TRUE(e.g->IsCursorHidden());
  // Up by half the control's height with gearing 2: a quarter of the range.
  e.g->ProcessMouseMove(300, 105, left, 10); // far outside: the drag stays with the knob
  EXPECT_NEAR(knob->GetValue(), 0.5 + 0.25 * 0.5 / 2.0 * 2.0, 1e-9);
  e.g->ProcessMouseUp(300, 105, left);
  EXPECT_FALSE(e.g->IsCursorHidden());
  // The knob's 0.625 is -24 + 0.625 × 48 = 6 dB in the plug-in.
  EXPECT_NEAR(e.plugin.GetParam(kGain)->Value(), 6.0, 1e-9);
  ASSERT_FALSE(e.plugin.changes.empty());
  EXPECT_EQ(e.plugin.changes.back().index, kGain);
  EXPECT_EQ(e.plugin.changes.back().source, iplug::kUI) << "a control's change reaches the plug-in as the editor's";
}

TEST(Input, WheelAndMouseOverReachTheControlUnderThePointer) {
  Editor e;
  auto* a = new Probe(IRECT(0, 0, 100, 100));
  auto* b = new Probe(IRECT(100, 0, 200, 100));
  e.g->AttachControl(a);
  e.g->AttachControl(b);
  // The wheel goes to the control under the pointer, with no press needed.
  e.g->ProcessMouseWheel(150, 50, IMouseMod(), 2.f);
  EXPECT_FLOAT_EQ(b->wheel, 2.f);
  e.g->ProcessMouseMove(50, 50, IMouseMod(), 0);
  EXPECT_TRUE(a->GetMouseIsOver());
  e.g->ProcessMouseMove(150, 50, IMouseMod(), 1);
  EXPECT_FALSE(a->GetMouseIsOver());
  EXPECT_TRUE(b->GetMouseIsOver());
  // GetMouseOver gives b's index, 1, and -1 once the pointer has left the editor.
  EXPECT_EQ(e.g->GetMouseOver(), 1);
  e.g->ProcessMouseLeave();
  EXPECT_FALSE(b->GetMouseIsOver());
  EXPECT_EQ(e.g->GetMouseOver(), -1);
}

TEST(Tooltips, ShownAfterAShortHoverWhenSwitchedOn) {
  Editor e;
  auto* a = new Probe(IRECT(0, 0, 100, 100));
  a->SetTooltip("Threshold (dB)");
  e.g->AttachControl(a);
  e.g->ProcessMouseMove(50, 50, IMouseMod(), 1000);
  // One millisecond before the delay ends nothing shows; at exactly kTooltipDelayMs after the
  // hover began the tooltip shows.
  e.g->ProcessTime(1000 + IGraphics::kTooltipDelayMs - 1);
  EXPECT_EQ(e.g->GetShownTooltip(), "");
  e.g->ProcessTime(1000 + IGraphics::kTooltipDelayMs);
  EXPECT_EQ(e.g->GetShownTooltip(), "Threshold (dB)");
  e.g->ProcessMouseMove(60, 50, IMouseMod(), 1600);
  EXPECT_EQ(e.g->GetShownTooltip(), "") << "moving hides it";
  e.g->EnableTooltips(false);
  // With tooltips off, no length of hover brings one up.
  e.g->ProcessTime(5000);
  EXPECT_EQ(e.g->GetShownTooltip(), "");
}

TEST(BaseControls, SwitchStepsAndWrapsButtonIsMomentary) {
  Editor e;
  e.resources.files["sw.png"] = MakeFramesPNG(20, 60, {0xff0000ff, 0x00ff00ff, 0x0000ffff}, false);
  // The switch is bound to kMode, three states, drawn from a three-frame bitmap; "Medium", choice
  // 1, is 0.5 normalised.
  auto* sw = new IBSwitchControl(0, 0, e.g->LoadBitmap("sw.png", 3), kMode);
  e.g->AttachControl(sw);
  EXPECT_DOUBLE_EQ(sw->GetValue(), 0.5) << "the editor opened with the parameter's value";
  e.Click(5, 5, 0);
  // Each click steps one state: 0.5 to 1.0 is choice 2, "Hard".
  EXPECT_DOUBLE_EQ(sw->GetValue(), 1.0);
  EXPECT_EQ(e.plugin.GetParam(kMode)->Int(), 2);
  e.Click(5, 5, 1000);
  EXPECT_DOUBLE_EQ(sw->GetValue(), 0.0) << "wraps past the last state";
  EXPECT_EQ(e.plugin.GetParam(kMode)->Int(), 0);
  e.Click(5, 5, 1100); // within the double-click time: still a click for a switch
  EXPECT_EQ(e.plugin.GetParam(kMode)->Int(), 1);

  int actions = 0;
  // The action runs on the press; the value is 1 while held and 0 after release, and the release
  // runs no second action.
  auto* button = new IButtonControlBase(IRECT(100, 0, 120, 20), [&](IControl*) { ++actions; });
  e.g->AttachControl(button);
  e.g->ProcessMouseDown(110, 10, IMouseMod(true, false), 5000);
  EXPECT_DOUBLE_EQ(button->GetValue(), 1.0);
  EXPECT_EQ(actions, 1);
  e.g->ProcessMouseUp(110, 10, IMouseMod(true, false));
  EXPECT_DOUBLE_EQ(button->GetValue(), 0.0);
  EXPECT_EQ(actions, 1);
}

TEST(BaseControls, SliderDragMovesOverTheTrackAndCutsStepsTowardZero) {
  Editor e;
  // Bound to kSteps, 0..10 in whole steps; the track is the whole 100-point-high rectangle.
  auto* s = new ISliderControlBase(IRECT(0, 0, 20, 100), kSteps, EDirection::Vertical, 1.0, 10.f);
  e.g->AttachControl(s);
  EXPECT_EQ(s->GetTrackBounds(), IRECT(0, 0, 20, 100));
  const IMouseMod left(true, false);
  e.g->ProcessMouseDown(10, 50, left, 0);
  e.g->ProcessMouseMove(10, 31, left, 1); // up 19 of 100: 0.5 + 0.19 = 0.69, 6.9 steps cut to 6
  EXPECT_DOUBLE_EQ(e.plugin.GetParam(kSteps)->Value(), 6.0);
  e.g->ProcessMouseMove(10, 30, left, 2); // 0.7 exactly
  EXPECT_DOUBLE_EQ(e.plugin.GetParam(kSteps)->Value(), 7.0);
  // Dragging far past the top holds the value at 1.
  e.g->ProcessMouseMove(10, -500, left, 3);
  EXPECT_DOUBLE_EQ(s->GetValue(), 1.0);
  e.g->ProcessMouseMove(10, -499, left, 4); // back at once: the drag value was held at 1
  EXPECT_LT(e.plugin.GetParam(kSteps)->Value(), 10.0);
  e.g->ProcessMouseUp(10, -499, left);
  // Shift or Ctrl: ten times finer.
  e.g->ProcessMouseDown(10, 50, left, 1000);
  const double before = s->GetValue();
  // The third flag is the modifier: a 10-point move, 0.1 unmodified, moves about 0.01, hence the
  // 0.011 tolerance.
  e.g->ProcessMouseMove(10, 40, IMouseMod(true, false, true), 1001);
  EXPECT_NEAR(s->GetValue(), before, 0.011);
  e.g->ProcessMouseUp(10, 40, left);
}

TEST(BaseControls, TextControlRedrawsOnlyForANewText) {
  Editor e;
  auto* t = new ITextControl(IRECT(10, 10, 60, 20), "-inf", IText(10.f, COLOR_WHITE, "Verdana Normal", EAlign::Far));
  e.g->AttachControl(t);
  e.g->DrawDirty();
  e.g->ClearRecords();
  // The same string marks nothing, so the idle frame draws nothing.
  t->SetStr("-inf");
  EXPECT_FALSE(e.g->DrawDirty());
  t->SetStr("-3.0");
  ASSERT_TRUE(e.g->DrawDirty());
  const auto r = e.g->RecordsOf(t);
  ASSERT_EQ(r.size(), 1u) << "a transparent background is not filled";
  EXPECT_EQ(r[0].text, "-3.0");
  EXPECT_EQ(r[0].style.mAlign, EAlign::Far);
}

TEST(ValuePrompt, ChoiceMenuForAnEnumeratedParameter) {
  Editor e;
  auto* c = new IControl(IRECT(10, 10, 60, 30), kMode);
  e.g->AttachControl(c);
  // An enumerated parameter gets a menu of its choices instead of a text field.
  c->PromptUserInput();
  ASSERT_TRUE(e.g->IsPopupMenuOpen());
  EXPECT_EQ(e.g->PopupMenuState(), 1);
  const auto& cols = e.g->GetPopupMenuControl()->Columns();
  ASSERT_EQ(cols.size(), 1u);
  IPopupMenu* menu = cols[0].menu;
  ASSERT_EQ(menu->NItems(), 3);
  EXPECT_STREQ(menu->GetItemText(2), "Hard");
  EXPECT_TRUE(menu->GetItem(1)->GetChecked()) << "the current choice is marked";
  EXPECT_FALSE(menu->GetItem(0)->GetChecked());
  // Choose "Hard" with the mouse.
  const IRECT item = cols[0].itemRects[2];
  // Clicking the centre of item 2's rectangle chooses "Hard", which closes the menu and sets
  // choice 2, 1.0 normalised.
  e.Click(item.MW(), item.MH(), 0);
  EXPECT_FALSE(e.g->IsPopupMenuOpen());
  EXPECT_EQ(e.plugin.GetParam(kMode)->Int(), 2);
  EXPECT_EQ(e.plugin.changes.back().source, iplug::kUI);
  EXPECT_DOUBLE_EQ(c->GetValue(), 1.0);
}

TEST(ValuePrompt, RefusedTextIsMarkedUntilItIsEdited) {
  Editor e;
  auto* c = new IControl(IRECT(10, 10, 70, 30), kGain);
  c->SetText(IText(12.f, COLOR_WHITE, "Verdana Normal"));
  e.g->AttachControl(c);
  // What the open field draws: whether it has a red frame, and the colour of its text.
  auto drawn = [&] {
    e.g->ClearRecords();
    e.g->DrawDirty();
    bool redFrame = false;
    IColor text;
    for (const DrawRecord& r : e.g->Records()) {
      if (r.controlIdx != -1) continue;
      if (r.kind == DrawRecord::Kind::DrawRect && r.color.R > 150 && r.color.G < 80 && r.color.B < 80) redFrame = true;
      if (r.kind == DrawRecord::Kind::Text) text = r.style.mFGColor;
    }
    return std::make_pair(redFrame, text);
  };
  c->PromptUserInput();
  // "loud" replaces the selected starting text; nothing is marked before Return.
  e.Type("loud");
  EXPECT_FALSE(drawn().first);
  // "loud" holds no number, so Return leaves the field open and marks it.
  e.Key(kVK_RETURN);
  ASSERT_TRUE(e.g->IsTextEntryOpen()) << "no value: the prompt stays";
  const auto [frame, colour] = drawn();
  EXPECT_TRUE(frame) << "a visible sign";
  EXPECT_GT(colour.R, 150);
  EXPECT_LT(colour.G, 80);
  // Typing replaces the refused text (it is selected) and takes the mark away.
  e.Type("-6 dB");
  EXPECT_EQ(e.g->GetTextEntryControl()->GetEditText(), "-6 dB");
  EXPECT_FALSE(drawn().first);
  // Return now takes -6 and closes the field.
  e.Key(kVK_RETURN);
  EXPECT_FALSE(e.g->IsTextEntryOpen());
  EXPECT_DOUBLE_EQ(e.plugin.GetParam(kGain)->Value(), -6.0);
}

TEST(ValuePrompt, TextFieldForANumber) {
  struct Case {
    const char* typed;
    int finalKey;
    double expected;
    bool refused; // no value: the field stays open, marked, until Escape
  };
  // -30 is held to the range's -24; dB as the unit, with or without a space and in either case, is
  // taken, another unit is refused; Escape leaves the value at 0 dB, and an empty field keeps it
  // as well.
  const Case cases[] = {{"12.5", kVK_RETURN, 12.5, false}, {"-30", kVK_RETURN, -24.0, false},
                        {"5 dB", kVK_RETURN, 5.0, false},  {"5db", kVK_RETURN, 5.0, false},
                        {"1e1", kVK_RETURN, 10.0, false},  {"abc", kVK_RETURN, 0.0, true},
                        {"5 ms", kVK_RETURN, 0.0, true},   {"7", kVK_ESCAPE, 0.0, false},
                        {"", kVK_RETURN, 0.0, false}}; // nothing typed: the current value stays
  for (const Case& k : cases) {
    Editor e;
    auto* c = new IControl(IRECT(10, 10, 70, 30), kGain);
    c->SetText(IText(12.f, COLOR_WHITE, "Verdana Normal"));
    e.g->AttachControl(c);
    c->PromptUserInput();
    ASSERT_TRUE(e.g->IsTextEntryOpen());
    // The field opens with the value as the parameter formats it, selected, so typing replaces it.
    EXPECT_EQ(e.g->GetTextEntryControl()->GetEditText(), "0.0") << "starts with the current value";
    e.Type(k.typed); // replaces the selected text
    e.Key(k.finalKey);
    EXPECT_EQ(e.g->IsTextEntryOpen(), k.refused) << k.typed;
    EXPECT_EQ(e.g->GetTextEntryControl()->IsRefused(), k.refused) << k.typed;
    if (k.refused) {
      e.Key(kVK_ESCAPE);
      EXPECT_FALSE(e.g->IsTextEntryOpen()) << k.typed;
    }
    // After Return, Escape or both, the plug-in holds the expected value, 0 when nothing was
    // taken.
    EXPECT_DOUBLE_EQ(e.plugin.GetParam(kGain)->Value(), k.expected) << k.typed;
  }
  // Editing keys.
  Editor e;
  auto* c = new IControl(IRECT(10, 10, 70, 30), kGain);
  e.g->AttachControl(c);
  c->PromptUserInput();
  e.Key(kVK_END);
  e.Key(kVK_BACK);
  e.Type("5");
  e.Key(kVK_HOME);
  e.Type("1");
  // Traced: from "0.0", End and Backspace leave "0.", "5" makes "0.5", and Home then "1" puts a 1
  // in front: "10.5".
  EXPECT_EQ(e.g->GetTextEntryControl()->GetEditText(), "10.5");
  e.Key(kVK_RETURN);
  EXPECT_DOUBLE_EQ(e.plugin.GetParam(kGain)->Value(), 10.5);
  // The mouse selects: press at the text's left end, drag past its right end, type over it.
  c->PromptUserInput();
  const IMouseMod left(true, false);
  // A press at 11, one point inside the field's left edge, puts the cursor before the first
  // character.
  e.g->ProcessMouseDown(11, 20, left, 0);
  EXPECT_EQ(e.g->GetTextEntryControl()->GetCursor(), 0);
  e.g->ProcessMouseMove(69, 20, left, 10);
  e.g->ProcessMouseUp(69, 20, left);
  // The drag ends past the text, so the cursor sits after all 4 characters of "10.5" and the whole
  // text is selected.
  EXPECT_EQ(e.g->GetTextEntryControl()->GetCursor(), 4);
  e.Type("-2");
  EXPECT_EQ(e.g->GetTextEntryControl()->GetEditText(), "-2");
  // A click outside the field takes the value as typed.
  e.Click(300, 300, 1000);
  EXPECT_FALSE(e.g->IsTextEntryOpen());
  EXPECT_DOUBLE_EQ(e.plugin.GetParam(kGain)->Value(), -2.0);
}

// Text in UTF-8 is edited by whole characters: keys, selections and the cursor never land
// inside a character's bytes.
TEST(TextEntry, EditsUtf8TextByWholeCharacters) {
  struct Step {
    int vk;
    const char* typed; // the key's text (kVK_NONE)
    bool shift;
    const char* text;  // the field's text after the step
    int cursor;        // in characters
  };
  // "ä" is 2 bytes, "€" 3 and "𝄞" 4.
  const Step steps[] = {{kVK_NONE, "B", false, "B", 1},          {kVK_NONE, "ä", false, "Bä", 2},
                        {kVK_NONE, "€", false, "Bä€", 3},        {kVK_NONE, "𝄞", false, "Bä€𝄞", 4},
                        {kVK_BACK, nullptr, false, "Bä€", 3},    {kVK_LEFT, nullptr, false, "Bä€", 2},
                        {kVK_BACK, nullptr, false, "B€", 1},     {kVK_DELETE, nullptr, false, "B", 1},
                        {kVK_NONE, "ß", false, "Bß", 2},         {kVK_HOME, nullptr, false, "Bß", 0},
                        {kVK_RIGHT, nullptr, true, "Bß", 1},     {kVK_RIGHT, nullptr, true, "Bß", 2},
                        {kVK_NONE, "Ω", false, "Ω", 1},          {kVK_LEFT, nullptr, true, "Ω", 0},
                        {kVK_NONE, "ж", false, "ж", 1},          {kVK_NONE, "\x7f", false, "ж", 1},
                        {kVK_NONE, "\xc2\x85", false, "ж", 1},  {kVK_NONE, "\xc3", false, "ж", 1}};
  // DEL, a C1 control and a byte that is no UTF-8 type nothing.
  Editor e;
  auto* c = new IControl(IRECT(10, 10, 200, 30));
  e.g->AttachControl(c);
  // The field is opened straight on an unbound control with empty text, so each key's effect shows
  // with no parameter in between; Return is never pressed.
  e.g->CreateTextEntry(*c, IText(12.f, COLOR_WHITE, "Verdana Normal"), c->GetRECT(), "");
  ASSERT_TRUE(e.g->IsTextEntryOpen());
  // From Home, two Shift+Right select "Bß", so "Ω" replaces the whole text; Shift+Left then
  // selects the Ω and "ж" replaces it.
  for (const Step& k : steps) {
    e.g->ProcessKeyDown(0, 0, IKeyPress(k.vk, k.typed, k.shift));
    EXPECT_EQ(e.g->GetTextEntryControl()->GetEditText(), k.text) << "after " << (k.typed ? k.typed : "a key");
    EXPECT_EQ(e.g->GetTextEntryControl()->GetCursor(), k.cursor) << "after " << (k.typed ? k.typed : "a key");
  }
}

// A text longer than its field scrolls: the cursor stays inside the field wherever it goes,
// and nothing of the text is drawn outside it.
TEST(TextEntry, ALongTextScrollsSoThatTheCursorStaysInsideTheField) {
  Editor e;
  auto* c = new IControl(IRECT(100, 10, 180, 30));
  e.g->AttachControl(c);
  const std::string text = "Große Bässe für den Überhang, sehr lang";
  e.g->CreateTextEntry(*c, IText(12.f, COLOR_WHITE, "Verdana Normal"), c->GetRECT(), text.c_str());
  IRECT measured;
  // The text measures over 160 points, twice the field's 80, so it cannot show whole and must
  // scroll.
  ASSERT_GT(e.g->MeasureText(IText(12.f, COLOR_WHITE, "Verdana Normal"), text.c_str(), measured), 160.f);
  const IRECT field = c->GetRECT();
  // Among the records not from attached controls, the one Line is the cursor and must lie inside
  // the field, and each text record must be clipped to the field.
  auto check = [&](const std::string& when) {
    e.g->ClearRecords();
    e.g->DrawDirty();
    int cursors = 0;
    for (const DrawRecord& r : e.g->Records()) {
      if (r.controlIdx != -1) continue;
      if (r.kind == DrawRecord::Kind::Line) {
        ++cursors;
        EXPECT_GE(r.rect.L, field.L) << when;
        EXPECT_LE(r.rect.L, field.R) << when;
      }
      if (r.kind == DrawRecord::Kind::Text) {
        EXPECT_FALSE(r.clip.Empty()) << when << ": the text is clipped";
        EXPECT_TRUE(field.Contains(r.clip.L, r.clip.T) && r.clip.R <= field.R && r.clip.B <= field.B)
            << when << ": clipped to the field";
      }
    }
    EXPECT_EQ(cursors, 1) << when;
  };
  check("opened, the cursor at the end");
  e.Key(kVK_HOME);
  check("at the start");
  // Twenty steps right from the start put the cursor in the middle of the text.
  for (int i = 0; i < 20; ++i) e.Key(kVK_RIGHT);
  check("in the middle");
  // A click at the field's left edge puts the cursor at the first character that shows there,
  // not at the text's start, which has scrolled out of view.
  e.Key(kVK_END);
  e.Click(field.L + 1.f, field.MH(), 0);
  // More than 10 characters in means the click landed on scrolled text, not at the text's start.
  EXPECT_GT(e.g->GetTextEntryControl()->GetCursor(), 10);
}

// The field takes 255 bytes of UTF-8; a character past them is refused, and the field says so
// instead of cutting the text unseen.
TEST(TextEntry, ACharacterPastTheByteLimitIsRefusedAndSaid) {
  Editor e;
  auto* c = new IControl(IRECT(100, 10, 300, 30));
  e.g->AttachControl(c);
  e.g->CreateTextEntry(*c, IText(12.f, COLOR_WHITE, "Verdana Normal"), c->GetRECT(), "");
  auto refusalShown = [&] {
    e.g->ClearRecords();
    e.g->DrawDirty();
    for (const DrawRecord& r : e.g->Records())
      if (r.controlIdx == -1 && r.kind == DrawRecord::Kind::Text && r.text.find("Too long") != std::string::npos) return true;
    return false;
  };
  std::string expected;
  // Each "ä" is 2 bytes: 127 of them make 254.
  for (int i = 0; i < 127; ++i) {
    e.g->ProcessKeyDown(0, 0, IKeyPress(kVK_NONE, "ä"));
    expected += "ä";
  }
  e.Type("x"); // 255 bytes
  expected += "x";
  EXPECT_EQ(e.g->GetTextEntryControl()->GetEditText(), expected);
  EXPECT_FALSE(refusalShown());
  // Neither a 1-byte "y" nor a 2-byte "ä" fits past 255, and each is refused whole.
  e.Type("y");
  e.g->ProcessKeyDown(0, 0, IKeyPress(kVK_NONE, "ä"));
  EXPECT_EQ(e.g->GetTextEntryControl()->GetEditText(), expected) << "nothing more is taken";
  EXPECT_TRUE(refusalShown());
  // Two bytes free: one "ä" fits again, and the note goes.
  e.Key(kVK_BACK);
  e.Key(kVK_BACK);
  e.g->ProcessKeyDown(0, 0, IKeyPress(kVK_NONE, "ä"));
  // substr counts bytes: 252 bytes are 126 whole "ä".
  EXPECT_EQ(e.g->GetTextEntryControl()->GetEditText(), expected.substr(0, 252) + "ä");
  EXPECT_FALSE(refusalShown());
}

TEST(PopupMenu, KeyboardNavigationWithSubmenusSeparatorsAndChecks) {
  Editor e;
  auto* p = new Probe(IRECT(0, 0, 50, 20));
  e.g->AttachControl(p);
  IPopupMenu menu;
  // Items by index: 0 the title, 1 the separator, 2 disabled, 3 checked, 4 the submenu.
  menu.AddItem(">> Menu <<");
  menu.AddSeparator();
  menu.AddItem("Disabled", -1, IPopupMenu::Item::kDisabled);
  menu.AddItem("Tooltips", -1, IPopupMenu::Item::kChecked);
  auto* sub = new IPopupMenu();
  sub->AddItem("50%");
  sub->AddItem("100%");
  menu.AddItem("Fixed GUI Scale", sub);

  // No item is highlighted at first, so the first Down lands on item 0.
  e.g->CreatePopupMenu(*p, menu, p->GetRECT());
  auto cols = [&] { return e.g->GetPopupMenuControl()->Columns(); };
  e.Key(kVK_DOWN);
  EXPECT_EQ(cols()[0].highlighted, 0);
  e.Key(kVK_DOWN);
  EXPECT_EQ(cols()[0].highlighted, 3) << "separators and disabled items are skipped";
  e.Key(kVK_DOWN);
  EXPECT_EQ(cols()[0].highlighted, 4);
  e.Key(kVK_DOWN);
  EXPECT_EQ(cols()[0].highlighted, 0) << "wraps";
  e.Key(kVK_UP);
  EXPECT_EQ(cols()[0].highlighted, 4);
  e.Key(kVK_RIGHT);
  ASSERT_EQ(cols().size(), 2u) << "the submenu opens";
  EXPECT_EQ(cols()[1].highlighted, 0);
  EXPECT_GE(cols()[1].rect.L, cols()[0].rect.R - 1.f) << "beside its parent";
  e.Key(kVK_LEFT);
  EXPECT_EQ(cols().size(), 1u);
  // Return on an item with a submenu opens that submenu instead of choosing.
  e.Key(kVK_RETURN); // on the submenu item: opens it
  ASSERT_EQ(cols().size(), 2u);
  e.Key(kVK_DOWN);
  // Down moves to "100%", index 1, and Return chooses it and closes both columns.
  e.Key(kVK_RETURN);
  EXPECT_FALSE(e.g->IsPopupMenuOpen());
  EXPECT_EQ(p->menuResults, 1);
  EXPECT_EQ(p->resultMenu, sub) << "the submenu in which the item was chosen";
  EXPECT_EQ(p->resultIdx, 1);

  // Escape dismisses; so does a click outside.
  e.g->CreatePopupMenu(*p, menu, p->GetRECT());
  e.Key(kVK_ESCAPE);
  // A dismissal still reports a result, with no menu, which Probe turns into resultIdx -1.
  EXPECT_EQ(p->menuResults, 2);
  EXPECT_EQ(p->resultMenu, nullptr);
  e.g->CreatePopupMenu(*p, menu, p->GetRECT());
  e.Click(600, 400, 0);
  EXPECT_EQ(p->menuResults, 3);
  EXPECT_EQ(p->resultMenu, nullptr);
  EXPECT_EQ(p->downs, 0) << "the click that closes a menu reaches no control";
  // The menu draws its check mark and texts over the controls.
  e.g->CreatePopupMenu(*p, menu, p->GetRECT());
  e.g->ClearRecords();
  e.g->DrawDirty();
  int texts = 0, checkStrokes = 0;
  for (const DrawRecord& r : e.g->Records()) {
    if (r.controlIdx != -1) continue;
    texts += r.kind == DrawRecord::Kind::Text;
    checkStrokes += r.kind == DrawRecord::Kind::Line && r.thickness == 2.f;
  }
  EXPECT_EQ(texts, 4) << "every item but the separator";
  // The check mark on "Tooltips" is drawn as two 2-point strokes.
  EXPECT_EQ(checkStrokes, 2);
}

TEST(MessageBox, DrawnInTheEditorAndClosedByAClickOrAKey) {
  Editor e;
  auto* p = new Probe(IRECT(0, 0, 664, 462));
  e.g->AttachControl(p);
  e.g->DrawDirty();
  e.g->ShowMessageBox("Manufacturer: Halvenmark\nPlugin name: Morvane2\n", "About");
  ASSERT_TRUE(e.g->IsMessageBoxOpen());
  e.g->ClearRecords();
  ASSERT_TRUE(e.g->DrawDirty());
  std::vector<std::string> texts;
  for (const DrawRecord& r : e.g->Records())
    if (r.kind == DrawRecord::Kind::Text) texts.push_back(r.text);
  // The title first, then each line of the message, the trailing newline giving no empty line,
  // then the button.
  EXPECT_EQ(texts, (std::vector<std::string>{"About", "Manufacturer: Halvenmark", "Plugin name: Morvane2", "OK"}));
  e.Click(10, 10, 0);
  EXPECT_FALSE(e.g->IsMessageBoxOpen());
  EXPECT_EQ(p->downs, 0) << "the closing click is the box's";
  e.g->ShowMessageBox("x", "y");
  // Any key closes the box as well.
  e.Key(kVK_NONE, "a");
  EXPECT_FALSE(e.g->IsMessageBoxOpen());
}

// A message longer than the editor is wide is wrapped into lines that fit the box, which fits
// the editor; a word too long for a line is broken between its characters. No character is lost.
TEST(MessageBox, LongLinesWrapWithinTheBoxAndKeepEveryCharacter) {
  Editor e;
  std::string longWord;
  // 120 two-byte characters with no space, too long for one line.
  for (int i = 0; i < 120; ++i) longWord += "ä";
  const std::string message = "\"Große Bässe für den Überhang, die Kick und die Toms, mit langem Release und "
                              "etwas Luft obendrauf\" cannot name a preset:\n" +
                              longWord + "\nthe name is too long.";
  e.g->ShowMessageBox(message, "Save preset");
  const IRECT box = e.g->GetMessageBoxControl()->GetRECT();
  EXPECT_TRUE(e.g->GetBounds().Contains(box.L, box.T) && box.R <= 664.f && box.B <= 462.f) << "the box fits the editor";
  e.g->ClearRecords();
  ASSERT_TRUE(e.g->DrawDirty());
  std::string drawn;
  int lines = 0;
  for (const DrawRecord& r : e.g->Records()) {
    // Title and button are skipped; the other texts are the message's lines.
    if (r.kind != DrawRecord::Kind::Text || r.text == "Save preset" || r.text == "OK") continue;
    ++lines;
    IRECT m = r.rect;
    // Within the box, with some margin on both sides.
    EXPECT_LE(e.g->MeasureText(r.style, r.text.c_str(), m), box.W() - 16.f) << r.text;
    EXPECT_GE(r.rect.L, box.L);
    EXPECT_LE(r.rect.R, box.R);
    EXPECT_LE(r.rect.B, box.B);
    drawn += r.text;
  }
  EXPECT_GE(lines, 5);
  // Wrapping drops the spaces and newlines at the breaks, so the comparison ignores them; every
  // other character must be drawn, in order.
  auto withoutBlanks = [](std::string s) {
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\n'; }), s.end());
    return s;
  };
  EXPECT_EQ(withoutBlanks(drawn), withoutBlanks(message));
}

TEST(CornerResizer, ResizeCursorAndScaleGestureWithinTheLimits) {
  Editor e;
  // Maximum 3.0 first, then minimum 0.5, as the getters show.
  e.g->SetScaleConstraints(3.0, 0.5);
  EXPECT_DOUBLE_EQ(e.g->GetMinScale(), 0.5);
  EXPECT_DOUBLE_EQ(e.g->GetMaxScale(), 3.0);
  int windowW = 0, windowH = 0;
  e.g->SetWindowSizeCallback([&](int w, int h) {
    windowW = w;
    windowH = h;
  });
  e.g->AttachCornerResizer(new ICornerResizerControl(e.g->GetBounds(), 16.f), EResizeMode::Scale);
  // The resizer takes a 16-point square in the editor's bottom-right corner: 664 - 16 = 648, 462 -
  // 16 = 446.
  EXPECT_EQ(e.g->GetCornerResizer()->GetRECT(), IRECT(648, 446, 664, 462));
  e.g->ProcessMouseMove(655, 455, IMouseMod(), 0);
  EXPECT_EQ(e.g->GetMouseCursor(), ECursor::SizeNWSE);
  const IMouseMod left(true, false);
  e.g->ProcessMouseDown(655, 455, left, 10);
  EXPECT_TRUE(e.g->GetResizingInProcess());
  // 996 x 693 is 664 x 462 times 1.5; the window callback gets that size.
  e.g->ProcessMouseMove(996, 693, left, 20); // 1.5 times the size
  EXPECT_NEAR(e.g->GetDrawScale(), 1.5, 1e-3);
  EXPECT_EQ(windowW, 996);
  EXPECT_EQ(windowH, 693);
  // Far beyond the limit the scale stops at 3.0.
  e.g->ProcessMouseMove(5000, 5000, left, 30);
  EXPECT_DOUBLE_EQ(e.g->GetDrawScale(), 3.0) << "held at the upper limit";
  e.g->ProcessMouseUp(5000, 5000, left);
  EXPECT_FALSE(e.g->GetResizingInProcess());
  EXPECT_EQ(e.g->GetCornerResizer()->GetRECT(), IRECT(648, 446, 664, 462)) << "layout points do not change with the scale";
}

TEST(Delegate, PluginValuesReachTheBoundControlsWithoutNotifying) {
  Editor e;
  auto* a = new IControl(IRECT(0, 0, 10, 10), kGain);
  auto* b = new IControl(IRECT(10, 0, 20, 10), kGain);
  e.g->AttachControl(a);
  e.g->AttachControl(b);
  e.g->DrawDirty();
  e.plugin.changes.clear();
  // 12 dB of -24..24 is (12 + 24) / 48 = 0.75 normalised; both controls bound to kGain take it.
  e.plugin.SendParameterValueFromDelegate(kGain, 12.0, false);
  EXPECT_DOUBLE_EQ(a->GetValue(), 0.75);
  EXPECT_DOUBLE_EQ(b->GetValue(), 0.75);
  EXPECT_TRUE(a->IsDirty());
  // A value from the delegate marks the controls dirty but does not call OnParamChange.
  EXPECT_TRUE(e.plugin.changes.empty());
  // A change from one control moves the other with it.
  a->SetValue(0.25);
  // SetDirty(true) sends a's value on: b follows, and the plug-in gets -24 + 0.25 × 48 = -12 dB as
  // one change from the UI.
  a->SetDirty(true);
  EXPECT_DOUBLE_EQ(b->GetValue(), 0.25);
  EXPECT_DOUBLE_EQ(e.plugin.GetParam(kGain)->Value(), -12.0);
  ASSERT_EQ(e.plugin.changes.size(), 1u);
  EXPECT_EQ(e.plugin.changes[0].source, iplug::kUI);
}

namespace {
struct ScriptedDialog : IFileDialog {
  // Run answers at once, records the action, folder and extension it was asked for, and an empty
  // answer means cancelled.
  bool Run(EFileAction action, const std::string& folder, const std::string& extension, std::string& pathOut) override {
    seen = {action == EFileAction::Save ? "save" : "open", folder, extension};
    pathOut = answer;
    return !answer.empty();
  }
  std::vector<std::string> seen;
  std::string answer;
};
} // namespace

TEST(FileDialogs, ScriptedThroughTheInterface) {
  Editor e;
  std::string path = "stale";
  auto into = [&path](const std::string& p) { path = p; };
  // With no dialog set the prompt answers with an empty path, overwriting "stale".
  e.g->PromptForFile(EFileAction::Open, "/data", "hws", into);
  EXPECT_EQ(path, "") << "no dialog: cancelled";
  auto dialog = std::make_unique<ScriptedDialog>();
  ScriptedDialog* d = dialog.get();
  e.g->SetFileDialog(std::move(dialog));
  d->answer = "/data/a.hws";
  e.g->PromptForFile(EFileAction::Save, "/data", "hws", into);
  EXPECT_EQ(path, "/data/a.hws");
  EXPECT_EQ(d->seen, (std::vector<std::string>{"save", "/data", "hws"}));
  // An empty answer comes back as an empty path.
  d->answer = "";
  e.g->PromptForFile(EFileAction::Open, "/data", "hws", into);
  EXPECT_EQ(path, "");
}

// A dialog that takes its time (a person choosing for 10 s) never holds the UI thread: the
// prompt returns at once, the editor's idle tick steps the dialog, and the answer arrives there.
namespace {
struct SlowDialog : IFileDialog {
  bool Start(EFileAction, const std::string&, const std::string&) override {
    started = std::chrono::steady_clock::now();
    ++starts;
    return true;
  }
  // Reports Running for 10 s after Start unless answerNow is set; then the path is chosen.
  EFileDialogState Poll(std::string& pathOut) override {
    ++polls;
    if (std::chrono::steady_clock::now() - started < std::chrono::seconds(10) && !answerNow)
      return EFileDialogState::Running;
    pathOut = "/data/slow.hws";
    return EFileDialogState::Chosen;
  }
  void Close() override { ++closes; }
  std::chrono::steady_clock::time_point started;
  bool answerNow = false;
  int starts = 0, polls = 0, closes = 0;
};
} // namespace

TEST(FileDialogs, ASlowDialogIsSteppedFromTheIdleTickAndNeverWaitedFor) {
  Editor e;
  auto dialog = std::make_unique<SlowDialog>();
  SlowDialog* d = dialog.get();
  e.g->SetFileDialog(std::move(dialog));
  int answers = 0;
  std::string path = "stale";
  const auto t0 = std::chrono::steady_clock::now();
  e.g->PromptForFile(EFileAction::Open, "/data", "hws", [&](const std::string& p) {
    path = p;
    ++answers;
  });
  // Returns well before the dialog's 10 s would end.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500)) << "the prompt returned at once";
  EXPECT_EQ(answers, 0);
  EXPECT_TRUE(e.g->IsFileDialogOpen());
  // A second prompt while the dialog is open is answered "cancelled" at once.
  std::string second = "stale";
  // A second prompt while one runs is answered with an empty path at once and starts no dialog.
  e.g->PromptForFile(EFileAction::Open, "/data", "hws", [&](const std::string& p) { second = p; });
  EXPECT_EQ(second, "");
  EXPECT_EQ(d->starts, 1);
  // Each idle tick polls the dialog; while it runs nobody is answered.
  for (int i = 0; i < 5; ++i) e.g->OnIdle();
  EXPECT_EQ(answers, 0);
  d->answerNow = true; // the person chooses
  e.g->OnIdle();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(path, "/data/slow.hws");
  EXPECT_FALSE(e.g->IsFileDialogOpen());
  // The answered dialog is not polled for a second answer.
  e.g->OnIdle();
  EXPECT_EQ(answers, 1) << "answered once";
  // The controls going away close a dialog still open, and nobody is answered.
  d->answerNow = false;
  e.g->PromptForFile(EFileAction::Open, "/data", "hws", [&](const std::string&) { ++answers; });
  // Removing the controls closes the running dialog through Close; a later tick gives no answer
  // even though the dialog would now choose.
  e.g->RemoveAllControls();
  EXPECT_EQ(d->closes, 1);
  d->answerNow = true;
  e.g->OnIdle();
  EXPECT_EQ(answers, 1);
}

TEST(Delegate, EditorOpensFromThePluginsFunctionsOnlyWithASurface) {
  Resources resources;
  TestPlugin plugin;
  int layouts = 0;
  bool sawSurface = false;
  // The layout function counts its calls and records whether the context it got has a drawing
  // surface.
  plugin.mLayoutFunc = [&](IGraphics* g) {
    ++layouts;
    sawSurface = g->HasDrawingSurface();
    g->AttachControl(new IControl(IRECT(0, 0, 10, 10), kGain));
  };
  // Without mMakeGraphicsFunc there is nothing to build an editor from, so the result is nullptr.
  EXPECT_EQ(plugin.OpenEditorFromFunctions(nullptr), nullptr) << "no creation function";
  plugin.mMakeGraphicsFunc = [] { return new IGraphicsRecording(664, 462, 60, 1.0); };
  IGraphics* g = plugin.OpenEditorFromFunctions([](IGraphics&) { return true; });
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(plugin.EditorExists());
  EXPECT_EQ(layouts, 1);
  EXPECT_TRUE(sawSurface);
  // The control bound to kGain starts at 0.5, the normalised 0 dB.
  EXPECT_DOUBLE_EQ(g->GetControl(0)->GetValue(), 0.5) << "bound controls start with their parameter's value";
  plugin.CloseEditor();
  // A context without a surface (no display): no editor stays open.
  plugin.mMakeGraphicsFunc = [] { return new IGraphics(664, 462, 60, 1.0); };
  EXPECT_EQ(plugin.OpenEditorFromFunctions([](IGraphics&) { return false; }), nullptr);
  EXPECT_FALSE(plugin.EditorExists());
  EXPECT_EQ(layouts, 2);
  EXPECT_FALSE(sawSurface);
}
