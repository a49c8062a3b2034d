// The editor's layout on the recording back end: every control in order with its class,
// parameter, rectangle, tag and tooltip, the indices the plug-in keeps, the scale limits, the
// corner resizer, clicks on the meters; the meter refresh's values and texts; and no editor
// without a drawing surface.
#include "editor/controls.h"
#include "editor/editor_controller.h"
#include "editor/info_menu.h"
#include "editor/iscope1.h"
#include "editor/iscope2.h"
#include "editor/layout.h"
#include "editor/preset_menu.h"
#include "dsp/compressor_engine.h"
#include "editor_support.h"
#include "host/plugin_host.h"
#include "platform/graphics/igraphics_linux.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <typeinfo>
#include <vector>

using namespace iplug::igraphics;
using testing_support::DataFolder;

namespace {

// The plug-in with its editor laid out on the recording back end.
struct LaidOut {
  // Members are built in declaration order, so this folder exists before the host below is made
  // and outlives it.
  DataFolder folder;
  std::unique_ptr<host::PluginHost> host = std::make_unique<host::PluginHost>();
  // Binds through host, which is built on the line above; declaring plugin before host would
  // dereference an empty pointer.
  Morvane2& plugin = host->Plugin();
  // Does not own the surface: the graphics object is moved into the plug-in by OpenEditor, and
  // this pointer stays usable only while that editor is open.
  IGraphicsRecording* ui = nullptr;
  // Clock handed to the mouse events; Click moves it forward before every press.
  double timeMs = 0.0;

