// morvane2-render's editor pictures under the test's own X server: the demo signal against
// silence at scales 0.5, 1 and 2, checked where the meters, the transfer curve and the heat
// maps lie; the preset bar after a recalled preset; the side-chain in the editor's loop; and
// the editor options' refusals.
#include "editor/transfer_plot.h"
#include "graphics/graphics_support.h"
#include "render_support.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

using namespace render_test;

namespace {

struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  bool Load(const std::string& path) {
    int n = 0;
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &n, 3);
    if (!data) return false;
    rgb.assign(data, data + static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    stbi_image_free(data);
    return true;
  }
  const unsigned char* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3]; }
  int Luma(int x, int y) const {
    const unsigned char* p = At(x, y);
    return (p[0] * 3 + p[1] * 6 + p[2]) / 10;
  }
};

// The share of pixels in a layout rectangle that differ clearly between two pictures.
double Differing(const Picture& a, const Picture& b, double scale, float l, float t, float r, float bo) {
  int n = 0, differ = 0;
  for (int y = static_cast<int>(t * scale); y < static_cast<int>(bo * scale); ++y)
    for (int x = static_cast<int>(l * scale); x < static_cast<int>(r * scale); ++x) {
      ++n;
      const unsigned char* p = a.At(x, y);
      const unsigned char* q = b.At(x, y);
      if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 24) ++differ;
    }
  return n ? static_cast<double>(differ) / n : 0.0;
}

// The brightest luma within a point of a layout position.
int BrightestNear(const Picture& p, double scale, float x, float y) {
  int best = 0;
  const int r = std::max(1, static_cast<int>(std::ceil(scale)));
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx)
      best = std::max(best, p.Luma(static_cast<int>(x * scale) + dx, static_cast<int>(y * scale) + dy));
  return best;
}

class EditorPictures : public ::testing::TestWithParam<double> {};

// Starts the program without LeakSanitizer: Mesa unloads its driver when the program ends, and
// LeakSanitizer can then not name the driver's own leftovers to suppress them; the editor's
// code is leak-checked in process by the editor's tests.
RunningRender StartWithoutLeakCheck(const ScratchDir& dir, const std::vector<std::string>& args) {
  const char* lsan = std::getenv("LSAN_OPTIONS");
  const std::string savedLsan = lsan ? lsan : "";
  setenv("LSAN_OPTIONS", (savedLsan + (savedLsan.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
  const RunningRender run = StartRender(dir, args);
  if (lsan) setenv("LSAN_OPTIONS", savedLsan.c_str(), 1);
  else unsetenv("LSAN_OPTIONS");
  return run;
}

// The viewable window of that name below root, or 0.
Window FindWindow(::Display* d, Window root, const char* name) {
  Window parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* title = nullptr;
    XWindowAttributes a{};
    if (XFetchName(d, children[i], &title) && title) {
      if (std::string(title) == name && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
        found = children[i];
      XFree(title);
    }
    if (!found) found = FindWindow(d, children[i], name);
  }
  if (children) XFree(children);
  return found;
}

// What a window shows, as RGB.
bool Grab(::Display* d, Window w, Picture* picture) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!image) return false;
  picture->w = a.width;
  picture->h = a.height;
  picture->rgb.clear();
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const unsigned long px = XGetPixel(image, x, y);
      picture->rgb.push_back(static_cast<unsigned char>((px & image->red_mask) >> 16));
      picture->rgb.push_back(static_cast<unsigned char>((px & image->green_mask) >> 8));
      picture->rgb.push_back(static_cast<unsigned char>(px & image->blue_mask));
    }
  XDestroyImage(image);
  return true;
}

// The editor has drawn its panel: the bright name in its top-left corner is there.
bool PanelDrawn(const Picture& p) {
  if (p.w < 664 || p.h < 462) return false;
  int bright = 0;
  for (int y = 55; y < 75; ++y)
    for (int x = 30; x < 165; ++x) bright += p.Luma(x, y) > 150;
  return bright > 100;
}

