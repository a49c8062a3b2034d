/*
 * Checks a freshly built plugin object: its 32 host-visible parameters and their defaults, the int
 * or double mirror fields that shadow each parameter, the plugin-owned Fixed GUI Scale parameter
 * kept apart at index 50, the per-format configuration and the OS Mode to factor mapping. Each
 * test first builds a DataFolder, after which the plugin's data folder lies under folder.Plugin().
 * Some tests write plugin.ini or a format's default.hws there before constructing, because the
 * constructor reads both. Other tests go through host::PluginHost, which owns a plugin and passes
 * host, editor and audio calls on to it.
 */
#include "data_folder.h"
#include "dsp/compressor_engine.h"
#include "host/plugin_host.h"
#include "plugin/morvane2.h"
#include "plugin/parameters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using testing_support::DataFolder;
namespace fs = std::filesystem;

namespace {

// Builds an InstanceInfo that differs from a default one only in its api. The api picks the format
// whose subfolder, channel layout and default preset the constructor uses.
iplug::InstanceInfo Info(iplug::EAPI api) {
  iplug::InstanceInfo i;
  i.api = api;
  return i;
}

} // namespace

TEST(Morvane2Object, HostSeesThirtyTwoParametersAtTheirDefaults) {
  DataFolder folder;
  std::unique_ptr<Morvane2> p(CreatePluginInstance(Info(iplug::kAPIVST3)));
  ASSERT_EQ(p->NParams(), 32);
  // ParamAt returns nullptr on both sides of the range 0..31.
  EXPECT_EQ(p->ParamAt(32), nullptr);
  EXPECT_EQ(p->ParamAt(-1), nullptr);
  std::set<std::string> names;
  for (int i = 0; i < 32; ++i) {
    const iplug::IParam* param = p->ParamAt(i);
    EXPECT_EQ(param->Value(), param->GetDefault()) << param->GetName();
    names.insert(param->GetName());
    // Fixed GUI Scale lives among the extra parameters, so none of the 32 host parameters may
    // carry its name.
    EXPECT_NE(std::string(param->GetName()), "Fixed GUI Scale");
  }
  EXPECT_EQ(names.size(), 32u) << "display names are keys of stored data: they must be unique";
  // Choice parameters show the text of their default: listen mode shows Out, compressor type shows
  // Clean, and tooltips and update check show On.
  EXPECT_EQ(p->ParamAt(klisten_mode)->GetDisplay(), "Out");
  EXPECT_EQ(p->ParamAt(kCL_type)->GetDisplay(), "Clean");
  EXPECT_EQ(p->ParamAt(ktoggle_tooltips)->GetDisplay(), "On");
  EXPECT_EQ(p->ParamAt(konline_update_check)->GetDisplay(), "On");
  EXPECT_EQ(p->ParamAt(kmaxgr)->GetLabel(), std::string("db"));
  EXPECT_EQ(p->ParamAt(kDF_HP)->GetName(), std::string("LowCut Filter Input"));
}

TEST(Morvane2Object, MirrorsStartAtTheParameterDefaults) {
  DataFolder folder;
  std::unique_ptr<Morvane2> p(CreatePluginInstance(Info(iplug::kAPIVST2)));
  for (const ParamDef& d : kParamDefs) {
    const Morvane2::Mirror* m = Morvane2::MirrorOf(d.index);
    ASSERT_NE(m, nullptr);
    // A Mirror points at either an int member or a double member of Morvane2. Whichever pointer is
    // non-null is read through the object and widened to double, so both kinds compare against the
    // parameter default.
    const double mirror = m->intField ? (*p).*(m->intField) : (*p).*(m->dblField);
    EXPECT_EQ(mirror, p->ParamAt(d.index)->GetDefault()) << d.name;
    EXPECT_EQ(d.isChoice, m->intField != nullptr) << d.name << ": int mirrors for choices, double otherwise";
  }
  // The engine's ratio ceiling of 50 is tied to the Ratio parameter's maximum.
  EXPECT_EQ(p->Engine()->ratioMax, 50.0);
  EXPECT_EQ(p->Engine()->ratioMax, p->ParamAt(kRatio)->GetMax());
  // With no default preset in the data folder, GuiScale is 1.0.
  EXPECT_EQ(p->GuiScale(), 1.0);
}