  // Prepares first (48 kHz, 256-sample blocks), then opens the editor on a 664 x 462 surface at
  // scale 1.0 and lays it out, so every test starts from the full control list that Table
  // describes.
  LaidOut() {
    host->Prepare(48000.0, 256);
    // The size matches the background bitmap's rectangle (0, 0, 664, 462) and the corner resizer's
    // far edges.
    auto graphics = std::make_unique<IGraphicsRecording>(664, 462, 1.0);
    // Resources are served from the compiled-in table; a name it does not know yields an empty
    // span.
    graphics->SetResourceLookup([](std::string_view name) -> std::span<const unsigned char> {
      const morvane2::resources::Resource* r = morvane2::resources::Find(name);
      return r ? r->bytes : std::span<const unsigned char>();
    });
    // The raw pointer is taken before the move below empties the unique_ptr.
    ui = graphics.get();
    plugin.OpenEditor(std::move(graphics));
    // Attaches the controls; run again, it must attach nothing (see ASecondLayoutAttachesNothing).
    LayoutEditor(*EditorOf(plugin), ui);
  }
  void Click(float x, float y) {
    // Each click is stamped one second after the previous one, so the times passed to the surface
    // only ever grow and stay far apart.
    timeMs += 1000.0;
    // IMouseMod(true, false) is the left button pressed and the right not; the release follows at
    // the same point.
    ui->ProcessMouseDown(x, y, IMouseMod(true, false), timeMs);
    ui->ProcessMouseUp(x, y, IMouseMod(true, false));
  }
  // Runs a loud block through the plug-in so that every follower holds a level.
  void Loud() {
    // Two channels of 4096 samples each, both filled with the same signal.
    std::vector<std::vector<double>> in(2, std::vector<double>(4096));
    // A sine of amplitude 0.9 (about -0.9 dBFS) at 0.05 radians per sample, a period of about 126
    // samples, so the block holds some 32 cycles.
    for (size_t i = 0; i < in[0].size(); ++i) in[0][i] = in[1][i] = 0.9 * std::sin(0.05 * static_cast<double>(i));
    host->ProcessBuffers(in, {}, 2);
  }
  // The meter tests put chosen values into the engine's followers, as if a signal had left them.
  CompressorEngine& Engine() { return const_cast<CompressorEngine&>(*plugin.Engine()); }
};

struct Row {
  const char* type; // the class, as typeid names it (a substring)
  int param;        // bound parameter, -1 for none
  IRECT rect;       // the rectangle, or empty for "not checked"
  // -1 for an untagged control; the preset menu carries 3, the info menu 1 and the makeup gain
  // button 5.
  int tag;
  const char* tooltip;
};

// The control list in order: the class, the bound parameter, some rectangles, the tags and
// the tooltips (the corner resizer is attached outside the list).
const std::vector<Row>& Table() {
  // Built once, on the first call. The 58 rows follow attach order, so row i is control index i;
  // the indices checked in StoredIndicesPointAtTheirControls count into this list.
  static const std::vector<Row> rows = {
      {"IVParameterControlHiddenHM", kgui_scale, IRECT(), -1, ""},
      {"IVParameterControlHiddenHM", ktoggle_tooltips, IRECT(), -1, ""},
      {"IVParameterControlHiddenHM", konline_update_check, IRECT(), -1, ""},
      {"IBBitmapControlHM", -1, IRECT(0, 0, 664, 462), -1, ""},
      {"IBPresetMenuHM", -1, IRECT(230, 57, 446, 83), 3, "Preset menu"},
      {"IBInfoMenuHM", -1, IRECT(200, 57, 226, 83), 1, "Plugin info and options"},
      {"IBUpdateControlHM", -1, IRECT(632, 2, 644, 26), -1, "Click to check for updates"},
      {"IBPopupMenuHM", klisten_mode, IRECT(462, 55, 526, 83), -1, "Monitor"},
      {"IBRadioButtonsControl4", kos_mode, IRECT(534, 57, 636, 83), -1, "OS mode"},
      {"IBPopupMenuHM", kin_cfg, IRECT(40, 151, 89, 179), -1, "Channel selector input"},
      {"IBSwitchControlHM", kin_enable_filter, IRECT(95, 151, 123, 179), -1, "Enable MB-filter input"},
      {"IBParameterControlHM", kMB_HP, IRECT(129, 152, 177, 176), -1, "LowCut MB-filter input (Hz)"},
      {"IBParameterControlHM", kMB_LP, IRECT(), -1, "HiCut MB-filter input (Hz)"},
      {"IBPopupMenuHM", kMB_SL, IRECT(), -1, "Slope MB-filter input"},
      {"IBPopupMenuHM", ksc_cfg, IRECT(309, 151, 357, 179), -1, "Detector selector"},
      {"IBPopupMenuHM", kdet_cfg, IRECT(), -1, "Channel selector detector"},
      {"IBSwitchControlHM", kdet_enable_filter, IRECT(), -1, "Enable filter detector"},
      {"IBParameterControlHM", kDF_HP, IRECT(), -1, "LowCut filter input (Hz)"},
      {"IBParameterControlHM", kDF_LP, IRECT(), -1, "HiCut filter input (Hz)"},
      {"IBPopupMenuHM", kDF_SL, IRECT(576, 151, 625, 179), -1, "Slope filter detector"},
      {"IBPopupMenuHM", kCL_type, IRECT(), -1, "Comp type"},
      {"IBPopupMenuHM", kLDet_mode, IRECT(), -1, "Detection mode"},
      {"IBParameterControlHM", kRMS_window, IRECT(191, 220, 252, 242), -1, "RMS window (ms)"},
      {"IBParameterControlHM", klookahead, IRECT(), -1, "Look ahead (ms)"},
      {"IBParameterControlHM", kmaxgr, IRECT(), -1, "MaxGr (dB)"},
      {"IBPopupMenuHM", kGainStage_mode, IRECT(), -1, "Gain stage mode"},
      {"IBParameterControlHM", kRatio, IRECT(), -1, "Ratio 1:x"},
      {"IBParameterControlHM", kKnee_db, IRECT(), -1, "Knee (dB)"},
      {"IBParameterControlHM", kAttack_ms, IRECT(), -1, "Attack (ms)"},
      {"IBParameterControlHM", kHold_ms, IRECT(), -1, "Hold (ms)"},
      {"IBParameterControlHM", kRelease_ms, IRECT(), -1, "Release (ms)"},
      {"IBSwitchControlHM", kAutoRelease, IRECT(), -1, "Auto release"},
      {"IBParameterControlHM", kMakeupgain_db, IRECT(), -1, "Makeup gain (dB)"},
      {"IBSwitchControlHM", kAutoMakeupgain, IRECT(), -1, "Auto makeup gain"},
      {"IBClickButtonControlHM", -1, IRECT(114, 365, 146, 385), 5, "Set makeup gain"},
      {"IBParameterControlHM", kdry_wet, IRECT(191, 412, 252, 434), -1, "Dry/Wet (%)"},
      {"IBSliderControlHM", kThreshold_db, IRECT(519, 219, 549, 441), -1, "Threshold (dB)"},
      {"IBBitmapControlHM", -1, IRECT(433, 214, 472, 448), -1, ""},
      {"IVClickControlHiddenHM", -1, IRECT(433, 214, 472, 448), -1, "Click to reset"},
      {"IBBitmapControlHM", -1, IRECT(471, 214, 510, 448), -1, ""},
      {"IVClickControlHiddenHM", -1, IRECT(471, 214, 510, 448), -1, "Click to reset"},
      {"IBBitmapControlHM", -1, IRECT(549, 214, 588, 448), -1, ""},
      {"IVClickControlHiddenHM", -1, IRECT(549, 214, 588, 448), -1, "Click to reset"},
      {"IBBitmapControlHM", -1, IRECT(588, 214, 627, 448), -1, ""},
      {"IVClickControlHiddenHM", -1, IRECT(588, 214, 627, 448), -1, "Click to reset"},
      {"IVTextControlHM", -1, IRECT(445, 430, 467, 439), -1, ""},
      {"IVTextControlHM", -1, IRECT(483, 430, 505, 439), -1, ""},
      {"IVTextControlHM", -1, IRECT(561, 430, 583, 439), -1, ""},
      {"IVTextControlHM", -1, IRECT(600, 430, 622, 439), -1, ""},
      {"IBBitmapControlHM", -1, IRECT(453, 223, 466, 231), -1, ""},
      {"IBBitmapControlHM", -1, IRECT(491, 223, 504, 231), -1, ""},
      {"IBBitmapControlHM", -1, IRECT(608, 223, 621, 231), -1, ""},
      {"IBitmapControl", -1, IRECT(268, 212, 438, 382), -1, ""},
      {"IScope1", -1, IRECT(272, 216, 416, 360), -1, ""},
      {"IBitmapControl", -1, IRECT(268, 212, 438, 382), -1, "Gain transfer graph and signal heat map"},
      {"IBitmapControl", -1, IRECT(268, 375, 438, 441), -1, ""},
      {"IScope2", -1, IRECT(272, 384, 416, 436), -1, ""},
      {"IBitmapControl", -1, IRECT(268, 375, 438, 441), -1, "Impulse response graph"},
  };
  return rows;
}

// The first cast that succeeds wins, so a listed class that derives from another listed class must
// be tried before it; IBitmapControl is tried last. An unlisted class falls back to typeid's
// implementation-defined name, which then fails the comparison with the table.
std::string ClassOf(IControl* c) {
  if (dynamic_cast<IVParameterControlHiddenHM*>(c)) return "IVParameterControlHiddenHM";
  if (dynamic_cast<IVClickControlHiddenHM*>(c)) return "IVClickControlHiddenHM";
  if (dynamic_cast<IVTextControlHM*>(c)) return "IVTextControlHM";
  if (dynamic_cast<IBBitmapControlHM*>(c)) return "IBBitmapControlHM";
  if (dynamic_cast<IBPresetMenuHM*>(c)) return "IBPresetMenuHM";
  if (dynamic_cast<IBInfoMenuHM*>(c)) return "IBInfoMenuHM";
  if (dynamic_cast<IBUpdateControlHM*>(c)) return "IBUpdateControlHM";
  if (dynamic_cast<IBPopupMenuHM*>(c)) return "IBPopupMenuHM";
  if (dynamic_cast<IBRadioButtonsControl4*>(c)) return "IBRadioButtonsControl4";
  if (dynamic_cast<IBSwitchControlHM*>(c)) return "IBSwitchControlHM";
  if (dynamic_cast<IBParameterControlHM*>(c)) return "IBParameterControlHM";
  if (dynamic_cast<IBClickButtonControlHM*>(c)) return "IBClickButtonControlHM";
  if (dynamic_cast<IBSliderControlHM*>(c)) return "IBSliderControlHM";
  if (dynamic_cast<IScope1*>(c)) return "IScope1";
  if (dynamic_cast<IScope2*>(c)) return "IScope2";
  if (dynamic_cast<IBitmapControl*>(c)) return "IBitmapControl";
  return typeid(*c).name();
}

} // namespace

