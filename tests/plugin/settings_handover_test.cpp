// The settings hand-over between the threads that change parameters and the audio thread: a
// block never waits for a push, takes the latest settings whole at a following block, and the
// engine push it makes there allocates nothing.
#include "alloc_counter.h"
#include "data_folder.h"
#include "dsp/compressor_engine.h"
#include "editor/graph_settings.h"
#include "lock_counter.h"
#include "platform/core/ibyte_chunk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using testing_support::DataFolder;

namespace {

std::vector<std::vector<double>> Constant(double v, size_t n) { return {std::vector<double>(n, v), std::vector<double>(n, v)}; }

// Holds every allocation of the thread that sets tHoldAllocations until the test thread has run
// a block (or gives up after a while, noting it): an allocation made while the block's lock is
// held cannot be served.
thread_local bool tHoldAllocations = false;
std::atomic<long> gHeldAllocations{0};
std::atomic<long> gServedAllocations{0};
std::atomic<bool> gHoldGaveUp{false};

[[maybe_unused]] void HoldAllocationUntilABlockRan() {
  if (!tHoldAllocations || gHoldGaveUp.load()) return;
  const long n = gHeldAllocations.fetch_add(1) + 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (gServedAllocations.load() < n) {
    if (std::chrono::steady_clock::now() > deadline) {
      gHoldGaveUp = true;
      return;
    }
    std::this_thread::yield();
  }
}

} // namespace

// A change from another thread reaches the engine at the next block; the latency and the
// graphs, which other threads read, follow it at once.
TEST(SettingsHandOver, APushFromAnotherThreadReachesTheEngineAtTheNextBlock) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  ASSERT_TRUE(h.Prepare(48000.0, 256));
  h.SetParamPlain(klookahead, 2.0, iplug::kUI); // grows the delays: their memory is made on this thread
  EXPECT_FALSE(p.EngineBuffersWanted());
  EXPECT_EQ(p.Engine()->lookAheadSamples, 0); // and the push, like any other, waits for the block
  EXPECT_EQ(p.ComputeLatency(), 96);
  h.ProcessBuffers(Constant(0.0, 64), {}, 2);
  EXPECT_EQ(p.Engine()->lookAheadSamples, 96);
  h.SetParamPlain(klookahead, 1.0, iplug::kUI); // fits: waits for the block
  h.SetParamPlain(kThreshold_db, -33.0, iplug::kUI);
  h.SetParamPlain(kCL_type, 1.0, iplug::kUI);
  EXPECT_EQ(p.Engine()->lookAheadSamples, 96);
  EXPECT_EQ(p.Engine()->thresholdDb, 0.0);
  EXPECT_EQ(p.ComputeLatency(), 48);
  EXPECT_EQ(p.GetCurrentLatency(), 48);
  const GraphSettings g = p.GraphSettingsSnapshot();
  EXPECT_EQ(g.thresholdDb, -33.0);
  EXPECT_EQ(g.envelopeMode, static_cast<int>(EnvelopeMode::TwoStageRelease));
  EXPECT_EQ(g.peakHoldEnabled, 1);
  h.ProcessBuffers(Constant(0.0, 64), {}, 2);
  EXPECT_EQ(p.Engine()->lookAheadSamples, 48);
  EXPECT_EQ(p.Engine()->thresholdDb, -33.0);
  EXPECT_EQ(p.Engine()->envelopeMode, g.envelopeMode);
  EXPECT_EQ(p.Engine()->peakHoldEnabled, 1);
}

// The push a block makes for another thread only designs and stores: no allocation.
TEST(SettingsHandOver, APushMadeByTheBlockNeverAllocates) {
#if !MORVANE2_COUNT_ALLOCATIONS
  GTEST_SKIP() << "allocator replaced by the sanitizer";
#else
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  ASSERT_TRUE(h.Prepare(48000.0, 256));
  h.SetParamPlain(kin_enable_filter, 1.0, iplug::kUI);
  h.SetParamPlain(kdet_enable_filter, 1.0, iplug::kUI);
  h.SetParamPlain(kLDet_mode, 1.0, iplug::kUI); // RMS
  h.SetParamPlain(klookahead, 5.0, iplug::kUI);
  std::vector<double> l(256, 0.3), r(256, -0.2), oL(256), oR(256);
  double* const in[] = {l.data(), r.data()};
  double* const out[] = {oL.data(), oR.data()};
  p.ProcessBuffers(in, 2, nullptr, 0, out, 2, 256);
  long allocations = 0;
  for (int i = 0; i < 12; ++i) {
    h.SetParamPlain(kThreshold_db, -10.0 - i, iplug::kUI);
    h.SetParamPlain(kRatio, 2.0 + i, iplug::kUI);
    h.SetParamPlain(kMB_HP, 100.0 + 10.0 * i, iplug::kUI);
    h.SetParamPlain(kDF_SL, i % 8, iplug::kUI);
    h.SetParamPlain(kRelease_ms, 50.0 + i, iplug::kUI);
    h.SetParamPlain(klookahead, 5.0 - 0.25 * i, iplug::kUI);
    {
      std::lock_guard<std::recursive_mutex> settings(p.SettingsLock());
      ASSERT_TRUE(p.EnginePushWaiting()) << i; // left for the block
    }
    gAllocations = 0;
    gCounting = true;
    p.ProcessBuffers(in, 2, nullptr, 0, out, 2, 256); // straight in: the stand-in host allocates
    gCounting = false;
    allocations += gAllocations.load();
    EXPECT_EQ(p.Engine()->thresholdDb, -10.0 - i);
  }
  EXPECT_EQ(allocations, 0);
#endif
}

