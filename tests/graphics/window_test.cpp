// The window back end under an X server of the test's own (Xvfb): windows open, draw and
// close (top level, inside a parent window, off screen), screenshots match the layout's
// colours at the control rectangles, and real X input (XTest) drags controls.
#include "graphics_support.h"

#include "platform/core/iparam.h"
#include "platform/graphics/igraphics_linux.h"
#include "platform/graphics/image_codec.h"
#include "resources/resources.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <thread>

using namespace iplug::igraphics;
using namespace graphics_test;

namespace {

struct Fill : IControl {
  Fill(const IRECT& r, const IColor& c) : IControl(r), colour(c) {}
  void Draw(IGraphics& g) override { g.FillRect(colour, mRECT, &mBlend); }
  IColor colour;
};

struct ClickCounter : Fill {
  using Fill::Fill;
  void OnMouseDown(float, float, const IMouseMod&) override { ++downs; }
  void OnMouseDblClick(float, float, const IMouseMod&) override { ++dbls; }
  int downs = 0, dbls = 0;
};

// A control that counts its draws.
struct DrawCounter : Fill {
  using Fill::Fill;
  void Draw(IGraphics& g) override {
    ++draws;
    Fill::Draw(g);
  }
  int draws = 0;
};

// What a window shows on the screen, children included, as the X server has it: RGB pixels.
std::vector<unsigned char> Capture(Display* dpy, Window w, int width, int height) {
  XSync(dpy, False);
  std::vector<unsigned char> rgb;
  XImage* image = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      rgb.push_back(static_cast<unsigned char>((p & image->red_mask) >> __builtin_ctzl(image->red_mask)));
      rgb.push_back(static_cast<unsigned char>((p & image->green_mask) >> __builtin_ctzl(image->green_mask)));
      rgb.push_back(static_cast<unsigned char>((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask)));
    }
  XDestroyImage(image);
  return rgb;
}

class WindowTest : public testing::Test {
protected:
  static void SetUpTestSuite() { sServer = new XServer(); }
  static void TearDownTestSuite() {
    delete sServer;
    sServer = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(sServer->Running()) << "Xvfb did not start"; }

  // An editor with a small test layout: a grey background, a two-frame bitmap (red, green)
  // showing its second frame, a blue rectangle, a translucent white one over the background.
  std::unique_ptr<IGraphicsLinux> MakeEditor(double scale) {
    auto g = std::make_unique<IGraphicsLinux>(200, 120, 60, scale);
    g->SetResourceLookup(resources.Lookup());
    g->LoadFont("Verdana Normal", "verdana.ttf");
    resources.files["two.png"] = MakeFramesPNG(40, 40, {0xff0000ff, 0x00ff00ff}, false);
    g->AttachControl(new Fill(IRECT(0, 0, 200, 120), IColor(255, 40, 40, 40)));
    auto* bmp = new IBitmapControl(10, 10, g->LoadBitmap("two.png", 2));
    bmp->SetValue(1.0);
    g->AttachControl(bmp);
    g->AttachControl(new Fill(IRECT(60, 10, 100, 30), IColor(255, 0, 0, 255)));
    g->AttachControl(new Fill(IRECT(120, 10, 160, 30), IColor(128, 255, 255, 255)));
    g->AttachControl(new ITextControl(IRECT(10, 60, 190, 90), "Morvane2", IText(20.f, COLOR_WHITE, "Verdana Normal")));
    return g;
  }