// The default preset sets the parameters at construction; the mirrors, which the signal path
// reads, take the same values at once in every format, whether or not its host announces the
// parameters afterwards.
TEST(Morvane2Object, MirrorsTakeTheDefaultPresetsValuesInEveryFormat) {
  // Each format reads default.hws from its own subfolder, named as below. The DataFolder is built
  // inside the loop, so one format's preset cannot reach the next pass.
  const struct { iplug::EAPI api; const char* folder; } formats[] = {
      {iplug::kAPIVST3, "VST3"}, {iplug::kAPIVST2, "VST2"}, {iplug::kAPIAAX, "AAX"}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.folder);
    DataFolder folder;
    fs::create_directories(folder.Plugin() / f.folder);
    // OS Mode 1 and a look-ahead of 10 let the checks below see the signal path rebuilt for them;
    // GUI Scale and Monitor also move off their defaults.
    testing_support::WriteFile(folder.Plugin() / f.folder / "default.hws",
                               testing_support::PresetFileText("            <Param name=\"Threshold\" val=\"-30.000000\" />\n"
                                                               "            <Param name=\"Ratio\" val=\"4.000000\" />\n"
                                                               "            <Param name=\"OS Mode\" val=\"1.000000\" />\n"
                                                               "            <Param name=\"Comp Type\" val=\"0.000000\" />\n"
                                                               "            <Param name=\"Monitor\" val=\"2.000000\" />\n"
                                                               "            <Param name=\"GUI Scale\" val=\"1.500000\" />\n"
                                                               "            <Param name=\"LookAhead\" val=\"10.000000\" />\n"));
    std::unique_ptr<Morvane2> p(CreatePluginInstance(Info(f.api)));
    ASSERT_EQ(p->ParamAt(kThreshold_db)->Value(), -30.0);
    for (const ParamDef& d : kParamDefs) {
      if (d.index == konline_update_check) continue; // records a notification, not the value
      const double v = p->ParamAt(d.index)->Value();
      // Choices are mirrored as ints.
      EXPECT_EQ(p->MirrorValue(d.index), d.isChoice ? static_cast<int>(v) : v) << d.name;
    }
    EXPECT_EQ(p->MirrorValue(kThreshold_db), -30.0);
    EXPECT_EQ(p->MirrorValue(kos_mode), 1);
    // The signal path is built for the preset's OS Mode and look-ahead, and its latency is the
    // one to report.
    EXPECT_EQ(p->Engine()->processRate, 2 * p->GetSampleRate());
    // The meter period is 0.1 s at the oversampled rate. At a host rate of 48000 Hz that is 2 *
    // 48000 * 0.1 = 9600 samples.
    EXPECT_EQ(p->MeterPeriodSamples(), static_cast<int>(2 * p->GetSampleRate() * 0.1));
    // The preset turns on look-ahead and oversampling, so latency is positive. These three checks
    // tie the engine's latency, what ComputeLatency derives and what is handed to the host to one
    // number.
    EXPECT_GT(p->SignalPathLatency(), 0);
    EXPECT_EQ(p->SignalPathLatency(), p->ComputeLatency());
    EXPECT_EQ(p->mLatencyToReport, p->SignalPathLatency());
  }
}

