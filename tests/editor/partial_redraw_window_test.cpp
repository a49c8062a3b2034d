// The window shows only what changed (dirty rectangles redrawn into the editor's picture,
// only those copied to the window), and what it shows must be what a full redraw draws. The
// real editor runs in a window on an X server of the test's own (Xvfb) at several scales;
// after each kind of change the window's pixels, read back from the X server, are compared
// with a full redraw of the editor, pixel for pixel.
#include "graphics/graphics_support.h"
#include "editor/editor_controller.h"

#include "host/demo_signal.h"
#include "host/plugin_host.h"
#include "platform/graphics/igraphics_linux.h"
#include "plugin/param_index.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using iplug::igraphics::IControl;
using iplug::igraphics::IGraphics;
using iplug::igraphics::IGraphicsLinux;
using iplug::igraphics::IMouseMod;
using iplug::igraphics::IKeyPress;
using iplug::igraphics::IPopupMenu;
using iplug::igraphics::IRECT;

namespace {

class PartialRedrawTest : public graphics_test::WithXServer<testing::TestWithParam<double>> {
protected:
  void SetUp() override {
    ASSERT_TRUE(sServer->Running()) << "Xvfb did not start";
    host.Prepare(48000.0, 512);
    host.SetParamPlain(kgui_scale, GetParam(), iplug::kUI);
    IGraphics* ui = host.Plugin().OpenEditorFromFunctions([](IGraphics& graphics) {
      auto* w = dynamic_cast<IGraphicsLinux*>(&graphics);
      return w && w->OpenWindow(0, "Morvane2 partial redraw");
    });
    g = dynamic_cast<IGraphicsLinux*>(ui);
    ASSERT_NE(g, nullptr);
    dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    ASSERT_TRUE(Settle()) << "the first frame";
  }
  void TearDown() override {
    host.Plugin().CloseEditor();
    if (dpy) XCloseDisplay(dpy);
  }

  // Pumps the editor until nothing is left to show (frames come at most at its frame rate).
  bool Settle() {
    for (int i = 0; i < 400; ++i) {
      g->Idle();
      IRECT region;
      if (i > 4 && !g->IsDirty(region) && !g->OverlaysDirty()) {
        g->Idle();
        XSync(dpy, False);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Some audio through the plug-in and the idle tick that refreshes the meters and the graph.
  void RunAudio(double seconds) {
    const size_t n = static_cast<size_t>(seconds * 48000.0) / 512 * 512;
    auto input = host::MakeDemoSignal(48000.0, seconds + 0.1);
    for (auto& ch : input) ch.resize(n);
    host.ProcessBuffers(input, {}, 2);
    host.Plugin().RequestMeterRefresh();
    host.PumpIdle(100.0);
  }

  // The part of the window on the screen, as the X server shows it (RGB); left and top: where
  // that part begins in the window.
  bool Shown(std::vector<unsigned char>& rgb, int& left, int& top, int& w, int& h) {
    const Window win = static_cast<Window>(g->GetWindowId());
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, win, &a) || a.map_state != IsViewable) return false;
    // Read from the screen: the part of the window that lies on it.
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, win, a.root, 0, 0, &rx, &ry, &child);
    left = std::max(0, -rx);
    top = std::max(0, -ry);
    w = std::min(a.width, WidthOfScreen(a.screen) - rx) - left;
    h = std::min(a.height, HeightOfScreen(a.screen) - ry) - top;
    if (w <= 0 || h <= 0) return false;
    XImage* image = XGetImage(dpy, a.root, rx + left, ry + top, static_cast<unsigned>(w), static_cast<unsigned>(h),
                              AllPlanes, ZPixmap);
    if (!image) return false;
    rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3u);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        unsigned char* o = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3u];
        o[0] = static_cast<unsigned char>((p & image->red_mask) >> __builtin_ctzl(image->red_mask));
        o[1] = static_cast<unsigned char>((p & image->green_mask) >> __builtin_ctzl(image->green_mask));
        o[2] = static_cast<unsigned char>((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
      }
    XDestroyImage(image);
    return true;
  }

