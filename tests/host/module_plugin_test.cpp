// The plug-in inside each built module, driven through the module loader the way each
// format's host drives it: latency reports at the moment each format's rules give, the
// gain-reduction query, names, parameters and channel layouts.
#include "tests/host/module_fixture.h"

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
  ASSERT_TRUE(p->SetParam(kOsMode, 1.0 / 3.0)); // 2x of 1x, 2x, 4x, 8x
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
    ASSERT_TRUE(p->SetParam(kOsMode, 1.0 / 3.0));
    ASSERT_TRUE(RunBlocks(*p, 1, 256));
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
