// Renders a fixed set of cases through the plug-in object (the stand-in host) and writes each
// case's output channels as raw 64-bit samples, with the input and output level histograms'
// counts beside them, or compares two such folders. Used to prove that a change to the signal
// path keeps the output and the counts: render with the old and the new code, then compare
// (bench/compare_renders.sh does both).
//
//   render_cases render <folder>
//   render_cases compare <old folder> <new folder> [tolerance dB, default 0 = bit-identical]
#include "host/demo_signal.h"
#include "host/plugin_host.h"
#include "dsp/compressor_engine.h"
#include "editor/level_histogram.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// compare_renders.sh also builds this file against older trees, whose plug-in showed its engine
// and histograms as public fields: each access takes whichever form the plug-in has.
template <class Plugin>
void SeedDither(Plugin& p, uint32_t seed) {
  if constexpr (requires { p.SeedDither(seed); }) p.SeedDither(seed);
  else if (p.mEngine) p.mEngine->ditherRandom.Seed(seed);
}

template <class Plugin>
std::vector<const LevelHistogram*> Histograms(Plugin& p) {
  if constexpr (requires { p.InputHistogram(); }) return {p.InputHistogram(), p.OutputHistogram()};
  else return {p.mInputHistogram, p.mOutputHistogram};
}

struct Change {
  int atBlock; // before this block
  int index;
  double value; // plain
};

struct Case {
  const char* name;
  double rate;
  std::vector<int> blocks; // block lengths, repeated until the signal ends
  int inputs;              // 1 mono, 2 stereo, 4 stereo + side-chain
  int outputs;
  std::vector<std::pair<int, double>> params; // plain values set before the first block
  std::vector<Change> changes;
};

// The common setting of the speed figures: Threshold -30, Ratio 4, Attack 5, Release 100,
// Classic, Peak.
std::vector<std::pair<int, double>> Base(std::vector<std::pair<int, double>> more = {}) {
  std::vector<std::pair<int, double>> p = {{kThreshold_db, -30.0}, {kRatio, 4.0},  {kAttack_ms, 5.0},
                                           {kRelease_ms, 100.0},   {kCL_type, 0.0}, {kLDet_mode, 0.0}};
  p.insert(p.end(), more.begin(), more.end());
  return p;
}

std::vector<std::pair<int, double>> Heaviest(int osMode) {
  return Base({{kos_mode, osMode},
               {kin_enable_filter, 1},
               {kMB_SL, 7},
               {kdet_enable_filter, 1},
               {kDF_SL, 7},
               {kDF_HP, 80.0},
               {kDF_LP, 8000.0},
               {klookahead, 5.0},
               {kAutoRelease, 1},
               {kKnee_db, 6.0},
               {kGainStage_mode, 1}});
}

