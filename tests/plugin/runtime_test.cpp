// The plug-in at run time: parameter-change rules, editor actions, routing, the meter clock,
// latency against an impulse measured end to end, and when each host hears of it.
#include "data_folder.h"
#include "dsp/compressor_engine.h"
#include "dsp/level_histogram.h"
#include "platform/graphics/igraphics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

using testing_support::DataFolder;
using iplug::ParamSource;

namespace {

// Returns its own mod from LastMouseMod, so a test can set Shift on the "click" before the action
// reads it.
struct ClickButton : iplug::igraphics::IControl {
  const iplug::igraphics::IMouseMod* LastMouseMod() const override { return &mod; }
  iplug::igraphics::IMouseMod mod;
};

// Opens a stand-in editor with the "Set makeup gain" button (tag 5).
ClickButton* OpenEditor(Morvane2& p, double scale = 1.0) {
  // A 664 by 462 editor at the given draw scale.
  auto ui = std::make_unique<iplug::igraphics::IGraphics>(664, 462, scale);
  auto button = std::make_unique<ClickButton>();
  ClickButton* raw = button.get();
  // The editor owns the button after the move; the raw pointer returned is valid only while that
  // editor lives.
  ui->AttachControl(std::move(button), 5);
  p.OpenEditor(std::move(ui));
  return raw;
}

std::vector<std::vector<double>> Constant(double value, size_t n, int channels = 2) {
  // One vector per channel, each n samples long, every sample equal to value.
  return std::vector<std::vector<double>>(static_cast<size_t>(channels), std::vector<double>(n, value));
}

// Index of the largest magnitude.
size_t PeakIndex(const std::vector<double>& x) {
  size_t best = 0;
  // The strict > keeps the first of equal peaks; an empty vector gives 0.
  for (size_t i = 1; i < x.size(); ++i)
    if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
  return best;
}

} // namespace

TEST(ParamChangeRules, SourceAndNotAutomatableRules) {
  DataFolder folder;
  struct Case {
    int index;
    int source;
    double value;
    bool applied;
  };
  // klookahead and kgui_scale are refused from the host but accepted from the editor, preset
  // recall and reset; Threshold is accepted from the host but refused from kDelegate and from the
  // out-of-range sources 5 and -1.
  const Case cases[] = {
      {klookahead, iplug::kHost, 5.0, false},       {klookahead, iplug::kUI, 5.0, true},
      {klookahead, iplug::kPresetRecall, 5.0, true}, {klookahead, iplug::kReset, 5.0, true},
      {kgui_scale, iplug::kHost, 2.0, false},        {kgui_scale, iplug::kUI, 2.0, true},
      {kThreshold_db, iplug::kHost, -12.0, true},    {kThreshold_db, iplug::kDelegate, -12.0, false},
      {kThreshold_db, 5, -12.0, false},              {kThreshold_db, -1, -12.0, false},
  };
  for (const Case& c : cases) {
    host::PluginHost h;
    Morvane2& p = h.Plugin();
    // A sentinel value: if GetCurrentLatency still returns it after the call, the latency step did
    // not run.
    p.mLatencyToReport = 12345; // the latency step overwrites it only for accepted calls
    p.ParamAt(c.index)->Set(c.value);
    p.OnParamChange(c.index, static_cast<ParamSource>(c.source), -1);
    // The mirror equals the set value only when the call was accepted.
    EXPECT_EQ(p.MirrorValue(c.index) == c.value, c.applied) << p.ParamAt(c.index)->GetName() << " source " << c.source;
    EXPECT_EQ(p.GetCurrentLatency() != 12345, c.applied) << "latency step runs only for accepted calls";
  }
}

TEST(ParamChangeRules, MonitorAndUpdateCheckStoreOnEveryCall) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  // The mirror takes Monitor 2, then the parameter goes back to its default (5) unnotified.
  p.ParamAt(klisten_mode)->Set(2);
  p.OnParamChange(klisten_mode, iplug::kUI, -1);
  ASSERT_EQ(p.MirrorValue(klisten_mode), 2);
  // Monitor's mirror follows the parameter even on a host call that brings back its default.
  p.ParamAt(klisten_mode)->Set(5);
  p.OnParamChange(klisten_mode, iplug::kHost, -1);
  EXPECT_EQ(p.MirrorValue(klisten_mode), 5);
  for (double v : {1.0, 0.0}) {
    host::PluginHost fresh;
    Morvane2& q = fresh.Plugin();
    // The update-check mirror reads 1 before any notification and 0 after one, whether the
    // parameter was set to 1 or to 0.
    ASSERT_EQ(q.MirrorValue(konline_update_check), 1) << "not notified since creation";
    q.ParamAt(konline_update_check)->Set(v);
    q.OnParamChange(konline_update_check, iplug::kUI, -1);
    EXPECT_EQ(q.MirrorValue(konline_update_check), 0);
  }
}