TEST(EditorLayout, EveryControlInOrderWithItsParameterRectangleTagAndTooltip) {
  LaidOut e;
  const std::vector<Row>& rows = Table();
  // ASSERT rather than EXPECT: with a different count the loop would read past one of the two
  // lists.
  ASSERT_EQ(e.ui->NControls(), static_cast<int>(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("control " + std::to_string(i) + " (" + rows[i].type + ")");
    IControl* c = e.ui->GetControl(static_cast<int>(i));
    EXPECT_EQ(ClassOf(c), rows[i].type);
    // The table writes -1 for "no parameter"; it is mapped to the library's own constant before
    // comparing.
    EXPECT_EQ(c->GetParamIdx(), rows[i].param == -1 ? iplug::igraphics::kNoParameter : rows[i].param);
    // A default IRECT is the table's "not checked" mark, so only the listed rectangles are
    // compared.
    if (rows[i].rect != IRECT()) {
      EXPECT_EQ(c->GetRECT(), rows[i].rect);
    }
    EXPECT_EQ(c->GetTag(), rows[i].tag);
    EXPECT_STREQ(c->GetTooltip(), rows[i].tooltip);
    // No control is placed in a group.
    EXPECT_EQ(c->GetGroup(), "");
  }
  // The text entry and the popup menu are attached beside the list; the preset and save prompts
  // depend on them.
  EXPECT_NE(e.ui->GetTextEntryControl(), nullptr);
  EXPECT_NE(e.ui->GetPopupMenuControl(), nullptr);
  EXPECT_FALSE(e.ui->MultiTouchEnabled());
  EXPECT_TRUE(e.ui->MouseOverEnabled());
  EXPECT_TRUE(EditorOf(e.plugin)->mLayoutDone);
  // All three faces must be loaded by the layout; the stream names the missing one.
  for (const char* font : {"Roboto-Regular", "Verdana Normal", "Verdana Bold"}) EXPECT_TRUE(e.ui->HasFont(font)) << font;
}

TEST(EditorLayout, StoredIndicesPointAtTheirControls) {
  LaidOut e;
  // Meters [0] input, [1] detector, [2] output, [3] gain reduction; lights; read-outs.
  const std::array<int, 11> expected{37, 39, 43, 41, 49, 50, 51, 45, 46, 47, 48};
  EXPECT_EQ(EditorOf(e.plugin)->mMeterControls, expected);
  // Row 6 of the table, the update icon.
  EXPECT_EQ(EditorOf(e.plugin)->mUpdateIconIndex, 6);
  EXPECT_EQ(EditorOf(e.plugin)->mScope1Index, 53);
  EXPECT_EQ(EditorOf(e.plugin)->mScope2Index, 56);
  // The stored pointers must be the very controls at the stored indices, not copies or other
  // scopes.
  EXPECT_EQ(EditorOf(e.plugin)->mScope1, e.ui->GetControl(53));
  EXPECT_EQ(EditorOf(e.plugin)->mScope2, e.ui->GetControl(56));
  // Read-outs start at "-inf", the gain reduction at 0.0.
  const char* texts[4] = {"-inf", "-inf", "0.0", "-inf"};
  for (int k = 0; k < 4; ++k) {
    // Slots 7 to 10 are the read-outs; slot 9 is the one at x 561, under the gain meter, hence its
    // "0.0".
    auto* t = dynamic_cast<ITextControl*>(e.ui->GetControl(EditorOf(e.plugin)->mMeterControls[static_cast<size_t>(7 + k)]));
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->GetStr(), texts[k]);
    // A click on a read-out passes through to the reset area below it; the probe at (450, 434) in
    // ClicksAnywhereOnAMeterResetIt relies on this.
    EXPECT_TRUE(t->GetIgnoreMouse());
  }
  // The response graph's settings.
  EXPECT_EQ(EditorOf(e.plugin)->mScope2->mTextSize, 11.f);
  // In IColor the alpha channel comes first, so the curve is light grey at 191 of 255 opacity.
  EXPECT_EQ(EditorOf(e.plugin)->mScope2->mCurveColor, IColor(191, 223, 223, 223));
}

