// The plug-in's data inside each built module: the default preset of the format folder
// reaches the signal path from the first block, and the VST2 program names a host hands over
// never make a saved state unloadable.
#include "platform/core/text_encoding.h"
#include "platform/vst2/vst2_abi.h"
#include "tests/host/module_fixture.h"
#include "tests/plugin/data_folder.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace moduletest;
using testing_support::DataFolder;

namespace {

const char* FolderName(ModuleFormat f) {
  return f == ModuleFormat::kVST3 ? "VST3" : f == ModuleFormat::kVST2 ? "VST2" : "AAX";
}

// Peak of the left output over the last of `blocks` blocks of the full-scale sine.
double SettledOutputPeak(host::PluginInstance& p, int blocks, int n) {
  Signal in(n);
  std::vector<double> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
  double* out[2] = {l.data(), r.data()};
  for (int b = 0; b < blocks; ++b)
    if (!p.Process(in.In(), nullptr, out, n)) return -1.0;
  double peak = 0.0;
  for (double v : l) peak = std::max(peak, std::fabs(v));
  return peak;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Morvane2, EachModule, ::testing::Values(ModuleFormat::kVST3, ModuleFormat::kVST2, ModuleFormat::kAAX),
                         FormatName);

// A default preset with Threshold -30 dB compresses a full-scale sine by about 15 dB at the
// default ratio of 2; left at the default threshold of 0 dB the sine passes as it is.
TEST_P(EachModule, DefaultPresetReachesTheSignalPath) {
  Module* m = OpenModule(GetParam());
  ASSERT_TRUE(m);
  DataFolder folder;
  {
    auto plain = Create(*m);
    ASSERT_TRUE(plain->Prepare(48000.0, 256));
    EXPECT_GT(SettledOutputPeak(*plain, 20, 256), 0.9);
  }
  testing_support::WriteFile(folder.Plugin() / FolderName(GetParam()) / "default.hws",
                             testing_support::PresetFileText("            <Param name=\"Threshold\" val=\"-30.000000\" />\n"));
  auto p = Create(*m);
  ASSERT_TRUE(p->Prepare(48000.0, 256));
  EXPECT_EQ(p->ParamDisplay(kThreshold).rfind("-30", 0), 0u) << p->ParamDisplay(kThreshold);
  const double peak = SettledOutputPeak(*p, 20, 256);
  EXPECT_GT(peak, 0.0);
  EXPECT_LT(peak, 0.3) << "the signal path still runs at the default threshold";
}

// --- VST2 program names ---

namespace {

intptr_t QuietHost(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void* ptr, float) {
  if (opcode == vst2::audioMasterVersion) return 2400;
  if (opcode == vst2::audioMasterGetProductString && ptr) std::strcpy(static_cast<char*>(ptr), "Tests");
  return 0;
}

// One instance of the VST2 module, driven through its record.
class Vst2Effect {
public:
  explicit Vst2Effect(void* library) {
    using MainProc = vst2::AEffect* (*)(vst2::HostCallback);
    auto pluginMain = reinterpret_cast<MainProc>(dlsym(library, "VSTPluginMain"));
    mEffect = pluginMain ? pluginMain(&QuietHost) : nullptr;
    if (mEffect) Dispatch(vst2::effOpen, 0, 0, nullptr);
  }
  ~Vst2Effect() {
    if (mEffect) Dispatch(vst2::effClose, 0, 0, nullptr);
  }
  Vst2Effect(const Vst2Effect&) = delete;
  Vst2Effect& operator=(const Vst2Effect&) = delete;