// Under automation the meters, the gain-reduction report and "Set makeup gain" must see the
// whole time since the last reset: a push keeps them; only a change of how levels are
// measured starts them over.
TEST(ParamChangeRules, OnlyARealChangePushesAndMetersResetOnlyWhenTheMeasureChanges) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  ASSERT_TRUE(h.Prepare(48000.0, 256));
  h.ProcessBuffers(Constant(0.5, 1024), {}, 2);
  // Output peak after 1024 samples at 0.5; the checks below compare against this exact value.
  const double measured = p.ReadMeters().outputPeak;
  ASSERT_GT(measured, 0.4);
  ASSERT_GT(p.OutputHistogram()->largest, 0.0);
  // Sending the current normalized value counts as no change, so the meters keep their readings.
  h.SetParamFromHost(kThreshold_db, p.ParamAt(kThreshold_db)->GetNormalized()); // same value
  EXPECT_EQ(p.ReadMeters().outputPeak, measured);
  h.SetParamFromHost(kThreshold_db, 0.5);
  // A real change reaches the engine only with the next processed block; normalized 0.5 gives -24
  // dB here.
  h.ProcessBuffers(Constant(0.0, 64), {}, 2); // the engine takes a push at the next block
  EXPECT_EQ(p.Engine()->thresholdDb, -24.0);
  // Dry/wet and attack changes keep both the meters and the histogram.
  h.SetParamFromHost(kdry_wet, 0.5);
  h.SetParamFromHost(kAttack_ms, 0.3);
  EXPECT_EQ(p.ReadMeters().outputPeak, measured);
  EXPECT_GT(p.OutputHistogram()->largest, 0.0);
  // Normalized 0.5 switches the level detector to RMS, which changes what is measured, so the
  // meters and the output histogram go back to zero.
  h.SetParamFromHost(kLDet_mode, 0.5); // RMS
  EXPECT_EQ(p.ReadMeters().outputPeak, 0.0);
  EXPECT_EQ(p.OutputHistogram()->largest, 0.0);
  h.ProcessBuffers(Constant(0.5, 1024), {}, 2);
  // A change of the RMS window also resets the meters that the block before it filled.
  h.SetParamFromHost(kRMS_window, 0.2);
  EXPECT_EQ(p.ReadMeters().outputPeak, 0.0);
}

TEST(EditorActions, NeedTheEditorWhereTheyShow) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  // Without an editor both requests are dropped, not kept for later.
  p.OnParamChange(kaction_about_box, iplug::kUI, -1);
  p.OnParamChange(kaction_check_update, iplug::kUI, -1);
  EXPECT_FALSE(p.AboutBoxRequested());
  EXPECT_FALSE(p.UpdateCheckRequested());
  OpenEditor(p);
  p.OnParamChange(kaction_about_box, iplug::kUI, -1);
  p.OnParamChange(kaction_check_update, iplug::kUI, -1);
  EXPECT_TRUE(p.AboutBoxRequested());
  EXPECT_TRUE(p.UpdateCheckRequested());
  // The idle tick takes both requests, so both flags read false afterwards.
  h.PumpIdle(20.0);
  EXPECT_FALSE(p.AboutBoxRequested()) << "the idle tick takes the requests";
  EXPECT_FALSE(p.UpdateCheckRequested());
}

TEST(EditorActions, ScaleActions) {
  DataFolder folder;
  struct Case {
    int action;
    double fixedIndex; // for the fixed scale
    double scale;
    bool resize;
  };
  // Fixed-scale index i gives 0.5 + 0.25 × i, so 0 gives 0.5, 4 gives 1.5 and 10 gives 3.0; "from
  // editor" takes the editor's own draw scale 1.75 and requests no resize.
  const Case cases[] = {
      {kaction_reset_gui_scale, 0, 1.0, true}, {kaction_min_gui_scale, 0, 0.5, true},
      {kfixed_gui_scale, 0, 0.5, true},        {kfixed_gui_scale, 4, 1.5, true},
      {kfixed_gui_scale, 10, 3.0, true},       {kaction_gui_scale_from_editor, 0, 1.75, false},
  };
  for (const Case& c : cases) {
    host::PluginHost h;
    Morvane2& p = h.Plugin();
    OpenEditor(p, 1.75);
    // The scale starts at 2.0, so every case below is a change that the host must hear of.
    p.ParamAt(kgui_scale)->Set(2.0);
    ASSERT_FALSE(p.ResizeRequested());
    // The index of the fixed scale, which only kfixed_gui_scale reads.
    p.ExtraParamAt(kfixed_gui_scale)->Set(c.fixedIndex);
    // As the editor's controls send it: with the editor's draw scale.
    iplug::EditorActionArgs args;
    args.drawScale = p.GetUI()->GetDrawScale();
    p.OnEditorAction(c.action, args);
    EXPECT_DOUBLE_EQ(p.GuiScale(), c.scale) << c.action << "/" << c.fixedIndex;
    EXPECT_DOUBLE_EQ(p.ParamAt(kgui_scale)->Value(), c.scale);
    EXPECT_EQ(p.ResizeRequested(), c.resize);
    ASSERT_FALSE(h.Record().paramChanges.empty()) << "the host hears of the new scale";
    EXPECT_EQ(h.Record().paramChanges.back().index, kgui_scale);
  }
}

