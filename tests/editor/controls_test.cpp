// The editor's controls on the recording back end: what each draws (frames, rectangles,
// texts, colours, blends), what mouse, wheel and typed input do to the bound parameters, and
// which actions reach the plug-in.
#include "controls_support.h"

#include "platform/graphics/igraphics_recording.h"
#include "platform/graphics/igraphics_widgets.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace iplug::igraphics;
using namespace controls_test;

namespace {

// Left button down with no modifiers, for presses and drags.
const IMouseMod kLeft(true, false);
// Left button with the chosen modifiers, in the order Shift, Ctrl, Alt.
IMouseMod Left(bool shift, bool ctrl, bool alt) { return IMouseMod(true, false, shift, ctrl, alt); }

// One editor per test: a ControlsPlugin with the recording graphics opened on it, the editor's
// bitmaps and font, text entry, popup menu and hover, and a clock the helpers advance so press
// timing decides double clicks.
struct Editor {
  // Holds the embedded files the lookup reads; declared first, so it outlives the plug-in and the
  // graphics the plug-in owns.
  graphics_test::Resources resources;
  ControlsPlugin plugin;
  // Non-owning; after OpenEditor the plug-in owns the graphics.
  IGraphicsRecording* g = nullptr;
  double now = 0.0; // ms; clicks are spaced beyond the double-click time unless asked

  Editor() {
    // The bitmaps go into the files before the lookup is handed over, so every Load below finds
    // them.
    AddEditorBitmaps(resources);
    auto graphics = std::make_unique<IGraphicsRecording>(664, 462, 60, 1.0);
    // Taken before the unique_ptr is moved into the plug-in.
    g = graphics.get();
    g->SetResourceLookup(resources.Lookup());
    plugin.OpenEditor(std::move(graphics));
    g->LoadFont("Verdana Normal", "verdana.ttf");
    // Text entry, popup menu and mouse-over serve the double-click, selector and hover tests.
    g->AttachTextEntryControl();
    g->AttachPopupMenuControl();
    g->EnableMouseOver(true);
  }
  template <class C>
  C* Attach(C* c) {
    g->AttachControl(c);
    return c;
  }
  // The parameter's value in its own units (dB, choice index, step), not the normalised one.
  double Param(int idx) { return plugin.GetParam(idx)->Value(); }
  void Down(float x, float y, IMouseMod mod = kLeft) {
    // A full second before each press, so two Down calls never form a double click by accident.
    now += 1000.0;
    g->ProcessMouseDown(x, y, mod, now);
  }
  void Up(float x, float y, IMouseMod mod = kLeft) { g->ProcessMouseUp(x, y, mod); }
  void Click(float x, float y, IMouseMod mod = kLeft) {
    Down(x, y, mod);
    Up(x, y, mod);
  }
  // Two presses 100 ms apart at the same place.
  void DoubleClick(float x, float y) {
    Click(x, y);
    now += 100.0;
    // Calls ProcessMouseDown directly so the second press comes 100 ms after the first, not the
    // 1000 ms Down adds.
    g->ProcessMouseDown(x, y, kLeft, now);
    Up(x, y);
  }
  // Each move advances the clock by 1 ms; no button by default, so a plain Move is a hover.
  void Move(float x, float y, IMouseMod mod = IMouseMod()) { g->ProcessMouseMove(x, y, mod, now += 1.0); }
  void Wheel(float x, float y, float d, IMouseMod mod = IMouseMod()) { g->ProcessMouseWheel(x, y, mod, d); }
  void Key(int vk) { g->ProcessKeyDown(0, 0, IKeyPress(vk)); }
  void Type(const char* text) {
    for (const char* c = text; *c; ++c) {
      // One key press per character, carried as text with no virtual key.
      const char s[2] = {*c, 0};
      g->ProcessKeyDown(0, 0, IKeyPress(kVK_NONE, s));
    }
  }
  // Draws what is dirty and returns what the control drew.
  std::vector<DrawRecord> Redraw(const IControl* c) {
    // Only this pass's records are returned; a control that is not dirty gives an empty list.
    g->ClearRecords();
    g->DrawDirty();
    return g->RecordsOf(c);
  }
};

} // namespace

// --- bitmaps, buttons and hidden controls ---

TEST(BitmapControl, MeterFramesSideBySideByValueAndNoMouse) {
  Editor e;
  // The control takes one frame's size: 39 by 234.
  auto* meter = e.Attach(new IBBitmapControlHM(433, 214, Load(*e.g, "led_meter_12-60db.png")));
  EXPECT_EQ(meter->GetRECT(), IRECT(433, 214, 472, 448)) << "one frame of 25 side by side";
  struct Case {
    double value;
    int frame;
  };
  int shown = 0;
  // The frames fit 1 + value x 24 rounded: 0.5 gives 13, 0.98 gives 23.52 and so frame 25, 1/24
  // gives 2.
  for (const Case& k : {Case{0.0, 1}, Case{0.5, 13}, Case{0.98, 25}, Case{1.0, 25}, Case{1.0 / 24.0, 2}}) {
    meter->SetValue(k.value);
    // Marks the meter dirty without sending anything; the 1.0 case after 0.98 shows a mark alone
    // does not redraw an unchanged frame.
    meter->SetDirty(false);
    const auto r = e.Redraw(meter);
    if (k.frame == shown) {
      EXPECT_TRUE(r.empty()) << k.value << ": the frame shown already is not drawn again";
      continue;
    }
    shown = k.frame;
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].frame, k.frame) << k.value;
    EXPECT_EQ(r[0].rect, IRECT(433, 214, 472, 448));
  }
  // Click, wheel and double click change neither the meter's value nor the plug-in's record.
  meter->SetValue(0.5);
  e.Click(450, 300);
  e.Wheel(450, 300, 1.f);
  e.DoubleClick(450, 300);
  EXPECT_DOUBLE_EQ(meter->GetValue(), 0.5);
  EXPECT_TRUE(e.plugin.changes.empty()) << "a meter by itself sends nothing";
}

