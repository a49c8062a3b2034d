// The plug-in inside each built module, driven through the module loader the way each
// format's host drives it: latency reports at the moment each format's rules give, the
// gain-reduction query, names, parameters and channel layouts.
#include "tests/host/module_fixture.h"

#include <cpuid.h>

using namespace moduletest;

INSTANTIATE_TEST_SUITE_P(Morvane2, EachModule, ::testing::Values(ModuleFormat::kVST3, ModuleFormat::kVST2, ModuleFormat::kAAX),
                         FormatName);

TEST_P(EachModule, GainReductionIsAnsweredWhereTheFormatAsks) {
  Module* m = OpenModule(GetParam());
  ASSERT_TRUE(m);
  auto p = Create(*m);
  ASSERT_TRUE(p->Prepare(48000.0, 256));
  p->SetParam(kThreshold, 0.0); // the lowest threshold
  ASSERT_TRUE(RunBlocks(*p, 40, 256));
  const std::optional<double> gr = p->GainReductionDb();
  if (GetParam() == ModuleFormat::kAAX) {
    EXPECT_FALSE(gr.has_value()); // AAX hosts do not ask
    return;
  }
  ASSERT_TRUE(gr.has_value());
  EXPECT_TRUE(std::isfinite(*gr));
  EXPECT_LE(*gr, 0.0);
  ASSERT_TRUE(p->SetBypass(true));
  EXPECT_EQ(*p->GainReductionDb(), 0.0);
}

// A parameter the host may not change (LookAhead, the GUI's): the host's edit is refused in
// every format, and what the host reads back is what the plug-in uses, its latency and state.
TEST_P(EachModule, AHostEditOfAParameterItMayNotChangeShowsTheValueInUse) {
  Module* m = OpenModule(GetParam());
  ASSERT_TRUE(m);
  auto p = Create(*m);
  ASSERT_TRUE(p->Prepare(48000.0, 256));
  ASSERT_TRUE(RunBlocks(*p, 2, 256));
  for (const char* name : {"LookAhead", "GUI Scale", "Toggle Tooltips", "Online Update Check"}) {
    SCOPED_TRACE(name);
    const int index = p->FindParam(name);
    ASSERT_GE(index, 0);
    const double value = p->GetParam(index);
    const std::string shown = p->ParamDisplay(index);
    std::vector<uint8_t> state, after;
    ASSERT_TRUE(p->SaveState(state));
    p->SetParam(index, value > 0.4 ? 0.0 : 0.5); // LookAhead 750 ms
    ASSERT_TRUE(RunBlocks(*p, 2, 256));
    p->Idle();
    EXPECT_EQ(p->GetParam(index), value);
    EXPECT_EQ(p->ParamDisplay(index), shown);
    EXPECT_EQ(p->Latency(), 0);
    ASSERT_TRUE(p->SaveState(after));
    EXPECT_EQ(after, state);
  }
}

TEST_P(EachModule, LatencyReachesTheHostWhenThePartsSay) {
  // OS Mode 2x adds the oversampler's latency. AAX hosts get it at the start of the next
  // block; a host that gets it from the idle tick (Ardour) at the next tick.
  Module* m = OpenModule(GetParam());
  ASSERT_TRUE(m);
  InstanceOptions o;
  o.hostName = "Ardour";
  auto p = Create(*m, o);
  ASSERT_TRUE(p->Prepare(48000.0, 256));
  ASSERT_TRUE(RunBlocks(*p, 2, 256));
  p->ClearLog();
  ASSERT_TRUE(SetParamFromUIThread(*p, kOsMode, 1.0 / 3.0)); // 2x of 1x, 2x, 4x, 8x
  EXPECT_TRUE(p->Log().latencyReports.empty()) << "not at once";
  if (GetParam() == ModuleFormat::kAAX) {
    ASSERT_TRUE(RunBlocks(*p, 1, 256));
  } else {
    ASSERT_TRUE(RunBlocks(*p, 1, 256));
    EXPECT_TRUE(p->Log().latencyReports.empty()) << "not from the block";
    p->Idle();
  }
  ASSERT_EQ(p->Log().latencyReports.size(), 1u);
  const host::LatencyReport r = p->Log().latencyReports[0];
  EXPECT_EQ(r.during, GetParam() == ModuleFormat::kAAX ? HostCall::kProcess : HostCall::kIdle);
  EXPECT_EQ(r.blocksBefore, GetParam() == ModuleFormat::kAAX ? 2 : 3); // AAX: inside the third block
  EXPECT_GT(r.latency, 0);
  EXPECT_EQ(p->Latency(), r.latency);
}