// What the editor window of a running morvane2-render --editor shows once it has played for
// a while: until `done` (given the first drawn picture and the latest) says so, or `seconds`
// have passed; the program is then ended.
template <typename Done>
bool CaptureEditorLoop(const ScratchDir& dir, const std::vector<std::string>& args, double seconds, Done done,
                       Picture* picture) {
  const RunningRender run = StartWithoutLeakCheck(dir, args);
  ::Display* d = XOpenDisplay(nullptr);
  bool captured = false;
  if (d && run.pid > 0) {
    Window w = 0;
    Picture first;
    bool drawn = false;
    for (int tries = 0; tries < 1200 && !drawn; ++tries) { // a minute, for a machine under load
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!w) w = FindWindow(d, DefaultRootWindow(d), "Morvane2");
      drawn = w && Grab(d, w, &first) && PanelDrawn(first);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (drawn && !captured) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the signal loops, the meters follow
      captured = Grab(d, w, picture) && PanelDrawn(*picture) &&
                 (done(first, *picture) || std::chrono::steady_clock::now() >= until);
    }
  }
  if (d) XCloseDisplay(d);
  if (run.pid > 0) kill(run.pid, SIGTERM);
  const RunResult r = WaitRender(run);
  if (!captured) ADD_FAILURE() << "no editor window to capture: " << r.err;
  return captured;
}

} // namespace

