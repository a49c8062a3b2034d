// morvane2-artwork-preview: puts the embedded bitmaps together as the editor places them,
// with sample texts in the editor's fonts, to look at the artwork as a whole.
//   morvane2-artwork-preview <folder>
// writes preview-first.png (every control on its first frame) and preview-other.png (other
// frames: switches on, long choices, lit meters, hovered buttons), each at the bitmaps' own
// resolution (layout scale 2) and at half of it (-half.png, layout scale 1).
#include "resources/artwork/bitmaps.h"
#include "resources/artwork/panel.h"
#include "resources/resources.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

using namespace morvane2::artwork;
namespace res = morvane2::resources;

namespace {

struct EmbeddedFont {
  FT_Face face = nullptr;
  cairo_font_face_t* cairo = nullptr;
  double heightPerEm = 1;   // ascender minus descender, in ems
};

FT_Library gLibrary;
std::map<std::string, EmbeddedFont> gFonts;
std::map<std::string, cairo_surface_t*> gBitmaps;

void Die(const std::string& m) {
  std::fprintf(stderr, "morvane2-artwork-preview: %s\n", m.c_str());
  std::exit(1);
}

const EmbeddedFont& FontNamed(const std::string& file) {
  auto it = gFonts.find(file);
  if (it != gFonts.end()) return it->second;
  const res::Resource* r = res::Find(file);
  if (!r) Die("no embedded " + file);
  EmbeddedFont f;
  if (FT_New_Memory_Face(gLibrary, r->bytes.data(), static_cast<FT_Long>(r->bytes.size()), 0, &f.face))
    Die("cannot read " + file);
  f.cairo = cairo_ft_font_face_create_for_ft_face(f.face, 0);
  f.heightPerEm = double(f.face->ascender - f.face->descender) / f.face->units_per_EM;
  return gFonts.emplace(file, f).first->second;
}

cairo_surface_t* BitmapNamed(std::string_view name) {
  const std::string key(name);
  auto it = gBitmaps.find(key);
  if (it != gBitmaps.end()) return it->second;
  const res::Resource* r = res::Find(name);
  if (!r) Die("no embedded " + key);
  struct Reader {
    std::span<const unsigned char> bytes;
    size_t at = 0;
  } reader{r->bytes};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* rd = static_cast<Reader*>(closure);
        if (rd->bytes.size() - rd->at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, rd->bytes.data() + rd->at, length);
        rd->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) Die("cannot decode " + key);
  return gBitmaps[key] = s;
}