TEST(EditorLayout, ScaleLimitsAndTheCornerResizer) {
  LaidOut e;
  EXPECT_EQ(e.ui->GetMinScale(), 0.5);
  EXPECT_EQ(e.ui->GetMaxScale(), 3.0);
  ICornerResizerControl* resizer = e.ui->GetCornerResizer();
  ASSERT_NE(resizer, nullptr);
  EXPECT_NE(dynamic_cast<IBCornerResizerControlHM*>(resizer), nullptr);
  // A 16 x 16 square in the bottom right corner: 664 - 16 = 648 and 462 - 16 = 446.
  EXPECT_EQ(resizer->GetRECT(), IRECT(648, 446, 664, 462));
  EXPECT_EQ(e.ui->GetResizeMode(), EResizeMode::Scale);
  EXPECT_TRUE(e.ui->GetLayoutOnResize());
  // Scales outside the limits are held to them.
  e.ui->Resize(664, 462, 5.0);
  EXPECT_EQ(e.ui->GetDrawScale(), 3.0);
  e.ui->Resize(664, 462, 0.1);
  EXPECT_EQ(e.ui->GetDrawScale(), 0.5);
}

TEST(EditorLayout, ASecondLayoutAttachesNothing) {
  LaidOut e;
  const int n = e.ui->NControls();
  const auto meters = EditorOf(e.plugin)->mMeterControls;
  // A value no layout would store; if the second layout stored the index again, this would be
  // overwritten with 6.
  EditorOf(e.plugin)->mUpdateIconIndex = -7;
  LayoutEditor(*EditorOf(e.plugin), e.ui);
  EXPECT_EQ(e.ui->NControls(), n);
  EXPECT_EQ(EditorOf(e.plugin)->mMeterControls, meters);
  EXPECT_EQ(EditorOf(e.plugin)->mUpdateIconIndex, -7) << "no index stored the second time";
}

