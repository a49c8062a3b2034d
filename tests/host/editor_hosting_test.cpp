// The plug-in's editor opened by the stand-in host through each module's real entry points
// (VST3 view attached to the host's X window with the host's run loop, VST2 effEditOpen and
// effEditIdle, the AAX view), under an X server of the test's own.
#include "host/module_loader.h"
#include "tests/graphics/graphics_support.h"
#include "tests/host/module_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <X11/Xlib.h>

using namespace moduletest;

namespace {

constexpr int kWidth = 664, kHeight = 462;

// "GUI Scale" is not automatable: hosts change it by restoring a state that holds another
// value, as a project reopened with the editor at another size does. The state's XML keeps
// each value with six decimals, so the text keeps its length.
bool RestoreWithGuiScale(host::PluginInstance& p, double scale) {
  std::vector<uint8_t> state;
  if (!p.SaveState(state)) return false;
  const std::string key = "name=\"GUI Scale\" val=\"";
  const auto at = std::search(state.begin(), state.end(), key.begin(), key.end());
  if (at == state.end()) return false;
  char value[16];
  std::snprintf(value, sizeof value, "%.6f", scale);
  if (std::strlen(value) != 8) return false;
  std::copy(value, value + 8, at + static_cast<std::ptrdiff_t>(key.size()));
  return p.LoadState(state);
}

int Entries(const char* folder) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}
int OpenFds() { return Entries("/proc/self/fd"); }
int Threads() { return Entries("/proc/self/task"); }

// Open and close cycles of the editor. Each costs what opening an editor costs: a new X
// connection, and with it a new OpenGL screen whose shaders the software renderer compiles
// again (most of a cycle), and the first whole frame. What a cycle leaves behind shows after
// one already: the descriptors and threads are counted exactly, and the sanitizers' leak
// check reports any block lost once. More cycles look for what is left behind only now and
// then; under the sanitizers, whose cycles cost several times more, a few.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kOpenCloseCycles = 4;
#else
constexpr int kOpenCloseCycles = 20;
#endif

// Share of the window's pixels, in the rectangle, that are not the host window's background.
double CoveredShare(host::PluginInstance& p, int x0, int y0, int x1, int y1) {
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
  if (!p.Window() || !p.Window()->Capture(rgb, w, h)) return 0.0;
  const uint32_t bg = host::HostWindow::kBackground;
  int covered = 0, total = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, h); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) {
      const uint8_t* px = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3u];
      const uint32_t c = (static_cast<uint32_t>(px[0]) << 16) | (static_cast<uint32_t>(px[1]) << 8) | px[2];
      covered += c != bg;
      ++total;
    }
  return total ? static_cast<double>(covered) / total : 0.0;
}

// A host's own X error handler, as many hosts install one: it counts what reaches it, and is
// put back as it was at the end.
class HostErrorHandler {
public:
  HostErrorHandler() {
    sErrors = 0;
    mPrevious = XSetErrorHandler(Record);
  }
  ~HostErrorHandler() { XSetErrorHandler(mPrevious); }
  static int Errors() { return sErrors; }
  // True when the handler in force is still this one.
  static bool Installed() {
    const XErrorHandler now = XSetErrorHandler(Record);
    XSetErrorHandler(now);
    return now == Record;
  }

private:
  static int Record(Display*, XErrorEvent*) {
    ++sErrors;
    return 0;
  }
  static inline int sErrors = 0;
  XErrorHandler mPrevious;
};

class EditorHostingTest : public graphics_test::WithXServer<::testing::TestWithParam<ModuleFormat>> {
protected:
  void SetUp() override { ASSERT_TRUE(sServer->Running()) << "Xvfb did not start"; }

  static std::unique_ptr<host::PluginInstance> Prepared() {
    auto p = Create(*OpenModule(GetParam()));
    if (p) {
      EXPECT_TRUE(p->Prepare(48000.0, 512));
    }
    return p;
  }