  // Pumps the editor's event loop until the condition holds (at most about two seconds).
  static bool PumpUntil(IGraphicsLinux& g, const std::function<bool()>& done, int maxSteps = 400) {
    for (int i = 0; i < maxSteps; ++i) {
      g.Idle();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  static void ExpectPixel(const std::vector<unsigned char>& rgba, int w, int x, int y, int r, int gr, int b, int tol = 2) {
    const unsigned char* p = &rgba[static_cast<size_t>((y * w + x) * 4)];
    EXPECT_NEAR(p[0], r, tol) << "at " << x << "," << y;
    EXPECT_NEAR(p[1], gr, tol) << "at " << x << "," << y;
    EXPECT_NEAR(p[2], b, tol) << "at " << x << "," << y;
    EXPECT_EQ(p[3], 255);
  }

  static XServer* sServer;
  Resources resources;
};

XServer* WindowTest::sServer = nullptr;

} // namespace

TEST_F(WindowTest, NoDisplayMeansNoWindowAndNothingHeldOpen) {
  const std::string display = sServer->Display();
  unsetenv("DISPLAY");
  EXPECT_FALSE(IGraphicsLinux::DisplayAvailable());
  auto g = MakeEditor(1.0);
  EXPECT_FALSE(g->OpenWindow(0, "none"));
  EXPECT_FALSE(g->HasDrawingSurface());
  setenv("DISPLAY", ":4093", 1); // nobody serves it
  EXPECT_FALSE(IGraphicsLinux::DisplayAvailable());
  EXPECT_FALSE(g->OpenWindow(0, "none"));
  EXPECT_EQ(g->GetConnectionFd(), -1);
  g->Idle(); // harmless without a window
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_TRUE(IGraphicsLinux::DisplayAvailable());
}

TEST_F(WindowTest, ScreenshotMatchesTheLayoutAtEachScale) {
  for (double scale : {1.0, 2.0, 0.5}) {
    auto g = MakeEditor(scale);
    ASSERT_TRUE(g->OpenWindow(0, "Morvane2 test", false)) << scale;
    EXPECT_GE(g->GetConnectionFd(), 0);
    std::vector<unsigned char> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(g->ReadPixels(rgba, w, h));
    ASSERT_EQ(w, static_cast<int>(200 * scale));
    ASSERT_EQ(h, static_cast<int>(120 * scale));
    auto at = [&](float x, float y) { return std::make_pair(static_cast<int>(x * scale), static_cast<int>(y * scale)); };
    auto [bx, by] = at(20, 15);
    ExpectPixel(rgba, w, bx, by, 0, 255, 0); // the bitmap's second frame
    auto [fx, fy] = at(80, 20);
    ExpectPixel(rgba, w, fx, fy, 0, 0, 255);
    auto [tx, ty] = at(140, 20);
    ExpectPixel(rgba, w, tx, ty, 148, 148, 148, 3); // half white over grey 40
    auto [gx, gy] = at(5, 110);
    ExpectPixel(rgba, w, gx, gy, 40, 40, 40);
    // The text drew something light in its box, and nothing outside it.
    int light = 0;
    for (int y = static_cast<int>(60 * scale); y < static_cast<int>(90 * scale); ++y)
      for (int x = static_cast<int>(10 * scale); x < static_cast<int>(190 * scale); ++x)
        light += rgba[static_cast<size_t>((y * w + x) * 4)] > 200;
    EXPECT_GT(light, static_cast<int>(20 * scale * scale)) << scale;
  }
}

TEST_F(WindowTest, WritesAPNG) {
  auto g = MakeEditor(2.0);
  ASSERT_TRUE(g->OpenWindow(0, "", false));
  const std::string path = testing::TempDir() + "morvane2_window_test.png";
  ASSERT_TRUE(g->WritePNG(path));
  const std::vector<unsigned char> png = ReadFile(path);
  std::vector<unsigned char> rgba;
  int w = 0, h = 0;
  ASSERT_TRUE(DecodeImage(png, rgba, w, h));
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 240);
  ExpectPixel(rgba, w, 160, 40, 0, 0, 255);
  if (!std::getenv("MORVANE2_KEEP_SCREENSHOT")) std::remove(path.c_str());
}

TEST_F(WindowTest, AVisibleWindowDrawsOnlyWhenSomethingChanged) {
  auto g = MakeEditor(1.0);
  ASSERT_TRUE(g->OpenWindow(0, "Morvane2 test"));
  IRECT region;
  ASSERT_TRUE(PumpUntil(*g, [&] { return !g->IsDirty(region); })) << "the first frame is drawn";
  auto* fill = static_cast<Fill*>(g->GetControl(2));
  fill->colour = IColor(255, 255, 0, 0);
  fill->SetDirty(false);
  EXPECT_TRUE(g->IsDirty(region));
  EXPECT_EQ(region, IRECT(60, 10, 100, 30));
  ASSERT_TRUE(PumpUntil(*g, [&] { return !g->IsDirty(region); }));
  std::vector<unsigned char> rgba;
  int w = 0, h = 0;
  ASSERT_TRUE(g->ReadPixels(rgba, w, h));
  ExpectPixel(rgba, w, 80, 20, 255, 0, 0);
}