TEST(EditorLayout, WithoutADrawingSurfaceNoEditorIsOfferedAndThePluginKeepsWorking) {
  DataFolder folder;
  host::PluginHost host;
  host.Prepare(48000.0, 256);
  Morvane2& p = host.Plugin();
  ASSERT_TRUE(p.HasUI());
  ASSERT_TRUE(p.mMakeGraphicsFunc && p.mLayoutFunc) << "the host installs the editor functions, as the modules do";
  // The platform's own context, whose window never opened (as without a display).
  EXPECT_EQ(p.OpenEditorFromFunctions([](IGraphics&) { return false; }), nullptr);
  EXPECT_FALSE(p.HasUI());
  EXPECT_FALSE(p.EditorExists());
  // The layout never ran, so the editor state keeps its flag cleared.
  EXPECT_FALSE(EditorOf(p)->mLayoutDone);
  // A constant 0.5 on both channels for 2048 samples; a peak above 0.01 at the output shows audio
  // still flows without an editor.
  std::vector<std::vector<double>> in(2, std::vector<double>(2048, 0.5));
  const auto out = host.ProcessBuffers(in, {}, 2);
  double peak = 0.0;
  for (double v : out[0]) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.01);
  // An idle tick with no editor present must run without touching any control.
  p.PumpIdleTimer(100.0);
}

TEST(EditorLayout, ClicksAnywhereOnAMeterResetIt) {
  LaidOut e;
  // Points across each meter, including under the graph frames' edge (x 433 to 438), under
  // the clip lights and under the read-outs.
  struct Probe {
    float x, y;
  };
  // The x bands decide the meter: 433 to 471 input, 471 to 510 detector, 549 to 588 gain
  // reduction, 588 and beyond output. So 589 counts as output, and 433.5 and 437.9 lie under the
  // right edge of the graph frames (which end at 438).
  const Probe probes[] = {{433.5f, 300.f}, {436.f, 220.f}, {437.9f, 440.f}, {455.f, 226.f}, {450.f, 434.f},
                          {471.5f, 300.f}, {495.f, 226.f}, {490.f, 434.f}, {550.f, 300.f}, {570.f, 434.f},
                          {589.f, 300.f}, {610.f, 226.f}, {626.f, 434.f}};
  // At -30 dB the loud block, peaking near -0.9 dBFS, is pulled down, so the gain follower holds a
  // value below unity.
  e.host->SetParamPlain(kThreshold_db, -30.0, iplug::kUI); // so that the gain is reduced
  for (const Probe& p : probes) {
    SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
    // Refills every follower before each probe, because the previous probe's click has reset one
    // of them.
    e.Loud();
    const bool input = p.x < 471.f, detector = p.x >= 471.f && p.x < 510.f, gain = p.x >= 549.f && p.x < 588.f;
    // What the meters show: a reset waits for whoever reads or processes next.
    auto peakHold = [&] {
      const Morvane2::MeterReadings r = e.plugin.ReadMeters();
      return input ? r.inputPeak : detector ? r.detectorPeak : gain ? r.gainPeak : r.outputPeak;
    };
    const double before = peakHold();
    // A meter already at its reset value would make the check after the click meaningless. Gain
    // reduction resets to 1.0 (unity gain), the level meters to 0.0.
    ASSERT_NE(before, gain ? 1.0 : 0.0);
    e.Click(p.x, p.y);
    EXPECT_EQ(peakHold(), gain ? 1.0 : 0.0) << "the meter was reset";
  }
}

