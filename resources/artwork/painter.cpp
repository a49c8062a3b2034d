/*
 * Implements the artwork drawing helpers on top of cairo and FreeType. LoadFonts fills global face
 * tables that every text call reads, so it must run before any text is measured or drawn, and
 * UnloadFonts must run after the last. Canvas owns an image surface at kPixelsPerPoint pixels per
 * point and scales its context, so all drawing code works in points. Shapes build on RoundedRect,
 * and the depth effects layer fills and clipped gradients inside save/restore. Text goes through
 * Glyphs, which both measures and positions glyphs with tracking added.
 */
#include "resources/artwork/painter.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace morvane2::artwork {

namespace {

// Pairs a Font with its TTF path, built from build-time directory macros.
struct FontFile {
  Font font;
  const char* path;
};

// Each Font value before kCount appears once; LoadFonts uses the enum value as the index into the
// face tables.
constexpr FontFile kFontFiles[] = {
    {Font::Regular, MORVANE2_ROBOTO_DIR "/Roboto-Regular.ttf"},
    {Font::Medium, MORVANE2_ROBOTO_DIR "/Roboto-Medium.ttf"},
    {Font::Bold, MORVANE2_ROBOTO_DIR "/Roboto-Bold.ttf"},
    {Font::CondensedRegular, MORVANE2_ROBOTO_CONDENSED_DIR "/RobotoCondensed-Regular.ttf"},
    {Font::CondensedMedium, MORVANE2_ROBOTO_CONDENSED_DIR "/RobotoCondensed-Medium.ttf"},
    {Font::CondensedBold, MORVANE2_ROBOTO_CONDENSED_DIR "/RobotoCondensed-Bold.ttf"},
};

// Null means not loaded; LoadFonts returns early while it is set.
FT_Library gLibrary = nullptr;
std::array<FT_Face, static_cast<size_t>(Font::kCount)> gFaces{};
std::array<cairo_font_face_t*, static_cast<size_t>(Font::kCount)> gCairoFaces{};
// Only the key's address matters: it identifies the user data slot that carries each FreeType
// face.
cairo_user_data_key_t gFaceKey;

// Exits the process at once, without unwinding; font and text errors are not recoverable here.
[[noreturn]] void Fail(const char* what, const char* detail) {
  std::fprintf(stderr, "artwork: %s: %s\n", what, detail);
  std::exit(1);
}

// Outline-only rendering with no hinting: the glyphs come out the same on every machine.
void ApplyFontOptions(cairo_t* cr) {
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, o);
  cairo_font_options_destroy(o);
}

// Changes the font state of cr, so callers that only measure wrap it in save/restore. Sizes are in
// points because the canvas context is scaled.
void SelectFont(cairo_t* cr, const TextStyle& s) {
  cairo_set_font_face(cr, gCairoFaces[static_cast<size_t>(s.font)]);
  cairo_set_font_size(cr, s.size);
  ApplyFontOptions(cr);
}

// Text is taken as UTF-8; a conversion failure exits with the text. cairo's glyph array is copied
// into the vector and freed.
std::vector<cairo_glyph_t> Glyphs(cairo_t* cr, const TextStyle& s, std::string_view text,
                                  double x, double y, double* width) {
  SelectFont(cr, s);
  cairo_scaled_font_t* sf = cairo_get_scaled_font(cr);
  cairo_glyph_t* glyphs = nullptr;
  int count = 0;
  if (cairo_scaled_font_text_to_glyphs(sf, x, y, text.data(), static_cast<int>(text.size()),
                                       &glyphs, &count, nullptr, nullptr, nullptr) !=
      CAIRO_STATUS_SUCCESS)
    Fail("text", std::string(text).c_str());
  std::vector<cairo_glyph_t> out(glyphs, glyphs + count);
  cairo_glyph_free(glyphs);
  // Glyph i moves i * tracking right: for "SET" at 0.9, S moves 0, E 0.9 and T 1.8.
  for (int i = 0; i < count; ++i) out[static_cast<size_t>(i)].x += i * s.tracking;
  if (width) {
    // Advance-based width, without the tracking after the last character.
    *width = 0;
    if (count > 0) {
      cairo_text_extents_t last;
      cairo_scaled_font_glyph_extents(sf, &out.back(), 1, &last);
      *width = out.back().x - x + last.x_advance;
    }
  }
  return out;
}

} // namespace

// Linear per channel, alpha included; t is not clamped.
Color Mix(Color a, Color b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
          a.a + (b.a - a.a) * t};
}