  // The window shows exactly what a full redraw of the editor draws.
  void ExpectShowsFullRedraw(const std::string& what) {
    ASSERT_TRUE(Settle()) << what;
    std::vector<unsigned char> shown;
    int sx = 0, sy = 0, sw = 0, sh = 0;
    ASSERT_TRUE(Shown(shown, sx, sy, sw, sh)) << what;
    std::vector<unsigned char> full;
    int fw = 0, fh = 0;
    ASSERT_TRUE(g->ReadPixels(full, fw, fh)) << what;
    ASSERT_LE(sx + sw, fw);
    ASSERT_LE(sy + sh, fh);
    int differ = 0, firstX = -1, firstY = -1;
    std::string values;
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) {
        const unsigned char* s = &shown[(static_cast<size_t>(y) * static_cast<size_t>(sw) + static_cast<size_t>(x)) * 3u];
        const unsigned char* f =
            &full[(static_cast<size_t>(y + sy) * static_cast<size_t>(fw) + static_cast<size_t>(x + sx)) * 4u];
        // One level apart is allowed: anti-aliased widget edges at fractional scales may
        // round either way; anything stale or missing is far more.
        if (std::abs(s[0] - f[0]) > 1 || std::abs(s[1] - f[1]) > 1 || std::abs(s[2] - f[2]) > 1) {
          if (differ++ == 0) {
            firstX = x + sx;
            firstY = y + sy;
            for (int c = 0; c < 3; ++c)
              values.append(" ").append(std::to_string(s[c])).append("/").append(std::to_string(f[c]));
          }
        }
      }
    EXPECT_EQ(differ, 0) << what << ": first at " << firstX << "," << firstY << " (shown/full:" << values << ")";
    // The full redraw left the window to be shown whole again: show it before the next change.
    ASSERT_TRUE(Settle()) << what;
  }

  IControl* MeterControl(int slot) { return g->GetControl(EditorOf(host.Plugin())->mMeterControls[static_cast<size_t>(slot)]); }

  host::PluginHost host;
  IGraphicsLinux* g = nullptr;
  Display* dpy = nullptr;
};

} // namespace

TEST_P(PartialRedrawTest, MetersAndGraphMovingShowWhatAFullRedrawDraws) {
  ExpectShowsFullRedraw("the first frame");
  // Meters, read-outs, clip lights and the transfer graph's markers and heat maps, refreshed
  // again and again as the audio runs: each refresh redraws only what changed.
  for (int i = 0; i < 6; ++i) {
    RunAudio(0.1 + 0.05 * i);
    ASSERT_TRUE(Settle());
  }
  ExpectShowsFullRedraw("after six meter refreshes");
  // Meters falling back to silence.
  for (int i = 0; i < 4; ++i) {
    host.ProcessBuffers({std::vector<double>(4800, 0.0), std::vector<double>(4800, 0.0)}, {}, 2);
    host.Plugin().RequestMeterRefresh();
    host.PumpIdle(100.0);
    ASSERT_TRUE(Settle());
  }
  ExpectShowsFullRedraw("after the meters fell");
}

TEST_P(PartialRedrawTest, MeterStepsOfEverySizeShowWhatAFullRedrawDraws) {
  // A meter step redraws only where the bitmap's two frames differ: single steps up and down,
  // long jumps both ways, to the ends, and a light switching on the meter under it, several
  // frames shown in a row before each look.
  const double steps[][4] = {{0.0, 0.1, 1.0, 0.0},  {0.04, 0.14, 0.95, 0.05}, {0.5, 0.9, 0.5, 1.0},
                             {0.46, 0.86, 0.45, 0.95}, {1.0, 0.0, 0.0, 0.3},   {0.2, 0.6, 0.7, 0.33},
                             {0.24, 0.55, 0.75, 0.29}, {0.0, 1.0, 0.05, 0.0}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    for (int slot : {kInputMeterSlot, kDetectorMeterSlot, kOutputMeterSlot, kGainMeterSlot}) {
      IControl* meter = MeterControl(slot);
      meter->SetValue(steps[i][slot]);
      meter->SetDirty(false);
    }
    IControl* light = MeterControl(kInputClipSlot);
    light->SetValue(steps[i][0] > 0.8 ? 1.0 : 0.0);
    light->SetDirty(false);
    ASSERT_TRUE(Settle());
    if (i % 3 == 2 || i + 1 == std::size(steps)) ExpectShowsFullRedraw("after meter step " + std::to_string(i));
  }
}

