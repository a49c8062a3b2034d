/*
 * Measures UTF-8 text with a private copy of stb_truetype, scaling font units so that ascent minus
 * descent equals the requested size. WalkGlyphs does the shared work for both measuring entry
 * points: it decodes code points, adds the scaled advances, and reports each character's byte
 * offset and x position to a callback. Width adds kerning and falls back to 0.6 × size per
 * character when the font cannot be read. GlyphStarts leaves kerning out and returns an empty list
 * for an unusable font.
 */
#include "platform/graphics/text_metrics.h"

// Private copy of the engine: static functions, so nothing clashes with the drawing engine's own.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include <cstdint>
#include <cstring>

namespace iplug::igraphics::TextMetrics {

namespace {
// Decodes one UTF-8 code point; invalid bytes count as one replacement character.
uint32_t NextCodePoint(const unsigned char*& p) {
  const unsigned char c = *p++;
  if (c < 0x80) return c;
  int extra = (c >= 0xF0) ? 3 : (c >= 0xE0) ? 2 : (c >= 0xC0) ? 1 : 0;
  // The mask keeps the lead byte's payload bits: 0x1F for two-byte, 0x0F for three-byte and 0x07
  // for four-byte sequences. For example, 0xC3 0xA9 gives (0x03 << 6) | 0x29 = U+00E9.
  uint32_t cp = c & (0x3F >> extra);
  if (extra == 0) return 0xFFFD;
  for (; extra > 0; --extra) {
    // A bad continuation byte is not consumed, so it is decoded again as the next character. A
    // terminating NUL also stops the loop here, so reading never passes the end of the string.
    if ((*p & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (*p++ & 0x3F);
  }
  return cp;
}
} // namespace

bool IsUsableFont(std::span<const unsigned char> ttf) {
  if (ttf.size() < 12) return false;
  stbtt_fontinfo info;
  const int offset = stbtt_GetFontOffsetForIndex(ttf.data(), 0);
  return offset >= 0 && stbtt_InitFont(&info, ttf.data(), offset) != 0;
}

namespace {
// Walks the text's characters with their advances and kerning; false when the font is unusable.
template <class Visit>
bool WalkGlyphs(const std::vector<unsigned char>& ttf, float size, const char* str, bool kerning, Visit visit,
                float& width) {
  width = 0.f;
  stbtt_fontinfo info;
  if (!stbtt_InitFont(&info, ttf.data(), stbtt_GetFontOffsetForIndex(ttf.data(), 0))) return false;
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
  if (ascent - descent <= 0) return false;
  // For example, with ascent 800, descent −200 and size 20, the scale is 0.02, so an advance of
  // 500 units gives 10.
  const float scale = size / static_cast<float>(ascent - descent);
  const unsigned char* begin = reinterpret_cast<const unsigned char*>(str);
  const unsigned char* p = begin;
  int previous = 0;
  while (*p) {
    const size_t offset = static_cast<size_t>(p - begin);
    const int glyph = stbtt_FindGlyphIndex(&info, static_cast<int>(NextCodePoint(p)));
    int advance = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(&info, glyph, &advance, &lsb);
    // Kerning is added before the callback, so a glyph's reported x already includes the kerning
    // in front of it.
    if (previous && kerning) width += static_cast<float>(stbtt_GetGlyphKernAdvance(&info, previous, glyph)) * scale;
    visit(offset, width);
    width += static_cast<float>(advance) * scale;
    previous = glyph;
  }
  return true;
}
} // namespace

float Width(const std::vector<unsigned char>& ttf, float size, const char* str) {
  if (!str || !*str) return 0.f;
  float width = 0.f;
  if (!WalkGlyphs(ttf, size, str, true, [](size_t, float) {}, width)) return FallbackWidth(size, str);
  return width;
}

std::vector<GlyphStart> GlyphStarts(const std::vector<unsigned char>& ttf, float size, const char* str, float& width) {
  std::vector<GlyphStart> starts;
  width = 0.f;
  if (!str || !*str) return starts;
  if (!WalkGlyphs(ttf, size, str, false, [&](size_t offset, float x) { starts.push_back({offset, x}); }, width))
    starts.clear();
  return starts;
}

float FallbackWidth(float size, const char* str) {
  if (!str) return 0.f;
  int n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(str); *p;) {
    NextCodePoint(p);
    ++n;
  }
  // For example, at size 10 the text "héllo" has 5 code points and measures 30.
  return 0.6f * size * static_cast<float>(n);
}

} // namespace iplug::igraphics::TextMetrics
