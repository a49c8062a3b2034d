#pragma once
// The editor's bitmaps: file name, frame size in layout points, frame count and direction,
// and how each frame is drawn.
#include "resources/artwork/painter.h"

#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace morvane2::artwork {

struct BitmapSpec {
  std::string_view name;
  double frameWidth, frameHeight;   // layout points
  int frames;
  bool sideBySide;                  // frames left to right instead of top to bottom
  // Draws one frame into (0, 0, frameWidth, frameHeight); the canvas is clipped to it.
  std::function<void(cairo_t*, int frame)> draw;

  double Width() const { return sideBySide ? frameWidth * frames : frameWidth; }
  double Height() const { return sideBySide ? frameHeight : frameHeight * frames; }
};

std::span<const BitmapSpec> Bitmaps();
const BitmapSpec* FindBitmap(std::string_view name);
std::unique_ptr<Canvas> Render(const BitmapSpec& spec);

// Each drawing routine, by part of the editor (frame rectangle at the origin).
void DrawBackground(cairo_t* cr);
void DrawSelector(cairo_t* cr, Rect r, std::string_view choice);
void DrawValueBox(cairo_t* cr, Rect r);
void DrawSwitch(cairo_t* cr, Rect r, bool on);
void DrawFactorButton(cairo_t* cr, Rect r, std::string_view label, bool selected);
void DrawSetButton(cairo_t* cr, Rect r, bool pressed);
void DrawStepButton(cairo_t* cr, Rect r, bool next, bool hover);
void DrawMenuButton(cairo_t* cr, Rect r, bool hover);
void DrawUpdateIcon(cairo_t* cr, Rect r, bool lit);
void DrawResizer(cairo_t* cr, Rect r, bool active);
void DrawClipLight(cairo_t* cr, Rect r, bool on);
void DrawSliderTrack(cairo_t* cr, Rect r);
void DrawSliderHandle(cairo_t* cr, Rect r);
void DrawLevelMeter(cairo_t* cr, int litLamps);
void DrawReductionMeter(cairo_t* cr, int litLamps);
void DrawScopeUnder(cairo_t* cr, Rect bezel, Rect screen, int columns, int rows, double cellW,
                    double cellH, double plotX, double plotY, bool diagonal);
void DrawScopeOver(cairo_t* cr, Rect bezel, Rect screen);

} // namespace morvane2::artwork