TEST(HiddenClickArea, ClicksAnywhereOnTheMeterReachItThroughTheReadOut) {
  Editor e;
  auto* meter = e.Attach(new IBBitmapControlHM(433, 214, Load(*e.g, "led_meter_12-60db.png")));
  // Covers the meter exactly and sends kActionResetMeter1 when clicked.
  auto* area = e.Attach(new IVClickControlHiddenHM(meter->GetRECT(), kActionResetMeter1));
  auto* readout = e.Attach(new IVTextControlHM(IRECT(445, 430, 467, 439), "-inf", ReadoutStyle(), COLOR_TRANSPARENT));
  // The read-out lies inside the meter's rectangle; ignoring the mouse lets the click at (450,
  // 435) reach the area below it.
  readout->SetIgnoreMouse(true);
  auto* none = e.Attach(new IVClickControlHiddenHM(IRECT(0, 0, 20, 20), -1));
  e.Click(450, 435); // on the read-out
  e.Click(434, 215);
  ASSERT_EQ(e.plugin.Count(kActionResetMeter1), 2);
  // ControlsPlugin routes actions to its handler as kUI with offset -1, which these checks see.
  EXPECT_EQ(e.plugin.changes[0].source, iplug::kUI);
  EXPECT_EQ(e.plugin.changes[0].sampleOffset, -1);
  e.Click(5, 5);
  EXPECT_EQ(e.plugin.changes.size(), 2u) << "action -1 sends nothing";
  // Both are marked dirty, yet the area records nothing.
  area->SetDirty(false);
  none->SetDirty(false);
  EXPECT_TRUE(e.Redraw(area).empty()) << "invisible";
}

TEST(HiddenParameterControl, TakesValuesButNeverTheMouse) {
  Editor e;
  auto* hidden = e.Attach(new IVParameterControlHiddenHM(kMakeup));
  // No rectangle at all, so it is never under the mouse.
  EXPECT_TRUE(hidden->GetRECT().AllZero());
  // The plug-in pushes 0.75 to its controls; the hidden one takes it like any bound control.
  e.plugin.SendParameterValueFromDelegate(kMakeup, 0.75, true);
  EXPECT_DOUBLE_EQ(hidden->GetValue(), 0.75) << "the platform's value updates find it";
  // -1: no control claims the origin.
  EXPECT_EQ(e.g->GetMouseControlIdx(0, 0), -1);
  e.Click(0, 0);
  EXPECT_TRUE(e.plugin.changes.empty());
}

TEST(TextReadout, RedrawnOnlyWhenTheTextChanges) {
  Editor e;
  auto* t = e.Attach(new IVTextControlHM(IRECT(445, 430, 467, 439), "-inf", ReadoutStyle(), COLOR_TRANSPARENT));
  // Drains the dirty state left by attaching.
  e.Redraw(t);
  struct Step {
    const char* text;
    int draws;
  };
  // The same text again draws nothing; each real change draws once.
  for (const Step& s : {Step{"-inf", 0}, Step{"-12.5", 1}, Step{"-12.5", 0}, Step{"-inf", 1}, Step{"-inf", 0}}) {
    t->SetStr(s.text);
    e.g->ClearRecords();
    e.g->DrawDirty();
    EXPECT_EQ(e.g->DrawCount(t), s.draws) << s.text;
  }
  t->SetStr("-3.0");
  const auto r = e.Redraw(t);
  ASSERT_EQ(r.size(), 1u) << "transparent background: text only";
  EXPECT_EQ(r[0].text, "-3.0");
  EXPECT_EQ(r[0].style, ReadoutStyle());
  EXPECT_EQ(r[0].rect, IRECT(445, 430, 467, 439));
}

TEST(Switch, ClickStepsAndWrapsAndTheHighlightNeedsItsFlag) {
  Editor e;
  // The fifth argument shows the control and the sixth turns on the hover highlight, both checked
  // below.
  auto* plain = e.Attach(new IBSwitchControlHM(95, 151, kSwitch, Load(*e.g, "ob_button_small.png"), true, false));
  // 28 by 28, one frame of ob_button_small.png.
  EXPECT_EQ(plain->GetRECT(), IRECT(95, 151, 123, 179));
  e.Click(100, 160);
  EXPECT_EQ(e.Param(kSwitch), 1.0);
  EXPECT_EQ(e.plugin.changes.back().source, iplug::kUI);
  auto r = e.Redraw(plain);
  ASSERT_EQ(r.size(), 1u);
  // Frames count from 1: value 1 shows frame 2.
  EXPECT_EQ(r[0].frame, 2);
  e.Click(100, 160);
  EXPECT_EQ(e.Param(kSwitch), 0.0) << "wraps";
  e.Move(100, 160);
  r = e.Redraw(plain);
  ASSERT_EQ(r.size(), 1u) << "no highlight without its flag";
  EXPECT_EQ(r[0].frame, 1);

  // Highlighted while hovered, when asked for.
  auto* lit = e.Attach(new IBSwitchControlHM(200, 151, kSwitch, Load(*e.g, "ob_button_small.png"), true, true));
  e.Move(205, 160);
  r = e.Redraw(lit);
  ASSERT_EQ(r.size(), 2u);
  // The highlight is a white round rectangle at alpha 16, drawn before the bitmap.
  EXPECT_EQ(r[0].kind, DrawRecord::Kind::FillRoundRect);
  EXPECT_EQ(r[0].color, IColor(16, 255, 255, 255));
  EXPECT_FLOAT_EQ(r[0].radius, 2.f);
  EXPECT_EQ(r[0].rect, IRECT(200, 151, 228, 179));
  EXPECT_EQ(r[1].kind, DrawRecord::Kind::Bitmap);
  e.Move(206, 161);
  e.g->ClearRecords();
  e.g->DrawDirty();
  EXPECT_EQ(e.g->DrawCount(lit), 0) << "moving within it redraws nothing";
  e.Move(300, 300);
  r = e.Redraw(lit);
  ASSERT_EQ(r.size(), 1u) << "mouse out: no highlight";

  // Invisible: draws nothing, still reacts.
  auto* hidden = e.Attach(new IBSwitchControlHM(300, 151, kSwitch, Load(*e.g, "ob_button_small.png"), false, true));
  // The click moves kSwitch from 0 to 1 though nothing is drawn.
  e.Click(305, 160);
  EXPECT_EQ(e.Param(kSwitch), 1.0);
  EXPECT_TRUE(e.Redraw(hidden).empty());
}

