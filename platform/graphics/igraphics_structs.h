#pragma once
// Plain records of the editor's graphics: colours, rectangles, text styles, blends, mouse
// modifiers, key presses and bitmaps. Positions are layout points (the editor's own units);
// the graphics context multiplies them by its scale when it draws.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace iplug::igraphics {

constexpr int kNoParameter = -1;
constexpr int kNoValIdx = -1;
constexpr int kNoTag = -1;

// Colour: alpha, red, green, blue, each 0-255.
struct IColor {
  int A = 255, R = 0, G = 0, B = 0;
  constexpr IColor() = default;
  constexpr IColor(int a, int r, int g, int b) : A(a), R(r), G(g), B(b) {}
  constexpr bool operator==(const IColor&) const = default;
};

inline constexpr IColor COLOR_TRANSPARENT(0, 0, 0, 0);
inline constexpr IColor COLOR_BLACK(255, 0, 0, 0);
inline constexpr IColor COLOR_WHITE(255, 255, 255, 255);
inline constexpr IColor COLOR_GRAY(255, 127, 127, 127);
inline constexpr IColor COLOR_LIGHT_GRAY(255, 200, 200, 200);
inline constexpr IColor COLOR_DARK_GRAY(255, 70, 70, 70);

enum class EAlign { Near = 0, Center = 1, Far = 2 };
enum class EVAlign { Top = 0, Middle = 1, Bottom = 2 };
enum class EDirection { Vertical = 0, Horizontal = 1 };
enum class EResizeMode { Scale = 0, Size = 1 };
enum class ECursor { Arrow, IBeam, Hand, SizeNWSE, SizeNS, SizeWE };

// Text style. The size is the font's ascender minus its descender, in layout points.
struct IText {
  std::string mFont = "Roboto-Regular";
  float mSize = 14.f;
  IColor mFGColor = COLOR_BLACK;
  IColor mTextEntryBGColor = COLOR_WHITE;
  IColor mTextEntryFGColor = COLOR_BLACK;
  float mAngle = 0.f;
  EAlign mAlign = EAlign::Center;
  EVAlign mVAlign = EVAlign::Middle;

  IText() = default;
  IText(float size, const IColor& color, const char* font = nullptr, EAlign align = EAlign::Center,
        EVAlign valign = EVAlign::Middle, float angle = 0.f, const IColor& entryBG = COLOR_WHITE,
        const IColor& entryFG = COLOR_BLACK)
      : mFont(font ? font : "Roboto-Regular"), mSize(size), mFGColor(color), mTextEntryBGColor(entryBG),
        mTextEntryFGColor(entryFG), mAngle(angle), mAlign(align), mVAlign(valign) {}
  bool operator==(const IText&) const = default;
};

// Rectangle (left, top, right, bottom). Contains() takes left <= x < right, top <= y < bottom.
struct IRECT {
  float L = 0.f, T = 0.f, R = 0.f, B = 0.f;
  constexpr IRECT() = default;
  constexpr IRECT(float l, float t, float r, float b) : L(l), T(t), R(r), B(b) {}
  constexpr bool operator==(const IRECT&) const = default;

  float W() const { return R - L; }
  float H() const { return B - T; }
  float MW() const { return 0.5f * (L + R); }
  float MH() const { return 0.5f * (T + B); }
  // All four values zero: the rectangle of a control that takes no space.
  bool AllZero() const { return L == 0.f && T == 0.f && R == 0.f && B == 0.f; }
  bool Empty() const { return !(R > L) || !(B > T); }
  bool Contains(float x, float y) const { return !AllZero() && L <= x && x < R && T <= y && y < B; }
  bool Intersects(const IRECT& o) const { return !Empty() && !o.Empty() && L < o.R && o.L < R && T < o.B && o.T < B; }
  IRECT Union(const IRECT& o) const {
    if (Empty()) return o;
    if (o.Empty()) return *this;
    return {std::min(L, o.L), std::min(T, o.T), std::max(R, o.R), std::max(B, o.B)};
  }
  IRECT Intersect(const IRECT& o) const {
    if (!Intersects(o)) return {};
    return {std::max(L, o.L), std::max(T, o.T), std::min(R, o.R), std::min(B, o.B)};
  }
  IRECT GetTranslated(float x, float y) const { return {L + x, T + y, R + x, B + y}; }
  IRECT GetScaled(float s) const { return {L * s, T * s, R * s, B * s}; }
  IRECT GetPadded(float p) const { return {L - p, T - p, R + p, B + p}; }
  // A w x h rectangle centred on this one.
  IRECT GetCentredInside(float w, float h) const {
    const float l = MW() - 0.5f * w, t = MH() - 0.5f * h;
    return {l, t, l + w, t + h};
  }
  // The smallest rectangle of whole pixels that holds this one at scale s (in pixels).
  IRECT GetPixelAligned(float s) const {
    return {std::floor(L * s), std::floor(T * s), std::ceil(R * s), std::ceil(B * s)};
  }
  static IRECT MakeXYWH(float x, float y, float w, float h) { return {x, y, x + w, y + h}; }
};

