// What morvane2-render measures and warns about: the largest gain reduction, the same at
// every block size and as the closed form of the static curve gives it; samples that are no
// number, counted and left out of the peaks; a side-chain the settings do not use, or one
// shorter than the input.
#include "render_support.h"

#include <future>
#include <numbers>

namespace {

using namespace render_test;

constexpr int kRate = 48000;

// The number after "key": in the part of the report that starts at `section`.
double NumberIn(const std::string& json, const std::string& section, const std::string& key) {
  const size_t p = json.find("\"" + section + "\"");
  return p == std::string::npos ? NAN : ReportNumber(json.substr(p), key);
}

// A 1 kHz burst at -6 dBFS, 40 ms long, between stretches of silence: the compressor settles
// on it within its 1 ms attack, and the meter has recovered most of a block of 8192 samples
// (170 ms) later.
Channels Burst() {
  Channels ch(1, std::vector<double>(kRate / 2, 0.0));
  const double a = std::pow(10.0, -6.0 / 20.0);
  for (size_t i = 0; i < static_cast<size_t>(0.04 * kRate); ++i)
    ch[0][kRate / 10 + i] = a * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / kRate);
  return ch;
}

TEST(RenderMeasures, TheLargestGainReductionIsTheSameAtEveryBlockSize) {
  ScratchDir dir;
  WriteWav(dir.Path("burst.wav"), Burst(), kRate);
  const char* const blocks[] = {"32", "333", "4096", "8192"};
  std::vector<std::future<RunResult>> runs;
  for (const char* block : blocks)
    runs.push_back(std::async(std::launch::async, [&dir, block] {
      return RunRender(dir, {"--block", block, "--set", "Threshold=-30", "--set", "Ratio=4", "--set", "Knee=0", "--set",
                             "GainStage Mode=Modern", "--set", "Attack=1", "--set", "Release=200", "--report",
                             dir.Path(std::string(block) + ".json"), dir.Path("burst.wav"),
                             dir.Path(std::string(block) + ".wav")});
    }));
  // Hard knee: (L - T) (1 - 1/R) = (-6 + 30) * 3/4 dB.
  constexpr double kClosedFormDb = 18.0;
  std::string firstLine;
  for (size_t k = 0; k < std::size(blocks); ++k) {
    SCOPED_TRACE(std::string("block ") + blocks[k]);
    const RunResult r = runs[k].get();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string json = ReadText(dir.Path(std::string(blocks[k]) + ".json"));
    EXPECT_NEAR(-NumberIn(json, "gainReductionDb", "min"), kClosedFormDb, 0.1);
    EXPECT_EQ(NumberIn(json, "gainReductionDb", "readEverySamples"), 24.0);
    EXPECT_NE(json.find("whatever the block size"), std::string::npos);
    // The headline says the same at every block size.
    const std::string line = r.out.substr(r.out.find("largest gain reduction"));
    if (k == 0) firstLine = line;
    EXPECT_EQ(line, firstLine);
  }
}

TEST(RenderMeasures, SamplesThatAreNoNumberAreCountedAndLeftOutOfThePeaks) {
  ScratchDir dir;
  Channels in(2, std::vector<double>(kRate / 10, 0.0));
  for (size_t i = 0; i < in[0].size(); ++i) {
    in[0][i] = 0.5 * std::sin(0.02 * static_cast<double>(i)); // peaks at -6.02 dBFS
    in[1][i] = 0.25 * std::sin(0.03 * static_cast<double>(i));
  }
  in[0][100] = NAN;
  in[0][101] = INFINITY;
  in[1][2000] = -INFINITY;
  WriteWav(dir.Path("in.wav"), in, kRate);
  Channels sc(1, std::vector<double>(kRate / 10, 0.1));
  sc[0][50] = NAN;
  WriteWav(dir.Path("sc.wav"), sc, kRate);

  const RunResult r = RunRender(dir, {"--sidechain", dir.Path("sc.wav"), "--set", "Detector Selector=SideChain", "--report",
                                      dir.Path("r.json"), dir.Path("in.wav"), dir.Path("out.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  // One warning for all of them.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("samples that are NaN or infinite: 3 in " + dir.Path("in.wav") + ", 1 in the side-chain "),
            std::string::npos) << r.err;
  const std::string json = ReadText(dir.Path("r.json"));
  EXPECT_EQ(NumberIn(json, "input", "nonFiniteSamples"), 3.0);
  EXPECT_EQ(NumberIn(json, "sideChain", "nonFiniteSamples"), 1.0);
  EXPECT_NEAR(ReportNumber(json, "inputDbfs"), -6.02, 0.01);
  EXPECT_NE(r.out.find("peaks: input -6.02 dBFS"), std::string::npos) << r.out;
  // And the plug-in renders them as silence.
  const Channels out = ReadWav(dir.Path("out.wav"));
  ASSERT_EQ(out.size(), 2u);
  for (const auto& c : out)
    for (double x : c) ASSERT_TRUE(std::isfinite(x));
}

struct SideChainCase {
  const char* what;
  double seconds;       // of the side-chain; the input lasts 0.2 s
  const char* selector; // "Detector Selector"
  const char* warning;  // expected on stderr; null: none
};

TEST(RenderMeasures, ASideChainThatGoesUnusedOrRunsOutIsWarnedAbout) {
  const SideChainCase cases[] = {
      {"used, as long as the input", 0.2, "SideChain", nullptr},
      {"longer than the input", 0.3, "SideChain", nullptr},
      {"not used", 0.2, "Main", "sc.wav is not used: \"Detector Selector\" is \"Main\""},
      {"shorter than the input", 0.1, "SideChain", "is shorter than"},
  };
  std::vector<std::unique_ptr<ScratchDir>> dirs;
  std::vector<std::future<RunResult>> runs;
  for (const SideChainCase& c : cases) {
    dirs.push_back(std::make_unique<ScratchDir>());
    const ScratchDir& dir = *dirs.back();
    WriteWav(dir.Path("in.wav"), Channels(2, std::vector<double>(kRate / 5, 0.25)), kRate);
    WriteWav(dir.Path("sc.wav"), Channels(1, std::vector<double>(static_cast<size_t>(c.seconds * kRate), 0.5)), kRate);
    runs.push_back(std::async(std::launch::async, RunRender, std::cref(dir),
                              std::vector<std::string>{"--sidechain", dir.Path("sc.wav"), "--set",
                                                       std::string("Detector Selector=") + c.selector, dir.Path("in.wav"),
                                                       dir.Path("out.wav")}));
  }
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].what);
    const RunResult r = runs[k].get();
    EXPECT_EQ(r.status, 0) << r.err;
    if (!cases[k].warning) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("morvane2-render: warning: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(cases[k].warning), std::string::npos) << r.err;
  }
}

} // namespace
