#pragma once
// Shared pieces of the graphics tests: a small plug-in on the platform base that records its
// parameter-change calls, embedded files made on the spot (PNG bitmaps, the system's fonts),
// and an X server of the test's own (Xvfb) for the window tests.
#include "platform/core/iplug_api_base.h"
#include "platform/graphics/igraphics.h"

#include <gtest/gtest.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <dlfcn.h>
#include <link.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace graphics_test {

// A plug-in with an editor of the product's size (664 x 462 points).
inline iplug::Config EditorConfig(int nParams) {
  iplug::Config c;
  c.nParams = nParams;
  c.plugHasUI = true;
  c.plugWidth = 664;
  c.plugHeight = 462;
  return c;
}

// Parameters: 0 "Gain" -24..24 dB step 0.1; 1 "Mode", three choices; 2 "Steps", 0..10 in whole steps.
enum { kGain = 0, kMode = 1, kSteps = 2, kNumParams = 3 };

class TestPlugin : public iplug::IPlugAPIBase {
public:
  struct Change {
    int index;
    iplug::ParamSource source;
  };

  TestPlugin() : iplug::IPlugAPIBase(EditorConfig(kNumParams), iplug::kAPIVST3) {
    GetParam(kGain)->InitDouble("Gain", 0.0, -24.0, 24.0, 0.1, "dB");
    GetParam(kMode)->InitEnum("Mode", 1, 3);
    GetParam(kMode)->SetDisplayText(0, "Soft");
    GetParam(kMode)->SetDisplayText(1, "Medium");
    GetParam(kMode)->SetDisplayText(2, "Hard");
    GetParam(kSteps)->InitInt("Steps", 5, 0, 10);
  }

  void OnParamChange(int paramIdx, iplug::ParamSource source, int sampleOffset) override {
    changes.push_back({paramIdx, source});
  }

  std::vector<Change> changes;
};

// RGBA pixels (rows top down) as the bytes of a PNG file.
inline std::vector<unsigned char> EncodePNG(const std::vector<unsigned char>& rgba, int w, int h) {
  std::vector<unsigned char> png;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) {
        auto* out = static_cast<std::vector<unsigned char>*>(ctx);
        out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
      },
      &png, w, h, 4, rgba.data(), w * 4);
  return png;
}

// A PNG of w x h pixels whose frames (stacked, or side by side) are filled with the colours
// in order (RGBA).
inline std::vector<unsigned char> MakeFramesPNG(int w, int h, const std::vector<uint32_t>& frameColours, bool horizontal) {
  std::vector<unsigned char> rgba(static_cast<size_t>(w * h * 4));
  const int n = static_cast<int>(frameColours.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int f = horizontal ? x / (w / n) : y / (h / n);
      const uint32_t c = frameColours[static_cast<size_t>(std::min(f, n - 1))];
      unsigned char* p = &rgba[static_cast<size_t>((y * w + x) * 4)];
      p[0] = static_cast<unsigned char>(c >> 24);
      p[1] = static_cast<unsigned char>(c >> 16);
      p[2] = static_cast<unsigned char>(c >> 8);
      p[3] = static_cast<unsigned char>(c);
    }
  return EncodePNG(rgba, w, h);
}

inline std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Embedded files for a test: name -> bytes; the fonts come from the system's font packages.
struct Resources {
  std::map<std::string, std::vector<unsigned char>> files;

  Resources() {
    files["Roboto-Regular.ttf"] = ReadFile("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf");
    files["verdana.ttf"] = ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    files["verdanab.ttf"] = ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
  }
  iplug::igraphics::ResourceLookup Lookup() const {
    return [this](std::string_view name) -> std::span<const unsigned char> {
      auto it = files.find(std::string(name));
      if (it == files.end()) return {};
      return {it->second.data(), it->second.size()};
    };
  }
};

// Keeps the OpenGL libraries in memory until the test program has exited. Mesa unloads its
// driver when a display closes, and libglvnd unloads Mesa's GLX library in its destructor at
// exit, before LeakSanitizer looks; an allocation those libraries keep is then reported from
// an "<unknown module>", which no suppression by library name can match, and whether one is
// reported at all depends on what stale pointers happen to lie around. So, once per test
// program: a throw-away context on the test's server loads them the way a window does (no
// library name or path is assumed), and every library then in the process is marked never to
// be unloaded. Libraries loaded later (the plug-in's modules) still load and unload as ever.
inline void KeepGLLibrariesLoaded(const std::string& display) {
  static bool done = false;
  if (done) return;
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, None};
  if (XVisualInfo* visual = glXChooseVisual(d, DefaultScreen(d), attributes)) {
    if (GLXContext context = glXCreateContext(d, visual, nullptr, True)) glXDestroyContext(d, context);
    XFree(visual);
  }
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        if (info->dlpi_name && info->dlpi_name[0] != '\0') dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
  XCloseDisplay(d);
  done = true;
}

// An X server of the test's own: Xvfb on a display number it picks itself, stopped at the end.
class XServer {
public:
  // keepGLDriver: for tests that draw with OpenGL in their own process (not for tests that
  // only start programs that do).
  explicit XServer(bool keepGLDriver = true) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&mPid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
      mPid = 0;
      close(fds[0]);
      return;
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    mDisplay = ":" + number;
    const char* old = std::getenv("DISPLAY");
    mOldDisplay = old ? old : "";
    mHadDisplay = old != nullptr;
    setenv("DISPLAY", mDisplay.c_str(), 1);
    if (keepGLDriver) KeepGLLibrariesLoaded(mDisplay);
  }
  ~XServer() {
    if (mHadDisplay) setenv("DISPLAY", mOldDisplay.c_str(), 1);
    else unsetenv("DISPLAY");
    if (mPid > 0) {
      kill(mPid, SIGTERM);
      int status = 0;
      waitpid(mPid, &status, 0);
    }
  }
  bool Running() const { return !mDisplay.empty(); }
  const std::string& Display() const { return mDisplay; }

private:
  pid_t mPid = 0;
  std::string mDisplay, mOldDisplay;
  bool mHadDisplay = false;
};

// A test suite with an X server of its own, started once for the suite. Base: the GoogleTest
// fixture class to derive from (testing::Test, or a testing::TestWithParam).
template <class Base = testing::Test>
class WithXServer : public Base {
protected:
  static void SetUpTestSuite() { sServer = new XServer(); }
  static void TearDownTestSuite() {
    delete sServer;
    sServer = nullptr;
  }
  static inline XServer* sServer = nullptr;
};

} // namespace graphics_test
