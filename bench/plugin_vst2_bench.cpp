// The whole plug-in as a host runs it: the VST2 module loaded through its entry point, an
// in-memory host calling processDoubleReplacing on one second of stereo audio at 48 kHz in
// blocks of 512, side by side with Debian's LSP Compressor (lsp-plugins-vst) in the same run.
// Counter "frame": time per stereo frame. Also: instance creation, and the longest block while
// the OS Mode changes from another thread.
#include "host/module_loader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kBlocksPerSecond = 94; // 48128 frames
const char* kLspCompressor = "/usr/lib/vst/lsp-plugins/compressor-stereo.so";

struct Setting {
  const char* name;
  double value; // plain value, or the index of a choice
  int choices;  // 0: a numeric parameter
};

// A value a host may not automate (LookAhead) goes in through the saved state: written into
// it and restored. The new value must print as long as the old one (the state's sizes stay),
// with fewer decimals where that takes it.
bool SetInState(host::PluginInstance& p, const Setting& s) {
  std::vector<uint8_t> state;
  if (!p.SaveState(state)) return false;
  std::string text(state.begin(), state.end());
  const std::string key = std::string("name=\"") + s.name + "\" val=\"";
  const size_t at = text.find(key);
  if (at == std::string::npos) return false;
  const size_t from = at + key.size();
  const size_t to = text.find('"', from);
  if (to == std::string::npos) return false;
  // As many decimals as keep the printed length (6, as the state prints, when they fit).
  char value[64] = "";
  for (int decimals = 6; decimals >= 0; --decimals) {
    std::snprintf(value, sizeof value, "%.*f", decimals, s.value);
    if (std::strlen(value) <= to - from) break;
  }
  if (to - from != std::strlen(value)) return false;
  text.replace(from, to - from, value);
  return p.LoadState(std::vector<uint8_t>(text.begin(), text.end()));
}

// Sets a parameter by its plain value: choices by index, numbers by bisection on the value
// the module displays (every numeric parameter here rises with its normalised value).
bool SetPlain(host::PluginInstance& p, const Setting& s) {
  if (std::strcmp(s.name, "LookAhead") == 0) return SetInState(p, s);
  const int index = p.FindParam(s.name);
  if (index < 0) return false;
  if (s.choices > 0) return p.SetParam(index, s.value / (s.choices - 1));
  double lo = 0.0, hi = 1.0;
  for (int i = 0; i < 50; ++i) {
    const double mid = 0.5 * (lo + hi);
    p.SetParam(index, mid);
    (std::atof(p.ParamDisplay(index).c_str()) < s.value ? lo : hi) = mid;
  }
  return p.SetParam(index, 0.5 * (lo + hi));
}

std::vector<Setting> MorvaneCase(int c) {
  std::vector<Setting> s = {{"Threshold", -30.0, 0}, {"Ratio", 4.0, 0},        {"Attack", 5.0, 0},
                            {"Release", 100.0, 0},   {"Comp Type", 0, 2},      {"Detection Mode", 0, 3}};
  switch (c) {
    case 1: s.push_back({"OS Mode", 1, 4}); break;
    case 2: s.push_back({"OS Mode", 3, 4}); break;
    case 3: s.push_back({"Detection Mode", 2, 3}); s.push_back({"RMS Window", 400.0, 0}); break;
    case 4: s.push_back({"Detection Mode", 1, 3}); s.push_back({"RMS Window", 10.0, 0}); break;
    case 5: s.push_back({"LookAhead", 5.0, 0}); break;
    case 6:
    case 7:
      s.insert(s.end(), {{"Enable MBFilter Input", 1, 2}, {"Slope MBFilter Input", 7, 8}, {"Enable Filter Detector", 1, 2},
                         {"Slope Filter Detector", 7, 8}, {"LookAhead", 5.0, 0}, {"AutoRelease", 1, 2},
                         {"Knee", 6.0, 0}, {"GainStage Mode", 1, 3}});
      if (c == 7) s.push_back({"OS Mode", 3, 4});
      break;
    default: break;
  }
  return s;
}

