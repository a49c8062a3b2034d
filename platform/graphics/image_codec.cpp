/*
 * Turns PNG bytes into RGBA pixels and RGBA pixels into PNG files, through stb's codecs compiled
 * in here.
 */
#include "platform/graphics/image_codec.h"

// Private copies: static functions, so another plug-in's copy in the same process never clashes.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <climits>

namespace iplug::igraphics {

bool DecodeImage(std::span<const unsigned char> bytes, std::vector<unsigned char>& rgba, int& w, int& h) {
  // stb takes the length as an int, so empty input or input past INT_MAX is refused before the
  // call.
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) return false;
  int comp = 0;
  // The 4 asks for four channels per pixel, whatever the file holds.
  unsigned char* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp, 4);
  if (!pixels) return false;
  rgba.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 4u);
  stbi_image_free(pixels);
  return true;
}

bool WritePNGFile(const std::string& path, const unsigned char* rgba, int w, int h) {
  return stbi_write_png(path.c_str(), w, h, 4, rgba, w * 4) != 0;
}

} // namespace iplug::igraphics