  bool Ok() const { return mEffect != nullptr; }
  intptr_t Dispatch(int32_t op, int32_t index, intptr_t value, void* ptr) {
    return mEffect->control(mEffect, static_cast<vst2::Opcode>(op), index, value, ptr, 0.0f);
  }
  // The program name as the host reads it, into a buffer of the published size whose bytes
  // after the name must stay untouched.
  std::string ProgramName(bool indexed) {
    char buf[vst2::kVstMaxProgNameLen + 8];
    std::memset(buf, 0x7F, sizeof buf);
    Dispatch(indexed ? vst2::effGetProgramNameIndexed : vst2::effGetProgramName, 0, 0, buf);
    for (size_t i = vst2::kVstMaxProgNameLen; i < sizeof buf; ++i)
      EXPECT_EQ(buf[i], 0x7F) << "written past the host's buffer";
    return std::string(buf, ::strnlen(buf, vst2::kVstMaxProgNameLen));
  }
  std::vector<uint8_t> Chunk(bool program) {
    void* data = nullptr;
    const intptr_t n = Dispatch(vst2::effGetChunk, program ? 1 : 0, 0, &data);
    if (n <= 0 || !data) return {};
    return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
  }
  intptr_t SetChunk(bool program, std::vector<uint8_t> chunk) {
    return Dispatch(vst2::effSetChunk, program ? 1 : 0, static_cast<intptr_t>(chunk.size()), chunk.data());
  }
  vst2::AEffect* Effect() { return mEffect; }

private:
  vst2::AEffect* mEffect = nullptr;
};

struct NameCase {
  const char* what;
  std::string fromHost; // the bytes the host hands over, zero-terminated
  std::string stored;   // the name the program then carries, in UTF-8
  std::string read;     // what the host reads back: at most 23 bytes of whole characters
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

} // namespace

TEST(Vst2ModuleNames, ProgramNamesFromTheHostKeepTheSavedStateLoadable) {
  DataFolder folder;
  void* lib = dlopen(MORVANE2_VST2_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  const std::string e = "\xC3\xA9"; // é in UTF-8
  const NameCase cases[] = {
      {"plain", "Lead Vocal", "Lead Vocal", "Lead Vocal"},
      {"Windows-1252", "Caf\xE9 cr\xE8me \x80", "Caf" + e + " cr\xC3\xA8me \xE2\x82\xAC", "Caf" + e + " cr\xC3\xA8me \xE2\x82\xAC"},
      {"stray bytes", "x\xFF\xC0\x80y", "x\xC3\xBF\xC3\x80\xE2\x82\xACy", "x\xC3\xBF\xC3\x80\xE2\x82\xACy"},
      // 24 bytes of UTF-8: byte 23 would split the eleventh é, which is left out whole.
      {"UTF-8 longer than the field", "AB" + Repeat(e, 11), "AB" + Repeat(e, 10), "AB" + Repeat(e, 10)},
      // 23 Windows-1252 bytes become 46 bytes of UTF-8; a read gives the 11 whole é that fit.
      {"read cut by character", Repeat("\xE9", 23), Repeat(e, 23), Repeat(e, 11)},
      {"four-byte character at the end", std::string(19, 'a') + "\xF0\x9F\x8E\xB5", std::string(19, 'a') + "\xF0\x9F\x8E\xB5",
       std::string(19, 'a') + "\xF0\x9F\x8E\xB5"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    Vst2Effect a(lib);
    ASSERT_TRUE(a.Ok());
    a.Effect()->set_parameter(a.Effect(), kThreshold, 0.25f);
    std::string hostText = c.fromHost;
    a.Dispatch(vst2::effSetProgramName, 0, 0, hostText.data());
    EXPECT_EQ(a.ProgramName(false), c.read);
    EXPECT_EQ(a.ProgramName(true), c.read);
    const std::vector<uint8_t> program = a.Chunk(true);
    const std::vector<uint8_t> bank = a.Chunk(false);
    ASSERT_FALSE(program.empty());
    ASSERT_FALSE(bank.empty());
    const std::string xml(program.begin(), program.end());
    EXPECT_NE(xml.find("\"" + c.stored + "\""), std::string::npos) << "the name as the state carries it";

    for (const bool isProgram : {true, false}) {
      Vst2Effect b(lib);
      ASSERT_TRUE(b.Ok());
      EXPECT_EQ(b.SetChunk(isProgram, isProgram ? program : bank), 1) << (isProgram ? "program" : "bank");
      EXPECT_EQ(b.Effect()->get_parameter(b.Effect(), kThreshold), a.Effect()->get_parameter(a.Effect(), kThreshold));
      EXPECT_EQ(b.ProgramName(false), c.read);
      EXPECT_EQ(b.Chunk(true), program) << "the restored state is saved as it was";
    }
  }
  dlclose(lib);
}
