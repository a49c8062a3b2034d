// Host automation played on the audio thread, through each module's entry points. Hosts bring
// it on the thread that runs the blocks: VST3 inside the process call, a VST2 host (Ardour)
// just before the block, an AAX host on whichever thread it calls from. Nothing is allocated or
// freed there and no lock is waited for, and every change still takes effect: what needs memory
// is built by the idle tick on the host's UI thread and taken by a following block.
#include "alloc_counter.h"
#include "tests/host/module_fixture.h"
#include "lock_counter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace moduletest;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kHostParams = 32; // the plug-in's own; a VST3 host lists its bypass after them

constexpr bool kCounting = MORVANE2_COUNT_ALLOCATIONS && MORVANE2_COUNT_LOCKS;

// A thread of the test's own in the part of the host's audio thread: it runs one job at a time
// while the test's thread, in the part of the host's UI thread, waits.
class AudioThread {
public:
  AudioThread() : mThread([this] { Loop(); }) {}
  ~AudioThread() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mQuit = true;
    }
    mChanged.notify_all();
    mThread.join();
  }
  AudioThread(const AudioThread&) = delete;
  AudioThread& operator=(const AudioThread&) = delete;

  void Run(const std::function<void()>& job) {
    std::unique_lock<std::mutex> lock(mMutex);
    mJob = &job;
    mChanged.notify_all();
    mChanged.wait(lock, [this] { return mJob == nullptr; });
  }

private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      mChanged.wait(lock, [this] { return mQuit || mJob != nullptr; });
      const std::function<void()>* job = mJob;
      if (job == nullptr) return;
      lock.unlock();
      (*job)();
      lock.lock();
      mJob = nullptr;
      mChanged.notify_all();
    }
  }

  std::mutex mMutex;
  std::condition_variable mChanged;
  const std::function<void()>* mJob = nullptr;
  bool mQuit = false;
  std::thread mThread; // last: starts once the rest is made
};

// What a thread spent on allocations, frees and calls that may wait for a lock.
struct Cost {
  long allocations = 0;
  long frees = 0;
  long lockCalls = 0;
  Cost& operator+=(const Cost& c) {
    allocations += c.allocations;
    frees += c.frees;
    lockCalls += c.lockCalls;
    return *this;
  }
  bool operator==(const Cost& c) const {
    return allocations == c.allocations && frees == c.frees && lockCalls == c.lockCalls;
  }
};

std::ostream& operator<<(std::ostream& os, const Cost& c) {
  return os << c.allocations << " allocations, " << c.frees << " frees, " << c.lockCalls << " blocking lock calls";
}

// Runs `work` on the calling thread with that thread's costs counted.
template <typename Work> Cost Counted(Work&& work) {
  const Cost before{gThreadAllocations.load(), gThreadFrees.load(), gBlockingLockCalls.load()};
  tCountThisThread = true;
  tCountLocksHere = true;
  work();
  tCountLocksHere = false;
  tCountThisThread = false;
  return Cost{gThreadAllocations.load() - before.allocations, gThreadFrees.load() - before.frees,
              gBlockingLockCalls.load() - before.lockCalls};
}

// A host's value for a parameter at a block: the moves go over the whole range, up and down.
double Sweep(int step) {
  constexpr double kValues[] = {1.0, 0.37, 0.0, 0.62, 0.15, 0.85, 0.5};
  return kValues[step % 7];
}

// One instance driven as its host drives it: the set-up on this thread before any block; the
// blocks, with the automation just before them, on the audio thread; the idle tick on this
// thread after every fourth block (a host's UI timer of about 40 ms against blocks of 10.7 ms).
class Session {
public:
  Session(ModuleFormat format, AudioThread& audio, const std::vector<std::pair<std::string, double>>& setup = {})
      : mAudio(audio), mIn(kBlock), mL(kBlock), mR(kBlock) {
    Module* m = OpenModule(format);
    EXPECT_TRUE(m);
    if (!m) return;
    mPlugin = Create(*m);
    if (!mPlugin) return;
    for (const auto& [name, value] : setup) EXPECT_TRUE(SetOnThisThread(name, value)) << name;
    EXPECT_TRUE(mPlugin->Prepare(kRate, kBlock));
    // A latency report from inside a block is logged by the host there: room for it beforehand.
    mPlugin->ReserveLog(4096);
  }

