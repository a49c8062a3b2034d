// Start-up inside each built module, through its real entry points. A fresh instance restored
// with a state plays from its first block what a twin that first ran a second of silence plays
// (both delayed by the latency they report): nothing glides into place after a rebuild. And a
// level detection that comes back after Peak starts from empty windows, not from what the
// windows heard when it was last on.
#include "host/demo_signal.h"
#include "host/plugin_host.h"
#include "module_fixture.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

using namespace moduletest;

namespace {

using Stereo = std::vector<std::vector<double>>;
// Plain values by parameter name.
using Settings = std::vector<std::pair<std::string, double>>;

// The state a host saves from an instance of the module that holds a factory preset (as the
// preset menu recalls it) and `settings` on top: the module's own carrier around the state
// chunk of an in-process plug-in holding those values (the host cannot set every parameter,
// the look-ahead for one).
std::vector<uint8_t> StateOf(Module& m, const Settings& settings, const std::string& preset = "") {
  host::PluginHost ref;
  Morvane2& plugin = ref.Plugin();
  if (!preset.empty()) {
    PresetStore& store = plugin.Presets();
    const PresetSlot* record = nullptr;
    for (const auto& r : store.mFactoryPresets)
      if (r && preset == r->mName) record = r.get();
    EXPECT_NE(record, nullptr) << preset;
    if (record) {
      store.mRestoreListedOnly = true;
      plugin.CopyPresetToSlot(record, 0);
      EXPECT_TRUE(plugin.RestorePreset(0)) << preset;
      store.mRestoreListedOnly = false;
    }
  }
  for (const auto& [name, value] : settings) {
    bool found = false;
    for (int i = 0; i < plugin.NParams(); ++i)
      if (iplug::IParam* p = plugin.GetParam(i); p && name == p->GetName()) {
        ref.SetParamPlain(i, value, iplug::kHost);
        found = true;
      }
    EXPECT_TRUE(found) << name;
  }
  iplug::IByteChunk chunk;
  EXPECT_TRUE(plugin.SaveState(chunk));

  std::vector<uint8_t> carrier, state;
  auto source = Create(m);
  if (!source || !source->Prepare(48000.0, 512) || !source->SaveState(carrier)) return state;
  size_t at = 0;
  while (at + 16 <= carrier.size() &&
         (std::memcmp(&carrier[at], "RIFF", 4) != 0 || std::memcmp(&carrier[at + 12], "HWCM", 4) != 0))
    ++at;
  EXPECT_LE(at + 16, carrier.size()) << "the module's state holds a state chunk";
  if (at + 16 > carrier.size()) return state;
  uint32_t outer = 0;
  std::memcpy(&outer, &carrier[at + 4], 4);
  const size_t after = std::min(carrier.size(), at + 8 + outer + (outer & 1));
  state.assign(carrier.begin(), carrier.begin() + static_cast<std::ptrdiff_t>(at));
  state.insert(state.end(), chunk.GetData(), chunk.GetData() + chunk.Size());
  state.insert(state.end(), carrier.begin() + static_cast<std::ptrdiff_t>(after), carrier.end());
  return state;
}

struct Played {
  Stereo out;
  int latency = -1;
};

// A fresh instance, prepared and restored with `state` (restored first when restoreFirst),
// runs `silenceFrames` of silence whose output is dropped, then plays `in` in blocks.
Played Play(Module& m, const std::vector<uint8_t>& state, double rate, int block, int silenceFrames, const Stereo& in,
            bool restoreFirst = false) {
  Played played;
  auto p = Create(m);
  if (!p) return played;
  if (restoreFirst) {
    EXPECT_TRUE(p->LoadState(state));
  }
  EXPECT_TRUE(p->Prepare(rate, block));
  if (!restoreFirst) {
    EXPECT_TRUE(p->LoadState(state));
  }
  const size_t n = in[0].size();
  played.out.assign(2, std::vector<double>(n, 0.0));
  std::vector<double> silence(static_cast<size_t>(block), 0.0), l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
  double* out[2] = {l.data(), r.data()};
  for (int done = 0; done < silenceFrames; done += block) {
    const double* inputs[2] = {silence.data(), silence.data()};
    EXPECT_TRUE(p->Process(inputs, nullptr, out, block));
  }
  for (size_t pos = 0; pos < n; pos += static_cast<size_t>(block)) {
    const int k = static_cast<int>(std::min(static_cast<size_t>(block), n - pos));
    const double* inputs[2] = {in[0].data() + pos, in[1].data() + pos};
    EXPECT_TRUE(p->Process(inputs, nullptr, out, k));
    std::copy(l.begin(), l.begin() + k, played.out[0].begin() + static_cast<std::ptrdiff_t>(pos));
    std::copy(r.begin(), r.begin() + k, played.out[1].begin() + static_cast<std::ptrdiff_t>(pos));
  }
  played.latency = p->Latency();
  return played;
}

double LargestDifference(const Stereo& a, const Stereo& b) {
  double d = 0.0;
  for (size_t c = 0; c < 2; ++c)
    for (size_t i = 0; i < a[c].size(); ++i) d = std::max(d, std::fabs(a[c][i] - b[c][i]));
  return d;
}

// What a fresh instance and a warmed one may differ by: the resamplers' rounding, which
// depends on where in libsoxr's blocks the signal falls (1e-9 or so), and one step of a 32-bit
// sample (AAX) at the demo's level. A rebuild that glided in differed by up to 1 before, one
// whose resamplers dropped the start of their response by 1e-4.
constexpr double kSame = 1e-7;

double Peak(const Stereo& x) {
  double p = 0.0;
  for (const auto& c : x)
    for (double v : c) p = std::max(p, std::fabs(v));
  return p;
}

// What a restore gives a host: the first 300 ms played by a fresh instance against a twin
// that first ran `warmFrames` of silence.
double FreshAgainstWarmed(ModuleFormat format, const Settings& settings, const std::string& preset, double rate,
                          int block, int warmFrames, bool restoreFirst = false) {
  Module* m = OpenModule(format);
  if (!m) return -1.0;
  const std::vector<uint8_t> state = StateOf(*m, settings, preset);
  const Stereo in = host::MakeDemoSignal(rate, 0.3);
  const Played fresh = Play(*m, state, rate, block, 0, in, restoreFirst);
  const Played warmed = Play(*m, state, rate, block, warmFrames, in, restoreFirst);
  EXPECT_EQ(fresh.latency, warmed.latency);
  EXPECT_GT(warmed.latency, 0) << "the state was taken";
  EXPECT_GT(Peak(warmed.out), 0.01);
  return fresh.out.empty() || warmed.out.empty() ? -1.0 : LargestDifference(fresh.out, warmed.out);
}

// Classic ballistics: a Clean compressor's peak holders run a cycle of their own, whose phase
// a warm-up moves (see the preset cases below).
Settings Compressing(double osMode, std::initializer_list<std::pair<std::string, double>> more = {}) {
  Settings s = {{"OS Mode", osMode}, {"LookAhead", 5.0}, {"Comp Type", 0.0}, {"Threshold", -30.0},
                {"Ratio", 4.0},      {"Attack", 1.0},    {"Release", 80.0}};
  s.insert(s.end(), more.begin(), more.end());
  return s;
}

// From the first block, the output of a restored instance is what a warmed one gives: the
// look-ahead delays and the alignment delays start at their length after every rebuild.
TEST_P(EachModule, ARestoredInstancePlaysFromItsFirstBlockAsAWarmedOne) {
  struct Case {
    const char* osMode;
    double osValue; // "OS Mode" choice
    double rate;
    int block;
  };
  const Case cases[] = {
      {"2x", 1, 44100.0, 64},  {"2x", 1, 44100.0, 512}, {"2x", 1, 48000.0, 64}, {"2x", 1, 48000.0, 512},
      {"8x", 3, 44100.0, 64},  {"8x", 3, 44100.0, 512}, {"8x", 3, 48000.0, 64}, {"8x", 3, 48000.0, 512},
  };
  for (const Case& c : cases)
    EXPECT_LT(FreshAgainstWarmed(GetParam(), Compressing(c.osValue), "", c.rate, c.block, static_cast<int>(c.rate)), kSame)
        << c.osMode << ", " << c.rate << " Hz, blocks of " << c.block;
}

// The same when the host restores the state before it activates the instance: with the bands
// split and mid and side decoded (every alignment delay heard), and with a factory preset of
// Clean ballistics, warmed for whole cycles of its peak holders (10 ms each).
TEST_P(EachModule, AnInstanceRestoredBeforeActivationPlaysAsAWarmedOne) {
  const Settings split = Compressing(1.0, {{"Channel Selector Input", 3.0}, {"Enable MBFilter Input", 1.0}});
  EXPECT_LT(FreshAgainstWarmed(GetParam(), split, "", 48000.0, 256, 48000, true), kSame);
  EXPECT_LT(FreshAgainstWarmed(GetParam(), {{"OS Mode", 1.0}, {"LookAhead", 5.0}}, "Drums: Bus Parallel", 48000.0,
                               512, 4 * 7680, true),
            kSame);
}

INSTANTIATE_TEST_SUITE_P(Morvane2, EachModule,
                         ::testing::Values(ModuleFormat::kVST3, ModuleFormat::kVST2, ModuleFormat::kAAX), FormatName);

// The figure of a restore as a VST2 host makes it: "Drums: Bus Parallel" at 2x with a 5 ms
// look-ahead, the demo's drums, 48 kHz in blocks of 512, against a twin warmed for 0.64 s
// (whole blocks and whole peak-hold cycles).
TEST(Vst2Module, DrumBusPresetRestoredPlaysAsAWarmedOne) {
  const double d = FreshAgainstWarmed(ModuleFormat::kVST2, {{"OS Mode", 1.0}, {"LookAhead", 5.0}},
                                      "Drums: Bus Parallel", 48000.0, 512, 4 * 7680);
  std::printf("largest difference over the first 300 ms: %.3g (%.1f dBFS)\n", d, 20.0 * std::log10(std::max(d, 1e-300)));
  EXPECT_LT(d, kSame);
}

// RMS Window 1000 ms, Threshold -20 dB, Ratio 4: half a second of a full-scale sine, then the
// sine at -40 dBFS. Detection goes to Peak at 1 s and back to RMS at 2 s. At 2.02 s the quiet
// sine is not turned down, as with RMS throughout: the windows must not still hold the loud
// half second they heard before Peak (which turned it down by 12.6 dB).
double GainAt(Module& m, double switchToPeakAt, double backAt, double at) {
  constexpr double kRate = 48000.0;
  constexpr int kBlock = 480; // the switches fall on block starts
  auto p = Create(m);
  if (!p || !p->Prepare(kRate, kBlock)) return 100.0;
  EXPECT_TRUE(p->LoadState(
      StateOf(m, {{"Detection Mode", 1.0}, {"RMS Window", 1000.0}, {"Threshold", -20.0}, {"Ratio", 4.0}})));
  const int detection = p->FindParam("Detection Mode");
  const double rms = p->GetParam(detection);
  EXPECT_GT(rms, 0.0) << "RMS";
  EXPECT_EQ(p->Latency(), 0);
  const size_t n = static_cast<size_t>((at + 0.02) * kRate);
  Stereo in(2, std::vector<double>(n));
  for (size_t i = 0; i < n; ++i)
    in[0][i] = in[1][i] = (i < kRate / 2 ? 1.0 : 0.01) * std::sin(2.0 * std::numbers::pi * 1000.0 * i / kRate);
  Stereo out(2, std::vector<double>(n));
  for (size_t pos = 0; pos < n; pos += kBlock) {
    if (pos == static_cast<size_t>(switchToPeakAt * kRate)) p->SetParam(detection, 0.0); // "Peak"
    if (pos == static_cast<size_t>(backAt * kRate)) p->SetParam(detection, rms);
    const int k = static_cast<int>(std::min<size_t>(kBlock, n - pos));
    const double* inputs[2] = {in[0].data() + pos, in[1].data() + pos};
    double* outputs[2] = {out[0].data() + pos, out[1].data() + pos};
    if (!p->Process(inputs, nullptr, outputs, k)) return 100.0;
  }
  // Output over input over 10 ms around `at`.
  double inSum = 0.0, outSum = 0.0;
  for (size_t i = static_cast<size_t>((at - 0.005) * kRate); i < static_cast<size_t>((at + 0.005) * kRate); ++i) {
    inSum += in[0][i] * in[0][i];
    outSum += out[0][i] * out[0][i];
  }
  return 10.0 * std::log10(outSum / inSum);
}

TEST_P(EachModule, RmsDetectionBackFromPeakDoesNotRememberOldAudio) {
  Module* m = OpenModule(GetParam());
  ASSERT_TRUE(m);
  const double throughout = GainAt(*m, 10.0, 10.0, 2.02);
  EXPECT_NEAR(throughout, 0.0, 0.1);
  const double back = GainAt(*m, 1.0, 2.0, 2.02);
  EXPECT_NEAR(back, throughout, 0.1);
  // And the loud start is turned down as RMS detection hears it.
  EXPECT_LT(GainAt(*m, 10.0, 10.0, 0.4), -5.0);
}

} // namespace