TEST_P(EachModule, NamesItselfAndProcessesMonoAndStereoWithASideChain) {
  Module* m = OpenModule(GetParam());
  ASSERT_TRUE(m);
  // Mono in 32-bit samples, stereo in 64-bit samples.
  for (int channels : {1, 2}) {
    InstanceOptions o;
    o.mainInputs = o.outputs = channels;
    o.sideChainInputs = 1;
    o.doublePrecision = channels == 2;
    auto p = Create(*m, o);
    ASSERT_TRUE(p);
    if (channels == 1) {
      EXPECT_EQ(m->Info().name, "Morvane2");
      EXPECT_EQ(m->Info().vendor, "Halvenmark");
      EXPECT_EQ(p->NumParams(), GetParam() == ModuleFormat::kVST3 ? 33 : 32); // VST3 adds its bypass
      EXPECT_EQ(p->FindParam("Threshold"), kThreshold);
    }
    ASSERT_TRUE(p->Prepare(44100.0, 128));
    Signal in(128), side(128);
    std::vector<double> l(128, 7.0), r(128, 7.0);
    double* out[2] = {l.data(), r.data()};
    for (int b = 0; b < 4; ++b) ASSERT_TRUE(p->Process(in.In(), side.In(), out, 128));
    double energy = 0.0;
    for (double v : l) {
      ASSERT_TRUE(std::isfinite(v));
      energy += v * v;
    }
    EXPECT_GT(energy, 0.0) << channels << " channels";
  }
}


// A 32-bit host's side-chain reaches the detector as a 64-bit host's does: keyed from the start
// and switched to mid-run, at 1x and oversampled. The main input is a steady sine and the key
// is silent, then loud; the samples are 32-bit values, so both hosts hand the plug-in the same
// numbers and their outputs differ by the final narrowing only.
TEST_P(EachModule, A32BitHostKeysFromTheSideChainAsA64BitHostDoes) {
  Module* m = OpenModule(GetParam());
  ASSERT_TRUE(m);
  constexpr int kBlock = 256, kBlocks = 16, kLoudFrom = 5;
  struct Case {
    double osMode; // normalized: 1x or 2x
    int keyedFrom; // the block from which the detector reads the side-chain
  };
  for (const Case c : {Case{0.0, 0}, Case{0.0, 8}, Case{1.0 / 3.0, 0}, Case{1.0 / 3.0, 8}}) {
    std::vector<double> outputs[2];
    for (const bool doublePrecision : {true, false}) {
      InstanceOptions o;
      o.mainInputs = o.outputs = 2;
      o.sideChainInputs = 1;
      o.doublePrecision = doublePrecision;
      auto p = Create(*m, o);
      ASSERT_TRUE(p);
      ASSERT_TRUE(p->Prepare(48000.0, kBlock));
      const int detector = p->FindParam("Detector Selector");
      ASSERT_GE(detector, 0);
      ASSERT_TRUE(p->SetParam(kOsMode, c.osMode));
      ASSERT_TRUE(p->SetParam(kThreshold, 0.0));
      ASSERT_TRUE(p->SetParam(kRatio, 1.0));
      std::vector<double> main(kBlock), key(kBlock), l(kBlock), r(kBlock);
      const double* in[2] = {main.data(), main.data()};
      const double* side[1] = {key.data()};
      double* out[2] = {l.data(), r.data()};
      std::vector<double>& heard = outputs[doublePrecision ? 0 : 1];
      for (int b = 0; b < kBlocks; ++b) {
        if (b == c.keyedFrom) {
          ASSERT_TRUE(p->SetParam(detector, 1.0));
        }
        for (int i = 0; i < kBlock; ++i) {
          const int t = b * kBlock + i;
          main[static_cast<size_t>(i)] = static_cast<float>(0.1 * std::sin(0.05 * t));
          key[static_cast<size_t>(i)] = b >= kLoudFrom ? static_cast<float>(0.9 * std::sin(0.031 * t)) : 0.0;
        }
        ASSERT_TRUE(p->Process(in, side, out, kBlock));
        heard.insert(heard.end(), l.begin(), l.end());
      }
    }
    const std::string what = "OS Mode " + std::to_string(c.osMode) + ", keyed from block " + std::to_string(c.keyedFrom);
    for (size_t i = 0; i < outputs[0].size(); ++i)
      ASSERT_NEAR(outputs[1][i], outputs[0][i], 1e-6) << what << ", frame " << i;
    // The key was heard: the last block is well below the steady sine's level before it.
    auto peak = [&](int block) {
      double most = 0.0;
      for (int i = 0; i < kBlock; ++i) most = std::max(most, std::abs(outputs[1][static_cast<size_t>(block * kBlock + i)]));
      return most;
    };
    EXPECT_LT(peak(kBlocks - 1), 0.5 * peak(kLoudFrom - 1)) << what;
  }
}