const char* kCaseNames[] = {"1x Peak", "2x Peak", "8x Peak", "1x BS.1770", "1x RMS 10 ms", "1x LookAhead 5 ms",
                            "heaviest 1x", "heaviest 8x"};

struct Signal {
  std::vector<double> l, r, oL, oR;
  Signal() : l(kBlock), r(kBlock), oL(kBlock), oR(kBlock) {}
};

void Run(benchmark::State& state, host::PluginInstance& p, const char* label, bool sideChain = false) {
  Signal s;
  uint32_t seed = 1;
  std::vector<std::vector<double>> l(kBlocksPerSecond, std::vector<double>(kBlock)), r = l;
  for (int b = 0; b < kBlocksPerSecond; ++b)
    for (int i = 0; i < kBlock; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const double t = (b * kBlock + i) / kRate;
      const double noise = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
      // Bursts of noise over a tone: the compressor works on every block.
      const double burst = std::fmod(t, 0.25) < 0.05 ? 0.8 : 0.1;
      l[static_cast<size_t>(b)][static_cast<size_t>(i)] = burst * noise + 0.2 * std::sin(2.0 * M_PI * 220.0 * t);
      r[static_cast<size_t>(b)][static_cast<size_t>(i)] = burst * noise - 0.2 * std::sin(2.0 * M_PI * 330.0 * t);
    }
  for (auto _ : state) {
    for (int b = 0; b < kBlocksPerSecond; ++b) {
      const double* in[] = {l[static_cast<size_t>(b)].data(), r[static_cast<size_t>(b)].data()};
      double* out[] = {s.oL.data(), s.oR.data()};
      p.Process(in, sideChain ? in : nullptr, out, kBlock);
    }
    benchmark::DoNotOptimize(s.oL.data());
  }
  state.counters["frame"] = benchmark::Counter(static_cast<double>(kBlocksPerSecond * kBlock),
                                               benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(label);
}

std::unique_ptr<host::Module>& Module(const std::string& path) {
  static std::unique_ptr<host::Module> morvane, lsp;
  auto& m = path == MORVANE2_VST2_MODULE ? morvane : lsp;
  std::string error;
  if (!m) m = host::Module::Open(path, host::ModuleFormat::kVST2, &error);
  return m;
}

// An instance of a module, prepared at kRate for kBlock; null (and the benchmark skipped with
// `missing`) when the module or the instance is not available.
std::unique_ptr<host::PluginInstance> PreparedInstance(benchmark::State& state, const char* path,
                                                       const host::InstanceOptions& options, const char* missing) {
  auto& m = Module(path);
  std::string error;
  auto p = m ? m->CreateInstance(options, &error) : nullptr;
  if (!p || !p->Prepare(kRate, kBlock)) {
    state.SkipWithError(missing);
    return nullptr;
  }
  return p;
}

void Morvane2Vst2(benchmark::State& state) {
  const int c = static_cast<int>(state.range(0));
  auto p = PreparedInstance(state, MORVANE2_VST2_MODULE, host::InstanceOptions{}, "Morvane2 VST2 module not available");
  if (!p) return;
  for (const Setting& s : MorvaneCase(c))
    if (!SetPlain(*p, s)) state.SkipWithError(s.name);
  Run(state, *p, kCaseNames[c]);
}

// 8x Peak with the side-chain connected (it carries the main signal): argument 0 detects on
// the main pair, 1 on the side-chain.
void Morvane2Vst2SideChain(benchmark::State& state) {
  const bool detectSideChain = state.range(0) == 1;
  host::InstanceOptions options;
  options.sideChainInputs = 2;
  auto p = PreparedInstance(state, MORVANE2_VST2_MODULE, options, "Morvane2 VST2 module not available");
  if (!p) return;
  std::vector<Setting> settings = MorvaneCase(2);
  settings.push_back({"Detector Selector", detectSideChain ? 1.0 : 0.0, 2});
  for (const Setting& s : settings)
    if (!SetPlain(*p, s)) state.SkipWithError(s.name);
  Run(state, *p, detectSideChain ? "8x Peak side-chain detection" : "8x Peak side-chain connected, main detection", true);
}

void LspCompressorVst2(benchmark::State& state) {
  auto p = PreparedInstance(state, kLspCompressor, host::InstanceOptions{}, "lsp-plugins-vst compressor-stereo not available");
  if (!p) return;
  Run(state, *p, "LSP Compressor Stereo, defaults");
}

// From nothing to an instance ready to process (created and prepared at 48 kHz), as a host
// opens a project: argument 0 at 1x, 1 with OS Mode 8x set right after (a project saved at
// 8x: the first selection of a factor builds its resamplers, on the host's thread).
void Morvane2Vst2Creation(benchmark::State& state) {
  auto& m = Module(MORVANE2_VST2_MODULE);
  if (!m) {
    state.SkipWithError("Morvane2 VST2 module not available");
    return;
  }
  const bool eightTimes = state.range(0) == 1;
  std::string error;
  for (auto _ : state) {
    auto p = m->CreateInstance(host::InstanceOptions{}, &error);
    p->Prepare(kRate, kBlock);
    if (eightTimes) p->SetParam(p->FindParam("OS Mode"), 1.0);
    benchmark::DoNotOptimize(p.get());
    state.PauseTiming();
    p.reset();
    state.ResumeTiming();
  }
  state.SetLabel(eightTimes ? "with OS Mode 8x" : "1x");
}

// Processor time of the calling thread, in microseconds.
double ThreadCpuMicroseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

// Times the calling thread gave up the processor of its own accord (waited: for a lock, or in
// a system call that sleeps); being preempted does not count.
long ThreadVoluntarySwitches() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw;
}