TEST(Morvane2Object, FixedGuiScaleIsThePluginsOwn) {
  DataFolder folder;
  std::unique_ptr<Morvane2> p(CreatePluginInstance(Info(iplug::kAPIAAX)));
  // Extra parameters are numbered from 50, past the host parameters. kfixed_gui_scale is the only
  // one, so ExtraParamAt returns nullptr at 49 and at 51.
  EXPECT_EQ(p->ExtraParamBase(), 50);
  iplug::IParam* fixed = p->ExtraParamAt(kfixed_gui_scale);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->GetName(), std::string("Fixed GUI Scale"));
  // The value is an index into 11 display texts, and index 2 shows 100%.
  EXPECT_EQ(fixed->Value(), 2.0);
  EXPECT_EQ(fixed->GetDisplay(), "100%");
  EXPECT_EQ(fixed->NDisplayTexts(), 11);
  EXPECT_EQ(p->ExtraParamAt(51), nullptr);
  EXPECT_EQ(p->ExtraParamAt(49), nullptr);
}

TEST(Morvane2Object, NotAutomatableParametersAreDeclaredAndRefusedFromTheHost) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  for (int i = 0; i < 32; ++i) {
    // Exactly four parameters cannot be automated: GUI scale, tooltips, look-ahead and update
    // check.
    const bool expectFixed = i == kgui_scale || i == ktoggle_tooltips || i == klookahead || i == konline_update_check;
    EXPECT_EQ(!p.ParamAt(i)->GetCanAutomate(), expectFixed) << p.ParamAt(i)->GetName();
  }
  // SetParamFromHost returns false for a parameter that cannot be automated, and neither the
  // stored value nor the mirror moves.
  EXPECT_FALSE(h.SetParamFromHost(klookahead, 0.5));
  EXPECT_EQ(p.ParamAt(klookahead)->Value(), 0.0) << "what is stored never differs from what is applied";
  EXPECT_EQ(p.MirrorValue(klookahead), 0.0);
  // The editor path is not refused: a normalized 0.1 from the editor ends up as 30 in the
  // look-ahead mirror.
  h.SetParamFromEditor(klookahead, 0.1);
  EXPECT_NEAR(p.MirrorValue(klookahead), 0.01 * 3000.0, 1e-9);
  // Threshold can be automated, and a normalized 0.5 from the host lands as -24 dB in the mirror.
  EXPECT_TRUE(h.SetParamFromHost(kThreshold_db, 0.5));
  EXPECT_DOUBLE_EQ(p.MirrorValue(kThreshold_db), -24.0);
}

TEST(Morvane2Object, OsModeToFactor) {
  // Index n gives 2^n for n from 0 to 8, so 8 gives 256. Any index outside that range, negative or
  // large, falls back to a factor of 1.
  const std::pair<int, int> cases[] = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 16}, {8, 256}, {9, 1}, {-1, 1}, {1000, 1}};
  for (auto [index, factor] : cases) EXPECT_EQ(OsModeToFactor(index), factor) << index;
}

TEST(Morvane2Object, ConfigurationPerFormat) {
  // The layout strings are compared verbatim: VST3 declares three layouts, and AAX and VST2
  // declare two each.
  EXPECT_EQ(MakeConfig(iplug::kAPIAAX).channelIOStr, "1.1-1 2.1-2");
  EXPECT_EQ(MakeConfig(iplug::kAPIVST3).channelIOStr, "1.1-1 1.2-1 2.2-2");
  EXPECT_EQ(MakeConfig(iplug::kAPIVST2).channelIOStr, "1.1-1 2.2-2");
  const iplug::Config c = MakeConfig(iplug::kAPIVST3);
  EXPECT_EQ(c.uniqueID, 0x484D3631); // 'HM61'
  EXPECT_EQ(c.mfrID, 0x484D534C);    // 'HMSL'
  // vendorVersion 0x00020100 matches the v2.1.0 that saved presets carry in PluginVersion.
  EXPECT_EQ(c.vendorVersion, 0x00020100);
}