TEST_P(EditorPictures, MetersCurveAndHeatMapShowTheSignal) {
  graphics_test::XServer server(false); // the pictures are drawn by the program, not here
  ASSERT_TRUE(server.Running()) << "Xvfb did not start";
  ScratchDir dir;
  const double scale = GetParam();
  const std::string s = std::to_string(scale);
  WriteWav(dir.Path("silence.wav"), Channels(2, std::vector<double>(48000, 0.0)), 48000);
  const std::vector<std::string> settings = {"--set", "Threshold=-24", "--set", "Ratio=4", "--scale", s};
  std::vector<std::string> demoArgs = {"--demo", "--screenshot", dir.Path("demo.png")};
  std::vector<std::string> quietArgs = {"--screenshot", dir.Path("quiet.png"), dir.Path("silence.wav")};
  demoArgs.insert(demoArgs.end(), settings.begin(), settings.end());
  quietArgs.insert(quietArgs.end(), settings.begin(), settings.end());
  const RunningRender demoRun = StartWithoutLeakCheck(dir, demoArgs);
  const RunningRender quietRun = StartWithoutLeakCheck(dir, quietArgs);
  const RunResult demo = WaitRender(demoRun), quiet = WaitRender(quietRun);
  ASSERT_EQ(demo.status, 0) << demo.err;
  ASSERT_EQ(quiet.status, 0) << quiet.err;

  Picture a, b;
  ASSERT_TRUE(a.Load(dir.Path("demo.png")));
  ASSERT_TRUE(b.Load(dir.Path("quiet.png")));
  EXPECT_EQ(a.w, static_cast<int>(std::lround(664 * scale)));
  EXPECT_EQ(a.h, static_cast<int>(std::lround(462 * scale)));
  ASSERT_EQ(a.w, b.w);
  ASSERT_EQ(a.h, b.h);

  // The meters: input, detector, gain reduction and output light up for the signal.
  struct Meter {
    const char* name;
    float x;
  };
  for (const Meter m : {Meter{"input", 433.f}, Meter{"detector", 471.f}, Meter{"gain reduction", 549.f}, Meter{"output", 588.f}})
    EXPECT_GT(Differing(a, b, scale, m.x, 214.f, m.x + 39.f, 448.f), 0.02) << m.name << " meter";
  // The read-outs under the meters show the held peaks.
  EXPECT_GT(Differing(a, b, scale, 445.f, 430.f, 467.f, 439.f), 0.05) << "input read-out";

  // The heat maps along the plot's top and right edges.
  const TransferPlot plot = TransferPlot::For(TransferPlot::AreaOf(GraphRect{272.f, 216.f, 416.f, 360.f}));
  const GraphRect grid = plot.Grid();
  EXPECT_GT(Differing(a, b, scale, grid.left, grid.top, grid.right, grid.top + TransferPlot::kStripDepth), 0.02)
      << "input heat map";
  EXPECT_GT(Differing(a, b, scale, grid.right - TransferPlot::kStripDepth, grid.top, grid.right, grid.bottom), 0.02)
      << "output heat map";

  // The curve: bright on the line out = in below the threshold and at out = -24 + (in + 24) / 4
  // above it; dark well away from it.
  for (const Picture* p : {&a, &b}) {
    for (double in : {-54.0, -44.0, -34.0}) EXPECT_GT(BrightestNear(*p, scale, plot.X(in), plot.Y(in)), 140) << in;
    for (double in : {-4.0, 8.0}) EXPECT_GT(BrightestNear(*p, scale, plot.X(in), plot.Y(-24.0 + (in + 24.0) / 4.0)), 140) << in;
    EXPECT_LT(BrightestNear(*p, scale, plot.X(8.0), plot.Y(8.0)), 140) << "no curve where 1:1 would run";
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, EditorPictures, ::testing::Values(0.5, 1.0, 2.0));

// The preset bar names the preset recalled, as the plug-in's own menu leaves it: a factory
// preset by its name, a preset file by the file's preset name; the same values set one by
// one leave the bar at "Init". Nothing else in the picture changes with the name.
TEST(PresetBarPicture, NamesTheRecalledPreset) {
  graphics_test::XServer server(false);
  ASSERT_TRUE(server.Running()) << "Xvfb did not start";
  ScratchDir dir;
  WriteWav(dir.Path("silence.wav"), Channels(2, std::vector<double>(4800, 0.0)), 48000);
  // "Drums: Bus Parallel" in a file: the same values under the same name.
  WriteText(dir.Path("bus.hws"), R"(<?xml version="1.0" ?>
<PresetXMLTree version="1">
    <PluginVendor>Halvenmark</PluginVendor>
    <PluginName>Morvane2</PluginName>
    <PluginVersion>v2.1.0</PluginVersion>
    <Preset name="Drums: Bus Parallel">
        <Parameter>
            <Param name="Comp Type" val="0" />
            <Param name="Threshold" val="-20.000000" />
            <Param name="Ratio" val="4.000000" />
            <Param name="Knee" val="3.000000" />
            <Param name="Attack" val="30.000000" />
            <Param name="Release" val="100.000000" />
            <Param name="DryWet" val="75.000000" />
        </Parameter>
    </Preset>
</PresetXMLTree>
)");
  const std::vector<std::string> byHand = {"--set", "Comp Type=Classic", "--set", "Threshold=-20", "--set", "Ratio=4",
                                           "--set", "Knee=3", "--set", "Attack=30", "--set", "Release=100",
                                           "--set", "DryWet=75"};
  std::vector<std::string> handArgs = {"--screenshot", dir.Path("hand.png"), dir.Path("silence.wav")};
  handArgs.insert(handArgs.end(), byHand.begin(), byHand.end());
  const RunningRender factoryRun = StartWithoutLeakCheck(
      dir, {"--preset", "Drums: Bus Parallel", "--screenshot", dir.Path("factory.png"), dir.Path("silence.wav")});
  const RunningRender fileRun =
      StartWithoutLeakCheck(dir, {"--preset-file", dir.Path("bus.hws"), "--screenshot", dir.Path("file.png"), dir.Path("silence.wav")});
  const RunningRender handRun = StartWithoutLeakCheck(dir, handArgs);
  for (const RunningRender* run : {&factoryRun, &fileRun, &handRun}) {
    const RunResult r = WaitRender(*run);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  Picture factory, file, hand;
  ASSERT_TRUE(factory.Load(dir.Path("factory.png")));
  ASSERT_TRUE(file.Load(dir.Path("file.png")));
  ASSERT_TRUE(hand.Load(dir.Path("hand.png")));
  // The name's area of the bar (the buttons beside it excluded).
  const float bar[4] = {230.f, 58.f, 389.f, 80.f};
  EXPECT_GT(Differing(factory, hand, 1.0, bar[0], bar[1], bar[2], bar[3]), 0.03) << "the bar must not say Init";
  EXPECT_EQ(Differing(factory, file, 1.0, bar[0], bar[1], bar[2], bar[3]), 0.0) << "the same name from a file";
  // Everything below the bar shows the same values.
  EXPECT_EQ(Differing(factory, hand, 1.0, 0.f, 90.f, 664.f, 462.f), 0.0);
  EXPECT_EQ(Differing(factory, file, 1.0, 0.f, 90.f, 664.f, 462.f), 0.0);
}

// In the editor's loop the side-chain plays beside the input, as in a render: with silence as
// the input, a loud side-chain alone lights the detector meter (the detector set to the
// side-chain).
TEST(EditorLoop, TheSideChainMovesTheDetectorMeter) {
  graphics_test::XServer server(false);
  ASSERT_TRUE(server.Running()) << "Xvfb did not start";
  ScratchDir dir;
  constexpr int kRate = 48000;
  WriteWav(dir.Path("silence.wav"), Channels(2, std::vector<double>(kRate, 0.0)), kRate);
  Channels tone(1, std::vector<double>(kRate));
  for (size_t i = 0; i < tone[0].size(); ++i) tone[0][i] = 0.9 * std::sin(0.06 * static_cast<double>(i));
  WriteWav(dir.Path("tone.wav"), tone, kRate);
  WriteWav(dir.Path("quiet.wav"), Channels(1, std::vector<double>(kRate, 0.0)), kRate);
  const auto args = [&](const char* side) {
    return std::vector<std::string>{"--editor", "--sidechain", dir.Path(side), "--set", "Detector Selector=SideChain",
                                    dir.Path("silence.wav")};
  };
  const auto detectorMoved = [](const Picture& first, const Picture& now) {
    return Differing(first, now, 1.0, 471.f, 214.f, 510.f, 448.f) > 0.02;
  };
  // The loud side-chain: until the detector meter has moved (or half a minute has passed);
  // the quiet one: two seconds of playing, in which nothing may move.
  Picture loud, quiet;
  ASSERT_TRUE(CaptureEditorLoop(dir, args("tone.wav"), 30.0, detectorMoved, &loud));
  ASSERT_TRUE(CaptureEditorLoop(dir, args("quiet.wav"), 2.0, [](const Picture&, const Picture&) { return false; }, &quiet));
  ASSERT_EQ(loud.w, quiet.w);
  ASSERT_EQ(loud.h, quiet.h);
  EXPECT_GT(Differing(loud, quiet, 1.0, 471.f, 214.f, 510.f, 448.f), 0.02) << "detector meter";
  EXPECT_LT(Differing(loud, quiet, 1.0, 433.f, 214.f, 472.f, 448.f), 0.005) << "the input meter stays dark";
}

TEST(EditorOptions, RefusedCombinations) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--demo", "--screenshot", dir.Path("a.png"), "--scale", "4"}, "--scale takes a number from 0.5 to 3"},
      {{"--demo", "--screenshot", dir.Path("a.png"), "--scale", "x"}, "--scale takes a number from 0.5 to 3"},
      {{"--demo", "--editor", "--screenshot", dir.Path("a.png")}, "give one of them"},
      {{"--demo", "--screenshot", dir.Path("a.png"), dir.Path("in.wav")}, "one too many"},
      {{"--screenshot", dir.Path("a.png")}, "--screenshot takes INPUT"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunRender(dir, c.args);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir.Path("a.png")));
}

TEST(EditorOptions, TheScreenshotNeverReplacesTheInput) {
  ScratchDir dir;
  WriteWav(dir.Path("in.wav"), Channels(2, std::vector<double>(4800, 0.25)), 48000);
  const std::string before = ReadText(dir.Path("in.wav"));
  const RunResult r = RunRender(dir, {"--screenshot", dir.Path("in.wav"), dir.Path("in.wav")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(ReadText(dir.Path("in.wav")), before);
}

TEST(EditorOptions, WithoutADisplayNothingIsWritten) {
  ScratchDir dir;
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old ? old : "";
  unsetenv("DISPLAY");
  const RunResult r = RunRender(dir, {"--demo", "--screenshot", dir.Path("a.png")});
  if (old) setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no X display"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.Path("a.png")));
}