// Blocks run back to back while another thread switches OS Mode between 1x and 8x (a host
// parameter change, as automation delivers it) or loads a saved state: the longest block, in
// microseconds, by the wall clock and by the thread's processor time (which leaves out the
// times a virtual machine stops the thread, and also any wait for a lock); and how many blocks
// slept (waited for another thread), with the longest of them. Argument 0 is the
// control: 8x Peak, and the other thread only sleeps, so the figure shows the longest quiet
// block and what the machine itself adds (a virtual machine's hiccups show in the longest
// block now and then; p999_block_cpu_us, the 99.9th percentile, leaves them out); 1
// switches OS Mode between 1x and 8x; 2 loads, in turn, a state at 8x Peak and one at 1x
// with another Threshold (every parameter restored, the OS Mode among them); 3 loads, in turn, states at 8x Peak with LookAhead 0 and 50 ms (the
// first switch to 50 ms needs longer delays); 4 switches the RMS Window of 8x RMS between 10
// and 1000 ms (every switch needs new level windows, 3 MB each at 8x).
void Morvane2Vst2LongestBlockDuringOsModeChanges(benchmark::State& state) {
  auto p = PreparedInstance(state, MORVANE2_VST2_MODULE, host::InstanceOptions{}, "Morvane2 VST2 module not available");
  if (!p) return;
  const int osMode = p->FindParam("OS Mode");
  const int rmsWindow = p->FindParam("RMS Window");
  std::vector<uint8_t> states[2];
  double rmsWindows[2] = {};
  if (state.range(0) == 3) {
    for (const Setting& setting : MorvaneCase(2))
      SetPlain(*p, setting);
    p->SaveState(states[0]);
    if (!SetPlain(*p, {"LookAhead", 50.0, 0})) state.SkipWithError("LookAhead");
    p->SaveState(states[1]);
    p->LoadState(states[0]);
  }
  if (state.range(0) == 4) {
    for (const Setting& setting : MorvaneCase(2))
      SetPlain(*p, setting);
    SetPlain(*p, {"Detection Mode", 1, 3});
    SetPlain(*p, {"RMS Window", 1000.0, 0});
    rmsWindows[1] = p->GetParam(rmsWindow);
    SetPlain(*p, {"RMS Window", 10.0, 0});
    rmsWindows[0] = p->GetParam(rmsWindow);
  }
  if (state.range(0) == 2) {
    for (const Setting& setting : MorvaneCase(2))
      SetPlain(*p, setting);
    p->SaveState(states[0]);
    for (const Setting& setting : MorvaneCase(0))
      SetPlain(*p, setting);
    SetPlain(*p, {"Threshold", -12.0, 0});
    SetPlain(*p, {"OS Mode", 0, 4});
    p->SaveState(states[1]);
  }
  if (state.range(0) == 0) // the quiet blocks at 8x, the heavier of the two factors switched
    for (const Setting& setting : MorvaneCase(2))
      SetPlain(*p, setting);
  Signal s;
  std::fill(s.l.begin(), s.l.end(), 0.25);
  std::fill(s.r.begin(), s.r.end(), -0.25);
  double longest = 0.0;    // wall clock: also any time the thread waited or was preempted
  double longestCpu = 0.0; // the thread's own processor time: the work of the block
  int waitingBlocks = 0;    // blocks in which the thread slept (a wait for another thread's lock)
  double longestWaiting = 0.0;
  // Every block's processor time: a virtual machine's own hiccups land in the longest block
  // now and then, so the 99.9th percentile is given beside it.
  std::vector<double> cpuTimes;
  cpuTimes.reserve(1 << 16);
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::thread changer([&] {
      for (int i = 0; i < 8; ++i) {
        if (state.range(0) == 1) p->SetParam(osMode, i % 2 ? 0.0 : 1.0);
        if (state.range(0) == 2) p->LoadState(states[i % 2]);
        if (state.range(0) == 3) p->LoadState(states[(i + 1) % 2]);
        if (state.range(0) == 4) p->SetParam(rmsWindow, rmsWindows[(i + 1) % 2]);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      stop = true;
    });
    while (!stop) {
      const double* in[] = {s.l.data(), s.r.data()};
      double* out[] = {s.oL.data(), s.oR.data()};
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = ThreadCpuMicroseconds();
      const long w0 = ThreadVoluntarySwitches();
      p->Process(in, nullptr, out, kBlock);
      const long w1 = ThreadVoluntarySwitches();
      const double c1 = ThreadCpuMicroseconds();
      const auto t1 = std::chrono::steady_clock::now();
      if (w1 != w0) {
        ++waitingBlocks;
        longestWaiting = std::max(longestWaiting, std::chrono::duration<double, std::micro>(t1 - t0).count());
      }
      longest = std::max(longest, std::chrono::duration<double, std::micro>(t1 - t0).count());
      longestCpu = std::max(longestCpu, c1 - c0);
      cpuTimes.push_back(c1 - c0);
    }
    changer.join();
  }
  state.counters["longest_block_us"] = longest;
  state.counters["longest_block_cpu_us"] = longestCpu;
  if (!cpuTimes.empty()) {
    const size_t at = std::min(cpuTimes.size() - 1, cpuTimes.size() * 999 / 1000);
    std::nth_element(cpuTimes.begin(), cpuTimes.begin() + static_cast<std::ptrdiff_t>(at), cpuTimes.end());
    state.counters["p999_block_cpu_us"] = cpuTimes[at];
  }
  state.counters["blocks_that_slept"] = waitingBlocks;
  state.counters["longest_slept_block_us"] = longestWaiting;
  static const char* labels[] = {"quiet", "OS Mode switched", "states loaded", "LookAhead 0/50 ms loaded",
                                 "RMS Window 10/1000 ms switched"};
  state.SetLabel(labels[state.range(0)]);
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
double StatusBytes(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0.0;
  char line[256];
  double kb = 0.0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::atof(line + n + 1);
  std::fclose(f);
  return kb * 1024.0;
}

// Heap bytes in use (arena and mmapped chunks): what the instances hold, whatever the heap
// held before or keeps after frees.
double HeapInUseBytes() {
  const struct mallinfo2 mi = mallinfo2();
  return static_cast<double>(mi.uordblks + mi.hblkhd);
}

struct MemoryFigures {
  double heapPerInstance = 0.0; // heap held per live instance
  double peakPerInstance = 0.0; // growth of the resident high-water mark per instance
  double heapAfterIdlePerInstance = 0.0; // heap held once each instance has had an idle tick
};

// Memory per instance as a user meets it: in a fresh process (a child, so that nothing the
// earlier benchmarks freed is reused), the module loaded and one instance made first (what
// every instance of the module shares), then ten instances created, prepared, set and run for
// a second each, kept alive together. Counted three times: the heap they hold, the same after
// an idle tick of each, and the growth of the resident high-water mark, which also counts what
// creation and a factor change use for a moment. Argument: 0 = 48 kHz 1x LookAhead 20 ms, 1 = 48 kHz 8x, 2 = 96 kHz 8x LookAhead
// 5 ms, 3 = LSP Compressor Stereo at 48 kHz, 4 = 48 kHz 1x LookAhead 5 ms.
MemoryFigures MeasureInstances(int c) {
  const double rate = c == 2 ? 96000.0 : 48000.0;
  MemoryFigures figures;
  auto& m = Module(c == 3 ? kLspCompressor : MORVANE2_VST2_MODULE);
  if (!m) return figures;
  std::string error;
  auto first = m->CreateInstance(host::InstanceOptions{}, &error);
  first->Prepare(rate, kBlock);
  std::vector<std::unique_ptr<host::PluginInstance>> kept;
  Signal s;
  std::fill(s.l.begin(), s.l.end(), 0.25);
  const double heapBefore = HeapInUseBytes();
  const double residentBefore = StatusBytes("VmRSS");
  for (int i = 0; i < 10; ++i) {
    auto p = m->CreateInstance(host::InstanceOptions{}, &error);
    p->Prepare(rate, kBlock);
    if (c == 0) SetPlain(*p, {"LookAhead", 20.0, 0});
    if (c == 1 || c == 2) SetPlain(*p, {"OS Mode", 3, 4});
    if (c == 2 || c == 4) SetPlain(*p, {"LookAhead", 5.0, 0});
    for (int b = 0; b < static_cast<int>(rate) / kBlock; ++b) {
      const double* in[] = {s.l.data(), s.l.data()};
      double* out[] = {s.oL.data(), s.oR.data()};
      p->Process(in, nullptr, out, kBlock);
    }
    kept.push_back(std::move(p));
  }
  figures.heapPerInstance = (HeapInUseBytes() - heapBefore) / 10.0;
  figures.peakPerInstance = (StatusBytes("VmHWM") - std::max(residentBefore, 0.0)) / 10.0;
  // A host's idle tick frees what the blocks have left behind (the delay rings and windows a
  // look-ahead change replaced, say); until then it is held.
  for (auto& p : kept)
    p->Idle();
  figures.heapAfterIdlePerInstance = (HeapInUseBytes() - heapBefore) / 10.0;
  return figures;
}

void ResidentGrowthPerInstance(benchmark::State& state) {
  const int c = static_cast<int>(state.range(0));
  MemoryFigures figures;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      const MemoryFigures f = MeasureInstances(c);
      const ssize_t written = write(fds[1], &f, sizeof f);
      _exit(written == static_cast<ssize_t>(sizeof f) ? 0 : 1);
    }
    close(fds[1]);
    const ssize_t got = child > 0 ? read(fds[0], &figures, sizeof figures) : -1;
    close(fds[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof figures)) {
      state.SkipWithError("the measuring process failed");
      return;
    }
  }
  state.counters["MB_per_instance"] = figures.heapPerInstance / 1e6;
  state.counters["peak_MB_per_instance"] = figures.peakPerInstance / 1e6;
  state.counters["MB_per_instance_after_idle"] = figures.heapAfterIdlePerInstance / 1e6;
  static const char* labels[] = {"Morvane2 48 kHz 1x LookAhead 20 ms", "Morvane2 48 kHz 8x",
                                 "Morvane2 96 kHz 8x LookAhead 5 ms", "LSP Compressor Stereo 48 kHz",
                                 "Morvane2 48 kHz 1x LookAhead 5 ms"};
  state.SetLabel(labels[c]);
}

} // namespace

BENCHMARK(ResidentGrowthPerInstance)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Morvane2Vst2)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Morvane2Vst2SideChain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(LspCompressorVst2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Morvane2Vst2Creation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Morvane2Vst2LongestBlockDuringOsModeChanges)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(3);
