// A host restores a state (VST3 setState, VST2 effSetChunk, the AAX chunk) while the editor of
// the loaded module is open: a wheel notch on a value box right after it, sent through XTest
// under an X server of the test's own, goes on from the restored value.
#include "tests/graphics/graphics_support.h"
#include "tests/host/module_fixture.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace moduletest;

namespace {

constexpr int kKnee = 21; // "Knee"
// The Ratio value box's middle in the editor at scale 1.
constexpr int kRatioBoxX = 146, kRatioBoxY = 279;

class EditorStateWindowTest : public graphics_test::WithXServer<::testing::TestWithParam<ModuleFormat>> {
protected:
  void SetUp() override {
    ASSERT_TRUE(sServer->Running()) << "Xvfb did not start";
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
  }
  void TearDown() override {
    if (display) XCloseDisplay(display);
  }

  // The host's UI loop (about every 5 ms) until the condition holds.
  static bool PumpUntil(host::PluginInstance& p, const std::function<bool()>& done, int maxSteps = 400) {
    for (int i = 0; i < maxSteps; ++i) {
      p.EditorIdle();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  static void Pump(host::PluginInstance& p, int steps) { PumpUntil(p, [] { return false; }, steps); }

  // One wheel notch up with the pointer over a point of the host's window.
  void WheelUpAt(host::PluginInstance& p, int x, int y) {
    Window child = 0;
    int rx = 0, ry = 0;
    XTranslateCoordinates(display, static_cast<Window>(p.Window()->Id()), DefaultRootWindow(display), x, y, &rx, &ry,
                          &child);
    XTestFakeMotionEvent(display, -1, rx, ry, CurrentTime);
    XFlush(display);
    Pump(p, 20);
    XTestFakeButtonEvent(display, 4, True, CurrentTime);
    XTestFakeButtonEvent(display, 4, False, CurrentTime);
    XFlush(display);
  }

  Display* display = nullptr;
};

} // namespace

TEST_P(EditorStateWindowTest, AWheelNotchRightAfterAStateRestoreGoesOnFromTheRestoredValue) {
  auto p = Create(*OpenModule(GetParam()));
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Prepare(48000.0, 512));
  std::vector<uint8_t> defaults;
  ASSERT_TRUE(p->SaveState(defaults));
  ASSERT_TRUE(p->OpenEditor());
  // The host moves Ratio and Knee far from their defaults; the editor follows at its idle tick.
  ASSERT_TRUE(p->SetParam(kRatio, 0.8));
  ASSERT_TRUE(p->SetParam(kKnee, 0.7));
  Pump(*p, 40);
  // Then it restores the state with the defaults, and the user turns the wheel at once.
  ASSERT_TRUE(p->LoadState(defaults));
  const double restored = p->GetParam(kRatio);
  ASSERT_LT(restored, 0.5);
  WheelUpAt(*p, kRatioBoxX, kRatioBoxY);
  ASSERT_TRUE(PumpUntil(*p, [&] { return p->GetParam(kRatio) != restored; })) << "the wheel reached the box";
  EXPECT_GT(p->GetParam(kRatio), restored);
  EXPECT_LT(p->GetParam(kRatio), restored + 0.05) << "one notch from the restored value, not from "
                                                  << "the value before the restore";
  p->CloseEditor();
}

INSTANTIATE_TEST_SUITE_P(Formats, EditorStateWindowTest,
                         ::testing::Values(ModuleFormat::kVST3, ModuleFormat::kVST2, ModuleFormat::kAAX), FormatName);
