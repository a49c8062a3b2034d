// The bitmaps of the controls: selectors, value boxes, buttons, lights, slider, meters and
// the graph frames.
#include "resources/artwork/bitmaps.h"
#include "resources/artwork/panel.h"
#include "resources/artwork/style.h"

#include <cmath>

namespace morvane2::artwork {

using namespace style;

namespace {

// cairo angles are in radians, so a full circle is 0 to 2 * kPi.
constexpr double kPi = 3.14159265358979323846;

// Only adds the circle to the path; the new sub-path keeps the arc from being joined by a line to
// any current point.
void Circle(cairo_t* cr, double cx, double cy, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, cx, cy, radius, 0, 2 * kPi);
}

// The gradient runs from inner at the centre to outer at radius, and the fill is limited to that
// circle. The pattern can be destroyed after the fill because cairo_set_source holds its own
// reference.
void RadialFill(cairo_t* cr, double cx, double cy, double radius, Color inner, Color outer) {
  cairo_pattern_t* p = cairo_pattern_create_radial(cx, cy, 0, cx, cy, radius);
  cairo_pattern_add_color_stop_rgba(p, 0, inner.r, inner.g, inner.b, inner.a);
  cairo_pattern_add_color_stop_rgba(p, 1, outer.r, outer.g, outer.b, outer.a);
  cairo_set_source(cr, p);
  Circle(cr, cx, cy, radius);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

// The first point moves and every later one draws a line. Round caps and joins soften the ends and
// corners of the chevrons and arrows drawn with it.
void Polyline(cairo_t* cr, std::initializer_list<std::pair<double, double>> points, double width,
              Color c) {
  bool first = true;
  for (auto [x, y] : points) {
    if (first) cairo_move_to(cr, x, y);
    else cairo_line_to(cr, x, y);
    first = false;
  }
  SetColor(cr, c);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

// A lamp of a meter column: dim when off, lit with a lighter core when on.
void Lamp(cairo_t* cr, Rect r, Color c, bool on) {
  // Off lamps keep only a trace of their colour: 13% of the way from near-black towards c.
  if (!on) {
    FillRoundedRect(cr, r, 1.0, Mix(Rgb(0x111316), c, 0.13));
    return;
  }
  FillRoundedRect(cr, r, 1.0, c);
  // The clip keeps the white sheen, 28% at the top fading to nothing, inside the lamp's rounded
  // shape; restore drops both the clip and the gradient source.
  cairo_save(cr);
  RoundedRect(cr, r, 1.0);
  cairo_clip(cr);
  SetVerticalGradient(cr, r.y, r.Bottom(), Color{1, 1, 1, 0.28}, Color{1, 1, 1, 0.0});
  cairo_paint(cr);
  cairo_restore(cr);
}

} // namespace

void DrawSelector(cairo_t* cr, Rect r, std::string_view choice) {
  // The face is inset 1 at the sides, 1.5 at the top and 2.5 at the bottom, which leaves room
  // below for RaisedFace's shadow.
  const Rect face{r.x + 1, r.y + 1.5, r.w - 2, r.h - 4};
  RaisedFace(cr, face, 4, kFaceTop, kFaceBottom);
  // The drop-down mark in a narrow strip on the right.
  const double cx = face.Right() - 5.5, cy = face.CentreY() + 0.25;
  cairo_move_to(cr, cx - 2.5, cy - 1.4);
  cairo_line_to(cr, cx + 2.5, cy - 1.4);
  cairo_line_to(cr, cx, cy + 1.6);
  cairo_close_path(cr);
  SetColor(cr, kCaption);
  cairo_fill(cr);
  // The choice, shrunk (then condensed) only as far as it must to fit.
  const double left = face.x + 3, right = face.Right() - 9.5, room = right - left;
  // First shrink the regular style, down to 9 pt at most. If it is still too wide, restart at full
  // size in the narrower condensed face and shrink down to 7 pt. Fitted stops at its minimum, so
  // text still too wide at 7 pt is drawn at 7 pt anyway.
  TextStyle s = Fitted(cr, kChoiceText, choice, room, 9.0);
  if (TextWidth(cr, s, choice) > room) {
    s.font = Font::CondensedMedium;
    s.size = kChoiceText.size;
    s = Fitted(cr, s, choice, room, 7.0);
  }
  // Centred on the text area, not on the face, so the label stays clear of the mark.
  DrawTextMiddle(cr, s, choice, (left + right) / 2, face.CentreY(), Align::Centre);
}

void DrawValueBox(cairo_t* cr, Rect r) {
  const Rect box = r.Inset(0.5);
  Well(cr, box, 3.5, kWell);
  // A faint sheen from below lifts the numbers off the black.
  cairo_save(cr);
  // The sheen is clipped 0.5 inside the well's outline and runs from clear at the top to 3.5%
  // white at the bottom.
  RoundedRect(cr, box.Inset(0.5), 3);
  cairo_clip(cr);
  SetVerticalGradient(cr, box.y, box.Bottom(), Color{1, 1, 1, 0.0}, Color{1, 1, 1, 0.035});
  cairo_paint(cr);
  cairo_restore(cr);
}

void DrawSwitch(cairo_t* cr, Rect r, bool on) {
  // Inset 2.5 on three sides and 3 at the bottom, leaving room for the shadow.
  const Rect face{r.x + 2.5, r.y + 2.5, r.w - 5, r.h - 5.5};
  RaisedFace(cr, face, 5, kFaceTop, kFaceBottom);
  const double cx = face.CentreX(), cy = face.CentreY();
  // Lamp socket.
  FillRoundedRect(cr, Rect{cx - 5.5, cy - 5.5, 11, 11}.Moved(0, 0.5), 5.5, Color{1, 1, 1, 0.07});
  // The light copy drawn 0.5 lower shows only as a lip under this dark socket. A radius of 5.5 on
  // an 11-point square makes both of them circles.
  FillRoundedRect(cr, Rect{cx - 5.5, cy - 5.5, 11, 11}, 5.5, Rgb(0x0a0b0d));
  if (on) {
    // Drawn in order: the warm core, then a wider halo fading from 35% accent, then a small
    // highlight up and to the left, which must come last to sit on top.
    RadialFill(cr, cx, cy, 4.5, Rgb(0xffe2a8), kAccent);
    RadialFill(cr, cx, cy, 8.5, WithAlpha(kAccent, 0.35), WithAlpha(kAccent, 0.0));
    RadialFill(cr, cx - 1.3, cy - 1.5, 1.6, Color{1, 1, 1, 0.7}, Color{1, 1, 1, 0});
  } else {
    RadialFill(cr, cx, cy, 4.5, Rgb(0x2a2d33), Rgb(0x1a1c20));
    RadialFill(cr, cx - 1.3, cy - 1.5, 1.6, Color{1, 1, 1, 0.10}, Color{1, 1, 1, 0});
  }
}

void DrawFactorButton(cairo_t* cr, Rect r, std::string_view label, bool selected) {
  const Rect face{r.x + 1, r.y + 1, r.w - 2, r.h - 3};
  TextStyle s{Font::Medium, 10, Rgb(0xa9b2bc), 0};
  if (selected) {
    RaisedFace(cr, face, 3.5, kFacePressedTop, kFacePressedBottom);
    s.color = kAccent;
    s.font = Font::Bold;
    // Lit bar under the label.
    FillRoundedRect(cr, Rect{face.CentreX() - 6, face.Bottom() - 4.5, 12, 1.75}, 0.8, kAccent);
    FillRoundedRect(cr, Rect{face.CentreX() - 8, face.Bottom() - 5.5, 16, 3.75}, 1.8,
                    WithAlpha(kAccent, 0.18));
  } else {
    RaisedFace(cr, face, 3.5, kFaceTop, kFaceBottom);
  }
  // The label sits 1.5 above centre to leave room for the lit bar.
  DrawTextMiddle(cr, s, label, face.CentreX(), face.CentreY() - 1.5, Align::Centre);
}

void DrawSetButton(cairo_t* cr, Rect r, bool pressed) {
  const Rect face{r.x + 1, r.y + 1, r.w - 2, r.h - 3};
  TextStyle s{Font::Bold, 8, Rgb(0xc9d0d8), 0.9};
  if (pressed) {
    RaisedFace(cr, face, 3.5, kFacePressedTop, kFacePressedBottom);
    s.color = kAccent;
  } else {
    RaisedFace(cr, face, 3.5, kFaceTop, kFaceBottom);
  }
  // When pressed, the label drops 0.5 so the button reads as pushed in.
  DrawTextMiddle(cr, s, "SET", face.CentreX() + 0.45, face.CentreY() + (pressed ? 0.5 : 0),
                 Align::Centre);
}

void DrawStepButton(cairo_t* cr, Rect r, bool next, bool hover) {
  const Rect face{r.x + 1.5, r.y + 1.5, r.w - 3, r.h - 4};
  RaisedFace(cr, face, 4, hover ? kFaceHoverTop : kFaceTop, hover ? kFaceHoverBottom : kFaceBottom);
  const double cx = face.CentreX(), cy = face.CentreY();
  // d mirrors the chevron. For next, the points are (cx-1.75, cy-4), (cx+2.25, cy), (cx-1.75,
  // cy+4), pointing right; for previous, the x offsets flip sign.
  const double d = next ? 1 : -1;
  Polyline(cr, {{cx - 1.75 * d, cy - 4}, {cx + 2.25 * d, cy}, {cx - 1.75 * d, cy + 4}}, 1.7,
           hover ? Rgb(0xffffff) : Rgb(0xb3bcc6));
}

void DrawMenuButton(cairo_t* cr, Rect r, bool hover) {
  const Rect face{r.x + 1.5, r.y + 1.5, r.w - 3, r.h - 4};
  RaisedFace(cr, face, 4, hover ? kFaceHoverTop : kFaceTop, hover ? kFaceHoverBottom : kFaceBottom);
  const Color c = hover ? Rgb(0xffffff) : Rgb(0xb3bcc6);
  const double cx = face.CentreX(), cy = face.CentreY();
  // Three 10-point bars at cy - 3.5, cy and cy + 3.5, collected in one path and stroked once.
  for (int i = -1; i <= 1; ++i) {
    cairo_move_to(cr, cx - 5, cy + i * 3.5);
    cairo_line_to(cr, cx + 5, cy + i * 3.5);
  }
  SetColor(cr, c);
  cairo_set_line_width(cr, 1.5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
}

void DrawUpdateIcon(cairo_t* cr, Rect r, bool lit) {
  const double cx = r.CentreX();
  const Color c = lit ? kAccent : Rgb(0x4b535d);
  // The glow is drawn first so the strokes lie over it. All offsets are fixed from r.y and do not
  // scale with r.h.
  if (lit) RadialFill(cr, cx, r.y + 12, 7, WithAlpha(kAccent, 0.28), WithAlpha(kAccent, 0));
  Polyline(cr, {{cx, r.y + 5}, {cx, r.y + 14.5}}, 1.7, c);
  Polyline(cr, {{cx - 3.5, r.y + 11.5}, {cx, r.y + 15}, {cx + 3.5, r.y + 11.5}}, 1.7, c);
  Polyline(cr, {{cx - 4, r.y + 19}, {cx + 4, r.y + 19}}, 1.7, c);
}

void DrawResizer(cairo_t* cr, Rect r, bool active) {
  // Grip dots in a triangle; the editor draws the frame one point right and down, so the
  // dots sit clear of the frame's last row and column.
  const Color c = active ? kAccent : Rgb(0x5a636d);
  const double step = 3.5, right = r.x + 11.5, bottom = r.y + 11.5;
  // Row counts diagonals out from the corner: 1 + 2 + 3 = 6 dots. Row 2 has dots at (right,
  // bottom-7), (right-3.5, bottom-3.5) and (right-7, bottom).
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col <= row; ++col) {
      const double x = right - col * step, y = bottom - (row - col) * step;
      // The dark copy 0.5 lower, drawn first, is the dot's shadow.
      FillRoundedRect(cr, Rect{x - 0.9, y - 0.9 + 0.5, 1.8, 1.8}, 0.9, Color{0, 0, 0, 0.6});
      FillRoundedRect(cr, Rect{x - 0.9, y - 0.9, 1.8, 1.8}, 0.9, c);
    }
}

void DrawClipLight(cairo_t* cr, Rect r, bool on) {
  const Rect body = r.Inset(0.5);
  FillRoundedRect(cr, body, 2, Rgb(0x07080a));
  // The lamp sits 0.75 inside the black body; the thin white strip near its top is the highlight,
  // bright when on and faint when off.
  const Rect lamp = body.Inset(0.75);
  if (on) {
    FillRoundedRectV(cr, lamp, 1.5, Rgb(0xff7a6c), Rgb(0xe2372c));
    FillRoundedRect(cr, Rect{lamp.x + 1.5, lamp.y + 0.6, lamp.w - 3, 1.4}, 0.7,
                    Color{1, 1, 1, 0.45});
  } else {
    FillRoundedRectV(cr, lamp, 1.5, Rgb(0x3a1c1b), Rgb(0x2a1413));
    FillRoundedRect(cr, Rect{lamp.x + 1.5, lamp.y + 0.6, lamp.w - 3, 1.2}, 0.6,
                    Color{1, 1, 1, 0.06});
  }
}

void DrawSliderTrack(cairo_t* cr, Rect r) {
  const double cx = r.CentreX();
  // Ticks every 6 dB from +12 to -60 make 13 rows. db % 12 is 0 for -12, -24 and so on, so there
  // are 7 major rows; -6 % 12 is -6, which makes -6 a minor row.
  for (int db = 12; db >= -60; db -= 6) {
    // The same scale as the handle: CentreY(0) = 15 + 12/72 * 192 = 47, so the 0 dB tick meets the
    // handle's centre at 0 dB.
    const double y = r.y + slider::CentreY(db);
    const bool major = db % 12 == 0;
    const Color c = db == 0 ? kCaption : major ? Rgb(0x5d6671) : Rgb(0x424952);
    const double len = major ? 6 : 4;
    Line(cr, cx - 6.5 - len, y, cx - 6.5, y, 0.75, c);
    Line(cr, cx + 6.5, y, cx + 6.5 + len, y, 0.75, c);
  }
  // The slot runs from 5 above the +12 tick (CentreY 15) to 5 below the -60 tick (CentreY 207): y
  // + 10, height 202.
  const Rect slot{cx - 2.5, r.y + slider::CentreY(12) - 5, 5, slider::CentreY(-60) - slider::CentreY(12) + 10};
  Well(cr, slot, 2.5, Rgb(0x08090b));
}

void DrawSliderHandle(cairo_t* cr, Rect r) {
  // A 15-point cap centred vertically in r, so body.CentreY() equals r.CentreY() and the index
  // line sits at the handle's centre.
  const Rect cap{r.x + 2, r.y + r.h / 2 - 7.5, r.w - 4, 15};
  DropShadow(cr, cap, 3, 2.0, 2.5, 0.7);
  FillRoundedRect(cr, cap, 3, Rgb(0x0b0c0e));
  const Rect body = cap.Inset(0.5);
  FillRoundedRectV(cr, body, 2.5, Rgb(0x8b929b), Rgb(0x4e545c));
  // Two grip ridges and the lit index line at the handle's centre, the threshold's place.
  for (double dy : {-4.5, 4.5}) {
    Line(cr, body.x + 3, body.CentreY() + dy - 0.4, body.Right() - 3, body.CentreY() + dy - 0.4,
         0.6, Color{0, 0, 0, 0.35});
    Line(cr, body.x + 3, body.CentreY() + dy + 0.3, body.Right() - 3, body.CentreY() + dy + 0.3,
         0.6, Color{1, 1, 1, 0.18});
  }
  FillRoundedRect(cr, Rect{body.x + 1.5, r.CentreY() - 1, body.w - 3, 2}, 1, kAccent);
  cairo_save(cr);
  RoundedRect(cr, body, 2.5);
  cairo_clip(cr);
  SetVerticalGradient(cr, body.y, body.y + 2, Color{1, 1, 1, 0.25}, Color{1, 1, 1, 0});
  cairo_paint(cr);
  cairo_restore(cr);
}

void DrawLevelMeter(cairo_t* cr, int litLamps) {
  using namespace meter;
  for (int k = 1; k <= kLevelLamps; ++k) {
    // Lamp k covers topDb - 3 to topDb: k = 1 is -60..-57 and k = 24 is +9..+12. Tops of 3 to 12
    // (k 21-24) are red, tops of -6 to 0 (k 18-20) are amber, and the rest are green.
    const double topDb = kLevelBottomDb + 3.0 * k;
    const Color c = topDb > 0 ? kLampRed : topDb > -9 ? kLampAmber : kLampGreen;
    // 72 dB over 192 points gives 8 points per lamp; trimming 0.75 at each end leaves a 1.5 gap
    // between lamps. Lamps light from the bottom, so litLamps of 0 or less leaves all of them off.
    const double y0 = LevelY(topDb) + 0.75, y1 = LevelY(topDb - 3) - 0.75;
    Lamp(cr, Rect{kColumnX + 0.5, y0, kColumnW - 1, y1 - y0}, c, k <= litLamps);
  }
}

void DrawReductionMeter(cairo_t* cr, int litLamps) {
  using namespace meter;
  for (int k = 1; k <= kReductionLamps; ++k) {
    // Reduction grows downwards: lamp k covers 3(k-1) to 3k dB, each 9.6 points tall before the
    // gaps, and lamps light from the top.
    const double y0 = ReductionY(3.0 * (k - 1)) + 0.75, y1 = ReductionY(3.0 * k) - 0.75;
    // The colour goes from amber at k = 1 to the reduction colour from k = 9 on; k = 5 is halfway,
    // at 4/8.
    const Color c = Mix(kLampAmber, kLampReduction, std::min(1.0, (k - 1) / 8.0));
    Lamp(cr, Rect{kColumnX + 0.5, y0, kColumnW - 1, y1 - y0}, c, k <= litLamps);
  }
}

void DrawScopeUnder(cairo_t* cr, Rect bezel, Rect screen, int columns, int rows, double cellW,
                    double cellH, double plotX, double plotY, bool diagonal) {
  DropShadow(cr, bezel, 6, 1.5, 2.5, 0.6);
  FillRoundedRectV(cr, bezel, 6, Rgb(0x2c3037), Rgb(0x1d2025));
  StrokeRoundedRect(cr, bezel, 6, 0.5, Rgb(0x0a0b0d));
  FillRoundedRect(cr, screen.Inset(-0.5), 3.5, Rgb(0x050607));
  cairo_save(cr);
  RoundedRect(cr, screen, 3);
  cairo_clip(cr);
  // A dim glow centred 35% down the screen, painted only inside the screen's clip.
  cairo_pattern_t* p = cairo_pattern_create_radial(screen.CentreX(), screen.y + screen.h * 0.35, 0,
                                                   screen.CentreX(), screen.y + screen.h * 0.35,
                                                   screen.w * 0.75);
  cairo_pattern_add_color_stop_rgb(p, 0, 0.075, 0.086, 0.102);
  cairo_pattern_add_color_stop_rgb(p, 1, 0.035, 0.04, 0.05);
  cairo_set_source(cr, p);
  cairo_paint(cr);
  cairo_pattern_destroy(p);
  // The graphs' own grid: lines at their label positions.
  const Color grid{0.55, 0.62, 0.70, 0.09};
  // columns + 1 vertical lines and rows + 1 horizontal ones. The 0.25 offset is half a pixel at 2
  // pixels per point, so each 0.5-point (one-pixel) line covers exactly one pixel column or row.
  for (int i = 0; i <= columns; ++i)
    Line(cr, plotX + i * cellW + 0.25, plotY, plotX + i * cellW + 0.25, plotY + rows * cellH, 0.5, grid);
  for (int j = 0; j <= rows; ++j)
    Line(cr, plotX, plotY + j * cellH + 0.25, plotX + columns * cellW, plotY + j * cellH + 0.25, 0.5, grid);
  if (diagonal) {
    // Dashes of 2 on and 2 off from bottom-left to top-right of the plot, then cleared so the
    // strokes after it are solid.
    const double dash[] = {2.0, 2.0};
    cairo_set_dash(cr, dash, 2, 0);
    Line(cr, plotX, plotY + rows * cellH, plotX + columns * cellW, plotY, 0.5,
         Color{0.55, 0.62, 0.70, 0.16});
    cairo_set_dash(cr, nullptr, 0, 0);
  }
  cairo_restore(cr);
}

void DrawScopeOver(cairo_t* cr, Rect bezel, Rect screen) {
  // Only the screen's rim: an inner shadow along the top and sides and a lit lower lip; the
  // graph shows through everywhere else.
  cairo_save(cr);
  RoundedRect(cr, screen, 3);
  cairo_clip(cr);
  // A 55% black shadow over the top 4 points of the screen and a dark rim, both clipped to the
  // screen.
  SetVerticalGradient(cr, screen.y, screen.y + 4, Color{0, 0, 0, 0.55}, Color{0, 0, 0, 0});
  cairo_paint(cr);
  StrokeRoundedRect(cr, screen, 3, 0.75, Color{0, 0, 0, 0.6});
  cairo_restore(cr);
  Line(cr, screen.x + 3, screen.Bottom() + 0.75, screen.Right() - 3, screen.Bottom() + 0.75, 0.5,
       Color{1, 1, 1, 0.06});
  TopEdgeLight(cr, bezel.Inset(0.5), 5.5, 0.5, 0.08);
}

} // namespace morvane2::artwork