// Another thread holding the lock every settings change takes (as a push stuck in it would):
// blocks still complete, keeping the settings they had; the latest change arrives at the first
// block after the lock is free.
TEST(SettingsHandOverThread, BlocksCompleteWhileAnotherThreadHoldsTheSettingsLock) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  ASSERT_TRUE(h.Prepare(48000.0, 256));
  h.SetParamPlain(kThreshold_db, -30.0, iplug::kUI);
  std::promise<void> held;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread holder([&] {
    std::lock_guard<std::recursive_mutex> settings(p.SettingsLock());
    held.set_value();
    released.wait();
  });
  held.get_future().wait();
  auto blocks = std::async(std::launch::async, [&] {
    std::vector<double> l(256, 0.25), r(256, -0.25), oL(256), oR(256);
    for (int i = 0; i < 8; ++i) h.Process({l.data(), r.data()}, {}, {oL.data(), oR.data()}, 256);
  });
  const bool completed = blocks.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(completed) << "a block waited for the settings lock";
  EXPECT_EQ(p.Engine()->thresholdDb, 0.0); // the push waits for a free lock
  release.set_value();
  holder.join();
  blocks.wait();
  h.ProcessBuffers(Constant(0.0, 64), {}, 2);
  EXPECT_EQ(p.Engine()->thresholdDb, -30.0);
}

// A host's change on the thread that runs the blocks (a VST2 host's automation) while another
// thread holds the settings lock: the change neither waits for the lock nor is lost. The next
// block takes it, or the idle tick when it comes first.
TEST(SettingsHandOverThread, AHostChangeOnTheAudioThreadNeverWaitsForTheSettingsLock) {
  for (const bool byBlock : {true, false}) {
    SCOPED_TRACE(byBlock ? "taken by the next block" : "taken by the idle tick");
    DataFolder folder;
    host::PluginHost h(iplug::kAPIVST2);
    Morvane2& p = h.Plugin();
    ASSERT_TRUE(h.Prepare(48000.0, 256));
    h.ProcessBuffers(Constant(0.1, 256), {}, 2); // this thread runs the blocks
    const long before = gBlockingLockCalls.load();
    std::atomic<bool> changed{false};
    std::promise<void> held;
    std::thread holder([&] {
      std::lock_guard<std::recursive_mutex> settings(p.SettingsLock());
      held.set_value();
      // Let go once the change is made, or once it is seen waiting for the lock.
      while (!changed.load() && gBlockingLockCalls.load() == before) std::this_thread::yield();
    });
    held.get_future().wait();
    tCountLocksHere = true;
    h.SetParamPlain(kThreshold_db, -30.0, iplug::kHost);
    tCountLocksHere = false;
    changed = true;
    holder.join();
    if (MORVANE2_COUNT_LOCKS) {
      EXPECT_EQ(gBlockingLockCalls.load() - before, 0);
    }
    EXPECT_EQ(p.MirrorValue(kThreshold_db), 0.0); // waits
    if (byBlock) h.ProcessBuffers(Constant(0.1, 256), {}, 2);
    else std::thread([&] { h.PumpIdle(20.0); }).join();
    EXPECT_EQ(p.MirrorValue(kThreshold_db), -30.0);
    h.ProcessBuffers(Constant(0.1, 64), {}, 2);
    EXPECT_EQ(p.Engine()->thresholdDb, -30.0);
  }
}