TEST_P(PartialRedrawTest, ValueChangesAndRecomputedGraphsShowWhatAFullRedrawDraws) {
  RunAudio(0.3);
  ASSERT_TRUE(Settle());
  // A host's changes: the value boxes, the selectors and both graphs redraw.
  host.SetParamFromHost(kRatio, 0.3);
  host.PumpIdle(20.0);
  ASSERT_TRUE(Settle());
  host.SetParamFromHost(kThreshold_db, 0.4);
  host.SetParamFromHost(kAttack_ms, 0.7);
  host.PumpIdle(20.0);
  ExpectShowsFullRedraw("after host changes");
  // One control alone, set and redrawn many times in a row.
  for (int i = 0; i < 10; ++i) {
    host.SetParamFromHost(kKnee_db, 0.05 * i);
    host.PumpIdle(20.0);
    ASSERT_TRUE(Settle());
  }
  ExpectShowsFullRedraw("after ten knee changes");
}

TEST_P(PartialRedrawTest, WidgetsOpeningAndClosingShowWhatAFullRedrawDraws) {
  RunAudio(0.2);
  ASSERT_TRUE(Settle());
  const IMouseMod none;
  // A tooltip over the Ratio box, then the meters move under nothing and the pointer leaves.
  g->ProcessMouseMove(140.f, 278.f, none, 0.0);
  g->ProcessTime(1000.0);
  ASSERT_FALSE(g->GetShownTooltip().empty());
  ExpectShowsFullRedraw("a tooltip shown");
  g->ProcessMouseMove(300.f, 100.f, none, 1000.0);
  ExpectShowsFullRedraw("the tooltip gone");
  // A popup menu over the meters while they move, then closed.
  IPopupMenu menu;
  for (const char* item : {"One", "Two", "Three", "Four", "Five", "Six"}) menu.AddItem(item);
  IControl* meter = MeterControl(0);
  g->CreatePopupMenu(*meter, menu, meter->GetRECT());
  ASSERT_TRUE(g->IsPopupMenuOpen());
  ASSERT_TRUE(Settle());
  RunAudio(0.2);
  g->ProcessKeyDown(0.f, 0.f, IKeyPress(iplug::igraphics::kVK_DOWN));
  ExpectShowsFullRedraw("a menu open over moving meters");
  g->ProcessKeyDown(0.f, 0.f, IKeyPress(iplug::igraphics::kVK_ESCAPE));
  ASSERT_FALSE(g->IsPopupMenuOpen());
  ExpectShowsFullRedraw("the menu closed");
  // The message box shades the whole editor; meters moving under it, then closed.
  g->ShowMessageBox("Something to read.\nA second line.", "Morvane2");
  ExpectShowsFullRedraw("a message box");
  RunAudio(0.2);
  ExpectShowsFullRedraw("a message box over moving meters");
  g->ProcessKeyDown(0.f, 0.f, IKeyPress(iplug::igraphics::kVK_RETURN));
  ASSERT_FALSE(g->IsMessageBoxOpen());
  ExpectShowsFullRedraw("the message box closed");
}

TEST_P(PartialRedrawTest, WindowUncoveredWhileMetersMoveShowsWhatAFullRedrawDraws) {
  RunAudio(0.2);
  ASSERT_TRUE(Settle());
  // Another client's window over the editor, the meters moving under it, then gone: the X
  // server keeps no picture of what lay under it, and the editor must show it again whole.
  const Window win = static_cast<Window>(g->GetWindowId());
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(dpy, win, &a));
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(dpy, win, a.root, 0, 0, &rx, &ry, &child);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = WhitePixel(dpy, DefaultScreen(dpy));
  const Window cover = XCreateWindow(dpy, a.root, rx + a.width / 4, ry + a.height / 4, static_cast<unsigned>(a.width / 2),
                                     static_cast<unsigned>(a.height / 2), 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(dpy, cover);
  XSync(dpy, False);
  ASSERT_TRUE(Settle());
  RunAudio(0.2);
  ASSERT_TRUE(Settle());
  XDestroyWindow(dpy, cover);
  XSync(dpy, False);
  ExpectShowsFullRedraw("a window over the editor gone");
}

INSTANTIATE_TEST_SUITE_P(Scales, PartialRedrawTest, testing::Values(0.5, 1.0, 1.19, 2.0),
                         [](const testing::TestParamInfo<double>& p) {
                           std::string s = std::to_string(static_cast<int>(p.param * 100.0 + 0.5));
                           return "Scale" + s;
                         });