TEST_F(WindowTest, EmbeddedInAHostsWindowManyTimesAndSideBySide) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  const Window parent = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 400, 300, 0, 0, 0);
  XMapWindow(dpy, parent);
  XSync(dpy, False);
  for (int i = 0; i < 10; ++i) {
    auto a = MakeEditor(1.0);
    auto b = MakeEditor(2.0);
    ASSERT_TRUE(a->OpenWindow(parent)) << i;
    ASSERT_TRUE(b->OpenWindow(parent)) << i;
    // Side by side: b, opened at the parent's corner, would cover a wholly, and a covered
    // window draws nothing.
    XMoveWindow(dpy, static_cast<Window>(b->GetWindowId()), 200, 0);
    XSync(dpy, False);
    Window root = 0, found = 0, *children = nullptr;
    unsigned n = 0;
    XQueryTree(dpy, static_cast<Window>(a->GetWindowId()), &root, &found, &children, &n);
    if (children) XFree(children);
    EXPECT_EQ(found, parent) << "a child of the host's window";
    IRECT region;
    EXPECT_TRUE(PumpUntil(*a, [&] { return !a->IsDirty(region); }));
    EXPECT_TRUE(PumpUntil(*b, [&] { return !b->IsDirty(region); }));
    std::vector<unsigned char> pa, pb;
    int wa = 0, ha = 0, wb = 0, hb = 0;
    ASSERT_TRUE(a->ReadPixels(pa, wa, ha));
    ASSERT_TRUE(b->ReadPixels(pb, wb, hb));
    ExpectPixel(pa, wa, 80, 20, 0, 0, 255);
    ExpectPixel(pb, wb, 160, 40, 0, 0, 255);
    if (i % 2) b.reset(); // close in either order
    a->CloseWindow();
  }
  XDestroyWindow(dpy, parent);
  XCloseDisplay(dpy);
}

