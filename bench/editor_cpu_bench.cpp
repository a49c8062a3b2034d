// What the open editor costs the machine under Mesa's software renderer (llvmpipe, what Xvfb
// and machines without a GPU driver use): the process's CPU time, every thread counted
// (llvmpipe's own included), per second of wall time, as a percentage of one core.
//
// The plug-in runs in-process with the editor in a top-level window, driven like the stand-in
// host drives it: the demo signal in real time, the idle timer, one step of the editor's event
// loop every 5 ms. The audio processing's own CPU time (taken on this thread around each
// block) is left out of `cpu_pct`, which is the editor's share; `total_pct` keeps it in.
// `cpu_pct` also holds what the host's loop itself costs (its 5 ms sleeps cost about 3 % of a
// core on a virtual machine); `editor_pct` holds only the editor's calls on this thread (its
// event loop and drawing, the plug-in's idle tick with the meter refresh) and the other
// threads (the renderer's).
//   IdleWithMeters: nobody touches the editor; meters, read-outs and the transfer graph move.
//   DragValueBox:   the Ratio box dragged with the real X pointer (XTest), one pixel every 10 ms.
//   HiddenWithMeters: as IdleWithMeters, the editor inside a host's window that the host has
//                   unmapped (minimised, another tab): the editor's own window stays mapped.
// `load_avg` is the machine's one-minute load average at the end of the run.
//
// Run under an X server of its own, with the renderer's default thread count:
//   xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" build/bench/editor_cpu_bench
#include "host/demo_signal.h"
#include "host/plugin_host.h"
#include "platform/graphics/igraphics_linux.h"
#include "plugin/param_index.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

using iplug::igraphics::IGraphics;
using iplug::igraphics::IGraphicsLinux;

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The plug-in with its editor open in a window on the screen, and the signal looping through it.
class EditorRun {
public:
  static constexpr double kSampleRate = 48000.0;
  static constexpr int kBlock = 512;

  // parent: a host's window to open in (0: a top-level window).
  explicit EditorRun(double scale, uintptr_t parent = 0) : mInput(host::MakeDemoSignal(kSampleRate, 4.0)) {
    mHost.Prepare(kSampleRate, kBlock);
    mHost.SetParamPlain(kgui_scale, scale, iplug::kUI);
    IGraphics* ui = mHost.Plugin().OpenEditorFromFunctions([parent](IGraphics& g) {
      auto* window = dynamic_cast<IGraphicsLinux*>(&g);
      return window && window->OpenWindow(parent, "Morvane2 bench", true);
    });
    mWindow = dynamic_cast<IGraphicsLinux*>(ui);
    mScratch.assign(2, std::vector<double>(kBlock));
    mOut.assign(2, std::vector<double>(kBlock));
  }
  ~EditorRun() { mHost.Plugin().CloseEditor(); }

  IGraphicsLinux* Window() const { return mWindow; }