TEST(RadioButtons, NormalAndToggleModes) {
  Editor e;
  // Four 24 by 26 buttons with 2-point gaps, such as 558 to 560.
  const IRECT r1(534, 57, 558, 83), r2(560, 57, 584, 83), r3(586, 57, 610, 83), r4(612, 57, 636, 83);
  auto make = [&](int param, bool toggle, float dy) {
    return e.Attach(new IBRadioButtonsControl4(
        IRECT(534, 57 + dy, 636, 83 + dy), param, r1.GetTranslated(0, dy), Load(*e.g, "ob_button_os1_small.png"),
        r2.GetTranslated(0, dy), Load(*e.g, "ob_button_os2_small.png"), r3.GetTranslated(0, dy),
        Load(*e.g, "ob_button_os4_small.png"), r4.GetTranslated(0, dy), Load(*e.g, "ob_button_os8_small.png"), toggle));
  };
  // Records come in button order, so their frames read as a selection pattern.
  auto frames = [&](IControl* c) {
    std::vector<int> f;
    for (const DrawRecord& r : e.Redraw(c)) f.push_back(r.frame);
    return f;
  };
  auto* radio = make(kOsMode, false, 0);
  // Marks dirty without an action so the first Redraw records all four.
  radio->SetDirty(false);
  // OS Mode starts at 0: the first button shows frame 2.
  EXPECT_EQ(frames(radio), (std::vector<int>{2, 1, 1, 1}));
  // (590, 70) lies in the third button, index 2.
  e.Click(590, 70);
  EXPECT_EQ(e.Param(kOsMode), 2.0);
  EXPECT_EQ(frames(radio), (std::vector<int>{1, 1, 2, 1}));
  e.Click(590, 70);
  EXPECT_EQ(e.Param(kOsMode), 2.0) << "a second click keeps the selection";
  e.Click(559, 70); // the gap between two buttons
  EXPECT_EQ(e.Param(kOsMode), 2.0);
  // (615, 60) lies in the fourth button.
  e.DoubleClick(615, 60);
  EXPECT_EQ(e.Param(kOsMode), 3.0) << "a double click counts as a click";
  const auto rects = e.Redraw(radio);
  ASSERT_EQ(rects.size(), 4u);
  EXPECT_EQ(rects[3].rect, r4);
  EXPECT_EQ(rects[3].bitmap, "ob_button_os8_small.png");

  // Toggle mode: button i selects i + 1, a second click selects none.
  auto* toggle = make(kToggle, true, 100);
  // Toggle starts at 0, which selects no button.
  toggle->SetDirty(false);
  EXPECT_EQ(frames(toggle), (std::vector<int>{1, 1, 1, 1})) << "0 selects none";
  // (565, 170) lies in the second button of the row 100 points lower: value 2.
  e.Click(565, 170);
  EXPECT_EQ(e.Param(kToggle), 2.0);
  EXPECT_EQ(frames(toggle), (std::vector<int>{1, 2, 1, 1}));
  e.Click(565, 170);
  EXPECT_EQ(e.Param(kToggle), 0.0);
  EXPECT_EQ(frames(toggle), (std::vector<int>{1, 1, 1, 1}));

  // A value that selects no button draws nothing.
  auto* wide = make(kMonitor, false, 200);
  // Monitor's default 5 has no button, so not even unselected frames are drawn.
  wide->SetDirty(false);
  EXPECT_TRUE(e.Redraw(wide).empty()) << "Monitor is 5: no fifth button";
  // Without a parameter: nothing drawn, clicks do nothing.
  auto* unbound = make(iplug::igraphics::kNoParameter, false, 300);
  unbound->SetDirty(false);
  EXPECT_TRUE(e.Redraw(unbound).empty());
  const size_t before = e.plugin.changes.size();
  // (540, 370) lies in the first button of the unbound row.
  e.Click(540, 370);
  EXPECT_EQ(e.plugin.changes.size(), before);
}

TEST(ClickButton, OneDoubleClickSendsSetMakeupGainOnce) {
  Editor e;
  // 32 by 20, one frame of ob_button1_small.png.
  auto* button = e.Attach(new IBClickButtonControlHM(114, 365, Load(*e.g, "ob_button1_small.png"), kActionSetMakeup, true, false));
  EXPECT_EQ(button->GetRECT(), IRECT(114, 365, 146, 385));
  e.DoubleClick(120, 370);
  EXPECT_EQ(e.plugin.Count(kActionSetMakeup), 1) << "the second press would read the meter the first just reset";
  EXPECT_EQ(e.plugin.changes.back().source, iplug::kUI);
  EXPECT_EQ(e.plugin.changes.back().sampleOffset, -1);
  e.Click(120, 370); // later: a click of its own
  EXPECT_EQ(e.plugin.Count(kActionSetMakeup), 2);
  // The button's own value is back at 0 after release.
  EXPECT_EQ(button->GetValue(), 0.0);
}

TEST(ClickButton, PressedFrameAndTheShiftOfTheLastPress) {
  Editor e;
  auto* button = e.Attach(new IBClickButtonControlHM(114, 365, Load(*e.g, "ob_button1_small.png"), kActionSetMakeup, true, false));
  // The action goes out on the press: one entry is there before any Up.
  e.Down(120, 370, Left(true, false, false));
  ASSERT_NE(button->LastMouseMod(), nullptr);
  EXPECT_TRUE(button->LastMouseMod()->S);
  // The action carries its own click's Shift, and the editor's scale.
  ASSERT_EQ(e.plugin.actionArgs.size(), 1u);
  EXPECT_TRUE(e.plugin.actionArgs.back().shift);
  // 1.0 is the scale the Editor opened with.
  EXPECT_EQ(e.plugin.actionArgs.back().drawScale, 1.0);
  auto r = e.Redraw(button);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].frame, 2) << "pressed";
  e.Up(120, 370);
  r = e.Redraw(button);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].frame, 1);
  e.Click(120, 370);
  // The stored modifiers follow the latest press.
  EXPECT_FALSE(button->LastMouseMod()->S);
  ASSERT_EQ(e.plugin.actionArgs.size(), 2u);
  EXPECT_FALSE(e.plugin.actionArgs.back().shift);
  e.Wheel(120, 370, 1.f);
  EXPECT_EQ(e.plugin.Count(kActionSetMakeup), 2) << "the wheel sends nothing";
}