// Makes the rectangles disjoint, covering at least what they covered: two that overlap become
// their union when it adds little, else the later one keeps only its parts outside the other
// (up to four). An L of two strips stays two strips instead of the square around them.
inline void MakeDisjoint(std::vector<IRECT>& rects) {
  auto area = [](const IRECT& r) { return r.Empty() ? 0.f : r.W() * r.H(); };
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < rects.size() && !changed; ++i)
      for (size_t j = i + 1; j < rects.size(); ++j) {
        const IRECT a = rects[i], b = rects[j];
        if (!a.Intersects(b)) continue;
        changed = true;
        rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
        const IRECT u = a.Union(b);
        if (area(u) <= 1.25f * (area(a) + area(b) - area(a.Intersect(b)))) {
          rects[i] = u;
          break;
        }
        const IRECT pieces[] = {IRECT(b.L, b.T, b.R, a.T), IRECT(b.L, a.B, b.R, b.B),
                                IRECT(b.L, std::max(a.T, b.T), a.L, std::min(a.B, b.B)),
                                IRECT(a.R, std::max(a.T, b.T), b.R, std::min(a.B, b.B))};
        for (const IRECT& p : pieces)
          if (!p.Empty()) rects.push_back(p);
        break;
      }
  }
}

// Blend of a drawing operation: its weight multiplies the alpha (0.25 for a disabled control).
struct IBlend {
  float mWeight = 1.f;
  constexpr IBlend() = default;
  constexpr explicit IBlend(float weight) : mWeight(weight) {}
};

inline float BlendWeight(const IBlend* blend) { return blend ? blend->mWeight : 1.f; }

// Mouse buttons and modifier keys of a mouse event.
struct IMouseMod {
  bool L = false, R = false, S = false, C = false, A = false;
  IMouseMod() = default;
  IMouseMod(bool l, bool r, bool s = false, bool c = false, bool a = false) : L(l), R(r), S(s), C(c), A(a) {}
};

// Key codes the editor's own widgets understand; printable keys come as text.
enum EVirtualKey : int {
  kVK_NONE = 0,
  kVK_BACK,
  kVK_TAB,
  kVK_RETURN,
  kVK_ESCAPE,
  kVK_SPACE,
  kVK_PRIOR,
  kVK_NEXT,
  kVK_END,
  kVK_HOME,
  kVK_LEFT,
  kVK_UP,
  kVK_RIGHT,
  kVK_DOWN,
  kVK_DELETE,
};

struct IKeyPress {
  int VK = kVK_NONE;
  char utf8[5] = {0, 0, 0, 0, 0}; // the key's text, when it types one
  bool S = false, C = false, A = false;
  IKeyPress() = default;
  IKeyPress(int vk, const char* text = nullptr, bool s = false, bool c = false, bool a = false) : VK(vk), S(s), C(c), A(a) {
    if (text)
      for (int i = 0; i < 4 && text[i]; ++i) utf8[i] = text[i];
  }
};

// Decoded pixels of a bitmap resource (RGBA, not premultiplied), shared by every copy of the
// bitmap; the drawing back end keeps its own texture of it.
struct BitmapData {
  std::string name;
  int pixelW = 0, pixelH = 0;
  std::vector<unsigned char> rgba;
};

// A bitmap: equal frames stacked top to bottom, or side by side. Sizes are layout points:
// the resources are drawn at twice the layout resolution.
class IBitmap {
public:
  IBitmap() = default;
  IBitmap(std::shared_ptr<const BitmapData> data, int nFrames, bool framesAreHorizontal, float scale)
      : mData(std::move(data)), mN(nFrames < 1 ? 1 : nFrames), mFramesAreHorizontal(framesAreHorizontal), mScale(scale) {}

  bool IsValid() const { return mData != nullptr; }
  // Whole bitmap, in layout points.
  int W() const { return mData ? static_cast<int>(static_cast<float>(mData->pixelW) / mScale) : 0; }
  int H() const { return mData ? static_cast<int>(static_cast<float>(mData->pixelH) / mScale) : 0; }
  int N() const { return mN; }
  bool GetFramesAreHorizontal() const { return mFramesAreHorizontal; }
  // One frame, in layout points (integer division).
  int FW() const { return mFramesAreHorizontal ? W() / mN : W(); }
  int FH() const { return mFramesAreHorizontal ? H() : H() / mN; }
  float GetScale() const { return mScale; }
  const std::string& GetResourceName() const {
    static const std::string none;
    return mData ? mData->name : none;
  }
  const BitmapData* GetData() const { return mData.get(); }
  const std::shared_ptr<const BitmapData>& GetSharedData() const { return mData; }

private:
  std::shared_ptr<const BitmapData> mData;
  int mN = 1;
  bool mFramesAreHorizontal = false;
  float mScale = 2.f;
};

// How far (layout points) the colour of one texel of a bitmap drawn at drawScale may reach: the
// texture filter blends neighbouring texels, and the coarser mipmap levels of a shrunk bitmap
// reach further. Pixels farther than this from every texel that differs between two pictures
// of a bitmap come out the same for both.
inline float BitmapFilterReach(float bitmapScale, double drawScale) {
  const float minified = std::max(0.f, std::ceil(std::log2(bitmapScale / static_cast<float>(drawScale)))) + 1.f;
  return 3.f * std::exp2(minified) / bitmapScale;
}

} // namespace iplug::igraphics