std::vector<Case> Cases() {
  const std::vector<int> b512 = {512};
  const std::vector<int> odd = {1, 37, 512, 64, 5, 300, 129};
  std::vector<Case> c = {
      {"peak_1x", 48000.0, b512, 2, 2, Base(), {}},
      {"peak_2x", 48000.0, b512, 2, 2, Base({{kos_mode, 1}}), {}},
      {"peak_4x", 48000.0, b512, 2, 2, Base({{kos_mode, 2}}), {}},
      {"peak_8x", 48000.0, b512, 2, 2, Base({{kos_mode, 3}}), {}},
      {"bs1770_1x", 48000.0, b512, 2, 2, Base({{kLDet_mode, 2}, {kRMS_window, 400.0}}), {}},
      {"rms10_1x", 48000.0, b512, 2, 2, Base({{kLDet_mode, 1}, {kRMS_window, 10.0}}), {}},
      {"lookahead5_1x", 48000.0, b512, 2, 2, Base({{klookahead, 5.0}}), {}},
      {"lookahead5_2x", 48000.0, b512, 2, 2, Base({{klookahead, 5.0}, {kos_mode, 1}}), {}},
      {"heaviest_1x", 48000.0, b512, 2, 2, Heaviest(0), {}},
      {"heaviest_8x", 48000.0, b512, 2, 2, Heaviest(3), {}},
      {"clean_1x_odd_blocks", 44100.0, odd, 2, 2, {{kCL_type, 1}, {kThreshold_db, -24.0}}, {}},
      {"clean_hold_1x", 48000.0, b512, 2, 2, {{kCL_type, 1}, {kThreshold_db, -20.0}, {kHold_ms, 20.0}}, {}},
      {"mono_1x", 48000.0, b512, 1, 1, Base(), {}},
      {"mono_2x", 48000.0, b512, 1, 1, Base({{kos_mode, 1}}), {}},
      {"sidechain_1x", 48000.0, b512, 4, 2, Base({{ksc_cfg, 1}}), {}},
      {"sidechain_filter_2x", 48000.0, b512, 4, 2,
       Base({{ksc_cfg, 1}, {kdet_enable_filter, 1}, {kDF_SL, 3}, {kos_mode, 1}}), {}},
      {"sidechain_8x", 48000.0, b512, 4, 2, Base({{ksc_cfg, 1}, {kos_mode, 3}}), {}},
      {"sidechain_8x_odd_blocks", 44100.0, odd, 4, 2, Base({{ksc_cfg, 1}, {kos_mode, 3}}), {}},
      // Side-chain connected but detecting on the main pair, and a switch to the main pair.
      {"sidechain_connected_main_8x", 48000.0, b512, 4, 2, Base({{kos_mode, 3}}), {}},
      {"sidechain_to_main_8x", 48000.0, b512, 4, 2, Base({{ksc_cfg, 1}, {kos_mode, 3}}), {{150, ksc_cfg, 0}}},
      {"midside_split_1x", 48000.0, b512, 2, 2,
       Base({{kin_cfg, 3}, {kin_enable_filter, 1}, {kMB_SL, 2}, {klookahead, 2.0}}), {}},
      {"vintageclean_knee_rms", 48000.0, b512, 2, 2,
       Base({{kGainStage_mode, 2}, {kKnee_db, 9.0}, {kLDet_mode, 1}, {kRMS_window, 30.0}}), {}},
      {"autorelease_automakeup", 48000.0, b512, 2, 2,
       Base({{kAutoRelease, 1}, {kAutoMakeupgain, 1}, {kmaxgr, -12.0}, {kdry_wet, 70.0}}), {}},
      {"changes_mid_stream", 48000.0, b512, 2, 2, Base(),
       {{20, kThreshold_db, -20.0}, {40, kRatio, 8.0}, {60, kAttack_ms, 1.0}, {80, kCL_type, 1},
        {100, kKnee_db, 3.0}, {120, kdry_wet, 50.0}, {140, kLDet_mode, 1}, {160, kRMS_window, 20.0},
        {180, klookahead, 3.0}, {240, klookahead, 4.0}, {300, kin_cfg, 4}}},
      {"os_mode_changes_mid_stream", 48000.0, b512, 2, 2, Base({{kCL_type, 1}, {klookahead, 2.0}}),
       {{50, kos_mode, 1}, {150, kos_mode, 3}, {250, kos_mode, 0}, {300, kos_mode, 2}}},
      // The Modern curve's power across a soft knee, compressing and expanding up to its ceiling.
      {"modern_knee_4x", 48000.0, b512, 2, 2, Base({{kKnee_db, 12.0}, {kos_mode, 2}}), {}},
      {"modern_expand_knee_8x", 48000.0, b512, 2, 2,
       Base({{kRatio, 0.5}, {kKnee_db, 6.0}, {kThreshold_db, -40.0}, {kos_mode, 3}}), {}},
  };
  for (int m = 0; m <= 6; ++m) {
    static const char* names[] = {"monitor_main", "monitor_mainmb", "monitor_mainmbcl", "monitor_det",
                                  "monitor_detflt", "monitor_out",   "monitor_delta"};
    c.push_back({names[m], 48000.0, b512, 4, 2,
                 Base({{klisten_mode, m}, {klookahead, 3.0}, {kin_enable_filter, 1}, {kdet_enable_filter, 1},
                       {ksc_cfg, 1}}),
                 {}});
  }
  return c;
}

struct Rendered {
  std::vector<std::vector<double>> out;
  std::vector<double> histograms; // input bands, then output bands
};

Rendered Render(const Case& c) {
  host::PluginHost h(iplug::kAPIVST2);
  int longest = *std::max_element(c.blocks.begin(), c.blocks.end());
  h.Prepare(c.rate, longest);
  for (const auto& [index, value] : c.params) h.SetParamPlain(index, value, iplug::kUI);
  // Vintage dithers from a clock-seeded source: a fixed seed makes renders repeatable.
  SeedDither(h.Plugin(), 12345u);
  const std::vector<std::vector<double>> demo = host::MakeDemoSignal(c.rate, 4.0);
  const size_t total = demo[0].size();
  // Side-chain: the demo reversed, so it differs from the main input.
  std::vector<double> scL(demo[1].rbegin(), demo[1].rend()), scR(demo[0].rbegin(), demo[0].rend());
  std::vector<std::vector<double>> out(static_cast<size_t>(c.outputs), std::vector<double>(total));
  size_t pos = 0;
  int block = 0;
  while (pos < total) {
    for (const Change& ch : c.changes)
      if (ch.atBlock == block) h.SetParamPlain(ch.index, ch.value, iplug::kUI);
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(c.blocks[static_cast<size_t>(block) % c.blocks.size()]), total - pos));
    std::vector<const double*> main = {demo[0].data() + pos};
    if (c.inputs >= 2) main.push_back(demo[1].data() + pos);
    std::vector<const double*> side;
    if (c.inputs == 4) side = {scL.data() + pos, scR.data() + pos};
    std::vector<double*> o;
    for (auto& ch : out) o.push_back(ch.data() + pos);
    h.Process(main, side, o, n);
    pos += static_cast<size_t>(n);
    ++block;
  }
  std::vector<double> histograms;
  for (const LevelHistogram* histogram : Histograms(h.Plugin()))
    if (histogram) histograms.insert(histograms.end(), histogram->bins, histogram->bins + histogram->binCount);
  return {out, histograms};
}

