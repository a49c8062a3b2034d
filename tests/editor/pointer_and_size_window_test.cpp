// The plug-in's own editor in a real window under an X server of the test's own (Xvfb), driven
// through XTest: the corner resizer keeps the window on the screen, hover and tooltips follow
// the pointer's real position after a menu closes and after a rescale, the read-outs keep
// their minus sign at every scale, and a window size imposed from outside is answered with
// the size the editor then really takes; the window carries the product's name as its class.
#include "../plugin/data_folder.h"
#include "editor/editor_controller.h"
#include "graphics/graphics_support.h"
#include "graphics/x_input.h"
#include "host/plugin_host.h"
#include "morvane2/identity.h"
#include "platform/graphics/igraphics_linux.h"
#include "platform/graphics/igraphics_widgets.h"
#include "plugin/param_index.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace iplug::igraphics;

namespace {

class PointerAndSizeWindowTest : public graphics_test::WithXServer<testing::Test> {
protected:
  void SetUp() override {
    ASSERT_TRUE(sServer->Running()) << "Xvfb did not start";
    host->Prepare(48000.0, 256);
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
  }

  void TearDown() override {
    plugin.CloseEditor();
    if (parent) XDestroyWindow(display, parent);
    if (display) XCloseDisplay(display);
  }

  // The editor in a top-level window (parentWindow 0) or inside a window of the test's own.
  void Open(uintptr_t parentWindow = 0) {
    IGraphics* ui = plugin.OpenEditorFromFunctions([parentWindow](IGraphics& graphics) {
      auto* window = dynamic_cast<IGraphicsLinux*>(&graphics);
      return window && window->OpenWindow(parentWindow, "Morvane2 pointer");
    });
    g = dynamic_cast<IGraphicsLinux*>(ui);
    ASSERT_NE(g, nullptr) << "the editor's window did not open";
    ASSERT_EQ(g->GetDrawScale(), 1.0) << "layout points are pixels below";
    ASSERT_TRUE(input.Attach(*g)) << "no XTest input, or the first frame was not drawn";
  }