TEST(Morvane2Object, HostIsIdentifiedOnce) {
  DataFolder folder;
  host::PluginHost h;
  // GetHost is -1 until a host name arrives. The first name fixes it (REAPER gives 1), and later
  // names leave it unchanged.
  EXPECT_EQ(h.Plugin().GetHost(), -1);
  h.SetHostName("REAPER");
  EXPECT_EQ(h.Plugin().GetHost(), 1);
  h.SetHostName("Cubase");
  EXPECT_EQ(h.Plugin().GetHost(), 1);
}

TEST(Morvane2Object, SettingsFileCanSwitchTheEditorOff) {
  DataFolder folder;
  fs::create_directories(folder.Plugin());
  {
    // The braces end the stream's life, so the file is flushed and closed before the constructor
    // reads it.
    std::ofstream(folder.Plugin() / "plugin.ini") << "[GUI]\nHasUI=0\n";
  }
  std::unique_ptr<Morvane2> off(CreatePluginInstance(Info(iplug::kAPIVST3)));
  EXPECT_FALSE(off->HasUI());
  // Even with the editor switched off, construction still creates the format subfolder.
  EXPECT_TRUE(fs::is_directory(folder.Plugin() / "VST3"));
  {
    std::ofstream(folder.Plugin() / "plugin.ini") << "HasUI=1\n";
  }
  // The file is read again by each construction, so HasUI=0 from the earlier instance does not
  // carry over.
  std::unique_ptr<Morvane2> on(CreatePluginInstance(Info(iplug::kAPIVST3)));
  EXPECT_TRUE(on->HasUI());
}

TEST(Morvane2Object, UnusableDataFolderStillCreatesThePlugin) {
  DataFolder folder;
  ::setenv("XDG_DATA_HOME", "/proc/no-such-place", 1);
  const char* home = std::getenv("HOME");
  const std::string oldHome = home ? home : "";
  ::setenv("HOME", "/proc/no-such-place", 1);
  // XDG_DATA_HOME and HOME both point under /proc, where no folder can be made. The plugin is
  // still built with empty folder strings, and the editor stays on.
  std::unique_ptr<Morvane2> p(CreatePluginInstance(Info(iplug::kAPIVST2)));
  EXPECT_TRUE(p->mDataFolder.empty());
  EXPECT_TRUE(p->mFormatFolder.empty());
  EXPECT_TRUE(p->HasUI());
  // HOME is put back only when it was set before.
  if (home) ::setenv("HOME", oldHome.c_str(), 1);
}

TEST(Morvane2Concurrency, ConcurrentCreationGivesDistinctWholeObjects) {
  DataFolder folder;
  constexpr int kThreads = 8;
  std::vector<std::unique_ptr<Morvane2>> made(kThreads);
  // Every thread spins on go, so once it is set the constructions overlap as much as possible.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      // Each thread writes only its own slot, so the vector needs no lock.
      made[static_cast<size_t>(t)].reset(CreatePluginInstance(Info(iplug::kAPIVST3)));
    });
  go.store(true);
  for (auto& th : threads) th.join();
  std::set<Morvane2*> distinct;
  for (auto& m : made) {
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->NParams(), 32);
    // Each object holds exactly one extra parameter, so none was added twice across instances.
    EXPECT_EQ(m->ExtraParams().size(), 1u);
    distinct.insert(m.get());
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
}

TEST(Morvane2Object, DemoRunsThroughTheStandInHost) {
  DataFolder folder;
  host::PluginHost h;
  ASSERT_TRUE(h.Prepare(48000.0, 512));
  // A zero sample rate is refused, and the earlier 48000 Hz stays in place.
  EXPECT_FALSE(h.Prepare(0.0, 512));
  EXPECT_EQ(h.Plugin().GetSampleRate(), 48000.0);
  std::vector<std::vector<double>> in(2, std::vector<double>(1500, 0.25));
  // The 1500 frames exceed the 512-frame block prepared above, yet all 1500 come back on each of
  // the 2 channels.
  const auto out = h.ProcessBuffers(in, {}, 2);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].size(), 1500u);
}
