// Settings whose memory cannot be had: the plug-in keeps a set-up it can run (the one before),
// delays by exactly the latency it reports, keeps its output finite, sets back the parameters
// it could not take (telling the host) and saves a state that gives what it runs. The memory
// is refused at the allocation sites themselves (memory_limit), as an exhausted heap would.
#include "data_folder.h"
#include "dsp/memory_limit.h"
#include "platform/core/ibyte_chunk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using testing_support::DataFolder;
using memory_limit::Site;

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

class ScopedLimit {
public:
  ScopedLimit(Site site, size_t bytes) { memory_limit::RefuseAbove(site, bytes); }
  ~ScopedLimit() { memory_limit::Lift(); }
  ScopedLimit(const ScopedLimit&) = delete;
  ScopedLimit& operator=(const ScopedLimit&) = delete;
};

double ValueOf(host::PluginHost& h, int index) {
  const iplug::IParam* p = h.Plugin().GetParam(index);
  return p ? p->Value() : std::nan("");
}

struct Delay {
  int samples = -1;   // where the impulse came out, relative to where it went in
  bool finite = true; // every output sample finite
};

// Runs silence until the delays have glided to their targets, then a small impulse (far below
// the threshold, so no gain change), and finds where it comes out.
Delay MeasureDelay(host::PluginHost& h, int reported) {
  const int settle = static_cast<int>(kRate); // the glide's time constant is 32 ms
  const int after = reported + 4 * kBlock + 1000;
  std::vector<double> in(static_cast<size_t>(settle + after), 0.0);
  in[static_cast<size_t>(settle)] = 0.01;
  const auto out = h.ProcessBuffers({in, in}, {}, 2);
  Delay d;
  size_t peak = 0;
  for (size_t i = 0; i < out[0].size(); ++i) {
    for (const auto& ch : out) d.finite = d.finite && std::isfinite(ch[i]);
    if (std::fabs(out[0][i]) > std::fabs(out[0][peak])) peak = i;
  }
  if (std::fabs(out[0][peak]) > 0.001) d.samples = static_cast<int>(peak) - settle;
  return d;
}

// The saved state, restored into a fresh instance with memory to spare, runs the same: same
// parameters that size the path, same latency.
void ExpectStateSaysWhatRuns(host::PluginHost& h) {
  iplug::IByteChunk state;
  ASSERT_TRUE(h.Plugin().SaveState(state));
  host::PluginHost fresh;
  ASSERT_TRUE(fresh.Prepare(h.Plugin().BuiltSampleRate(), kBlock));
  ASSERT_GT(fresh.Plugin().LoadState(state, 0), 0);
  fresh.PumpIdle(20.0);
  for (int index : {kos_mode, klookahead, kRMS_window, kLDet_mode}) {
    EXPECT_EQ(ValueOf(fresh, index), ValueOf(h, index)) << "parameter " << index;
    EXPECT_EQ(h.Plugin().MirrorValue(index), ValueOf(h, index)) << "parameter " << index;
  }
  EXPECT_EQ(fresh.Plugin().GetCurrentLatency(), h.Plugin().GetCurrentLatency());
}

bool HostToldOf(host::PluginHost& h, int index) {
  for (const auto& change : h.Record().paramChanges)
    if (change.index == index) return true;
  return false;
}

struct Case {
  const char* what;
  double rate;         // the rate the plug-in runs at before
  double osMode;       // OS Mode before
  double lookAheadMs;  // LookAhead before
  double rmsWindowMs;  // RMS Window before
  Site site;           // where memory runs out
  size_t limitBytes;   // allocations above this are refused there
  std::function<void(host::PluginHost&)> ask; // what cannot be had
  int refused;         // the parameter set back (-1: none, a stream reset)
  double kept;         // its value afterwards
};

void SetPlain(host::PluginHost& h, int index, double value) { h.SetParamPlain(index, value, iplug::kUI); }

// Rings at 8x: 1000 ms is 3 MB a line, 5 ms 150 KB; at 1x 1000 ms is 390 KB.
const Case kCases[] = {
    {"a longer look-ahead at 8x", kRate, 3, 5.0, 10.0, Site::DelayRing, 1u << 20,
     [](host::PluginHost& h) { SetPlain(h, klookahead, 1000.0); }, klookahead, 5.0},
    {"a longer RMS window automated on the audio thread", kRate, 3, 5.0, 10.0, Site::LevelWindow, 1u << 20,
     // Its memory is made by the idle tick.
     [](host::PluginHost& h) { h.Plugin().SetParameterValueFromHost(kRMS_window, 1.0, 0); }, kRMS_window, 10.0},
    {"a longer RMS window", kRate, 0, 0.0, 10.0, Site::LevelWindow, 100u << 10,
     [](host::PluginHost& h) { SetPlain(h, kRMS_window, 3000.0); }, kRMS_window, 10.0},
    {"8x whose resamplers cannot be built", kRate, 0, 5.0, 10.0, Site::Resampler, 16u << 10,
     [](host::PluginHost& h) { SetPlain(h, kos_mode, 3); }, kos_mode, 0},
    {"8x with a look-ahead that fits only at 1x", kRate, 0, 1000.0, 10.0, Site::DelayRing, 1u << 20,
     [](host::PluginHost& h) { SetPlain(h, kos_mode, 3); }, kos_mode, 0},
    {"8x with an RMS window that fits only at 1x", kRate, 0, 0.0, 1000.0, Site::LevelWindow, 1u << 20,
     [](host::PluginHost& h) { SetPlain(h, kos_mode, 3); }, kos_mode, 0},
    {"a stream reset to 192 kHz whose look-ahead cannot be had", kRate, 3, 100.0, 10.0, Site::DelayRing, 500u << 10,
     [](host::PluginHost& h) { h.Prepare(192000.0, kBlock); }, -1, 0},
    {"a stream reset to a larger block whose resamplers cannot be built", kRate, 2, 5.0, 10.0, Site::Resampler, 64u << 10,
     [](host::PluginHost& h) { h.Prepare(kRate, 8192); }, -1, 0},
};

} // namespace