  bool PumpUntil(const std::function<bool()>& done) { return input.PumpUntil(done); }
  void Settle() { input.Settle(); }
  // Lets the tooltip delay pass with the window's loop running.
  void Wait(int ms) {
    for (int t = 0; t < ms; t += 10) {
      g->Idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Where the editor's top-left corner lies on the screen.
  std::pair<int, int> Origin() {
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(display, static_cast<Window>(g->GetWindowId()), DefaultRootWindow(display), 0, 0, &x, &y,
                          &child);
    return {x, y};
  }
  std::pair<int, int> WindowSize() {
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    XGetGeometry(display, static_cast<Window>(g->GetWindowId()), &root, &x, &y, &w, &h, &border, &depth);
    return {static_cast<int>(w), static_cast<int>(h)};
  }
  // The pointer's real position in layout points, and the control under it.
  int ControlUnderPointer() {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display, static_cast<Window>(g->GetWindowId()), &root, &child, &rx, &ry, &wx, &wy, &mask);
    const float s = static_cast<float>(g->GetDrawScale());
    return g->GetMouseControlIdx(static_cast<float>(wx) / s, static_cast<float>(wy) / s);
  }

  testing_support::DataFolder folder;
  std::unique_ptr<host::PluginHost> host = std::make_unique<host::PluginHost>();
  Morvane2& plugin = host->Plugin();
  IGraphicsLinux* g = nullptr;
  graphics_test::XInput input;
  Display* display = nullptr;
  Window parent = 0;
};

} // namespace

// Window managers and taskbars group and name windows by their class: the editor hands the
// window back end the product's name.
TEST_F(PointerAndSizeWindowTest, WindowClassIsTheProductName) {
  Open();
  XClassHint hint{};
  ASSERT_NE(XGetClassHint(display, static_cast<Window>(g->GetWindowId()), &hint), 0) << "no WM_CLASS";
  const std::string className = hint.res_class ? hint.res_class : "";
  XFree(hint.res_name);
  XFree(hint.res_class);
  EXPECT_EQ(className, identity::kProductName);
}

TEST_F(PointerAndSizeWindowTest, CornerResizerKeepsTheWindowOnTheScreen) {
  Open();
  const int screenW = DisplayWidth(display, DefaultScreen(display));
  const int screenH = DisplayHeight(display, DefaultScreen(display));
  const auto [x0, y0] = Origin();
  // Grab the corner and pull it to the bottom edge of the screen, well left of the right edge:
  // the height alone would make the window wider than the screen.
  input.MoveTo(656, 454);
  input.Button(true);
  Settle();
  ASSERT_TRUE(g->GetResizingInProcess());
  const int targetX = 600 - x0, targetY = screenH - 4 - y0;
  for (int step = 1; step <= 10; ++step) {
    input.MoveTo(656 + (targetX - 656) * step / 10, 454 + (targetY - 454) * step / 10);
  }
  input.Button(false);
  ASSERT_TRUE(PumpUntil([&] { return !g->GetResizingInProcess(); }));
  Settle();
  EXPECT_GT(g->GetDrawScale(), 1.3) << "the drag did resize";
  EXPECT_LE(x0 + g->PixelWidth(), screenW) << "the window's right edge stays on the screen";
  EXPECT_LE(y0 + g->PixelHeight(), screenH);
  EXPECT_LE(g->GetDrawScale(), g->GetMaxScale());
  const auto [w, h] = WindowSize();
  EXPECT_EQ(w, g->PixelWidth());
  EXPECT_EQ(h, g->PixelHeight());
}

TEST_F(PointerAndSizeWindowTest, HoverAndTooltipFollowThePointerAfterAMenuAndARescale) {
  Open();
  g->EnableTooltips(true);
  // Over the Monitor selector (462, 55; 64 x 28) until its tooltip shows.
  input.MoveTo(494, 69);
  Wait(700);
  ASSERT_EQ(g->GetShownTooltip(), "Monitor");
  const int selector = g->GetMouseOver();
  // A click opens its choice menu; the last entry lies well below the selector.
  input.Click(494.f, 69.f);
  ASSERT_TRUE(PumpUntil([&] { return g->IsPopupMenuOpen(); }));
  const auto& column = g->GetPopupMenuControl()->Columns().at(0);
  const IRECT last = column.itemRects.back();
  ASSERT_FALSE(g->GetControl(selector)->GetRECT().Contains(last.MW(), last.MH()));
  input.Click(last.MW(), last.MH());
  ASSERT_TRUE(PumpUntil([&] { return !g->IsPopupMenuOpen(); }));
  Wait(700);
  EXPECT_EQ(g->GetMouseOver(), ControlUnderPointer()) << "hover follows the pointer, not the selector";
  EXPECT_NE(g->GetShownTooltip(), "Monitor") << "no tooltip of the selector far from it";
  EXPECT_FALSE(g->GetControl(selector)->GetMouseIsOver());

  // Over the Ratio box (116, 268) with its tooltip, then the editor grows to 1.5 times its
  // size under the still pointer (as a scale from the plugin menu does): the box moves away.
  input.MoveTo(146, 279);
  Wait(700);
  ASSERT_EQ(g->GetShownTooltip(), "Ratio 1:x");
  const int ratio = g->GetMouseOver();
  g->Resize(664, 462, 1.5);
  Wait(700);
  EXPECT_EQ(g->GetMouseOver(), ControlUnderPointer());
  EXPECT_NE(g->GetMouseOver(), ratio);
  EXPECT_NE(g->GetShownTooltip(), "Ratio 1:x");
}

TEST_F(PointerAndSizeWindowTest, ReadOutsKeepTheirMinusSignAtEveryScale) {
  Open();
  auto* readOut = dynamic_cast<ITextControl*>(g->GetControl(EditorOf(plugin)->mMeterControls[9]));
  ASSERT_NE(readOut, nullptr);
  const IRECT box = readOut->GetRECT(); // right-aligned, 22 points wide
  // The longest run of lit pixels along one row in the read-out's first 3 points, where the
  // minus sign lies (a bar about 2.5 points long; the next glyph starts 3.1 points in).
  auto minusRun = [&](const char* text, double scale) {
    g->Resize(664, 462, scale);
    readOut->SetStr(text);
    std::vector<unsigned char> rgba;
    int w = 0, h = 0;
    EXPECT_TRUE(g->ReadPixels(rgba, w, h));
    const auto s = static_cast<float>(scale);
    int longest = 0;
    for (int y = static_cast<int>(box.T * s); y < static_cast<int>(std::ceil(box.B * s)); ++y) {
      int run = 0;
      for (int x = static_cast<int>(std::ceil(box.L * s)); x < static_cast<int>((box.L + 3.f) * s); ++x) {
        const unsigned char* p = &rgba[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
        run = (p[0] + p[1] + p[2]) / 3 >= 80 ? run + 1 : 0;
        longest = std::max(longest, run);
      }
    }
    return longest;
  };
  for (double scale : {1.0, 1.19, 1.25, 1.5, 2.0}) {
    for (const char* text : {"-15.2", "-18.0"}) {
      SCOPED_TRACE(std::to_string(scale) + " " + text);
      // A bar, not a dot: at least two pixels along a row at every scale.
      EXPECT_GE(minusRun(text, scale), 2);
    }
  }
}

TEST_F(PointerAndSizeWindowTest, ASizeImposedFromOutsideIsAnsweredWithTheSizeTheEditorTakes) {
  parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1000, 800, 0, 0, 0);
  XMapWindow(display, parent);
  XSync(display, False);
  Open(static_cast<uintptr_t>(parent));
  std::vector<std::pair<int, int>> reported;
  g->SetWindowSizeCallback([&](int w, int h) { reported.emplace_back(w, h); });
  // A host's frame gives the window 746 x 525: the layout's proportions cannot fill that.
  XResizeWindow(display, static_cast<Window>(g->GetWindowId()), 746, 525);
  XSync(display, False);
  ASSERT_TRUE(PumpUntil([&] { return !reported.empty(); })) << "the editor says what size it takes";
  EXPECT_EQ(reported.back(), std::make_pair(746, 519));
  EXPECT_NEAR(g->GetDrawScale(), 746.0 / 664.0, 1e-9);
  EXPECT_TRUE(PumpUntil([&] { return WindowSize() == std::make_pair(746, 519); }))
      << "the window takes what was reported: " << WindowSize().first << " x " << WindowSize().second;
  EXPECT_EQ(g->PixelWidth(), 746);
  EXPECT_EQ(g->PixelHeight(), 519);
}
