#pragma once
// PNG decoding (bitmap resources) and encoding (screenshots).
#include <span>
#include <string>
#include <vector>

namespace iplug::igraphics {

// RGBA pixels of a PNG; false when the bytes are not an image.
bool DecodeImage(std::span<const unsigned char> bytes, std::vector<unsigned char>& rgba, int& w, int& h);
// Writes RGBA rows (top row first) as a PNG file.
bool WritePNGFile(const std::string& path, const unsigned char* rgba, int w, int h);

} // namespace iplug::igraphics
