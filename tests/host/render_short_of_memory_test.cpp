// morvane2-render with a module short of memory: a setting the plug-in cannot build (and so
// sets back) is a failed render with one line on stderr, exit status 2 and no file written,
// never a render of something other than what was asked.
#include "render_support.h"

#include <algorithm>
#include <cstdlib>

#ifdef MORVANE2_SHORT_OF_MEMORY_VST2

namespace {

using namespace render_test;

constexpr int kRate = 48000;

struct Case {
  const char* what;
  const char* limit; // MORVANE2_MEMORY_LIMIT for the module
  std::vector<std::string> settings;
  const char* named; // the parameter the error line names
};

// At 8x and 48 kHz, 3000 ms of look-ahead is 9 MB per delay line, an RMS window as long 9 MB
// each; the 8x resamplers' buffers over 64 KB each (factor 1's, built by every reset, 32 KB).
const Case kCases[] = {
    {"look-ahead at 8x", "delay-ring=4000000", {"OS Mode=8x", "LookAhead=3000"}, "\"LookAhead\" at 3000.000 ms"},
    {"RMS window at 8x", "level-window=4000000", {"OS Mode=8x", "RMS Window=3000"}, "\"RMS Window\" at 3000.0 ms"},
    {"8x resamplers", "resampler=40000", {"OS Mode=8x"}, "\"OS Mode\" at 8x and kept 1x"},
};

RunResult Render(const ScratchDir& dir, const char* limit, const std::vector<std::string>& settings) {
  std::vector<std::string> args = {"--format", "vst2", "--module", MORVANE2_SHORT_OF_MEMORY_VST2,
                                   "--report", dir.Path("r.json"), "--save-state", dir.Path("s.state")};
  for (const std::string& s : settings) args.insert(args.end(), {"--set", s});
  args.insert(args.end(), {dir.Path("in.wav"), dir.Path("out.wav")});
  if (limit) setenv("MORVANE2_MEMORY_LIMIT", limit, 1);
  const RunResult r = RunRender(dir, args);
  unsetenv("MORVANE2_MEMORY_LIMIT");
  return r;
}

} // namespace

TEST(RenderShortOfMemory, ASettingThePlugInSetsBackFailsTheRenderAndWritesNothing) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteWav(dir.Path("in.wav"), Channels(2, std::vector<double>(kRate / 10, 0.25)), kRate);
    const RunResult r = Render(dir, c.limit, c.settings);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("morvane2-render: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.Files(), std::set<std::string>{"in.wav"});
  }
}

// The same module and settings with memory to spare render, and settings that fit the limit
// render under it: the refusal comes from the memory alone.
TEST(RenderShortOfMemory, WhatFitsRenders) {
  ScratchDir dir;
  WriteWav(dir.Path("in.wav"), Channels(2, std::vector<double>(kRate / 10, 0.25)), kRate);
  RunResult r = Render(dir, nullptr, {"OS Mode=8x", "LookAhead=3000"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("latency 144"), std::string::npos) << r.out;
  r = Render(dir, "delay-ring=4000000", {"OS Mode=8x", "LookAhead=100"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadWav(dir.Path("out.wav")).size(), 2u);
}

#endif
