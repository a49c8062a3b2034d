#pragma once
// The table of embedded files, written by the artwork generator at build time.
#include "resources/resources.h"

namespace morvane2::resources::detail {

// Every embedded file, sorted by name.
std::span<const Resource> Embedded();

} // namespace morvane2::resources::detail
