// The whole block road of the plug-in (oversampling, engine, histograms, meter clock) per
// second of stereo audio at 48 kHz in 512-sample blocks, at each OS Mode, default settings.
#include "host/plugin_host.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace {

void BlockRoad(benchmark::State& state) {
  const int osMode = static_cast<int>(state.range(0));
  const double rate = 48000.0;
  const int block = 512;
  host::PluginHost h;
  h.Prepare(rate, block);
  h.SetParamPlain(kos_mode, osMode, iplug::kUI);
  std::vector<double> l(block), r(block), oL(block), oR(block);
  for (int i = 0; i < block; ++i) {
    l[static_cast<size_t>(i)] = 0.5 * std::sin(0.05 * i);
    r[static_cast<size_t>(i)] = 0.5 * std::cos(0.031 * i);
  }
  const int blocksPerSecond = static_cast<int>(rate) / block;
  for (auto _ : state) {
    for (int b = 0; b < blocksPerSecond; ++b) h.Process({l.data(), r.data()}, {}, {oL.data(), oR.data()}, block);
    benchmark::DoNotOptimize(oL.data());
  }
  state.SetLabel(std::to_string(1 << osMode) + "x, one second of stereo audio");
}

double ThreadCpuMicroseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// OS Mode switched between 1x and 8x from another thread every 20 ms while blocks of 512 run
// back to back: the longest wait of the audio thread for the plug-in's lock (what a rebuild
// holding it would add to a block) and the longest block, in microseconds.
void OsModeChangeStall(benchmark::State& state) {
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  h.Prepare(48000.0, 512);
  std::vector<double> l(512, 0.25), r(512, -0.25), oL(512), oR(512);
  double longestWait = 0.0;
  double longestBlock = 0.0;
  double longestBlockCpu = 0.0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::thread changer([&] {
      for (int i = 0; i < 8; ++i) {
        h.SetParamFromEditor(kos_mode, i % 2 ? 0.0 : 1.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      stop = true;
    });
    while (!stop) {
      const auto t0 = Clock::now();
      { std::lock_guard<std::recursive_mutex> wait(p.PluginLock()); }
      const auto t1 = Clock::now();
      const double c1 = ThreadCpuMicroseconds();
      h.Process({l.data(), r.data()}, {}, {oL.data(), oR.data()}, 512);
      const auto t2 = Clock::now();
      longestBlockCpu = std::max(longestBlockCpu, ThreadCpuMicroseconds() - c1);
      longestWait = std::max(longestWait, std::chrono::duration<double, std::micro>(t1 - t0).count());
      longestBlock = std::max(longestBlock, std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    changer.join();
  }
  state.counters["longest_lock_wait_us"] = longestWait;
  state.counters["longest_block_us"] = longestBlock;
  // The block's own work, without the time the machine gave to other threads.
  state.counters["longest_block_cpu_us"] = longestBlockCpu;
}

} // namespace

BENCHMARK(BlockRoad)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(OsModeChangeStall)->Iterations(3)->Unit(benchmark::kMillisecond);
