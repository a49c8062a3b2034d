// Bad input to morvane2-render: each gets one line on stderr that names the problem (and the
// accepted values), exit status 2, and no file: neither the output, the report, the state,
// nor a temporary file; an output that already existed stays as it was.
#include "render_support.h"

#include <cstdint>
#include <future>

namespace {

using namespace render_test;

constexpr int kRate = 48000;

// A state chunk around the given XML text, with the outer size off by `sizeError`.
std::string StateChunk(const std::string& xml, int32_t sizeError = 0) {
  auto put = [](std::string& s, int32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  const int32_t n = static_cast<int32_t>(xml.size()), pad = n & 1;
  std::string s = "RIFF";
  put(s, 4 + 4 + 4 + 4 + 4 + 4 + n + pad + sizeError);
  put(s, 1);
  s += "HWCMHWCS";
  put(s, n + 8);
  put(s, 1);
  put(s, n);
  s += xml;
  if (pad) s += '\0';
  return s;
}

const std::string kOtherVendor = ThresholdPresetFile("Someone Else", "x");

struct Case {
  const char* what;
  std::vector<std::string> args; // "@name" stands for a file of the work folder
  const char* expected;          // a part of the error line
};

const Case kCases[] = {
    {"unknown option", {"--frobnicate", "@in.wav", "@out.wav"}, "unknown option --frobnicate"},
    {"no output", {"--block", "64"}, "no OUTPUT file given"},
    {"unknown format", {"--format", "vst4", "--demo", "@out.wav"}, "unknown format \"vst4\"; accepted: vst3, vst2, aax"},
    {"bad block size", {"--block", "0", "--demo", "@out.wav"}, "--block takes a whole number from 1 to 65536"},
    {"unknown sample format", {"--subtype", "pcm12", "--demo", "@out.wav"}, "accepted: float, double, pcm16, pcm24, pcm32"},
    {"sample format the container does not hold", {"--subtype", "float", "--demo", "@out.flac"}, "for FLAC (" },
    {"missing input", {"@missing.wav", "@out.wav"}, "cannot read"},
    {"not audio", {"@notes.txt", "@out.wav"}, "notes.txt as audio"},
    {"too many channels", {"@three.wav", "@out.wav"}, "has 3 channels; accepted: mono or stereo"},
    {"unknown parameter", {"--set", "Treshold=-20", "--demo", "@out.wav"}, "unknown parameter \"Treshold\"; parameters: \"GUI Scale\""},
    {"value out of range", {"--set", "Threshold=-70", "--demo", "@out.wav"}, "\"Threshold\" takes -60.0 to 12.0 dB; -70 is out of range"},
    {"value not a number", {"--set", "Ratio=four", "--demo", "@out.wav"}, "\"Ratio\" takes a number from 0.1 to 50.0; \"four\" is not one"},
    {"unknown choice", {"--set", "OS Mode=3x", "--demo", "@out.wav"}, "\"OS Mode\" has no choice \"3x\"; accepted: 1x, 2x, 4x, 8x"},
    {"unknown preset", {"--preset", "Nope", "--demo", "@out.wav"}, "unknown preset \"Nope\"; factory presets: \"Init\", \"Drums: Bus Parallel\""},
    {"not a preset file", {"--preset-file", "@other-vendor.hws", "--demo", "@out.wav"}, "other-vendor.hws is not a Morvane2 preset file"},
    {"state text damaged", {"--load-state", "@damaged.state", "--demo", "@out.wav"}, "parameter text is damaged"},
    {"state sizes damaged", {"--load-state", "@cut.state", "--demo", "@out.wav"}, "sizes or tags do not hold"},
    {"not a state", {"--load-state", "@notes.txt", "--demo", "@out.wav"}, "holds no Morvane2 state"},
    {"side-chain at another rate", {"--sidechain", "@sc44.wav", "@in.wav", "@out.wav"}, "is at 44100 Hz but the input at 48000 Hz"},
    {"stereo side-chain for AAX", {"--format", "aax", "--sidechain", "@in.wav", "@in.wav", "@out.wav"}, "the AAX module takes a mono side-chain only"},
    {"stereo side-chain beside mono for VST2", {"--format", "vst2", "--sidechain", "@in.wav", "@mono.wav", "@out.wav"}, "the VST2 module takes a stereo side-chain only beside a stereo input"},
    {"rate no hardware uses", {"@ghz.wav", "@out.wav"}, "ghz.wav is at 1000000000 Hz; accepted: 1000 to 1536000 Hz"},
    {"rate too low", {"@low.wav", "@out.wav"}, "low.wav is at 500 Hz; accepted: 1000 to 1536000 Hz"},
    {"module missing", {"--format", "vst2", "--module", "@nothing.so", "@in.wav", "@out.wav"}, "cannot use the VST2 module"},
};

std::vector<std::string> Resolve(const ScratchDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& a : args) out.push_back(a[0] == '@' ? dir.Path(a.substr(1)) : a);
  return out;
}

void MakeInputs(const ScratchDir& dir) {
  WriteWav(dir.Path("in.wav"), Channels(2, std::vector<double>(kRate / 10, 0.25)), kRate);
  WriteWav(dir.Path("mono.wav"), Channels(1, std::vector<double>(kRate / 10, 0.25)), kRate);
  WriteWav(dir.Path("three.wav"), Channels(3, std::vector<double>(100, 0.25)), kRate);
  WriteWav(dir.Path("sc44.wav"), Channels(1, std::vector<double>(4410, 0.25)), 44100);
  // Headers that claim a rate: a gigahertz input would otherwise need gigabytes per second.
  WriteWav(dir.Path("ghz.wav"), Channels(2, std::vector<double>(1000, 0.25)), 1000000000);
  WriteWav(dir.Path("low.wav"), Channels(2, std::vector<double>(1000, 0.25)), 500);
  WriteText(dir.Path("notes.txt"), "not audio, not a state\n");
  WriteText(dir.Path("other-vendor.hws"), kOtherVendor);
  WriteText(dir.Path("damaged.state"), StateChunk(kOtherVendor));
  WriteText(dir.Path("cut.state"), StateChunk(kOtherVendor, 6));
  WriteText(dir.Path("old.wav"), "an older render");
}

TEST(RenderErrors, BadInputGetsOneLineExitStatusTwoAndNoFile) {
  // Every case also asks for a report and a saved state, which must not appear either.
  std::vector<std::unique_ptr<ScratchDir>> dirs;
  std::vector<std::future<RunResult>> runs;
  for (const Case& c : kCases) {
    dirs.push_back(std::make_unique<ScratchDir>());
    MakeInputs(*dirs.back());
    std::vector<std::string> args = {"--report", "@r.json", "--save-state", "@s.state"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    runs.push_back(std::async(std::launch::async, RunRender, std::cref(*dirs.back()), Resolve(*dirs.back(), args)));
  }
  for (size_t k = 0; k < std::size(kCases); ++k) {
    SCOPED_TRACE(kCases[k].what);
    const RunResult r = runs[k].get();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("morvane2-render: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(kCases[k].expected), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    const std::set<std::string> inputs = {"in.wav", "mono.wav", "three.wav", "sc44.wav", "ghz.wav", "low.wav", "notes.txt",
                                          "other-vendor.hws", "damaged.state", "cut.state", "old.wav"};
    EXPECT_EQ(dirs[k]->Files(), inputs);
  }
}

TEST(RenderErrors, AnExistingOutputStaysAsItWas) {
  ScratchDir dir;
  MakeInputs(dir);
  // Fails once the module is loaded and every output is open as a temporary file.
  const RunResult r = RunRender(dir, Resolve(dir, {"--load-state", "@damaged.state", "--report", "@r.json", "@in.wav", "@old.wav"}));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(ReadText(dir.Path("old.wav")), "an older render");
  EXPECT_EQ(dir.Files().size(), 11u);
}

} // namespace

#ifdef MORVANE2_FAULTY_VST2
// A module whose output holds NaN or infinite samples: a failed render with one line and
// status 1, never "rendered", and no output, report or temporary file.
TEST(RenderErrors, NonFiniteOutputIsAFailureAndNothingIsWritten) {
  for (const char* fault : {"nan", "inf", "-inf"}) {
    for (bool quiet : {false, true}) {
      SCOPED_TRACE(std::string(fault) + (quiet ? " quiet" : ""));
      ScratchDir dir;
      MakeInputs(dir);
      const std::set<std::string> before = dir.Files();
      setenv("MORVANE2_FAULT", fault, 1);
      std::vector<std::string> args = {"--format", "vst2", "--module", MORVANE2_FAULTY_VST2, "--report", "@r.json", "@in.wav", "@out.wav"};
      if (quiet) args.insert(args.begin(), "--quiet");
      const RunResult r = RunRender(dir, Resolve(dir, args));
      unsetenv("MORVANE2_FAULT");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find("NaN or infinite"), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("rendered"), std::string::npos) << r.out;
      EXPECT_EQ(dir.Files(), before);
    }
  }
}
#endif
