// Moving a filter while audio runs: the input band filter and the detector filter, their low
// and high cuts and their slopes, in one jump across the range or with a change every block.
// Whatever the move, the output stays within 6 dB of the loudest output the same input gives
// with the filter held still at the settings the move passes through.
#include "data_folder.h"
#include "host/demo_signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <ostream>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using testing_support::DataFolder;

namespace {

constexpr int kBlock = 256;
constexpr double kLowestHz = 1.0;
constexpr double kHighestHz = 22049.0;

// Which filter moves and what the output carries: the band filter is heard in the output,
// the detector filter in the monitor "Det + Flt".
enum class Filter { Band, Detector };

struct Setting {
  double lowCutHz;
  double highCutHz;
  int slope;
};

struct MoveCase {
  const char* name;
  Filter filter;
  double sampleRate;
  Setting from;
  Setting to;       // one jump from `from` to `to` after the pre-roll
  bool everyBlock;  // or, instead, a new random setting every block after the pre-roll
  bool moveSlope;   // every-block walks also change the slope
  double toneHz = 0.0; // input: a tone of this frequency, or the demo signal
  int osMode = 0;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

// The demo signal or a tone, at a peak of -4 dBFS.
std::vector<std::vector<double>> Input(const MoveCase& c, double seconds) {
  auto in = host::MakeDemoSignal(c.sampleRate, seconds);
  if (c.toneHz > 0.0)
    for (auto& ch : in)
      for (size_t i = 0; i < ch.size(); ++i) ch[i] = std::sin(2.0 * std::numbers::pi * c.toneHz * double(i) / c.sampleRate);
  double peak = 0.0;
  for (const auto& ch : in)
    for (double v : ch) peak = std::max(peak, std::fabs(v));
  const double gain = std::pow(10.0, -4.0 / 20.0) / peak;
  for (auto& ch : in)
    for (double& v : ch) v *= gain;
  return in;
}

void Apply(host::PluginHost& h, Filter filter, const Setting& s) {
  const bool band = filter == Filter::Band;
  h.SetParamPlain(band ? kMB_SL : kDF_SL, s.slope, iplug::kHost);
  h.SetParamPlain(band ? kMB_HP : kDF_HP, s.lowCutHz, iplug::kHost);
  h.SetParamPlain(band ? kMB_LP : kDF_LP, s.highCutHz, iplug::kHost);
}

// Renders `in`; `settingOfBlock` gives the filter setting before each block (nullptr keeps it).
template <class Schedule>
std::vector<std::vector<double>> Render(const MoveCase& c, const std::vector<std::vector<double>>& in,
                                        const Setting& start, Schedule settingOfBlock) {
  host::PluginHost h;
  EXPECT_TRUE(h.Prepare(c.sampleRate, kBlock));
  h.SetParamPlain(kos_mode, c.osMode, iplug::kHost);
  if (c.filter == Filter::Band) {
    h.SetParamPlain(kin_enable_filter, 1, iplug::kHost);
  } else {
    h.SetParamPlain(kdet_enable_filter, 1, iplug::kHost);
    h.SetParamPlain(klisten_mode, 4, iplug::kHost); // "Det + Flt"
  }
  Apply(h, c.filter, start);
  const size_t total = in[0].size();
  std::vector<std::vector<double>> out(2);
  for (std::vector<double>& channel : out) channel.assign(total, 0.0);
  size_t block = 0;
  for (size_t pos = 0; pos < total; pos += kBlock, ++block) {
    if (const Setting* s = settingOfBlock(block)) Apply(h, c.filter, *s);
    const int n = static_cast<int>(std::min<size_t>(kBlock, total - pos));
    h.Process({in[0].data() + pos, in[1].data() + pos}, {}, {out[0].data() + pos, out[1].data() + pos}, n);
  }
  return out;
}

std::vector<std::vector<double>> HeldStill(const MoveCase& c, const std::vector<std::vector<double>>& in,
                                           const Setting& s) {
  return Render(c, in, s, [](size_t) -> const Setting* { return nullptr; });
}

// Peak from sample `from` on; a non-finite sample gives infinity.
double Peak(const std::vector<std::vector<double>>& out, size_t from) {
  double peak = 0.0;
  for (const auto& ch : out)
    for (size_t i = from; i < ch.size(); ++i) {
      if (!std::isfinite(ch[i])) return std::numeric_limits<double>::infinity();
      peak = std::max(peak, std::fabs(ch[i]));
    }
  return peak;
}

double LargestDifference(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b,
                         size_t from) {
  double worst = 0.0;
  for (size_t c = 0; c < a.size(); ++c)
    for (size_t i = from; i < a[c].size(); ++i) worst = std::max(worst, std::fabs(a[c][i] - b[c][i]));
  return worst;
}

double Db(double x) { return 20.0 * std::log10(x); }

// Settings of an every-block walk: frequencies spread evenly in octaves over the whole range.
std::vector<Setting> Walk(const MoveCase& c, size_t blocks) {
  std::mt19937 random(23);
  std::uniform_real_distribution<double> octave(0.0, std::log2(kHighestHz / kLowestHz));
  std::uniform_int_distribution<int> slope(0, 7);
  std::vector<Setting> walk;
  for (size_t b = 0; b < blocks; ++b) {
    Setting s = c.from;
    const double hz = std::round(kLowestHz * std::exp2(octave(random)));
    (b % 2 ? s.highCutHz : s.lowCutHz) = hz;
    if (c.moveSlope) s.slope = slope(random);
    walk.push_back(s);
  }
  return walk;
}

const Setting kDefaultCuts{300.0, 3400.0, 0};

// clang-format off
const MoveCase kCases[] = {
  // One jump of the high cut down to the bottom of the range.
  {"band high cut 2858 -> 1 Hz, 24 dB/oct",     Filter::Band,     48000.0, {300.0, 2858.0, 0}, {300.0, 1.0, 0}, false, false},
  {"band high cut 2858 -> 1 Hz, 96 dB/oct",     Filter::Band,     48000.0, {300.0, 2858.0, 3}, {300.0, 1.0, 3}, false, false},
  {"band high cut 14467 -> 1 Hz, 96 dB/oct",    Filter::Band,     44100.0, {300.0, 14467.0, 3}, {300.0, 1.0, 3}, false, false},
  {"band high cut 14467 -> 1 Hz, 192 dB/oct",   Filter::Band,     44100.0, {300.0, 14467.0, 7}, {300.0, 1.0, 7}, false, false},
  {"band high cut 1 -> 22049 Hz, 192 dB/oct",   Filter::Band,     96000.0, {300.0, 1.0, 7}, {300.0, 22049.0, 7}, false, false},
  // The low cut, both ways.
  {"band low cut 14467 -> 1 Hz, 24 dB/oct",     Filter::Band,     44100.0, {14467.0, 3400.0, 0}, {1.0, 3400.0, 0}, false, false},
  {"band low cut 2858 -> 1 Hz, 168 dB/oct",     Filter::Band,     96000.0, {2858.0, 3400.0, 6}, {1.0, 3400.0, 6}, false, false},
  {"band low cut 1 -> 22049 Hz, 48 dB/oct",     Filter::Band,     48000.0, {1.0, 3400.0, 1}, {22049.0, 3400.0, 1}, false, false},
  // The slope alone, and the slope with both cuts.
  {"band slope 24 -> 192 dB/oct",               Filter::Band,     48000.0, {300.0, 3400.0, 0}, {300.0, 3400.0, 7}, false, false},
  {"band slope and cuts across the range",      Filter::Band,     44100.0, {20.0, 20000.0, 7}, {20000.0, 20.0, 0}, false, false},
  // The detector filter.
  {"detector high cut 2858 -> 1 Hz, 24 dB/oct", Filter::Detector, 48000.0, {1.0, 2858.0, 0}, {1.0, 1.0, 0}, false, false},
  {"detector high cut 14467 -> 1 Hz, 120 dB/oct", Filter::Detector, 44100.0, {1.0, 14467.0, 4}, {1.0, 1.0, 4}, false, false},
  {"detector low cut 14467 -> 1 Hz, 192 dB/oct", Filter::Detector, 96000.0, {14467.0, 22049.0, 7}, {1.0, 22049.0, 7}, false, false},
  {"detector low cut 1 -> 22049 Hz, 72 dB/oct", Filter::Detector, 48000.0, {1.0, 22049.0, 2}, {22049.0, 22049.0, 2}, false, false},
  {"detector slope 192 -> 24 dB/oct",           Filter::Detector, 44100.0, {300.0, 3400.0, 7}, {300.0, 3400.0, 0}, false, false},
  // Oversampled: the filters run at 4 and 8 times the rate.
  {"band high cut 14467 -> 1 Hz, 192 dB/oct, OS Mode 4x", Filter::Band, 44100.0, {300.0, 14467.0, 7}, {300.0, 1.0, 7}, false, false, 0.0, 2},
  {"detector low cut 2858 -> 1 Hz, 96 dB/oct, OS Mode 8x", Filter::Detector, 48000.0, {2858.0, 22049.0, 3}, {1.0, 22049.0, 3}, false, false, 0.0, 3},
  // A tone where the new cut lands, where a filter's start rings the most.
  {"band high cut 10000 -> 100 Hz on 100 Hz, 192 dB/oct", Filter::Band, 48000.0, {20.0, 10000.0, 7}, {20.0, 100.0, 7}, false, false, 100.0},
  {"band low cut 20 -> 1000 Hz on 1 kHz, 192 dB/oct", Filter::Band, 48000.0, {20.0, 10000.0, 7}, {1000.0, 10000.0, 7}, false, false, 1000.0},
  {"band high cut 100 -> 40 Hz on 40 Hz, 168 dB/oct", Filter::Band, 44100.0, {1.0, 100.0, 6}, {1.0, 40.0, 6}, false, false, 40.0},
  {"detector high cut 10000 -> 100 Hz on 100 Hz, 192 dB/oct", Filter::Detector, 48000.0, {1.0, 10000.0, 7}, {1.0, 100.0, 7}, false, false, 100.0},
  {"detector low cut 20 -> 60 Hz on 60 Hz, 192 dB/oct", Filter::Detector, 96000.0, {20.0, 22049.0, 7}, {60.0, 22049.0, 7}, false, false, 60.0},
  {"detector slope 24 -> 192 dB/oct on 300 Hz", Filter::Detector, 44100.0, {300.0, 3400.0, 0}, {300.0, 3400.0, 7}, false, false, 300.0},
  // A change every block.
  {"band cuts every block, 96 dB/oct",          Filter::Band,     48000.0, {300.0, 3400.0, 3}, {}, true, false},
  {"band cuts and slope every block",           Filter::Band,     44100.0, kDefaultCuts, {}, true, true},
  {"band cuts and slope every block",           Filter::Band,     96000.0, kDefaultCuts, {}, true, true},
  {"detector cuts every block, 192 dB/oct",     Filter::Detector, 96000.0, {300.0, 3400.0, 7}, {}, true, false},
  {"detector cuts and slope every block",       Filter::Detector, 44100.0, kDefaultCuts, {}, true, true},
  {"band cuts and slope every block on 200 Hz", Filter::Band,     48000.0, kDefaultCuts, {}, true, true, 200.0},
  {"detector cuts and slope every block on 2 kHz", Filter::Detector, 48000.0, kDefaultCuts, {}, true, true, 2000.0},
};
// clang-format on

} // namespace

class MovedFilter : public testing::TestWithParam<MoveCase> {};

// The loudest output of a move stays within 6 dB of the loudest output with the filter held
// still at the settings it passes through; a single jump also arrives: a second after it the
// output is that of the filter held still at its new setting.
TEST_P(MovedFilter, NeverLiftsTheOutputAboveTheFilterHeldStill) {
  DataFolder folder;
  constexpr double kPreRollSeconds = 0.25;
  constexpr double kSeconds = 1.5;
  const MoveCase& c = GetParam();
  const auto in = Input(c, kSeconds);
  const size_t preRoll = static_cast<size_t>(kPreRollSeconds * c.sampleRate);
  const size_t moveBlock = preRoll / kBlock;
  const size_t blocks = (in[0].size() + kBlock - 1) / kBlock;
  std::vector<Setting> visited{c.from};
  std::vector<std::vector<double>> moved;
  if (c.everyBlock) {
    const std::vector<Setting> walk = Walk(c, blocks);
    moved = Render(c, in, c.from, [&](size_t b) { return b >= moveBlock ? &walk[b] : nullptr; });
    // Held still at the walk's ends and at settings in between.
    for (double hz : {kLowestHz, 60.0, 1000.0, kHighestHz})
      for (int slope : {0, 7})
        for (double Setting::*cut : {&Setting::lowCutHz, &Setting::highCutHz}) {
          Setting s = c.from;
          s.*cut = hz;
          if (c.moveSlope) s.slope = slope;
          visited.push_back(s);
        }
  } else {
    moved = Render(c, in, c.from, [&](size_t b) { return b == moveBlock ? &c.to : nullptr; });
    visited.push_back(c.to);
  }
  double still = 0.0;
  std::vector<std::vector<double>> departed, arrived;
  for (const Setting& s : visited) {
    arrived = HeldStill(c, in, s);
    still = std::max(still, Peak(arrived, preRoll));
    if (departed.empty()) departed = arrived;
  }
  ASSERT_GT(still, 0.0);
  const double loudest = Peak(moved, preRoll);
  EXPECT_LE(loudest, still * std::pow(10.0, 6.0 / 20.0))
      << Db(loudest) << " dBFS moved, " << Db(still) << " dBFS held still";
  if (!c.everyBlock) {
    // What is left of the new filters' start (a filter at 1 Hz rings for seconds) is far
    // below the difference between the two settings.
    const size_t settled = in[0].size() - static_cast<size_t>(0.25 * c.sampleRate);
    const double left = LargestDifference(moved, arrived, settled);
    EXPECT_LE(left, 0.01 * still);
    EXPECT_GT(LargestDifference(departed, arrived, settled), 10.0 * left);
  }
}

std::string CaseName(const testing::TestParamInfo<MoveCase>& info) {
  std::string name = std::to_string(info.index) + "_" + info.param.name + "_" + std::to_string(int(info.param.sampleRate));
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, MovedFilter, testing::ValuesIn(kCases), CaseName);