void LoadFonts() {
  if (gLibrary) return;
  if (FT_Init_FreeType(&gLibrary)) Fail("FreeType", "init failed");
  for (const FontFile& f : kFontFiles) {
    const auto i = static_cast<size_t>(f.font);
    if (FT_New_Face(gLibrary, f.path, 0, &gFaces[i])) Fail("cannot open font", f.path);
    // cairo_ft_font_face_create_for_ft_face does not own the FreeType face, so the user data
    // callback below frees it when cairo drops the face.
    gCairoFaces[i] = cairo_ft_font_face_create_for_ft_face(gFaces[i], 0);
    // cairo may keep the face in its caches: it releases the FreeType face when done with it.
    cairo_font_face_set_user_data(gCairoFaces[i], &gFaceKey, gFaces[i],
                                  [](void* face) { FT_Done_Face(static_cast<FT_Face>(face)); });
  }
}

void UnloadFonts() {
  // Drops this file's references; cairo may still hold the faces in its caches.
  for (auto& f : gCairoFaces) {
    if (f) cairo_font_face_destroy(f);
    f = nullptr;
  }
  // Emptying cairo's caches releases the last references, so the callbacks free the FreeType faces
  // while the library still exists, before FT_Done_FreeType.
  cairo_debug_reset_static_data();
  if (gLibrary) FT_Done_FreeType(gLibrary);
  // Clearing this lets a later LoadFonts load again.
  gLibrary = nullptr;
}

Canvas::Canvas(double widthPoints, double heightPoints) {
  // Pixel sizes are rounded: a 39 x 234 point frame becomes 78 x 468 pixels.
  const int w = static_cast<int>(std::lround(widthPoints * kPixelsPerPoint));
  const int h = static_cast<int>(std::lround(heightPoints * kPixelsPerPoint));
  mSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  mCr = cairo_create(mSurface);
  // Scaled right after creation, so every coordinate drawn later is in points.
  cairo_scale(mCr, kPixelsPerPoint, kPixelsPerPoint);
  cairo_set_antialias(mCr, CAIRO_ANTIALIAS_GOOD);
}

Canvas::~Canvas() {
  cairo_destroy(mCr);
  cairo_surface_destroy(mSurface);
}

