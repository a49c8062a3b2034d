// The value box and the slider in a real window under an X server of the test's own (Xvfb):
// X input sent through XTest drags them, with and without modifiers, and the bound
// parameters change as the drag rules say.
#include "controls_support.h"

#include "graphics/x_input.h"
#include "platform/graphics/igraphics_linux.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <functional>

using namespace iplug::igraphics;
using namespace controls_test;

namespace {

struct Background : IControl {
  explicit Background(const IRECT& r) : IControl(r) {}
  void Draw(IGraphics& g) override { g.FillRect(IColor(255, 40, 40, 40), mRECT, &mBlend); }
};

class ControlsWindowTest : public graphics_test::WithXServer<testing::Test> {
protected:

  void SetUp() override {
    ASSERT_TRUE(sServer->Running()) << "Xvfb did not start";
    AddEditorBitmaps(resources);
    auto owned = std::make_unique<IGraphicsLinux>(664, 462, 60, 1.0);
    g = owned.get();
    g->SetResourceLookup(resources.Lookup());
    plugin.OpenEditor(std::move(owned));
    g->LoadFont("Verdana Normal", "verdana.ttf");
    g->AttachTextEntryControl();
    g->AttachPopupMenuControl();
    g->EnableMouseOver(true);
    g->AttachControl(new Background(g->GetBounds()));
    box = new IBParameterControlHM(116, 268, kMakeup, Load(*g, "simple_parameter.png"), ValueBoxStyle(),
                                   EDirection::Vertical, 4.0, false, false);
    g->AttachControl(box);
    slider = MakeThresholdSlider(*g);
    g->AttachControl(slider);
    ASSERT_TRUE(g->OpenWindow(0, "Morvane2 controls"));
    ASSERT_TRUE(input.Attach(*g)) << "no XTest input, or the first frame was not drawn";
  }

  void TearDown() override { plugin.CloseEditor(); }

  bool PumpUntil(const std::function<bool()>& done) { return input.PumpUntil(done); }
  void MoveTo(int x, int y) { input.MoveTo(x, y); }
  void Key(KeySym key, bool press) { input.Key(key, press); }
  // Presses where the pointer is, waits for the drag to start (the cursor hides).
  void Press() {
    input.Button(true);
    ASSERT_TRUE(PumpUntil([&] { return g->IsCursorHidden(); }));
  }
  void Release() {
    input.Button(false);
    ASSERT_TRUE(PumpUntil([&] { return !g->IsCursorHidden(); }));
    graphics_test::XInput::AfterClick();
  }
  // Moves the held pointer by dy in steps; the pointer is put back after each step, so each
  // is measured from where the drag began. Waits for each step to reach the control.
  void DragBy(int dy, int steps, const std::function<double()>& value) {
    for (int i = 0; i < steps; ++i) {
      const double before = value();
      input.MoveBy(0, dy / steps);
      PumpUntil([&] { return value() != before; });
    }
  }
  double Param(int idx) { return plugin.GetParam(idx)->Value(); }

  graphics_test::Resources resources;
  ControlsPlugin plugin;
  IGraphicsLinux* g = nullptr;
  IBParameterControlHM* box = nullptr;
  IBSliderControlHM* slider = nullptr;
  graphics_test::XInput input;
};


} // namespace

TEST_F(ControlsWindowTest, ValueBoxDragsPlainWithCtrlAndAfterAnAltClick) {
  auto drag = [&] { return box->GetValue(); };
  MoveTo(140, 280);
  Press();
  DragBy(-11, 1, drag); // half the box's 22 points with gearing 4: 1/8 of 48 dB
  Release();
  EXPECT_NEAR(Param(kMakeup), 6.0, 1e-9);
  EXPECT_EQ(plugin.changes.back().index, kMakeup);
  EXPECT_EQ(plugin.changes.back().source, iplug::kUI);

  Key(XK_Control_L, true);
  Press();
  DragBy(-11, 1, drag); // ten times finer
  Release();
  Key(XK_Control_L, false);
  EXPECT_NEAR(Param(kMakeup), 6.6, 1e-9);

  // Alt-click resets to the default; the drag that follows starts from there.
  Key(XK_Alt_L, true);
  Press();
  ASSERT_TRUE(PumpUntil([&] { return Param(kMakeup) == 0.0; })) << "Alt-click: the default";
  Key(XK_Alt_L, false);
  DragBy(-11, 1, drag);
  Release();
  EXPECT_NEAR(Param(kMakeup), 6.0, 1e-9);
}

TEST_F(ControlsWindowTest, SliderClickPutsTheHandleUnderThePointerAndDragsKeepItThere) {
  // A click on the track above the handle: the handle's centre goes to the pointer.
  MoveTo(534, 300);
  Press();
  Release();
  EXPECT_NEAR(slider->GetValue(), 1.0 - (300.0 - 234.0) / 192.0, 0.0006);
  EXPECT_NEAR(slider->HandleRect().MH(), 300.0, 0.2);
  EXPECT_NEAR(Param(kThreshold), std::round((-60.0 + 72.0 * slider->GetValue()) * 10.0) / 10.0, 1e-9);

  // A drag from the handle down 96 points in four steps moves the handle by as much.
  const float top = slider->HandleRect().T;
  Press();
  DragBy(96, 4, [&] { return slider->GetValue(); });
  Release();
  EXPECT_NEAR(slider->HandleRect().T, top + 96.f, 1e-3);
  EXPECT_NEAR(slider->GetValue(), 1.0 - (396.0 - 234.0) / 192.0, 0.0006);

  // With Shift ten times finer: 96 points move the handle 9.6.
  MoveTo(534, static_cast<int>(slider->HandleRect().MH()));
  const float top2 = slider->HandleRect().T;
  Key(XK_Shift_L, true);
  Press();
  DragBy(-96, 4, [&] { return slider->GetValue(); });
  Release();
  Key(XK_Shift_L, false);
  EXPECT_NEAR(slider->HandleRect().T, top2 - 9.6f, 1e-3);
  EXPECT_NEAR(Param(kThreshold), std::round((-60.0 + 72.0 * slider->GetValue()) * 10.0) / 10.0, 1e-9);
}