TEST(UpdateIcon, KeepsTheIdleTicksValueAndRedrawsOnlyOnAChange) {
  Editor e;
  auto* icon = e.Attach(new IBUpdateControlHM(632, 2, Load(*e.g, "iconupdateavailable.png"), kActionCheckUpdate));
  // One 12 by 24 frame of two stacked vertically.
  EXPECT_EQ(icon->GetRECT(), IRECT(632, 2, 644, 26));
  EXPECT_STREQ(icon->GetTooltip(), "Click to check for updates");
  // Drains the initial dirty state.
  e.Redraw(icon);
  // The idle tick's rule, every 20 ms: value 0 and an update available: set 1 and redraw;
  // value 1 and none: set 0 and redraw.
  auto tick = [&](bool available) {
    if (icon->GetValue() == 0.0 && available) {
      icon->SetValue(1.0);
      icon->SetDirty();
    } else if (icon->GetValue() == 1.0 && !available) {
      icon->SetValue(0.0);
      icon->SetDirty();
    }
  };
  int draws = 0;
  std::vector<DrawRecord> last;
  // Ten ticks with an update available: only the first changes the value, so only it marks the
  // icon dirty.
  for (int i = 0; i < 10; ++i) {
    tick(true);
    e.g->ClearRecords();
    e.g->DrawDirty();
    draws += e.g->DrawCount(icon);
    // Keeps the records of whichever pass drew.
    if (e.g->DrawCount(icon)) last = e.g->RecordsOf(icon);
  }
  EXPECT_EQ(draws, 1) << "an available update is shown once, not redrawn every tick";
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].frame, 2);
  EXPECT_EQ(last[0].rect, IRECT(632, 2, 644, 26));
  tick(false);
  auto r = e.Redraw(icon);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].frame, 1);

  // The platform's value pushes do the same: a redraw only when the frame changes.
  icon->SetValueFromDelegate(1.0);
  EXPECT_EQ(e.Redraw(icon).at(0).frame, 2);
  // The value the icon already has marks nothing.
  icon->SetValueFromDelegate(1.0);
  EXPECT_TRUE(e.Redraw(icon).empty());
  // Hover shows frame 2 whatever the value.
  e.Move(635, 5); // hover while an update shows: same frame
  EXPECT_TRUE(e.Redraw(icon).empty());
  // Value 0 while hovered keeps frame 2, so nothing new is drawn.
  icon->SetValueFromDelegate(0.0);
  EXPECT_TRUE(e.Redraw(icon).empty()) << "still hovered: frame 2 stays";
  // Leaving shows frame 1, as the value is now 0.
  e.Move(300, 300);
  EXPECT_EQ(e.Redraw(icon).at(0).frame, 1);
  e.Move(635, 5);
  EXPECT_EQ(e.Redraw(icon).at(0).frame, 2) << "hover";
  e.Move(636, 6);
  EXPECT_TRUE(e.Redraw(icon).empty()) << "moving within it redraws nothing";
}

TEST(UpdateIcon, ADoubleClickSendsTheCheckOnce) {
  Editor e;
  e.Attach(new IBUpdateControlHM(632, 2, Load(*e.g, "iconupdateavailable.png"), kActionCheckUpdate));
  // The second press of a double click sends no second check.
  e.DoubleClick(635, 5);
  EXPECT_EQ(e.plugin.Count(kActionCheckUpdate), 1);
  e.Click(635, 5);
  EXPECT_EQ(e.plugin.Count(kActionCheckUpdate), 2);
}

TEST(CornerResizer, MovesToTheCornerAndSendsTheScaleActions) {
  Editor e;
  const float s = 16.f;
  // Built 15 points wide at 649..663; attaching moves it to the 16-point square at the
  // bottom-right corner. Size actions -1 send nothing, setting 2 scales, and the last two numbers
  // are the (1, 1) draw offset seen below.
  auto* resizer = new IBCornerResizerControlHM(IRECT(664 - s + 1, 462 - s + 1, 663, 461), Load(*e.g, "button_resize.png"),
                                               -1, -1, kActionScaleFromEditor, kActionResetScale, 2, 1.f, 1.f);
  e.g->AttachCornerResizer(resizer, EResizeMode::Scale, true);
  EXPECT_EQ(resizer->GetRECT(), IRECT(648, 446, 664, 462));
  EXPECT_EQ(resizer->GetTargetRECT(), IRECT(648, 446, 664, 462));
  EXPECT_EQ(e.plugin.Count(kActionScaleFromEditor), 1) << "the rescale at attachment stores the scale";
  auto r = e.Redraw(resizer);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].frame, 1);
  EXPECT_EQ(r[0].rect, IRECT(649, 447, 665, 463)) << "drawn offset by (1, 1)";
  e.Move(655, 455);
  EXPECT_EQ(e.g->GetMouseCursor(), ECursor::SizeNWSE);
  EXPECT_EQ(e.Redraw(resizer).at(0).frame, 2) << "hovered";

  // Down puts 1000 ms before it, so this pair is a double click of its own.
  e.DoubleClick(655, 455);
  EXPECT_EQ(e.plugin.Count(kActionResetScale), 1);
  // The double click sends the reset but no rescale.
  EXPECT_EQ(e.plugin.Count(kActionScaleFromEditor), 1);

  // A drag scales the editor; each rescale sends the scale action.
  e.g->SetScaleConstraints(3.0, 0.5);
  // The drag stays within the limits set above, 0.5 to 3.0.
  e.Down(655, 455, Left(false, false, false));
  EXPECT_TRUE(e.g->GetResizingInProcess());
  EXPECT_EQ(e.g->GetResizeMode(), EResizeMode::Scale);
  EXPECT_EQ(e.Redraw(resizer).at(0).frame, 2) << "resizing";
  // Dragging the corner to 1.5 times the editor's size scales it by 1.5.
  e.Move(664 * 1.5f, 462 * 1.5f, kLeft);
  e.Up(664 * 1.5f, 462 * 1.5f);
  EXPECT_NEAR(e.g->GetDrawScale(), 1.5, 1e-3);
  EXPECT_EQ(e.plugin.Count(kActionScaleFromEditor), 2);
  EXPECT_EQ(resizer->GetRECT(), IRECT(648, 446, 664, 462)) << "layout points do not change with the scale";
}

TEST(CornerResizer, SizeModeFollowsTheEditorsSize) {
  // setting is the resizer's setting, ctrl is held on both presses, mode is the expected resize
  // mode, and the two actions are expected counts or -1.
  struct Case {
    int setting;
    bool ctrl;
    EResizeMode mode;
    int rescaleAction, dblAction;
  };
  // Actions: size 10 and 11, scale 12 and 13.
  const Case cases[] = {{0, false, EResizeMode::Size, 10, 11},
                        {0, true, EResizeMode::Scale, 12, 13},
                        {1, true, EResizeMode::Size, 10, 11},
                        {2, false, EResizeMode::Scale, 12, 13},
                        {-1, true, EResizeMode::Scale, -1, -1}};
  // Per the cases: setting 0 sizes unless Ctrl is held, 1 sizes even with Ctrl, 2 scales, and -1
  // keeps the attached mode and sends nothing.
  for (const Case& k : cases) {
    Editor e;
    auto* resizer = new IBCornerResizerControlHM(IRECT(649, 447, 663, 461), Load(*e.g, "button_resize.png"), 10, 11,
                                                 12, 13, k.setting, 0.f, 0.f);
    e.g->AttachCornerResizer(resizer, EResizeMode::Scale, true);
    // Drops what attachment sent so the counts see only the double click.
    e.plugin.changes.clear();
    e.now += 1000;
    e.g->ProcessMouseDown(655, 455, Left(false, k.ctrl, false), e.now);
    e.Up(655, 455);
    // Second press 50 ms after the first: a double click.
    e.g->ProcessMouseDown(655, 455, Left(false, k.ctrl, false), e.now + 50);
    e.Up(655, 455);
    EXPECT_EQ(e.g->GetResizeMode(), k.mode) << k.setting;
    if (k.dblAction < 0) {
      EXPECT_TRUE(e.plugin.changes.empty()) << "a negative setting sends nothing";
    } else {
      EXPECT_EQ(e.plugin.Count(k.dblAction), 1) << k.setting;
    }
    e.plugin.changes.clear();
    // Resizing to 800 by 600 at scale 1 moves the resizer to the new corner and sends the current
    // mode's rescale action once.
    e.g->Resize(800, 600, 1.0);
    EXPECT_EQ(resizer->GetRECT(), IRECT(784, 584, 800, 600)) << k.setting;
    if (k.rescaleAction >= 0) {
      EXPECT_EQ(e.plugin.Count(k.rescaleAction), 1) << k.setting;
    }
  }
}