  bool Ok() const { return mPlugin != nullptr; }
  // The VST2 and AAX modules tick at most once per 20 ms of real time, and blocks here come
  // far faster than in real time: with this set, each idle tick waits for that period first.
  void WaitForTheTimer(bool wait) { mWaitForTheTimer = wait; }
  host::PluginInstance& Plugin() { return *mPlugin; }

  bool SetOnThisThread(const std::string& name, double normalized) {
    const int index = mPlugin->FindParam(name);
    return index >= 0 && mPlugin->SetParam(index, normalized);
  }

  // Runs `blocks` blocks; before block b, when `value` is given and b is a multiple of `every`,
  // the host moves `param` to value(b). Returns the audio thread's costs inside the host's
  // calls (the set-parameter or queued change, and the block).
  Cost Play(int blocks, int param = -1, const std::function<double(int)>& value = {}, int every = 1) {
    Cost cost;
    for (int b = 0; b < blocks; b += kIdleEvery) {
      const std::function<void()> job = [&] {
        for (int k = b; k < std::min(b + kIdleEvery, blocks); ++k) {
          FillInput();
          const bool move = value && param >= 0 && k % every == 0;
          cost += Counted([&] {
            // VST3: with the next block, at its start; elsewhere the host's set-parameter call.
            if (move) mPlugin->QueueParam(param, value(k), 0);
            const double* in[2] = {mIn.data(), mIn.data()};
            double* out[2] = {mL.data(), mR.data()};
            mPlugin->Process(in, nullptr, out, kBlock);
          });
        }
      };
      mAudio.Run(job);
      Idle();
    }
    return cost;
  }

  void Idle() {
    if (mWaitForTheTimer) std::this_thread::sleep_until(mLastIdle + std::chrono::milliseconds(21));
    mPlugin->Idle();
    mLastIdle = std::chrono::steady_clock::now();
  }

  // The level of the last block's left output, in dB.
  double LastLevelDb() const {
    double sum = 0.0;
    for (double v : mL) sum += v * v;
    return 10.0 * std::log10(sum / kBlock + 1e-30);
  }

private:
  // A 440 Hz sine at -6 dBFS, without a break from block to block.
  void FillInput() {
    for (int i = 0; i < kBlock; ++i)
      mIn[static_cast<size_t>(i)] = 0.5 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(mFrame + i) / kRate);
    mFrame += kBlock;
  }

  static constexpr int kIdleEvery = 4;

  AudioThread& mAudio;
  std::unique_ptr<host::PluginInstance> mPlugin;
  bool mWaitForTheTimer = false;
  std::chrono::steady_clock::time_point mLastIdle{};
  std::vector<double> mIn, mL, mR;
  long mFrame = 0;
};

class AudioThreadAutomation : public ::testing::TestWithParam<ModuleFormat> {};

// The counters see what the module does: the same OS Mode change made on a thread that runs no
// blocks builds the new signal path there, and takes the locks that guard it.
TEST_P(AudioThreadAutomation, CountersSeeTheModuleBuildOffTheAudioThread) {
  if (!kCounting) GTEST_SKIP() << "allocator and locks intercepted by the sanitizer";
  ASSERT_TRUE(CounterSeesAllocations());
  ASSERT_TRUE(CounterSeesLockCalls());
  AudioThread audio;
  Session s(GetParam(), audio);
  ASSERT_TRUE(s.Ok());
  s.Play(4);
  const int osMode = s.Plugin().FindParam("OS Mode");
  ASSERT_GE(osMode, 0);
  // A VST3 host's change comes with a block all the same: its idle tick builds.
  const Cost c = Counted([&] {
    s.Plugin().SetParam(osMode, 1.0);
    s.Plugin().Idle();
  });
  EXPECT_GT(c.allocations, 0);
  EXPECT_GT(c.frees, 0);
  EXPECT_GT(c.lockCalls, 0);
}

// Every host parameter in turn, moved before every block over its whole range: the audio thread
// spends nothing on it, whatever the parameter needs (an OS Mode change a new signal path, an RMS
// Window with RMS detection new windows).
TEST_P(AudioThreadAutomation, EveryParameterMovedBeforeEveryBlockCostsTheAudioThreadNothing) {
  AudioThread audio;
  Session s(GetParam(), audio, {{"Detection Mode", 0.5}}); // RMS
  ASSERT_TRUE(s.Ok());
  s.WaitForTheTimer(true);
  s.Play(4, kHostParams - 1, Sweep); // the audio thread is known from its blocks on
  for (int param = 0; param < kHostParams; ++param) {
    const Cost c = s.Play(12, param, Sweep);
    if (kCounting) {
      EXPECT_EQ(c, Cost{}) << FormatTitle(GetParam()) << ": " << s.Plugin().ParamName(param);
    }
  }
}