// --- the meter refresh ---

namespace {

// Decibels to linear amplitude: FromDb(-6) is about 0.501 and FromDb(20) is 10.
double FromDb(double db) { return std::pow(10.0, db / 20.0); }

struct Meters : LaidOut {
  // Followers at the given values, then one idle tick with the meters ready.
  void Refresh(double display, double peak, double gainDisplay, double gainPeak) {
    // The input, detector and output followers get the same values, so meter slots 0, 1 and 2 must
    // all agree.
    for (MeterFollower* f : {&Engine().inputFollower, &Engine().detectorFollower, &Engine().outputFollower}) {
      f->display.store(display);
      f->peakHold.store(peak);
    }
    Engine().gainFollower.display.store(gainDisplay);
    Engine().gainFollower.peakHold.store(gainPeak);
    // A request followed by one timer tick carries the stored values to the controls; afterwards
    // the ready flag must be cleared, showing the tick used the request up.
    plugin.RequestMeterRefresh();
    plugin.OnTimer();
    EXPECT_FALSE(plugin.MetersReady());
  }
  // Slot numbers index mMeterControls: 0 to 3 are the meters, 4 to 6 the lights, 7 to 10 the
  // read-outs.
  double Value(int slot) { return ui->GetControl(EditorOf(plugin)->mMeterControls[static_cast<size_t>(slot)])->GetValue(); }
  std::string Text(int slot) {
    return dynamic_cast<ITextControl*>(ui->GetControl(EditorOf(plugin)->mMeterControls[static_cast<size_t>(slot)]))->GetStr();
  }
};

} // namespace

TEST(MeterRefresh, MeterValuesFromTheFollowersDisplay) {
  struct Case {
    double display, gainDisplay;
    double level, gain;
  };
  // The expected level values fit (dB + 60) / 72 clamped to [0, 1]: 0 dB gives 60/72, -30 dB gives
  // 30/72, and +12 dB or more gives 1. Gain reduction is 1 - (dB + 60) / 60 clamped, so 0 dB gives
  // 0, -30 dB gives 0.5, and 0.5 (about -6.02 dB) gives about 0.1003. Zero and 6.309e-8 (about
  // -144 dB) land at the bottom of both scales. A display of -1.0 reads like 1.0 (0 dB), and 2.0
  // (+6 dB) gives a gain below zero, held at 0.
  const Case cases[] = {
      {1.0, 1.0, 60.0 / 72.0, 0.0},
      {FromDb(12.0), FromDb(-60.0), 1.0, 1.0},
      {FromDb(20.0), FromDb(-80.0), 1.0, 1.0},
      {FromDb(-60.0), 0.5, 0.0, 1.0 - (20.0 * std::log10(0.5) + 60.0) / 60.0},
      {FromDb(-30.0), FromDb(-30.0), 30.0 / 72.0, 0.5},
      {0.0, 0.0, 0.0, 1.0},
      {6.309e-8, 6.309e-8, 0.0, 1.0},
      {-1.0, 2.0, 60.0 / 72.0, 0.0},
  };
  Meters m;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.display) + " / " + std::to_string(c.gainDisplay));
    m.Refresh(c.display, c.display, c.gainDisplay, c.gainDisplay);
    for (int slot : {0, 1, 2}) EXPECT_NEAR(m.Value(slot), c.level, 1e-9);
    EXPECT_NEAR(m.Value(3), c.gain, 1e-9);
  }
}