// --- value box ---

namespace {
// The eighth argument turns off typed entry and the ninth adds the unit, as the locked and
// withUnit boxes show; both are off here.
IBParameterControlHM* MakeValueBox(Editor& e, int param, double gearing, int x = 116, int y = 268) {
  return e.Attach(new IBParameterControlHM(x, y, param, Load(*e.g, "simple_parameter.png"), ValueBoxStyle(),
                                           EDirection::Vertical, gearing, false, false));
}
} // namespace

TEST(ValueBox, DragsMoveOneControlHeightPerGearingCtrlTenTimesFiner) {
  struct Case {
    IMouseMod mod;
    float dy; // mouse travel, up negative
    double makeup;
  };
  // 61 x 22 box, gearing 4: 22 points up add 1/4 of the range (48 dB): +12 dB.
  const Case cases[] = {{kLeft, -22.f, 12.0},         {kLeft, 11.f, -6.0},         {Left(false, true, false), -22.f, 1.2},
                        {Left(true, false, false), -22.f, 12.0}, {kLeft, -200.f, 24.0}, {kLeft, 200.f, -24.0}};
  // Each case starts a fresh editor at 0 dB.
  for (const Case& k : cases) {
    Editor e;
    auto* box = MakeValueBox(e, kMakeup, 4.0);
    // 61 by 22, one frame of simple_parameter.png.
    EXPECT_EQ(box->GetRECT(), IRECT(116, 268, 177, 290));
    e.Down(140, 280);
    EXPECT_TRUE(e.g->IsCursorHidden()) << "the cursor hides during the drag";
    // In steps of a fifth: the sum counts, not the number of steps.
    for (int i = 1; i <= 5; ++i) e.Move(140, 280 + k.dy * i / 5.f, k.mod);
    e.Up(140, 280 + k.dy);
    EXPECT_FALSE(e.g->IsCursorHidden());
    // 11 points down at gearing 4 is -11/22/4 = -1/8 of 48 dB = -6; Ctrl gives a tenth, 1.2; Shift
    // changes nothing; 200 points clamps at 24 or -24.
    EXPECT_NEAR(e.Param(kMakeup), k.makeup, 1e-9) << k.dy << " ctrl " << k.mod.C;
    EXPECT_EQ(e.plugin.changes.back().source, iplug::kUI);
  }
}

TEST(ValueBox, SteppedDragsCutTowardZeroAndClampedDragsTurnBackAtOnce) {
  Editor e;
  auto* box = MakeValueBox(e, kSteps, 1.0); // one box height (22) covers 0..10
  e.Down(140, 280);
  struct Step {
    float y;
    double drag;
    double steps;
  };
  // From 5 (0.5): up 3 points is 0.636..., 6.36 cut to 6; up 5: 7.27 cut to 7; back down
  // through the same steps; Alt freezes.
  const Step steps[] = {{277, 0.5 + 3.0 / 22, 6}, {275, 0.5 + 5.0 / 22, 7}, {277, 0.5 + 3.0 / 22, 6},
                        {279, 0.5 + 1.0 / 22, 5}, {281, 0.5 - 1.0 / 22, 4}};
  // The drag value follows each point exactly while the parameter cuts toward zero: 0.5 - 1/22 =
  // 0.4545 gives 4.545 and so 4.
  for (const Step& s : steps) {
    e.Move(140, s.y, kLeft);
    EXPECT_NEAR(box->GetDragValue(), s.drag, 1e-6) << s.y << ": the drag value moves smoothly";
    EXPECT_EQ(e.Param(kSteps), s.steps) << s.y;
  }
  // With Alt held the move is ignored, 80 points up included.
  e.Move(140, 200, Left(false, false, true));
  EXPECT_EQ(e.Param(kSteps), 4.0) << "Alt during a drag freezes the value";
  // Far beyond the top the drag value holds at 1.0; no overshoot is kept, so the next move counts
  // back from 1.0.
  e.Move(140, -500, kLeft);
  EXPECT_EQ(e.Param(kSteps), 10.0);
  EXPECT_DOUBLE_EQ(box->GetDragValue(), 1.0);
  e.Move(140, -496.7f, kLeft); // 3.3 points down: 0.15 below the top at once
  EXPECT_NEAR(box->GetDragValue(), 0.85, 1e-5);
  // 0.85 x 10 = 8.5, cut to 8.
  EXPECT_EQ(e.Param(kSteps), 8.0);
  e.Up(140, -496.7f);
}

TEST(ValueBox, AltClickResetsAndTheNextDragStartsFromTheDefault) {
  Editor e;
  auto* box = MakeValueBox(e, kMakeup, 4.0);
  e.Down(140, 280);
  // 11 points is half a box; at gearing 4 that is 1/8 of 48 dB.
  e.Move(140, 269, kLeft); // +6 dB
  e.Up(140, 269);
  ASSERT_NEAR(e.Param(kMakeup), 6.0, 1e-9);
  e.Down(140, 280, Left(false, false, true));
  EXPECT_EQ(e.Param(kMakeup), 0.0) << "Alt-click: the default";
  EXPECT_DOUBLE_EQ(box->GetDragValue(), 0.5) << "taken after the reset";
  e.Move(140, 269, kLeft); // up half a box: +6 dB from the default, not from +6
  e.Up(140, 269);
  EXPECT_NEAR(e.Param(kMakeup), 6.0, 1e-9);
}