bool Canvas::WritePng(const std::string& path) const {
  // Finishes pending drawing before the surface is read. Any cairo error returns false.
  cairo_surface_flush(mSurface);
  return cairo_surface_write_to_png(mSurface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

void SetColor(cairo_t* cr, Color c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void RoundedRect(cairo_t* cr, Rect r, double radius) {
  // The radius is clamped to half the shorter side, so 5.5 on an 11 x 11 square gives a circle.
  // The four arcs run clockwise from the top-right corner.
  radius = std::min({radius, r.w / 2, r.h / 2});
  const double pi = 3.14159265358979323846;
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.Right() - radius, r.y + radius, radius, -pi / 2, 0);
  cairo_arc(cr, r.Right() - radius, r.Bottom() - radius, radius, 0, pi / 2);
  cairo_arc(cr, r.x + radius, r.Bottom() - radius, radius, pi / 2, pi);
  cairo_arc(cr, r.x + radius, r.y + radius, radius, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

void FillRoundedRect(cairo_t* cr, Rect r, double radius, Color c) {
  RoundedRect(cr, r, radius);
  SetColor(cr, c);
  cairo_fill(cr);
}

void SetVerticalGradient(cairo_t* cr, double y0, double y1, Color top, Color bottom) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
  cairo_pattern_add_color_stop_rgba(p, 0, top.r, top.g, top.b, top.a);
  cairo_pattern_add_color_stop_rgba(p, 1, bottom.r, bottom.g, bottom.b, bottom.a);
  cairo_set_source(cr, p);
  // The context keeps its own reference to the pattern. Gradients pad by default, so above y0 and
  // below y1 the end colours hold.
  cairo_pattern_destroy(p);
}

void FillRoundedRectV(cairo_t* cr, Rect r, double radius, Color top, Color bottom) {
  RoundedRect(cr, r, radius);
  SetVerticalGradient(cr, r.y, r.Bottom(), top, bottom);
  cairo_fill(cr);
}

void StrokeRoundedRect(cairo_t* cr, Rect r, double radius, double width, Color c) {
  // The path is inset by half the width so the stroke stays inside r, and the radius shrinks by
  // the same amount to keep the corners concentric.
  RoundedRect(cr, r.Inset(width / 2), std::max(0.0, radius - width / 2));
  SetColor(cr, c);
  cairo_set_line_width(cr, width);
  cairo_stroke(cr);
}

void Line(cairo_t* cr, double x0, double y0, double x1, double y1, double width, Color c) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  SetColor(cr, c);
  cairo_set_line_width(cr, width);
  // Butt caps end the line exactly at its endpoints.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_stroke(cr);
}

void DropShadow(cairo_t* cr, Rect r, double radius, double dy, double blur, double alpha) {
  // Layers grown one pixel at a time, the outer ones fainter: a cheap soft edge.
  const int steps = std::max(1, static_cast<int>(std::lround(blur * kPixelsPerPoint)));
  for (int i = steps; i >= 1; --i) {
    const double grow = blur * i / steps;
    const double weight = 1.6 * (1.0 - 0.5 * i / steps) / steps;
    FillRoundedRect(cr, r.Moved(0, dy).Inset(-grow), radius + grow, Color{0, 0, 0, alpha * weight});
  }
}

void TopEdgeLight(cairo_t* cr, Rect r, double radius, double thickness, double alpha) {
  cairo_save(cr);
  RoundedRect(cr, r, radius);
  // With even-odd, the clip keeps what lies inside r but outside its copy moved down by thickness:
  // a sliver along the top edge.
  RoundedRect(cr, r.Moved(0, thickness), radius);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_clip(cr);
  RoundedRect(cr, r, radius);
  SetColor(cr, Color{1, 1, 1, alpha});
  cairo_fill(cr);
  cairo_restore(cr);
}

void RaisedFace(cairo_t* cr, Rect r, double radius, Color top, Color bottom) {
  // Order matters: shadow, then the full dark shape, then the body 0.5 inside it, which leaves a
  // half-point outline, then the top light.
  DropShadow(cr, r, radius, 1.0, 1.5, 0.55);
  FillRoundedRect(cr, r, radius, Rgb(0x0b0c0e));
  const Rect body = r.Inset(0.5);
  FillRoundedRectV(cr, body, radius - 0.5, top, bottom);
  TopEdgeLight(cr, body, radius - 0.5, 0.5, 0.10);
}

void Well(cairo_t* cr, Rect r, double radius, Color fill) {
  // Lip of light along the lower edge, as if the panel surface were cut.
  FillRoundedRect(cr, r.Moved(0, 0.5), radius, Color{1, 1, 1, 0.055});
  FillRoundedRect(cr, r, radius, Rgb(0x08090b));
  const Rect body = r.Inset(0.5);
  FillRoundedRect(cr, body, radius - 0.5, fill);
  cairo_save(cr);
  RoundedRect(cr, body, radius - 0.5);
  cairo_clip(cr);
  // An inner shadow 45% black at the top, fading out over 3 points.
  SetVerticalGradient(cr, body.y, body.y + 3.0, Color{0, 0, 0, 0.45}, Color{0, 0, 0, 0});
  cairo_paint(cr);
  cairo_restore(cr);
}

double TextWidth(cairo_t* cr, const TextStyle& s, std::string_view text) {
  double w = 0;
  // Glyphs changes the font on cr; restore puts it back.
  cairo_save(cr);
  Glyphs(cr, s, text, 0, 0, &w);
  cairo_restore(cr);
  return w;
}

double CapHeight(cairo_t* cr, const TextStyle& s) {
  cairo_save(cr);
  SelectFont(cr, s);
  cairo_text_extents_t e;
  cairo_text_extents(cr, "H", &e);
  cairo_restore(cr);
  // y_bearing is negative for marks above the baseline, hence the sign flip.
  return -e.y_bearing;
}

void DrawText(cairo_t* cr, const TextStyle& s, std::string_view text, double x, double baseline,
              Align align) {
  cairo_save(cr);
  double w = 0;
  // Measured at the origin first, then placed: with Centre, a width of 20 at x = 50 starts at 40.
  Glyphs(cr, s, text, 0, 0, &w);
  const double x0 = align == Align::Left ? x : align == Align::Centre ? x - w / 2 : x - w;
  std::vector<cairo_glyph_t> g = Glyphs(cr, s, text, x0, baseline, nullptr);
  SetColor(cr, s.color);
  cairo_show_glyphs(cr, g.data(), static_cast<int>(g.size()));
  cairo_restore(cr);
}

void DrawTextMiddle(cairo_t* cr, const TextStyle& s, std::string_view text, double x, double cy,
                    Align align) {
  // The baseline is half a cap height below cy: a cap height of 7 at cy = 10 puts it at 13.5.
  DrawText(cr, s, text, x, cy + CapHeight(cr, s) / 2, align);
}

TextStyle Fitted(cairo_t* cr, TextStyle s, std::string_view text, double maxWidth,
                 double minSize) {
  while (s.size > minSize && TextWidth(cr, s, text) > maxWidth) s.size = std::max(minSize, s.size - 0.25);
  return s;
}

} // namespace morvane2::artwork