TEST(MeterRefresh, ReadOutTextsAndClipLightsFromThePeakHolds) {
  struct Case {
    double peak;
    const char* text;
    double light;
    double gainPeak;
    const char* gainText;
  };
  // Read-outs show peaks in dB with one decimal. -0.04 dB rounds to "0.0" rather than "-0.0", and
  // -0.06 dB to "-0.1". Levels as low as 6.309e-8 read "-inf" while gain reduction reads "-144.0",
  // and -143.9 dB still prints as a number. A light turns on only above 0 dB: +0.1 dB lights it,
  // exactly 0 dB does not.
  const Case cases[] = {
      {1.0, "0.0", 0.0, 1.0, "0.0"},
      {FromDb(0.1), "0.1", 1.0, FromDb(-6.0), "-6.0"},
      {6.309e-8, "-inf", 0.0, 6.309e-8, "-144.0"},
      {0.0, "-inf", 0.0, 0.0, "-144.0"},
      {FromDb(-0.04), "0.0", 0.0, FromDb(-0.04), "0.0"},
      {FromDb(-0.06), "-0.1", 0.0, FromDb(-0.06), "-0.1"},
      {FromDb(-143.9), "-143.9", 0.0, FromDb(-12.36), "-12.4"},
      {FromDb(6.0), "6.0", 1.0, 1.0, "0.0"},
  };
  Meters m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Display values stay fixed here, so only the peak holds change between cases.
    m.Refresh(0.5, c.peak, 1.0, c.gainPeak);
    for (int slot : {7, 8, 10}) EXPECT_EQ(m.Text(slot), c.text);
    EXPECT_EQ(m.Text(9), c.gainText);
    for (int slot : {4, 5, 6}) EXPECT_EQ(m.Value(slot), c.light);
  }
}

TEST(MeterRefresh, UnchangedValuesAndTextsAreNotRedrawn) {
  Meters m;
  m.Refresh(0.5, 0.7, 0.8, 0.6);
  // Drawing clears every dirty mark, and ClearRecords empties the record, so only what the second,
  // identical refresh causes is seen.
  m.ui->DrawDirty();
  m.ui->ClearRecords();
  m.Refresh(0.5, 0.7, 0.8, 0.6);
  for (int slot = 0; slot < 11; ++slot)
    EXPECT_FALSE(m.ui->GetControl(EditorOf(m.plugin)->mMeterControls[static_cast<size_t>(slot)])->IsDirty()) << slot;
  // The transfer graph is marked even though nothing changed; the draw count below shows the mark
  // produces no drawing.
  EXPECT_TRUE(EditorOf(m.plugin)->mScope1->IsDirty()) << "the transfer graph is marked at every refresh";
  m.ui->DrawDirty();
  for (int slot = 0; slot < 11; ++slot)
    EXPECT_EQ(m.ui->DrawCount(m.ui->GetControl(EditorOf(m.plugin)->mMeterControls[static_cast<size_t>(slot)])), 0) << slot;
  EXPECT_EQ(m.ui->DrawCount(EditorOf(m.plugin)->mScope1), 0) << "its markers and heat maps did not move: nothing of it is redrawn";

  // One change redraws only what changed.
  m.ui->ClearRecords();
  // The display drops from 0.5 to 0.25 while the peaks stay the same. The level meters get new
  // values (0.5 is about -6 dB, giving 54/72; 0.25 gives about 47.96/72), but the read-outs, which
  // show peaks, keep their text.
  m.Refresh(0.25, 0.7, 0.8, 0.6);
  EXPECT_TRUE(m.ui->GetControl(EditorOf(m.plugin)->mMeterControls[0])->IsDirty());
  EXPECT_FALSE(m.ui->GetControl(EditorOf(m.plugin)->mMeterControls[7])->IsDirty()) << "same read-out text";
  EXPECT_FALSE(m.ui->GetControl(EditorOf(m.plugin)->mMeterControls[3])->IsDirty()) << "same gain reduction";
}

TEST(MeterRefresh, SetControlValueIfChangedTreatsNaNAsAChange) {
  Meters m;
  IControl* meter = m.ui->GetControl(EditorOf(m.plugin)->mMeterControls[0]);
  m.ui->DrawDirty();
  // The same value again leaves the control clean.
  EditorOf(m.plugin)->SetControlValueIfChanged(EditorOf(m.plugin)->mMeterControls[0], meter->GetValue());
  EXPECT_FALSE(meter->IsDirty());
  // NaN compares unequal to every value, itself included, so each NaN counts as new; the second
  // NaN call below relies on this.
  EditorOf(m.plugin)->SetControlValueIfChanged(EditorOf(m.plugin)->mMeterControls[0], std::nan(""));
  EXPECT_TRUE(meter->IsDirty());
  m.ui->DrawDirty();
  EditorOf(m.plugin)->SetControlValueIfChanged(EditorOf(m.plugin)->mMeterControls[0], std::nan(""));
  EXPECT_TRUE(meter->IsDirty()) << "NaN against NaN is a change";
  EditorOf(m.plugin)->SetControlValueIfChanged(EditorOf(m.plugin)->mMeterControls[0], 0.5);
  EXPECT_EQ(meter->GetValue(), 0.5);
}