TEST(ShortOfMemory, TheSetUpThatRunsIsTheOneReportedAndSaved) {
  DataFolder folder;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    host::PluginHost h;
    ASSERT_TRUE(h.Prepare(c.rate, kBlock));
    SetPlain(h, kos_mode, c.osMode);
    SetPlain(h, klookahead, c.lookAheadMs);
    SetPlain(h, kRMS_window, c.rmsWindowMs);
    h.PumpIdle(20.0);
    ASSERT_EQ(ValueOf(h, kos_mode), c.osMode);
    ASSERT_EQ(ValueOf(h, klookahead), c.lookAheadMs);
    const double rateBefore = h.Plugin().BuiltSampleRate();
    h.Record().paramChanges.clear();
    {
      ScopedLimit limit(c.site, c.limitBytes);
      c.ask(h);
      h.PumpIdle(20.0);
    }
    if (c.refused >= 0) {
      EXPECT_EQ(ValueOf(h, c.refused), c.kept);
      EXPECT_TRUE(HostToldOf(h, c.refused));
    } else {
      EXPECT_EQ(h.Plugin().BuiltSampleRate(), rateBefore); // the running path stayed
    }
    const int reported = h.Plugin().GetCurrentLatency();
    EXPECT_EQ(reported, h.Plugin().SignalPathLatency());
    const Delay d = MeasureDelay(h, reported);
    EXPECT_TRUE(d.finite);
    EXPECT_EQ(d.samples, reported);
    ExpectStateSaysWhatRuns(h);
  }
}

// A restore asks for 8x and a long look-ahead at once. OS Mode comes first and its path is
// built with the look-ahead that runs; the longer look-ahead then cannot be had at 8x and goes
// back. What runs, what is reported and what is saved agree.
TEST(ShortOfMemory, ARestoreTakesWhatItCanAndSaysSo) {
  DataFolder folder;
  iplug::IByteChunk asked;
  {
    host::PluginHost source;
    ASSERT_TRUE(source.Prepare(kRate, kBlock));
    SetPlain(source, kos_mode, 3);
    SetPlain(source, klookahead, 1000.0);
    SetPlain(source, kThreshold_db, -30.0);
    ASSERT_TRUE(source.Plugin().SaveState(asked));
  }
  host::PluginHost h;
  ASSERT_TRUE(h.Prepare(kRate, kBlock));
  SetPlain(h, klookahead, 5.0);
  {
    ScopedLimit limit(Site::DelayRing, 1u << 20);
    ASSERT_GT(h.Plugin().LoadState(asked, 0), 0);
    h.PumpIdle(20.0);
  }
  EXPECT_EQ(ValueOf(h, kos_mode), 3);
  EXPECT_EQ(ValueOf(h, klookahead), 5.0);
  EXPECT_EQ(ValueOf(h, kThreshold_db), -30.0);
  SetPlain(h, kThreshold_db, 0.0); // for the impulse
  const int reported = h.Plugin().GetCurrentLatency();
  const Delay d = MeasureDelay(h, reported);
  EXPECT_TRUE(d.finite);
  EXPECT_EQ(d.samples, reported);
  ExpectStateSaysWhatRuns(h);
}

// With the memory there again, the same requests are taken.
TEST(ShortOfMemory, WithMemoryTheSameRequestsAreTaken) {
  DataFolder folder;
  host::PluginHost h;
  ASSERT_TRUE(h.Prepare(kRate, kBlock));
  {
    ScopedLimit limit(Site::DelayRing, 1u << 20);
    SetPlain(h, kos_mode, 3);
    SetPlain(h, klookahead, 1000.0);
  }
  ASSERT_EQ(ValueOf(h, klookahead), 0.0);
  SetPlain(h, klookahead, 1000.0);
  h.PumpIdle(20.0);
  EXPECT_EQ(ValueOf(h, klookahead), 1000.0);
  const int reported = h.Plugin().GetCurrentLatency();
  EXPECT_GE(reported, 48000);
  const Delay d = MeasureDelay(h, reported);
  EXPECT_EQ(d.samples, reported);
}