  // Turns the host's UI loop (about every 5 ms) until the condition holds; a block of audio
  // runs now and then, as in a playing host.
  static bool PumpUntil(host::PluginInstance& p, const std::function<bool()>& done, int maxSteps = 600) {
    Signal in(256);
    std::vector<std::vector<double>> out(2, std::vector<double>(256));
    double* o[2] = {out[0].data(), out[1].data()};
    for (int i = 0; i < maxSteps; ++i) {
      p.EditorIdle();
      if (done()) return true;
      if (i % 4 == 0) p.Process(in.In(), nullptr, o, 256);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

};


} // namespace

TEST_P(EditorHostingTest, OpensDrawsResizesAndCloses) {
  auto p = Prepared();
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->HasEditor());
  ASSERT_TRUE(p->OpenEditor());
  int w = 0, h = 0;
  ASSERT_TRUE(p->EditorSize(w, h));
  EXPECT_EQ(w, kWidth);
  EXPECT_EQ(h, kHeight);
  ASSERT_EQ(p->Window()->Width(), kWidth);
  // The editor covers the host's window: nothing of its background shows.
  EXPECT_TRUE(PumpUntil(*p, [&] { return CoveredShare(*p, 0, 0, kWidth, kHeight) > 0.999; }))
      << CoveredShare(*p, 0, 0, kWidth, kHeight);

  // The GUI scale resizes the editor, which asks the host's window to follow.
  for (double scale : {0.5, 2.0, 1.0}) {
    const int ew = static_cast<int>(std::lround(kWidth * scale)), eh = static_cast<int>(std::lround(kHeight * scale));
    ASSERT_TRUE(RestoreWithGuiScale(*p, scale));
    ASSERT_TRUE(PumpUntil(*p, [&] {
      return !p->Log().editorResizes.empty() && p->Log().editorResizes.back() == std::make_pair(ew, eh);
    })) << "scale " << scale;
    EXPECT_EQ(p->Window()->Width(), ew);
    EXPECT_EQ(p->Window()->Height(), eh);
    ASSERT_TRUE(p->EditorSize(w, h));
    EXPECT_EQ(w, ew) << scale;
    EXPECT_EQ(h, eh) << scale;
    // Drawn at the new size: the far corner too.
    EXPECT_TRUE(PumpUntil(*p, [&] { return CoveredShare(*p, 0, 0, ew, eh) > 0.999; }))
        << "scale " << scale << ": " << CoveredShare(*p, 0, 0, ew, eh);
  }
  EXPECT_EQ(p->Log().editorResizes.size(), 3u);
  p->CloseEditor();
  EXPECT_FALSE(p->EditorOpen());
  // Closed, the plug-in goes on: it processes and the host's idle work is harmless.
  p->EditorIdle();
  p->Idle();
  Signal in(512);
  std::vector<std::vector<double>> out(2, std::vector<double>(512));
  double* o[2] = {out[0].data(), out[1].data()};
  EXPECT_TRUE(p->Process(in.In(), nullptr, o, 512));
}

TEST_P(EditorHostingTest, OpenCloseCyclesLeaveNothingBehind) {
  auto p = Prepared();
  ASSERT_TRUE(p);
  // One cycle first: the X and OpenGL libraries keep some descriptors once loaded.
  ASSERT_TRUE(p->OpenEditor());
  p->EditorIdle();
  p->CloseEditor();
  const int fds = OpenFds(), threads = Threads();
  for (int i = 0; i < kOpenCloseCycles; ++i) {
    ASSERT_TRUE(p->OpenEditor()) << "cycle " << i;
    for (int k = 0; k < 3; ++k) p->EditorIdle();
    p->CloseEditor();
  }
  EXPECT_EQ(OpenFds(), fds) << "X connections or other descriptors left open";
  EXPECT_EQ(Threads(), threads) << "threads left running (the renderer's go with its screen)";
  // And once more, drawn in full.
  ASSERT_TRUE(p->OpenEditor());
  EXPECT_TRUE(PumpUntil(*p, [&] { return CoveredShare(*p, 0, 0, kWidth, kHeight) > 0.999; }));
  p->CloseEditor();
}