int RenderAll(const std::string& folder) {
  for (const Case& c : Cases()) {
    const auto [out, histograms] = Render(c);
    std::ofstream f(folder + "/" + c.name + ".f64", std::ios::binary);
    for (const auto& ch : out) f.write(reinterpret_cast<const char*>(ch.data()), static_cast<std::streamsize>(ch.size() * sizeof(double)));
    std::ofstream g(folder + "/" + c.name + ".histograms.f64", std::ios::binary);
    g.write(reinterpret_cast<const char*>(histograms.data()), static_cast<std::streamsize>(histograms.size() * sizeof(double)));
    std::printf("%s\n", c.name);
  }
  return 0;
}

std::vector<double> Load(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return {};
  const auto size = static_cast<size_t>(f.tellg());
  std::vector<double> x(size / sizeof(double));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(double)));
  return x;
}

// Two measures of a difference. Per sample: the level difference in dB over the samples above
// -200 dBFS (the rest compared by value); this is the tolerance's measure. Near the signal:
// the difference in dB relative to the old render's peak around the sample (its 64-sample
// stretch and the two beside it), which is what a change of gain by that many dB can cause
// at most where filtered terms cancel to a sample near zero.
int Compare(const std::string& a, const std::string& b, double toleranceDb) {
  constexpr size_t kStretch = 64;
  int failures = 0;
  for (const Case& c : Cases()) {
    const auto x = Load(a + "/" + c.name + ".f64");
    const auto y = Load(b + "/" + c.name + ".f64");
    if (x.empty() || x.size() != y.size()) {
      std::printf("%-26s MISSING or length differs\n", c.name);
      ++failures;
      continue;
    }
    std::vector<double> stretchPeak((x.size() + kStretch - 1) / kStretch, 0.0);
    for (size_t i = 0; i < x.size(); ++i)
      if (std::isfinite(x[i])) stretchPeak[i / kStretch] = std::max(stretchPeak[i / kStretch], std::fabs(x[i]));
    double worstDb = 0.0, worstAbs = 0.0, worstNearDb = 0.0;
    size_t differing = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      if (x[i] == y[i] || (std::isnan(x[i]) && std::isnan(y[i]))) continue;
      ++differing;
      const double diff = std::fabs(x[i] - y[i]);
      worstAbs = std::max(worstAbs, diff);
      const double big = std::max(std::fabs(x[i]), std::fabs(y[i]));
      const double db = big > 1e-10 ? 20.0 * std::log10(big / std::max(std::min(std::fabs(x[i]), std::fabs(y[i])), 1e-300))
                                    : 0.0;
      worstDb = std::max(worstDb, (std::signbit(x[i]) != std::signbit(y[i]) && big > 1e-10) ? 999.0 : db);
      const size_t s = i / kStretch;
      double near = stretchPeak[s];
      if (s > 0) near = std::max(near, stretchPeak[s - 1]);
      if (s + 1 < stretchPeak.size()) near = std::max(near, stretchPeak[s + 1]);
      if (near > 1e-10) worstNearDb = std::max(worstNearDb, 20.0 * std::log10(1.0 + diff / near));
    }
    // Histogram counts must match exactly where the output must; with a tolerance the output
    // histogram may move by a sample or so, which is only reported.
    const bool sameHistograms = Load(a + "/" + c.name + ".histograms.f64") == Load(b + "/" + c.name + ".histograms.f64");
    const bool ok = (differing == 0 || worstDb <= toleranceDb) && (sameHistograms || toleranceDb > 0.0);
    std::printf("%-26s %s  differing samples %zu  max |diff| %.3g  max level diff %.3g dB  near the signal %.3g dB%s\n",
                c.name, !ok ? "DIFFERS  " : (differing == 0 ? "identical" : "within   "), differing, worstAbs, worstDb,
                worstNearDb, sameHistograms ? "" : "  histograms differ");
    if (!ok) ++failures;
  }
  return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "render") == 0) return RenderAll(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "compare") == 0) return Compare(argv[2], argv[3], argc >= 5 ? std::atof(argv[4]) : 0.0);
  std::fprintf(stderr, "usage: render_cases render <folder> | compare <old> <new> [tolerance dB]\n");
  return 2;
}
