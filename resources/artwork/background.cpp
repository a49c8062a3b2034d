// The background: header with the name and the toolbar captions, the two group panels, and
// every caption, unit and scale next to the control it names (the editor has no label
// controls, so all words on the panel live here).
#include "resources/artwork/bitmaps.h"
#include "resources/artwork/panel.h"
#include "resources/artwork/style.h"

#include <string>

namespace morvane2::artwork {

using namespace style;

namespace {

Rect Frame(const Placement& p) {
  const BitmapSpec* b = FindBitmap(p.bitmap);
  return {p.x, p.y, b->frameWidth, b->frameHeight};
}

void PanelBox(cairo_t* cr, Rect r) {
  DropShadow(cr, r, 7, 2, 4, 0.6);
  FillRoundedRect(cr, r, 7, Rgb(0x0b0c0f));
  const Rect body = r.Inset(0.5);
  FillRoundedRectV(cr, body, 6.5, kPanelTop, kPanelBottom);
  TopEdgeLight(cr, body, 6.5, 0.75, 0.07);
}

void Groove(cairo_t* cr, double x, double y0, double y1) {
  Line(cr, x, y0, x, y1, 0.5, Color{0, 0, 0, 0.55});
  Line(cr, x + 0.5, y0, x + 0.5, y1, 0.5, Color{1, 1, 1, 0.045});
}

// A caption centred on cx: the words, then the unit in a quieter tone.
void Caption(cairo_t* cr, std::string_view words, std::string_view unit, double cx,
             double baseline) {
  const double gap = 2.75;
  const double w1 = TextWidth(cr, kCaptionText, words);
  const double w2 = unit.empty() ? 0 : TextWidth(cr, kUnitText, unit);
  const double total = w1 + (unit.empty() ? 0 : gap + w2);
  const double x = cx - total / 2;
  DrawText(cr, kCaptionText, words, x, baseline, Align::Left);
  if (!unit.empty()) DrawText(cr, kUnitText, unit, x + w1 + gap, baseline, Align::Left);
}

void CaptionOver(cairo_t* cr, const Placement& p, std::string_view words, std::string_view unit,
                 double baseline) {
  Caption(cr, words, unit, Frame(p).CentreX(), baseline);
}

// A group title with a hairline running on to the group's right end.
void GroupTitle(cairo_t* cr, std::string_view title, double x, double right, double baseline) {
  DrawText(cr, kTitleText, title, x, baseline, Align::Left);
  const double w = TextWidth(cr, kTitleText, title);
  const double y = baseline - CapHeight(cr, kTitleText) / 2;
  Line(cr, x + w + 6, y, right, y, 0.5, Color{1, 1, 1, 0.08});
  Line(cr, x + w + 6, y + 0.5, right, y + 0.5, 0.5, Color{0, 0, 0, 0.35});
}

std::string Minus(int value) {
  // A true minus sign (U+2212) reads better than a hyphen in scales.
  return value < 0 ? "\u2212" + std::to_string(-value) : std::to_string(value);
}

void Header(cairo_t* cr) {
  using namespace panel;
  const Rect band{0, 0, kWidth, 96};
  SetVerticalGradient(cr, band.y, band.Bottom(), kHeaderTop, kHeaderBottom);
  cairo_rectangle(cr, band.x, band.y, band.w, band.h);
  cairo_fill(cr);
  // A broad, faint pool of light from above, brightest behind the name and the toolbar.
  cairo_save(cr);
  cairo_rectangle(cr, band.x, band.y, band.w, band.h);
  cairo_clip(cr);
  cairo_pattern_t* glow = cairo_pattern_create_radial(kWidth * 0.42, -60, 0, kWidth * 0.42, -60, 420);
  cairo_pattern_add_color_stop_rgba(glow, 0, 1, 1, 1, 0.055);
  cairo_pattern_add_color_stop_rgba(glow, 1, 1, 1, 1, 0);
  cairo_set_source(cr, glow);
  cairo_paint(cr);
  cairo_pattern_destroy(glow);
  cairo_restore(cr);
  Line(cr, 0, 0.25, kWidth, 0.25, 0.5, Color{1, 1, 1, 0.07});
  Line(cr, 0, 96.25, kWidth, 96.25, 0.5, Rgb(0x08090b));
  Line(cr, 0, 96.75, kWidth, 96.75, 0.5, Color{1, 1, 1, 0.05});

  // The name: tracked capitals with the accent on the model number.
  const TextStyle brand{Font::Bold, 21, Rgb(0xe9edf1), 2.6};
  DrawText(cr, brand, "MORVANE", 30, 72, Align::Left);
  const double w = TextWidth(cr, brand, "MORVANE");
  DrawText(cr, TextStyle{Font::Bold, 21, kAccent, 0}, "2", 30 + w + 3.5, 72, Align::Left);
  DrawText(cr, TextStyle{Font::CondensedMedium, 8, Rgb(0x6b7480), 2.1}, "DYNAMICS COMPRESSOR", 31,
           84.5, Align::Left);

  // Toolbar: preset display, monitor and oversampling captions.
  Well(cr, Rect{kPresetNameL - 1, kPresetNameT - 1, kPresetNameR - kPresetNameL + 2,
                kPresetNameB - kPresetNameT + 2},
       4, kWell);
  DrawText(cr, kCaptionText, "PRESET", kPresetNameL + 1, 51, Align::Left);
  CaptionOver(cr, kMonitor, "MONITOR", "", 51);
  const Rect os1 = Frame(kOs1), os8 = Frame(kOs8);
  Caption(cr, "OVERSAMPLING", "", (os1.x + os8.Right()) / 2, 51);
  Well(cr, Rect{os1.x - 2, os1.y - 2, os8.Right() - os1.x + 4, os1.h + 4}, 5, Rgb(0x0d0f12));
}

void FilterPanel(cairo_t* cr) {
  using namespace panel;
  PanelBox(cr, Rect{28, 104, 608, 86});
  const double divider = (Frame(kInSlope).Right() + Frame(kDetSource).x) / 2;
  Groove(cr, divider, 112, 182);
  GroupTitle(cr, "INPUT", Frame(kInChannel).x, Frame(kInSlope).Right(), 122);
  GroupTitle(cr, "DETECTOR", Frame(kDetSource).x, Frame(kDetSlope).Right(), 122);
  const double b = 146;
  CaptionOver(cr, kInChannel, "CHANNEL", "", b);
  CaptionOver(cr, kInFilterOn, "FILTER", "", b);
  CaptionOver(cr, kInLowCut, "LOW CUT", "Hz", b);
  CaptionOver(cr, kInHighCut, "HIGH CUT", "Hz", b);
  CaptionOver(cr, kInSlope, "SLOPE", "", b);
  CaptionOver(cr, kDetSource, "SOURCE", "", b);
  CaptionOver(cr, kDetChannel, "CHANNEL", "", b);
  CaptionOver(cr, kDetFilterOn, "FILTER", "", b);
  CaptionOver(cr, kDetLowCut, "LOW CUT", "Hz", b);
  CaptionOver(cr, kDetHighCut, "HIGH CUT", "Hz", b);
  CaptionOver(cr, kDetSlope, "SLOPE", "", b);
}

void CompressorSection(cairo_t* cr) {
  using namespace panel;
  CaptionOver(cr, kCompType, "TYPE", "", 213);
  CaptionOver(cr, kDetectionMode, "DETECTION", "", 213);
  CaptionOver(cr, kRmsWindow, "RMS WINDOW", "ms", 213);
  CaptionOver(cr, kGainStage, "GAIN STAGE", "", 261);
  CaptionOver(cr, kRatio, "RATIO", "1:x", 261);
  CaptionOver(cr, kKnee, "KNEE", "dB", 261);
  CaptionOver(cr, kAttack, "ATTACK", "ms", 311);
  CaptionOver(cr, kHold, "HOLD", "ms", 311);
  CaptionOver(cr, kRelease, "RELEASE", "ms", 311);
  CaptionOver(cr, kMakeup, "MAKEUP", "dB", 357);
  CaptionOver(cr, kAutoMakeup, "AUTO", "", 357);
  CaptionOver(cr, kAutoRelease, "AUTO REL", "", 357);
  CaptionOver(cr, kLookahead, "LOOKAHEAD", "ms", 407);
  CaptionOver(cr, kMaxGr, "MAX GR", "dB", 407);
  CaptionOver(cr, kDryWet, "DRY/WET", "%", 407);
}

void GraphSection(cairo_t* cr) {
  using namespace panel;
  Caption(cr, "GAIN TRANSFER", "dB", kScope1X + kScope1W / 2, 207);
  Caption(cr, "STEP RESPONSE", "ms", kScope2X + kScope2W / 2, 376.5);
}

void MeterSection(cairo_t* cr) {
  using namespace panel;
  using namespace meter;
  struct M {
    const Placement& at;
    const char* name;
    bool reduction;
  };
  const M meters[] = {{kInMeter, "IN", false},
                      {kDetMeter, "DET", false},
                      {kGrMeter, "GR", true},
                      {kOutMeter, "OUT", false}};
  for (const M& m : meters) {
    const double x0 = m.at.x, y0 = m.at.y;
    const double cx = x0 + kColumnX + kColumnW / 2;
    Caption(cr, m.name, "", cx, 209);
    const double top = m.reduction ? kColumnTop - 2 : kClipTop - 2;
    Well(cr, Rect{x0 + kColumnX - 1.5, y0 + top, kColumnW + 3, kColumnBottom + 2 - top}, 2.5,
         Rgb(0x0a0b0d));
    // Read-out window under the lamps (the text is right-aligned at the column's edge).
    Well(cr, Rect{x0 + 4, y0 + kReadoutTop - 0.5, kReadoutRight + 3.5 - 4,
                  kReadoutBottom - kReadoutTop + 2},
         2.5, Rgb(0x0a0b0d));
    // Scale on the meter's left, with ticks at the lamp boundaries it names.
    const double right = x0 + kColumnX - 4;
    DrawTextMiddle(cr, TextStyle{Font::CondensedRegular, 8, kUnit, 0}, "dB", right,
                   y0 + (m.reduction ? kColumnTop - 9 : kClipTop + 3), Align::Right);
    for (int db = 0; db <= 72; db += 6) {
      if (m.reduction && db > 60) break;
      const int value = m.reduction ? -db : 12 - db;
      double y = y0 + (m.reduction ? ReductionY(db) : LevelY(value));
      const bool last = m.reduction ? db == 60 : db == 72;
      if (last) y -= 1;   // keeps the lowest mark clear of the read-out window
      DrawTextMiddle(cr, kScaleText, Minus(value), right, y, Align::Right);
      if (!last) Line(cr, right + 1, y, right + 2.5, y, 0.5, Rgb(0x59626c));
    }
  }
  Caption(cr, "THRESHOLD", "", Frame(kSliderTrack).CentreX(), 209);
}

} // namespace

void DrawBackground(cairo_t* cr) {
  using namespace panel;
  SetVerticalGradient(cr, 0, kHeight, kBaseTop, kBaseBottom);
  cairo_paint(cr);
  Header(cr);
  FilterPanel(cr);
  const Rect main{28, 196, 608, 254};
  PanelBox(cr, main);
  Groove(cr, 260, 204, 442);
  Groove(cr, 426, 204, 442);
  CompressorSection(cr);
  GraphSection(cr);
  MeterSection(cr);
}

} // namespace morvane2::artwork
