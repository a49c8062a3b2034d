#pragma once
// Text widths from a TrueType font's own metrics, with the size convention of the editor:
// size = ascender - descender. The recording back end measures with it; the window back end
// measures with its drawing engine, which follows the same convention.
#include <cstddef>
#include <span>
#include <vector>

namespace iplug::igraphics::TextMetrics {

bool IsUsableFont(std::span<const unsigned char> ttf);
// Width of UTF-8 text at the size, in the size's units.
float Width(const std::vector<unsigned char>& ttf, float size, const char* str);
// Where each character of UTF-8 text starts: its byte offset and its x from the text's start,
// by the glyphs' advances alone (as the drawing engine lays text out: it reads no GPOS
// kerning), in the size's units; `width` gets the whole advance. Empty when the font is unusable.
struct GlyphStart {
  size_t byteOffset;
  float x;
};
std::vector<GlyphStart> GlyphStarts(const std::vector<unsigned char>& ttf, float size, const char* str, float& width);
// Without a font: 0.6 size per character.
float FallbackWidth(float size, const char* str);

} // namespace iplug::igraphics::TextMetrics