TEST(EditorActions, FixedScaleRequestsAResizeEvenWhenUnchanged) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  // Index 2 gives 0.5 + 2 × 0.25 = 1.0, equal to the current scale.
  p.ExtraParamAt(kfixed_gui_scale)->Set(2); // 100 %, the current scale
  p.OnParamChange(kfixed_gui_scale, iplug::kUI, -1);
  EXPECT_TRUE(p.ResizeRequested());
  // The resize is requested even so, while the host receives no parameter change.
  EXPECT_TRUE(h.Record().paramChanges.empty()) << "an unchanged value is not sent to the host";
}

TEST(EditorActions, SetMakeUpGainFromTheMeasuredOutputPeak) {
  DataFolder folder;
  struct Case {
    bool shift;
    bool autoMakeUp;
    bool signal;
    double expected;
  };
  // Output peak -3.04 dB with MakeUpGain 2 dB: q = -3.0, so 5.0 dB (4.9 with Shift).
  const Case cases[] = {{false, false, true, 5.0}, {true, false, true, 4.9},
                        {false, true, true, 2.0},  {false, false, false, 2.0}};
  for (const Case& c : cases) {
    host::PluginHost h;
    Morvane2& p = h.Plugin();
    ASSERT_TRUE(h.Prepare(48000.0, 256));
    // A threshold of +12 dB keeps the -5.04 dB signal uncompressed, so the output peak is the
    // input plus the 2 dB makeup, -3.04 dB.
    h.SetParamPlain(kThreshold_db, 12.0, iplug::kUI);
    h.SetParamPlain(kMakeupgain_db, 2.0, iplug::kUI);
    // With auto makeup on, or with no signal measured, the action leaves makeup at 2.0.
    h.SetParamPlain(kAutoMakeupgain, c.autoMakeUp ? 1 : 0, iplug::kUI);
    ClickButton* button = OpenEditor(p);
    // Shift is set both on the button and in args, the two places a click's Shift can be read
    // from.
    button->mod.S = c.shift;
    if (c.signal) h.ProcessBuffers(Constant(std::pow(10.0, -5.04 / 20.0), 4800), {}, 2);
    // The click's Shift comes with the action.
    iplug::EditorActionArgs args;
    args.shift = c.shift;
    p.OnEditorAction(kaction_set_makeup_gain, args);
    // The mirror and the parameter both take the new makeup value.
    EXPECT_NEAR(p.MirrorValue(kMakeupgain_db), c.expected, 1e-9) << "shift " << c.shift << " auto " << c.autoMakeUp;
    EXPECT_NEAR(p.ParamAt(kMakeupgain_db)->Value(), c.expected, 1e-9);
  }
}

// The reset is made by whoever comes next: a reader (nothing was processed meanwhile), or the
// next block, which then counts from nothing (the audio thread never waits for the clearing).
TEST(EditorActions, ResetMetersClearsFollowersAndHistograms) {
  DataFolder folder;
  for (const bool blockFirst : {false, true}) {
    host::PluginHost h;
    Morvane2& p = h.Plugin();
    ASSERT_TRUE(h.Prepare(48000.0, 256));
    h.ProcessBuffers(Constant(0.5, 1024), {}, 2);
    ASSERT_GT(LevelHistogram::Load(p.InputHistogram()->largest), 0.0);
    const double before = p.ReadMeters().outputPeak;
    ASSERT_GT(before, 0.0);
    // The reset action; one round reads first, the other processes a block first.
    p.OnParamChange(kaction_reset_meters_3, iplug::kUI, -1);
    if (blockFirst) {
      h.ProcessBuffers(Constant(0.0, 256), {}, 2);
      // The block after the reset sees silence, so the follower's peak hold falls near zero
      // instead of keeping 0.5.
      EXPECT_LT(p.Engine()->outputFollower.PeakHold(), 1e-9) << "the block starts them over";
    }
    // Either way, the reading is below the level measured before the reset.
    EXPECT_LT(p.ReadMeters().outputPeak, before);
    EXPECT_EQ(LevelHistogram::Load(p.InputHistogram()->largest), 0.0);
    EXPECT_EQ(LevelHistogram::Load(p.OutputHistogram()->largest), 0.0);
  }
}

