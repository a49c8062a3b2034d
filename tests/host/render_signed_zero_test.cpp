// A time of -0 (typed with --set, or stored in a preset file, or a tiny negative value that
// rounds to zero at the step) renders exactly as +0 through every module: the instant
// response, never an infinite sample.
#include "render_support.h"

#include <future>

namespace {

using namespace render_test;

constexpr int kRate = 48000;

// Noise loud enough to compress, then quiet enough to release.
Channels Input() {
  Channels ch(2, std::vector<double>(kRate / 2));
  uint32_t s = 12345;
  for (size_t i = 0; i < ch[0].size(); ++i) {
    s = s * 1664525u + 1013904223u;
    const double x = (static_cast<double>(s >> 8) / 8388608.0 - 1.0) * (i < ch[0].size() / 2 ? 0.9 : 0.01);
    ch[0][i] = x;
    ch[1][i] = -x;
  }
  return ch;
}

std::string PresetFile(const std::string& name, const std::string& val) {
  return R"(<?xml version="1.0" ?>
<PresetXMLTree version="1">
    <PluginVendor>Halvenmark</PluginVendor>
    <PluginName>Morvane2</PluginName>
    <PluginVersion>v2.1.0</PluginVersion>
    <Preset name="z">
        <Parameter>
            <Param name=")" + name + R"(" val=")" + val + R"(" />
        </Parameter>
    </Preset>
</PresetXMLTree>
)";
}

struct Case {
  const char* what;
  std::vector<std::string> zero;     // the setting at -0 ("@file" a preset file of the work folder)
  std::vector<std::string> positive; // the same at +0
};

const Case kCases[] = {
    {"Attack -0, Clean", {"--set", "Attack=-0"}, {"--set", "Attack=0"}},
    {"Attack -0, Classic", {"--set", "Comp Type=Classic", "--set", "Attack=-0"}, {"--set", "Comp Type=Classic", "--set", "Attack=0"}},
    {"Release -0, Clean", {"--set", "Release=-0"}, {"--set", "Release=0"}},
    {"Release -0, Classic", {"--set", "Comp Type=Classic", "--set", "Release=-0"}, {"--set", "Comp Type=Classic", "--set", "Release=0"}},
    {"Hold -0, Classic", {"--set", "Comp Type=Classic", "--set", "Hold=-0.000"}, {"--set", "Comp Type=Classic", "--set", "Hold=0"}},
    {"RMS Window -0", {"--set", "Detection Mode=RMS", "--set", "RMS Window=-0"}, {"--set", "Detection Mode=RMS", "--set", "RMS Window=0"}},
    {"LookAhead -0", {"--set", "LookAhead=-0"}, {"--set", "LookAhead=0"}},
    {"Attack -0 in a preset file", {"--preset-file", "@attack-0.hws"}, {"--set", "Attack=0"}},
    {"Release rounding to -0 in a preset file", {"--preset-file", "@release-tiny.hws"}, {"--set", "Release=0"}},
};

TEST(RenderSignedZero, MinusZeroRendersAsZeroInEveryFormat) {
  ScratchDir dir;
  WriteWav(dir.Path("in.wav"), Input(), kRate, SF_FORMAT_DOUBLE);
  WriteText(dir.Path("attack-0.hws"), PresetFile("Attack", "-0"));
  WriteText(dir.Path("release-tiny.hws"), PresetFile("Release", "-0.0001"));
  struct Run {
    std::future<RunResult> zero, positive;
    std::string zeroOut, positiveOut;
  };
  std::vector<Run> runs;
  const char* formats[] = {"vst3", "vst2", "aax"};
  for (const char* format : formats)
    for (size_t k = 0; k < std::size(kCases); ++k) {
      Run r;
      const std::string stem = std::string(format) + std::to_string(k);
      r.zeroOut = dir.Path(stem + "-zero.wav");
      r.positiveOut = dir.Path(stem + "-positive.wav");
      auto args = [&](const std::vector<std::string>& setting, const std::string& out) {
        std::vector<std::string> a = {"--format", format, "--subtype", "double", "--set", "Threshold=-20", "--set", "Ratio=4"};
        for (const std::string& s : setting) a.push_back(s[0] == '@' ? dir.Path(s.substr(1)) : s);
        a.push_back(dir.Path("in.wav"));
        a.push_back(out);
        return a;
      };
      r.zero = std::async(std::launch::async, RunRender, std::cref(dir), args(kCases[k].zero, r.zeroOut));
      r.positive = std::async(std::launch::async, RunRender, std::cref(dir), args(kCases[k].positive, r.positiveOut));
      runs.push_back(std::move(r));
    }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(std::string(formats[i / std::size(kCases)]) + ": " + kCases[i % std::size(kCases)].what);
    const RunResult zero = runs[i].zero.get(), positive = runs[i].positive.get();
    ASSERT_EQ(zero.status, 0) << zero.err;
    ASSERT_EQ(positive.status, 0) << positive.err;
    const Channels a = ReadWav(runs[i].zeroOut), b = ReadWav(runs[i].positiveOut);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(a, b);
    bool finite = true;
    for (const auto& c : a)
      for (double x : c) finite = finite && std::isfinite(x);
    EXPECT_TRUE(finite);
  }
}

} // namespace