TEST(ValueBox, WheelStepsAndSteppedParametersMoveOneStepPerEvent) {
  struct Case {
    int param;
    float d;
    bool ctrl;
    int events;
    double expected;
  };
  const Case cases[] = {
      {kMakeup, 1.f, false, 1, 0.5},   // 0.01 of 48 dB: 0.48, on the parameter's 0.1 grid
      {kMakeup, 1.f, true, 1, 4.8},    // Ctrl: 0.1
      {kMakeup, -2.f, false, 1, -1.0}, // by the delta: -0.96
      {kMakeup, 1.f, true, 8, 24.0},   // held at the end
      {kSteps, 3.f, false, 1, 6.0},    // one step, whatever the delta
      {kSteps, 0.25f, false, 2, 7.0},
      {kSteps, -1.f, true, 1, 4.0},
      {kSteps, 1.f, false, 9, 10.0}, // stops at max
      {kSteps, -1.f, false, 9, 0.0}, // and at min
  };
  // Each case starts fresh: makeup at 0 dB, steps at 5.
  for (const Case& k : cases) {
    Editor e;
    MakeValueBox(e, k.param, 4.0);
    // No button held, only Ctrl when the case asks for it.
    for (int i = 0; i < k.events; ++i) e.Wheel(140, 280, k.d, IMouseMod(false, false, false, k.ctrl, false));
    EXPECT_NEAR(e.Param(k.param), k.expected, 1e-9) << k.param << " d " << k.d << " x" << k.events;
  }
}

TEST(ValueBox, DrawsBitmapAndValueTextHalfAlphaWhenDisabled) {
  Editor e;
  auto* box = MakeValueBox(e, kMakeup, 4.0);
  auto* withUnit = e.Attach(new IBParameterControlHM(41, 364, kMakeup, Load(*e.g, "simple_parameter.png"),
                                                     ValueBoxStyle(), EDirection::Vertical, 4.0, false, true));
  // Normalised 0.75 of -24..24 dB is 12 dB, pushed to the controls so both boxes show it.
  e.plugin.SetParameterValueFromUI(kMakeup, 0.75);
  e.plugin.SendParameterValueFromDelegate(kMakeup, 0.75, true);
  auto r = e.Redraw(box);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].kind, DrawRecord::Kind::Bitmap);
  EXPECT_EQ(r[0].bitmap, "simple_parameter.png");
  EXPECT_EQ(r[0].rect, IRECT(116, 268, 177, 290));
  EXPECT_EQ(r[1].kind, DrawRecord::Kind::Text);
  EXPECT_EQ(r[1].text, "12.0");
  EXPECT_EQ(r[1].rect, IRECT(116, 268, 177, 290));
  EXPECT_EQ(r[1].style, ValueBoxStyle());
  // withUnit was dirty in the same pass, so its records are there; the ninth argument adds " dB".
  EXPECT_EQ(e.g->RecordsOf(withUnit).at(1).text, "12.0 dB");
  // Disabled: the bitmap blends at 0.25 and the text is drawn at half alpha, 127.
  box->SetDisabled(true);
  r = e.Redraw(box);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_FLOAT_EQ(r[0].blend, 0.25f);
  EXPECT_EQ(r[1].style.mFGColor, IColor(127, 255, 255, 255)) << "half alpha";
  EXPECT_EQ(box->GetText().mFGColor.A, 255) << "the control's own style is kept";
  box->SetDisabled(false);
  r = e.Redraw(box);
  EXPECT_FLOAT_EQ(r.at(0).blend, 1.f);
  EXPECT_EQ(r.at(1).style.mFGColor.A, 255);

  // Without a parameter: the bitmap only.
  auto* unbound = MakeValueBox(e, iplug::igraphics::kNoParameter, 4.0, 300, 300);
  // Placed at (300, 300), away from the other boxes.
  EXPECT_EQ(e.Redraw(unbound).size(), 1u);
}

TEST(ValueBox, DoubleClickTypesAValueUnlessThePromptIsDisabled) {
  Editor e;
  auto* box = MakeValueBox(e, kMakeup, 4.0);
  // A double click opens the typed-entry field over the box.
  e.DoubleClick(140, 280);
  ASSERT_TRUE(e.g->IsTextEntryOpen());
  EXPECT_EQ(e.g->GetTextEntryControl()->GetRECT(), box->GetRECT()) << "over the control";
  e.Type("-7.5");
  // Return commits the text as a value in the parameter's units.
  e.Key(kVK_RETURN);
  EXPECT_FALSE(e.g->IsTextEntryOpen());
  EXPECT_DOUBLE_EQ(e.Param(kMakeup), -7.5);

  auto* locked = e.Attach(new IBParameterControlHM(300, 300, kSteps, Load(*e.g, "simple_parameter.png"), ValueBoxStyle(),
                                                   EDirection::Vertical, 4.0, true, false));
  // With the eighth argument true, neither a field nor a menu opens.
  e.DoubleClick(310, 310);
  EXPECT_FALSE(e.g->IsTextEntryOpen());
  EXPECT_FALSE(e.g->IsPopupMenuOpen());
  (void)locked;
}

// --- selector ---

TEST(Selector, FrameByChoiceAClickOpensTheChoiceMenu) {
  Editor e;
  // 64 by 28 with seven frames stacked; wheel off via the fifth argument.
  auto* sel = e.Attach(new IBPopupMenuHM(462, 55, kMonitor, Load(*e.g, "selector_listen.png"), false, nullptr, false, false));
  EXPECT_EQ(sel->GetRECT(), IRECT(462, 55, 526, 83));
  auto r = e.Redraw(sel);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].frame, 6) << "Monitor 5 of 0..6";
  // IMouseMod(false, true) is the right button.
  e.Click(470, 60, IMouseMod(false, true)); // any button
  ASSERT_TRUE(e.g->IsPopupMenuOpen());
  const auto& cols = e.g->GetPopupMenuControl()->Columns();
  ASSERT_EQ(cols.size(), 1u);
  // The menu lists kMonitor's seven display texts with the current choice, 5, checked.
  ASSERT_EQ(cols[0].menu->NItems(), 7);
  EXPECT_STREQ(cols[0].menu->GetItemText(3), "Det");
  EXPECT_TRUE(cols[0].menu->GetItem(5)->GetChecked());
  const IRECT item = cols[0].itemRects[3];
  // Clicks the centre of item 3, "Det".
  e.Click(item.MW(), item.MH());
  EXPECT_FALSE(e.g->IsPopupMenuOpen());
  EXPECT_EQ(e.Param(kMonitor), 3.0);
  EXPECT_EQ(e.plugin.changes.back().source, iplug::kUI);
  // Choice 3 shows frame 4.
  EXPECT_EQ(e.Redraw(sel).at(0).frame, 4);
  e.Wheel(470, 60, 1.f);
  EXPECT_EQ(e.Param(kMonitor), 3.0) << "wheel off";
  // Disabled: the blend dims the frame.
  sel->SetDisabled(true);
  EXPECT_FLOAT_EQ(e.Redraw(sel).at(0).blend, 0.25f);
}