// A careless host destroys the window it gave the editor before it closes the editor, and goes
// on idling: the editor notices, draws no more, and closes cleanly later; the X errors of its
// own connection never reach the host's handler (which, left to Xlib's default, ends the
// process), and the host's own errors still do.
TEST_P(EditorHostingTest, AHostThatDestroysTheParentFirstKeepsRunning) {
  HostErrorHandler handler;
  auto p = Prepared();
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->OpenEditor());
  ASSERT_TRUE(PumpUntil(*p, [&] { return CoveredShare(*p, 0, 0, kWidth, kHeight) > 0.999; }));
  const int fds = OpenFds();
  p->Window()->Destroy();
  // Meters move (the audio runs) and the GUI scale changes, which resizes the editor.
  EXPECT_FALSE(PumpUntil(*p, [] { return false; }, 60));
  const size_t resizes = p->Log().editorResizes.size();
  ASSERT_TRUE(RestoreWithGuiScale(*p, 0.5));
  EXPECT_FALSE(PumpUntil(*p, [] { return false; }, 60));
  EXPECT_EQ(p->Log().editorResizes.size(), resizes) << "a window that is gone has no size to ask for";
  p->CloseEditor();
  EXPECT_EQ(HostErrorHandler::Errors(), 0) << "the editor's X errors reached the host's handler";
  EXPECT_TRUE(HostErrorHandler::Installed()) << "the host's error handler was replaced";
  EXPECT_LT(OpenFds(), fds) << "the editor's X connection is closed";

  // An error of the host's own connection still reaches the host's handler.
  Display* own = XOpenDisplay(nullptr);
  ASSERT_NE(own, nullptr);
  XWindowAttributes a{};
  EXPECT_FALSE(XGetWindowAttributes(own, static_cast<Window>(0x1fffffe), &a));
  XCloseDisplay(own);
  EXPECT_EQ(HostErrorHandler::Errors(), 1);

  // A new editor opens and draws in full.
  ASSERT_TRUE(RestoreWithGuiScale(*p, 1.0));
  ASSERT_TRUE(p->OpenEditor());
  EXPECT_TRUE(PumpUntil(*p, [&] { return CoveredShare(*p, 0, 0, kWidth, kHeight) > 0.999; }));
  p->CloseEditor();
  EXPECT_EQ(HostErrorHandler::Errors(), 1);
}

TEST_P(EditorHostingTest, SeveralInstancesWithOpenEditorsInOneProcess) {
  std::vector<std::unique_ptr<host::PluginInstance>> all;
  for (int i = 0; i < 3; ++i) {
    all.push_back(Prepared());
    ASSERT_TRUE(all.back());
    ASSERT_TRUE(all.back()->OpenEditor()) << i;
  }
  // Each draws in its own window while the others are open; then one closes in the middle.
  for (auto& p : all) EXPECT_TRUE(PumpUntil(*p, [&] { return CoveredShare(*p, 0, 0, kWidth, kHeight) > 0.999; }));
  all[1]->CloseEditor();
  for (int i : {0, 2}) {
    ASSERT_TRUE(RestoreWithGuiScale(*all[static_cast<size_t>(i)], 0.5));
    EXPECT_TRUE(PumpUntil(*all[static_cast<size_t>(i)], [&] {
      return all[static_cast<size_t>(i)]->Window()->Width() == kWidth / 2 &&
             CoveredShare(*all[static_cast<size_t>(i)], 0, 0, kWidth / 2, kHeight / 2) > 0.999;
    })) << i;
  }
  ASSERT_TRUE(all[1]->OpenEditor());
  EXPECT_TRUE(PumpUntil(*all[1], [&] { return CoveredShare(*all[1], 0, 0, kWidth, kHeight) > 0.999; }));
  all.clear(); // instances released with their editors open: the module closes them
}

TEST_P(EditorHostingTest, NoDisplayMeansNoEditorAndTheModuleStillWorks) {
  const std::string display = sServer->Display();
  for (const char* value : {static_cast<const char*>(nullptr), ":4093"}) { // unset; nobody serves it
    if (value) setenv("DISPLAY", value, 1);
    else unsetenv("DISPLAY");
    auto p = Prepared();
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->HasEditor()) << (value ? value : "unset");
    EXPECT_FALSE(p->OpenEditor());
    EXPECT_FALSE(p->EditorOpen());
    p->EditorIdle();
    p->Idle();
    Signal in(512);
    std::vector<std::vector<double>> out(2, std::vector<double>(512));
    double* o[2] = {out[0].data(), out[1].data()};
    ASSERT_TRUE(p->Process(in.In(), nullptr, o, 512));
    double energy = 0.0;
    for (double v : out[0]) energy += v * v;
    EXPECT_GT(energy, 1.0) << "audio passes without a display";
  }
  setenv("DISPLAY", display.c_str(), 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, EditorHostingTest,
                         ::testing::Values(ModuleFormat::kVST3, ModuleFormat::kVST2, ModuleFormat::kAAX), FormatName);