// While the window cannot show (the host unmaps its own window around it, or the editor's, or
// covers it wholly) nothing is drawn, however much changes; once it shows again the whole
// picture is there, what changed meanwhile included.
TEST_F(WindowTest, AHiddenWindowDrawsNothingAndShowsItsWholePictureAgain) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  constexpr unsigned long kHostBackground = 0xFF00FF, kCoverBackground = 0x00FF00;
  struct Case {
    const char* name;
    void (*hide)(Display*, Window parent, Window editor, Window cover);
    void (*show)(Display*, Window parent, Window editor, Window cover);
  };
  const Case cases[] = {
      {"the host unmaps its window", [](Display* d, Window p, Window, Window) { XUnmapWindow(d, p); },
       [](Display* d, Window p, Window, Window) { XMapWindow(d, p); }},
      {"the host unmaps the editor's window", [](Display* d, Window, Window e, Window) { XUnmapWindow(d, e); },
       [](Display* d, Window, Window e, Window) { XMapWindow(d, e); }},
      {"another window covers it", [](Display* d, Window, Window, Window c) { XMapRaised(d, c); },
       [](Display* d, Window, Window, Window c) { XUnmapWindow(d, c); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Window parent = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 200, 120, 0, 0, kHostBackground);
    XMapWindow(dpy, parent);
    XSync(dpy, False);
    auto g = MakeEditor(1.0);
    auto* meter = new DrawCounter(IRECT(10, 95, 190, 110), IColor(255, 200, 200, 0));
    g->AttachControl(meter);
    ASSERT_TRUE(g->OpenWindow(parent));
    const Window editor = static_cast<Window>(g->GetWindowId());
    const Window cover = XCreateSimpleWindow(dpy, parent, 0, 0, 200, 120, 0, 0, kCoverBackground);
    IRECT region;
    ASSERT_TRUE(PumpUntil(*g, [&] { return !g->IsDirty(region); }));
    // The whole picture as shown, before: no pixel of the host's background.
    std::vector<unsigned char> expected;
    ASSERT_TRUE(PumpUntil(*g, [&] {
      expected = Capture(dpy, parent, 200, 120);
      for (size_t i = 0; i + 2 < expected.size(); i += 3)
        if (expected[i] == 0xFF && expected[i + 1] == 0 && expected[i + 2] == 0xFF) return false;
      return !expected.empty();
    }));

    c.hide(dpy, parent, editor, cover);
    XSync(dpy, False);
    // The meter moves all the while, and the blue rectangle turns red.
    meter->draws = 0;
    auto* fill = static_cast<Fill*>(g->GetControl(2));
    fill->colour = IColor(255, 255, 0, 0);
    fill->SetDirty(false);
    for (int i = 0; i < 60; ++i) {
      meter->SetDirty(false);
      g->Idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(meter->draws, 0) << "drawn while hidden";

    c.show(dpy, parent, editor, cover);
    XSync(dpy, False);
    for (int y = 10; y < 30; ++y)
      for (int x = 60; x < 100; ++x) {
        unsigned char* p = &expected[static_cast<size_t>((y * 200 + x) * 3)];
        p[0] = 255, p[1] = 0, p[2] = 0;
      }
    std::vector<unsigned char> shown;
    EXPECT_TRUE(PumpUntil(*g, [&] {
      shown = Capture(dpy, parent, 200, 120);
      return shown == expected;
    })) << "the whole picture, with what changed while hidden";
    EXPECT_GT(meter->draws, 0);
    g->CloseWindow();
    XDestroyWindow(dpy, parent);
    XSync(dpy, False);
  }
  XCloseDisplay(dpy);
}

TEST_F(WindowTest, RealMouseEventsDragABoundControlAndMakeDoubleClicks) {
  TestPlugin plugin;
  auto owned = MakeEditor(1.0);
  IGraphicsLinux* g = owned.get();
  plugin.OpenEditor(std::move(owned));
  auto* knob = new IKnobControlBase(IRECT(20, 40, 60, 60), kGain, EDirection::Vertical, 1.0);
  g->AttachControl(knob);
  auto* counter = new ClickCounter(IRECT(120, 40, 180, 100), IColor(255, 90, 90, 90));
  g->AttachControl(counter);
  g->EnableMouseOver(true);
  ASSERT_TRUE(g->OpenWindow(0, "Morvane2 input"));
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  int ev = 0, err = 0, major = 0, minor = 0;
  ASSERT_TRUE(XTestQueryExtension(dpy, &ev, &err, &major, &minor));
  IRECT region;
  ASSERT_TRUE(PumpUntil(*g, [&] { return !g->IsDirty(region); }));
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(dpy, static_cast<Window>(g->GetWindowId()), DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
  auto moveTo = [&](int x, int y) {
    XTestFakeMotionEvent(dpy, -1, rx + x, ry + y, CurrentTime);
    XFlush(dpy);
    PumpUntil(*g, [] { return false; }, 20);
  };
  auto button = [&](bool press) {
    XTestFakeButtonEvent(dpy, 1, press, CurrentTime);
    XFlush(dpy);
  };

  // Press on the knob, move up 4 pixels in two steps (the pointer is held where the drag
  // began, so each step is measured from there), release.
  plugin.changes.clear();
  moveTo(40, 50);
  button(true);
  PumpUntil(*g, [&] { return g->IsCursorHidden(); });
  EXPECT_TRUE(g->IsCursorHidden());
  XTestFakeRelativeMotionEvent(dpy, 0, -2, CurrentTime);
  XFlush(dpy);
  PumpUntil(*g, [&] { return !plugin.changes.empty(); });
  XTestFakeRelativeMotionEvent(dpy, 0, -2, CurrentTime);
  XFlush(dpy);
  PumpUntil(*g, [&] { return plugin.changes.size() >= 2; });
  button(false);
  PumpUntil(*g, [&] { return !g->IsCursorHidden(); });
  EXPECT_FALSE(g->IsCursorHidden());
  // 4 of the knob's 20 points with gearing 1: 0.5 + 0.2 = 0.7, that is 9.6 dB.
  EXPECT_NEAR(plugin.GetParam(kGain)->Value(), 9.6, 1e-9);
  ASSERT_FALSE(plugin.changes.empty());
  EXPECT_EQ(plugin.changes.back().index, kGain);
  EXPECT_EQ(plugin.changes.back().source, iplug::kUI);

  // Two quick clicks make one double click; two slow ones stay clicks.
  moveTo(150, 70);
  for (int i = 0; i < 2; ++i) {
    button(true);
    button(false);
    PumpUntil(*g, [&] { return counter->downs + counter->dbls > i; });
  }
  EXPECT_EQ(counter->downs, 1);
  EXPECT_EQ(counter->dbls, 1);
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    button(true);
    button(false);
    PumpUntil(*g, [&] { return counter->downs == 2 + i; });
  }
  EXPECT_EQ(counter->downs, 3);
  EXPECT_EQ(counter->dbls, 1);
  XCloseDisplay(dpy);
  plugin.CloseEditor();
}

TEST_F(WindowTest, RealKeysTypeAValueIntoThePrompt) {
  TestPlugin plugin;
  auto owned = MakeEditor(1.0);
  IGraphicsLinux* g = owned.get();
  plugin.OpenEditor(std::move(owned));
  g->AttachTextEntryControl();
  auto* box = new IControl(IRECT(20, 40, 80, 60), kGain);
  box->SetPromptDisabled(false); // a right click opens the prompt
  box->SetText(IText(12.f, COLOR_WHITE, "Verdana Normal"));
  g->AttachControl(box);
  ASSERT_TRUE(g->OpenWindow(0, "Morvane2 keys"));
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  IRECT region;
  ASSERT_TRUE(PumpUntil(*g, [&] { return !g->IsDirty(region); }));
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(dpy, static_cast<Window>(g->GetWindowId()), DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
  XTestFakeMotionEvent(dpy, -1, rx + 50, ry + 50, CurrentTime);
  XTestFakeButtonEvent(dpy, 3, True, CurrentTime); // right button
  XTestFakeButtonEvent(dpy, 3, False, CurrentTime);
  XFlush(dpy);
  ASSERT_TRUE(PumpUntil(*g, [&] { return g->IsTextEntryOpen(); }));
  auto key = [&](KeySym sym) {
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XFlush(dpy);
    PumpUntil(*g, [] { return false; }, 10);
  };
  key(XK_minus);
  key(XK_1);
  key(XK_2);
  key(XK_BackSpace);
  key(XK_7);
  key(XK_Return);
  ASSERT_TRUE(PumpUntil(*g, [&] { return !g->IsTextEntryOpen(); }));
  EXPECT_DOUBLE_EQ(plugin.GetParam(kGain)->Value(), -17.0);
  ASSERT_FALSE(plugin.changes.empty());
  EXPECT_EQ(plugin.changes.back().source, iplug::kUI);
  XCloseDisplay(dpy);
  plugin.CloseEditor();
}

TEST_F(WindowTest, TheEditorsArtworkIsDrawnAtHalfItsPixelSize) {
  const auto lookup = [](std::string_view name) -> std::span<const unsigned char> {
    const morvane2::resources::Resource* r = morvane2::resources::Find(name);
    return r ? r->bytes : std::span<const unsigned char>();
  };
  std::vector<unsigned char> source;
  int sw = 0, sh = 0;
  ASSERT_TRUE(DecodeImage(lookup("background.png"), source, sw, sh));
  ASSERT_EQ(sw, 2 * 664);
  ASSERT_EQ(sh, 2 * 462);
  // Mean colour of a block of the source (2 pixels per point) and of the screenshot.
  auto mean = [](const std::vector<unsigned char>& rgba, int w, int x0, int y0, int size, int c) {
    double sum = 0.0;
    for (int y = y0; y < y0 + size; ++y)
      for (int x = x0; x < x0 + size; ++x) sum += rgba[static_cast<size_t>((y * w + x) * 4 + c)];
    return sum / (size * size);
  };
  for (double scale : {1.0, 2.0}) {
    IGraphicsLinux g(664, 462, 60, scale);
    g.SetResourceLookup(lookup);
    const IBitmap background = g.LoadBitmap("background.png", 1);
    ASSERT_EQ(background.W(), 664);
    g.AttachControl(new IBitmapControl(0, 0, background));
    ASSERT_TRUE(g.OpenWindow(0, "", false));
    std::vector<unsigned char> shot;
    int w = 0, h = 0;
    ASSERT_TRUE(g.ReadPixels(shot, w, h));
    ASSERT_EQ(w, static_cast<int>(664 * scale));
    for (int bx = 0; bx < 664 - 40; bx += 97)
      for (int by = 0; by < 462 - 40; by += 89)
        for (int c = 0; c < 3; ++c) {
          const double expected = mean(source, sw, 2 * bx, 2 * by, 80, c);
          const double drawn = mean(shot, w, static_cast<int>(bx * scale), static_cast<int>(by * scale), static_cast<int>(40 * scale), c);
          EXPECT_NEAR(drawn, expected, 2.0) << "block " << bx << "," << by << " scale " << scale;
        }
  }
}

// A heat-map strip drawn in one go (one texel per cell) shows what a fill of each cell shows,
// across and upwards, over a background, with transparent and translucent cells: at whole
// scales, where every cell edge lies on a pixel edge, pixel for pixel.
TEST_F(WindowTest, ACellStripShowsWhatEachCellFilledOnItsOwnShows) {
  struct Strip : IControl {
    Strip(const IRECT& r, EDirection d, bool oneGo) : IControl(r), direction(d), inOneGo(oneGo) {}
    void Draw(IGraphics& g) override {
      std::vector<IColor> colors;
      for (int i = 0; i < 37; ++i) colors.emplace_back(i % 5 == 0 ? 0 : 60 + 5 * i, (i * 70) % 256, (i * 30) % 256, 255 - 6 * i);
      g.FillRect(IColor(255, 40, 40, 40), mRECT);
      if (inOneGo) g.FillCells(colors, mRECT, direction);
      else g.IGraphics::FillCells(colors, mRECT, direction);
    }
    EDirection direction;
    bool inOneGo;
  };
  for (double scale : {1.0, 2.0}) {
    IGraphicsLinux g(200, 120, 60, scale);
    g.AttachControl(new Strip(IRECT(0, 0, 74, 10), EDirection::Horizontal, true));
    g.AttachControl(new Strip(IRECT(0, 20, 74, 30), EDirection::Horizontal, false));
    g.AttachControl(new Strip(IRECT(100, 0, 110, 74), EDirection::Vertical, true));
    g.AttachControl(new Strip(IRECT(120, 0, 130, 74), EDirection::Vertical, false));
    ASSERT_TRUE(g.OpenWindow(0, "", false));
    std::vector<unsigned char> shot;
    int w = 0, h = 0;
    ASSERT_TRUE(g.ReadPixels(shot, w, h));
    auto differ = [&](int x0, int y0, int dx, int dy, int cw, int ch) {
      int n = 0;
      for (int y = y0; y < y0 + ch; ++y)
        for (int x = x0; x < x0 + cw; ++x)
          for (int c = 0; c < 3; ++c) {
            const int a = shot[static_cast<size_t>((y * w + x) * 4 + c)];
            const int b = shot[static_cast<size_t>(((y + dy) * w + x + dx) * 4 + c)];
            n += std::abs(a - b) > 1;
          }
      return n;
    };
    const int s = static_cast<int>(scale);
    EXPECT_EQ(differ(0, 0, 0, 20 * s, 74 * s, 10 * s), 0) << "across, scale " << scale;
    EXPECT_EQ(differ(100 * s, 0, 20 * s, 0, 10 * s, 74 * s), 0) << "upwards, scale " << scale;
  }
}

// Cell strips keep their cells in textures from frame to frame: two strips of one size with
// other cells in the same frame, and a strip whose cells change, each show their own cells.
TEST_F(WindowTest, CellStripsShowTheirOwnAndTheirNewCells) {
  struct Strip : IControl {
    explicit Strip(const IRECT& r) : IControl(r) {}
    void Draw(IGraphics& g) override { g.FillCells(colors, mRECT, EDirection::Horizontal); }
    std::vector<IColor> colors;
  };
  auto cells = [](int r, int gr, int b) {
    std::vector<IColor> c;
    for (int i = 0; i < 8; ++i) c.emplace_back(255, (r + 20 * i) % 256, gr, b);
    return c;
  };
  IGraphicsLinux g(200, 120, 60, 1.0);
  auto* first = new Strip(IRECT(0, 0, 80, 10));
  auto* second = new Strip(IRECT(0, 20, 80, 30));
  g.AttachControl(first);
  g.AttachControl(second);
  ASSERT_TRUE(g.OpenWindow(0, "", false));
  const std::vector<IColor> looks[][2] = {{cells(0, 200, 0), cells(100, 0, 200)},
                                          {cells(0, 200, 0), cells(100, 0, 200)}, // unchanged
                                          {cells(100, 0, 200), cells(0, 200, 0)}, // swapped
                                          {cells(30, 90, 150), cells(100, 0, 200)}};
  for (const auto& look : looks) {
    first->colors = look[0];
    second->colors = look[1];
    std::vector<unsigned char> shot;
    int w = 0, h = 0;
    ASSERT_TRUE(g.ReadPixels(shot, w, h));
    for (int i = 0; i < 8; ++i)
      for (int s = 0; s < 2; ++s) {
        const IColor& c = look[s][static_cast<size_t>(i)];
        ExpectPixel(shot, w, 10 * i + 5, 20 * s + 5, c.R, c.G, c.B, 0);
      }
  }
}

// A frame around an opening (a graph's border) is drawn in the parts around the opening only:
// what it shows is what the same frame drawn whole shows, at every scale. The frame drawn
// whole is the same artwork with one texel of its opening not quite transparent.
TEST_F(WindowTest, AFrameAroundAnOpeningShowsWhatTheWholeFrameShows) {
  const morvane2::resources::Resource* border = morvane2::resources::Find("scope1_top.png");
  ASSERT_NE(border, nullptr);
  std::vector<unsigned char> rgba;
  int bw = 0, bh = 0;
  ASSERT_TRUE(DecodeImage(border->bytes, rgba, bw, bh));
  const size_t middle = (static_cast<size_t>(bh / 2) * static_cast<size_t>(bw) + static_cast<size_t>(bw / 2)) * 4u;
  ASSERT_EQ(rgba[middle + 3], 0) << "the artwork has an opening";
  resources.files["open.png"] = EncodePNG(rgba, bw, bh);
  rgba[middle + 3] = 1;
  resources.files["closed.png"] = EncodePNG(rgba, bw, bh);
  // 200 points apart: a whole number of pixels at each scale, so both lie alike on the pixels.
  for (double scale : {0.5, 1.0, 1.19, 2.0}) {
    IGraphicsLinux g(420, bh / 2 + 20, 60, scale);
    g.SetResourceLookup(resources.Lookup());
    g.AttachControl(new Fill(IRECT(0, 0, 420, static_cast<float>(bh / 2 + 20)), IColor(255, 200, 120, 40)));
    g.AttachControl(new IBitmapControl(10.f, 10.f, g.LoadBitmap("open.png", 1)));
    g.AttachControl(new IBitmapControl(210.f, 10.f, g.LoadBitmap("closed.png", 1)));
    ASSERT_TRUE(g.OpenWindow(0, "", false));
    std::vector<unsigned char> shot;
    int w = 0, h = 0;
    ASSERT_TRUE(g.ReadPixels(shot, w, h));
    const int dx = static_cast<int>(std::lround(200 * scale));
    int differ = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < dx && x + dx < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const int a = shot[static_cast<size_t>((y * w + x) * 4 + c)];
          const int b = shot[static_cast<size_t>((y * w + x + dx) * 4 + c)];
          if (std::abs(a - b) > 1 && differ++ == 0) {
            firstX = x;
            firstY = y;
          }
        }
    EXPECT_EQ(differ, 0) << "scale " << scale << ": first at " << firstX << "," << firstY;
  }
}