TEST(Selector, WheelMovesTheChoiceBackwardsByWholeDeltas) {
  struct Case {
    float d;
    double expected;
  };
  // From choice 5 of 0..6.
  for (const Case& k : {Case{1.f, 4}, Case{-1.f, 6}, Case{2.f, 3}, Case{0.5f, 5}, Case{-3.f, 6}, Case{9.f, 0}}) {
    Editor e;
    // Wheel on via the fifth argument.
    e.Attach(new IBPopupMenuHM(462, 55, kMonitor, Load(*e.g, "selector_listen.png"), true, nullptr, false, false));
    e.Wheel(470, 60, k.d);
    // Positive deltas lower the choice: 1 gives 4, 2 gives 3, 0.5 moves nothing, 5 + 3 clamps at 6
    // and 5 - 9 at 0.
    EXPECT_EQ(e.Param(kMonitor), k.expected) << k.d;
  }
}

TEST(Selector, HoverFramesAndNoDraw) {
  Editor e;
  // The last argument makes the frames follow hover instead of the choice: 1 at rest and 2
  // hovered, though Monitor is 5.
  auto* sel = e.Attach(new IBPopupMenuHM(100, 100, kMonitor, Load(*e.g, "selector_listen.png"), false, nullptr, false, true));
  // The seventh argument true: never drawn.
  auto* silent = e.Attach(new IBPopupMenuHM(300, 100, kMonitor, Load(*e.g, "selector_listen.png"), false, nullptr, true, false));
  EXPECT_EQ(e.Redraw(sel).at(0).frame, 1);
  e.Move(110, 110);
  EXPECT_EQ(e.Redraw(sel).at(0).frame, 2);
  e.Move(0, 0);
  EXPECT_EQ(e.Redraw(sel).at(0).frame, 1);
  silent->SetDirty(false);
  EXPECT_TRUE(e.Redraw(silent).empty());
  // Default arguments with no parameter.
  auto* unbound = e.Attach(new IBPopupMenuHM(400, 100, iplug::igraphics::kNoParameter, Load(*e.g, "selector_listen.png")));
  e.Click(410, 110);
  EXPECT_FALSE(e.g->IsPopupMenuOpen()) << "no parameter: nothing opens";
  (void)unbound;
}

// --- slider ---

TEST(Slider, TheHandleTravelsTrackMinusHandle) {
  Editor e;
  auto* s = e.Attach(MakeThresholdSlider(*e.g));
  EXPECT_EQ(s->GetRECT(), IRECT(519, 219, 549, 441));
  // The track is the whole control, 30 by 222.
  EXPECT_EQ(s->GetTrackBounds(), IRECT(519, 219, 549, 441));
  EXPECT_FLOAT_EQ(s->GetHandleSize(), 30.f);
  // The handle travels 222 - 30 = 192 points: value 1 puts its top at 219, value 0 at 411.
  EXPECT_EQ(s->HandleRect(1.0), IRECT(519, 219, 549, 249)) << "touches the top";
  EXPECT_EQ(s->HandleRect(0.0), IRECT(519, 411, 549, 441)) << "touches the bottom";
  EXPECT_FLOAT_EQ(s->HandleRect(0.5).T, 219.f + 96.f);
  // The current value: 0 dB of -60..12.
  EXPECT_NEAR(s->HandleRect().T, 219.0 + 192.0 * (12.0 / 72.0), 1e-4);
  auto r = e.Redraw(s);
  ASSERT_EQ(r.size(), 2u) << "no value text without hover";
  EXPECT_EQ(r[0].bitmap, "slider_12-60db_base.png");
  EXPECT_EQ(r[0].rect, IRECT(519, 219, 549, 441));
  EXPECT_EQ(r[1].bitmap, "slider_12-60db_act.png");
  EXPECT_EQ(r[1].rect, s->HandleRect());
}

TEST(Slider, AClickOnTheTrackPutsTheHandleUnderTheMouse) {
  // Positions on the track (222 points from 219): the handle's centre travels 234..426; the
  // first and last 15 points hold the ends.
  struct Case {
    float y;
    double value;
  };
  // value = (426 - y) / 192, held to 0..1: y = 240 gives 0.96875, 0.969 on 0.001 steps; y = 400
  // gives 0.1354, 0.135.
  const Case cases[] = {{219.f, 1.0}, {225.f, 1.0}, {234.f, 1.0}, {240.f, 0.969}, {330.f, 0.5},
                        {400.f, 0.135}, {426.f, 0.0}, {440.5f, 0.0}};
  for (const Case& k : cases) {
    Editor e;
    auto* s = e.Attach(MakeThresholdSlider(*e.g));
    const IRECT before = s->HandleRect();
    // A click on the current handle does not jump; at 0 dB it spans 251..281.
    if (k.y >= before.T && k.y < before.B) continue; // on the handle: covered below
    e.Click(530, k.y);
    EXPECT_NEAR(s->GetValue(), k.value, 1e-9) << k.y;
    const IRECT h = s->HandleRect();
    const float centre = std::clamp(k.y, 234.f, 426.f);
    EXPECT_NEAR(h.MH(), centre, 0.2) << k.y << ": the handle is under the mouse (0.001 steps)";
    // The parameter snaps to 0.1 dB: 0.969 gives -60 + 69.768 = 9.768, so 9.8.
    EXPECT_NEAR(e.Param(kThreshold), std::round((-60.0 + 72.0 * k.value) * 10.0) / 10.0, 1e-9) << k.y;
  }
}