  // Runs the loop for the wall time; `each` runs once per step before the editor's step.
  // Returns the seconds of CPU the audio processing took; adds those of the editor's calls on
  // this thread to `editorCpu`.
  template <class F>
  double RunFor(double seconds, F&& each, double* editorCpu = nullptr) {
    double audioCpu = 0.0;
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    for (;;) {
      const Clock::time_point now = Clock::now();
      const double elapsed = std::chrono::duration<double>(now - start).count();
      if (elapsed >= seconds) break;
      const double t0 = ThreadCpuSeconds();
      while (mProcessed + kBlock <= (mClockOffset + elapsed) * kSampleRate) {
        ProcessBlock();
        mProcessed += kBlock;
      }
      const double t1 = ThreadCpuSeconds();
      audioCpu += t1 - t0;
      mHost.PumpIdle(std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      each(elapsed);
      mWindow->Idle();
      if (editorCpu) *editorCpu += ThreadCpuSeconds() - t1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    mClockOffset += seconds;
    return audioCpu;
  }

private:
  void ProcessBlock() {
    const size_t length = mInput[0].size();
    std::vector<const double*> in;
    std::vector<double*> out;
    for (size_t c = 0; c < 2; ++c) {
      for (size_t i = 0; i < static_cast<size_t>(kBlock); ++i) mScratch[c][i] = mInput[c][(mPos + i) % length];
      in.push_back(mScratch[c].data());
      out.push_back(mOut[c].data());
    }
    mHost.Process(in, {}, out, kBlock);
    mPos = (mPos + static_cast<size_t>(kBlock)) % length;
  }

  host::PluginHost mHost;
  std::vector<std::vector<double>> mInput, mScratch, mOut;
  IGraphicsLinux* mWindow = nullptr;
  size_t mPos = 0;
  double mProcessed = 0.0;
  double mClockOffset = 0.0;
};

// Runs `seconds` of the loop per iteration and reports the CPU shares.
template <class F>
void Measure(benchmark::State& state, EditorRun& run, double seconds, F&& each) {
  double cpu = 0.0, audio = 0.0, wall = 0.0, editor = 0.0, thread = 0.0;
  for (auto _ : state) {
    const double c0 = ProcessCpuSeconds(), t0 = ThreadCpuSeconds();
    const Clock::time_point w0 = Clock::now();
    audio += run.RunFor(seconds, each, &editor);
    wall += std::chrono::duration<double>(Clock::now() - w0).count();
    cpu += ProcessCpuSeconds() - c0;
    thread += ThreadCpuSeconds() - t0;
  }
  state.counters["cpu_pct"] = 100.0 * (cpu - audio) / wall;
  state.counters["editor_pct"] = 100.0 * (editor + (cpu - thread)) / wall;
  state.counters["total_pct"] = 100.0 * cpu / wall;
  state.counters["audio_pct"] = 100.0 * audio / wall;
  double load[1] = {0.0};
  if (getloadavg(load, 1) == 1) state.counters["load_avg"] = load[0];
}

bool HaveDisplay(benchmark::State& state) {
  if (IGraphicsLinux::DisplayAvailable()) return true;
  state.SkipWithError("no X display: run under xvfb-run");
  return false;
}

void IdleWithMeters(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  EditorRun run(static_cast<double>(state.range(0)) / 100.0);
  if (!run.Window()) {
    state.SkipWithError("the editor's window did not open");
    return;
  }
  run.RunFor(1.0, [](double) {}); // the first frames and a full meter cycle
  Measure(state, run, 4.0, [](double) {});
}
BENCHMARK(IdleWithMeters)->Arg(100)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void HiddenWithMeters(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    state.SkipWithError("the display did not open");
    return;
  }
  const double scale = static_cast<double>(state.range(0)) / 100.0;
  const Window host = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, static_cast<unsigned>(664 * scale),
                                          static_cast<unsigned>(462 * scale), 0, 0, 0);
  XMapWindow(dpy, host);
  XSync(dpy, False);
  {
    EditorRun run(scale, host);
    if (!run.Window()) {
      state.SkipWithError("the editor's window did not open");
    } else {
      run.RunFor(1.0, [](double) {}); // shown first: the first frames
      XUnmapWindow(dpy, host);
      XSync(dpy, False);
      run.RunFor(0.5, [](double) {});
      Measure(state, run, 4.0, [](double) {});
    }
  }
  XDestroyWindow(dpy, host);
  XCloseDisplay(dpy);
}
BENCHMARK(HiddenWithMeters)->Arg(100)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void DragValueBox(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  EditorRun run(static_cast<double>(state.range(0)) / 100.0);
  if (!run.Window()) {
    state.SkipWithError("the editor's window did not open");
    return;
  }
  Display* dpy = XOpenDisplay(nullptr);
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!dpy || !XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
    if (dpy) XCloseDisplay(dpy);
    state.SkipWithError("no XTest on the display");
    return;
  }
  run.RunFor(1.0, [](double) {});
  // The Ratio box's middle, in screen pixels.
  const double scale = static_cast<double>(state.range(0)) / 100.0;
  int sx = 0, sy = 0;
  Window child = 0;
  XTranslateCoordinates(dpy, static_cast<Window>(run.Window()->GetWindowId()), DefaultRootWindow(dpy),
                        static_cast<int>((116 + 30) * scale), static_cast<int>((268 + 11) * scale), &sx, &sy, &child);
  XTestFakeMotionEvent(dpy, -1, sx, sy, 0);
  XTestFakeButtonEvent(dpy, 1, True, 0);
  XFlush(dpy);
  // One pixel every 10 ms, forty up then forty down: the value rises and falls.
  int step = 0;
  Clock::time_point nextMove = Clock::now();
  auto move = [&](double) {
    if (Clock::now() < nextMove) return;
    nextMove += std::chrono::milliseconds(10);
    XTestFakeRelativeMotionEvent(dpy, 0, (step++ / 40) % 2 ? 1 : -1, 0); // up, then down
    XFlush(dpy);
  };
  run.RunFor(0.5, move);
  Measure(state, run, 4.0, move);
  XTestFakeButtonEvent(dpy, 1, False, 0);
  XFlush(dpy);
  run.RunFor(0.2, [](double) {});
  XCloseDisplay(dpy);
}
BENCHMARK(DragValueBox)->Arg(100)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