// States restored on one thread while blocks run on another: every block runs with one whole
// state (never half of one), and the last one restored is what the engine has in the end.
TEST(SettingsHandOverThread, RestoresRacingBlocksNeverGiveHalfAState) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  ASSERT_TRUE(h.Prepare(48000.0, 128));
  struct Settings {
    double threshold, ratio, attack, release;
  };
  const Settings a{-12.0, 3.0, 2.0, 80.0}, b{-36.0, 8.0, 20.0, 400.0};
  iplug::IByteChunk states[2];
  for (int k = 0; k < 2; ++k) {
    const Settings& s = k ? b : a;
    h.SetParamPlain(kThreshold_db, s.threshold, iplug::kUI);
    h.SetParamPlain(kRatio, s.ratio, iplug::kUI);
    h.SetParamPlain(kAttack_ms, s.attack, iplug::kUI);
    h.SetParamPlain(kRelease_ms, s.release, iplug::kUI);
    ASSERT_TRUE(p.SaveState(states[k]));
  }
  h.ProcessBuffers(Constant(0.0, 64), {}, 2); // the engine starts with b
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    std::vector<double> l(128, 0.3), r(128, -0.3), oL(128), oR(128);
    while (!stop.load()) {
      h.Process({l.data(), r.data()}, {}, {oL.data(), oR.data()}, 128);
      std::lock_guard<std::recursive_mutex> path(p.PluginLock());
      const CompressorEngine& e = *p.Engine();
      bool whole = false;
      for (const Settings& s : {a, b})
        whole = whole || (e.thresholdDb == s.threshold && e.ratio == s.ratio && e.attackMs == s.attack &&
                          e.releaseMs == s.release);
      if (!whole) ++torn;
      ++blocks;
    }
  });
  for (int i = 0; i < 200; ++i) ASSERT_GT(p.LoadState(states[i % 2], 0), 0);
  ASSERT_GT(p.LoadState(states[0], 0), 0);
  const int before = blocks.load();
  while (blocks.load() < before + 2) std::this_thread::yield();
  stop.store(true);
  audio.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(p.Engine()->thresholdDb, a.threshold);
  EXPECT_EQ(p.Engine()->releaseMs, a.release);
}

// A stream reset builds the path for the new rate while blocks go on with the old one: a block
// run while the build is held open completes, and the next one after the swap runs at the new
// rate.
TEST(StreamResetThread, BlocksCompleteWhileTheNewPathIsBuilt) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  ASSERT_TRUE(h.Prepare(48000.0, 256));
  h.SetParamFromEditor(kos_mode, 1.0 / 3.0); // 2x
  const CompressorEngine* oldEngine = p.Engine();
  std::promise<void> built;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  p.SetBeforeSignalPathSwap([&] {
    built.set_value();
    released.wait();
  });
  ASSERT_TRUE(p.SetSampleRate(96000.0));
  std::thread reset([&] { p.OnStreamReset(); });
  built.get_future().wait();
  auto blocks = std::async(std::launch::async, [&] {
    std::vector<double> l(256, 0.25), r(256, -0.25), oL(256), oR(256);
    for (int i = 0; i < 4; ++i) h.Process({l.data(), r.data()}, {}, {oL.data(), oR.data()}, 256);
  });
  const bool completed = blocks.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(completed) << "a block waited for the stream reset's build";
  EXPECT_EQ(p.Engine(), oldEngine);
  release.set_value();
  reset.join();
  blocks.wait();
  p.SetBeforeSignalPathSwap(nullptr);
  EXPECT_EQ(p.Engine()->processRate, 2 * 96000.0);
  EXPECT_EQ(p.SignalPathOversampler().mSampleRate, 96000.0);
  EXPECT_EQ(p.SignalPathOversampler().mFactor, 2);
  const auto out = h.ProcessBuffers(Constant(0.25, 4096), {}, 2);
  for (double v : out[0]) ASSERT_TRUE(std::isfinite(v));
}

