#include "resources/resources.h"

#include "resources/embedded.h"

#include <algorithm>

namespace morvane2::resources {

const Resource* Find(std::string_view name) {
  const std::span<const Resource> all = detail::Embedded();
  const auto it = std::lower_bound(all.begin(), all.end(), name,
                                   [](const Resource& r, std::string_view n) { return r.name < n; });
  return it != all.end() && it->name == name ? &*it : nullptr;
}

std::span<const Resource> All() { return detail::Embedded(); }

} // namespace morvane2::resources
