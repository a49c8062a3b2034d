#include "resources/artwork/bitmaps.h"

#include "resources/artwork/panel.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace morvane2::artwork {

namespace {

// The choices of each selector, in the order of the parameter's values: frame i shows choice i.
const std::vector<std::string_view> kMonitorChoices = {
    "Main", "Main + MB", "Main + MB + CL", "Det", "Det + Flt", "Out", "Delta"};
const std::vector<std::string_view> kChannelChoices = {"Stereo", "Left", "Right",
                                                       "Mid+Side", "Mid", "Side"};
const std::vector<std::string_view> kSlopeChoices = {"24dB", "48dB", "72dB", "96dB",
                                                     "120dB", "144dB", "168dB", "192dB"};
const std::vector<std::string_view> kDetectorChoices = {"Main", "SideChain"};
const std::vector<std::string_view> kCompTypeChoices = {"Classic", "Clean"};
const std::vector<std::string_view> kDetectionChoices = {"Peak", "RMS", "BS.1770"};
const std::vector<std::string_view> kGainStageChoices = {"Modern", "Vintage", "Vintage Clean"};

BitmapSpec Selector(std::string_view name, double w, const std::vector<std::string_view>& choices) {
  return {name, w, 28, static_cast<int>(choices.size()), false,
          [&choices, w](cairo_t* cr, int f) {
            DrawSelector(cr, Rect{0, 0, w, 28}, choices[static_cast<size_t>(f)]);
          }};
}

BitmapSpec Factor(std::string_view name, std::string_view label) {
  return {name, 24, 26, 2, false,
          [label](cairo_t* cr, int f) { DrawFactorButton(cr, Rect{0, 0, 24, 26}, label, f == 1); }};
}

// An image whose only use is its size.
BitmapSpec SizeOnly(std::string_view name, double w, double h) {
  return {name, w, h, 1, false, [](cairo_t*, int) {}};
}

std::vector<BitmapSpec> MakeTable() {
  std::vector<BitmapSpec> t = {
      {"background.png", panel::kWidth, panel::kHeight, 1, false,
       [](cairo_t* cr, int) { DrawBackground(cr); }},
      {"button_resize.png", 16, 16, 2, false,
       [](cairo_t* cr, int f) { DrawResizer(cr, Rect{0, 0, 16, 16}, f == 1); }},
      {"button_previous.png", 26, 26, 2, false,
       [](cairo_t* cr, int f) { DrawStepButton(cr, Rect{0, 0, 26, 26}, false, f == 1); }},
      {"button_next.png", 26, 26, 2, false,
       [](cairo_t* cr, int f) { DrawStepButton(cr, Rect{0, 0, 26, 26}, true, f == 1); }},
      {"pluginmenu.png", 26, 26, 2, false,
       [](cairo_t* cr, int f) { DrawMenuButton(cr, Rect{0, 0, 26, 26}, f == 1); }},
      {"iconupdateavailable.png", 12, 24, 2, false,
       [](cairo_t* cr, int f) { DrawUpdateIcon(cr, Rect{0, 0, 12, 24}, f == 1); }},
      Selector("selector_listen.png", 64, kMonitorChoices),
      Factor("ob_button_os1_small.png", "1x"),
      Factor("ob_button_os2_small.png", "2x"),
      Factor("ob_button_os4_small.png", "4x"),
      Factor("ob_button_os8_small.png", "8x"),
      Selector("selector_channel.png", 49, kChannelChoices),
      {"ob_button_small.png", 28, 28, 2, false,
       [](cairo_t* cr, int f) { DrawSwitch(cr, Rect{0, 0, 28, 28}, f == 1); }},
      {"simple_parameter_small.png", 48, 24, 1, false,
       [](cairo_t* cr, int) { DrawValueBox(cr, Rect{0, 0, 48, 24}); }},
      {"simple_parameter.png", 61, 22, 1, false,
       [](cairo_t* cr, int) { DrawValueBox(cr, Rect{0, 0, 61, 22}); }},
      Selector("selector_slope.png", 49, kSlopeChoices),
      Selector("selector_det_in.png", 48, kDetectorChoices),
      Selector("selector_cl.png", 64, kCompTypeChoices),
      Selector("selector_peaksel.png", 64, kDetectionChoices),
      Selector("selector_gainsel.png", 64, kGainStageChoices),
      {"ob_button1_small.png", 32, 20, 2, false,
       [](cairo_t* cr, int f) { DrawSetButton(cr, Rect{0, 0, 32, 20}, f == 1); }},
      {"slider_12-60db_base.png", 30, 222, 1, false,
       [](cairo_t* cr, int) { DrawSliderTrack(cr, Rect{0, 0, 30, 222}); }},
      {"slider_12-60db_act.png", 30, 30, 1, false,
       [](cairo_t* cr, int) { DrawSliderHandle(cr, Rect{0, 0, 30, 30}); }},
      {"led_meter_12-60db.png", 39, 234, meter::kLevelLamps + 1, true,
       [](cairo_t* cr, int f) { DrawLevelMeter(cr, f); }},
      {"gr_meter_0-60db.png", 39, 234, meter::kReductionLamps + 1, true,
       [](cairo_t* cr, int f) { DrawReductionMeter(cr, f); }},
      {"led_small.png", 13, 8, 2, false,
       [](cairo_t* cr, int f) { DrawClipLight(cr, Rect{0, 0, 13, 8}, f == 1); }},
      {"scope1_bot.png", 170, 170, 1, false,
       [](cairo_t* cr, int) {
         // The transfer graph's plot starts 20 right and 10 below its rectangle, 28-point cells.
         DrawScopeUnder(cr, Rect{0, 0, 152, 152}, Rect{4, 4, 144, 144}, 4, 4, 28, 28, 24, 14, true);
       }},
      {"scope1_top.png", 170, 170, 1, false,
       [](cairo_t* cr, int) { DrawScopeOver(cr, Rect{0, 0, 152, 152}, Rect{4, 4, 144, 144}); }},
      SizeOnly("scope1_draw.png", panel::kScope1W, panel::kScope1H),
      {"scope2_bot.png", 170, 66, 1, false,
       [](cairo_t* cr, int) {
         // The response graph's plot starts 20 right and 4 below its rectangle: 57 x 15 cells.
         DrawScopeUnder(cr, Rect{0, 5, 152, 60}, Rect{4, 9, 144, 52}, 2, 2, 57, 15, 24, 13, false);
       }},
      {"scope2_top.png", 170, 66, 1, false,
       [](cairo_t* cr, int) { DrawScopeOver(cr, Rect{0, 5, 152, 60}, Rect{4, 9, 144, 52}); }},
      SizeOnly("scope2_draw.png", panel::kScope2W, panel::kScope2H),
  };
  return t;
}

} // namespace

std::span<const BitmapSpec> Bitmaps() {
  static const std::vector<BitmapSpec> table = MakeTable();
  return table;
}

const BitmapSpec* FindBitmap(std::string_view name) {
  for (const BitmapSpec& b : Bitmaps())
    if (b.name == name) return &b;
  return nullptr;
}

std::unique_ptr<Canvas> Render(const BitmapSpec& spec) {
  auto canvas = std::make_unique<Canvas>(spec.Width(), spec.Height());
  cairo_t* cr = canvas->cr();
  for (int f = 0; f < spec.frames; ++f) {
    cairo_save(cr);
    const double dx = spec.sideBySide ? f * spec.frameWidth : 0;
    const double dy = spec.sideBySide ? 0 : f * spec.frameHeight;
    cairo_translate(cr, dx, dy);
    cairo_rectangle(cr, 0, 0, spec.frameWidth, spec.frameHeight);
    cairo_clip(cr);
    spec.draw(cr, f);
    cairo_restore(cr);
  }
  return canvas;
}

} // namespace morvane2::artwork