// One frame of a bitmap with its top-left corner at (x, y), in layout points.
void DrawFrame(cairo_t* cr, std::string_view name, double x, double y, int frame) {
  const BitmapSpec* spec = FindBitmap(name);
  frame = std::clamp(frame, 0, spec->frames - 1);
  const double fx = spec->sideBySide ? frame * spec->frameWidth : 0;
  const double fy = spec->sideBySide ? 0 : frame * spec->frameHeight;
  cairo_save(cr);
  cairo_rectangle(cr, x, y, spec->frameWidth, spec->frameHeight);
  cairo_clip(cr);
  cairo_translate(cr, x - fx, y - fy);
  cairo_scale(cr, 1 / kPixelsPerPoint, 1 / kPixelsPerPoint);
  cairo_set_source_surface(cr, BitmapNamed(name), 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

// Text as the editor sets it: size = ascender - descender height; halign 0/1/2, middle.
void EditorText(cairo_t* cr, const std::string& font, double size, Color c, Rect r, int halign,
                const std::string& text) {
  const EmbeddedFont& f = FontNamed(font);
  const double em = size / f.heightPerEm;
  cairo_save(cr);
  cairo_set_font_face(cr, f.cairo);
  cairo_set_font_size(cr, em);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  const double asc = double(f.face->ascender) / f.face->units_per_EM * em;
  const double desc = double(f.face->descender) / f.face->units_per_EM * em;
  const double x = halign == 0 ? r.x : halign == 1 ? r.CentreX() - e.x_advance / 2 : r.Right() - e.x_advance;
  const double baseline = r.CentreY() + (asc + desc) / 2;
  cairo_move_to(cr, x, baseline);
  SetColor(cr, c);
  cairo_show_text(cr, text.c_str());
  cairo_restore(cr);
}

double EditorTextWidth(cairo_t* cr, const std::string& font, double size, const std::string& text) {
  const EmbeddedFont& f = FontNamed(font);
  cairo_save(cr);
  cairo_set_font_face(cr, f.cairo);
  cairo_set_font_size(cr, size / f.heightPerEm);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  cairo_restore(cr);
  return e.x_advance;
}

Rect FrameAt(const Placement& p) {
  const BitmapSpec* b = FindBitmap(p.bitmap);
  return {p.x, p.y, b->frameWidth, b->frameHeight};
}

// Placements are compared by what they are, not where the constant lives.
struct PlacementLess {
  bool operator()(const Placement& a, const Placement& b) const {
    return std::tie(a.bitmap, a.x, a.y) < std::tie(b.bitmap, b.x, b.y);
  }
};
bool Same(const Placement& a, const Placement& b) { return !PlacementLess{}(a, b) && !PlacementLess{}(b, a); }

struct Look {
  std::map<Placement, int, PlacementLess> frames;
  std::map<Placement, std::string, PlacementLess> values;
  std::string preset;
  std::string readouts[4];
  double thresholdDb;
  bool sliderHover;
};

void TransferGraph(cairo_t* cr, double thresholdDb) {
  using namespace panel;
  const double left = kScope1X + 20, top = kScope1Y + 10;
  const int h4 = int(kScope1H * 0.8) / 4, w4 = int(kScope1W * 0.8) / 4;
  const double rows = 4 * h4, cols = 4 * w4, bottom = top + rows, p = rows / 80.0;
  const Color white{1, 1, 1, 1};
  for (int k = 0; k <= 4; ++k) {
    EditorText(cr, "Roboto-Regular.ttf", 11, white, Rect{left - 12, top + k * h4 - 5, 10, 10}, 2,
               std::to_string(20 - 20 * k));
    EditorText(cr, "Roboto-Regular.ttf", 11, white, Rect{left + k * w4 - 5, bottom + 5, 10, 10}, 1,
               std::to_string(-60 + 20 * k));
  }
  const double t = int((thresholdDb + 60) * p);
  Line(cr, left, bottom - t, left + cols, bottom - t, 1, Color{95 / 255., 95 / 255., 191 / 255., 64 / 255.});
  Line(cr, left + t, bottom, left + t, top, 1, Color{95 / 255., 95 / 255., 191 / 255., 64 / 255.});
  cairo_new_path(cr);
  for (double in = -60; in <= 20; in += 1) {
    const double out = in < thresholdDb ? in : thresholdDb + (in - thresholdDb) / 4;
    const double x = left + int((in + 60) * p), y = bottom - int((out + 60) * p);
    if (in == -60) cairo_move_to(cr, x, y);
    else cairo_line_to(cr, x, y);
  }
  SetColor(cr, Color{223 / 255., 223 / 255., 223 / 255., 191 / 255.});
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
}

void ResponseGraph(cairo_t* cr) {
  using namespace panel;
  const double left = kScope2X + 20, top = kScope2Y + 4;
  const int h2 = int(kScope2H * 0.6) / 2, w2 = int(kScope2W * 0.8) / 2;
  const Color white{1, 1, 1, 1};
  EditorText(cr, "Roboto-Regular.ttf", 11, white, Rect{left - 12, top - 5, 10, 10}, 2, "100");
  EditorText(cr, "Roboto-Regular.ttf", 11, white, Rect{left - 12, top - 5 + 2 * h2, 10, 10}, 2, "0");
  const char* labels[] = {"0", "100", "200"};
  for (int k = 0; k < 3; ++k)
    EditorText(cr, "Roboto-Regular.ttf", 11, white,
               Rect{left + k * w2 - 5, top + 2 * h2 + 3, 10, 10}, 1, labels[k]);
  cairo_new_path(cr);
  const double bottom = top + kScope2H * 0.6, a = kScope2W * 0.8 / 200, b = kScope2H * 0.6;
  for (int ms = 0; ms <= 200; ++ms) {
    double v = 0;
    if (ms >= 10 && ms < 30) v = 0.7 + 0.3 * std::exp(-(ms - 10) / 3.0);
    else if (ms >= 30) v = 0.5 - 0.1 * std::exp(-(ms - 30) / 25.0);
    const double x = left + int(a * ms), y = bottom - int(b * v);
    if (ms == 0) cairo_move_to(cr, x, y);
    else cairo_line_to(cr, x, y);
  }
  SetColor(cr, Color{223 / 255., 223 / 255., 223 / 255., 191 / 255.});
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

void Compose(cairo_t* cr, const Look& look) {
  using namespace panel;
  const Color white{1, 1, 1, 1};
  for (const Placement& p : kAll) {
    auto f = look.frames.find(p);
    const int frame = f == look.frames.end() ? 0 : f->second;
    if (Same(p, kSliderHandle)) {
      const double top = kSliderTrack.y + (12 - look.thresholdDb) / 72 * (slider::kHeight - slider::kHandle);
      DrawFrame(cr, p.bitmap, p.x, top, 0);
      if (look.sliderHover) {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", look.thresholdDb);
        const double w = EditorTextWidth(cr, "verdana.ttf", 10, "000000");
        const Rect track = FrameAt(kSliderTrack);
        const Rect r{track.CentreX() - w / 2, track.Bottom() - 10, w, 10};
        FillRoundedRect(cr, r, 0, Color{36 / 255., 36 / 255., 36 / 255., 191 / 255.});
        EditorText(cr, "verdana.ttf", 10, white, r, 1, text);
      }
      continue;
    }
    if (Same(p, kResizer)) {
      DrawFrame(cr, p.bitmap, p.x + 1, p.y + 1, frame);
      continue;
    }
    DrawFrame(cr, p.bitmap, p.x, p.y, frame);
    auto v = look.values.find(p);
    if (v != look.values.end()) {
      const bool small = p.bitmap == "simple_parameter_small.png";
      EditorText(cr, "verdana.ttf", small ? 12 : 13, white, FrameAt(p), 1, v->second);
    }
    if (Same(p, kScope1Under)) TransferGraph(cr, look.thresholdDb);
    if (Same(p, kScope2Under)) ResponseGraph(cr);
  }
  EditorText(cr, "verdanab.ttf", 16, Color{159 / 255., 160 / 255., 161 / 255., 1},
             Rect{kPresetNameL, kPresetNameT, kPresetNameR - kPresetNameL, kPresetNameB - kPresetNameT},
             1, look.preset);
  const double readoutLeft[] = {445, 483, 561, 600};
  for (int i = 0; i < 4; ++i)
    EditorText(cr, "verdana.ttf", 10, white, Rect{readoutLeft[i], 430, 22, 9}, 2, look.readouts[i]);
}

void Write(const Look& look, const std::string& folder, const std::string& stem) {
  Canvas full(panel::kWidth, panel::kHeight);
  Compose(full.cr(), look);
  if (!full.WritePng(folder + "/" + stem + ".png")) Die("cannot write " + stem);
  // Half size: the editor at layout scale 1.
  cairo_surface_t* half = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(panel::kWidth), int(panel::kHeight));
  cairo_t* cr = cairo_create(half);
  cairo_scale(cr, 0.5, 0.5);
  cairo_set_source_surface(cr, full.surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  if (cairo_surface_write_to_png(half, (folder + "/" + stem + "-half.png").c_str()) != CAIRO_STATUS_SUCCESS)
    Die("cannot write " + stem + "-half");
  cairo_surface_destroy(half);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) Die("usage: morvane2-artwork-preview <folder>");
  if (FT_Init_FreeType(&gLibrary)) Die("FreeType");
  using namespace panel;

  Look first;
  first.values = {{kInLowCut, "300"}, {kInHighCut, "3400"}, {kDetLowCut, "300"},
                  {kDetHighCut, "3400"}, {kRmsWindow, "0.0"}, {kRatio, "2.0"},
                  {kKnee, "0.0"}, {kAttack, "10.000"}, {kHold, "0.000"},
                  {kRelease, "50.000"}, {kMakeup, "0.0"}, {kLookahead, "0.000"},
                  {kMaxGr, "-96.0"}, {kDryWet, "100"}};
  first.preset = "Init";
  first.readouts[0] = first.readouts[1] = first.readouts[3] = "-inf";
  first.readouts[2] = "0.0";
  first.thresholdDb = 0;
  first.sliderHover = false;
  Write(first, argv[1], "preview-first");

  Look other;
  other.frames = {{kMonitor, 2}, {kOs2, 1}, {kInChannel, 3}, {kInFilterOn, 1},
                  {kInSlope, 7}, {kDetSource, 1}, {kDetChannel, 5}, {kDetFilterOn, 1},
                  {kDetSlope, 4}, {kCompType, 0}, {kDetectionMode, 2}, {kGainStage, 2},
                  {kAutoMakeup, 1}, {kSetMakeup, 1}, {kPrevious, 1}, {kPluginMenu, 1},
                  {kUpdate, 1}, {kResizer, 1}, {kInMeter, 19}, {kDetMeter, 21},
                  {kGrMeter, 4}, {kOutMeter, 22}, {kDetClip, 1}, {kOutClip, 1}};
  other.values = {{kInLowCut, "22049"}, {kInHighCut, "18000"}, {kDetLowCut, "1"},
                  {kDetHighCut, "22049"}, {kRmsWindow, "3000.0"}, {kRatio, "50.0"},
                  {kKnee, "24.0"}, {kAttack, "1000.000"}, {kHold, "2000.000"},
                  {kRelease, "5000.000"}, {kMakeup, "-24.0"}, {kLookahead, "3000.000"},
                  {kMaxGr, "-96.0"}, {kDryWet, "100"}};
  other.preset = "Drums: ... rallel";
  other.readouts[0] = "-3.2";
  other.readouts[1] = "0.4";
  other.readouts[2] = "-12.5";
  other.readouts[3] = "2.1";
  other.thresholdDb = -24;
  other.sliderHover = true;
  Write(other, argv[1], "preview-other");
  return 0;
}
