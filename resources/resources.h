#pragma once
// The editor's embedded files (bitmaps drawn by the artwork generator at build time, and the
// fonts), looked up by their file names. Every module carries its own copy, so a user needs
// no font package and no file next to the module.
#include <cstddef>
#include <span>
#include <string_view>

namespace morvane2::resources {

struct Resource {
  std::string_view name;                  // file name, e.g. "Roboto-Regular.ttf"
  std::span<const unsigned char> bytes;   // the file's contents
};

// The embedded file of that exact name, or nullptr.
const Resource* Find(std::string_view name);

// Every embedded file.
std::span<const Resource> All();

} // namespace morvane2::resources