TEST(Routing, PicksMainDetectorAndOutputChannels) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  // One-sample buffers: only the chosen pointers are compared, and no audio runs.
  double ch[4][1] = {};
  double o[2][1] = {};
  double* in[4] = {ch[0], ch[1], ch[2], ch[3]};
  double* out[2] = {o[0], o[1]};
  struct Case {
    int ni, no;
    bool sideChain;
    int mainL, mainR, detL, detR, outR;
  };
  // Each row gives input indices; for example {3,1,true} is a mono main on 0 with side-chain
  // channels 1 and 2 as the detector pair, and {3,2,true} is a stereo main with channel 2 feeding
  // both detector sides.
  const Case cases[] = {
      {2, 2, false, 0, 1, 0, 1, 1}, {3, 2, false, 0, 1, 0, 1, 1}, {4, 2, false, 0, 1, 0, 1, 1},
      {1, 1, false, 0, 0, 0, 0, 0}, {2, 1, false, 0, 0, 0, 0, 0}, {1, 2, false, 0, 0, 0, 0, 1},
      {1, 1, true, 0, 0, 0, 0, 0},  {2, 1, true, 0, 0, 1, 1, 0},  {3, 1, true, 0, 0, 1, 2, 0},
      {2, 2, true, 0, 1, 0, 1, 1},  {3, 2, true, 0, 1, 2, 2, 1},  {4, 2, true, 0, 1, 2, 3, 1},
      {1, 2, true, 0, 1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    Morvane2::Routing r;
    // A fresh Routing each case, filled from the same in and out arrays.
    p.RouteChannels(in, c.ni, out, c.no, c.sideChain, r);
    EXPECT_EQ(r.mainL, in[c.mainL]) << c.ni << "/" << c.no << "/" << c.sideChain;
    EXPECT_EQ(r.mainR, in[c.mainR]) << c.ni << "/" << c.no << "/" << c.sideChain;
    EXPECT_EQ(r.detL, in[c.detL]) << c.ni << "/" << c.no << "/" << c.sideChain;
    EXPECT_EQ(r.detR, in[c.detR]) << c.ni << "/" << c.no << "/" << c.sideChain;
    EXPECT_EQ(r.outL, out[0]);
    EXPECT_EQ(r.outR, out[c.outR]);
  }
}

TEST(Routing, SideChainDrivesTheDetector) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  ASSERT_TRUE(h.Prepare(48000.0, 256));
  // Threshold -30 dB, ratio 50, attack 0: a level above the threshold is pulled down almost at
  // once.
  h.SetParamPlain(kThreshold_db, -30.0, iplug::kUI);
  h.SetParamPlain(kRatio, 50.0, iplug::kUI);
  h.SetParamPlain(kAttack_ms, 0.0, iplug::kUI);
  const auto quietMain = Constant(0.01, 4800);
  // Main at -40 dB is below the threshold; a loud side-chain pulls it down.
  auto out = h.ProcessBuffers(quietMain, Constant(0.9, 4800), 2);
  // 0.01 is -40 dB, below the threshold, so with the detector on the main input it passes
  // unchanged despite the loud side-chain.
  EXPECT_NEAR(out[0].back(), 0.01, 1e-4) << "detector on the main input by default";
  // ksc_cfg 1 moves the detector to the side-chain, whose 0.9 lies above the threshold and pulls
  // the main below half its level.
  h.SetParamPlain(ksc_cfg, 1, iplug::kUI);
  out = h.ProcessBuffers(quietMain, Constant(0.9, 4800), 2);
  EXPECT_LT(out[0].back(), 0.005);
  EXPECT_LT(p.GetGainReductionDb(), -6.0);
}

// Each connected layout through the whole block road, every input channel carrying a level of
// its own: the monitors "Main" and "Det" put the routed main and detector pairs on the
// outputs, so each output shows which input reached it. One output channel holds the
// engine's right result.
TEST(Routing, EachLayoutPutsTheRoutedChannelsOnItsOutputs) {
  DataFolder folder;
  // A distinct level on each input channel, so an output's level tells which input reached it.
  constexpr double kMain[2] = {0.11, 0.22};
  constexpr double kSide[2] = {0.33, 0.44};
  enum Source { M0, M1, S0, S1 };
  const double level[4] = {kMain[0], kMain[1], kSide[0], kSide[1]};
  struct Case {
    int mains, sides, outs;
    bool sideChain; // "Detector Selector" "SideChain"
    int monitor;    // 0 "Main", 3 "Det"
    Source outL, outR; // outR only with two outputs
  };
  const Case cases[] = {
      {1, 0, 1, false, 0, M0, M0}, {1, 0, 1, false, 3, M0, M0},
      {1, 1, 1, true, 3, S0, S0},  {1, 1, 1, false, 3, M0, M0},
      {1, 2, 1, true, 3, S1, S1},  // mono with a stereo side-chain: the right detector channel
      {1, 2, 1, false, 3, M0, M0}, {1, 2, 1, true, 0, M0, M0},
      {2, 0, 2, false, 0, M0, M1}, {2, 0, 2, false, 3, M0, M1},
      {2, 1, 2, true, 3, S0, S0},  {2, 1, 2, false, 3, M0, M1},
      {2, 2, 2, true, 3, S0, S1},  {2, 2, 2, false, 3, M0, M1}, {2, 2, 2, true, 0, M0, M1},
  };
  constexpr size_t kFrames = 2048;
  for (const Case& c : cases) {
    host::PluginHost h;
    ASSERT_TRUE(h.Prepare(48000.0, 256));
    h.SetParamPlain(ksc_cfg, c.sideChain ? 1 : 0, iplug::kUI);
    h.SetParamPlain(klisten_mode, c.monitor, iplug::kUI);
    std::vector<std::vector<double>> mains, sides;
    // Only as many main and side-chain channels as the case connects.
    for (int i = 0; i < c.mains; ++i) mains.emplace_back(kFrames, kMain[i]);
    for (int i = 0; i < c.sides; ++i) sides.emplace_back(kFrames, kSide[i]);
    const auto out = h.ProcessBuffers(mains, sides, c.outs);
    const std::string what = std::to_string(c.mains) + " main, " + std::to_string(c.sides) + " side-chain, " +
                             std::to_string(c.outs) + " out, detector " + (c.sideChain ? "SideChain" : "Main") +
                             ", monitor " + std::to_string(c.monitor);
    // Only the last sample is compared, well after any start-up.
    EXPECT_DOUBLE_EQ(out[0].back(), level[c.outL]) << what;
    if (c.outs == 2) {
      EXPECT_DOUBLE_EQ(out[1].back(), level[c.outR]) << what;
    }
  }
}