TEST(MeterRefresh, TheTransferGraphGetsItsMarkersHistogramsAndCurve) {
  Meters m;
  // The loud block gives the transfer graph levels to place as markers and to fill its histograms
  // with.
  m.Loud();
  m.plugin.RequestMeterRefresh();
  m.plugin.OnTimer();
  // Records are cleared before drawing, so the records below hold exactly one draw of the graph.
  m.ui->ClearRecords();
  m.ui->DrawDirty();
  const auto records = m.ui->RecordsOf(EditorOf(m.plugin)->mScope1);
  EXPECT_GT(records.size(), 20u) << "labels, threshold, curve, heat map and markers";
  EXPECT_GT(EditorOf(m.plugin)->mScope1->InputHistogram().binCount, 0);
  // A rebuild hands the graphs over at the next tick: they recompute from a new snapshot.
  m.host->Prepare(44100.0, 256);
  EXPECT_FALSE(EditorOf(m.plugin)->mScope1->RecomputePending()) << "nothing reaches the editor off its thread";
  m.plugin.OnTimer();
  EXPECT_TRUE(EditorOf(m.plugin)->mScope1->RecomputePending());
  EXPECT_TRUE(EditorOf(m.plugin)->mScope2->RecomputePending());
}

// Editing a parameter marks for recomputing exactly the graphs whose curve it changes: every
// engine setting the transfer graph, Comp Type, Attack, Release, AutoRelease and Hold the
// response graph as well, OS Mode (a new processing rate) both; routing, mixing and display
// settings neither.
TEST(GraphRecompute, EachParameterMarksExactlyTheGraphsItChanges) {
  LaidOut e;
  struct Case {
    int param;
    bool transfer, response;
  };
  const Case cases[] = {
      {ktoggle_tooltips, false, false}, {konline_update_check, false, false}, {klisten_mode, false, false},
      {kos_mode, true, true},           {kin_cfg, false, false},              {kin_enable_filter, false, false},
      {kMB_HP, true, false},            {kMB_LP, true, false},                {kMB_SL, true, false},
      {ksc_cfg, false, false},          {kdet_cfg, false, false},             {kdet_enable_filter, false, false},
      {kDF_HP, true, false},            {kDF_LP, true, false},                {kDF_SL, true, false},
      {kCL_type, true, true},           {kLDet_mode, true, false},            {kRMS_window, true, false},
      {klookahead, true, false},        {kmaxgr, true, false},                {kGainStage_mode, true, false},
      {kRatio, true, false},            {kKnee_db, true, false},              {kAttack_ms, true, true},
      {kHold_ms, true, true},           {kRelease_ms, true, true},            {kAutoRelease, true, true},
      {kMakeupgain_db, true, false},    {kAutoMakeupgain, true, false},       {kdry_wet, false, false},
      {kThreshold_db, true, false},
  };
  IScope1* transfer = EditorOf(e.plugin)->mScope1;
  IScope2* response = EditorOf(e.plugin)->mScope2;
  ASSERT_TRUE(transfer && response);
  for (const Case& c : cases) {
    const iplug::IParam* p = e.plugin.GetParam(c.param);
    ASSERT_TRUE(p);
    // Settled: whatever was pending is drawn.
    e.plugin.OnTimer();
    transfer->SetDirty(false);
    response->SetDirty(false);
    e.ui->DrawDirty();
    ASSERT_FALSE(transfer->RecomputePending());
    ASSERT_FALSE(response->RecomputePending());
    // One step (one choice) away.
    const double next = p->Value() + p->GetStep() <= p->GetMax() ? p->Value() + p->GetStep() : p->Value() - p->GetStep();
    // The edit is sent as if from the editor; the tick that follows passes it on to the graphs.
    e.host->SetParamPlain(c.param, next, iplug::kUI);
    e.plugin.OnTimer();
    EXPECT_EQ(transfer->RecomputePending(), c.transfer) << p->GetName();
    EXPECT_EQ(response->RecomputePending(), c.response) << p->GetName();
  }
}