namespace {

// Whether the upper halves of the vector registers are in use (XINUSE, XGETBV with ECX = 1);
// `known` is false where the processor cannot tell.
bool UpperHalvesInUse(bool& known) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  known = __builtin_cpu_supports("avx") && __get_cpuid_count(0xD, 1, &a, &b, &c, &d) && (a & 4u) != 0;
  if (!known) return false;
  unsigned lo = 0, hi = 0;
  asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(1u));
  return (lo & 4u) != 0;
}

}  // namespace

// Every process call returns with the upper halves of the vector registers clean, in 32-bit
// and 64-bit samples and with the vector code of the filters, the level windows and the
// oversampling at work: left in use, every SSE instruction the host runs afterwards (another
// plug-in, say) pays for the mixed state, many times over.
TEST_P(EachModule, ProcessReturnsWithTheVectorRegistersUpperHalvesClean) {
  Module* m = OpenModule(GetParam());
  ASSERT_TRUE(m);
  bool known = false;
  UpperHalvesInUse(known);
  if (!known) GTEST_SKIP() << "the processor does not tell whether the upper halves are in use";
  for (const bool doublePrecision : {false, true}) {
    InstanceOptions o;
    o.sideChainInputs = 2;
    o.doublePrecision = doublePrecision;
    auto p = Create(*m, o);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->Prepare(48000.0, 256));
    // As set up, then with both filters on at their steepest, look-ahead, BS.1770 and 8x.
    const struct {
      const char* name;
      double normalized;
    } heavier[] = {{"Enable MBFilter Input", 1.0}, {"Enable Filter Detector", 1.0}, {"Slope MBFilter Input", 1.0},
                   {"LookAhead", 0.002},           {"Detection Mode", 1.0},         {"OS Mode", 1.0}};
    for (int step = 0; step <= 6; ++step) {
      if (step > 0) {
        const int index = p->FindParam(heavier[step - 1].name);
        ASSERT_GE(index, 0) << heavier[step - 1].name;
        ASSERT_TRUE(p->SetParam(index, heavier[step - 1].normalized));
      }
      Signal in(256), side(256);
      std::vector<double> l(256), r(256);
      double* out[2] = {l.data(), r.data()};
      for (int b = 0; b < 3; ++b) {
        ASSERT_TRUE(p->Process(in.In(), side.In(), out, 256));
        EXPECT_FALSE(UpperHalvesInUse(known))
            << (doublePrecision ? "64-bit" : "32-bit") << " samples, step " << step << ", block " << b;
      }
    }
  }
}

TEST(Vst3Controller, KeepsTheValueItIsGivenProcessingOrNot) {
  Module* m = OpenModule(ModuleFormat::kVST3);
  ASSERT_TRUE(m);
  auto p = Create(*m);
  // Before any processing: the host's generic editor must not snap back.
  ASSERT_TRUE(p->SetParam(kThreshold, 0.25));
  EXPECT_DOUBLE_EQ(p->GetParam(kThreshold), 0.25);
  ASSERT_TRUE(p->Prepare(48000.0, 64));
  // Queued for the next block: the controller has it already.
  ASSERT_TRUE(p->QueueParam(kThreshold, 0.75, 0));
  EXPECT_DOUBLE_EQ(p->GetParam(kThreshold), 0.75);
  std::vector<double> buf(64, 0.0);
  const double* ip[2] = {buf.data(), buf.data()};
  double* op[2] = {buf.data(), buf.data()};
  ASSERT_TRUE(p->Process(ip, nullptr, op, 64));
  EXPECT_DOUBLE_EQ(p->GetParam(kThreshold), 0.75);
}