TEST(MeterClock, SignalsEveryHundredMillisecondsOfAudio) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  // At 44100 Hz, 100 ms is 4410 samples; a block of 4409 falls one short.
  ASSERT_TRUE(h.Prepare(44100.0, 4409));
  h.ProcessBuffers(Constant(0.1, 4409), {}, 2);
  EXPECT_FALSE(p.MetersReady());
  // The next single sample completes the period, and the meters signal.
  h.ProcessBuffers(Constant(0.1, 1), {}, 2);
  EXPECT_TRUE(p.MetersReady());
  h.SetParamPlain(kos_mode, 2, iplug::kUI);
  // With OS mode 2 the period reads 17640, four times 4410.
  EXPECT_EQ(p.MeterPeriodSamples(), 17640);
}

// The counter after blocks of uneven lengths (longer than a period among them) is what a
// count sample by sample gives, and a tick is signalled exactly when one falls in the block.
TEST(MeterClock, CounterFollowsTheSamplesOverUnevenBlocks) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  ASSERT_TRUE(h.Prepare(8000.0, 2000));
  OpenEditor(p); // whose idle tick takes each refresh
  const int period = p.MeterPeriodSamples();
  // At 8000 Hz, 100 ms is 800 samples.
  ASSERT_EQ(period, 800);
  // Reference counter, advanced sample by sample and reset to 0 on reaching the period.
  int counter = 0;
  // For example, the block of 1600 after a counter of 1 resets twice, after 799 and after 800 more
  // samples, and ends at 1 with a tick.
  for (const int n : {1, 799, 1, 1600, 5, 1999, 800, 3, 797, 2000}) {
    bool tick = false;
    for (int t = 0; t < n; ++t)
      if (++counter >= period) {
        counter = 0;
        tick = true;
      }
    // Pumping idle first lets the editor take any refresh that is due, so MetersReady reflects
    // only the next block.
    h.PumpIdle(20.0); // the idle tick takes a refresh that is due
    ASSERT_FALSE(p.MetersReady());
    h.ProcessBuffers(Constant(0.1, n), {}, 2);
    EXPECT_EQ(p.MeterSamplesCounted(), counter) << "block of " << n;
    EXPECT_EQ(p.MetersReady(), tick) << "block of " << n;
  }
}

// What the host is told equals the delay an impulse takes through the whole plug-in.
TEST(Latency, ReportedEqualsMeasuredAtEveryOsModeWithAndWithoutLookAhead) {
  DataFolder folder;
  struct Case {
    double rate;
    double lookAheadMs;
  };
  const Case cases[] = {{48000.0, 0.0}, {48000.0, 5.0}, {44100.0, 0.0}, {44100.0, 10.0}, {96000.0, 5.0}};
  for (const Case& c : cases) {
    for (int osMode = 0; osMode <= 3; ++osMode) {
      host::PluginHost h;
      Morvane2& p = h.Plugin();
      h.SetHostName("REAPER");
      ASSERT_TRUE(h.Prepare(c.rate, 512));
      h.SetParamPlain(kThreshold_db, 12.0, iplug::kUI);
      h.SetParamPlain(klookahead, c.lookAheadMs, iplug::kUI);
      h.SetParamPlain(kos_mode, osMode, iplug::kUI);
      h.PumpIdle(20.0);
      // REAPER is told of latency at the idle tick, so the value is read after pumping it.
      const int reported = p.GetLatency();
      // Past the resamplers' start-up and the look-ahead delay's glide to its new length.
      const size_t at = static_cast<size_t>(c.rate * 0.5);
      auto in = Constant(0.0, at + 12000);
      // A single impulse of 0.5 on both channels.
      in[0][at] = in[1][at] = 0.5;
      const auto out = h.ProcessBuffers(in, {}, 2);
      // The measured delay is the peak's index minus the impulse's.
      EXPECT_EQ(static_cast<int>(PeakIndex(out[0])) - static_cast<int>(at), reported)
          << c.rate << " Hz, look-ahead " << c.lookAheadMs << " ms, OS Mode " << osMode;
      // Band-limited by the resamplers when oversampling, but clearly the impulse.
      EXPECT_GT(out[0][at + static_cast<size_t>(reported)], osMode == 0 ? 0.499 : 0.4);
    }
  }
}