TEST(Slider, OnTheHandleOnlyAltResetsAndDragsFollowTheMouse) {
  Editor e;
  auto* s = e.Attach(MakeThresholdSlider(*e.g));
  e.Click(530, 330); // value 0.5, handle 315..345
  ASSERT_NEAR(s->GetValue(), 0.5, 1e-9);
  e.Click(530, 340);
  EXPECT_NEAR(s->GetValue(), 0.5, 1e-9) << "a click on the handle keeps the value";
  // The default 0 dB is 60/72 of the range.
  e.Click(530, 340, Left(false, false, true));
  EXPECT_EQ(e.Param(kThreshold), 0.0) << "Alt on the handle: the default";
  EXPECT_NEAR(s->GetValue(), 60.0 / 72.0, 1e-9);
  // Alt off the handle acts as a track click: (426 - 420)/192 = 0.03125, so 0.031.
  e.Click(530, 420, Left(false, false, true));
  EXPECT_NEAR(s->GetValue(), 0.031, 1e-9) << "Alt on the track jumps";

  // Drags: the handle moves with the mouse without modifiers; Shift 10 and Ctrl 20 times finer.
  struct Case {
    IMouseMod mod;
    double factor;
  };
  for (const Case& k : {Case{kLeft, 1.0}, Case{Left(true, false, false), 0.1}, Case{Left(false, true, false), 0.05}}) {
    // A previous drag may leave the handle over 330, where a click would not jump, so it is moved
    // away first.
    e.Click(530, 400); // the handle away from 330, then to 0.5
    e.Click(530, 330);
    ASSERT_NEAR(s->GetValue(), 0.5, 1e-9);
    const IRECT start = s->HandleRect();
    e.Down(530, 330);
    // 48 points up in four steps is 48/192 = 0.25 of the range without modifiers.
    for (int i = 1; i <= 4; ++i) e.Move(530, 330 - 12.f * i, k.mod);
    e.Up(530, 282);
    EXPECT_NEAR(s->HandleRect().T, start.T - 48.0 * k.factor, 1e-3) << k.factor;
    EXPECT_NEAR(s->GetValue(), 0.5 + 0.25 * k.factor, 1e-9) << k.factor;
  }
  e.Click(530, 400);
  e.Click(530, 330);
  e.Down(530, 330);
  // A move with Alt held is ignored.
  e.Move(530, 100, Left(false, false, true));
  EXPECT_NEAR(s->GetValue(), 0.5, 1e-9) << "Alt freezes a drag";
  // Far beyond the top the value holds at 1.0.
  e.Move(530, -1000, kLeft);
  EXPECT_DOUBLE_EQ(s->GetValue(), 1.0);
  e.Move(530, -952, kLeft); // 48 points back: at once
  EXPECT_NEAR(s->GetValue(), 0.75, 1e-9);
  e.Up(530, -952);
}

TEST(Slider, ValueTextWhileHoveredAndEntryOnTheHandle) {
  Editor e;
  auto* s = e.Attach(MakeThresholdSlider(*e.g));
  // Drains the dirty state left by attaching.
  e.Redraw(s);
  e.Move(530, 300);
  auto r = e.Redraw(s);
  // Hover adds a filled rectangle and the value text over it, after the base and the handle.
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[2].kind, DrawRecord::Kind::FillRect);
  EXPECT_EQ(r[2].color, IColor(191, 36, 36, 36));
  // "000000" in 10-point DejaVu Sans: 6 x 1303 / 2048 em, the em being 10 / (1901 + 483) x 2048.
  const float w = static_cast<float>(6 * 1303 * 10.0 / (1901 + 483));
  EXPECT_NEAR(r[2].rect.W(), w, 1e-3);
  // Centred on the slider's middle, 519 + 15, and 10 points tall at its bottom.
  EXPECT_NEAR(r[2].rect.MW(), 534.f, 1e-4);
  EXPECT_FLOAT_EQ(r[2].rect.B, 441.f) << "at the bottom of the slider";
  EXPECT_FLOAT_EQ(r[2].rect.T, 431.f);
  EXPECT_EQ(r[3].kind, DrawRecord::Kind::Text);
  EXPECT_EQ(r[3].text, "0.0") << "no unit";
  EXPECT_EQ(r[3].rect, r[2].rect);
  // A one-point move inside the slider redraws nothing.
  e.Move(530, 301);
  e.g->ClearRecords();
  e.g->DrawDirty();
  EXPECT_EQ(e.g->DrawCount(s), 0);
  s->SetDisabled(true);
  r = e.Redraw(s);
  ASSERT_EQ(r.size(), 4u);
  // Disabled text uses half alpha and the bitmaps blend at 0.25.
  EXPECT_EQ(r[3].style.mFGColor.A, 127);
  EXPECT_FLOAT_EQ(r[0].blend, 0.25f);
  s->SetDisabled(false);
  e.Move(0, 0);
  EXPECT_EQ(e.Redraw(s).size(), 2u) << "mouse out: no value text";

  // Double click: the entry is centred on the handle.
  const IRECT h = s->HandleRect();
  // A double click on the handle's centre opens the field.
  e.DoubleClick(530, h.MH());
  ASSERT_TRUE(e.g->IsTextEntryOpen());
  const IRECT entry = e.g->GetTextEntryControl()->GetRECT();
  EXPECT_NEAR(entry.MH(), h.MH(), 1e-4);
  EXPECT_NEAR(entry.MW(), h.MW(), 1e-4);
  EXPECT_NEAR(entry.W(), w, 1e-3);
  e.Type("-24");
  e.Key(kVK_RETURN);
  EXPECT_DOUBLE_EQ(e.Param(kThreshold), -24.0);
  // -24 dB is 36/72 of -60..12.
  EXPECT_NEAR(s->GetValue(), 36.0 / 72.0, 1e-12);
}

TEST(Slider, WheelAndDisplayRange) {
  Editor e;
  auto* s = e.Attach(MakeThresholdSlider(*e.g));
  e.Wheel(530, 300, 1.f);
  EXPECT_NEAR(e.Param(kThreshold), 0.7, 1e-9) << "0.01 of 72 dB, on the parameter's 0.1 grid";
  // Ctrl with no button held.
  e.Wheel(530, 300, -1.f, IMouseMod(false, false, false, true, false));
  // The control adds the raw fractions, 60/72 + 0.01 - 0.1, while the parameter snaps to its grid.
  EXPECT_NEAR(s->GetValue(), 60.0 / 72.0 + 0.01 - 0.1, 1e-9);

  // A track spanning -30..0 dB only: a click in the middle is -15 dB.
  auto* ranged = e.Attach(new IBSliderControlHM(100.f, 100.f, kThreshold, Load(*e.g, "slider_12-60db_act.png"),
                                                Load(*e.g, "slider_12-60db_base.png"), SliderStyle(),
                                                IColor(191, 36, 36, 36), 6, EDirection::Vertical, 1.0, false, false, 2,
                                                false, 1, true, false, true, true, -30.0, 0.0));
  // The track runs 100..322, so y = 211 is its middle; 0.5 of the -30..0 range given by the last
  // arguments is -15 dB.
  e.Click(110, 100 + 111);
  EXPECT_NEAR(e.Param(kThreshold), -15.0, 1e-9);
  // The handle centres on the click.
  EXPECT_NEAR(ranged->HandleRect().MH(), 211.f, 0.2);
}