TEST(LatencyRule, TheLatencyAHostReadsIsTheCurrentOneToldOrNot) {
  // Ardour gets the report from the idle tick, which it never drives while no editor is
  // open: what it reads must be right all the same.
  for (ModuleFormat format : {ModuleFormat::kVST2, ModuleFormat::kVST3}) {
    Module* m = OpenModule(format);
    ASSERT_TRUE(m);
    InstanceOptions o;
    o.hostName = "Ardour";
    auto p = Create(*m, o);
    ASSERT_TRUE(p->Prepare(48000.0, 256));
    ASSERT_TRUE(RunBlocks(*p, 1, 256));
    ASSERT_TRUE(SetParamFromUIThread(*p, kOsMode, 1.0 / 3.0));
    ASSERT_TRUE(RunBlocks(*p, 1, 256));
    // A VST3 host brings its parameter changes inside its blocks; an OS Mode change among them
    // is built off the audio thread, at the host's next call from its UI thread.
    if (format == ModuleFormat::kVST3) p->Idle();
    const int before = p->Latency();
    EXPECT_GT(before, 0) << (format == ModuleFormat::kVST2 ? "VST2" : "VST3");
    p->Idle();
    EXPECT_EQ(p->Latency(), before);
  }
}

TEST(LatencyRule, AVst3HostIsToldOnItsUIThreadNeverInsideProcess) {
  Module* m = OpenModule(ModuleFormat::kVST3);
  ASSERT_TRUE(m);
  struct Case {
    const char* hostName; // nullptr: no host-application interface, HostId stays -1
  };
  for (const Case& c : {Case{"Logic Pro"}, Case{nullptr}}) {
    InstanceOptions o;
    if (c.hostName) o.hostName = c.hostName;
    else o.offerHostApplication = false;
    auto p = Create(*m, o);
    ASSERT_TRUE(p->Prepare(48000.0, 256));
    p->ClearLog();
    ASSERT_TRUE(p->QueueParam(kOsMode, 1.0 / 3.0, 0));
    ASSERT_TRUE(RunBlocks(*p, 2, 256));
    EXPECT_TRUE(p->Log().latencyReports.empty()) << "restartComponent from inside process()";
    p->Idle();
    ASSERT_EQ(p->Log().latencyReports.size(), 1u) << (c.hostName ? c.hostName : "unidentified");
    EXPECT_EQ(p->Log().latencyReports[0].during, HostCall::kIdle);
    EXPECT_GT(p->Log().latencyReports[0].latency, 0);
  }
}

TEST(LatencyRule, LiveIsToldAtOnceByTheVst2ModuleAndByTheIdleTickOfTheVst3Module) {
  for (ModuleFormat format : {ModuleFormat::kVST2, ModuleFormat::kVST3}) {
    Module* m = OpenModule(format);
    ASSERT_TRUE(m);
    InstanceOptions o;
    o.hostName = "Ableton Live 11";
    auto p = Create(*m, o);
    ASSERT_TRUE(p->Prepare(48000.0, 256));
    p->ClearLog();
    ASSERT_TRUE(p->SetParam(kOsMode, 1.0 / 3.0));
    if (format == ModuleFormat::kVST2) {
      ASSERT_EQ(p->Log().latencyReports.size(), 1u);
      EXPECT_EQ(p->Log().latencyReports[0].during, HostCall::kSetParam);
    } else {
      EXPECT_TRUE(p->Log().latencyReports.empty());
      p->Idle();
      ASSERT_EQ(p->Log().latencyReports.size(), 1u);
      EXPECT_EQ(p->Log().latencyReports[0].during, HostCall::kIdle);
    }
    EXPECT_GT(p->Latency(), 0);
  }
}