// The host table of the latency rule, per format: most hosts of the list hear at once in every
// format, Live only from the VST2 module; ProTools hears at the start of the next block; any
// other host, identified or not, at the idle tick.
TEST(Latency, EachHostHearsAtItsMoment) {
  DataFolder folder;
  enum Moment { kAtOnce, kAtIdle, kAtBlock };
  struct Case {
    const char* hostName; // nullptr: never identified
    iplug::EAPI format;
    Moment moment;
  };
  const Case cases[] = {
      {"Fruity Wrapper", iplug::kAPIVST2, kAtOnce},      {"Fruity Wrapper", iplug::kAPIVST3, kAtOnce},   // 7
      {"Logic Pro", iplug::kAPIVST2, kAtOnce},           {"Logic Pro", iplug::kAPIVST3, kAtOnce},        // 21
      {"Logic Pro", iplug::kAPIAAX, kAtOnce},
      {"GarageBand", iplug::kAPIVST2, kAtOnce},          {"GarageBand", iplug::kAPIVST3, kAtOnce},       // 22
      {"PreSonus Studio One", iplug::kAPIVST2, kAtOnce}, {"PreSonus Studio One", iplug::kAPIVST3, kAtOnce}, // 26
      {"Waveform 12", iplug::kAPIVST2, kAtOnce},         {"Waveform 12", iplug::kAPIVST3, kAtOnce},      // 38
      {"SADiE", iplug::kAPIVST2, kAtOnce},               {"SADiE", iplug::kAPIVST3, kAtOnce},            // 45
      {"Ableton Live 11", iplug::kAPIVST2, kAtOnce},                                                     // 9: VST2 only
      {"Ableton Live 11", iplug::kAPIVST3, kAtIdle},     {"Ableton Live 11", iplug::kAPIAAX, kAtIdle},
      {"REAPER", iplug::kAPIVST2, kAtIdle},              {"REAPER", iplug::kAPIVST3, kAtIdle},           // 1
      {"Ardour", iplug::kAPIVST2, kAtIdle},              {"Ardour", iplug::kAPIVST3, kAtIdle},           // 28
      {"Unknown DAW", iplug::kAPIVST2, kAtIdle},         {"Unknown DAW", iplug::kAPIVST3, kAtIdle},      // 0
      {"ProTools", iplug::kAPIAAX, kAtBlock},            {"ProTools", iplug::kAPIVST3, kAtBlock},        // 2
      {nullptr, iplug::kAPIVST3, kAtIdle},                                                               // -1
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.hostName ? c.hostName : "unidentified") +
                             (c.format == iplug::kAPIVST2 ? ", VST2" : c.format == iplug::kAPIVST3 ? ", VST3" : ", AAX");
    host::PluginHost h(c.format);
    Morvane2& p = h.Plugin();
    ASSERT_TRUE(h.Prepare(48000.0, 256));
    if (c.hostName) h.SetHostName(c.hostName);
    // Reports made during Prepare are cleared, so only the OS mode change counts.
    auto& reports = h.Record().latencyReports;
    reports.clear();
    h.SetParamPlain(kos_mode, 1, iplug::kUI);
    // kAtOnce hosts hear of it during the parameter change itself.
    EXPECT_EQ(!reports.empty(), c.moment == kAtOnce) << what;
    h.PumpIdle(20.0);
    // After the idle tick, every host except the kAtBlock ones has heard.
    EXPECT_EQ(!reports.empty(), c.moment != kAtBlock) << what;
    h.ProcessBuffers(Constant(0.0, 256), {}, 2);
    // After one block every host has heard, and the last report equals ComputeLatency.
    EXPECT_FALSE(reports.empty()) << what;
    if (!reports.empty()) {
      EXPECT_EQ(reports.back(), p.ComputeLatency()) << what;
    }
    EXPECT_LE(reports.size(), 1u) << what << ": one report per change";
  }
}

