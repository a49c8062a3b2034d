// The same render through the VST3, VST2 and AAX modules gives the same file, bit for bit.
// The inputs are 32-bit float files: the AAX stand-in processes 32-bit buffers, and a float
// output of a float input is what all three formats then agree on exactly. And the files
// themselves: the output takes the input's rate and channel count, as 32-bit float WAV unless
// asked otherwise; --demo renders the demo signal.
#include "render_support.h"

#include <algorithm>
#include <future>
#include <numbers>

namespace {

using namespace render_test;

constexpr int kRate = 44100;

// Drum-like bursts over a chord: something for the compressor to work on.
Channels Program(int channels, double seconds) {
  const size_t n = static_cast<size_t>(seconds * kRate);
  Channels ch(static_cast<size_t>(channels), std::vector<double>(n));
  uint32_t noise = 12345;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double beat = std::fmod(t, 0.25);
    noise = noise * 1664525u + 1013904223u;
    const double burst = std::exp(-beat * 30.0) * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
    for (size_t c = 0; c < ch.size(); ++c)
      ch[c][i] = static_cast<float>(0.7 * burst + 0.2 * std::sin(2.0 * std::numbers::pi * (220.0 + 110.0 * c) * t));
  }
  return ch;
}

struct Case {
  const char* name;
  int channels;
  std::vector<std::string> settings;
};

TEST(RenderFormats, TheSameRenderGivesTheSameFileInEveryFormat) {
  const Case cases[] = {
      {"stereo preset, 2x, look-ahead", 2,
       {"--preset", "Drums: Bus Parallel", "--set", "OS Mode=2x", "--set", "LookAhead=3", "--set", "MakeUpGain=9"}},
      {"mono Classic RMS, 4x, filters", 1,
       {"--set", "Comp Type=Classic", "--set", "Detection Mode=RMS", "--set", "RMS Window=10", "--set", "OS Mode=4x",
        "--set", "Threshold=-24", "--set", "Ratio=8", "--set", "Enable MBFilter Input=on", "--set",
        "Enable Filter Detector=on", "--block", "100"}},
      {"stereo keyed by a mono side-chain", 2,
       {"--sidechain", "@sc.wav", "--set", "Detector Selector=SideChain", "--set", "Threshold=-30", "--set", "Ratio=10"}},
  };
  // Every render is its own process; all nine run side by side.
  const char* const formats[] = {"vst3", "vst2", "aax"};
  std::vector<std::unique_ptr<ScratchDir>> dirs;
  std::vector<std::future<RunResult>> runs;
  for (const Case& c : cases) {
    dirs.push_back(std::make_unique<ScratchDir>());
    const ScratchDir& dir = *dirs.back();
    WriteWav(dir.Path("in.wav"), Program(c.channels, 1.0), kRate);
    Channels sc = Program(1, 1.0);
    std::reverse(sc[0].begin(), sc[0].end());
    WriteWav(dir.Path("sc.wav"), sc, kRate);
    for (const char* format : formats) {
      std::vector<std::string> args;
      for (const std::string& a : c.settings) args.push_back(a[0] == '@' ? dir.Path(a.substr(1)) : a);
      args.insert(args.end(), {"--format", format, dir.Path("in.wav"), dir.Path(std::string(format) + ".wav")});
      runs.push_back(std::async(std::launch::async, [&dir, args] { return RunRender(dir, args); }));
    }
  }
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    const ScratchDir& dir = *dirs[k];
    for (size_t f = 0; f < std::size(formats); ++f) {
      const RunResult result = runs[k * std::size(formats) + f].get();
      ASSERT_EQ(result.status, 0) << formats[f] << ": " << result.err;
    }
    const std::string vst3 = ReadText(dir.Path("vst3.wav"));
    ASSERT_GT(vst3.size(), 1000u);
    EXPECT_TRUE(vst3 == ReadText(dir.Path("vst2.wav")));
    EXPECT_TRUE(vst3 == ReadText(dir.Path("aax.wav")));
    // And the plug-in did work on it.
    const Channels in = ReadWav(dir.Path("in.wav")), out = ReadWav(dir.Path("vst3.wav"));
    double diff = 0.0;
    for (size_t i = 0; i < in[0].size(); ++i) diff = std::max(diff, std::fabs(in[0][i] - out[0][i]));
    EXPECT_GT(diff, 0.05);
  }
}

SF_INFO InfoOf(const std::string& path) {
  SF_INFO info{};
  if (SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info)) sf_close(f);
  return info;
}

TEST(RenderFormats, TheOutputTakesTheInputsRateAndChannelsAndTheChosenSampleFormat) {
  ScratchDir dir;
  constexpr int kOddRate = 22050;
  Channels in(1, std::vector<double>(kOddRate / 4, 0.0));
  for (size_t i = 0; i < in[0].size(); ++i) in[0][i] = 0.5 * std::sin(0.05 * static_cast<double>(i));
  WriteWav(dir.Path("in.wav"), in, kOddRate, SF_FORMAT_PCM_16);
  auto pcm = std::async(std::launch::async, [&] { return RunRender(dir, {"--subtype", "pcm24", dir.Path("in.wav"), dir.Path("pcm.wav")}); });
  auto demo = std::async(std::launch::async, [&] { return RunRender(dir, {"--demo", "--report", dir.Path("demo.json"), dir.Path("demo.wav")}); });
  const RunResult p = pcm.get(), d = demo.get();
  ASSERT_EQ(p.status, 0) << p.err;
  ASSERT_EQ(d.status, 0) << d.err;

  const SF_INFO pi = InfoOf(dir.Path("pcm.wav"));
  EXPECT_EQ(pi.samplerate, kOddRate);
  EXPECT_EQ(pi.channels, 1);
  EXPECT_EQ(pi.frames, static_cast<sf_count_t>(in[0].size()));
  EXPECT_EQ(pi.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);

  // The demo: 4 s of stereo at 48 kHz, peaking near -1 dBFS, written as 32-bit float.
  const SF_INFO di = InfoOf(dir.Path("demo.wav"));
  EXPECT_EQ(di.samplerate, 48000);
  EXPECT_EQ(di.channels, 2);
  EXPECT_EQ(di.frames, 4 * 48000);
  EXPECT_EQ(di.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const std::string report = ReadText(dir.Path("demo.json"));
  EXPECT_NE(report.find("\"demo\": true"), std::string::npos);
  EXPECT_GT(ReportNumber(report, "inputDbfs"), -6.0);
  EXPECT_NE(d.out.find("latency 0 samples"), std::string::npos) << d.out;
}

} // namespace
