#pragma once
// Drawing helpers of the artwork generator: a cairo surface at twice the layout resolution
// (so code draws in layout points), colours, rounded shapes, depth effects and text set in
// fonts loaded straight from their TTF files through FreeType, so the result does not depend
// on the machine's font configuration.
#include <cairo.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace morvane2::artwork {

inline constexpr double kPixelsPerPoint = 2.0;

struct Color {
  double r = 0, g = 0, b = 0, a = 1;
};

// 0xRRGGBB with an alpha of 0..1.
constexpr Color Rgb(std::uint32_t rgb, double a = 1.0) {
  return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, a};
}
constexpr Color WithAlpha(Color c, double a) { return {c.r, c.g, c.b, a}; }
Color Mix(Color a, Color b, double t);   // a at t = 0, b at t = 1

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  double Right() const { return x + w; }
  double Bottom() const { return y + h; }
  double CentreX() const { return x + w / 2; }
  double CentreY() const { return y + h / 2; }
  Rect Inset(double d) const { return {x + d, y + d, w - 2 * d, h - 2 * d}; }
  Rect Moved(double dx, double dy) const { return {x + dx, y + dy, w, h}; }
};

enum class Font { Regular, Medium, Bold, CondensedRegular, CondensedMedium, CondensedBold, kCount };

// The typefaces, opened once per process.
void LoadFonts();
void UnloadFonts();

struct TextStyle {
  Font font = Font::Medium;
  double size = 9;       // em size in points
  Color color;
  double tracking = 0;   // extra space after each character, in points
};

enum class Align { Left, Centre, Right };

// An ARGB image of w x h layout points; its context is scaled so that 1 unit = 1 point.
class Canvas {
public:
  Canvas(double widthPoints, double heightPoints);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  cairo_t* cr() const { return mCr; }
  cairo_surface_t* surface() const { return mSurface; }
  bool WritePng(const std::string& path) const;

private:
  cairo_surface_t* mSurface = nullptr;
  cairo_t* mCr = nullptr;
};

void SetColor(cairo_t* cr, Color c);
void RoundedRect(cairo_t* cr, Rect r, double radius);
void FillRoundedRect(cairo_t* cr, Rect r, double radius, Color c);
void FillRoundedRectV(cairo_t* cr, Rect r, double radius, Color top, Color bottom);
void StrokeRoundedRect(cairo_t* cr, Rect r, double radius, double width, Color c);
void Line(cairo_t* cr, double x0, double y0, double x1, double y1, double width, Color c);
// A vertical linear gradient from y0 (top colour) to y1 as the current source.
void SetVerticalGradient(cairo_t* cr, double y0, double y1, Color top, Color bottom);

// A soft shadow under a rounded shape, spread over `blur` points and moved down by `dy`.
void DropShadow(cairo_t* cr, Rect r, double radius, double dy, double blur, double alpha);
// Light along the upper edge of a rounded shape, `thickness` points deep.
void TopEdgeLight(cairo_t* cr, Rect r, double radius, double thickness, double alpha);
// A raised face: shadow, gradient body, dark outline and a light top edge.
void RaisedFace(cairo_t* cr, Rect r, double radius, Color top, Color bottom);
// A recessed well: dark body, inner shadow along the top, a light lip along the bottom.
void Well(cairo_t* cr, Rect r, double radius, Color fill);

double TextWidth(cairo_t* cr, const TextStyle& s, std::string_view text);
double CapHeight(cairo_t* cr, const TextStyle& s);
// Text on a baseline, aligned at x.
void DrawText(cairo_t* cr, const TextStyle& s, std::string_view text, double x, double baseline,
              Align align);
// Text whose capital letters are centred vertically on cy.
void DrawTextMiddle(cairo_t* cr, const TextStyle& s, std::string_view text, double x, double cy,
                    Align align);
// The style with its size lowered (not below minSize) until the text fits maxWidth.
TextStyle Fitted(cairo_t* cr, TextStyle s, std::string_view text, double maxWidth,
                 double minSize);

} // namespace morvane2::artwork