namespace {

// A host that, inside the latency report, waits for another thread to take the plug-in's
// lock (as a host waits for its audio thread, which needs that lock for its block).
struct LockProbingHost : host::HostRecord {
  // Keeps the plug-in, so its lock can be probed from inside each host callback.
  explicit LockProbingHost(Morvane2& plugin) : p(plugin) {}
  void InformHostOfLatency(int latencySamples) override {
    host::HostRecord::InformHostOfLatency(latencySamples);
    Probe();
  }
  void InformHostOfParamChange(int paramIdx, double normalizedValue) override {
    host::HostRecord::InformHostOfParamChange(paramIdx, normalizedValue);
    Probe();
  }
  // Another thread tries the lock every millisecond for up to two seconds; taken is read only
  // after the join, and a lock never taken counts as a report made under the plug-in lock.
  void Probe() {
    bool taken = false;
    std::thread other([&] {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (!taken && std::chrono::steady_clock::now() < giveUp) {
        if (p.PluginLock().try_lock()) {
          p.PluginLock().unlock();
          taken = true;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    });
    other.join();
    if (!taken) ++reportsUnderLock;
  }
  Morvane2& p;
  int reportsUnderLock = 0;
};

} // namespace

TEST(Latency, NoReportIsMadeWithThePluginLockHeld) {
  DataFolder folder;
  struct Case {
    const char* hostName;
    const char* road;
  };
  // Three hosts, each hearing through a different road: at once from the parameter change, at the
  // next block, and at the stream reset after the rate change.
  const Case cases[] = {{"Logic Pro", "parameter change"}, {"ProTools", "block"}, {"REAPER", "stream reset"}};
  for (const Case& c : cases) {
    host::PluginHost h;
    Morvane2& p = h.Plugin();
    LockProbingHost probe(p);
    ASSERT_TRUE(h.Prepare(48000.0, 256));
    h.SetHostName(c.hostName);
    // Later host callbacks go to the probe instead of the host's record.
    p.SetHostBinding(&probe);
    h.SetParamPlain(kos_mode, 1, iplug::kUI);
    h.ProcessBuffers(Constant(0.0, 256), {}, 2);
    p.SetSampleRate(44100.0);
    // A new sample rate followed by a stream reset changes the latency, which is then reported on
    // that road.
    p.OnStreamReset();
    EXPECT_FALSE(probe.latencyReports.empty()) << c.road;
    EXPECT_EQ(probe.reportsUnderLock, 0) << c.hostName << ": report from the " << c.road << " held the lock";
    // The host record is bound again before the probe goes out of scope.
    p.SetHostBinding(&h.Record());
  }
}

TEST(EditorActions, ParametersTheyChangeAreToldToTheHostWithoutThePluginLock) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  LockProbingHost probe(p);
  ASSERT_TRUE(h.Prepare(48000.0, 256));
  // The scale is set to 2.0 first, so each action below changes it and sends one parameter change.
  h.SetParamPlain(kgui_scale, 2.0, iplug::kUI);
  p.SetHostBinding(&probe);
  p.OnParamChange(kaction_reset_gui_scale, iplug::kUI, -1);
  p.OnParamChange(kaction_min_gui_scale, iplug::kUI, -1);
  EXPECT_EQ(probe.paramChanges.size(), 2u);
  EXPECT_EQ(probe.reportsUnderLock, 0);
  p.SetHostBinding(&h.Record());
}

TEST(BadInput, OneOutputIsTheOnlyOneWrittenWhileTheResamplersStartUp) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  ASSERT_TRUE(h.Prepare(48000.0, 64));
  h.SetParamPlain(kos_mode, 2, iplug::kUI);
  // One input and one output; the second pointers below are null.
  p.SetChannelConnections(1, 1);
  // Just after a rebuild the resamplers deliver nothing yet and the block is silenced: only
  // through the outputs that exist.
  std::vector<double> in(64, 0.25), out(64, 1.0);
  double* inputs[2] = {in.data(), nullptr};
  // The output is primed with 1.0, so a 0.0 shows that the silencing wrote it.
  double* outputs[2] = {out.data(), nullptr};
  p.ProcessAudioBlock(inputs, outputs, 64);
  EXPECT_EQ(out[0], 0.0);
}

TEST(StreamReset, SameSettingsChangeNothing) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  h.SetHostName("REAPER");
  ASSERT_TRUE(h.Prepare(48000.0, 256));
  h.ProcessBuffers(Constant(0.5, 1024), {}, 2);
  const CompressorEngine* engine = p.Engine();
  const double peak = engine->outputFollower.PeakHold();
  const size_t reports = h.Record().latencyReports.size();
  // Preparing again with the same rate and block size keeps the engine object and its peak hold,
  // and sends no latency report.
  ASSERT_TRUE(h.Prepare(48000.0, 256));
  EXPECT_EQ(p.Engine(), engine);
  EXPECT_EQ(p.Engine()->outputFollower.PeakHold(), peak);
  EXPECT_EQ(h.Record().latencyReports.size(), reports);
  ASSERT_TRUE(h.Prepare(44100.0, 256));
  EXPECT_EQ(p.BuiltSampleRate(), 44100.0);
}

TEST(BadInput, BlocksOfAnyLengthNaNAndRateChangesLeaveNoLastingHarm) {
  DataFolder folder;
  for (int osMode : {0, 2}) {
    host::PluginHost h;
    Morvane2& p = h.Plugin();
    ASSERT_TRUE(h.Prepare(48000.0, 64));
    h.SetParamPlain(kos_mode, osMode, iplug::kUI);
    h.SetParamPlain(kDF_HP, 100.0, iplug::kUI);
    h.SetParamPlain(kdet_enable_filter, 1, iplug::kUI);
    h.SetParamPlain(kin_enable_filter, 1, iplug::kUI);
    std::vector<double> l(1000, 0.25), r(1000, 0.25), oL(1000), oR(1000);
    // A zero-length block, then one longer than the prepared 64.
    h.Process({l.data(), r.data()}, {}, {oL.data(), oR.data()}, 0);
    h.Process({l.data(), r.data()}, {}, {oL.data(), oR.data()}, 1000); // longer than prepared
    l[10] = std::numeric_limits<double>::quiet_NaN();
    r[11] = std::numeric_limits<double>::infinity();
    h.Process({l.data(), r.data()}, {}, {oL.data(), oR.data()}, 1000);
    // Only the left output is passed.
    h.Process({l.data(), r.data()}, {}, {oL.data()}, 1000); // right output disconnected
    // A NaN sample rate is refused.
    EXPECT_FALSE(h.Prepare(std::numeric_limits<double>::quiet_NaN(), 64));
    ASSERT_TRUE(h.Prepare(96000.0, 128)); // rate and block size change mid-stream
    // One second at 96000 Hz after all of the above.
    const auto out = h.ProcessBuffers(Constant(0.25, 48000), {}, 2);
    for (const auto& ch : out)
      for (double x : ch) ASSERT_TRUE(std::isfinite(x));
    EXPECT_NEAR(std::fabs(out[0].back()), 0.25, 0.02) << "OS Mode " << osMode << ": signal back, no lasting silence";
    EXPECT_LE(p.GetGainReductionDb(), 0.0);
  }
}