// The figures for the README: OS Mode, and RMS Window with RMS detection, moved every 20 blocks
// of 512 samples at 48 kHz, over 400 blocks.
TEST_P(AudioThreadAutomation, OsModeAndRmsWindowEveryTwentyBlocks) {
  struct Case {
    const char* param;
    std::vector<std::pair<std::string, double>> setup;
    double (*value)(int block);
  };
  const Case cases[] = {
      {"OS Mode", {}, [](int b) { return ((b / 20 + 1) % 4) / 3.0; }},
      {"RMS Window", {{"Detection Mode", 0.5}}, [](int b) { return Sweep(b / 20); }},
  };
  AudioThread audio;
  for (const Case& c : cases) {
    Session s(GetParam(), audio, c.setup);
    ASSERT_TRUE(s.Ok());
    const int param = s.Plugin().FindParam(c.param);
    ASSERT_GE(param, 0);
    s.WaitForTheTimer(true);
    s.Play(4);
    const Cost cost = s.Play(400, param, c.value, 20);
    std::cout << "[ figures  ] " << FormatTitle(GetParam()) << ", " << c.param
              << " every 20 blocks of 512, 400 blocks, audio thread: " << cost << "\n";
    if (kCounting) {
      EXPECT_EQ(cost, Cost{}) << c.param;
    }
  }
}

// A change made on the audio thread takes effect: after the moves, a few idle ticks and blocks,
// the instance sounds as one set to the final value before its first block, and unlike one left
// as it was (OS Mode: its latency is that one's).
TEST_P(AudioThreadAutomation, AChangeOnTheAudioThreadTakesEffect) {
  struct Case {
    const char* param;
    double value; // normalised, the last of the moves
    bool byLatency;
  };
  const std::vector<std::pair<std::string, double>> setup = {{"Threshold", 0.4}, {"Detection Mode", 0.5}};
  const Case cases[] = {
      {"Threshold", 0.25, false}, {"Ratio", 0.6, false},   {"RMS Window", 0.5, false},
      {"MakeUpGain", 0.7, false}, {"DryWet", 0.3, false},  {"OS Mode", 1.0 / 3.0, true},
      {"OS Mode", 1.0, true},
  };
  AudioThread audio;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FormatTitle(GetParam())) + ": " + c.param);
    Session moved(GetParam(), audio, setup);
    std::vector<std::pair<std::string, double>> set = setup;
    set.emplace_back(c.param, c.value);
    Session reference(GetParam(), audio, set);
    Session unchanged(GetParam(), audio, setup);
    ASSERT_TRUE(moved.Ok() && reference.Ok() && unchanged.Ok());
    const int param = moved.Plugin().FindParam(c.param);
    ASSERT_GE(param, 0);
    constexpr int kMoves = 8, kSettle = 188; // about two seconds in all
    moved.Play(4);
    moved.WaitForTheTimer(true);
    moved.Play(kMoves, param, [&](int b) { return b == kMoves - 1 ? c.value : Sweep(b); });
    moved.Play(12); // three idle ticks
    moved.WaitForTheTimer(false);
    moved.Play(kSettle);
    reference.Play(4 + kMoves + 12 + kSettle);
    unchanged.Play(4 + kMoves + 12 + kSettle);
    EXPECT_EQ(moved.Plugin().Latency(), reference.Plugin().Latency());
    if (c.byLatency) {
      EXPECT_GT(moved.Plugin().Latency(), unchanged.Plugin().Latency());
    } else {
      EXPECT_NEAR(moved.LastLevelDb(), reference.LastLevelDb(), 0.01);
      EXPECT_GT(std::fabs(reference.LastLevelDb() - unchanged.LastLevelDb()), 0.5);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Morvane2, AudioThreadAutomation,
                         ::testing::Values(ModuleFormat::kVST3, ModuleFormat::kVST2, ModuleFormat::kAAX), FormatName);

} // namespace
