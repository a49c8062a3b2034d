// Settings of morvane2-render that travel as state and presets: a saved state reproduces the
// render (also in another format's module), factory presets and preset files apply as the
// plug-in's own preset menu and preset bar apply them, and the report tells the values used.
#include "render_support.h"

#include <future>
#include <numbers>

namespace {

using namespace render_test;

constexpr int kRate = 48000;

Channels Bursts() {
  const size_t n = kRate / 2;
  Channels ch(2, std::vector<double>(n));
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double env = std::exp(-std::fmod(t, 0.125) * 20.0);
    ch[0][i] = static_cast<float>(0.8 * env * std::sin(2.0 * std::numbers::pi * 150.0 * t));
    ch[1][i] = static_cast<float>(0.6 * env * std::sin(2.0 * std::numbers::pi * 190.0 * t));
  }
  return ch;
}

const std::string kPresetFile = ThresholdPresetFile("Halvenmark", "Only the threshold");

class RenderStateAndPresets : public ::testing::Test {
protected:
  void SetUp() override {
    WriteWav(dir.Path("in.wav"), Bursts(), kRate);
    WriteText(dir.Path("only-threshold.hws"), kPresetFile);
    // The first render sets everything by hand and saves the module's state.
    const RunResult r = Render({"--set", "Threshold=-25", "--set", "Ratio=3", "--set", "OS Mode=2x", "--set", "LookAhead=2",
                                "--set", "Comp Type=Classic", "--set", "MakeUpGain=4", "--set", "GUI Scale=2",
                                "--save-state", dir.Path("saved.state"), "--report", dir.Path("a.json"), dir.Path("in.wav"),
                                dir.Path("a.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  RunResult Render(const std::vector<std::string>& args) { return RunRender(dir, args); }
  std::string Report(const std::string& name) { return ReadText(dir.Path(name)); }
  // The parameter section of a report.
  std::string Parameters(const std::string& name) {
    const std::string json = Report(name);
    return json.substr(json.find("\"parameters\""));
  }

  ScratchDir dir;
};

TEST_F(RenderStateAndPresets, ASavedStateReproducesTheRenderInEveryFormat) {
  std::vector<std::future<RunResult>> runs;
  for (const char* format : {"vst3", "vst2", "aax"})
    runs.push_back(std::async(std::launch::async, [this, format] {
      return Render({"--format", format, "--load-state", dir.Path("saved.state"), "--report",
                     dir.Path(std::string(format) + ".json"), dir.Path("in.wav"), dir.Path(std::string(format) + ".wav")});
    }));
  for (auto& r : runs) {
    const RunResult result = r.get();
    ASSERT_EQ(result.status, 0) << result.err;
  }
  const std::string a = ReadText(dir.Path("a.wav"));
  for (const char* format : {"vst3", "vst2", "aax"}) {
    SCOPED_TRACE(format);
    EXPECT_TRUE(ReadText(dir.Path(std::string(format) + ".wav")) == a);
    EXPECT_EQ(Parameters(std::string(format) + ".json"), Parameters("a.json"));
  }
  EXPECT_EQ(ReportNumber(Report("a.json"), "Threshold"), -25.0);
  EXPECT_EQ(ReportText(Report("vst2.json"), "Comp Type"), "Classic");
}

TEST_F(RenderStateAndPresets, PresetsApplyOnTopOfTheStateAsThePluginAppliesThem) {
  // A factory preset sets only what presets carry (GUI Scale stays), then --set wins.
  auto factory = std::async(std::launch::async, [this] {
    return Render({"--load-state", dir.Path("saved.state"), "--preset", "Drums: Bus Parallel", "--set", "Release=150",
                   "--report", dir.Path("factory.json"), dir.Path("in.wav"), dir.Path("factory.wav")});
  });
  // A preset file: every parameter presets carry starts from its default, then the file's.
  auto file = std::async(std::launch::async, [this] {
    return Render({"--load-state", dir.Path("saved.state"), "--preset-file", dir.Path("only-threshold.hws"), "--report",
                   dir.Path("file.json"), dir.Path("in.wav"), dir.Path("file.wav")});
  });
  const RunResult f = factory.get(), p = file.get();
  ASSERT_EQ(f.status, 0) << f.err;
  ASSERT_EQ(p.status, 0) << p.err;

  const std::string fj = Report("factory.json");
  EXPECT_EQ(ReportText(fj, "preset"), "Drums: Bus Parallel");
  EXPECT_EQ(ReportNumber(fj, "Threshold"), -20.0);
  EXPECT_EQ(ReportNumber(fj, "Ratio"), 4.0);
  EXPECT_EQ(ReportNumber(fj, "DryWet"), 75.0);
  EXPECT_EQ(ReportNumber(fj, "Release"), 150.0);
  EXPECT_EQ(ReportNumber(fj, "MakeUpGain"), 0.0);
  EXPECT_EQ(ReportText(fj, "OS Mode"), "1x");
  EXPECT_EQ(ReportNumber(fj, "GUI Scale"), 2.0);

  const std::string pj = Report("file.json");
  EXPECT_EQ(ReportNumber(pj, "Threshold"), -30.0);
  EXPECT_EQ(ReportNumber(pj, "Ratio"), 2.0);
  EXPECT_EQ(ReportText(pj, "Comp Type"), "Clean");
  EXPECT_EQ(ReportText(pj, "OS Mode"), "1x");
  EXPECT_EQ(ReportNumber(pj, "LookAhead"), 0.0);
  EXPECT_EQ(ReportNumber(pj, "GUI Scale"), 2.0);
}

// A recalled preset names the state, as the plug-in's preset menu names it: the factory
// preset's own name (whatever the letter case typed), or a preset file's preset name; a host
// that loads the saved state shows that name, and the report says the same.
TEST_F(RenderStateAndPresets, TheSavedStateAndTheReportNameTheRecalledPreset) {
  auto factory = std::async(std::launch::async, [this] {
    return Render({"--preset", "drums: bus PARALLEL", "--save-state", dir.Path("factory.state"), "--report",
                   dir.Path("factory.json"), dir.Path("in.wav"), dir.Path("factory.wav")});
  });
  auto file = std::async(std::launch::async, [this] {
    return Render({"--load-state", dir.Path("saved.state"), "--preset-file", dir.Path("only-threshold.hws"), "--save-state",
                   dir.Path("file.state"), "--report", dir.Path("file.json"), dir.Path("in.wav"), dir.Path("file.wav")});
  });
  const RunResult f = factory.get(), p = file.get();
  ASSERT_EQ(f.status, 0) << f.err;
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_NE(ReadText(dir.Path("factory.state")).find("<Preset name=\"Drums: Bus Parallel\">"), std::string::npos);
  EXPECT_EQ(ReportText(Report("factory.json"), "preset"), "Drums: Bus Parallel");
  EXPECT_NE(ReadText(dir.Path("file.state")).find("<Preset name=\"Only the threshold\">"), std::string::npos);
  EXPECT_EQ(ReportText(Report("file.json"), "preset"), "Only the threshold");
  // The name travels with the state into the next run.
  const RunResult again = Render({"--load-state", dir.Path("factory.state"), "--save-state", dir.Path("again.state"),
                                  dir.Path("in.wav"), dir.Path("again.wav")});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(ReadText(dir.Path("again.state")).find("<Preset name=\"Drums: Bus Parallel\">"), std::string::npos);
}

} // namespace
