// morvane2-render's editor pictures under the test's own X server: the demo signal against
// silence at scales 0.5, 1 and 2, checked where the meters, the transfer curve and the heat
// maps lie; and the editor options' refusals.
#include "editor/transfer_plot.h"
#include "graphics/graphics_support.h"
#include "render_support.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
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
  // Mesa unloads its driver when the program ends, and LeakSanitizer can then not name the
  // driver's own leftovers to suppress them; the editor's code is leak-checked in process by
  // the editor's tests.
  const char* lsan = std::getenv("LSAN_OPTIONS");
  const std::string savedLsan = lsan ? lsan : "";
  setenv("LSAN_OPTIONS", (savedLsan + (savedLsan.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
  const RunningRender demoRun = StartRender(dir, demoArgs);
  const RunningRender quietRun = StartRender(dir, quietArgs);
  if (lsan) setenv("LSAN_OPTIONS", savedLsan.c_str(), 1);
  else unsetenv("LSAN_OPTIONS");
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