TEST(GainReduction, NeverAboveZeroAndFollowsCompression) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  ASSERT_TRUE(h.Prepare(48000.0, 256));
  EXPECT_LE(p.GetGainReductionDb(), 0.0);
  h.SetParamPlain(kThreshold_db, -20.0, iplug::kUI);
  h.SetParamPlain(kRatio, 4.0, iplug::kUI);
  h.ProcessBuffers(Constant(0.5, 24000), {}, 2);
  // 0.5 is -6.02 dB, 13.98 dB above -20; at ratio 4 three quarters of that, about 10.49 dB, is
  // taken off.
  EXPECT_NEAR(p.GetGainReductionDb(), -(20.0 * std::log10(0.5) + 20.0) * 0.75, 0.5);
  // Two seconds of silence at 48000 Hz: the reduction must not turn positive while it recovers.
  h.ProcessBuffers(Constant(0.0, 96000), {}, 2);
  EXPECT_LE(p.GetGainReductionDb(), 0.0);
}

TEST(RuntimeConcurrency, ParameterChangesResetsAndQueriesWhileBlocksRun) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  h.SetHostName("REAPER");
  ASSERT_TRUE(h.Prepare(48000.0, 128));
  std::atomic<bool> stop{false};
  // The audio thread processes fixed 128-sample blocks until stop is set.
  std::thread audio([&] {
    std::vector<double> l(128, 0.3), r(128, -0.3), oL(128), oR(128);
    while (!stop.load()) h.Process({l.data(), r.data()}, {}, {oL.data(), oR.data()}, 128);
  });
  // A third thread reads the gain reduction meanwhile; a sum of readings that are each at most 0
  // stays at most 0.
  std::thread queries([&] {
    double sum = 0.0;
    while (!stop.load()) sum += p.GetGainReductionDb();
    EXPECT_LE(sum, 0.0);
  });
  // The main thread mixes host and editor changes, OS mode switches every 15 steps, stream resets
  // every 20, meter resets and idle ticks.
  for (int i = 0; i < 60; ++i) {
    h.SetParamFromHost(kThreshold_db, (i % 10) / 10.0);
    h.SetParamFromEditor(kRatio, (i % 7) / 7.0);
    h.SetParamFromHost(kLDet_mode, (i % 3) / 2.0);
    // i / 15 % 4 gives 0, 1, 2, 3 for i = 0, 15, 30, 45, that is normalized 0, 1/3, 2/3 and 1.
    if (i % 15 == 0) h.SetParamFromEditor(kos_mode, (i / 15 % 4) / 3.0);
    if (i % 20 == 0) p.OnStreamReset();
    p.OnParamChange(kaction_reset_meters_1, iplug::kUI, -1);
    h.PumpIdle(20.0);
  }
  stop.store(true);
  audio.join();
  queries.join();
}

TEST(IdleTick, EditorStepsWaitForTheEditorAndAnOpenMenu) {
  DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  h.SetParamPlain(kgui_scale, 1.5, iplug::kUI);
  p.RequestMeterRefresh();
  p.mText = "Preset saved";
  p.mTitle = "Morvane2";
  p.mShowRequest = true;
  // With the editor closed, the scale change, the meter refresh and the message all stay pending.
  h.PumpIdle(20.0);
  EXPECT_TRUE(p.ResizeRequested()) << "requests wait while the editor is closed";
  EXPECT_TRUE(p.MetersReady());
  EXPECT_TRUE(p.mShowRequest);

  OpenEditor(p);
  // A popup menu is now open.
  p.GetUI()->SetPopupMenuState(1);
  // With the menu open, the meter refresh and the message go through, the message shown as title,
  // colon and text, but the resize waits and the draw scale stays 1.0.
  h.PumpIdle(20.0);
  EXPECT_TRUE(p.ResizeRequested()) << "postponed, never dropped, while the popup menu is open";
  EXPECT_FALSE(p.MetersReady());
  EXPECT_FALSE(p.mShowRequest);
  EXPECT_EQ(p.GetUI()->LastMessage(), "Morvane2: Preset saved");
  EXPECT_EQ(p.GetUI()->GetDrawScale(), 1.0);

  p.GetUI()->SetPopupMenuState(0);
  // 19 ms is one short of the 20 ms timer, so nothing runs yet.
  h.PumpIdle(19.0);
  EXPECT_TRUE(p.ResizeRequested()) << "the timer fires every 20 ms";
  // The next millisecond fires it: the resize is applied and the draw scale becomes 1.5, while
  // Width stays 664.
  h.PumpIdle(1.0);
  EXPECT_FALSE(p.ResizeRequested());
  EXPECT_EQ(p.GetUI()->GetDrawScale(), 1.5);
  EXPECT_EQ(p.GetUI()->Width(), 664);
}