// Settings that need longer delays, longer level windows and K-weighting, changed on another
// thread: every allocation they make is held open until a block has run, and each such block
// completes (none is made while the block's lock is held). The next block takes them all.
TEST(SettingsHandOverThread, BlocksRunWhileAnotherThreadAllocatesForAPush) {
#if !MORVANE2_COUNT_ALLOCATIONS
  GTEST_SKIP() << "allocator replaced by the sanitizer";
#else
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  ASSERT_TRUE(h.Prepare(48000.0, 256));
  h.SetParamPlain(kLDet_mode, 1.0, iplug::kUI); // RMS
  h.SetParamPlain(kRMS_window, 10.0, iplug::kUI);
  std::vector<double> l(256, 0.25), r(256, -0.25), oL(256), oR(256);
  double* const in[] = {l.data(), r.data()};
  double* const out[] = {oL.data(), oR.data()};
  p.ProcessBuffers(in, 2, nullptr, 0, out, 2, 256);
  gHoldGaveUp = false;
  gHeldAllocations = 0;
  gServedAllocations = 0;
  gOnAllocation = &HoldAllocationUntilABlockRan;
  std::atomic<bool> done{false};
  std::thread changer([&] {
    tHoldAllocations = true;
    h.SetParamPlain(klookahead, 50.0, iplug::kUI);
    h.SetParamPlain(kRMS_window, 50.0, iplug::kUI);
    h.SetParamPlain(kLDet_mode, 2.0, iplug::kUI); // BS.1770
    tHoldAllocations = false;
    done = true;
  });
  int blocks = 0;
  while (!done.load()) {
    const long requested = gHeldAllocations.load();
    if (gServedAllocations.load() < requested) {
      p.ProcessBuffers(in, 2, nullptr, 0, out, 2, 256);
      ++blocks;
      gServedAllocations = requested;
    } else {
      std::this_thread::yield();
    }
  }
  changer.join();
  gOnAllocation = nullptr;
  EXPECT_FALSE(gHoldGaveUp.load()) << "the push allocated while a block could not run";
  EXPECT_GT(blocks, 0);
  p.ProcessBuffers(in, 2, nullptr, 0, out, 2, 256);
  EXPECT_EQ(p.Engine()->lookAheadSamples, 2400);
  EXPECT_EQ(p.Engine()->alignmentDelaySamples, 2400);
  EXPECT_EQ(p.Engine()->mainWindow.N, 2400);
  EXPECT_EQ(p.Engine()->outputWindow.kind, LevelWindowKind::KWeighted);
  EXPECT_FALSE(p.EngineBuffersWanted());
#endif
}

// The same settings changed on another thread while blocks run: the block's lock is free while
// their memory is handed over, blocks run meanwhile, and once the push is made the output is
// sample for sample that of a new instance given those settings at the same point of its
// stream: the window's after 512 samples, the look-ahead (which glides in, as audio runs) with
// the first block of noise.
TEST(SettingsHandOverThread, APushWithNewBuffersFromAnotherThreadMatchesANewInstance) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  ASSERT_TRUE(h.Prepare(48000.0, 256));
  h.ProcessBuffers(Constant(0.0, 512), {}, 2);
  std::atomic<int> handOvers{0};
  std::atomic<int> answered{0};
  p.SetBeforeEngineBuffersHandOver([&] {
    const int n = ++handOvers;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answered.load() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  });
  std::atomic<bool> done{false};
  std::thread changer([&] {
    h.SetParamPlain(kLDet_mode, 1.0, iplug::kUI); // RMS
    h.SetParamPlain(kRMS_window, 50.0, iplug::kUI);
    h.SetParamPlain(klookahead, 50.0, iplug::kUI);
    done = true;
  });
  std::vector<double> silence(256, 0.0), oL(256), oR(256);
  int lockFree = 0;
  while (!done.load()) {
    const int n = handOvers.load();
    if (answered.load() < n) {
      if (p.PluginLock().try_lock()) {
        ++lockFree;
        p.PluginLock().unlock();
      }
      for (int i = 0; i < 2; ++i) h.Process({silence.data(), silence.data()}, {}, {oL.data(), oR.data()}, 256);
      answered = n;
    } else {
      std::this_thread::yield();
    }
  }
  changer.join();
  p.SetBeforeEngineBuffersHandOver(nullptr);
  EXPECT_GT(handOvers.load(), 0);
  EXPECT_EQ(lockFree, handOvers.load());

  host::PluginHost fresh;
  ASSERT_TRUE(fresh.Prepare(48000.0, 256));
  fresh.SetParamPlain(kLDet_mode, 1.0, iplug::kUI);
  fresh.SetParamPlain(kRMS_window, 50.0, iplug::kUI);
  fresh.ProcessBuffers(Constant(0.0, 512), {}, 2);
  fresh.SetParamPlain(klookahead, 50.0, iplug::kUI);
  std::vector<std::vector<double>> noise(2, std::vector<double>(48000));
  uint32_t x = 12345;
  for (auto& channel : noise)
    for (double& v : channel) {
      x = x * 1664525u + 1013904223u;
      v = 0.8 * (static_cast<double>(x >> 8) / 16777216.0 - 0.5);
    }
  const auto a = h.ProcessBuffers(noise, {}, 2);
  const auto b = fresh.ProcessBuffers(noise, {}, 2);
  EXPECT_EQ(p.Engine()->lookAheadSamples, 2400);
  EXPECT_EQ(p.Engine()->mainWindow.N, 2400);
  ASSERT_EQ(a.size(), b.size());
  for (size_t c = 0; c < a.size(); ++c) {
    size_t differing = 0;
    for (size_t i = 0; i < a[c].size(); ++i) differing += a[c][i] != b[c][i] ? 1 : 0;
    EXPECT_EQ(differing, 0u) << "channel " << c;
  }
}
